// The built-in fonts and images, the crash-screen pictures and custom menu
// fonts, and the system sounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/sample.h"
#include "audio/soundlib.h"
#include "api/datafile.h"
#include "base/filesys.h"
#include "system/localization.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "base/rle.h"
#include "system/syssound.h"
#include "system/systemassets.h"
#include "gfx/lcd_text.h"
#include "platform_double.h"
#include "qvfiles/qvfiles.h"
#include "qvfont/qvfont.h"

namespace fs = std::filesystem;

namespace {

// Decodes UTF-8 by taking the sequence length from the lead byte, then adding six bits for each
// following byte. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9. The input must be well
// formed: a stray continuation byte would be read as a two-byte lead. A sequence cut off at the
// end is not read past the string, but still yields a code point from the bytes present.
std::vector<uint32_t> codepoints(const std::string& s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// The system texts the generator made the fonts from, "<ZWSP>" removed
// (the layout draws nothing for a zero-width space).
std::vector<std::string> systemTexts()
{
    // If the file cannot be opened, no line is read and the result is empty, which is why the
    // caller asserts a minimum count before looping.
    std::ifstream in(QV_SYSTEM_TEXTS_FILE);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with a semicolon carry no text to draw.
        if (line.empty() || line[0] == ';') continue;
        // A line may hold several markers, so the search repeats until none is left. 6 is the
        // length of the marker.
        for (size_t p; (p = line.find("<ZWSP>")) != std::string::npos;) line.erase(p, 6);
        texts.push_back(line);
    }
    return texts;
}

// The fonts and images are process-wide pointers, so they are set up once for the whole suite,
// while the platform double is reset for every test.
class SystemAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initSystemAssets(); }
    void SetUp() override { qvtest::resetPlatform(); }
};

TEST_F(SystemAssets, EveryTextFontHasAGlyphForEverySystemText)
{
    std::vector<std::string> texts = systemTexts();
    // Guards against a missing or nearly empty text file, with which the loops below would pass
    // without checking anything.
    ASSERT_GT(texts.size(), 30u);
    struct Named {
        const char* name;
        LCDFont* font;
    };
    // Built inside the test, because the font pointers are filled in by initSystemAssets and could
    // not be copied safely at static initialization.
    const Named fonts[] = {{"system_font_small", system_font_small},
                           {"system_font", system_font},
                           {"system_font_large", system_font_large},
                           {"system_font_bold", system_font_bold}};
    for (const Named& f : fonts) {
        ASSERT_NE(f.font, nullptr) << f.name;
        for (const std::string& t : texts) {
            // This lookup searches the one font and does not follow its fallback, so a glyph
            // lacking here cannot be hidden by the fallback font.
            for (uint32_t c : codepoints(t))
                EXPECT_NE(_getGlyphForCharacter(f.font, c), nullptr) << f.name << " lacks U+" << std::hex << c;
            int width = LCD_getTextSize(f.font, t.data(), int(t.size()), kUTF8Encoding, 0, 0, nullptr);
            EXPECT_GT(width, 0) << f.name << ": " << t;
        }
        EXPECT_GT(LCDFont_getHeight(f.font), 10) << f.name;
    }
}

TEST_F(SystemAssets, ClockAndFrameRateFontsHaveTheirDigits)
{
    for (LCDFont* font : {menu_time_font, clock_digital_font, fps_font}) {
        ASSERT_NE(font, nullptr);
        for (char c : std::string("0123456789"))
            EXPECT_NE(_getGlyphForCharacter(font, uint32_t(c)), nullptr) << c;
    }
    // The colon is asked of the two clock fonts but not of fps_font, which is checked for digits
    // alone.
    EXPECT_NE(_getGlyphForCharacter(menu_time_font, ':'), nullptr);
    EXPECT_NE(_getGlyphForCharacter(clock_digital_font, ':'), nullptr);
    // The digital clock fills the screen but fits it.
    int w = LCD_getTextSize(clock_digital_font, "12:55", 5, kUTF8Encoding, 0, 0, nullptr);
    EXPECT_GT(w, 200);
    EXPECT_LT(w, 400);
    EXPECT_LT(LCDFont_getHeight(clock_digital_font), 240);
}

