// Game records: the setters' change rules and the counters they keep, the
// notifications they queue, the lazy details and the bundle metadata merge.
#include "library_fixture.h"

namespace qvtest {
namespace {

// Adds one pooled record that belongs to no group, so the setters can be tried without a scan. The
// record is taken once the base fixture is up and given back before the base goes down. A test
// that lists it in a group must unlist it again, because TearDown gives it back either way.
class RecordsTest : public LibraryTest {
protected:
    QVGameInfo* game = nullptr;
    void SetUp() override
    {
        LibraryTest::SetUp();
        game = qv_getGameInfoObjectFromPool();
    }
    void TearDown() override
    {
        qv_deallocGameInfo(game);
        LibraryTest::TearDown();
    }
};

// Every row puts the stored text straight into the field and then calls one setter, so the
// returned 0 or 1 depends on that row alone and the rows can stand in any order.
TEST_F(RecordsTest, TextSettersReportChangesByTheirOwnRule)
{
    typedef int (*Setter)(QVGameInfo*, const char*, int);
    struct Case {
        const char* name;
        Setter set;
        char* field;
        const char* stored;
        const char* text;  // nullptr: a NULL text
        int changed;
        const char* after;
    };
    // The rules differ by field. Title and UUID take a leading part as equal: "Crank" against
    // "Crank Quest" returns 0 and the longer text stays. The path does not: "/Games/" replaces
    // "/Games/a.qvx". The bundle ID ignores case and keeps its old spelling. A null text empties
    // title and URL and returns 1, empties the version but returns 0, and turns build number "12"
    // into "0".
    const Case cases[] = {
        {"title: a leading part is no change", qv_setGameInfoTitle, game->title, "Crank Quest", "Crank", 0, "Crank Quest"},
        {"title: case counts", qv_setGameInfoTitle, game->title, "Crank", "crank", 1, "crank"},
        {"title: null empties", qv_setGameInfoTitle, game->title, "Crank", nullptr, 1, ""},
        {"uuid: a leading part is no change", qv_setGameInfoUUID, game->UUID, "abcdef", "abc", 0, "abcdef"},
        {"bundle id: case does not count", qv_setGameInfoBundleID, game->bundleID, "com.A.b", "COM.a.B", 0, "com.A.b"},
        {"bundle id: a longer id changes", qv_setGameInfoBundleID, game->bundleID, "com.a", "com.ab", 1, "com.ab"},
        {"studio: empty empties", qv_setGameInfoStudio, game->studio, "Maker", "", 1, ""},
        {"studio: equal", qv_setGameInfoStudio, game->studio, "Maker", "Maker", 0, "Maker"},
        {"path: equal", qv_setGameInfoPath, game->path, "/Games/a.qvx", "/Games/a.qvx", 0, "/Games/a.qvx"},
        {"path: a leading part changes", qv_setGameInfoPath, game->path, "/Games/a.qvx", "/Games/", 1, "/Games/"},
        {"version: null empties without a change", qv_setGameInfoVersion, game->version, "1.0", nullptr, 0, ""},
        {"build number: null sets 0", qv_setGameInfoBuildNumber, game->buildNumber, "12", nullptr, 1, "0"},
        {"build number: null on 0 is no change", qv_setGameInfoBuildNumber, game->buildNumber, "0", nullptr, 0, "0"},
        {"url: null empties", qv_setGameInfoURL, game->url, "https://x", nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strcpy(c.field, c.stored);
        EXPECT_EQ(c.set(game, c.text, c.text ? int(strlen(c.text)) : 0), c.changed);
        EXPECT_STREQ(c.field, c.after);
        // A NULL record is accepted by each of the setters in the table and reported as no change,
        // even with a text that is not empty.
        EXPECT_EQ(c.set(nullptr, "x", 1), 0);
    }
    // Texts are cut at the field's limit.
    std::string longText(300, 'v');
    // 300 characters go in and 31 stay. The cut text must still end in a terminator, or strlen
    // would run past it.
    qv_setGameInfoVersion(game, longText.c_str(), int(longText.size()));
    EXPECT_EQ(strlen(game->version), 31u);
}

TEST_F(RecordsTest, StateSettersKeepTheLibraryCounters)
{
    // Entering the freshly installed state raises the wrapped count to 1. Setting the same state
    // again returns 0 and must not count twice, and moving on to installed takes the count back to
    // 0.
    EXPECT_EQ(qv_setGameInfoInstalledState(game, kQVGameStateFreshlyInstalled, 0), 1);
    EXPECT_EQ(qv_getWrappedGameCount(), 1);
    EXPECT_EQ(qv_setGameInfoInstalledState(game, kQVGameStateFreshlyInstalled, 0), 0);
    EXPECT_EQ(qv_setGameInfoInstalledState(game, kQVGameStateInstalled, 0), 1);
    EXPECT_EQ(qv_getWrappedGameCount(), 0);

    // A system game is never wrapped.
    qv_setGameInfoPath(game, "/System/Settings.qvx", -1);
    // The path under /System makes the setter refuse the state. It returns 0 and the old state
    // stays, so the wrapped count has nothing to undo later.
    EXPECT_EQ(qv_setGameInfoInstalledState(game, kQVGameStateFreshlyInstalled, 0), 0);
    EXPECT_EQ(game->installedState, kQVGameStateInstalled);
    EXPECT_EQ(qv_getWrappedGameCount(), 0);

    // 500, 600 and 0 are each a change of date, and the repeated 500 is not. Only the first date
    // adds to the recently played count, so it still reads 1 after the date is back at 0.
    EXPECT_EQ(qv_setGameInfoLastLaunchedDate(game, 500), 1);
    EXPECT_EQ(qv_setGameInfoLastLaunchedDate(game, 500), 0);
    EXPECT_EQ(qv_setGameInfoLastLaunchedDate(game, 600), 1);
    EXPECT_EQ(qv_setGameInfoLastLaunchedDate(game, 0), 1);
    EXPECT_EQ(qv_getRecentlyPlayedGameCount(), 1);  // counted once, never lowered here
}

TEST_F(RecordsTest, NotificationsRunOnTheNextFrameInOrderAndNeverWhileLocked)
{
    // The last argument asks for a notification. Two of these four calls both change something and
    // ask, so two events are queued, in the order of the calls.
    qv_setGameInfoInstalledState(game, kQVGameStateUninstalled, 1);
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 1);
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 1);  // no change, no event
    qv_setGameInfoInstalledState(game, kQVGameStateInstalled, 0);      // not asked to notify
    EXPECT_TRUE(luaEvents().empty());
    frame();
    EXPECT_EQ(luaEvents(), (std::vector<std::string>{"gameInstalledStateChanged", "gameDownloadStateChanged"}));
    frame();
    // luaEvents keeps what earlier frames recorded, so a size of 2 after another frame means that
    // nothing ran again.
    EXPECT_EQ(luaEvents().size(), 2u);  // each ran once

