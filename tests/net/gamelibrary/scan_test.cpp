// The installed-games scan at the end of every load: bundles found in the
// game folders, records whose bundle went, and the library files held back
// until the scan's last step.
#include "library_fixture.h"

namespace qvtest {
namespace {

using ScanTest = LibraryTest;

// All the files are laid out first and one load scans them together. Each row is then looked up by
// its path, and the totals are compared so that a record made for an ignored file shows up in
// whichever group it landed.
TEST_F(ScanTest, BundlesInTheGameFoldersBecomeRecordsOfTheirFolderGroups)
{
    struct Case {
        const char* path;
        const char* group;  // nullptr: ignored
        const char* title;
    };
    // A bundle lying directly in /Games goes to User, and one below Seriades goes to a group named
    // after its own folder. The title is the folder name without its ending, cut to 8 characters:
    // "averyverylongname" gives "averyver", while "sevench" with 7 stays whole.
    const Case cases[] = {
        {"/Games/User/ab.qvx", "User", "ab"},
        {"/Games/direct.qvx", "User", "direct"},
        {"/Games/User/notes.txt", nullptr, nullptr},
        {"/Games/User/.qvx", nullptr, nullptr},
        {"/Games/Testing/averyverylongname.qvx", "Testing", "averyver"},
        {"/Games/Purchased/sevench.qvx", "Purchased", "sevench"},
        {"/Games/Seriades/Winter/snow.qvx", "Winter", "snow"},
    };
    for (const Case& c : cases) {
        if (std::string(c.path).ends_with(".qvx") && std::string(c.path) != "/Games/User/.qvx") {
            addBundle(c.path);
        } else {
            putFile(c.path, "not a game");
        }
    }
    load();
    EXPECT_EQ(groupNames(), (std::vector<std::string>{"Winter", "Purchased", "Testing", "User", "System"}));
    size_t listed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Rows without a group are looked up in User, where their folder would have put them, and
        // must not be found there.
        QVGameGroup* g = qv_existingGroupNamed(c.group ? c.group : "User");
        ASSERT_NE(g, nullptr);
        bool found = false;
        for (uint32_t i = 0; i < g->games.count; i++) {
            if (std::string(gameAt(g, int(i))->path) == c.path) {
                found = true;
                // The field is read directly. qv_getGameInfoTitle would load the details and could
                // put the bundle's own name in place of the short one.
                EXPECT_STREQ(gameAt(g, int(i))->title, c.title);
                EXPECT_EQ(gameAt(g, int(i))->dateAdded, uint32_t(kClock - QV_EPOCH_UNIX_OFFSET));
            }
        }
        EXPECT_EQ(found, c.group != nullptr);
        if (c.group != nullptr) listed++;
    }
    size_t total = 0;
    for (auto name : groupNames()) total += qv_existingGroupNamed(name.c_str())->games.count;
    // Five rows are listed, so the groups together must hold exactly five records.
    EXPECT_EQ(total, listed);
    // The library's files hold what was found.
    EXPECT_TRUE(exists("/System/Data/groups.json"));
}

TEST_F(ScanTest, AFolderPassMakesAtMostTwentyRecordsAFrame)
{
    for (int i = 0; i < 45; i++) addBundle("/Games/Purchased/game" + std::to_string(i) + ".qvx");
    qv_loadGameList(nullptr, nullptr);  // nothing on disk: the scan is queued at once
    std::vector<uint32_t> counts;
    for (int f = 0; f < 4; f++) {
        frame();
        QVGameGroup* g = group("Purchased", kQVGameGroupTypePurchased);
        // A group that does not exist yet counts as 0.
        counts.push_back(g != nullptr ? g->games.count : 0);
    }
    // 45 bundles take three frames, 20 and 20 and then the last 5. The fourth frame finds nothing
    // to add.
    EXPECT_EQ(counts, (std::vector<uint32_t>{20, 40, 45, 45}));
}

TEST_F(ScanTest, APurchasedBundleDeletedOutsideStaysListedForDownload)
{
    addBundle("/Games/Purchased/bought.qvx");
    load();
    QVGameGroup* g = group("Purchased", kQVGameGroupTypePurchased);
    ASSERT_EQ(g->games.count, 1u);
    QVGameInfo* game = gameAt(g, 0);
    // The URL is written to the record file because the reload starts from what is on disk.
    qv_setGameInfoURL(game, "https://example.com/bought.zip", -1);
    qv_writeGameInfo(game, g);
    std::string uuid = game->UUID;

    fs::remove_all(disk.path() + "/Games/Purchased/bought.qvx");
    reload();
    for (int i = 0; i < 3; i++) frame();  // the queued notifications
    // Group and record are fetched again, as the reload builds the list anew. Only the copied UUID
    // can tell that this is the same game.
    g = group("Purchased", kQVGameGroupTypePurchased);
    ASSERT_EQ(g->games.count, 1u);
    game = gameAt(g, 0);
    EXPECT_EQ(uuid, game->UUID);
    EXPECT_EQ(game->installedState, kQVGameStateUninstalled);
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateDownloadAvailable);
    // The bundle's name is gone from the path and only its folder is left.
    EXPECT_STREQ(game->path, "/Games/Purchased/");
    EXPECT_EQ(luaEvents(), (std::vector<std::string>{"gameDownloadStateChanged", "gameInstalledStateChanged"}));
    // Written back: the next load reads the same.
    reload();
    game = gameAt(group("Purchased", kQVGameGroupTypePurchased), 0);
    EXPECT_EQ(game->installedState, kQVGameStateUninstalled);
    EXPECT_STREQ(game->path, "/Games/Purchased/");
}

