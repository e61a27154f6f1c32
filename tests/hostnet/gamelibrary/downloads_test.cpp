// Downloads and installs: the queue, the install into the game's folder, the
// events, progress, resumption and cancellation, and the unpacker's refusal
// of entries that would land outside its folder.
#include "download_fixture.h"

namespace qvtest {
namespace {

// The finish callback is a plain function without captures, so it counts in a global. Tests that
// check the count reset it first.
int finishedRuns = 0;
void runFinished(int) { finishedRuns++; }

class InstallTest : public DownloadTest {};

TEST_F(InstallTest, AnArchiveInstallsIntoTheGroupFolderWithItsEventsInOrder)
{
    std::string url = serve(bundleEntries("Game.qvx", "com.test.dl"));
    QVGameInfo* game = listedGame("com.test.dl", url);
    finishedRuns = 0;
    qv_startGameDownload(game, runFinished, 0);
    ASSERT_TRUE(waitDownloadsFinished());

    EXPECT_STREQ(game->path, "/Games/Purchased/Game.qvx");
    EXPECT_EQ(readFile("/Games/Purchased/Game.qvx/main.qvz"), payload());
    EXPECT_EQ(game->installedState, kQVGameStateFreshlyInstalled);
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_NE(game->dateAdded, 0u);
    // Marked as downloaded: the loader will not load a native library from it.
    EXPECT_TRUE(exists("/Games/Purchased/Game.qvx/.downloaded"));
    EXPECT_STREQ(qv_getLastGameDownloadPath(), "/Games/Purchased/Game.qvx");
    EXPECT_EQ(finishedRuns, 1);
    // The archive and the unzip folder are gone.
    EXPECT_FALSE(exists("/tmp/files_game.zip"));
    EXPECT_FALSE(exists("/tmp/unzip/Game.qvx"));
    int bytes = 0, total = 0;
    qv_game_getUnzipProgress(&bytes, &total);
    // The total counts unpacked file bytes; the folder entry adds nothing. Here that is 65536 for
    // main.qvz plus 51 for qvxinfo, 65587 in all.
    EXPECT_EQ(total, int(payload().size()) + int(readFile("/Games/Purchased/Game.qvx/qvxinfo").size()));
    EXPECT_EQ(bytes, total);

    std::vector<std::string> heard;
    for (const std::string& e : events()) {
        // The first prefix lets in both "gameDownloadStarted" and "gameDownloadStateChanged"; the
        // next line drops the latter, so the comparison does not depend on how many state changes
        // were announced.
        if (e.rfind("gameDownloadSt", 0) == 0 || e.rfind("gameDownloadF", 0) == 0 || e == "gameDownloadsFinished") {
            if (e != "gameDownloadStateChanged") heard.push_back(e);
        }
    }
    // In the middle entry, 200 is the HTTP status and the last nil means no error message.
    EXPECT_EQ(heard, (std::vector<std::string>{"gameDownloadStarted", "gameDownloadFinished nil 200 nil",
                                               "gameDownloadsFinished"}));
    // The record on disk says installed.
    reload();
    QVGameInfo* again = qv_gameWithUUID(game->UUID);
    ASSERT_NE(again, nullptr);
    qv_loadRemainingGameInfoDetails(again);
    EXPECT_STREQ(again->path, "/Games/Purchased/Game.qvx");
}

TEST_F(InstallTest, AnInstalledBundleIsMovedAsideBeforeTheNewOneWhateverItsName)
{
    addBundle("/Games/User/Old.qvx");
    putFile("/Games/User/Old.qvx/stale", "x");
    std::string url = serve(bundleEntries("New.qvx", "com.test.user"));
    QVGameInfo* game = listedGame("com.test.user", url, kGameFolderUser, kQVGameGroupTypeUser);
    // Replaces the path listedGame() chose. The old bundle and the archive's top folder now have
    // different names, so the old one can be found only through the game's recorded path.
    qv_setGameInfoPath(game, "/Games/User/Old.qvx", -1);
    qv_setGameInfoInstalledState(game, kQVGameStateInstalled, 0);
    qv_startGameDownload(game, nullptr, 1);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_FALSE(exists("/Games/User/Old.qvx"));
    EXPECT_TRUE(exists("/Games/User/New.qvx/main.qvz"));
    EXPECT_STREQ(game->path, "/Games/User/New.qvx");
    // An update keeps the state Installed, whereas a first install ends as FreshlyInstalled.
    EXPECT_EQ(game->installedState, kQVGameStateInstalled);
}

TEST_F(InstallTest, ACutTransferFailsThenResumesFromWhereItStopped)
{
    std::string url = serve(bundleEntries("Game.qvx", "com.test.cut"));
    QVGameInfo* game = listedGame("com.test.cut", url);
    // Set before the start, because the handler looks at the flag when the request arrives.
    cutNext = true;
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateError);
    ASSERT_TRUE(exists("/tmp/files_game.zip"));  // kept for the next attempt
    size_t partial = readFile("/tmp/files_game.zip").size();
    EXPECT_GT(partial, 0u);