    struct Case {
        const char* name;
        bool lockedWhenSet;
        bool lockedWhenRun;
        bool withLua;
    };
    // The lock counts at both moments. In the first row the frame runs unlocked, yet the event is
    // lost because the change was made while locked. In the second the event is asked for unlocked
    // and meets the lock when the frame comes.
    const Case cases[] = {{"set while locked", true, false, true},
                          {"locked before the frame", false, true, true},
                          {"no Lua state", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the events recorded so far. The two from above would otherwise fail the check for
        // an empty list.
        resetSeams();
        qvlife::isLocked = c.lockedWhenSet;
        // A state of 1 becomes 2 and anything else becomes 1, so the setter always sees a real
        // change. Setting an equal state would queue nothing and the row would pass without
        // testing the lock.
        qv_setGameInfoDownloadState(game, game->downloadState == 1 ? 2 : 1, 1);
        qvlife::isLocked = c.lockedWhenRun;
        lua_State* state = L;
        if (!c.withLua) L = nullptr;
        frame();
        L = state;
        qvlife::isLocked = 0;
        // This frame runs unlocked and with the Lua state back in place. It shows that the event
        // was dropped and not merely held for a better moment.
        frame();
        EXPECT_TRUE(luaEvents().empty());
    }
}

TEST_F(RecordsTest, UUIDsAreMadeOnceAndDifferFromListedOnes)
{
    // The copy keeps the first UUID apart from the record, so the next call is compared with a
    // text it cannot have changed.
    std::string first = qv_getGameInfoUUID(game);
    EXPECT_EQ(first.size(), 31u);
    EXPECT_EQ(first, qv_getGameInfoUUID(game));
    EXPECT_EQ(first.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    // The seeded source repeats: a UUID equal to a listed record's is drawn again.
    QVGameGroup* g = qv_groupWithName("User", kQVGameGroupTypeUser, 1);
    qv_insertGameAtIndex(game, g, 0, 0);
    QVGameInfo* other = qv_getGameInfoObjectFromPool();
    qv_random_seed(46);
    std::string repeat = qv_getGameInfoUUID(other);
    EXPECT_NE(repeat, first);
    EXPECT_EQ(repeat.size(), 31u);
    // The group must stop pointing at the record before TearDown gives it back to the pool.
    qv_ptrArray_removeAll(&g->games);
    qv_deallocGameInfo(other);
}

TEST_F(RecordsTest, TheMetadataMergeFollowsTheBundle)
{
    addBundle("/Games/User/meta.qvx");
    load();
    QVGameGroup* user = group("User", kQVGameGroupTypeUser);
    QVGameInfo* g = gameAt(user, 0);
    EXPECT_STREQ(qv_getGameInfoTitle(g), "Library Test Game");
    EXPECT_STREQ(g->bundleID, "com.example.librarygame");
    EXPECT_STREQ(g->studio, "Test Studio");
    EXPECT_STREQ(g->version, "1.2");
    EXPECT_STREQ(g->buildNumber, "7");
    EXPECT_STREQ(qv_getGameInfoImagePath(g), "card");
    // Merging an unchanged bundle returns 0, which is the baseline for the calls below.
    EXPECT_EQ(qv_updateGameInfoWithMetadata(g, user, 0), 0);  // nothing new

    // Without "author" the studio empties and counts as a change every time.
    putFile("/Games/User/meta.qvx/qvxinfo", "name=Library Test Game\nbundleid=com.example.librarygame\n"
                                            "version=1.2\nbuildnumber=7\n");
    EXPECT_EQ(qv_updateGameInfoWithMetadata(g, user, 0), 1);
    EXPECT_STREQ(g->studio, "");
    // The studio is already empty here, so this 1 does not come from a text that differs.
    EXPECT_EQ(qv_updateGameInfoWithMetadata(g, user, 0), 1);
    // Without "name" the folder name stands for the title.
    putFile("/Games/User/meta.qvx/qvxinfo", "author=A\n");
    // "meta" is the folder name meta.qvx without its ending. The missing version and build number
    // become "" and "0", the same values their setters store for a null text.
    qv_updateGameInfoWithMetadata(g, user, 1);
    EXPECT_STREQ(g->title, "meta");
    EXPECT_STREQ(g->version, "");
    EXPECT_STREQ(g->buildNumber, "0");
    // Written into the group's record file.
    EXPECT_NE(readFile(std::string("/System/Data/groups/") + user->UUID + "/games/" + g->UUID + ".json")
                  .find("\"title\":\"meta\""),
              std::string::npos);
}

TEST_F(RecordsTest, TheAddedDateFallsBackToTheBundleTime)
{
    addBundle("/Games/User/dated.qvx");
    load();
    QVGameGroup* user = group("User", kQVGameGroupTypeUser);
    QVGameInfo* g = gameAt(user, 0);
    // The load has already dated the record, so the date is zeroed, written out and the details
    // marked as not loaded. The getter then has to read a record without a date and turn to the
    // bundle's time.
    g->dateAdded = 0;
    qv_writeGameInfo(g, user);  // a record without a date
    g->detailsLoaded = 0;
    uint32_t added = qv_getGameInfoAddedDate(g);
    EXPECT_EQ(added, sd_modtimeEpoch("/Games/User/dated.qvx"));
    EXPECT_NE(added, 0u);
    std::string record = readFile(std::string("/System/Data/groups/") + user->UUID + "/games/" + g->UUID + ".json");
    // The date found this way is also written to the record file, so it is there for a later load.
    EXPECT_NE(record.find("\"dateAdded\":" + std::to_string(added)), std::string::npos);

    qv_setGameInfoPath(game, nullptr, 0);
    // With no path and the details marked as loaded, there is neither a record nor a bundle to
    // take a date from, and the getter returns 0.
    game->detailsLoaded = 1;
    EXPECT_EQ(qv_getGameInfoAddedDate(game), 0u);
}

TEST_F(RecordsTest, DetailsOfARecordOutsideAnyGroupAreNotLoaded)
{
    EXPECT_EQ(qv_getGameInfoTitle(game), nullptr);
    qv_setGameInfoPath(game, "/Games/Nowhere/x.qvx", -1);
    // This second call logs again, so a failed try does not mark the details as loaded. The path
    // is now set and the missing group is what stops it.
    EXPECT_EQ(qv_getGameInfoTitle(game), nullptr);
    std::vector<std::string> lines;
    for (auto& l : logLines()) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error loading game details, path == NULL",
                                               "Error loading game details, group == NULL"}));
}

}  // namespace
}  // namespace qvtest
