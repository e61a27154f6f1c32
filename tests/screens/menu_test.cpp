/*
 * Drives the system menu frame by frame against test doubles for the clock, disk, display, Lua and
 * program switches, and checks what a player would notice. Input set through the screen fixture is
 * latched by menuFrame(), which then runs the menu and the timers and moves the fake clock on, so
 * elapsed time is simply the number of frames times 20 ms. Results are read back from life(),
 * which records sounds, pause and resume events and screenshots, and from the qvtest lists of
 * switch requests, null checks and log lines. The menu keeps its state in globals such as
 * menuNames and menuItemCount, so set-up and tear-down both reset it around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "system/buttons.h"
#include "system/localization.h"
#include "screens/menu.h"
#include "screens/menuscreen.h"
#include "screens/modal.h"
#include "system/quorvane.h"
#include "base/runloop.h"
#include "system/settings.h"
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

class MenuTest : public ScreenTest {
protected:
    // The base fixture comes first, then the doubles, then the settings, because the volume and
    // language set here would be lost if qv_resetSettings() ran after them. The bundle, the Lua
    // state and the game items are left for each test to choose.
    void SetUp() override
    {
        ScreenTest::SetUp();
        qvtest::resetSeams();
        qvtest::useDiskFolder(disk.path());
        qv_resetSettings();
        qv_setVolume(255);
        qvxversion = 20000;
        qv_setLaunchAnimationActive(0);
        qv_setMenuLanguage(kLanguageEnglish);
        qv_resetMenuButtonState();
        buttonClicked();  // Menu seen up once
    }
    // The menu is taken down before the base fixture goes. L has to return to null because one
    // test points it at an object that is no real Lua state.
    void TearDown() override
    {
        qv_deinitMenu();
        qv_resetMenuButtonState();
        qv_dropMenuImage();
        L = nullptr;
        qvxversion = 0;
        qv_resetSettings();
        ScreenTest::TearDown();
    }
    // One frame step as the runtime runs the menu: 1 when it took the frame.
    int menuFrame(int ms = 20)
    {
        // Latching comes first so that the menu sees the input set just before this call. The
        // clock moves last, so the first frame after a press runs at 0 ms and the n-th at (n - 1)
        // * 20 ms.
        latchButtonEvents();
        int used = qv_updateMenu();
        qv_updateTimers();
        qvtest::advanceMillis(ms);
        return used;
    }
    // Opens the menu with a click and runs the slide-in to its end, so tests start with a menu
    // that takes input. The limit of 40 frames, 800 ms, turns a stuck animation into a failure
    // instead of an endless loop. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void openMenu()
    {
        click(kButtonMenu);
        ASSERT_EQ(menuFrame(), 1);
        ASSERT_TRUE(qv_menuIsRunning());
        for (int i = 0; i < 40 && qv_menuIsAnimating(); ++i) menuFrame();
        ASSERT_EQ(qv_menuIsAnimating(), 0);
    }
    // B closes; frames run until the menu is gone.
    void closeWithB()
    {
        click(kButtonB);
        closeRun();
    }
    // Runs out a close that has already been started, by whatever means. The limit is 60 frames,
    // or 1200 ms.
    void closeRun()
    {
        for (int i = 0; i < 60 && qv_menuIsRunning(); ++i) menuFrame();
        ASSERT_FALSE(qv_menuIsRunning());
    }
    // Counts how often a sound was played since the recording began, so compare it with an earlier
    // count to see a single new one.
    int count(int sound) { return int(std::count(life().sounds.begin(), life().sounds.end(), sound)); }
    qvtest::TempDir disk;
};

// ------------------------------------------------------------------ opening and closing

TEST_F(MenuTest, OpensOnClickSlidesInAndClosesWithB)
{
    // The screen content, a draw offset of 9 and a rate of 30 are set up as the game's own state.
    // The menu must replace all three while it is open and give them back when it is gone.
    LCD_clear(&fbuf, kColorWhite);
    LCD_fillRect(&fbuf, 0, 0, 50, 50, kColorBlack);
    // 240 rows of 52 bytes, 12480 bytes in all, are the whole frame buffer. The copy is compared
    // after the close.
    std::vector<uint8_t> before(LCDBitmap_rows(fbuf.bitmap), LCDBitmap_rows(fbuf.bitmap) + 240 * 52);
    LCDDrawState state{};
    LCD_getDrawState(&fbuf, &state);
    state.offsetX = 9;
    LCD_setDrawState(&fbuf, &state);
    life().rate = 30.0f;

    EXPECT_EQ(menuFrame(), 0) << "no click, no menu";
    click(kButtonMenu);
    EXPECT_EQ(menuFrame(), 1);
    EXPECT_TRUE(qv_menuIsRunning());
    EXPECT_EQ(qv_menuIsAnimating(), 1);
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
    EXPECT_FLOAT_EQ(life().rate, 50.0f);
    EXPECT_EQ(life().sounds.front(), kSystemSoundMenuOpen);
    EXPECT_EQ(qv_menuSelectionIndex(), volumeRowIndex);
    EXPECT_EQ(fbuf.drawState.offsetX, 0);

    // The opening frame above counts as the first. The slide-in must take between 320 and 440 ms,
    // which is 16 to 22 frames, and the limit of 100 only ends a hang.
    int frames = 1;
    while (qv_menuIsAnimating() && frames < 100) {
        menuFrame();
        ++frames;
    }
    EXPECT_GE(frames * 20, 320);
    EXPECT_LE(frames * 20, 440);

    // B counts on its release, seen in the frame after the push.
    click(kButtonB);
    menuFrame();
    EXPECT_EQ(qv_menuIsAnimating(), 0);
    menuFrame();
    EXPECT_EQ(qv_menuIsAnimating(), 2);
    EXPECT_EQ(life().sounds.back(), kSystemSoundMenuClose);
    // The resume event, the game's rate and its draw state are checked only after the slide-out,
    // when the menu no longer runs.
    closeRun();
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
    EXPECT_FLOAT_EQ(life().rate, 30.0f);
    EXPECT_EQ(fbuf.drawState.offsetX, 9);
    EXPECT_EQ(0, std::memcmp(before.data(), LCDBitmap_rows(fbuf.bitmap), before.size()));
    EXPECT_EQ(menuFrame(), 0);
}

// Unlike B, which needs two frames in the test above, the Menu click starts the slide-out in the
// first frame that sees it.
TEST_F(MenuTest, AClickClosesTheOpenMenu)
{
    openMenu();
    click(kButtonMenu);
    menuFrame();
    EXPECT_EQ(qv_menuIsAnimating(), 2);
    closeRun();
}

// Resetting the button state puts the menu back to where no release has been seen. A button still
// held from before the game started must therefore go up once before a click can open anything.
TEST_F(MenuTest, MenuHeldAcrossAGameStartWaitsForARelease)
{
    qv_resetMenuButtonState();
    press(kButtonMenu);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(menuFrame(), 0);
    release(kButtonMenu);
    EXPECT_EQ(menuFrame(), 0) << "the first release does not count";
    EXPECT_FALSE(qv_menuIsRunning());
    click(kButtonMenu);
    EXPECT_EQ(menuFrame(), 1);
    EXPECT_TRUE(qv_menuIsRunning());
}

// The dialog only starts when the queued run loop callback runs, so that has to happen before the
// click. The dialog is taken down by hand because this fixture's TearDown does not do it.
TEST_F(MenuTest, NoMenuOverTheSystemDialog)
{
    qv_showSystemDialog("T", "b", nullptr);
    callRunloopCallbacks();
    ASSERT_TRUE(qv_systemDialogIsRunning());
    click(kButtonMenu);
    EXPECT_EQ(menuFrame(), 0);
    EXPECT_FALSE(qv_menuIsRunning());
    qv_deinitSystemDialog();
}

// ------------------------------------------------------------------ Menu shortcuts

TEST_F(MenuTest, MenuAndUpRaisesTheVolumeWithoutOpening)
{
    // Levels run from 0 to 11 and are stored as level * 255 / 11 in whole numbers. Level 5 is 115,
    // Up gives level 6, which is 139, and Down and Left then take one level each to reach level 4,
    // which is 92.
    qv_setVolume(int(5 * 255 / 11));
    press(kButtonMenu);
    menuFrame();
    click(kButtonUp);
    menuFrame();
    EXPECT_EQ(qv_getVolume(), 6 * 255 / 11);
    // Letting go of Menu after it served as a shortcut must not count as a click, or the menu
    // would open after every volume change.
    release(kButtonMenu);
    EXPECT_EQ(menuFrame(), 0);
    EXPECT_FALSE(qv_menuIsRunning());
    press(kButtonMenu);
    menuFrame();
    click(kButtonDown);
    menuFrame();
    click(kButtonLeft);
    menuFrame();
    release(kButtonMenu);
    menuFrame();
    EXPECT_EQ(qv_getVolume(), 4 * 255 / 11);
}

// Lock is pressed while Menu is held, and the picture is taken without the menu opening. The file
// name joins the game name with the wall clock time, with dots in place of the colons.
TEST_F(MenuTest, MenuAndLockTakesAScreenshot)
{
    life().gameName = "Shots";
    qvtest::setWallClock(1766312430);  // 2025-12-21 10:20:30 UTC
    press(kButtonMenu);
    menuFrame();
    click(kButtonLock);
    menuFrame();
    release(kButtonMenu);
    EXPECT_EQ(menuFrame(), 0);
    EXPECT_EQ(life().sounds.back(), kSystemSoundScreenshot);
    ASSERT_EQ(life().gifs.size(), 1u);
    EXPECT_EQ(life().gifs[0], "/Screenshots/Shots 2025-12-21 10.20.30.gif");
}

TEST_F(MenuTest, LongPressFadesAndReturnsToTheLauncher)
{
    // The count of display calls so far is kept, since only the difference made by the fade
    // matters.
    int displays = qvtest::displayCalls();
    press(kButtonMenu);
    // The 79th frame runs at 1560 ms, still short of the limit, so no switch may have been asked
    // for yet.
    for (int i = 0; i < 79; ++i) menuFrame();
    EXPECT_TRUE(qvtest::switchRequests().empty());
    // The timer ends in the first frame after 1600 ms have passed.
    for (int i = 0; i < 3 && qvtest::switchRequests().empty(); ++i) menuFrame();
    ASSERT_EQ(qvtest::switchRequests().size(), 1u);
    EXPECT_EQ(qvtest::switchRequests()[0].path, "/System/Launcher.qvx");
    // The long press draws the screen exactly 11 times, all of them inside the frame in which the
    // timer ends or those before it.
    EXPECT_EQ(qvtest::displayCalls() - displays, 11);
    EXPECT_EQ(LCDBitmap_rows(fbuf.bitmap)[0], 0) << "the screen ends black";
    release(kButtonMenu);
    EXPECT_EQ(menuFrame(), 0) << "the release after the long press is no click";
}

TEST_F(MenuTest, LongPressInTheLauncherDoesNothing)
{
    life().bundleID = QV_LAUNCHER_BUNDLE_ID;
    press(kButtonMenu);
    // 100 frames are 2000 ms, well past the 1600 ms at which a game would have been left.
    for (int i = 0; i < 100; ++i) menuFrame();
    EXPECT_TRUE(qvtest::switchRequests().empty());
}

// ------------------------------------------------------------------ rows and input

TEST_F(MenuTest, VolumeRowLeftAndRightHeld)
{
    // 5 * 255 / 11 is cut down from 115.9 to 115. Adding one gives 116, just above the exact
    // border, so that the value reads back as level 5.
    qv_setVolume(int(5 * 255 / 11) + 1);
    openMenu();
    EXPECT_EQ(qv_menuVolumeLevel(), 5);
    press(kButtonLeft);
    menuFrame();
    EXPECT_EQ(qv_menuVolumeLevel(), 4);
    // Level n plays the sound kSystemSoundVolume0 + n - 1, so level 4 plays number 3 and the top
    // level 11 plays number 10.
    EXPECT_EQ(life().sounds.back(), kSystemSoundVolume0 + 3);
    // 16 more frames are 320 ms, just enough to pass the 300 ms hold. The jump goes straight to
    // the end, 0 on the left and 11 on the right, without stepping through the levels between.
    for (int i = 0; i < 16; ++i) menuFrame();
    EXPECT_EQ(qv_menuVolumeLevel(), 0) << "held for 300 ms: muted";
    EXPECT_EQ(qv_getVolume(), 0);
    release(kButtonLeft);
    menuFrame();

    press(kButtonRight);
    menuFrame();
    EXPECT_EQ(qv_menuVolumeLevel(), 1);
    for (int i = 0; i < 16; ++i) menuFrame();
    EXPECT_EQ(qv_menuVolumeLevel(), 11);
    EXPECT_EQ(qv_getVolume(), 255);
    release(kButtonRight);
    menuFrame();

    // At 11 a press plays the top sound and changes nothing.
    int top = count(kSystemSoundVolume0 + 10);
    click(kButtonRight);
    menuFrame();
    EXPECT_EQ(count(kSystemSoundVolume0 + 10), top + 1);
    EXPECT_EQ(qv_menuVolumeLevel(), 11);
    EXPECT_EQ(qv_getVolume(), 255);
}

TEST_F(MenuTest, ShortPressesMoveTheVolumeOneLevel)
{
    qv_setVolume(int(5 * 255 / 11) + 1);
    openMenu();
    click(kButtonLeft);
    menuFrame();
    // The 20 frames are 400 ms, longer than the hold time, so a timer left running by the first
    // press would show up as level 0.
    for (int i = 0; i < 20; ++i) menuFrame();
    EXPECT_EQ(qv_menuVolumeLevel(), 4) << "a released key cancels the mute timer";
}

TEST_F(MenuTest, CrankMovesOneRowPerFrame)
{
    openMenu();
    int start = qv_menuSelectionIndex();
    life().crank = 40.0f;
    menuFrame();
    EXPECT_EQ(qv_menuSelectionIndex(), start + 1);
    EXPECT_EQ(life().sounds.back(), kSystemSoundSelection);
    // Twice the turn of the frame before still moves one row, not two.
    life().crank = 80.0f;
    menuFrame();
    EXPECT_EQ(qv_menuSelectionIndex(), start + 2);
    life().crank = -30.0f;
    menuFrame();
    EXPECT_EQ(qv_menuSelectionIndex(), start + 2) << "30 degrees is not a step";
}

TEST_F(MenuTest, PastTheEndsTheDenialSoundPlays)
{
    openMenu();
    // Down is clicked until the last row is selected. A further click must leave the selection
    // there instead of wrapping to the top, and the loop below does the same towards row 0.
    while (qv_menuSelectionIndex() < menuItemCount - 1) {
        click(kButtonDown);
        menuFrame();
    }
    click(kButtonDown);
    menuFrame();
    EXPECT_EQ(life().sounds.back(), kSystemSoundDenial);
    EXPECT_EQ(qv_menuSelectionIndex(), menuItemCount - 1);
    while (qv_menuSelectionIndex() > 0) {
        click(kButtonUp);
        menuFrame();
    }
    click(kButtonUp);
    menuFrame();
    EXPECT_EQ(life().sounds.back(), kSystemSoundDenial);
}

// The action runs once the close is complete. Because the game is being left, the pause is never
// followed by a resume and the recorded events end with it.
TEST_F(MenuTest, HomeReturnsToTheLauncherWithoutResuming)
{
    openMenu();
    click(kButtonDown);  // volume -> home
    menuFrame();
    ASSERT_EQ(menuNames[qv_menuSelectionIndex()], kMenuNameHome);
    click(kButtonA);
    menuFrame();
    EXPECT_EQ(life().sounds.back(), kSystemSoundAction) << "no close sound after an action";
    closeRun();
    EXPECT_EQ(life().restarts, 1);
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause"}));
}

TEST_F(MenuTest, LauncherRowsAndTheCatalog)
{
    life().bundleID = QV_LAUNCHER_BUNDLE_ID;
    life().catalog = false;
    // The menu only has to see that L is not null. The object behind it is not a Lua state, so it
    // must not reach the real Lua library.
    L = reinterpret_cast<lua_State*>(&life());  // a game with Lua, for the event
    qv_setupMenuItems();
    EXPECT_EQ(menuItemCount, 3);
    EXPECT_EQ(menuNames[1], kMenuNameSettings);

    // The doubles are cleared before the second half, which opens the real menu with the catalog
    // present and four rows: volume, settings, catalog and screenshot.
    qvtest::resetSeams();
    life().catalog = true;
    openMenu();
    ASSERT_EQ(menuItemCount, 4);
    EXPECT_STREQ(menuNames[2], "catalog\u2728");
    click(kButtonDown);
    menuFrame();
    click(kButtonDown);
    menuFrame();
    // The row was built while the catalog was there, so its presence has to be tested again when
    // the row is carried out. The failure is told to Lua as an event, and the launcher is resumed
    // since no switch takes place.
    life().catalog = false;  // the installation went bad meanwhile
    click(kButtonA);
    menuFrame();
    closeRun();
    EXPECT_TRUE(qvtest::switchRequests().empty());
    EXPECT_EQ(qvtest::luaEvents(), (std::vector<std::string>{"catalogLaunchError"}));
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(MenuTest, SettingsRowSwitchesToSettings)
{
    life().bundleID = QV_LAUNCHER_BUNDLE_ID;
    openMenu();
    click(kButtonDown);
    menuFrame();
    click(kButtonA);
    menuFrame();
    closeRun();
    ASSERT_EQ(qvtest::switchRequests().size(), 1u);
    EXPECT_EQ(qvtest::switchRequests()[0].path, "/System/Settings.qvx");
}

// Each case names a bundle, whether the launch animation is active, whether the catalog is
// installed, and the rows expected from top to bottom. Home is missing only for the setup bundle
// and for the idle launcher, which has settings instead. The launcher with its launch animation
// active gets the rows of an ordinary game.
TEST_F(MenuTest, RowTableForEveryKindOfGame)
{
    struct Case {
        const char* bundle;
        int launchAnimation;
        bool catalog;
        std::vector<std::string> rows;
    } cases[] = {
        {"com.example.game", 0, false, {"volume", "home", "screenshot"}},
        {QV_SETUP_BUNDLE_ID, 0, false, {"volume", "screenshot"}},
        {QV_SETUP_WIFI_BUNDLE_ID, 1, false, {"volume", "home", "screenshot"}},
        {QV_LAUNCHER_BUNDLE_ID, 1, true, {"volume", "home", "screenshot"}},
        {QV_LAUNCHER_BUNDLE_ID, 0, true, {"volume", "settings", "catalog\u2728", "screenshot"}},
    };
    for (const Case& c : cases) {
        life().bundleID = c.bundle;
        life().catalog = c.catalog;
        qv_setLaunchAnimationActive(c.launchAnimation);
        qv_setupMenuItems();
        std::vector<std::string> rows(menuNames, menuNames + menuItemCount);
        EXPECT_EQ(rows, c.rows) << c.bundle;
        EXPECT_EQ(screenshotRowIndex, menuItemCount - 1);
    }
    // Six items of the Lua layer in the launcher with the catalog: ten rows.
    QVMenu* list = qv_getSystemMenu();
    // qv_newMenuItem() does not apply the limit of three that addMenuItem() has. The last case
    // above left the launcher with its catalog in place, so six items plus four system rows give
    // ten, with volume at index 6 and screenshot at 9.
    for (int i = 0; i < 6; ++i) qv_newMenuItem(list, ("Item" + std::to_string(i)).c_str());
    qv_setupMenuItems();
    EXPECT_EQ(menuItemCount, 10);
    EXPECT_EQ(volumeRowIndex, 6);
    EXPECT_STREQ(menuNames[0], "item0");

    qv_setMenuLanguage(kLanguageJapanese);
    qv_setupMenuItems();
    EXPECT_STREQ(menuNames[6], "ボリューム");
    EXPECT_STREQ(menuNames[9], "画面ショット");
}

// The colon in the game name becomes a dash in the file name, while spaces are kept.
TEST_F(MenuTest, ScreenshotRowSavesUnderTheGameNameAndShowsSaved)
{
    life().gameName = "Space: The Game";
    qvtest::setWallClock(1766312430);
    openMenu();
    while (qv_menuSelectionIndex() != screenshotRowIndex) {
        click(kButtonDown);
        menuFrame();
    }
    click(kButtonA);
    menuFrame();
    EXPECT_EQ(life().sounds.back(), kSystemSoundScreenshot);
    ASSERT_EQ(life().gifs.size(), 1u);
    EXPECT_EQ(life().gifs[0], "/Screenshots/Space- The Game 2025-12-21 10.20.30.gif");
    // B is ignored while the flash runs; after it the row reads "saved" and
    // does nothing.
    click(kButtonB);
    menuFrame();
    EXPECT_EQ(qv_menuIsAnimating(), 0);
    // 80 frames, or 1600 ms, let the flash run out. The second A must then leave the count of
    // saved pictures at one.
    for (int i = 0; i < 80; ++i) menuFrame();
    click(kButtonA);
    menuFrame();
    EXPECT_EQ(life().gifs.size(), 1u);
    closeWithB();
}

// Both kinds of slash are replaced by dashes. Left as it is, the forward slash would split the
// name into a folder and a file.
TEST_F(MenuTest, ScreenshotNamesStayOneFileName)
{
    qvtest::setWallClock(1766312430);
    life().gameName = "a/b\\c";
    openMenu();
    while (qv_menuSelectionIndex() != screenshotRowIndex) {
        click(kButtonDown);
        menuFrame();
    }
    click(kButtonA);
    menuFrame();
    ASSERT_EQ(life().gifs.size(), 1u);
    EXPECT_EQ(life().gifs[0], "/Screenshots/a-b-c 2025-12-21 10.20.30.gif");
    for (int i = 0; i < 80; ++i) menuFrame();
}

// ------------------------------------------------------------------ game items

struct Calls {
    // Passed to the callbacks as userdata. It lives on the test's stack, so the callbacks may only
    // run before that test returns; item is needed by removeOwnItem() alone.
    int count = 0;
    QVMenuItem* item = nullptr;
};

void countCall(void* userdata) { static_cast<Calls*>(userdata)->count++; }

// Takes the item out of the list from inside its own callback, so the caller must not touch the
// item once the callback has returned.
void removeOwnItem(void* userdata)
{
    Calls* c = static_cast<Calls*>(userdata);
    c->count++;
    removeMenuItem(c->item);
}

// All three kinds of item share one limit, and the fourth is refused with null while the list
// stays at three.
TEST_F(MenuTest, AtMostThreeGameItems)
{
    EXPECT_NE(addMenuItem("One", nullptr, nullptr), nullptr);
    EXPECT_NE(addCheckmarkMenuItem("Two", 1, nullptr, nullptr), nullptr);
    const char* options[] = {"a", "b"};
    EXPECT_NE(addOptionsMenuItem("Three", options, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(addMenuItem("Four", nullptr, nullptr), nullptr);
    EXPECT_EQ(qv_getSystemMenu()->items.count, 3u);
    EXPECT_EQ(addMenuItem(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(addOptionsMenuItem("x", nullptr, 2, nullptr, nullptr), nullptr);
    ASSERT_FALSE(qvtest::nullChecks().empty());
    EXPECT_EQ(qvtest::nullChecks().back().function, "addOptionsMenuItem");
    EXPECT_EQ(qvtest::nullChecks().back().argument, "optionTitles");
}

// Both spellings of a title are kept, the given one and a lower-case one for the rows. Programs
// built for version 11000 or later get the given one back, and 10999 is the last to get the
// lower-case one. A null title leaves the old one in place.
TEST_F(MenuTest, TitlesAreShownInLowerCaseAndReturnedByVersion)
{
    QVMenuItem* item = addMenuItem("Hello World", nullptr, nullptr);
    qv_setupMenuItems();
    EXPECT_STREQ(menuNames[0], "hello world");
    qvxversion = 11000;
    EXPECT_STREQ(getTitleForMenuItem(item), "Hello World");
    qvxversion = 10999;
    EXPECT_STREQ(getTitleForMenuItem(item), "hello world");
    setTitleForMenuItem(item, "New");
    EXPECT_STREQ(item->lowercaseTitle, "new");
    setTitleForMenuItem(item, nullptr);
    EXPECT_STREQ(item->title, "New");
}

// The reported name can differ from the function called, since the first two getters report under
// the name of an inner function. The list is cleared before each call so that exactly one entry
// belongs to it.
TEST_F(MenuTest, MissingItemsAreReported)
{
    struct Case {
        std::function<void()> call;
        const char* function;
    } cases[] = {
        {[] { EXPECT_EQ(getValueForMenuItem(nullptr), 0); }, "qv_getMenuItemValue"},
        {[] { EXPECT_EQ(getTitleForMenuItem(nullptr), nullptr); }, "qv_getMenuItemTitle"},
        {[] { EXPECT_EQ(getUserdataForMenuItem(nullptr), nullptr); }, "getUserdataForMenuItem"},
        {[] { setUserdataForMenuItem(nullptr, nullptr); }, "setUserdataForMenuItem"},
    };
    for (const Case& c : cases) {
        qvtest::clearNullChecks();
        c.call();
        ASSERT_EQ(qvtest::nullChecks().size(), 1u) << c.function;
        EXPECT_EQ(qvtest::nullChecks()[0].function, c.function);
        EXPECT_EQ(qvtest::nullChecks()[0].argument, "menuItem");
    }
    setValueForMenuItem(nullptr, 3);  // nothing, no report
}

TEST_F(MenuTest, OptionsWrapBothWaysAndCheckmarksToggle)
{
    const char* options[] = {"easy", "normal", "hard"};
    Calls calls;
    QVMenuItem* opt = addOptionsMenuItem("Level", options, 3, countCall, &calls);
    QVMenuItem* check = addCheckmarkMenuItem("Sound", 1, countCall, &calls);
    qv_setupMenuItems();
    setValueForMenuItem(opt, 2);
    // With three options the values are 0 to 2, so one step right from 2 wraps to 0. One step left
    // from 2 gives 1, and the action then moves forward again to 2.
    qv_menuItemLeftRight(0, 1);
    EXPECT_EQ(getValueForMenuItem(opt), 0);
    EXPECT_EQ(life().sounds.back(), kSystemSoundSelection);
    setValueForMenuItem(opt, 2);
    qv_menuItemLeftRight(0, -1);
    EXPECT_EQ(getValueForMenuItem(opt), 1);
    EXPECT_EQ(life().sounds.back(), kSystemSoundSelectionReverse);
    qv_menuItemAction(0);
    EXPECT_EQ(getValueForMenuItem(opt), 2);
    qv_menuItemAction(1);
    EXPECT_EQ(getValueForMenuItem(check), 0);
    qv_menuItemLeftRight(1, 1);
    EXPECT_EQ(getValueForMenuItem(check), 1);
    // The checkmark went from 1 to 0 and back to 1, yet it still counts as changed: the flag
    // records that a change took place, not that the value differs.
    EXPECT_TRUE(opt->changed && check->changed);

    // Two calls for two changed items, however many steps each one took. Running the callbacks
    // also clears the flags.
    callCallbackForMenuItemsInMenu(qv_getSystemMenu());
    EXPECT_EQ(calls.count, 2);
    EXPECT_FALSE(opt->changed || check->changed);
    callCallbackForMenuItemsInMenu(qv_getSystemMenu());
    EXPECT_EQ(calls.count, 2) << "each change runs its callback once";
}

// Removal gives up the list's hold on the item, and the one taken by qv_retainMenuItem() remains.
// The last release frees the item, so its fields must not be read after that.
TEST_F(MenuTest, RetainedItemOutlivesItsRemoval)
{
    QVMenuItem* item = addMenuItem("Keep", nullptr, nullptr);
    qv_retainMenuItem(item);
    removeMenuItem(item);
    EXPECT_FALSE(qv_menuItemIsInSystemMenu(item));
    EXPECT_EQ(item->retainCount, 1) << "still alive for its retainer";
    EXPECT_STREQ(item->title, "Keep");
    qv_releaseMenuItem(item);  // freed here (ASan checks)
    removeMenuItem(item == nullptr ? nullptr : nullptr);
}

// With one game item the volume row sits at index 1, so a single Up reaches the item. Its callback
// runs once, after the slide-out, and the list is empty afterwards because the callback removed
// the item.
TEST_F(MenuTest, PlainItemClosesTheMenuAndItsCallbackMayRemoveIt)
{
    Calls calls;
    calls.item = addMenuItem("Quit", removeOwnItem, &calls);
    openMenu();
    click(kButtonUp);  // volume -> the game row
    menuFrame();
    ASSERT_EQ(qv_menuSelectionIndex(), 0);
    click(kButtonA);
    menuFrame();
    EXPECT_EQ(calls.count, 0) << "callbacks wait for the close";
    EXPECT_EQ(qv_menuIsAnimating(), 2);
    closeRun();
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(qv_getSystemMenu()->items.count, 0u);
    EXPECT_EQ(life().events, (std::vector<std::string>{"pause", "resume"}));
}

TEST_F(MenuTest, MenuImageSizeAndOffset)
{
    LCDBitmap* small = emptyLCDBitmap(200, 120, 0);
    // An image of the wrong size is refused: nothing is stored and the offset stays 0. The two
    // calls together leave a single error line in the log.
    qv_setMenuImage(small, 300);
    qv_setMenuImage(small, -5);
    int errors = 0;
    for (const auto& line : qvtest::logLines())
        if (line.text.find("must be 400 x 240 pixels") != std::string::npos) ++errors;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(qv_getMenuImage(), nullptr);
    EXPECT_EQ(qv_getMenuImageXOffset(), 0);

    LCDBitmap* full = emptyLCDBitmap(400, 240, 0);
    qv_setMenuImage(full, 300);
    EXPECT_NE(qv_getMenuImage(), nullptr);
    EXPECT_NE(qv_getMenuImage(), full) << "an owned copy";
    // The offset is limited to 200, so 300 is cut down to that.
    EXPECT_EQ(qv_getMenuImageXOffset(), 200);
    // Both bitmaps can go before the menu opens because the menu works from its own copy.
    freeLCDBitmap(small);
    freeLCDBitmap(full);

    openMenu();  // the image shows while the menu is open
    qv_exitMenu(0);
    EXPECT_EQ(qv_getMenuImage(), nullptr) << "an immediate close drops it";
}

// The reset empties the list but must not free an item that somebody still retains. The release
// that follows is the last one, and it has to work although the item no longer belongs to a list.
TEST_F(MenuTest, ResetDropsTheListAndLaterReleasesFreeRetainedItems)
{
    QVMenuItem* item = addMenuItem("Held", nullptr, nullptr);
    qv_retainMenuItem(item);
    qv_resetSystemMenu();
    EXPECT_FALSE(qv_menuItemIsInSystemMenu(item));
    qv_releaseMenuItem(item);
    EXPECT_EQ(qv_getSystemMenu()->items.count, 0u);
}

}  // namespace