    // waitDownloadsFinished() searches the whole list, so the event left from the failed attempt
    // would end the second wait at once.
    L_events.clear();
    qv_setShouldSyncGames(1);
    // The retry goes through the queue and not through qv_startGameDownload, which deletes the
    // kept archive of a game in the error state and would leave nothing to resume.
    qv_downloadAllAvailableGames(nullptr, 1);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(exists("/Games/Purchased/Game.qvx/main.qvz"));
    auto asked = rangesAsked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "");
    // The resumed request backs up 16 bytes into what is already on disk. A partial file of 33000
    // bytes asks for "bytes=32984-"; one of 16 bytes or fewer asks from 0.
    EXPECT_EQ(asked[1], "bytes=" + std::to_string(partial > 16 ? partial - 16 : 0) + "-");
}

TEST_F(InstallTest, AStartFromErrorDeletesTheArchiveFirst)
{
    std::string url = serve(bundleEntries("Game.qvx", "com.test.err"));
    QVGameInfo* game = listedGame("com.test.err", url);
    // Lies exactly where this URL's archive is kept. Were it resumed, its 42 bytes would make the
    // request ask for "bytes=26-"; the single empty range below shows that it was deleted first.
    putFile("/tmp/files_game.zip", "garbage that would spoil a resumed archive");
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateError, 0);
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_EQ(rangesAsked(), std::vector<std::string>{""});
}

TEST_F(InstallTest, NowWhileAnotherDownloadsLeavesTheOtherAvailable)
{
    slowMs = 20;
    std::string url = serve(bundleEntries("Game.qvx", "com.test.one"));
    QVGameInfo* first = listedGame("com.test.one", url);
    // Both games share one URL, and so one temporary archive path. The archive names com.test.one
    // as its bundle, yet the second game installs from it.
    QVGameInfo* second = listedGame("com.test.two", url);
    qv_startGameDownload(first, nullptr, 0);
    // Waits for received bytes, so that the first game is really in mid-transfer when it is
    // displaced.
    ASSERT_TRUE(waitUntil([] { return qv_http_getDownloadProgress(nullptr) > 0; }));
    EXPECT_EQ(qv_getCurrentDownloadGame(), first);
    qv_startGameDownload(second, nullptr, 1);
    // No frame has run since the call above, so the start itself must put the first game back and
    // make the second current.
    EXPECT_EQ(first->downloadState, kQVGameDownloadStateDownloadAvailable);
    EXPECT_EQ(qv_getCurrentDownloadGame(), second);
    // Speeds up only requests that arrive from now on.
    slowMs = 0;
    ASSERT_TRUE(waitDownloadsFinished());
    // Still available after everything finished: the displaced game is not taken up again on its
    // own.
    EXPECT_EQ(first->downloadState, kQVGameDownloadStateDownloadAvailable);
    EXPECT_EQ(second->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(eventHeard("gameDownloadFinished nil 0 Download Cancelled"));
}

TEST_F(InstallTest, CancellingDuringTheTransferKeepsTheArchive)
{
    slowMs = 20;
    std::string url = serve(bundleEntries("Game.qvx", "com.test.cancel"));
    QVGameInfo* game = listedGame("com.test.cancel", url);
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitUntil([] { return qv_http_getDownloadProgress(nullptr) > 0; }));
    // Start at -1 so that values the call left untouched would fail the checks below.
    int bytes = -1, total = -1;
    EXPECT_EQ(qv_catalog_getGameDownloadProgress(game->UUID, &bytes, &total), 0);
    EXPECT_GT(bytes, 0);
    EXPECT_GE(total, bytes);
    qv_cancelGameDownloads();
    ASSERT_TRUE(waitDownloadsFinished());
    // A cancelled transfer goes back to available, unlike a cut one, which ends in the error
    // state.
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateDownloadAvailable);
    EXPECT_TRUE(eventHeard("gameDownloadFinished nil 0 Download Cancelled"));
    // The finished event and the end of the HTTP transfer are waited for separately, so the file
    // checks below run once the transfer is idle.
    ASSERT_TRUE(waitUntil([] { return qv_http_isDownloading() == 0; }));
    EXPECT_TRUE(exists("/tmp/files_game.zip"));
    EXPECT_FALSE(exists("/Games/Purchased/Game.qvx"));
}

