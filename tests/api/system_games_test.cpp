// The launcher's view of the game library: a system game reads and changes
// records made through the library on a temporary disk, sorted and grouped
// lists, custom groups, game objects whose records the library freed, and
// the menu's "wrap" of the launcher's selection.
#include <string.h>

#include <filesystem>
#include <string>

#include "api/gameapi.h"
#include "lua_files_fixture.h"
#include "net/gamelibrary/gamelibrary.h"

namespace {

// Each test puts records into the library through the native calls, runs Lua chunks that read or
// change them, and compares the text of the outcome. results joins the returned values with commas
// and gives the error text when the chunk raises, so an expected "" means that the chunk ran
// through and returned nothing. startSystemGame has to come before addGame, because it loads the
// game behind L and sets the default group user. The work of qv_deleteGame and loadGameList ends
// in a later frame(), so tests step frames before they look at the outcome.
class SystemGames : public LuaFilesFixture {
protected:
    // Installs the bundle, moves it under /System and loads it from there. The bundle ID decides
    // whether the game counts as the launcher: the default does not, QV_LAUNCHER_BUNDLE_ID does.
    void startSystemGame(const std::string& bundleID = "com.test.system")
    {
        qvtest::setSystemGame(true);
        std::string path = install("frames", "Probe", "name=Probe\nbundleID=" + bundleID + "\nqvxversion=30100\n");
        const std::string device = "/System/Probe.qvx";
        std::filesystem::create_directories(disk.path() + "/System");
        // A rename cannot replace a directory that has content, so what an earlier call in the
        // same test left at this path goes first.
        std::filesystem::remove_all(disk.path() + device);
        std::filesystem::rename(disk.path() + path, disk.path() + device);
        ASSERT_EQ(qv_loadQVX(device.c_str(), nullptr), 0) << error();
        ASSERT_NE(L, nullptr);
        user = qv_groupWithName(kGameFolderUser, kQVGameGroupTypeUser, 1);
        ASSERT_NE(user, nullptr);
    }

    // An aggregate, so tests fill it by position: {"delta", 0, 40, 300, 1} was never launched, was
    // added at 40, has size 300 and is installed. A diskSize of -1 stands for an unknown size, and
    // a lastLaunched of 0 for never launched.
    struct Record {
        // The path and the UUID are built from the title as well, so titles must differ within a
        // test: "one" becomes "uuid-one".
        const char* title;
        uint32_t lastLaunched;
        uint32_t dateAdded;
        int32_t diskSize;
        int installed;
    };

    // Takes a record from the library's pool, fills it and appends it to the group, or to user
    // when no group is given. The returned pointer stays the library's: it is stale once the game
    // is deleted or the list is refreshed.
    QVGameInfo* addGame(const Record& r, QVGameGroup* group = nullptr)
    {
        if (group == nullptr) group = user;
        QVGameInfo* game = qv_getGameInfoObjectFromPool();
        EXPECT_NE(game, nullptr);
        qv_setGameInfoTitle(game, r.title, int(strlen(r.title)));
        const std::string path = "/Games/User/" + std::string(r.title) + ".qvx";
        qv_setGameInfoPath(game, path.c_str(), int(path.size()));
        const std::string uuid = "uuid-" + std::string(r.title);
        qv_setGameInfoUUID(game, uuid.c_str(), int(uuid.size()));
        game->lastLaunched = r.lastLaunched;
        game->dateAdded = r.dateAdded;
        game->diskSize = r.diskSize;
        game->installedState = uint8_t(r.installed);
        game->detailsLoaded = 1;
        // The current count as index puts the game at the end, so a group keeps the order of the
        // addGame calls.
        qv_insertGameAtIndex(game, group, int(group->games.count), 0);
        return game;
    }

    // The raw titles of a list of game objects, joined by " ".
    static std::string titles(const std::string& list)
    {
        // The text of list is pasted into the chunk as a Lua expression, so a call or an indexed
        // result such as getGameList()[1] works. An empty list gives "", and a nil one makes
        // ipairs raise, which shows up as error text in the comparison.
        return results("local t = {} for i, g in ipairs(" + list +
                       ") do t[i] = g:getRawTitle() end return table.concat(t, ' ')");
    }