TEST_F(SystemAssets, TextFontsFallBackForJapaneseTheyDoNotCarry)
{
    const uint32_t kanji = 0x5B57;  // not in any system text
    for (LCDFont* font : {system_font_small, system_font, system_font_large, system_font_bold}) {
        ASSERT_NE(font, nullptr);
        // The four text fonts share one fallback, linked through next. The direct lookup must miss
        // the kanji while the chained lookup finds it, which proves that the glyph comes from the
        // fallback and not from the font itself.
        EXPECT_EQ(font->next, system_font_fallback);
        EXPECT_EQ(_getGlyphForCharacter(font, kanji), nullptr);
        EXPECT_NE(LCDFont_getGlyphForCharacter(font, kanji), nullptr);
    }
    ASSERT_NE(system_font_fallback, nullptr);
    EXPECT_NE(_getGlyphForCharacter(system_font_fallback, 0x3042), nullptr);  // hiragana a
    EXPECT_NE(_getGlyphForCharacter(system_font_fallback, 0x30AB), nullptr);  // katakana ka
}

TEST_F(SystemAssets, EveryImageDecodesToItsSize)
{
    struct Case {
        const char* name;
        const LCDBitmap* bitmap;
        int width, height;
    };
    // The img_data and icon_data entries are raw data read in place as bitmaps, hence the casts.
    // The other entries are bitmap pointers already.
    const Case cases[] = {
        {"speechBubble_tl", speechBubble_tl, 28, 24},
        {"speechBubble_tr", speechBubble_tr, 28, 24},
        {"speechBubble_bl", speechBubble_bl, 28, 24},
        {"speechBubble_br", speechBubble_br, 28, 24},
        {"qv_logo_image", qv_logo_image, 112, 112},
        {"lock_button_arrow", lock_button_arrow, 22, 36},
        {"clock_splash_top", clock_splash_top, 64, 24},
        {"clock_splash_mid", clock_splash_mid, 64, 12},
        {"clock_splash_bot", clock_splash_bot, 64, 24},
        {"battery_splash", battery_splash, 64, 28},
        {"battery_img_data", reinterpret_cast<LCDBitmap*>(battery_img_data), 34, 17},
        {"battery_empty_img_data", reinterpret_cast<LCDBitmap*>(battery_empty_img_data), 34, 17},
        {"battery_charging_img_data", reinterpret_cast<LCDBitmap*>(battery_charging_img_data), 34, 17},
        {"lowpower_icon_data", reinterpret_cast<LCDBitmap*>(lowpower_icon_data), 40, 24},
        {"volume_background_img_data", reinterpret_cast<LCDBitmap*>(volume_background_img_data), 55, 24},
        {"wifi_img_data", reinterpret_cast<LCDBitmap*>(wifi_img_data), 21, 16},
        {"checkbox_on_img_data", reinterpret_cast<LCDBitmap*>(checkbox_on_img_data), 20, 20},
        {"checkbox_off_img_data", reinterpret_cast<LCDBitmap*>(checkbox_off_img_data), 20, 20},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.bitmap, nullptr) << c.name;
        EXPECT_EQ(c.bitmap->width, c.width) << c.name;
        EXPECT_EQ(c.bitmap->height, c.height) << c.name;
        // Rows are packed to whole bytes with no further padding: 34 pixels take (34 + 7) / 8 = 5
        // bytes and 21 pixels take 3.
        EXPECT_EQ(c.bitmap->rowbytes, (c.width + 7) / 8) << c.name;
        // The flag marks a bitmap whose memory freeLCDBitmap must leave alone. The end of this
        // test relies on it.
        EXPECT_TRUE(c.bitmap->flags & kBitmapNotOwned) << c.name;
    }
    // The valid plug frames are 0 to 7, all of one size. The next index gives null and not a
    // wrapped frame.
    for (int i = 0; i < 8; ++i) {
        LCDBitmap* plug = qv_pluginImage(i);
        ASSERT_NE(plug, nullptr);
        EXPECT_EQ(plug->width, 42);
        EXPECT_EQ(plug->height, 23);
    }
    EXPECT_EQ(qv_pluginImage(8), nullptr);
    // The charging battery differs from the empty one; the full one is black inside.
    EXPECT_NE(std::memcmp(battery_charging_img_data, battery_empty_img_data, 189), 0);
    // A sample of 0 is black and 1 is white. Pixel (10, 8) lies inside the battery, so it tells
    // the full picture from the empty one.
    EXPECT_EQ(LCDBitmap_sample(reinterpret_cast<LCDBitmap*>(battery_img_data), 10, 8), 0);
    EXPECT_EQ(LCDBitmap_sample(reinterpret_cast<LCDBitmap*>(battery_empty_img_data), 10, 8), 1);
    // x = 33 is the last column of the 34-pixel picture. Its corner gives a third value, neither
    // black nor white.
    EXPECT_EQ(LCDBitmap_sample(reinterpret_cast<LCDBitmap*>(battery_empty_img_data), 33, 0), 2);
    freeLCDBitmap(speechBubble_tl);  // not owned: nothing happens
    EXPECT_EQ(speechBubble_tl->width, 28);
}

