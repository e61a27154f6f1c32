// The game-list sync against the substitute service: the paging, the error
// codes, the page merges, the missed-games pass and cancellation.
#include <condition_variable>
#include <memory>

#include "download_fixture.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "system/account.h"
#include "substitute_service.h"

namespace qvtest {
namespace {

// Joins the text by hand without escaping, so names, ids and builds must hold no quotes or
// backslashes. extra lands just before the closing brace and has to begin with its own comma. The
// sizes are fixed at 100 packed and 300 unpacked bytes.
std::string entryJSON(const std::string& name, const std::string& bundleID, const std::string& build,
                      const std::string& extra = "")
{
    return "{\"name\":\"" + name + "\",\"bundle_id\":\"" + bundleID + "\",\"studio\":\"S\",\"url\":\"http://h/" +
           bundleID + ".zip\",\"build_number_string\":\"" + build +
           "\",\"version\":\"1.0\",\"filesize\":100,\"unzipped_filesize\":300,\"has_newer_build\":false" + extra + "}";
}

// count is the total the service claims for the whole list, not the number of entries on this
// page: the paging test sends 40 entries under a count of 85. No check ties the two together.
std::string pageJSON(int count, const std::vector<std::string>& entries)
{
    std::string text = "{\"count\":" + std::to_string(count) + ",\"results\":[";
    // The comma goes before each entry but the first, so an empty vector gives "results":[] and
    // still parses.
    for (size_t i = 0; i < entries.size(); i++) text += (i > 0 ? "," : "") + entries[i];
    return text + "]}";
}

// A global, because the completion is a plain function that gets only an int and can't reach the
// fixture. SetUp sets it back to 0, so each test counts from there.
int completions = 0;
void syncDone(int) { completions++; }

// Gives each test a service that answers every list with nothing. A test registers a path again to
// put its own answer in place of the empty one, then calls sync() and looks at the requests made,
// the events sent and the groups in the library.
class SyncTest : public DownloadTest {
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        service.install();
        qv_setAccessToken("device-token-1");
        for (const char* list : {"testing", "user", "system"}) {
            service.route("GET", std::string("games/paged/") + list + "/",
                          [](const RecordedRequest&) { return ServiceAnswer{200, pageJSON(0, {})}; });
        }
        service.route("GET", "games/paged/purchased/",
                      [](const RecordedRequest&) { return ServiceAnswer{200, pageJSON(0, {})}; });
        // The schedule is a bare JSON array, without the count and results wrapper of the paged
        // lists, so pageJSON can't build it.
        service.route("GET", "games/scheduled/", [](const RecordedRequest&) { return ServiceAnswer{200, "[]"}; });
        completions = 0;
        // Must come after the base SetUp, because the handler in place is kept and called at the
        // end of the new one. Without that call the earlier listener would get no more events; an
        // empty std::function here would throw when called.
        auto listen = seamAnswers().onEvent;
        seamAnswers().onEvent = [this, listen](const std::string& name) {
            if (name == "gameListRefreshFinished") {
                std::lock_guard<std::mutex> guard(lock);
                // The result code is the event's argument on top of the Lua stack. It is read
                // without popping, so the handler called next finds the stack as it was.
                refreshResults.push_back(int(lua_tointeger(L, -1)));
            }
            listen(name);
        };
    }
    void TearDown() override
    {
        // Ends a run that a failed assertion may have left going, then gives it a few frames to
        // wind up while the base fixture and the service are still there. Taking the service away
        // first would leave a live run with nobody to answer it.
        qv_cancelGameListSyncWithVESK();
        for (int i = 0; i < 5; i++) frame();
        DownloadTest::TearDown();
        SubstituteService::uninstall();
        qv_setAccessToken(nullptr);
    }
    // Runs one sync to its end (the completion callback).
    void sync()
    {
        // Compares with the count from before the call rather than with zero, so one test can sync
        // several times. The ASSERT leaves only this helper when it fails; the calling test
        // carries on with its next line.
        int before = completions;
        qv_syncGameListWithVESK(syncDone);
        ASSERT_TRUE(waitUntil([&] { return completions > before; }));
    }
    // Shortens the recorded requests so that tests can compare order and paging in one go. For
    // example "/api/v2/games/paged/user/?firmware_version=30101&page=1&page_size=40" becomes
    // "games/paged/user/&page=1&page_size=40".
    std::vector<std::string> listPaths()
    {
        std::vector<std::string> paths;
        for (const RecordedRequest& r : service.requests()) {
            std::string p = r.path.substr(std::string("/api/v2/").size());
            // When the firmware query is absent, find gives npos and substr keeps the whole path,
            // so a request sent without it shows up as a difference in the comparison. The number
            // must match the firmware version the client reports.
            paths.push_back(p.substr(0, p.find("?firmware_version=30101")) +
                            (p.find("&page=") != std::string::npos ? p.substr(p.find("&page=")) : ""));
        }
        return paths;
    }
    std::vector<int> results()
    {
        // Returns a copy made under the lock, so the caller can compare it while the event handler
        // goes on adding.
        std::lock_guard<std::mutex> guard(lock);
        return refreshResults;
    }