    // Null until startSystemGame has run.
    QVGameGroup* user = nullptr;
};

TEST_F(SystemGames, OnlySystemGamesSeeTheLibrary)
{
    qvtest::setSystemGame(false);
    startGame();
    EXPECT_EQ(results("return quorvane.system, quovrane"), "nil,nil");
    // Loads a second game in the same test, so the modules must follow the game being loaded and
    // not the first one seen.
    startSystemGame();
    EXPECT_EQ(results("local g = quorvane.system.game return type(quorvane.system.getGameList), "
                      "type(quovrane.system.getGameWithUUID), g.kQVGameStateFreshlyInstalled, "
                      "g.kQVGameDownloadStateNeedsFirmwareUpdate, g.kQVGameSortDiskSize, g.kQVGameGroupTypeCustom"),
              "function,function,2,5,3,5");
}

TEST_F(SystemGames, SortedListsFollowEachOrderAndItsTies)
{
    startSystemGame();
    // The insertion order differs from the order expected of each known sort. Only the call with 7
    // gives it back, which shows that this value leaves the list unsorted. In order 2 the newest
    // come first: delta and echo tie at 40 and fall back to the title, then alpha at 30, Charlie
    // at 20 and Bravo at 10.
    addGame({"delta", 0, 40, 300, 1});
    addGame({"Bravo", 500, 10, -1, 1});
    addGame({"alpha", 900, 30, 300, 2});
    addGame({"Charlie", 500, 20, 700, 0});
    addGame({"echo", 0, 40, -1, 3});
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"quorvane.system.getGameListSorted(0)", "alpha Bravo Charlie delta echo"},
        // Only launched games, newest first; equal times by title without case.
        {"quorvane.system.getGameListSorted(1)", "alpha Bravo Charlie"},
        {"quorvane.system.getGameListSorted(2)", "delta echo alpha Charlie Bravo"},
        // Known sizes first, larger first; ties by title with case.
        {"quorvane.system.getGameListSorted(3)", "Charlie alpha delta Bravo echo"},
        {"quorvane.system.getGameListSorted(7)", "delta Bravo alpha Charlie echo"},
        // Installed means state 1 or 2.
        {"quorvane.system.getInstalledGameListSorted(0)", "alpha Bravo delta"},
        {"quorvane.system.getInstalledGameListSorted(1)", "alpha Bravo"},
    };
    for (const auto& c : cases) EXPECT_EQ(titles(c.call), c.expected) << c.call;
}

TEST_F(SystemGames, GroupTablesAndSummaries)
{
    startSystemGame();
    addGame({"one", 0, 0, -1, 1});
    addGame({"two", 0, 0, -1, 2});
    addGame({"three", 0, 0, -1, 0});
    // The group is created as 'Custom A' and filled as 'custom a': group names match without
    // regard to case.
    ASSERT_EQ(results("quorvane.system.addNewCustomGroupWithName('Custom A') "
                      "quorvane.system.addGameWithUUIDToCustomGroupNamed('uuid-two', 'custom a') "
                      "quorvane.system.setIconForGroupNamed('Custom A', 4)"),
              "");
    // Custom A already has a game, yet the plain list holds the User group alone. A group table
    // carries its games in the array part, hence #l[1] is 3, and its properties as named fields.
    EXPECT_EQ(results("local l = quorvane.system.getGameList() return #l, l[1].name, l[1].type, #l[1], "
                      "l[1].customIconIndex"),
              "1,User,3,3,0");
    EXPECT_EQ(titles("quorvane.system.getInstalledGameList()[1]"), "one two");
    // Wrapped means state 2, freshly installed, which only "two" has.
    EXPECT_EQ(titles("quorvane.system.getWrappedGameList()[1]"), "two");
    EXPECT_EQ(titles("quorvane.system.getGameListForGroupNamed('custom A')[1]"), "two");
    EXPECT_EQ(results("return #quorvane.system.getGameListForGroupNamed('nothing'), "
                      "quorvane.system.getGameCountForGroupNamed('User'), "
                      "quorvane.system.groupExistsWithName('CUSTOM A'), quorvane.system.groupExistsWithName('B')"),
              "0,3,true,false");
    // Summaries: installed groups only, then every group but empty
    // non-custom ones, with the UUID's membership.
    EXPECT_EQ(results("local s = quorvane.system.getInstalledGroupsWithoutGames(false, 'uuid-two') "
                      "return #s, s[1].name, s[1].gameCount, s[1].included, s[2].name, s[2].customIconIndex, "
                      "s[2].included"),
              "2,User,3,true,Custom A,4,true");
    // "one" is not in Custom A, so included is false here, while the same group answered true for
    // uuid-two.
    EXPECT_EQ(results("local s = quorvane.system.getInstalledGroupsWithoutGames(true, 'uuid-one') "
                      "return #s, s[2].included"),
              "2,false");
}