// ---------------------------------------------------------------------------
// Files from the disk.

class DiskAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initSystemAssets(); }
    // The game folder is created before it becomes the working path, so that relative names such
    // as title.qft resolve inside the temporary disk. The load error is cleared because it is
    // shared state that an earlier test may have left set.
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
        fs::create_directories(disk / "Games/T.qvx");
        qvtest::setSystemGame(false);
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.t"), 0);
        qv_clearLoadError();
    }
    // Custom menu fonts are held outside the fixture, so they are dropped here before another test
    // asks for the menu fonts. The system-game switch is put back to the value it had before SetUp
    // changed it.
    void TearDown() override
    {
        resetCustomMenuFonts();
        qvtest::setSystemGame(true);
    }
    // The name must not begin with a slash: joining a std::filesystem path with an absolute one
    // discards the left side, so the source folder would be lost. Missing folders are created, and
    // copying the same file twice is allowed.
    void copySdkFile(const std::string& rel)
    {
        fs::create_directories(fs::path(disk / rel).parent_path());
        fs::copy_file(fs::path(QV_SDK_DISK_DIR) / rel, disk / rel, fs::copy_options::overwrite_existing);
    }
    qvtest::TempDir disk;
};

std::vector<uint8_t> decodePicture(const uint8_t* rle, size_t length, int* result)
{
    // The buffer holds one full screen and starts as zeros. A 0 bit counts as black in the
    // caller's tally, so rows the decoder never reached would show up as black area.
    std::vector<uint8_t> rows(QV_CRASH_PICTURE_ROWBYTES * QV_CRASH_PICTURE_ROWS);
    RLEState s;
    rle_init(&s, rle, length, 0);
    *result = rle_decode(&s, rows.data(), rows.size());
    return rows;
}

TEST_F(DiskAssets, CrashPicturesOfEachLanguageLoadAndDecodeToAFullScreen)
{
    for (const char* f : {"os_incompatible-en.rle", "os_incompatible-jp.rle", "game_incompatible-en.rle",
                          "game_incompatible-jp.rle"})
        copySdkFile(std::string("System/Assets/") + f);
    std::vector<uint8_t> pictures[2][2];
    // Language 0 is English and 1 is Japanese. Each load puts its pictures in the same shared
    // buffers, so they are decoded into separate vectors before the next round replaces them.
    for (int language : {0, 1}) {
        loadCrashScreenImages(language);
        ASSERT_GT(os_incompatible_rle_length, 0u);
        ASSERT_GT(game_incompatible_rle_length, 0u);
        EXPECT_LE(os_incompatible_rle_length, os_incompatible_rle_capacity);
        int r1 = 0, r2 = 0;
        pictures[language][0] = decodePicture(os_incompatible_rle, os_incompatible_rle_length, &r1);
        pictures[language][1] = decodePicture(game_incompatible_rle, game_incompatible_rle_length, &r2);
        EXPECT_EQ(r1, 1);
        EXPECT_EQ(r2, 1);
        for (auto& p : pictures[language]) {
            size_t black = 0;
            // A set bit is white, so the black pixels in a byte are 8 minus its set bits: 0xF0
            // adds 4.
            for (uint8_t b : p) black += size_t(8 - __builtin_popcount(b));
            EXPECT_GT(black, 2000u);     // a frame, the logo and the text
            EXPECT_LT(black, 40000u);    // mostly white
        }
    }
    // Three comparisons show that the language picks a different picture and that the two kinds of
    // screen do not end up with the same one.
    EXPECT_NE(pictures[0][0], pictures[1][0]);
    EXPECT_NE(pictures[0][0], pictures[0][1]);
    EXPECT_NE(pictures[1][0], pictures[1][1]);
}

