/*
 * Tables pair each compiled-in run-length stream with a static output buffer and the address of
 * the public pointer it fills. The init functions walk those tables, decode and check each asset,
 * and set its pointer only when both steps succeed, so null means unusable. The fallback font must
 * be ready before the fonts that link to it. The rest loads from disk: custom menu fonts go into
 * two private slots that the getters prefer over the system fonts, and crash pictures go into
 * fixed arrays with a separate length.
 */
#include "system/systemassets.h"

#include <stdio.h>

#include "builtin_assets.h"
#include "api/datafile.h"
#include "base/mem.h"
#include "base/rle.h"

// Room of the crash-screen buffers: the device's sizes, or more when our
// pictures need it.
static constexpr size_t kOSCrashRoom = QV_OS_INCOMPATIBLE_RLE_SIZE > 3427 ? QV_OS_INCOMPATIBLE_RLE_SIZE : 3427;
static constexpr size_t kGameCrashRoom = QV_GAME_INCOMPATIBLE_RLE_SIZE > 3411 ? QV_GAME_INCOMPATIBLE_RLE_SIZE : 3411;

extern "C" {

LCDFont* system_font_small = nullptr;
LCDFont* system_font = nullptr;
LCDFont* system_font_large = nullptr;
LCDFont* system_font_bold = nullptr;
LCDFont* menu_time_font = nullptr;
LCDFont* clock_digital_font = nullptr;
LCDFont* system_font_fallback = nullptr;
LCDFont* fps_font = nullptr;

LCDBitmap* speechBubble_tl = nullptr;
LCDBitmap* speechBubble_tr = nullptr;
LCDBitmap* speechBubble_bl = nullptr;
LCDBitmap* speechBubble_br = nullptr;
LCDBitmap* qv_logo_image = nullptr;
LCDBitmap* lock_button_arrow = nullptr;
LCDBitmap* clock_splash_top = nullptr;
LCDBitmap* clock_splash_mid = nullptr;
LCDBitmap* clock_splash_bot = nullptr;
LCDBitmap* battery_splash = nullptr;

alignas(8) uint8_t os_incompatible_rle[kOSCrashRoom];
alignas(8) uint8_t game_incompatible_rle[kGameCrashRoom];
size_t os_incompatible_rle_length = 0;
size_t game_incompatible_rle_length = 0;
// The header declares the two arrays without a bound, so sizeof works on them only in here; other
// code has to take their room from these constants.
const size_t os_incompatible_rle_capacity = kOSCrashRoom;
const size_t game_incompatible_rle_capacity = kGameCrashRoom;

}

