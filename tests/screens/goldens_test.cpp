// Whole-frame goldens of the system screens: the pause menu, the system
// dialog, the alert box and the lock-screen clock faces, each driven by the
// fake clock and fake buttons through the real frame step and drawn with the
// built-in fonts and images, then compared pixel for pixel with a one-bit
// PNG under tests/fixtures/goldens/screens/.
//
// The built-in fonts are rendered at build time from Debian's DejaVu and
// Unifont packages, so a new release of those packages that changes a glyph
// changes these frames. Check the new frames by eye and regenerate them:
//   QV_UPDATE_GOLDENS=1 build/tests/test_screens --gtest_filter='ScreenGoldens.*'
// On a mismatch the frame actually drawn, and a map of the differing pixels,
// are written into "golden-failures" next to the test binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "bitmap_fixture.h"
#include "screens/alert.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "screens/menu.h"
#include "screens/menuscreen.h"
#include "screens/modal.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "system/systemassets.h"
#include "screens/systemdialog.h"
#include "base/timer.h"
#include "gfx/framebuffer.h"
#include "gfx/graphics.h"
#include "gfx/lcd.h"
#include "platform_double.h"
#include "screen_fixture.h"
#include "seams_double.h"

namespace {

using screenfix::ScreenTest;
namespace fs = std::filesystem;

// Monday 22 December 2025, 00:00:00 UTC (the time zone stays at offset 0).
constexpr int64_t kMonday22December2025 = 1766361600;

fs::path goldenDir() { return fs::path(QV_FIXTURES_DIR) / "goldens" / "screens"; }

fs::path failureDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::current_path() : exe.parent_path()) / "golden-failures";
}

bool updating()
{
    const char* v = std::getenv("QV_UPDATE_GOLDENS");
    return v != nullptr && std::string(v) == "1";
}

// Compares the drawing frame buffer with the golden of that name, or writes
// the golden when regenerating.
::testing::AssertionResult FrameMatchesGolden(const std::string& name)
{
    qvtest::OneBitImage actual = qvtest::oneBitImageOf(fbuf.bitmap);
    if (actual.width != 400 || actual.height != 240)
        return ::testing::AssertionFailure() << "frame buffer is " << actual.width << "x" << actual.height;
    const fs::path golden = goldenDir() / (name + ".png");
    if (updating()) {
        std::error_code ec;
        fs::create_directories(goldenDir(), ec);
        if (!qvtest::writeOneBitPng(actual, golden.string()))
            return ::testing::AssertionFailure() << "cannot write " << golden;
        return ::testing::AssertionSuccess() << "wrote " << golden;
    }

    qvtest::OneBitImage expected;
    std::string error;
    if (!qvtest::readOneBitPng(golden.string(), &expected, &error))
        return ::testing::AssertionFailure()
               << error << " (QV_UPDATE_GOLDENS=1 writes the goldens from the current frames)";
    if (actual == expected) return ::testing::AssertionSuccess();

    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (expected.width != actual.width || expected.height != actual.height) {
        failure << "golden " << golden << " is " << expected.width << "x" << expected.height
                << ", the frame 400x240";
    } else {
        // The differing pixels in black on white, and where they lie.
        qvtest::OneBitImage diff = actual;
        int count = 0, left = actual.width, top = actual.height, right = -1, bottom = -1;
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width; ++x) {
                bool differs = actual.at(x, y) != expected.at(x, y);
                diff.pixels[size_t(y) * diff.width + x] = differs ? 0 : 1;
                if (!differs) continue;
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        failure << count << " pixels differ from " << golden << " within x " << left << "-" << right << ", y "
                << top << "-" << bottom;
        std::error_code ec;
        fs::create_directories(failureDir(), ec);
        const fs::path diffPath = failureDir() / (name + "-diff.png");
        if (qvtest::writeOneBitPng(diff, diffPath.string())) failure << "\ndiffering pixels: " << diffPath.string();
    }
    std::error_code ec;
    fs::create_directories(failureDir(), ec);
    const fs::path actualPath = failureDir() / (name + ".png");
    if (qvtest::writeOneBitPng(actual, actualPath.string())) failure << "\nframe drawn: " << actualPath.string();
    return failure;
}

#define EXPECT_FRAME_GOLDEN(name) EXPECT_TRUE(FrameMatchesGolden(name))