// The unpack's progress callback clears the flag from the game thread as
// soon as the first block was written.
TEST_F(InstallTest, CancellingDuringTheUnpackReportsCancelledAndKeepsTheArchive)
{
    auto entries = bundleEntries("Game.qvx", "com.test.unpack");
    // Each file is one repeated letter, so 200 files of 8 KiB shrink to a small archive but unpack
    // to over 1.6 MB. The transfer is short and the unpack long enough to be caught at work.
    for (int i = 0; i < 200; i++) entries.push_back({"Game.qvx/f" + std::to_string(i), std::string(8192, 'a' + i % 26)});
    std::string url = serve(entries);
    QVGameInfo* game = listedGame("com.test.unpack", url);
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] {
        int bytes = 0;
        qv_catalog_getGameUnzipProgress(game->UUID, &bytes, nullptr);
        return bytes > 0;
    }));
    qv_cancelDownloadForGame(game);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateDownloadAvailable);
    // The status is 200 because the transfer had already succeeded; a cancel during the transfer
    // reports 0 with the same message.
    EXPECT_TRUE(eventHeard("gameDownloadFinished nil 200 Download Cancelled"));
    EXPECT_TRUE(exists("/tmp/files_game.zip"));
    EXPECT_FALSE(exists("/tmp/unzip"));
    EXPECT_FALSE(exists("/Games/Purchased/Game.qvx"));
}

// A game load stops the unpack and joins its worker before the heap goes;
// the unpack's late result never reaches the next game.
TEST_F(InstallTest, AGameLoadStopsARunningUnpack)
{
    auto entries = bundleEntries("Game.qvx", "com.test.load");
    // Slices of the incompressible payload this time, 300 times 8 KiB or about 2.4 MB, to keep the
    // unpack busy when it is stopped.
    for (int i = 0; i < 300; i++) entries.push_back({"Game.qvx/f" + std::to_string(i), payload().substr(0, 8192)});
    std::string url = serve(entries);
    QVGameInfo* game = listedGame("com.test.load", url);
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] {
        int bytes = 0;
        qv_game_getUnzipProgress(&bytes, nullptr);
        return bytes > 0;
    }));
    qv_deinitGameDownloads();
    EXPECT_EQ(qv_isInstallingGame(), 0);
    // Drops whatever was heard up to the stop. The frames that follow give a late result its
    // chance to arrive, so an event heard after this point would be a leak.
    L_events.clear();
    for (int i = 0; i < 20; i++) frame();
    EXPECT_FALSE(eventHeard("gameDownloadFinished"));
    EXPECT_FALSE(exists("/Games/Purchased/Game.qvx"));
}