TEST_F(DiskAssets, SettingTheSystemLanguageLoadsItsPictures)
{
    copySdkFile("System/Assets/os_incompatible-jp.rle");
    copySdkFile("System/Assets/game_incompatible-jp.rle");
    // No explicit load is made here: changing the language loads the pictures. The length kept is
    // that of the encoded file, not of the decoded screen.
    qv_setSystemLanguage(1);
    EXPECT_EQ(os_incompatible_rle_length, fs::file_size(disk / "System/Assets/os_incompatible-jp.rle"));
    // The English files are missing: the lengths say nothing loaded.
    qv_setSystemLanguage(0);
    EXPECT_EQ(os_incompatible_rle_length, 0u);
    EXPECT_EQ(game_incompatible_rle_length, 0u);
    // The language outlives the fixture, so it is set back to the unset state for the tests that
    // follow.
    qv_setSystemLanguage(kLanguageNotSet);
}

TEST_F(DiskAssets, ACrashPictureLargerThanItsBufferIsRefused)
{
    fs::create_directories(disk / "System/Assets");
    // One byte over the capacity is the smallest file that must be refused. The temporary stream
    // closes at the end of the statement, so the load sees the full size.
    std::ofstream(disk / "System/Assets/os_incompatible-en.rle", std::ios::binary)
        << std::string(os_incompatible_rle_capacity + 1, '\x01');
    testing::internal::CaptureStdout();
    loadCrashScreenImages(0);
    std::string printed = testing::internal::GetCapturedStdout();
    // A length of 0 is how a refused picture is told from a loaded one, the same as for a missing
    // file.
    EXPECT_EQ(os_incompatible_rle_length, 0u);
    EXPECT_NE(printed.find("load failed: buffer too small"), std::string::npos) << printed;
}

// Builds a font with a single glyph, 'A', so that a lookup of any other character can succeed only
// through a fallback.
qvfont::Font tinyFont()
{
    qvfont::Font f;
    f.height = 8;
    qvfont::Glyph g;
    g.codepoint = 'A';
    g.advance = 6;
    g.image.width = 4;
    g.image.height = 4;
    g.image.rows.assign(4, 0);
    f.glyphs.push_back(g);
    return f;
}

TEST_F(DiskAssets, CustomMenuFontsFallBackToTheSystemFonts)
{
    EXPECT_EQ(getCustomMenuTitleFont(), system_font_large);
    EXPECT_EQ(getCustomMenuMessageFont(), system_font_small);
    ASSERT_TRUE(qvfont::writeFileToPath(tinyFont(), false, disk / "Games/T.qvx/title.qft"));
    loadCustomMenuTitleFont("title.qft");
    LCDFont* title = getCustomMenuTitleFont();
    // Asserted, because if the load had failed the getter would return the system font and the
    // checks on the fallback link would be about the wrong font.
    ASSERT_NE(title, system_font_large);
    EXPECT_EQ(title->next, system_font_large);
    EXPECT_NE(LCDFont_getGlyphForCharacter(title, 'A'), nullptr);
    EXPECT_NE(LCDFont_getGlyphForCharacter(title, 'z'), nullptr);  // from the system font

    testing::internal::CaptureStdout();
    // A failed load is reported on standard output, and the message font stays the system one. The
    // title font loaded above is separate and lasts until the reset.
    loadCustomMenuMessageFont("missing.qft");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "localized font load failed: 1\n");
    EXPECT_EQ(getCustomMenuMessageFont(), system_font_small);

    resetCustomMenuFonts();
    EXPECT_EQ(getCustomMenuTitleFont(), system_font_large);
}