namespace {

// A built-in font: its stream, its decoded body and the record over it.
struct BuiltinFont {
    const uint8_t* rle;
    size_t rleLength;
    uint8_t* body;
    size_t bodySize;
    // Lives in the table because the public pointer refers to this very record; it has to last as
    // long as the font is in use.
    LCDFont record;
    LCDFont** global;
    // Says whether to link to system_font_fallback. The pointer is read when initFont runs, not
    // when this table is built.
    bool usesFallback;
};

struct BuiltinImage {
    const uint8_t* rle;
    size_t rleLength;
    // Holds the whole bitmap record once decoded, so the public pointer is simply this address and
    // there is no separate record as with fonts.
    uint8_t* buffer;
    size_t size;
    LCDBitmap** global;
};

// The alignment matters because image buffers are later used in place as LCDBitmap records.
#define QV_DECODED_BUFFER(name) alignas(8) uint8_t name##_buffer[QV_RLE_##name##_DECODED];
QV_DECODED_BUFFER(system_font_small)
QV_DECODED_BUFFER(system_font_large)
QV_DECODED_BUFFER(system_font)
QV_DECODED_BUFFER(system_font_bold)
QV_DECODED_BUFFER(menu_time_font)
QV_DECODED_BUFFER(clock_digital_font)
QV_DECODED_BUFFER(system_font_fallback)
QV_DECODED_BUFFER(speechBubble_tl)
QV_DECODED_BUFFER(speechBubble_tr)
QV_DECODED_BUFFER(speechBubble_bl)
QV_DECODED_BUFFER(speechBubble_br)
QV_DECODED_BUFFER(qv_logo_image)
QV_DECODED_BUFFER(lock_button_arrow)
QV_DECODED_BUFFER(clock_splash_top)
QV_DECODED_BUFFER(clock_splash_mid)
QV_DECODED_BUFFER(clock_splash_bot)
QV_DECODED_BUFFER(battery_splash)
#undef QV_DECODED_BUFFER

#define QV_FONT(name, fallback) \
    {qv_rle_##name, sizeof qv_rle_##name, name##_buffer, sizeof name##_buffer, {}, &name, fallback}
// The fallback comes first: the others point at it.
BuiltinFont fallbackFont = QV_FONT(system_font_fallback, false);
// Kept out of otherFonts so that initSystemFont can bring up this font and its fallback without
// decoding the rest.
BuiltinFont smallFont = QV_FONT(system_font_small, true);
BuiltinFont otherFonts[] = {
    QV_FONT(system_font_large, true), QV_FONT(system_font, true),          QV_FONT(system_font_bold, true),
    QV_FONT(menu_time_font, false),   QV_FONT(clock_digital_font, false),
};
#undef QV_FONT

#define QV_IMAGE(name) {qv_rle_##name, sizeof qv_rle_##name, name##_buffer, sizeof name##_buffer, &name}
BuiltinImage images[] = {
    QV_IMAGE(speechBubble_tl),   QV_IMAGE(speechBubble_tr),   QV_IMAGE(speechBubble_bl),
    QV_IMAGE(speechBubble_br),   QV_IMAGE(qv_logo_image),     QV_IMAGE(lock_button_arrow),
    QV_IMAGE(clock_splash_top),  QV_IMAGE(clock_splash_mid),  QV_IMAGE(clock_splash_bot),
    QV_IMAGE(battery_splash),
};
#undef QV_IMAGE

// The frame-rate font is stored plainly, so it needs only a record and no table entry with a
// stream and buffer.
LCDFont fpsRecord;

bool decode(const uint8_t* rle, size_t length, uint8_t* out, size_t size)
{
    RLEState state;
    rle_init(&state, rle, length, 0);
    // Any result other than 1 counts as failure, and the buffer may then hold partial output;
    // callers must not publish it.
    return rle_decode(&state, out, size) == 1;
}

// A font record over a body held elsewhere, checked; null when it fails.
LCDFont* prepareFont(LCDFont* record, uint8_t* body, size_t size, LCDFont* next)
{
    *record = LCDFont{};
    record->state = kFontDataByAddress;
    record->data = body;
    record->next = next;
    // The size passed covers the record plus the body, although the two lie apart in memory. Only
    // the low byte of the result is tested, so higher bits do not count as success.
    if ((LCDFont_prepare(record, 0, uint32_t(kFontRecordSize + size)) & 0xFF) == 0) {
        printf("font validation failed\n");
        return nullptr;
    }
    return record;
}

// The public pointer is cleared first, so a repeated run that fails leaves null and not the
// earlier font. If the fallback itself failed, system_font_fallback is null here and the font is
// prepared without a next font.
void initFont(BuiltinFont& f)
{
    *f.global = nullptr;
    if (!decode(f.rle, f.rleLength, f.body, f.bodySize)) {
        printf("font rle decoding failed\n");
        return;
    }
    *f.global = prepareFont(&f.record, f.body, f.bodySize, f.usesFallback ? system_font_fallback : nullptr);
}

void initImage(BuiltinImage& im)
{
    *im.global = nullptr;
    // The decoded record is checked like a loaded image body, so a bad
    // stream can never make it claim rows outside its buffer.
    if (!decode(im.rle, im.rleLength, im.buffer, im.size) ||
        !qv_validateLoadedData(im.buffer, int(im.size), kQVDataFileImage)) {
        printf("bitmap rle decoding failed\n");
        return;
    }
    *im.global = reinterpret_cast<LCDBitmap*>(im.buffer);
}

LCDFont* titleFont = nullptr;
LCDFont* messageFont = nullptr;

// On failure the slot is left as it was, so an earlier custom font stays in use; with an empty
// slot the getter returns the system font.
void loadCustomFont(const char* path, LCDFont** slot, LCDFont* fallback)
{
    void* buffer = nullptr;
    int size = 0;
    int result = qv_loadDataAtPathIntoBuffer(path, kQVDataFileFont, 0, &buffer, &size, nullptr);
    if (result != kQVLoadOK) {
        printf("localized font load failed: %i\n", result);
        return;
    }
    LCDFont* font = static_cast<LCDFont*>(buffer);
    // The next link is set only on records that refer to their data by address; a font in another
    // form gets no fallback.
    if (font->state & kFontDataByAddress) font->next = fallback;
    // The old font is released only after the new one has loaded. Pointers taken from the getter
    // before this call are invalid afterwards.
    if (*slot != nullptr) qv_free(*slot);  // a second font for the same slot replaces the first
    *slot = font;
}

// The size goes in as the buffer's capacity and comes out as the bytes loaded. The length is
// zeroed first, so after a failure it reads 0 whatever an earlier load left in the buffer.
void loadPicture(const char* path, uint8_t* buffer, size_t capacity, size_t* length)
{
    void* into = buffer;
    int size = int(capacity);
    *length = 0;
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileRaw, 0, &into, &size, nullptr) != kQVLoadOK) {
        const char* error = qv_getLoadError();
        printf("load failed: %s\n", error ? error : "");
        return;
    }
    *length = size_t(size);
}

}  // namespace

