// Operations on the group list: lookups, the order new groups take, game
// and data deletion (with the disk compared before and after), the
// catalog's entry points, and rebuilding the library.
#include "library_fixture.h"

namespace qvtest {
namespace {

using OperationsTest = LibraryTest;

// Drives the operations that change the group list and checks three results together: the list in
// memory, the files on the temporary disk and the Lua events. Tests first load a library from
// copied bundles, then call an operation, and step a frame where the events are delivered through
// the run loop. DeleteTest adds a shared starting library for the deletion tests, which compare
// the game and data folders before and after. UUIDs and paths needed after a deletion or reset are
// copied first, because the objects holding them may be gone.
TEST_F(OperationsTest, GroupNameAndTypeOfAPath)
{
    struct Case {
        const char* path;
        const char* name;  // nullptr: no name
        uint32_t type;
    };
    // Below /Games the next folder names the group, and a bundle lying directly there belongs to
    // User. "Purchased2" still gets type 1, and "testing" gets type 2 while keeping its own
    // spelling. For Seriades the name is taken one folder deeper, so Seriades/Winter gives
    // "Winter" with type 0. Outside /Games the top folder is the name, with type 4 for System and
    // 3 otherwise.
    const Case cases[] = {
        {"/Games/Purchased2/x.qvx", "Purchased2", 1},
        {"/Games/Purchased/", "Purchased", 1},
        {"/Games/x.qvx", "User", 3},
        {"/Games/User/x.qvx", "User", 3},
        {"/games/testing/x.qvx", "testing", 2},
        {"/Games/Seriades/Winter/x.qvx", "Winter", 0},
        {"/System/Launcher.qvx", "System", 4},
        {"/Elsewhere/x.qvx", "Elsewhere", 3},
        {"/", nullptr, 0},
        {"x", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // 99 is none of the expected types, so a type that was not written shows up.
        uint32_t type = 99;
        // The returned name belongs to the caller, which frees it below; where there is no name,
        // there is nothing to free.
        char* name = qv_groupNameForPath(c.path, &type);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(type, c.type);
        qv_free(name);
    }
    // Both arguments may be null.
    EXPECT_EQ(qv_groupNameForPath(nullptr, nullptr), nullptr);
}

// Seriades groups go before the Purchased, Testing and User groups, even when they are made later.
// The third argument decides the place among groups of the same type.
TEST_F(OperationsTest, NewGroupsTakeTheirPlaceByType)
{
    qv_ensureGameInfoPool();
    for (auto [name, type] : {std::pair{"Purchased", 1u}, {"Testing", 2u}, {"User", 3u}}) qv_groupWithName(name, type, 1);
    qv_groupWithName("Autumn", kQVGameGroupTypeSeriades, 1);
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Autumn", "Purchased", "Testing", "User"}));
    qv_groupWithName("Winter", kQVGameGroupTypeSeriades, 1);  // "front": before the first of its type
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Winter", "Autumn", "Purchased", "Testing", "User"}));
    createNewGroupWithName("Spring", kQVGameGroupTypeSeriades, 0);  // after the others of its type
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Winter", "Autumn", "Spring", "Purchased", "Testing", "User"}));
    // "Games" with the User type is another name for the User group, so no second group is made.
    EXPECT_EQ(qv_groupWithName("Games", kQVGameGroupTypeUser, 1), qv_existingGroupNamed("User"));
    qv_groupWithName("System", kQVGameGroupTypeSystem, 1);
    qv_groupWithName("Mine", kQVGameGroupTypeCustom, 1);
    // Until a custom group has been moved, a new one goes to the end, after System.
    EXPECT_EQ(groupNames().back(), "Mine");
    // Once the user moved a custom group up, new groups go first.
    qv_moveGroup(7, 6);
    qv_groupWithName("Later", kQVGameGroupTypeCustom, 1);
    EXPECT_EQ(groupNames().front(), "Later");
    // The lookup ignores case and treats "games" as User. Later is now at 0, the three Seriades
    // groups at 1 to 3, Purchased at 4 and Testing at 5, which puts User at 6.
    EXPECT_EQ(qv_indexOfGroupWithName("games"), 6);
    // Each made group has its folders; custom groups have no games folder.
    QVGameGroup* later = qv_existingGroupNamed("Later");
    EXPECT_TRUE(exists(std::string("/System/Data/groups/") + later->UUID));
    EXPECT_FALSE(exists(std::string("/System/Data/groups/") + later->UUID + "/games"));
    EXPECT_TRUE(exists(std::string("/System/Data/groups/") + qv_existingGroupNamed("User")->UUID + "/games"));
}

TEST_F(OperationsTest, VisibleSystemGames)
{
    struct Case {
        const char* group;
        const char* title;
        int visible;
    };
    // Both the group and the title count: "Settings" in User is not visible, while "Settings Beta"
    // in System is. "qa" matches only as a whole title, so "QAx" is not visible.
    const Case cases[] = {
        {"System", "qa", 1},          {"System", "QAx", 0},          {"System", "Settings Beta", 1},
        {"System", "Catalog", 1},     {"System", "GameLibrary", 1},  {"System", "Game Lib", 1},
        {"System", "Launcher", 0},    {"User", "Settings", 0},       {"System", "FCC", 1},
    };
    QVGameInfo* game = qv_getGameInfoObjectFromPool();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Clearing the title first keeps a case from passing on the title of the one before.
        qv_setGameInfoTitle(game, nullptr, 0);
        qv_setGameInfoTitle(game, c.title, -1);
        EXPECT_EQ(qv_isVisibleSystemGame(c.group, game), c.visible);
    }
    qv_deallocGameInfo(game);
}

// The starting library has two Purchased games, one of them with a URL, and a single User game
// that Favourites also refers to. This gives one game for each outcome: kept for download, removed
// from a group that stays, and removed together with its group.
class DeleteTest : public LibraryTest {
protected:
    QVGameGroup* purchased = nullptr;
    QVGameGroup* user = nullptr;
    QVGameGroup* custom = nullptr;