TEST_F(InstallTest, EarlyFailuresAndTheQueueRules)
{
    // No URL: the install fails at once.
    QVGameInfo* bare = listedGame("com.test.bare", "");
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::string message;
    qv_downloadGame(bare, [](const char*, int error, const char* m) { message = std::to_string(error) + " " + m; },
                    nullptr);
    // No frame runs before this check, so the callback must come before qv_downloadGame returns.
    EXPECT_EQ(message, "-1 No URL or download path found");
    // A Downloading game is not queued again.
    qv_setGameInfoDownloadState(bare, kQVGameDownloadStateDownloading, 0);
    qv_addGameToDownloadQueue(bare);
    EXPECT_EQ(bare->downloadState, kQVGameDownloadStateDownloading);
    // With the cancel flag set the queue step only completes.
    qv_cancelGameDownloads();
    finishedRuns = 0;
    qv_downloadAllAvailableGames(runFinished, 1);
    qv_cancelGameDownloads();
    ASSERT_TRUE(waitDownloadsFinished());
    // A cancelled run still reports to its callback, once, and the next check shows that the
    // server was never asked for anything.
    EXPECT_EQ(finishedRuns, 1);
    EXPECT_EQ(rangesAsked().size(), 0u);
}

TEST_F(InstallTest, TemporaryArchiveNames)
{
    struct Case {
        const char* url;
        const char* path;
    };
    // Scheme, host and port are dropped and the remaining slashes become underscores, so archives
    // from different URL folders keep different names. The second case shows that the scheme may
    // be missing.
    for (Case c : {Case{"http://h/files/123/game.zip", "/tmp/files_123_game.zip"},
                   Case{"h:80/a/b.zip", "/tmp/a_b.zip"},
                   Case{"https://h/x.zip", "/tmp/x.zip"}}) {
        char out[512];
        qv_gameDownloadArchivePath(c.url, out, sizeof out);
        EXPECT_STREQ(out, c.path) << c.url;
    }
    // A name the validator refuses becomes a digest of the URL.
    for (std::string url : {std::string("http://h/"), "http://h/" + std::string(300, 'a'), std::string("http://h/..")}) {
        // The three names are refused for being empty, too long and "..".
        char out[512];
        qv_gameDownloadArchivePath(url.c_str(), out, sizeof out);
        std::string name = std::string(out).substr(5);
        EXPECT_EQ(std::string(out).substr(0, 5), "/tmp/") << url;
        // Past "/tmp/" there are 16 characters of digest and 4 of ".zip", whatever the length of
        // the URL.
        EXPECT_EQ(name.size(), 20u) << url;
        EXPECT_EQ(name.substr(16), ".zip");
    }
}

// --- Hostile archives ---------------------------------------------------------------

class HostileArchiveTest : public DownloadTest {};