TEST_F(ScanTest, ASideloadedGameWhoseBundleWentIsRemovedWithItsGroup)
{
    addBundle("/Games/Seriades/Winter/snow.qvx");
    addBundle("/Games/User/stays.qvx");
    load();
    ASSERT_NE(group("Winter", kQVGameGroupTypeSeriades), nullptr);
    // The folder's path is copied while the group exists, because its UUID cannot be asked for
    // after the reload.
    std::string folder = std::string("/System/Data/groups/") + group("Winter", 0)->UUID;
    ASSERT_TRUE(exists(folder));

    fs::remove_all(disk.path() + "/Games/Seriades");
    reload();
    frame();
    EXPECT_EQ(group("Winter", kQVGameGroupTypeSeriades), nullptr);
    EXPECT_FALSE(exists(folder));
    // The game in User shows that only records whose bundle went are removed.
    EXPECT_EQ(titles(group("User", kQVGameGroupTypeUser)), std::vector<std::string>{"stays"});
    // The game is announced before the group that its removal leaves empty.
    EXPECT_EQ(luaEvents(), (std::vector<std::string>{"gameWillBeDeleted", "groupWillBeDeleted"}));
    EXPECT_EQ(readFile("/System/Data/groups.json").find("Winter"), std::string::npos);
}

TEST_F(ScanTest, LibraryFilesChangeOnlyAtTheLastStepInWriteOrder)
{
    addBundle("/Games/User/first.qvx");
    load();
    addBundle("/Games/User/second.qvx");
    qv_resetGameList();
    // Taken after the reset, so any difference found later comes from the load.
    auto before = snapshot("/System/Data");

    // The callback is a plain function pointer, so its lambda can capture nothing and has to reach
    // a static. A static outlives the test, hence the assignment on the next line.
    static bool done;
    done = false;
    qv_loadGameList(nullptr, [](int) { done = true; });
    std::vector<std::string> pending;
    int frames = 0;
    // The files are compared before every frame, so they may change only in the frame that sets
    // done. The limit of 50 turns a scan that never ends into a failure at the assertion below.
    while (!done && frames++ < 50) {
        EXPECT_EQ(snapshot("/System/Data"), before) << "frame " << frames;
        QVPtrArray& moves = gameLibrary.tmpFilesToMove;
        // The queue holds three entries for each move, and the second one, at index 1, 4, 7 and so
        // on, is the target path. The list is rebuilt on each pass, so what remains is the queue
        // as it stood before the last frame.
        if (gameLibrary.movesDeferred) {
            pending.clear();
            for (uint32_t i = 1; i < moves.count; i += 3) pending.push_back(static_cast<char*>(moves.data[i]));
        }
        frame();
    }
    ASSERT_TRUE(done);
    QVGameGroup* user = group("User", kQVGameGroupTypeUser);
    std::string base = std::string("/System/Data/groups/") + user->UUID;
    std::string added = gameAt(user, 0)->UUID;
    // The record moves first, then the group's list that names it, then the list of groups. The
    // new game is at index 0, ahead of the older one.
    EXPECT_EQ(pending, (std::vector<std::string>{base + "/games/" + added + ".json", base + "/gameinfo.txt",
                                                 "/System/Data/groups.json"}));
    EXPECT_NE(snapshot("/System/Data"), before);
    EXPECT_NE(readFile(base + "/gameinfo.txt").find("second"), std::string::npos);
    EXPECT_FALSE(gameLibrary.movesDeferred);
}

TEST_F(ScanTest, AScanStartedWhileAnotherPassRunsWaitsForIt)
{
    for (int i = 0; i < 45; i++) addBundle("/Games/User/g" + std::to_string(i) + ".qvx");
    static std::vector<std::string> finished;
    finished.clear();
    qv_loadGameList(nullptr, [](int) { finished.push_back("load"); });
    frame();
    // With 20 of 45 records made, the first scan is stopped in the middle and has a position to
    // lose.
    ASSERT_EQ(group("User", kQVGameGroupTypeUser)->games.count, 20u);
    updateInstalledGames([](int) { finished.push_back("second"); });
    frame();
    // The second scan has not touched the first one's position.
    EXPECT_EQ(group("User", kQVGameGroupTypeUser)->games.count, 40u);
    // Both callbacks must report within 30 more frames, the waiting scan last.
    for (int i = 0; i < 30 && finished.size() < 2; i++) frame();
    EXPECT_EQ(finished, (std::vector<std::string>{"load", "second"}));
}

}  // namespace
}  // namespace qvtest