extern "C" {

LCDBitmap* qv_pluginImage(int frame)
{
    static uint8_t* const frames[8] = {plugin_1_data, plugin_2_data, plugin_3_data, plugin_4_data,
                                       plugin_5_data, plugin_6_data, plugin_7_data, plugin_8_data};
    // Frames count from 0 while the arrays count from 1: frame 0 gives plugin_1_data and frame 7
    // gives plugin_8_data.
    if (frame < 0 || frame > 7) return nullptr;
    return reinterpret_cast<LCDBitmap*>(frames[frame]);
}

void initSystemFont(void)
{
    initFont(fallbackFont);
    initFont(smallFont);
}

void initSystemAssets(void)
{
    // Has to precede the loop, since the entries of otherFonts that use the fallback copy its
    // pointer as they are initialised.
    initSystemFont();
    for (BuiltinFont& f : otherFonts) initFont(f);
    fps_font = prepareFont(&fpsRecord, fps_font_data, sizeof fps_font_data, nullptr);
    for (BuiltinImage& im : images) initImage(im);
}

void loadCustomMenuTitleFont(const char* path) { loadCustomFont(path, &titleFont, system_font_large); }
void loadCustomMenuMessageFont(const char* path) { loadCustomFont(path, &messageFont, system_font_small); }
// The choice is made at each call, so a caller sees a newly loaded or reset font without further
// notice.
LCDFont* getCustomMenuTitleFont(void) { return titleFont ? titleFont : system_font_large; }
LCDFont* getCustomMenuMessageFont(void) { return messageFont ? messageFont : system_font_small; }

// Drops the pointers without freeing them. If they outlived the game heap, the next loadCustomFont
// would pass a dead block to qv_free.
void resetCustomMenuFonts(void)
{
    titleFont = nullptr;
    messageFont = nullptr;
}

// The two loads are independent: if one fails, its length is 0 and the other picture can still be
// used.
void loadCrashScreenImages(int language)
{
    bool jp = language == 1;
    loadPicture(jp ? "/System/Assets/os_incompatible-jp.rle" : "/System/Assets/os_incompatible-en.rle",
                os_incompatible_rle, sizeof os_incompatible_rle, &os_incompatible_rle_length);
    loadPicture(jp ? "/System/Assets/game_incompatible-jp.rle" : "/System/Assets/game_incompatible-en.rle",
                game_incompatible_rle, sizeof game_incompatible_rle, &game_incompatible_rle_length);
}

}