TEST_F(SystemGames, CustomGroupMarksAndRenames)
{
    startSystemGame();
    addGame({"one", 0, 0, -1, 1});
    addGame({"two", 0, 0, -1, 1});
    ASSERT_EQ(results("quorvane.system.addNewCustomGroupWithName('Custom A') "
                      "quorvane.system.addNewCustomGroupWithName('Other') "
                      "quorvane.system.addGameWithUUIDToCustomGroupNamed('uuid-two', 'Custom A')"),
              "");
    // Sorting by title fixes the order to "one two", so the first digit belongs to "one" and the
    // second to "two".
    const std::string flags =
        "local t = {} for i, g in ipairs(quorvane.system.getGameListSorted(0)) do t[i] = g:getIncludedFlag() end "
        "return table.concat(t, ' ')";
    // Asking for the list with a group name marks that group's members as a side effect. The marks
    // stay on the records until the next getGameList, which clears them when it gets no name.
    EXPECT_EQ(results("quorvane.system.getGameList('Custom A') " + flags), "0 1");
    EXPECT_EQ(results("quorvane.system.getGameList() " + flags), "0 0");
    // The first rename is refused because another group holds the name. The second finds its own
    // group under that name, so a change of case alone is allowed.
    EXPECT_EQ(results("return quorvane.system.setNewNameForGroupNamed('other', 'Custom A'), "
                      "quorvane.system.setNewNameForGroupNamed('CUSTOM A', 'Custom A'), "
                      "quorvane.system.groupExistsWithName('CUSTOM A')"),
              "false,true,true");
    ASSERT_EQ(results("quorvane.system.removeGameWithUUIDFromCustomGroupNamed('uuid-two', 'CUSTOM A') "
                      "quorvane.system.removeCustomGroupWithName('Other')"),
              "");
    EXPECT_EQ(results("return quorvane.system.getGameCountForGroupNamed('Custom A'), "
                      "quorvane.system.groupExistsWithName('Other')"),
              "0,false");
}

TEST_F(SystemGames, GameObjectKeysAndSetters)
{
    startSystemGame();
    addGame({"one", 0, 0, 100, 1});
    // Shortened keys answer too: t reads the title, i the installed state, dis the disk size and
    // da the data folder size, which addGame leaves at the pool's -1. An unknown key reads nil and
    // raises nothing.
    EXPECT_EQ(results("local g = quovrane.system.getGameWithUUID('uuid-one') "
                      "return g.t, g.i, g.dis, g.da, g.nothing, g:getUUID(), g:getDiskSize()"),
              "one,1,100,-1,nil,uuid-one,100");
    EXPECT_EQ(results("local g = quovrane.system.getGameWithUUID('uuid-one') g.diskSize = 250 g.data = 7 "
                      "g:setInstalledState(2) return g:getDiskSize(), g:getDataFolderSize(), g:getInstalledState()"),
              "250,7,2");
    // Reading the title works, but assigning it raises, and results hands back the message.
    const std::string error = results("quovrane.system.getGameWithUUID('uuid-one').title = 'x'");
    EXPECT_NE(error.find("Could not set value for 'title' on quorvane.system.game"), std::string::npos) << error;
    EXPECT_EQ(results("return quovrane.system.getGameWithUUID('none')"), "nil");
}

TEST_F(SystemGames, ObjectsOfFreedRecordsReadNilAndChangeNothing)
{
    startSystemGame();
    addGame({"kept", 0, 0, 10, 1});
    addGame({"gone", 0, 0, 20, 1});
    ASSERT_EQ(results("kept = quovrane.system.getGameWithUUID('uuid-kept') "
                      "gone = quovrane.system.getGameWithUUID('uuid-gone')"),
              "");
    // Kept only to compare addresses later; it must not be read after the deletion.
    QVGameInfo* goneRecord = qv_gameWithUUID("uuid-gone");
    qv_deleteGame(goneRecord);
    frame();  // the record goes on the run loop
    ASSERT_EQ(qv_gameWithUUID("uuid-gone"), nullptr);
    // The freed record's memory is handed out again for another game.
    EXPECT_EQ(addGame({"newcomer", 0, 0, 30, 1}), goneRecord) << "the pool hands the same memory out again";
    EXPECT_EQ(results("gone:setDiskSize(99) gone.diskSize = 98 "
                      "return gone.title, gone:getRawTitle(), gone:getDiskSize(), kept:getRawTitle()"),
              "nil,nil,nil,kept");
    // Had the object of the deleted game written through its old address, this would be 99 or 98,
    // since the new record lives in the same memory.
    EXPECT_EQ(qv_getGameInfoDiskSize(qv_gameWithUUID("uuid-newcomer")), 30);
    // A reload of the list takes every record back.
    qv_deleteAndRefreshGameList();
    // Even the object whose game was not deleted loses its record on a refresh.
    EXPECT_EQ(results("return kept:getRawTitle(), kept.title"), "nil,nil");
}