TEST_F(DiskAssets, SystemFontFilesLoadWithLatinSymbolsAndJapanese)
{
    struct Case {
        const char* path;
        int minHeight, maxHeight;
    };
    const Case cases[] = {
        {QV_SYSTEM_FONT_LIGHT_PATH, 14, 20},
        {QV_SYSTEM_FONT_BOLD_PATH, 14, 20},
        {QV_SYSTEM_FONT_LIGHT_OBLIQUE_PATH, 14, 20},
        {QV_UI_FONT_24_MEDIUM_PATH, 24, 32},
        {QV_UI_FONT_10_BOLD_PATH, 10, 16},
        {QV_UI_FONT_11_BOLD_PATH, 11, 17},
    };
    LCDFont* loaded[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        const Case& c = cases[i];
        // The constants are absolute disk paths. The + 1 skips the leading slash for the copy,
        // while the load below takes the path whole.
        copySdkFile(c.path + 1);
        int size = 0;
        LCDFont* font = static_cast<LCDFont*>(qv_loadDataAtPath(c.path, kQVDataFileFont, &size, 0, nullptr));
        // The load error may be null, and streaming a null character pointer is not allowed, so an
        // empty string takes its place.
        ASSERT_NE(font, nullptr) << c.path << ": " << (qv_getLoadError() ? qv_getLoadError() : "");
        loaded[i] = font;
        EXPECT_GE(LCDFont_getHeight(font), c.minHeight) << c.path;
        EXPECT_LE(LCDFont_getHeight(font), c.maxHeight) << c.path;
        // A letter, an accented one, an arrow, kana, a kanji, full-width
        // punctuation: all in the file itself, no fallback needed.
        for (uint32_t cp : {uint32_t('A'), 0xE9u, 0x2192u, 0x3042u, 0x30ABu, 0x8A2Du, 0xFF1Fu})
            EXPECT_NE(_getGlyphForCharacter(font, cp), nullptr) << c.path << " lacks U+" << std::hex << cp;
        EXPECT_GT(LCD_getTextSize(font, "Settings", 8, kUTF8Encoding, 0, 0, nullptr), 0) << c.path;
    }
    // The oblique cut leans: its upright stroke takes more columns.
    LCDBitmap* upright = LCDFontGlyph_getBitmap(_getGlyphForCharacter(loaded[0], 'l'));
    LCDBitmap* oblique = LCDFontGlyph_getBitmap(_getGlyphForCharacter(loaded[2], 'l'));
    // Entries 0 and 2 are the light and the light oblique files, so the comparison is not
    // disturbed by a difference in weight.
    ASSERT_NE(upright, nullptr);
    ASSERT_NE(oblique, nullptr);
    EXPECT_GT(oblique->width, upright->width);
    // The fonts belong to this test. They are freed only here, after the glyph bitmaps taken from
    // them have been compared.
    for (LCDFont* f : loaded) qv_free(f);
}

// ---------------------------------------------------------------------------
// System sounds, rendered offline.

class SystemSounds : public DiskAssets {
protected:
    // The order matters: the base class provides the disk, the sound library is initialized before
    // the system sounds that play through it, and the files are in place before
    // qv_initSystemSound. The output rate equals the rate of the files, so one file frame gives
    // one output frame.
    void SetUp() override
    {
        DiskAssets::SetUp();
        SoundLib_init();
        SoundLib_setHooks(nullptr);
        SoundLib_setSampleRate(22050);
        SoundLib_reset();
        qv_setCrankSoundsDisabled(0);
        // Each sound is a constant level that names it: 100 × (index + 1).
        for (int i = 0; i < kSystemSoundCount; ++i) writeSound(i, 2000);
        qv_initSystemSound();
    }
    // Undoes SetUp in reverse: the system sounds let go before the library is reset, and the disk
    // fixture goes last. The crank switch is global, so a test that failed midway must not leave
    // it on.
    void TearDown() override
    {
        qv_deinitSystemSound();
        qv_setCrankSoundsDisabled(0);
        SoundLib_reset();
        DiskAssets::TearDown();
    }
    void writeSound(int index, int frames)
    {
        std::vector<uint8_t> pcm;
        for (int i = 0; i < frames; ++i) {
            // The sample is stored low byte first, one 16-bit value to a frame. Index 5 gives 600,
            // which is 0x0258, written as 58 02.
            int16_t v = int16_t(100 * (index + 1));
            pcm.push_back(uint8_t(v & 0xFF));
            pcm.push_back(uint8_t(v >> 8));
        }
        std::string path = disk / (std::string("System/Launcher.qvx/systemsfx/") + qv_systemSoundFileName(index));
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(qvfiles::writeFile(path, qvfiles::audioFile(2, 22050, pcm, false)));
    }
    // The left output of one block, at its middle frame.
    int32_t level()
    {
        // The output interleaves left and right, so frame 128 of 256 has its left value at index
        // 256. Each call also moves playback on by 256 frames: a 2000-frame sound lasts about
        // eight calls, so tests must take their readings soon after starting a sound.
        std::vector<int32_t> out(2 * 256, 0);
        SoundLib_render(out.data(), 256);
        return out[2 * 128];
    }
};