    void SetUp() override
    {
        // The base class points the library at the temporary disk and creates the Lua state, so it
        // has to run before the bundles are added.
        LibraryTest::SetUp();
        addBundle("/Games/Purchased/bought.qvx");
        addBundle("/Games/Purchased/other.qvx");
        addBundle("/Games/User/side.qvx");
        // The folder bears the bundle ID of the copied bundle and can be deleted as its saved
        // data; /Data/keep belongs to no game and must survive.
        putFile("/Data/com.example.librarygame/save.json", "{}");
        putFile("/Data/keep/save.json", "{}");
        load();
        purchased = group("Purchased", kQVGameGroupTypePurchased);
        user = group("User", kQVGameGroupTypeUser);
        custom = qv_groupWithName("Favourites", kQVGameGroupTypeCustom, 1);
        // This is the record already in the User group, so deleting the game has a reference to
        // clean up.
        qv_insertGameAtIndex(withPath("/Games/User/side.qvx"), custom, 0, 1);
        QVGameInfo* bought = withPath("/Games/Purchased/bought.qvx");
        qv_setGameInfoURL(bought, "https://example.com/bought.zip", -1);
        // Writing the record puts the URL on disk as well as in memory.
        qv_writeGameInfo(bought, purchased);
        // The frame runs what the setup left in the queue and the reset clears what was recorded,
        // so that a test sees only the events of its own operation.
        frame();
        resetSeams();
    }
    // Looks in the two groups that own their games, not in Favourites, and gives null when no path
    // matches. The group pointers are not renewed after a deletion, so games should be looked up
    // while their group still exists.
    QVGameInfo* withPath(const std::string& path)
    {
        for (QVGameGroup* g : {purchased, user}) {
            for (uint32_t i = 0; g && i < g->games.count; i++) {
                if (path == gameAt(g, int(i))->path) return gameAt(g, int(i));
            }
        }
        return nullptr;
    }
    // Files that went or came between two snapshots.
    static std::vector<std::string> changes(const std::map<std::string, std::string>& a,
                                            const std::map<std::string, std::string>& b)
    {
        std::vector<std::string> out;
        for (auto& [k, v] : a) {
            if (!b.count(k)) out.push_back("-" + k);
        }
        for (auto& [k, v] : b) {
            if (!a.count(k)) out.push_back("+" + k);
        }
        return out;
    }
    std::vector<std::string> gamesChanges(const std::map<std::string, std::string>& a)
    {
        std::vector<std::string> out;
        for (auto& c : changes(a, snapshot("/Games"))) out.push_back(c);
        for (auto& c : changes(a, snapshot("/Data"))) out.push_back(c);
        return out;
    }
    std::map<std::string, std::string> gamesAndData()
    {
        // The keys are paths from the disk's root, such as "Games/User/...", so the two folders
        // cannot overwrite each other's entries. /System is left out because the library rewrites
        // its own files there during a deletion.
        auto all = snapshot("/Games");
        for (auto& [k, v] : snapshot("/Data")) all[k] = v;
        return all;
    }
};

// With a URL the game can be fetched again, so the files go but the record stays in the group.
TEST_F(DeleteTest, AnInstalledGameWithAURLStaysListedForDownload)
{
    auto before = gamesAndData();
    QVGameInfo* bought = withPath("/Games/Purchased/bought.qvx");
    qv_deleteGame(bought);
    auto after = gamesAndData();
    std::vector<std::string> gone;
    // Collects the files that were there before and are missing now; each of them must lie inside
    // the deleted bundle.
    for (auto& [k, v] : before) {
        if (!after.count(k)) gone.push_back(k);
    }
    ASSERT_FALSE(gone.empty());
    for (auto& k : gone) EXPECT_TRUE(k.starts_with("Games/Purchased/bought.qvx/")) << k;
    EXPECT_EQ(purchased->games.count, 2u);
    // With the bundle gone, the path is cut back to the group's folder. This is why a second
    // deletion must not simply remove what the path names.
    EXPECT_STREQ(bought->path, "/Games/Purchased/");
    EXPECT_EQ(bought->installedState, kQVGameStateUninstalled);
    EXPECT_EQ(bought->downloadState, kQVGameDownloadStateDownloadAvailable);
    // The events are checked after a frame because deleting a game queues them for the run loop.
    frame();
    EXPECT_EQ(luaEvents(), (std::vector<std::string>{"gameInstalledStateChanged", "gameDownloadStateChanged"}));

    // Deleting the uninstalled record again removes no file: its path is the
    // folder of every Purchased game.
    before = gamesAndData();
    qv_deleteGame(bought);
    EXPECT_EQ(gamesAndData(), before);
    EXPECT_TRUE(exists("/Games/Purchased/other.qvx/qvxinfo"));
}

TEST_F(DeleteTest, AGameWithoutAURLIsRemovedFromTheLibrary)
{
    QVGameInfo* other = withPath("/Games/Purchased/other.qvx");
    // The record's path is put together while the game still exists, since its UUID is part of it.
    std::string record = std::string("/System/Data/groups/") + purchased->UUID + "/games/" + other->UUID + ".json";
    ASSERT_TRUE(exists(record));
    qv_deleteGame(other);
    EXPECT_FALSE(exists("/Games/Purchased/other.qvx"));
    EXPECT_FALSE(exists(record));
    // The group stays because the other Purchased game is still in it.
    EXPECT_EQ(titles(purchased).size(), 1u);
    EXPECT_TRUE(exists("/Games/Purchased/bought.qvx"));
    frame();
    EXPECT_EQ(luaEvents(), std::vector<std::string>{"gameWillBeDeleted"});
}

TEST_F(DeleteTest, TheLastGameOfAGroupTakesTheGroupAndItsCustomReferences)
{
    QVGameInfo* side = withPath("/Games/User/side.qvx");
    // The group goes together with its last game, so the folder's path is built beforehand.
    std::string folder = std::string("/System/Data/groups/") + user->UUID;
    std::string userName = user->name;
    ASSERT_EQ(custom->games.count, 1u);
    qv_deleteGame(side);
    EXPECT_FALSE(exists("/Games/User/side.qvx"));
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(qv_indexOfGroupWithName("User"), -1);
    // The custom group loses its reference but stays, even though it is now empty.
    EXPECT_EQ(custom->games.count, 0u);
    // The shorter list has also reached the disk: only the header line is left.
    EXPECT_EQ(readFile(std::string("/System/Data/groups/") + custom->UUID + "/gameinfo.txt"), "1\n");
    EXPECT_EQ(readFile("/System/Data/groups.json").find("\"User\""), std::string::npos);
    frame();
    // The game is announced before its group.
    EXPECT_EQ(luaEvents(), (std::vector<std::string>{"gameWillBeDeleted", "groupWillBeDeleted"}));
}

TEST_F(DeleteTest, SavedDataGoesOnlyForASafeBundleID)
{
    QVGameInfo* bought = withPath("/Games/Purchased/bought.qvx");
    // Confirms that the bundle ID is the name of the data folder made in the setup; otherwise the
    // next checks would say nothing about the deletion.
    ASSERT_STREQ(qv_getGameInfoBundleID(bought), "com.example.librarygame");
    qv_deleteGameData(bought);
    EXPECT_FALSE(exists("/Data/com.example.librarygame"));
    EXPECT_TRUE(exists("/Data/keep/save.json"));
    // The stored folder size goes back to -1 once the data is gone.
    EXPECT_EQ(bought->dataFolderSize, -1);

    putFile("/System/keep.txt", "system file");
    // Added to /Data/, these would name /System, the root, a folder two levels down, or /Data
    // itself. None of them is a single folder name, so nothing may be deleted.
    for (const char* id : {"../System", "..", "a/b", "."}) {
        SCOPED_TRACE(id);
        auto before = gamesAndData();
        // The ID is written straight into the record, so that the check made by the deletion
        // itself is tested and not one in a setter.
        strcpy(bought->bundleID, id);
        qv_deleteGameData(bought);
        EXPECT_EQ(gamesAndData(), before);
        // The snapshots cover only /Games and /Data, so the file in /System has to be checked on
        // its own.
        EXPECT_TRUE(exists("/System/keep.txt"));
    }
}

TEST_F(DeleteTest, DeletingACustomGroupKeepsItsGames)
{
    std::string folder = std::string("/System/Data/groups/") + custom->UUID;
    ASSERT_TRUE(exists(folder + "/gameinfo.txt"));
    qv_deleteGroup(custom);
    // No frame is stepped here: the event is already recorded when qv_deleteGroup returns.
    EXPECT_EQ(luaEvents(), std::vector<std::string>{"groupWillBeDeleted"});
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(qv_existingGroupNamed("Favourites"), nullptr);
    EXPECT_EQ(readFile("/System/Data/groups.json").find("Favourites"), std::string::npos);
    // The game was only referred to by the custom group, so both its record in User and its bundle
    // remain.
    EXPECT_NE(withPath("/Games/User/side.qvx"), nullptr);
    EXPECT_TRUE(exists("/Games/User/side.qvx/qvxinfo"));
}

TEST_F(OperationsTest, TheCatalogFindsAddsAndLaunchesPurchasedGames)
{
    addBundle("/Games/Purchased/crank.qvx");
    load();
    QVGameGroup* purchased = group("Purchased", kQVGameGroupTypePurchased);
    QVGameInfo* crank = gameAt(purchased, 0);
    qv_setGameInfoTitle(crank, "Crank Quest", -1);
    qv_setGameInfoBundleID(crank, "com.example.librarygame", -1);
    // Marking the details as loaded keeps a later getter from reading the record file over the
    // title and bundle ID just set.
    crank->detailsLoaded = 1;

    struct Case {
        const char* title;
        const char* bundleID;
        int result;
    };
    // Titles are compared by their first 8 characters: "crank qu and more" and "Crank Quest" agree
    // on "crank qu". "Crank Q" has only 7 and differs at its end. The bundle ID must match as
    // well, and a null title finds nothing.
    const Case cases[] = {
        {"crank qu and more", "COM.example.librarygame", 0},  // 8 characters, case ignored
        {"Crank Q", "com.example.librarygame", -1},           // shorter than 8 and different
        {"Crank Quest", "com.example.other", -1},
        {nullptr, "com.example.librarygame", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title ? c.title : "(null)");
        char path[512] = "";
        char uuid[32] = "";
        // Starting from 9 shows that the state is also written when no game is found, as 0.
        int state = 9;
        EXPECT_EQ(qv_catalog_getGamePathAndInstalledState(c.title, c.bundleID, path, &state, uuid), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(path, "/Games/Purchased/crank.qvx");
            EXPECT_STREQ(uuid, crank->UUID);
            EXPECT_EQ(state, kQVGameStateInstalled);
        } else {
            EXPECT_EQ(state, 0);
        }
    }

    // A game that is already there is not added again; its own UUID comes back, in memory the
    // caller frees.
    char* same = qv_catalog_addGame("Crank Quest", "com.example.librarygame", "S", "1", "2", "u", 1, 2);
    EXPECT_STREQ(same, crank->UUID);
    qv_free(same);
    char* added = qv_catalog_addGame("New Game", "com.example.new", "Studio", "1.0", "3",
                                     "https://example.com/new.zip", 5000, 9000);
    ASSERT_NE(added, nullptr);
    QVGameInfo* game = qv_gameWithUUID(added);
    // The new game goes to the front of the Purchased group, ahead of the one found on disk.
    ASSERT_EQ(game, gameAt(purchased, 0));
    // Until it is installed the game has no bundle, so its path is only the group's folder.
    EXPECT_STREQ(game->path, "/Games/Purchased/");
    EXPECT_EQ(game->installedState, kQVGameStateNeverInstalled);
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(exists(std::string("/System/Data/groups/") + purchased->UUID + "/games/" + added + ".json"));

    // The clock stands still unless a test sets it, so moving it by 60 makes the first call a
    // change and the second one a repeat.
    setWallClock(kClock + 60);
    EXPECT_EQ(qv_catalog_setLastLaunchDateToNow(added), 0);
    EXPECT_EQ(qv_catalog_setLastLaunchDateToNow(added), -1);  // the same second
    EXPECT_EQ(qv_catalog_setLastLaunchDateToNow("nosuchgame"), -1);
    // The flat list on disk now contains the added game.
    EXPECT_NE(readFile(std::string("/System/Data/groups/") + purchased->UUID + "/gameinfo.txt").find(added),
              std::string::npos);

    // Downloads are not built yet: nothing starts and nothing is in progress.
    int bytes = 7, total = 7;
    // Both counters start at 7 to show that they are set to 0 even though the call returns -1.
    EXPECT_EQ(qv_catalog_getGameDownloadProgress(added, &bytes, &total), -1);
    EXPECT_EQ(bytes + total, 0);
    EXPECT_EQ(qv_catalog_downloadGame("nosuchgame", nullptr), -1);
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 0);
    // Cancelling takes a queued game to available for download and not back to none, so it can be
    // queued again.
    EXPECT_EQ(qv_catalog_cancelGameDownload(added), 0);
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateDownloadAvailable);
    qv_free(added);
}