    SubstituteService service{"device-token-1"};
    // The code of each gameListRefreshFinished event in order: 0 for a good or cancelled run,
    // negative for one that ended in an error. Tests compare the whole vector, so a second event
    // from one run fails them too.
    std::vector<int> refreshResults;
};

TEST_F(SyncTest, APurchasedCountOf85IsFetchedAsThreePagesBeforeTheTestingList)
{
    service.route("GET", "games/paged/purchased/", [](const RecordedRequest& request) {
        // The 6 skips the characters of "&page=", and stoi stops at the "&" in front of page_size.
        int page = std::stoi(request.path.substr(request.path.find("&page=") + 6));
        std::vector<std::string> entries;
        // Page 1 gives games 0 to 39, page 2 gives 40 to 79 and page 3 gives 80 to 84, cut short
        // by the min with 85. Each id differs, so the merged group must hold exactly 85 records.
        for (int i = (page - 1) * 40; i < std::min(85, page * 40); i++) {
            entries.push_back(entryJSON("Game " + std::to_string(i), "com.p" + std::to_string(i), "1"));
        }
        return ServiceAnswer{200, pageJSON(85, entries)};
    });
    // A System list longer than a page gives its first page only.
    service.route("GET", "games/paged/system/", [](const RecordedRequest&) {
        std::vector<std::string> entries;
        for (int i = 0; i < 40; i++) entries.push_back(entryJSON("Sys", "com.s" + std::to_string(i), "1"));
        return ServiceAnswer{200, pageJSON(100, entries)};
    });
    sync();
    // The order is part of the check: the schedule first, then all purchased pages, then testing,
    // user and system. Testing is asked for without a page, and system gets one request although
    // its count of 100 would fill three pages.
    EXPECT_EQ(listPaths(), (std::vector<std::string>{
                               "games/scheduled/", "games/paged/purchased/&page=1&page_size=40",
                               "games/paged/purchased/&page=2&page_size=40", "games/paged/purchased/&page=3&page_size=40",
                               "games/paged/testing/", "games/paged/user/&page=1&page_size=40",
                               "games/paged/system/&page=1&page_size=40"}));
    QVGameGroup* purchased = group(kGameFolderPurchased, kQVGameGroupTypePurchased);
    ASSERT_NE(purchased, nullptr);
    EXPECT_EQ(purchased->games.count, 85u);
    EXPECT_EQ(group(kGameFolderSystem, kQVGameGroupTypeSystem)->games.count, 40u);
    EXPECT_EQ(results(), std::vector<int>{0});
    EXPECT_NE(std::find(luaEvents().begin(), luaEvents().end(), "gameListRefreshStarted"), luaEvents().end());
    // Merged records are on disk: a reload finds them.
    reload();
    EXPECT_EQ(group(kGameFolderPurchased, kQVGameGroupTypePurchased)->games.count, 85u);
}

TEST_F(SyncTest, TheScheduleSetsTheNextSeriadeTimeAndMergesSafelyNamedSeriades)
{
    service.route("GET", "games/scheduled/", [](const RecordedRequest&) {
        // Three cases in one answer: a usable name, a name that climbs out of its folder, and a
        // release time of 0 with no games at all.
        return ServiceAnswer{200, "[{\"name\":\"Season 1\",\"next_release_timestamp\":1800000000,\"games\":[" +
                                      entryJSON("One", "com.season.one", "1") +
                                      "]},{\"name\":\"../evil\",\"next_release_timestamp\":1750000000,\"games\":[" +
                                      entryJSON("Two", "com.season.two", "1") +
                                      "]},{\"name\":\"Season 0\",\"next_release_timestamp\":0}]"};
    });
    sync();
    QVGameGroup* season = group("Season 1", kQVGameGroupTypeSeriades);
    ASSERT_NE(season, nullptr);
    EXPECT_EQ(titles(season), std::vector<std::string>{"One"});
    // The seriade's name becomes a folder under /Games/Seriades/, which is why a name with "../"
    // must not make a group.
    EXPECT_STREQ(gameAt(season, 0)->path, "/Games/Seriades/Season 1/");
    EXPECT_EQ(group("../evil", kQVGameGroupTypeSeriades), nullptr);
    // The smallest non-zero release time (the settings keep device seconds, from 2000).
    EXPECT_EQ(qv_getNextSeriadeGameTime(), 1750000000u - 946684800u);
}

// The purchased request is held until the injected result (as the web client
// would deliver it, from another thread) has ended the run.
TEST_F(SyncTest, ErrorCodesEndTheRun)
{
    // status and message are what the callback is handed; code is what the refresh event must
    // report for them.
    struct Case {
        int status;
        const char* message;
        int code;
    };
    // The gate is shared with the server's thread, which may still be
    // answering the last held request when the test's frame is gone.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // The route's lambda holds its own shared_ptr, which keeps the mutex and the condition alive
    // on the server's thread. The references below serve the test body only and must not be
    // captured by that lambda.
    auto shared = std::make_shared<Gate>();
    std::mutex& gate = shared->lock;
    std::condition_variable& opened = shared->opened;
    bool& open = shared->open;
    service.route("GET", "games/paged/purchased/", [shared](const RecordedRequest&) {
        std::unique_lock<std::mutex> hold(shared->lock);
        // Waiting lets go of the mutex, so the test can set open meanwhile. The ten seconds bound
        // the wait when an assertion leaves the test with the gate still shut.
        shared->opened.wait_for(hold, std::chrono::seconds(10), [&] { return shared->open; });
        return ServiceAnswer{200, pageJSON(1, {entryJSON("Late", "com.late", "1")})};
    });
    // For status -1 the message decides: the text about an invalid device token turns it into -2,
    // while other text stays -1. An HTTP status such as 404 is reported as -1, and -16, -12 and -2
    // pass through unchanged.
    for (Case c : {Case{-16, "Please connect to a WiFi network.", -16}, Case{-12, nullptr, -12},
                   Case{-2, "Authentication credentials were not provided.", -2},
                   Case{-1, "The provided device token was invalid.", -2}, Case{-1, "Something else.", -1},
                   Case{404, nullptr, -1}}) {
        SCOPED_TRACE(c.code);
        {
            std::lock_guard<std::mutex> guard(gate);
            // The round before left the gate open; it has to be shut before the sync starts, or
            // the real answer could arrive ahead of the injected one.
            open = false;
        }
        // Requests add up over the rounds, so the wait below looks for one more than before. Only
        // then is this round's purchased request known to be held at the gate.
        size_t asked = service.requestsTo("games/paged/purchased/").size();
        refreshResults.clear();
        int before = completions;
        qv_syncGameListWithVESK(syncDone);
        ASSERT_TRUE(waitUntil([&] { return service.requestsTo("games/paged/purchased/").size() > asked; }));
        // The join makes sure the callback has returned before the test goes on. The list pointer
        // is null, as an error brings no page.
        std::thread([c] { gatherPurchasedGameDownloadInfo_callback(c.status, nullptr, c.message); }).join();
        ASSERT_TRUE(waitUntil([&] { return completions > before; }));
        EXPECT_EQ(results(), std::vector<int>{c.code});
        {
            std::lock_guard<std::mutex> guard(gate);
            open = true;
        }
        opened.notify_all();
        // Both steps are needed before the check: first the released answer has to finish its way
        // through the HTTP client, then a few frames give the game thread the chance to merge it.
        // Checking earlier would pass without proving that it was dropped.
        ASSERT_TRUE(waitUntil([] { return qv_http_isDownloading() == 0; }));
        for (int i = 0; i < 5; i++) frame();
        // The held answer came after the run ended: dropped.
        EXPECT_EQ(qv_gameWithBundleIDInGroup("com.late", group(kGameFolderPurchased, kQVGameGroupTypePurchased)),
                  nullptr);
        EXPECT_EQ(qv_gamelist_isSyncRunning(), 0);
    }
    // A real 500 from the service.
    service.route("GET", "games/paged/testing/",
                  [](const RecordedRequest&) { return ServiceAnswer{500, "{\"detail\":\"Oops.\"}"}; });
    // Takes the place of the gated route, so the run gets past the purchased list and meets the
    // 500 at the testing list.
    service.route("GET", "games/paged/purchased/",
                  [](const RecordedRequest&) { return ServiceAnswer{200, pageJSON(0, {})}; });
    refreshResults.clear();
    sync();
    EXPECT_EQ(results(), std::vector<int>{-1});
    // The count covers the whole test: the injected errors stopped at the purchased list and this
    // run stopped at testing, so the user list was not reached once.
    EXPECT_EQ(service.requestsTo("games/paged/user/").size(), 0u);
}

TEST_F(SyncTest, ACancelDuringTheLoadReportsZeroWithoutAMissedGamesPass)
{
    load();
    QVGameInfo* listed = listedGame("com.listed.only", "http://h/x.zip");
    // Empties the list in memory so the sync has to load it again. The cancel right after the
    // start then falls into that load step.
    qv_resetGameList();
    qv_syncGameListWithVESK(syncDone);
    qv_cancelGameListSyncWithVESK();
    ASSERT_TRUE(waitUntil([] { return completions > 0; }));
    // Further frames give a second completion or a late request time to show up, which the exact
    // counts below would catch.
    for (int i = 0; i < 50; i++) frame();
    EXPECT_EQ(results(), std::vector<int>{0});
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(service.requests().empty());
    (void)listed;
    load();
    // No list of this run named the game, so a missed-games pass would have removed its record.
    // Finding it after a fresh load shows that the pass did not run.
    EXPECT_NE(qv_gameWithBundleIDInGroup("com.listed.only", group(kGameFolderPurchased, kQVGameGroupTypePurchased)),
              nullptr);
}

// A counter of its own tells which of the two callbacks ran. SetUp doesn't reset it, so the test
// does.
int secondCompletions = 0;
void secondDone(int) { secondCompletions++; }

// The load step counts as running: a second request then starts nothing,
// takes over the completion and the run reports once.
TEST_F(SyncTest, ARequestDuringARunOnlyReplacesTheCompletion)
{
    secondCompletions = 0;
    qv_syncGameListWithVESK(syncDone);
    qv_syncGameListWithVESK(secondDone);
    ASSERT_TRUE(waitUntil([] { return secondCompletions > 0; }));
    for (int i = 0; i < 50; i++) frame();
    EXPECT_EQ(secondCompletions, 1);
    // The first callback is replaced, not queued: it gets no call, even though its request started
    // the run.
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(results(), std::vector<int>{0});
    EXPECT_EQ(service.requestsTo("games/scheduled/").size(), 1u);
}

TEST_F(SyncTest, GamesNoListNamesAreDetachedOrRemovedAfterASuccessfulRun)
{
    // Three purchased games take part: one with a bundle on disk and two that are records only.
    // The service will name just com.listed.kept, so the other two go through the missed-games
    // pass with different outcomes.
    addBundle("/Games/Purchased/librarygame.qvx");
    load();
    QVGameGroup* purchased = group(kGameFolderPurchased, kQVGameGroupTypePurchased);
    ASSERT_NE(purchased, nullptr);
    ASSERT_EQ(purchased->games.count, 1u);
    QVGameInfo* installed = gameAt(purchased, 0);
    qv_loadRemainingGameInfoDetails(installed);
    // Copied because the record is looked up again by id after the sync; pointers to groups and
    // records from before it are not used again.
    std::string installedID = installed->bundleID;
    // A URL and the freshly installed state are set so that the pass has something to change:
    // afterwards the URL must be empty and the state plain installed, with the files still in
    // place.
    qv_setGameInfoURL(installed, "http://h/old.zip", -1);
    qv_setGameInfoInstalledState(installed, kQVGameStateFreshlyInstalled, 0);
    listedGame("com.listed.gone", "http://h/gone.zip");
    listedGame("com.listed.kept", "http://h/kept.zip");
    service.route("GET", "games/paged/purchased/", [](const RecordedRequest&) {
        return ServiceAnswer{200, pageJSON(1, {entryJSON("Kept", "com.listed.kept", "1")})};
    });
    sync();
    purchased = group(kGameFolderPurchased, kQVGameGroupTypePurchased);
    EXPECT_EQ(qv_gameWithBundleIDInGroup("com.listed.gone", purchased), nullptr);
    EXPECT_NE(qv_gameWithBundleIDInGroup("com.listed.kept", purchased), nullptr);
    QVGameInfo* kept = qv_gameWithBundleIDInGroup(installedID.c_str(), purchased);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->url, "");
    EXPECT_EQ(kept->installedState, kQVGameStateInstalled);
    EXPECT_EQ(kept->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(exists("/Games/Purchased/librarygame.qvx/main.qvz"));
    // The seen marks are cleared for the next run.
    for (uint32_t i = 0; i < purchased->games.count; i++) EXPECT_EQ(gameAt(purchased, int(i))->flags & kQVGameInfoFlagSeen, 0);
}

// The service host is trusted, so a plain download would use TLS too: the
// game's URL names another port of it with "https://", which the host rule
// would have fetched as plain HTTP.
TEST_F(SyncTest, AnHttpsURLDownloadsOverTLS)
{
    std::string zip = makeZip(zipScratch.path() + "/tls.zip", bundleEntries("Secure.qvx", "com.test.tls"));
    // Routes are named relative to /api/v2/, so the URL below carries that prefix and this path
    // doesn't. The zip is captured by value, which leaves the server's thread independent of the
    // test's local.
    service.route("GET", "files/tls.zip", [zip](const RecordedRequest&) {
        return ServiceAnswer{200, zip, "application/zip"};
    });
    vesk_setServiceDomain("");
    QVGameInfo* game =
        listedGame("com.test.tls", "https://localhost:" + std::to_string(service.port()) + "/api/v2/files/tls.zip");
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(exists("/Games/Purchased/Secure.qvx/main.qvz"));
    EXPECT_EQ(service.requestsTo("files/tls.zip").size(), 1u);
}

// --- Page merges ------------------------------------------------------------------

QVVESKGameInfo entry(const char* name, const char* bundleID, const char* build, const char* url, int size,
                     int newer = 0)
{
    // Value-initialisation sets the fields not named below to null or 0. The casts only satisfy
    // the char* members: they point at literals or the caller's text, which must be neither
    // written to nor freed.
    QVVESKGameInfo e{};
    e.name = const_cast<char*>(name);
    e.bundleID = const_cast<char*>(bundleID);
    e.studio = const_cast<char*>("Studio");
    e.build.url = const_cast<char*>(url);
    e.build.buildNumber = const_cast<char*>(build);
    e.build.version = const_cast<char*>("2.0");
    e.build.downloadSize = size;
    // With an unpacked size of 0 the merge takes the download size as diskSize, which the checks
    // on installed games in PageMerges rely on.
    e.build.unzippedSize = 0;
    e.hasNewerBuild = newer;
    return e;
}

// Calls the merge directly, without a run or a service. One page holds all the cases, so it also
// shows that a bad entry doesn't stop the ones around it.
TEST_F(SyncTest, PageMerges)
{
    load();
    struct Case {
        const char* why;
        int installed;  // -1: no record yet
        int stateBefore;
        const char* recordBuild;
        QVVESKGameInfo entry;
        int stateAfter;  // -1: skipped
    };
    const char* url = "http://h/g.zip";
    // For installed games build 5 is compared with the entry's: 5 clears an offered download, 6
    // offers one, and 4 leaves an error alone but lifts a firmware block. The newer-build flag
    // comes before the comparison, so build 9 with the flag asks for firmware instead of a
    // download. It also excuses a missing URL and size, which otherwise get an entry skipped.
    std::vector<Case> cases = {
        {"installed, same build", kQVGameStateInstalled, kQVGameDownloadStateDownloadAvailable, "5",
         entry("A", "com.m.a", "5", url, 10), kQVGameDownloadStateNone},
        {"installed, newer build", kQVGameStateInstalled, kQVGameDownloadStateNone, "5", entry("B", "com.m.b", "6", url, 10),
         kQVGameDownloadStateDownloadAvailable},
        {"installed, older build", kQVGameStateInstalled, kQVGameDownloadStateError, "5", entry("C", "com.m.c", "4", url, 10),
         kQVGameDownloadStateError},
        {"needs firmware, older build", kQVGameStateInstalled, kQVGameDownloadStateNeedsFirmwareUpdate, "5",
         entry("D", "com.m.d", "4", url, 10), kQVGameDownloadStateNone},
        {"newer build flag", kQVGameStateInstalled, kQVGameDownloadStateNone, "5", entry("E", "com.m.e", "9", url, 10, 1),
         kQVGameDownloadStateNeedsFirmwareUpdate},
        {"new, newer build flag without url or size", -1, 0, "", entry("F", "com.m.f", nullptr, nullptr, 0, 1),
         kQVGameDownloadStateNeedsFirmwareUpdate},
        {"new game", -1, 0, "", entry("G", "com.m.g", nullptr, url, 10), kQVGameDownloadStateDownloadAvailable},
        {"no url", -1, 0, "", entry("H", "com.m.h", "1", nullptr, 10), -1},
        {"no size", -1, 0, "", entry("I", "com.m.i", "1", url, 0), -1},
        {"no bundle id", -1, 0, "", entry("J", nullptr, "1", url, 10), -1},
    };
    QVGameGroup* g = qv_groupWithName(kGameFolderUser, kQVGameGroupTypeUser, 1);
    std::vector<QVVESKGameInfo> entries;
    for (Case& c : cases) {
        entries.push_back(c.entry);
        // New games get no record, so the merge has to create it. This also keeps the entry with a
        // null bundle id away from listedGame.
        if (c.installed < 0) continue;
        QVGameInfo* game = listedGame(c.entry.bundleID, "", kGameFolderUser, kQVGameGroupTypeUser);
        qv_setGameInfoInstalledState(game, c.installed, 0);
        qv_setGameInfoDownloadState(game, c.stateBefore, 0);
        qv_setGameInfoBuildNumber(game, c.recordBuild, -1);
        qv_setGameInfoPath(game, (std::string("/Games/User/") + c.entry.bundleID + ".qvx").c_str(), -1);
        qv_setGameInfoTitle(game, "Kept title", -1);
    }
    // Points into the vector's storage, so it is made after the last push_back; a later one could
    // move the entries.
    QVVESKGameList list{int(entries.size()), entries.data()};
    clearLogLines();
    qv_gamelist_mergePage(&list, kGameFolderUser, kQVGameGroupTypeUser, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QVGameInfo* game = c.entry.bundleID != nullptr ? qv_gameWithBundleIDInGroup(c.entry.bundleID, g) : nullptr;
        if (c.stateAfter < 0) {
            EXPECT_EQ(game, nullptr);
            continue;
        }
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->downloadState, c.stateAfter);
        // The merge marks each record it accepts as seen, offered or not.
        EXPECT_NE(game->flags & kQVGameInfoFlagSeen, 0);
        if (c.installed < 0) {
            EXPECT_EQ(game->installedState, kQVGameStateNeverInstalled);
            EXPECT_STREQ(game->title, c.entry.name);
            EXPECT_STREQ(game->path, "/Games/User/");
            // A missing build number is stored as "0", not as null or an empty text.
            EXPECT_STREQ(game->buildNumber, c.entry.build.buildNumber != nullptr ? c.entry.build.buildNumber : "0");
        } else {
            // An installed game keeps its title and path; sizes follow the service.
            EXPECT_STREQ(game->title, "Kept title");
            EXPECT_EQ(std::string(game->path), std::string("/Games/User/") + c.entry.bundleID + ".qvx");
            EXPECT_EQ(game->totalDownloadBytes, c.entry.build.downloadSize);
            EXPECT_EQ(game->diskSize, c.entry.build.downloadSize);
        }
    }
    bool logged = false;
    // One matching line is enough, though three entries are skipped. The log was cleared just
    // before the merge, so the line can't be an older one.
    for (const auto& line : logLines()) logged |= line.text.find("Bad game info, skipping: ") != std::string::npos;
    EXPECT_TRUE(logged);