TEST_F(HostileArchiveTest, EntriesOutsideTheFolderFailTheInstallAndWriteNothing)
{
    putFile("/Games/Purchased/keep.txt", "keep");
    // A file at the root of the disk that must keep its contents through every case.
    putFile("/evil", "original");
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::string top = "Game.qvx/";
    // Most cases put an acceptable entry before the bad one, so the install must leave nothing
    // behind even when the archive starts out well. The "<NUL>" mark becomes a real NUL byte in
    // makeZip().
    std::vector<Case> cases = {
        {"dot-dot", {{top, ""}, {top + "../../evil", "x"}}},
        {"dot-dot top", {{"../", ""}, {"../evil", "x"}}},
        {"absolute", {{top, ""}, {"/abs", "x"}}},
        {"backslash", {{top, ""}, {"a\\..\\b", "x"}}},
        {"drive", {{"C:/", ""}, {"C:/x", "x"}}},
        {"nul", {{top, ""}, {top + "a<NUL>b", "x"}}},
        {"top-level file", {{"qvxinfo", "x"}, {top + "main.qvz", "x"}}},
        {"empty top folder", {{"/", ""}, {"/x", "x"}}},
        {"empty component", {{top, ""}, {top + "a//b", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        L_events.clear();
        // Taken anew for each case, and before listedGame() writes its record, which is why the
        // library's data folder is left out of the comparison.
        auto before = snapshot();
        std::string url = serve(c.entries, std::string("hostile.zip"));
        // The pointer difference is the case's index, giving each game its own bundle ID, from
        // com.test.h0 to com.test.h8.
        QVGameInfo* game = listedGame(std::string("com.test.h") + std::to_string(&c - cases.data()), url);
        qv_startGameDownload(game, nullptr, 0);
        ASSERT_TRUE(waitDownloadsFinished());
        EXPECT_EQ(game->downloadState, kQVGameDownloadStateError);
        // Status 200 again: the transfer is fine and it is the unpack that refuses.
        EXPECT_TRUE(eventHeard("gameDownloadFinished nil 200 Error unzipping downloaded game"));
        // Only the library's own files and the kept archive changed.
        auto gameFiles = [](std::map<std::string, std::string> files) {
            // Works on a copy, as the map is passed by value. Snapshot keys have no leading slash.
            std::erase_if(files, [](const auto& file) {
                return file.first.rfind("System/Data/", 0) == 0 || file.first == "tmp/files_hostile.zip";
            });
            return files;
        };
        // Comparing the whole disk catches a stray file wherever it lands. "Game.qvx/../../evil"
        // taken from /tmp/unzip would become /tmp/evil, which the check of /evil alone would miss.
        EXPECT_EQ(gameFiles(snapshot()), gameFiles(before));
        // Matters most for the empty top folder: an empty name joined to the group's folder is the
        // group's folder itself, which an install must not replace.
        EXPECT_TRUE(exists("/Games/Purchased"));
        EXPECT_FALSE(exists("/tmp/unzip"));
        EXPECT_EQ(readFile("/evil"), "original");
        // Every case uses the same archive name, so a kept file would be resumed by the next case
        // and mix two archives.
        sd_delete("/tmp/files_hostile.zip", kSDDeleteRaw);
    }
}

TEST_F(HostileArchiveTest, HiddenAndSideEntriesAreSkipped)
{
    auto entries = bundleEntries("Game.qvx", "com.test.skip");
    // Unlike the entries of the test above, these do not fail the install: they are left out and
    // the rest is installed. The two dot files cover the bundle's own folder and a subfolder, and
    // the third entry is a second top folder.
    entries.push_back({"Game.qvx/.hidden", "h"});
    entries.push_back({"Game.qvx/sub/.DS_Store", "h"});
    entries.push_back({"__extra/Game.qvx/qvxinfo", "side"});
    std::string url = serve(entries);
    QVGameInfo* game = listedGame("com.test.skip", url);
    qv_startGameDownload(game, nullptr, 0);
    ASSERT_TRUE(waitDownloadsFinished());
    EXPECT_EQ(game->downloadState, kQVGameDownloadStateNone);
    EXPECT_TRUE(exists("/Games/Purchased/Game.qvx/main.qvz"));
    EXPECT_FALSE(exists("/Games/Purchased/Game.qvx/.hidden"));
    EXPECT_FALSE(exists("/Games/Purchased/Game.qvx/sub/.DS_Store"));
    EXPECT_FALSE(exists("/tmp/unzip/__extra"));
}

TEST(ZipEntryNames, TheValidatorTable)
{
    struct Case {
        std::string name;
        int safe;
    };
    // A trailing slash is fine, as folders are stored that way, but an empty component in the
    // middle is not. A control character and a 300-character name are refused too.
    for (const Case& c : std::vector<Case>{{"Game.qvx/", 1}, {"Game.qvx/a/b.txt", 1}, {"a", 1}, {"", 0},
                                           {"../x", 0}, {"a/../b", 0}, {"a/./b", 0}, {"/a", 0}, {"a\\b", 0},
                                           {"C:/a", 0}, {"a//b", 0}, {"a/\x01", 0}, {std::string(300, 'a'), 0}}) {
        EXPECT_EQ(qv_isSafeZipEntryName(c.name.c_str(), int(c.name.size())), c.safe) << c.name;
    }
    // Length 3 takes in the literal's own terminator, so the read stays within the array. The
    // validator must judge the stored length and not stop at the first NUL.
    EXPECT_EQ(qv_isSafeZipEntryName("ab", 3), 0);  // a NUL inside the stored name
}

}  // namespace
}  // namespace qvtest