// Without a full load, a catalog call reads just what it needs from the files that the earlier
// load wrote.
TEST_F(OperationsTest, TheCatalogAloneSeesThePurchasedGroupOfTheFiles)
{
    addBundle("/Games/Purchased/crank.qvx");
    addBundle("/Games/User/side.qvx");
    load();
    std::string crank = gameAt(group("Purchased", kQVGameGroupTypePurchased), 0)->UUID;
    qv_resetGameList();
    char path[512];
    int state = -1;
    // This call finds no match; it is made for its side effect of reading the Purchased group,
    // which the next line confirms.
    EXPECT_EQ(qv_catalog_getGamePathAndInstalledState("crank", "0", path, &state, nullptr), -1);
    EXPECT_NE(qv_gameWithUUID(crank.c_str()), nullptr);
    // The User group is known by name, but its game list was not read, although side.qvx was in it
    // before the reset.
    EXPECT_EQ(group("User", kQVGameGroupTypeUser)->games.count, 0u);
}

TEST_F(OperationsTest, DeleteAndRefreshRebuildsTheLibraryFromTheDisk)
{
    addBundle("/Games/User/side.qvx");
    load();
    std::string before = gameAt(group("User", kQVGameGroupTypeUser), 0)->UUID;
    // An older list that was left in place could be converted by the next load, so the rebuild has
    // to remove it too.
    putFile("/System/Data/games.json", "[]");
    qv_deleteAndRefreshGameList();
    EXPECT_FALSE(exists("/System/Data/games.json"));
    // The rebuild is spread over frames; 20 are enough for this one bundle.
    for (int i = 0; i < 20; i++) frame();
    EXPECT_EQ(luaEvents(), std::vector<std::string>{"gameListRefreshFinished"});
    QVGameGroup* user = group("User", kQVGameGroupTypeUser);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(titles(user), std::vector<std::string>{"side"});
    // A different UUID shows that the record was made anew from the bundle and not read from an
    // old file.
    EXPECT_NE(before, gameAt(user, 0)->UUID);
    EXPECT_TRUE(exists("/System/Data/groups.json"));
}