class ScreenGoldens : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // Fonts, images and the life-cycle slots left empty: the screens draw
        // with the built-in assets inside the life cycle. Sounds and the GIF
        // writer stay recorded; they leave the frame alone.
        QVScreenHooks hooks{};
        hooks.playSystemSound = qv_screenHooks.playSystemSound;
        hooks.writeGIF = qv_screenHooks.writeGIF;
        qv_screenHooks = hooks;
        initSystemAssets();
        ASSERT_NE(system_font_small, nullptr);
        ASSERT_NE(system_font, nullptr);

        qvtest::resetSeams();
        qvtest::installFakeLua();
        qvtest::useDiskFolder(disk.path());
        qvtest::setSystemGame(false);
        qv_resetSettings();
        qv_setVolume(255);
        qv_setTimezoneOffset(0);
        qvtest::setWallClock(kMonday22December2025 + 9 * 3600 + 41 * 60);
        SoundLib_init();
        qv_resetMenuButtonState();
        ASSERT_EQ(qv_loadQVX(bundle().c_str(), nullptr), 0);
        ASSERT_FALSE(qv_alertIsRunning());
        setRefreshRate(30.0f);
        step();  // the game's first frame; Menu seen up once
        drawGameScreen();
    }
    void TearDown() override
    {
        if (qv_isLocked()) qv_setLocked(0);
        // An alert has no teardown of its own: answer it and let it leave.
        for (int i = 0; i < 60 && qv_alertIsRunning(); ++i) {
            if (qv_alertState() == 1) click(kButtonA);
            step();
        }
        EXPECT_FALSE(qv_alertIsRunning());
        qv_deinitMenu();
        qv_deinitSystemDialog();
        qv_loadQVX(nullptr, nullptr);
        qvtest::resetSeams();
        qv_resetSettings();
        ScreenTest::TearDown();
    }

    std::string bundle()
    {
        const std::string device = "/Games/Game.qvx";
        fs::path folder = disk.path() + device;
        fs::create_directories(folder);
        std::ofstream(folder / "qvxinfo", std::ios::binary) << "name=Game\nbundleID=com.test.game\n";
        // The 16-byte header of compiled game code: its tag and a zero flags word.
        std::ofstream(folder / "main.qvz", std::ios::binary)
            << "Quorvane QVZ" << std::string(4, '\0') << "frames=100000";
        return device;
    }

    // One device frame as the host runs it.
    void step(int ms = 20)
    {
        latchButtonEvents();
        qv_update();
        qv_updateTimers();
        qvtest::advanceMillis(ms);
    }
    void steps(int n)
    {
        for (int i = 0; i < n; ++i) step();
    }

    // A game frame with large shapes, so the shading and the saved copy of
    // the game's screen show in the goldens.
    void drawGameScreen()
    {
        LCD_clear(&fbuf, kColorWhite);
        LCD_fillRect(&fbuf, 20, 20, 120, 60, kColorBlack);
        LCD_fillEllipseInRect(&fbuf, 200, 60, 120, 120, 0.0f, 0.0f, kColorBlack);
        LCD_fillRect(&fbuf, 0, 200, 400, 40, kColorBlack);
    }

    void openMenu()
    {
        click(kButtonMenu);
        step();
        ASSERT_TRUE(qv_menuIsRunning());
        for (int i = 0; i < 40 && qv_menuIsAnimating(); ++i) step();
        ASSERT_EQ(qv_menuIsAnimating(), 0);
    }

    void showLockScreen(int style, int hour, int minute, int second)
    {
        qv_setLockScreenStyle(style);
        qvtest::setWallClock(kMonday22December2025 + hour * 3600 + minute * 60 + second);
        qv_setLocked(1);
        ASSERT_TRUE(qv_isLocked());
        step();
    }

    qvtest::TempDir disk;
};

// ------------------------------------------------------------------ the golden file format