TEST_F(SystemGames, WrappingTheLaunchersGameSendsOneEvent)
{
    startSystemGame(QV_LAUNCHER_BUNDLE_ID);
    addGame({"one", 0, 0, -1, 1});
    // The handler logs each event, so a second wrap that sent one would show as a count of 2.
    ASSERT_EQ(results("wrapped = {} function quorvane.gameWasWrapped(g) wrapped[#wrapped + 1] = g:getRawTitle() end "
                      "function quorvane.getCurrentGame() return quovrane.system.getGameWithUUID('uuid-one') end"),
              "");
    ASSERT_EQ(tx_system_getCurrentLauncherGame(), qv_gameWithUUID("uuid-one"));
    EXPECT_EQ(qv_wrapCurrentLauncherGame(nullptr), 0);
    EXPECT_EQ(qv_getGameInfoInstalledState(qv_gameWithUUID("uuid-one")), kQVGameStateFreshlyInstalled);
    // The state is already 2, so the call succeeds without another event.
    EXPECT_EQ(qv_wrapCurrentLauncherGame(nullptr), 0) << "already wrapped";
    EXPECT_EQ(results("return #wrapped, wrapped[1]"), "1,one");
    ASSERT_EQ(results("function quorvane.getCurrentGame() error('no game') end"), "");
    EXPECT_EQ(tx_system_getCurrentLauncherGame(), nullptr);
    EXPECT_EQ(qv_wrapCurrentLauncherGame(nullptr), -1);
    EXPECT_EQ(qv_getError(), nullptr) << "a failing getCurrentGame stores no error";
}

// The menu asks while the launcher waits in quorvane.wait: the question runs
// on a coroutine of its own and the launcher's wait goes on undisturbed.
TEST_F(SystemGames, TheCurrentGameAnswersWhileTheLauncherWaits)
{
    startSystemGame(QV_LAUNCHER_BUNDLE_ID);
    frame();  // the bundle's main chunk
    addGame({"one", 0, 0, -1, 1});
    ASSERT_EQ(results("frames = 0 "
                      "function quorvane.getCurrentGame() return quovrane.system.getGameWithUUID('uuid-one') end "
                      "function quorvane.update() frames = frames + 1 quorvane.wait(100) end"),
              "");
    // One update raises the counter to 1 and then stays suspended in its wait while the question
    // below is asked.
    frame();
    ASSERT_EQ(eval("frames"), "1");
    EXPECT_EQ(tx_system_getCurrentLauncherGame(), qv_gameWithUUID("uuid-one"));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(eval("frames"), "2") << "the wait ran out and the launcher went on";
    EXPECT_EQ(qv_getError(), nullptr);
}

// Loading the list again keeps the records it already holds.
TEST_F(SystemGames, LoadingALoadedListKeepsItsGameObjectsWorking)
{
    startSystemGame();
    addGame({"one", 0, 0, 10, 1});
    ASSERT_EQ(results("g = quovrane.system.getGameWithUUID('uuid-one') done = 0 "
                      "quorvane.system.loadGameList(function() done = done + 1 end)"),
              "");
    // The callback arrives on a later frame. The limit of 30 turns one that never comes into a
    // failed check and not an endless loop.
    for (int i = 0; i < 30 && eval("done") == "0"; ++i) frame();
    EXPECT_EQ(eval("done"), "1");
    // The object was taken before the load, so it still answers only if its record stayed in
    // place.
    EXPECT_EQ(results("return g:getRawTitle(), g:getDiskSize()"), "one,10");
}

TEST_F(SystemGames, OnlyTheLauncherHasACurrentGame)
{
    // getCurrentGame is defined just as for the launcher; only the bundle ID differs, and that
    // alone makes the answer null.
    startSystemGame("com.test.system");
    addGame({"one", 0, 0, -1, 1});
    ASSERT_EQ(results("function quorvane.getCurrentGame() return quovrane.system.getGameWithUUID('uuid-one') end"),
              "");
    EXPECT_EQ(tx_system_getCurrentLauncherGame(), nullptr);
}

}  // namespace