TEST_F(OperationsTest, AResetAfterTheHeapWentForgetsTheLibrary)
{
    // One frame takes 20 bundles, so 25 leave the folder open with 5 still to come.
    for (int i = 0; i < 25; i++) addBundle("/Games/Purchased/g" + std::to_string(i) + ".qvx");
    qv_loadGameList(nullptr, nullptr);
    frame();
    ASSERT_NE(gameUpdateDir, nullptr);  // mid-folder after 20 records
    // What a game load does: the folder closes before the heap goes, the
    // queue is dropped, and the library forgets what the heap held.
    qv_closeGameListFolder();
    // The order matters: the open folder can only be closed while its handle is known, and a
    // callback left in the queue could run on memory that is gone. The pointers are forgotten
    // last, without being freed.
    qv_clearRunloopCallbacks();
    qv_resetGameListPointers();
    EXPECT_EQ(gameUpdateDir, nullptr);
    EXPECT_EQ(qv_getGameList()->count, 0u);
    EXPECT_FALSE(gameLibrary.gameHashInitialized);
    // The next load starts from the files again.
    load();
    // The scan that was cut short leaves no trace: the 20 games already seen are neither lost nor
    // doubled.
    EXPECT_EQ(group("Purchased", kQVGameGroupTypePurchased)->games.count, 25u);
}

}  // namespace
}  // namespace qvtest