TEST(GoldenPng, RoundTripsAndRefusesADamagedFile)
{
    qvtest::TempDir dir;
    qvtest::OneBitImage image;
    image.width = 13;  // not a whole number of bytes per row
    image.height = 3;
    for (int i = 0; i < 39; ++i) image.pixels.push_back(uint8_t((i * 7 / 3) & 1));
    ASSERT_TRUE(qvtest::writeOneBitPng(image, dir / "a.png"));
    qvtest::OneBitImage back;
    std::string error;
    ASSERT_TRUE(qvtest::readOneBitPng(dir / "a.png", &back, &error)) << error;
    EXPECT_EQ(back, image);

    fs::resize_file(dir / "a.png", fs::file_size(dir / "a.png") - 20);
    EXPECT_FALSE(qvtest::readOneBitPng(dir / "a.png", &back, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

// ------------------------------------------------------------------ the pause menu

TEST_F(ScreenGoldens, MenuOpen)
{
    openMenu();
    steps(30);
    EXPECT_FRAME_GOLDEN("menu-open");
}

void noAction(void*) {}

TEST_F(ScreenGoldens, MenuWithGameItems)
{
    addMenuItem("restart level", noAction, nullptr);
    addCheckmarkMenuItem("music", 1, noAction, nullptr);
    const char* options[] = {"easy", "normal", "hard"};
    QVMenuItem* level = addOptionsMenuItem("level", options, 3, noAction, nullptr);
    setValueForMenuItem(level, 1);
    openMenu();
    // Up from the volume row selects the last game row.
    click(kButtonUp);
    steps(30);
    EXPECT_FRAME_GOLDEN("menu-game-items");
}

TEST_F(ScreenGoldens, MenuVolumeRowTurnedDown)
{
    openMenu();
    for (int i = 0; i < 4; ++i) {
        click(kButtonLeft);
        steps(3);
    }
    steps(10);
    EXPECT_EQ(qv_getVolume(), 7 * 255 / 11);
    EXPECT_FRAME_GOLDEN("menu-volume");
}

// ------------------------------------------------------------------ the system dialog

TEST_F(ScreenGoldens, SystemDialog)
{
    qv_showSystemDialog("Low Battery",
                        "The battery is almost empty. Please connect the charger soon, or the device will go to "
                        "sleep.",
                        nullptr);
    step();
    ASSERT_TRUE(qv_systemDialogIsRunning());
    for (int i = 0; i < 40 && qv_systemDialogIsAnimating(); ++i) step();
    ASSERT_FALSE(qv_systemDialogIsAnimating());
    steps(30);
    EXPECT_FRAME_GOLDEN("system-dialog");
}

// ------------------------------------------------------------------ the alert box

TEST_F(ScreenGoldens, AlertWithTwoButtons)
{
    qv_showAlert("Allow Internet Access?", "Game would like to connect to the Internet", "OK", "No thanks", 0,
                 nullptr, nullptr);
    for (int i = 0; i < 40 && qv_alertState() == 0; ++i) step();
    ASSERT_EQ(qv_alertState(), 1);
    EXPECT_FRAME_GOLDEN("alert-two-buttons");
}

TEST_F(ScreenGoldens, AlertWithOneButton)
{
    qv_showAlert("Saved", "Your progress is stored and will be there the next time the game starts.", "OK",
                 nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < 40 && qv_alertState() == 0; ++i) step();
    ASSERT_EQ(qv_alertState(), 1);
    EXPECT_FRAME_GOLDEN("alert-one-button");
}

// ------------------------------------------------------------------ the lock-screen clock

struct ClockCase {
    const char* golden;
    int style;
    int hour, minute, second;
    bool charging;
};

class ClockGoldens : public ScreenGoldens, public ::testing::WithParamInterface<ClockCase> {};

// Each face in the morning and in the afternoon (the faces swap their
// colours at noon), the second time with the charger in.
TEST_P(ClockGoldens, Face)
{
    const ClockCase& c = GetParam();
    qvtest::setChargingStatus(c.charging ? 1 : 0);
    showLockScreen(c.style, c.hour, c.minute, c.second);
    EXPECT_FRAME_GOLDEN(c.golden);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenGoldens, ClockGoldens,
    ::testing::Values(ClockCase{"clock-analog-0941", kLockScreenAnalogClock, 9, 41, 30, false},
                      ClockCase{"clock-analog-1510", kLockScreenAnalogClock, 15, 10, 0, true},
                      ClockCase{"clock-digital-0941", kLockScreenDigitalClock, 9, 41, 30, false},
                      ClockCase{"clock-digital-1510", kLockScreenDigitalClock, 15, 10, 0, true},
                      ClockCase{"clock-word-0941", kLockScreenWordClock, 9, 41, 30, false},
                      ClockCase{"clock-word-1510", kLockScreenWordClock, 15, 10, 0, true}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        std::string name = info.param.golden;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

}  // namespace
