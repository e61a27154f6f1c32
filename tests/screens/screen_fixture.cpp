/*
 * Builds synthetic fonts and images in host memory and routes the screens' hook calls to fakes
 * that read and write one shared Life record. SetUp resets that record before it fills the hook
 * table, so each test starts from the defaults in Life. A test then changes Life or queues
 * buttons, and frame() runs one pass: latch, modal callback, timers, clock. Fonts and images are
 * built on first use and stay for the rest of the process, outside the per-test reset.
 */
#include "screen_fixture.h"

#include <cstring>
#include <map>
#include <memory>

#include "system/buttons.h"
#include "base/timer.h"
#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "platform_double.h"
#include "qvfont/qvfont.h"

namespace screenfix {

// The record and the font body share one buffer, and the record holds a raw pointer into it. So
// storage_ must not be resized after this, and a copied FixtureFont would still point at the first
// one's body. Errors are reported without stopping, since a constructor cannot use the ASSERT
// macros.
FixtureFont::FixtureFont(int advance, int height)
{
    qvfont::Font f;
    f.height = height;
    auto add = [&](uint32_t c, int width) {
        qvfont::Glyph g;
        g.codepoint = c;
        g.advance = width;
        // The zero-width glyph still gets a one-pixel image, so its rows are not empty; the width
        // test below leaves that pixel white.
        g.image.width = width > 0 ? width : 1;
        g.image.height = height;
        g.image.rowbytes = (g.image.width + 7) / 8;
        g.image.rows.assign(size_t(g.image.rowbytes) * height, 0xFF);
        // Cleared bits are black, and bit 7 is the leftmost pixel. For advance 6 the loop clears x
        // = 0 to 4, so each row byte goes from 0xFF to 0x07.
        if (c != ' ' && width > 1)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width - 1; ++x)
                    g.image.rows[size_t(y) * g.image.rowbytes + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        f.glyphs.push_back(g);
    };
    for (uint32_t c = 32; c < 127; ++c) add(c, advance);
    add(0x200B, 0);
    std::vector<uint8_t> body;
    std::string error;
    if (!qvfont::writeBody(f, body, &error)) ADD_FAILURE() << "font writer: " << error;
    // Rounds up to whole 64-bit words, whose type also aligns the record at the front.
    storage_.assign((kFontRecordSize + body.size() + 7) / 8, 0);
    uint8_t* base = reinterpret_cast<uint8_t*>(storage_.data());
    std::memcpy(base + kFontRecordSize, body.data(), body.size());
    LCDFont* record = font();
    record->state = kFontDataByAddress;
    record->data = base + kFontRecordSize;
    if ((LCDFont_prepare(record, 0, uint32_t(kFontRecordSize + body.size())) & 0xFF) != 1)
        ADD_FAILURE() << "fixture font refused";
}

namespace {

Life lifeState;

// The map owns the pixel arrays through pointers, so adding an image moves none of the others and
// earlier results of image() stay valid.
std::map<int, std::unique_ptr<uint64_t[]>>& images()
{
    static std::map<int, std::unique_ptr<uint64_t[]>> m;
    return m;
}

LCDBitmap* image(QVSystemImageID id)
{
    auto& m = images();
    auto it = m.find(id);
    if (it != m.end()) return reinterpret_cast<LCDBitmap*>(it->second.get());
    int w = 16, h = 8;
    switch (id) {
    case kSystemImageBatteryCharging:
    case kSystemImageBatteryEmpty:
    case kSystemImageBatteryFull: w = 32; h = 16; break;
    case kSystemImageVolumeBackground: w = 56; h = 24; break;
    case kSystemImageWifi: w = 20; h = 16; break;
    case kSystemImageCheckboxOn:
    case kSystemImageCheckboxOff: w = 18; h = 18; break;
    default:
        if (id >= kSystemImagePlug1 && id < kSystemImagePlug1 + 8) { w = 42; h = 23; }
        else { w = 28; h = 18; }
    }
    // Host memory, not the game heap: the images outlive every game load.
    int rowbytes = (w + 7) / 8;
    std::unique_ptr<uint64_t[]> storage(new uint64_t[(LCDBitmap_allocSize(rowbytes, h, 0) + 7) / 8]);
    LCDBitmap* b = reinterpret_cast<LCDBitmap*>(storage.get());
    LCDBitmap_init(b, nullptr, nullptr, w, h, rowbytes, 0);
    b->flags |= kBitmapNotOwned;
    LCDBitmap_clear(b, id == kSystemImageBatteryEmpty ? kColorWhite : kColorBlack);
    m[id] = std::move(storage);
    return b;
}

LCDFont* font(QVSystemFontID id)
{
    if (id == kSystemFontSmall) return ScreenTest::smallFont().font();
    return ScreenTest::mediumFont().font();
}

void setModal(QVModalCallback c) { lifeState.modal = c; }
QVModalCallback getModal() { return lifeState.modal; }
float getRate() { return lifeState.rate; }
void setRate(float r) { lifeState.rate = r; }
void paused(int p) { lifeState.events.push_back(p ? "pause" : "resume"); }
int getCrank() { return lifeState.crankSoundsDisabled; }
void setCrank(int f) { lifeState.crankSoundsDisabled = f; }
int lowPower() { return lifeState.lowPower ? 1 : 0; }
void clearLowPower()
{
    lifeState.lowPower = false;
    lifeState.lowPowerCleared++;
}
const char* gameName() { return lifeState.gameName.c_str(); }
const char* bundleID() { return lifeState.hasBundleID ? lifeState.bundleID.c_str() : nullptr; }
void restart() { lifeState.restarts++; }
// Reading empties the value, so a crank movement set by a test is delivered once and later calls
// get 0.
float crankChange()
{
    float c = lifeState.crank;
    lifeState.crank = 0.0f;
    return c;
}
int catalog() { return lifeState.catalog ? 1 : 0; }
void sound(int s) { lifeState.sounds.push_back(s); }
int writeGIF(LCDBitmap*, const char* path)
{
    lifeState.gifs.emplace_back(path);
    return 0;
}

}  // namespace

Life& ScreenTest::life() { return lifeState; }

FixtureFont& ScreenTest::smallFont()
{
    static FixtureFont f(6, 12);
    return f;
}

FixtureFont& ScreenTest::mediumFont()
{
    static FixtureFont f(8, 16);
    return f;
}

void ScreenTest::SetUp()
{
    qvtest::resetPlatform();
    // Both clocks start at the same moment: 1,000,000 microseconds are 1,000 milliseconds.
    qvtest::setSteadyMicros(1000000);
    qv_setCurrentTimeMillis(1000);
    lifeState = Life();
    qv_screenHooks = QVScreenHooks{};
    qv_screenHooks.setModalCallback = setModal;
    qv_screenHooks.getModalCallback = getModal;
    qv_screenHooks.getRefreshRate = getRate;
    qv_screenHooks.setRefreshRate = setRate;
    qv_screenHooks.setGamePausedAndNotify = paused;
    qv_screenHooks.getCrankSoundsDisabled = getCrank;
    qv_screenHooks.setCrankSoundsDisabled = setCrank;
    qv_screenHooks.lowPowerWarningShowing = lowPower;
    qv_screenHooks.clearLowPowerWarning = clearLowPower;
    qv_screenHooks.currentGameName = gameName;
    qv_screenHooks.currentBundleID = bundleID;
    qv_screenHooks.restartToLauncher = restart;
    qv_screenHooks.crankChange = crankChange;
    qv_screenHooks.catalogAvailable = catalog;
    qv_screenHooks.catalogInstallationValid = catalog;
    qv_screenHooks.systemFont = font;
    qv_screenHooks.systemImage = image;
    qv_screenHooks.playSystemSound = sound;
    qv_screenHooks.writeGIF = writeGIF;
    LCD_init();
    clearButtons();
    qv_removeAllTimers();
}

void ScreenTest::TearDown()
{
    qv_removeAllTimers();
    clearButtons();
    qv_screenHooks = QVScreenHooks{};
}

int ScreenTest::frame(int frameMs)
{
    latchButtonEvents();
    int used = qv_screen_runModalCallback();
    qv_updateTimers();
    qvtest::advanceMillis(frameMs);
    return used;
}

int ScreenTest::runUntilClosed(int limit)
{
    int n = 0;
    // Tested before each frame, so the result is 0 when no callback is set. A result equal to
    // limit can also mean that the last frame closed it.
    while (lifeState.modal != nullptr && n < limit) {
        frame();
        ++n;
    }
    return n;
}

void ScreenTest::press(uint32_t button) { buttonDown(button); }
void ScreenTest::release(uint32_t button) { buttonUp(button); }
void ScreenTest::click(uint32_t button)
{
    // Both edges are queued before the next latch, so a single frame gets them together.
    buttonDown(button);
    buttonUp(button);
}

}  // namespace screenfix