    // An uninstalled game takes the service's title and goes back to the group's folder.
    QVGameInfo* a = qv_gameWithBundleIDInGroup("com.m.a", g);
    qv_setGameInfoInstalledState(a, kQVGameStateUninstalled, 0);
    QVVESKGameInfo renamed = entry("A renamed", "com.m.a", "7", url, 10);
    QVVESKGameList one{1, &renamed};
    qv_gamelist_mergePage(&one, kGameFolderUser, kQVGameGroupTypeUser, 1);
    EXPECT_STREQ(a->title, "A renamed");
    EXPECT_STREQ(a->path, "/Games/User/");
    EXPECT_STREQ(a->buildNumber, "7");
    EXPECT_EQ(a->downloadState, kQVGameDownloadStateNone);  // the build is not compared while uninstalled
    // Outside a run, pages are dropped.
    QVVESKGameInfo late = entry("Late", "com.m.late", "1", url, 10);
    QVVESKGameList lateList{1, &late};
    // This is the entry point that checks for a run, unlike qv_gamelist_mergePage above, and no
    // sync was started here. The entry has an id, a URL and a size, so nothing but the missing run
    // can keep it out.
    parseDownloadGameList(&lateList, kGameFolderUser, kQVGameGroupTypeUser);
    EXPECT_EQ(qv_gameWithBundleIDInGroup("com.m.late", g), nullptr);
}

}  // namespace
}  // namespace qvtest