TEST_F(SystemSounds, ASoundPlaysOnceThroughItsChannel)
{
    EXPECT_EQ(level(), 0);
    qv_playSystemSound(kSystemSoundAlert);
    int32_t alert = level();
    EXPECT_NE(alert, 0);
    // Twenty blocks are 5120 frames, well past the end of the sound, so output here would mean
    // that it loops.
    for (int i = 0; i < 20; ++i) level();  // 2000 frames are long gone
    EXPECT_EQ(level(), 0);
}

TEST_F(SystemSounds, PlayingWhileAnotherPlaysReplacesIt)
{
    qv_playSystemSound(0);
    int32_t first = level();
    qv_playSystemSound(5);
    int32_t second = level();
    // The levels are compared as a ratio because the output gain is not part of this test. The
    // files hold 100 and 600, so the expected factor of 6 sits between the bounds.
    ASSERT_NE(first, 0);
    EXPECT_GT(second, first * 4);  // sound 5 is six times as loud as sound 0, not the sum
    EXPECT_LT(second, first * 8);
}

TEST_F(SystemSounds, DisabledCrankSoundsStaySilentAndOthersPlay)
{
    // The setter returns the previous setting, so the first call gives 0 and the later one gives
    // 1.
    EXPECT_EQ(qv_setCrankSoundsDisabled(1), 0);
    for (int i : {kSystemSoundCrankOut, kSystemSoundCrankIn}) {
        qv_playSystemSound(i);
        EXPECT_EQ(level(), 0) << i;
    }
    qv_playSystemSound(kSystemSoundPlugIn);
    EXPECT_NE(level(), 0);
    EXPECT_EQ(qv_setCrankSoundsDisabled(0), 1);
    qv_playSystemSound(kSystemSoundCrankOut);
    EXPECT_NE(level(), 0);
}

TEST_F(SystemSounds, BadIndexesAndFilesPlayNothing)
{
    qv_playSystemSound(-1);
    qv_playSystemSound(24);
    EXPECT_EQ(level(), 0);
    // Missing, empty, and not an audio file.
    std::string dir = disk / "System/Launcher.qvx/systemsfx/";
    // The files are changed after qv_initSystemSound, so the silence also shows that a sound is
    // read when it is played and not kept from the start.
    fs::remove(dir + qv_systemSoundFileName(1));
    std::ofstream(dir + qv_systemSoundFileName(2), std::ios::trunc).close();
    std::ofstream(dir + qv_systemSoundFileName(3), std::ios::trunc) << "Quorvane IMG garbage";
    for (int i : {1, 2, 3}) {
        qv_playSystemSound(i);
        EXPECT_EQ(level(), 0) << i;
    }
}

TEST_F(SystemSounds, NothingPlaysBeforeInitOrAfterDeinit)
{
    qv_deinitSystemSound();
    qv_playSystemSound(0);
    EXPECT_EQ(level(), 0);
    // Starting again after a stop has to work, and it leaves the system sounds running for
    // TearDown to stop.
    qv_initSystemSound();
    qv_playSystemSound(0);
    EXPECT_NE(level(), 0);
}

TEST_F(SystemSounds, TheGeneratedSoundsAreAllPlayable)
{
    for (int i = 0; i < kSystemSoundCount; ++i) {
        // Reads the sound files of the SDK disk, not the constant-level ones the fixture wrote to
        // the temporary disk.
        std::ifstream in(fs::path(QV_SDK_DISK_DIR) / "System/Launcher.qvx/systemsfx" / qv_systemSoundFileName(i),
                         std::ios::binary);
        ASSERT_TRUE(in) << i;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int format = -1;
        uint32_t rate = 0, length = 0;
        const uint8_t* body = nullptr;
        ASSERT_EQ(AudioSample_parseQVA(file.data(), file.size(), &format, &rate, &body, &length), 0) << i;
        EXPECT_EQ(format, 2);
        EXPECT_EQ(rate, 22050u);
        // The length is in bytes, two to a frame, so one second at 22050 frames is 44100 bytes and
        // the lower limit of 400 is 200 frames.
        EXPECT_GT(length, 400u) << i;
        EXPECT_LT(length, 22050u * 2) << i;  // under a second
    }
}

}  // namespace
