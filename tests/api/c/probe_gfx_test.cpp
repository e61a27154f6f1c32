// The graphics, video, tile-map and video-stream tables through the probe
// game: its "gfx", "context" and "frames" groups, its drawing cases set
// against the same drawing made with the LCD_ calls, and the C and Lua
// context stacks side by side.
#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/c/capi_types.h"
#include "api/datafile.h"
#include "api/gameapi.h"
#include "base/mem.h"
#include "gfx/bitmaptable.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/lcd_sprite.h"
#include "gfx/lcd_text.h"
#include "gfx/lcd_transform.h"
#include "gfx/tilemap.h"
#include "api/lua/graphics.h"
#include "api/lua/luautil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "probe_fixture.h"
#include "qvfiles/qvfiles.h"
#include "qvfont/qvfont.h"

namespace {

// Passed as a colour by address through checker(), so it needs static storage: the pointer must
// stay valid for as long as something draws with it.
const uint8_t kChecker[16] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Pixel rows of a width x height one-bit image from a rule (1 white).
std::vector<uint8_t> rowsOf(int width, int height, int rowbytes, const std::function<bool(int, int)>& white)
{
    // Starts all black, so the rule just has to set white bits. The leftmost pixel is the highest
    // bit: x = 10 lands in byte 1 with 0x80 >> 2, which is 0x20. Bits past the width stay 0.
    std::vector<uint8_t> rows(size_t(rowbytes) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (white(x, y)) rows[size_t(y) * rowbytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// Builds a glyph from text art: '.' is a white pixel, '#' a black one and a space a transparent
// one. Each string must have at least width characters, because the loop indexes it by x without
// looking at its length. The image is as high as the number of strings.
qvfont::Glyph glyph(uint32_t codepoint, int advance, int width, const std::vector<std::string>& art,
                    std::vector<qvfont::Kerning> kerning = {})
{
    qvfont::Glyph g;
    g.codepoint = codepoint;
    g.advance = advance;
    g.kerning = std::move(kerning);
    g.image.width = width;
    g.image.height = int(art.size());
    // Rounds up to whole bytes: a width of 3 takes one byte, a width of 9 would take two.
    g.image.rowbytes = (width + 7) / 8;
    g.image.rows.assign(size_t(g.image.rowbytes) * art.size(), 0);
    g.image.mask.assign(g.image.rows.size(), 0);
    for (size_t y = 0; y < art.size(); ++y)
        for (int x = 0; x < width; ++x) {
            const char c = art[y][size_t(x)];
            if (c == '.') g.image.rows[y * g.image.rowbytes + x / 8] |= uint8_t(0x80 >> (x % 8));
            // Colour and mask are separate planes. '.' sets a bit in both, '#' in the mask alone,
            // and a space in neither.
            if (c != ' ') g.image.mask[y * g.image.rowbytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    return g;
}

// Adds a bundle with known pictures, font and videos to the probe game. The order in a test is
// probe(), which writes the files, then load(), and after that exported(), since there is no
// library to search before the load.
class ProbeGraphics : public ProbeGame {
protected:
    // The bundle's files: "padded" (10 by 4 stored, 8 and 2 pixels of side
    // padding, a mask), "big" (16 by 16 white), "cells" (six 8 by 8 cells,
    // three a row), "font", "intro.qvv" (16 by 8, three frames, 30 per
    // second) and "twice.qvv.qvv".
    void writeBundleFiles(const std::string& device)
    {
        const std::string folder = disk + device;
        // Ten pixels need two bytes a row, so the four rows and the mask are eight bytes each. The
        // mask is fully opaque but present, which is what the bitmap data checks look for.
        const std::vector<uint8_t> paddedRows = rowsOf(10, 4, 2, [](int x, int y) { return (x + y) % 2 == 0; });
        const std::vector<uint8_t> paddedMask(paddedRows.size(), 0xFF);
        // With the padding the bitmap is 8 + 10 + 2 = 20 pixels wide.
        // BitmapDataOfOldGamesIsAsStored relies on both numbers: 10 as stored and 20 with padding.
        LCDBitmap* padded = newLCDBitmapWithPadding(paddedRows.data(), paddedMask.data(), 10, 4, 2, 8, 0, 2, 0);
        // The ASSERT_ macros return from the function they stand in, so this one has to stay void.
        ASSERT_NE(padded, nullptr);
        ASSERT_TRUE(qvfiles::writeFile(folder + "/padded.qvi", qvfiles::imageFile(padded, false)));
        freeLCDBitmap(padded);

        // Larger than the 8 by 2 target it is loaded into in the "loadinto_big" check, so that
        // load has to be refused.
        LCDBitmap* big = emptyLCDBitmap(16, 16, 0);
        ASSERT_NE(big, nullptr);
        memset(LCDBitmap_rows(big), 0xFF, size_t(big->rowbytes) * 16);
        ASSERT_TRUE(qvfiles::writeFile(folder + "/big.qvi", qvfiles::imageFile(big, false)));
        freeLCDBitmap(big);

        std::vector<LCDBitmap*> cells;
        for (int i = 0; i < 6; ++i) {
            const std::vector<uint8_t> rows = rowsOf(8, 8, 1, [i](int x, int y) { return (x * (i + 1) + y) % 3 == 0; });
            cells.push_back(newLCDBitmap(rows.data(), nullptr, 8, 8, 1));
        }
        // Three cells a row is the second number "tableinfo" expects, after the count of six. The
        // cells are freed once the file has been written.
        ASSERT_TRUE(qvfiles::writeFile(folder + "/cells.qvt",
                                       qvfiles::imageTableFile({cells.begin(), cells.end()}, 3, true)));
        for (LCDBitmap* cell : cells) freeLCDBitmap(cell);

        qvfont::Font font;
        font.height = 7;
        // The "glyph" check reads this one back: advance 4, a 3 by 2 image, its art, and the
        // kerning of -1 before '!'.
        font.glyphs.push_back(glyph('A', 4, 3, {"#.#", "###"}, {{'!', -1}}));
        // Two bytes long in UTF-8, which is what makes character counts and byte counts differ in
        // the text checks.
        font.glyphs.push_back(glyph(0xE9, 5, 4, {"####", "#..#", "####"}));
        font.glyphs.push_back(glyph('!', 6, 2, {"##", "  ", "##"}));
        // Fully transparent but with an advance of 2. It gives the word-wrapped text a place to
        // break.
        font.glyphs.push_back(glyph(' ', 2, 1, {" "}));
        std::string error;
        ASSERT_TRUE(qvfont::writeFileToPath(font, false, folder + "/font.qft", &error)) << error;

        const int w = 16, h = 8;
        std::vector<qvfiles::Bytes> frames;
        // Adding f to the rule moves the stripes by one pixel each frame, so no two frames are
        // alike: pixel (0, 0) is white in frame 0, black in frame 1 and white again in frame 2. A
        // decoder that stays on the wrong frame can be noticed.
        for (int f = 0; f < 3; ++f)
            frames.push_back(rowsOf(w, h, 2, [f](int x, int y) { return (x + y + f) % 4 != 1; }));
        const qvfiles::Bytes video = qvfiles::videoFile(
            w, h, 30.0f, frames, {qvfiles::FrameType::Key, qvfiles::FrameType::Delta, qvfiles::FrameType::Delta});
        ASSERT_TRUE(qvfiles::writeFile(folder + "/intro.qvv", video));
        ASSERT_TRUE(qvfiles::writeFile(folder + "/twice.qvv.qvv", video));

        // A stream of a timing packet and one key frame due at once: white
        // with a black bar over rows 36 to 43.
        qvfiles::Bytes image(size_t(50) * 240, 0xFF);
        // A row is 50 bytes for 400 pixels, so row 36 starts at byte 1800 and the bar ends just
        // before row 44.
        for (int y = 36; y < 44; ++y) std::fill_n(image.begin() + y * 50, 50, 0);
        qvfiles::Bytes stream = qvfiles::streamTimingPacket(0);
        const qvfiles::Bytes frame = qvfiles::streamVideoPacket(qvfiles::FrameType::Key, qvfiles::deflateBytes(image));
        // The frame goes after the timing packet; the stream is read from the front.
        stream.insert(stream.end(), frame.begin(), frame.end());
        ASSERT_TRUE(qvfiles::writeFile(folder + "/clip.qws", stream));
        // Kept for the "stream" check, which expects the bytes read after the first update to
        // equal the whole file.
        streamBytes = stream.size();
    }
    // Set by writeBundleFiles, so it is 0 until probe() has run. Build expected values from it
    // after the load.
    size_t streamBytes = 0;

    std::string probe(int qvxversion = 30101)
    {
        const std::string device = makeProbe("/Games/Probe.qvx", "com.example.probe", qvxversion);
        writeBundleFiles(device);
        return device;
    }

    template <typename F>
    F* exported(const char* name)
    {
        // The cast is unchecked, so F has to match the C function's real signature. A name that is
        // not found gives a null pointer, which callers assert on before the call.
        return reinterpret_cast<F*>(dlsym(qvhost::loadedCGameLibrary(), name));
    }

    // Reads the frame buffer directly, so x and y are screen positions with no draw offset
    // applied. For x = 10 it takes byte 1 and shifts by 5. The answer is 1 for white and 0 for
    // black; nothing checks the range.
    static int screenPixel(int x, int y)
    {
        const LCDBitmap* screen = LCD_currentFrameBuffer()->bitmap;
        return (LCDBitmap_rows(screen)[y * screen->rowbytes + x / 8] >> (7 - x % 8)) & 1;
    }
};

// --- Tables ---------------------------------------------------------------------------------

TEST_F(ProbeGraphics, GfxGroupAnswersThroughTheTables)
{
    // The capture has to exist before the load, because the group runs and logs its results during
    // it.
    hosttest::LogCapture log;
    ASSERT_EQ(load(probe(), "gfx"), 0) << (qv_getError() ? qv_getError() : "");
    // Looking up a name that was never logged gives an empty string, so a check that did not run
    // shows up as a mismatch instead of ending the test.
    auto r = results(log);
    ASSERT_EQ(r["group"], "gfx");

    // The test's own copy of the font, for the expected text widths.
    int size = 0;
    // Found by its bundle name, so this works after the load and not before it.
    auto* font = static_cast<LCDFont*>(qv_loadDataAtPath("font", kQVDataFileFont, &size, 0, nullptr));
    ASSERT_NE(font, nullptr);
    auto width = [font](const void* text, int bytes, LCDTextEncoding encoding) {
        return std::to_string(LCD_getTextSize(font, text, bytes, encoding, 0, 0, nullptr));
    };
    // Two 16-bit units, passed below as four bytes: the LCD_ text calls take their length in
    // bytes.
    const uint16_t wide[] = {'A', '!'};
    // Guards the "text_utf8" case. "é!" is two characters but three bytes, so if both lengths
    // measured the same, a length wrongly taken as bytes would go unnoticed.
    ASSERT_NE(width("\xC3\xA9!", 3, kUTF8Encoding), width("\xC3\xA9!", 2, kUTF8Encoding)) << "the fixture tells them apart";

    struct Case {
        const char* name;
        std::string value;
    };
    // Most values follow from the files above or from simple sums. A row of 33 pixels needs five
    // bytes and 8 is the next multiple of four; the 3 by 2 tile map of 8 by 8 cells is 24 by 16;
    // the video reports its 16 by 8 size, three frames and rate of 30.
    const Case cases[] = {
        {"rowbytes_33", "8"},
        {"mask_rule", "0,1,1"},  // opaque pattern, one transparent pixel, clear
        {"pattern_fill", "1,0"},
        {"pattern_shared", "1,0"},  // one buffer, holding the second (black) pattern
        {"newbitmap_bad", "null,null"},
        {"bitmapdata_elsewhere", "1"},
        {"loadinto_elsewhere", "Invalid Argument."},
        {"loadinto_fits", "(null),1"},
        {"load_missing", "null,error"},
        {"tableinfo", "6,3;5,5"},  // a new table of 0 cells a row has them all in one
        {"loadinto_table_null", "Invalid Argument."},
        // "é!" at length 2 is three bytes, length 5 stops at the end, a cut
        // three-byte sequence after "!" is not read.
        {"text_utf8", width("\xC3\xA9!", 3, kUTF8Encoding) + "," + width("\xC3\xA9!", 3, kUTF8Encoding) + "," +
                          width("\xC3\xA9", 2, kUTF8Encoding) + "," + width("!", 1, kUTF8Encoding)},
        {"text_other", width("A!", 2, kASCIIEncoding) + "," + width(wide, 4, kUTF16Encoding) + ",0"},
        {"glyph", "4,3x2,#.#/###/,1,-1"},
        {"glyph_missing", "null,77,1"},
        {"fontheight", "7,0"},
        {"makefont_hostile", "null"},
        {"video_intro", "player,16x8,3,30"},
        {"video_frame", "1,1,context"},
        {"video_missing", "null,null,null"},  // "twice.qvv" never becomes "twice.qvv.qvv"
        {"video_error", "null"},
        // Nothing read before the first update, the whole file after it, the
        // frame taken and drawn into the game's bitmap.
        {"stream", "player,0,0," + std::to_string(streamBytes) + ",0,1:0,audio"},
        {"stream_null", "0,0,null"},
        {"tilemap", "3x2,24x16,0,2,-1"},
    };
    // EXPECT and not ASSERT, so one run lists every value that differs.
    for (const Case& c : cases) EXPECT_EQ(r[c.name], c.value) << c.name;
    // Compares the beginning of the message alone: six cells in the file against room for five.
    EXPECT_EQ(r["loadinto_table"].rfind("loaded image table has more frames (6) than allocated buffer (5)", 0), 0u)
        << r["loadinto_table"];

    // Matched as whole lines at error level, so a change in the wording of a message breaks this
    // test.
    const char* nullChecks[] = {
        "g_setColorToPattern: non-NULL value required for argument 'color'",
        "g_setColorToPattern: non-NULL value required for argument 'bitmap'",
        "LCDFont_getHeight: non-NULL value required for argument 'font'",
        "gfx_getVideoError: non-NULL value required for argument 'p'",
        "LCDStreamPlayer_deinit: non-NULL value required for argument 'player'",
        "LCDStreamPlayer_update: non-NULL value required for argument 'player'",
        "LCDStreamPlayer_getBytesRead: non-NULL value required for argument 'player'",
        "LCDStreamPlayer_getVideoPlayer: non-NULL value required for argument 'player'",
    };
    for (const char* text : nullChecks) EXPECT_TRUE(logged(log, kQVLogError, text)) << text;
    bool rejected = false;
    // Looks at every level, since just the text matters here. It belongs to "makefont_hostile",
    // whose null answer alone would not tell why the font was refused.
    for (const auto& [level, text] : log.lines()) rejected |= text == "font validation failed";
    EXPECT_TRUE(rejected);
}

// Under AddressSanitizer: an image bigger than the target's own block is
// refused before a byte is written, and the target keeps its size and pixels.
TEST_F(ProbeGraphics, LoadIntoBitmapRefusesAnImageLargerThanTheTarget)
{
    hosttest::LogCapture log;
    ASSERT_EQ(load(probe(), "gfx"), 0);
    const std::string value = results(log)["loadinto_big"];
    // The probe joins two answers with a bar: the error text before it, and after it the target's
    // size and a pixel read once the load has failed.
    const size_t bar = value.find('|');
    ASSERT_NE(bar, std::string::npos) << value;
    EXPECT_EQ(value.rfind("buffer too small", 0), 0u) << value;
    // Still 8 by 2 and not 16 by 16, with the pixel as it was.
    EXPECT_EQ(value.substr(bar + 1), "8x2,0");
}

TEST_F(ProbeGraphics, PatternMaskFollowsTheGameVersion)
{
    struct Case {
        int qvxversion;
        const char* masks;  // opaque pattern, one transparent pixel, clear
    };
    // The middle number is the one that changes: a pattern with a single transparent pixel reports
    // 0 for a 30000 game and 1 for a 30100 game. The opaque and the clear pattern report the same
    // for both.
    for (Case c : {Case{30000, "0,0,1"}, Case{30100, "0,1,1"}}) {
        // A new capture each round, so the values read belong to this version's load and not to
        // the one before.
        hosttest::LogCapture log;
        ASSERT_EQ(load(probe(c.qvxversion), "gfx"), 0);
        EXPECT_EQ(results(log)["mask_rule"], c.masks) << c.qvxversion;
    }
}

TEST_F(ProbeGraphics, BitmapDataOfOldGamesIsAsStored)
{
    // The log line is checked in two pieces, its beginning and one part further on, so that
    // whatever stands between or after them may vary.
    struct Case {
        int qvxversion;
        const char* prefix;  // width, height
        const char* part;    // mask answer (and, for the old form, data right after the header)
        const char* widthAfter;
    };
    // The same "padded" image seen by two versions: 10 is its stored width with two bytes a row,
    // 20 is 8 + 10 + 2 with the padding counted in.
    const Case cases[] = {
        {11100, "10,4,2,", ",flag1,1", "10"},  // stored sides, the flag word, nothing changed
        // Padding included, then removed (the rows may move for that).
        {11200, "20,4,", ",mask,", "20"},
    };
    for (const Case& c : cases) {
        hosttest::LogCapture log;
        ASSERT_EQ(load(probe(c.qvxversion), "gfx"), 0);
        auto r = results(log);
        const std::string data = r["bitmapdata"];
        EXPECT_EQ(data.rfind(c.prefix, 0), 0u) << c.qvxversion << ": " << data;
        EXPECT_NE(data.find(c.part), std::string::npos) << c.qvxversion << ": " << data;
        EXPECT_EQ(r["bitmapdata_after"], c.widthAfter) << c.qvxversion;
        // A bitmap over another's mask rows reports where its rows are.
        EXPECT_EQ(r["bitmapdata_elsewhere"], "1") << c.qvxversion;
    }
}

// --- Context stack --------------------------------------------------------------------------

TEST_F(ProbeGraphics, ContextStackReturnsToEachTargetWithItsState)
{
    hosttest::LogCapture log;
    ASSERT_EQ(load(probe(), "context"), 0);
    auto r = results(log);
    EXPECT_EQ(r["ctx_push_pop"], "0,1") << "push A, push B, pop: drawing goes to A";
    // Tracking is taken over by a pushed context and the default's own
    // comes back; A's offset came back after a push and pop above it.
    EXPECT_EQ(r["ctx_state"], "3,5,3,0");
    // The screen's offset (10, 20) survived two pushes and pops and the
    // pops on an empty stack.
    EXPECT_EQ(screenPixel(10, 20), 0);
    // Together with the pixel above and the one below, this outlines a mark drawn at the origin:
    // black at offset + 0 and + 1 on the diagonal, white again at + 2.
    EXPECT_EQ(screenPixel(11, 21), 0);
    EXPECT_EQ(screenPixel(12, 22), 1);
    // White here means the mark was not drawn without the offset; a lost offset would have put it
    // in this corner.
    EXPECT_EQ(screenPixel(0, 0), 1);
    EXPECT_EQ(screenPixel(50, 50), 1);
}

// Loading logs no answer for this group by itself. It takes two updates, one that pushes a context
// and leaves it there and one that draws without pushing.
TEST_F(ProbeGraphics, ContextPushedInOneFrameIsGoneInTheNext)
{
    hosttest::LogCapture log;
    ASSERT_EQ(load(probe(), "frames"), 0);
    ASSERT_EQ(sim_update(), 1);
    // The second frame is where the answer shows, so the log is read after this call.
    ASSERT_EQ(sim_update(), 1);
    // Frame 2 drew on the screen; frame 1's drawing stayed in its bitmap.
    EXPECT_EQ(results(log)["frames"], "0,1,0");
}

TEST_F(ProbeGraphics, CAndLuaStacksDoNotDisturbEachOther)
{
    hosttest::LogCapture log;
    // This group is loaded for its Lua state and library; the check itself is started from the Lua
    // chunk below.
    ASSERT_EQ(load(probe(), "events"), 0);
    ASSERT_NE(L, nullptr);
    // The type is that of a Lua C function, so the pointer can be pushed as it is and called from
    // the chunk.
    auto mixed = exported<int(lua_State*)>("qvprobe_mixed");
    ASSERT_NE(mixed, nullptr);
    lua_State* state = L;
    lua_pushcfunction(state, mixed);
    lua_setglobal(state, "probeMixed");
    // Lua pushes its own image, the C function pushes and pops in the middle, and then Lua draws.
    // The black square must still land in the Lua image. mixedImage is a global on purpose: the
    // test fetches it after the chunk has ended, and the global keeps it from being collected.
    const char* chunk =
        "local g = quorvane.graphics "
        "mixedImage = g.image.new(16, 16, g.kColorWhite) "
        "g.pushContext(mixedImage) probeMixed() g.setColor(g.kColorBlack) g.fillRect(0, 0, 4, 4) g.popContext()";
    // Remembered so that everything pushed from here on can be dropped in one step once the image
    // has been read.
    const int top = lua_gettop(state);
    ASSERT_EQ(luaL_loadstring(state, chunk), LUA_OK) << lua_tostring(state, -1);
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), LUA_OK) << lua_tostring(state, -1);
    ASSERT_EQ(lua_getglobal(state, "mixedImage"), LUA_TUSERDATA);
    // The userdata is the wrapper object and its ptr is the bitmap. The pointer stays good after
    // the stack is reset, because the global still holds the object.
    auto* image = static_cast<LCDBitmap*>(static_cast<LuaObject*>(lua_touserdata(state, -1))->ptr);
    lua_settop(state, top);

    EXPECT_EQ(results(log)["mixed"], "0,1") << "the C bitmap got the C drawing";
    EXPECT_EQ(screenPixel(31, 31), 0) << "the C default context drew on the screen";
    EXPECT_EQ(LCDBitmap_sample(image, 1, 1), 0) << "Lua still drew into its image after the C push and pop";
    // Outside the 4 by 4 square, so still the white the image was created with.
    EXPECT_EQ(LCDBitmap_sample(image, 9, 9), 1);
    // The other half of the check: had the C pop left Lua on the screen, its square would have
    // turned this pixel black.
    EXPECT_EQ(screenPixel(1, 1), 1);
}

// A bitmap a Lua image object wraps is left to that object: freeBitmap
// hands it over, and the bitmap lives until the object is collected (under
// AddressSanitizer: no use after free, no double free).
TEST_F(ProbeGraphics, FreeBitmapLeavesABitmapLuaWrapsToTheObject)
{
    ASSERT_EQ(load(probe(), "events"), 0);
    ASSERT_NE(L, nullptr);
    lua_State* state = L;
    // Calls the table a C game gets, but from the test itself, so each step can be checked in
    // between.
    const qv_graphics* g = qv_capi->graphics;
    LCDBitmap* bitmap = g->newBitmap(8, 8, kColorBlack);
    ASSERT_NE(bitmap, nullptr);
    const int top = lua_gettop(state);
    // Leaves the object on the Lua stack. The lua_setglobal below stores it, which keeps it
    // reachable while the test looks at it.
    LuaObject* object = luaBitmapForImage(state, bitmap);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->ownership & kLuaObjectOwned, 0u) << "the C game owns it so far";
    lua_setglobal(state, "wrapped");
    lua_settop(state, top);

    // The flag turning on is the handover: from here the collector frees the bitmap, and the C
    // side must not free it again.
    g->freeBitmap(bitmap);
    EXPECT_NE(object->ownership & kLuaObjectOwned, 0u);
    EXPECT_EQ(g->getBitmapPixel(bitmap, 3, 3), kColorBlack) << "still there";

    // Drops the last reference, so the full collection below frees the object and the bitmap with
    // it. Neither pointer may be used after that.
    lua_pushnil(state);
    lua_setglobal(state, "wrapped");
    lua_gc(state, LUA_GCCOLLECT);
    // The contrast to the wrapped bitmap: with no Lua object in play, freeBitmap has nobody to
    // hand it to.
    LCDBitmap* other = g->newBitmap(8, 8, kColorWhite);
    g->freeBitmap(other);  // not wrapped: freed at once
}

// --- Goldens --------------------------------------------------------------------------------

struct Assets {
    LCDBitmap* bitmap;  // 24 by 16, no mask
    LCDBitmap* masked;  // 32 by 12 with transparent pixels
    LCDFont* font;
    LCDBitmapTable* table;
    LCDFont* systemFont;  // what drawing without a font uses
};

using Reference = std::function<void(LCDFrameBuffer*, const Assets&)>;

// One drawing made twice. The name selects it on the C side through qvprobe_draw, and draw repeats
// it with LCD_ calls, so a new entry needs both sides with the same numbers.
struct Golden {
    const char* name;
    Reference draw;
};

// A pattern colour is the address of its bytes held in an LCDColor, so the cast is how one is
// passed.
LCDColor checker() { return reinterpret_cast<LCDColor>(kChecker); }

void lines(LCDFrameBuffer* fb, LCDLineCap cap)
{
    LCD_drawLine(fb, 10, 10, 120, 60, 7, kColorBlack, cap);
    // Starts and ends at the same point, so what appears here depends on the cap style alone.
    LCD_drawLine(fb, 30, 100, 30, 100, 9, kColorBlack, cap);
    LCD_drawLine(fb, 200, 20, 150, 150, 1, checker(), cap);
}

const Golden kGoldens[] = {
    {"line_butt", [](LCDFrameBuffer* fb, const Assets&) { lines(fb, kLineCapStyleButt); }},
    {"line_square", [](LCDFrameBuffer* fb, const Assets&) { lines(fb, kLineCapStyleSquare); }},
    {"line_round", [](LCDFrameBuffer* fb, const Assets&) { lines(fb, kLineCapStyleRound); }},
    {"shapes",
     [](LCDFrameBuffer* fb, const Assets&) {
         LCD_drawRect(fb, 5, 5, 50, 30, kColorBlack);
         LCD_fillRect(fb, 60, 5, 40, 30, checker());
         LCD_fillTriangle(fb, 120, 10, 200, 40, 140, 90, kColorBlack);
         LCD_drawEllipseInRect(fb, 10, 60, 80, 50, 3, 30, 300, kColorBlack);
         LCD_fillEllipseInRect(fb, 100, 100, 70, 40, 0, 0, kColorXOR);
         LCD_setPixel(fb, 300, 200, kColorBlack);
     }},
    {"roundrect",
     [](LCDFrameBuffer* fb, const Assets&) {
         LCD_drawRoundRect(fb, 10, 10, 80, 40, 8, 3, kColorBlack);
         LCD_fillRoundRect(fb, 100, 10, 60, 40, 10, checker());
     }},
    {"polygon",
     [](LCDFrameBuffer* fb, const Assets&) {
         const int32_t points[] = {10, 10, 100, 20, 40, 90, 120, 80, 20, 50};
         // Five points as ten numbers: the count passed is in points, not in array elements.
         LCD_fillPolygon(fb, 5, points, kColorBlack, kPolygonFillEvenOdd);
         LCD_fillPolygon(fb, 5, points, kColorBlack, kPolygonFillNonZero);
     }},
    {"bitmap_modes",
     [](LCDFrameBuffer* fb, const Assets& a) {
         // A black band under the second row of bitmaps, so the modes are seen against black as
         // well as white.
         LCD_fillRect(fb, 0, 100, 400, 40, kColorBlack);
         for (int mode = 0; mode < 8; ++mode) {
             // Steps of 45 keep the 32-pixel bitmaps apart, and the last one ends at 10 + 315 + 32
             // = 357, still on the screen. The flips run out of step with the modes: mode 5 uses
             // flip 1 here and flip 2 in the row below.
             LCD_drawBitmap(fb, a.masked, 10 + mode * 45, 10, LCDDrawMode(mode), LCDFlip(mode % 4), 0);
             LCD_drawBitmap(fb, a.bitmap, 10 + mode * 45, 110, LCDDrawMode(mode), LCDFlip((mode + 1) % 4), 0);
         }
     }},
    {"tiled",
     [](LCDFrameBuffer* fb, const Assets& a) {
         // Lies partly under the tiles, so XOR meets both black and white.
         LCD_fillRect(fb, 0, 0, 60, 60, kColorBlack);
         LCD_drawBitmapTiled(fb, a.bitmap, LCDRect{5, 105, 5, 55}, kDrawModeXOR, kImageFlippedX);
     }},
    {"scaled",
     [](LCDFrameBuffer* fb, const Assets& a) {
         // 24 by 16 at 2.5 and 3 becomes 60 by 48, which covers a fractional and a whole factor in
         // one call.
         LCD_drawBitmapScaled(fb, a.bitmap, 10, 10, kDrawModeCopy, 2.5f, 3.0f);
         LCD_drawBitmapScaled(fb, a.masked, 200, 100, kDrawModeInverted, -1.5f, 1.0f);
     }},
    {"rotated",
     [](LCDFrameBuffer* fb, const Assets& a) {
         LCD_drawBitmapRotated(fb, a.bitmap, 100, 100, kDrawModeCopy, 30.0f, 0.5f, 0.5f, 2.0f, 2.0f);
         LCD_drawBitmapRotated(fb, a.masked, 250, 120, kDrawModeBlackTransparent, -75.0f, 0.0f, 1.0f, 1.0f, 1.5f);
     }},
    {"text",
     [](LCDFrameBuffer* fb, const Assets& a) {
         LCD_drawText(fb, a.font, "A!A\nAA", 6, kASCIIEncoding, 10, 10, kDrawModeCopy, 2, 3);
         // Three characters but four bytes, and the length given here is in bytes.
         LCD_drawText(fb, a.font, "\xC3\xA9!A", 4, kUTF8Encoding, 10, 50, kDrawModeFillBlack, 2, 3);
     }},
    {"text_system",
     [](LCDFrameBuffer* fb, const Assets& a) {
         LCD_drawText(fb, a.systemFont, "Quorvane", 8, kASCIIEncoding, 10, 10, kDrawModeCopy, 0, 0);
         LCD_drawTextInRect(fb, a.systemFont, "system font", 11, kASCIIEncoding, LCDRect{10, 210, 40, 80},
                            kDrawModeCopy, 0, 0, kWrapClip, kAlignRight);
     }},
    {"text_rect",
     [](LCDFrameBuffer* fb, const Assets& a) {
         LCD_drawTextInRect(fb, a.font, "AA !A A!A AA", 12, kASCIIEncoding, LCDRect{10, 40, 10, 70}, kDrawModeCopy, 1,
                            2, kWrapWord, kAlignCenter);
     }},
    {"tilemap",
     [](LCDFrameBuffer* fb, const Assets& a) {
         // Starts zeroed, as an empty map. The table is set before the tiles, and the map's own
         // storage is released by the deinit below before the variable goes away.
         LCDTileMap map = {};
         LCDTileMap_setTileTable(&map, a.table);
         const uint16_t tiles[] = {0, 1, 2, 3, 4, 5, 5, 4, 3};
         // Nine tiles at three a row make three rows, the last being 5, 4, 3. With 8 by 8 cells
         // that is 24 by 24 pixels.
         LCDTileMap_setTiles(&map, tiles, 9, 3);
         LCD_drawTilemap(fb, &map, 10, 20, kDrawModeNXOR);
         LCDTileMap_deinit(&map);
     }},
    {"offset_clip",
     [](LCDFrameBuffer* fb, const Assets&) {
         // The offset is set first, so both clips and both fills below work with it in force.
         fb->drawState.offsetX = 5;
         fb->drawState.offsetY = 7;
         LCD_setDrawingClipRect(fb, LCDRect{0, 50, 0, 50});
         // Larger than the clip on purpose, so the edges seen are those of the clip and not of the
         // rectangle.
         LCD_fillRect(fb, -10, -10, 200, 200, kColorBlack);
         LCD_setClipRect(fb, LCDRect{100, 130, 100, 130});
         LCD_fillRect(fb, 0, 0, 400, 240, checker());
     }},
    {"stencil",
     [](LCDFrameBuffer* fb, const Assets& a) {
         // Changes the shared bitmap and not a copy, so the flag outlives this drawing. The test
         // loop clears it before each reference is drawn.
         a.masked->flags |= kBitmapTiledStencil;
         fb->drawState.stencil = a.masked;
         LCD_fillRect(fb, 0, 0, 200, 100, kColorBlack);
     }},
};

// Rows of the 400 visible pixels that differ between two frame buffers.
int differingRows(const LCDFrameBuffer* a, const LCDFrameBuffer* b)
{
    // Counts rows, not pixels: a row with one wrong pixel counts the same as one that is wrong
    // throughout. Bytes past the visible width are left out, so their content cannot fail a
    // comparison.
    int rows = 0;
    for (int y = 0; y < kFrameBufferHeight; ++y)
        rows += memcmp(LCDBitmap_rows(a->bitmap) + y * a->bitmap->rowbytes,
                       LCDBitmap_rows(b->bitmap) + y * b->bitmap->rowbytes, kFrameBufferVisibleBytes) != 0;
    return rows;
}

TEST_F(ProbeGraphics, EachCDrawMatchesTheSameLCDCall)
{
    // The temporary disk has no system font, and copy_file does not create folders. Both steps
    // come before the load, so the font is there when the game draws text without setting one.
    hosttest::makeFolder(disk + "/System/Fonts");
    std::filesystem::copy_file(std::string(QV_SDK_DISK_DIR) + QV_SYSTEM_FONT_LIGHT_PATH, disk + QV_SYSTEM_FONT_LIGHT_PATH);
    ASSERT_EQ(load(probe(), "events"), 0);
    auto draw = exported<int(const char*, LCDBitmap*, LCDBitmap*, LCDFont*, LCDBitmapTable*)>("qvprobe_draw");
    ASSERT_NE(draw, nullptr);

    const std::vector<uint8_t> rows = rowsOf(24, 16, 3, [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; });
    const std::vector<uint8_t> maskedRows = rowsOf(32, 12, 4, [](int x, int y) { return (x + 2 * y) % 5 < 2; });
    // Transparent along every sixth diagonal and in all of column 7, the last pixel of the first
    // byte, so the transparent part is irregular within the bytes.
    const std::vector<uint8_t> mask = rowsOf(32, 12, 4, [](int x, int y) { return (x + y) % 6 != 0 && x != 7; });
    int size = 0;
    // The order follows the fields of Assets. The last three are loaded through the running game,
    // so this has to come after the load.
    Assets assets = {
        newLCDBitmap(rows.data(), nullptr, 24, 16, 3),
        newLCDBitmap(maskedRows.data(), mask.data(), 32, 12, 4),
        static_cast<LCDFont*>(qv_loadDataAtPath("font", kQVDataFileFont, &size, 0, nullptr)),
        static_cast<LCDBitmapTable*>(qv_loadDataAtPath("cells", kQVDataFileImageTable, &size, 0, nullptr)),
        static_cast<LCDFont*>(qv_loadDataAtPath(QV_SYSTEM_FONT_LIGHT_PATH, kQVDataFileFont, &size, 0, nullptr)),
    };
    ASSERT_TRUE(assets.bitmap && assets.masked && assets.font && assets.table && assets.systemFont);

    // An untouched white frame to compare each reference with. Without it, a drawing that left
    // nothing on either side would pass as a match.
    LCDFrameBuffer* blank = LCD_newFrameBuffer();
    LCD_clear(blank, kColorWhite);
    for (const Golden& g : kGoldens) {
        // The C side draws first, into the current frame buffer, where the result stays for the
        // comparison below. That drawing has to begin from white as the reference does, or rows
        // left from the previous one would count as different.
        ASSERT_EQ(draw(g.name, assets.bitmap, assets.masked, assets.font, assets.table), 1) << g.name;
        LCDFrameBuffer* reference = LCD_newFrameBuffer();
        ASSERT_NE(reference, nullptr);
        LCD_clear(reference, kColorWhite);
        // The bitmap is shared by both sides, so a stencil flag still set on it would otherwise
        // carry over into the reference. The "stencil" drawing sets the flag again itself.
        assets.masked->flags &= uint16_t(~kBitmapTiledStencil);
        g.draw(reference, assets);
        EXPECT_GT(differingRows(reference, blank), 0) << g.name << ": the reference draws something";
        // Zero rows may differ: the match has to be exact, pixel for pixel, over the visible part.
        EXPECT_EQ(differingRows(LCD_currentFrameBuffer(), reference), 0) << g.name;
        LCD_freeFrameBuffer(reference);
    }
    LCD_freeFrameBuffer(blank);
}

}  // namespace
