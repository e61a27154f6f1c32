// The library's files: what the writers put on disk, what the readers take
// back (and what they refuse), and the conversion of the older single file.
#include "library_fixture.h"

namespace qvtest {
namespace {

// Checks the library's readers and writers by calling them on a temporary disk and comparing exact
// bytes, return codes and record fields. makeLibrary builds a known library in memory, the writers
// put it on disk, and a reset followed by load() brings it back through the readers. Other tests
// skip the writers and hand crafted text to a reader, either as a file or as a string. Group and
// record pointers belong to the library, so a test copies what it needs before qv_resetGameList
// and looks the objects up again afterwards.
class FilesTest : public LibraryTest {
protected:
    // A small library: a Purchased group with one game and a Custom group
    // referring to it.
    QVGameGroup* purchased = nullptr;
    // Both group pointers stay null until makeLibrary runs, and masked() follows both, so it may
    // only be called after that.
    QVGameGroup* custom = nullptr;
    QVGameInfo* game = nullptr;

    // Builds the library in memory; the tests then call the writers themselves. The values are
    // chosen to show differences between the files: a title longer than the flat list keeps, a
    // download state that the two formats write as different numbers, and an icon on one group
    // only.
    void makeLibrary()
    {
        // The pool is set up first because the game's record is taken from it below.
        qv_ensureGameInfoPool();
        purchased = qv_groupWithName("Purchased", kQVGameGroupTypePurchased, 1);
        custom = qv_groupWithName("Favourites", kQVGameGroupTypeCustom, 1);
        custom->icon = 3;
        game = qv_getGameInfoObjectFromPool();
        // A fixed UUID makes the record's file name, games/game0uuid.json, known to the tests.
        qv_setGameInfoUUID(game, "game0uuid", -1);
        qv_setGameInfoTitle(game, "Crank Quest Deluxe", -1);
        qv_setGameInfoBundleID(game, "com.example.crankquest", -1);
        qv_setGameInfoPath(game, "/Games/Purchased/crankquest.qvx", -1);
        qv_setGameInfoStudio(game, "Example Studio", -1);
        qv_setGameInfoVersion(game, "2.0", -1);
        qv_setGameInfoBuildNumber(game, "41", -1);
        qv_setGameInfoURL(game, "https://example.com/cq.zip", -1);
        game->totalDownloadBytes = 1000;
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloading, 0);
        game->diskSize = 2048;
        game->dateAdded = 100;
        qv_setGameInfoLastLaunchedDate(game, 200);
        // The same record goes into both groups, so the custom group holds a reference and not a
        // second copy.
        qv_insertGameAtIndex(game, purchased, 0, 0);
        qv_insertGameAtIndex(game, custom, 0, 0);
    }
    // The result ends in a slash, so callers append a file name directly.
    std::string folderOf(QVGameGroup* g) { return std::string("/System/Data/groups/") + g->UUID + "/"; }
    // Replaces the random group UUIDs by names so goldens stay readable.
    std::string masked(std::string text)
    {
        // Each search starts again from the beginning and ends because the names put in do not
        // contain the UUID. The UUID must not be empty: an empty search text is found at position
        // 0 each time and the loop would not end.
        for (auto [g, name] : {std::pair{purchased, "<purchased>"}, std::pair{custom, "<custom>"}}) {
            size_t at;
            while ((at = text.find(g->UUID)) != std::string::npos) text.replace(at, strlen(g->UUID), name);
        }
        return text;
    }
};

// The comparisons are byte for byte, so member order, tabs and the missing newline at the end of
// the JSON files count as part of the format. Any change to a writer's layout has to be made here
// too.
TEST_F(FilesTest, WritersProduceTheLibraryFormats)
{
    makeLibrary();
    qv_writeGroupInfo();
    qv_writeFlatGroupGameInfo(purchased);
    qv_writeFlatGroupGameInfo(custom);
    qv_writeGameInfo(game, purchased);

    // Only the group with an icon gets an "icon" member: it is absent for Purchased and 3 for
    // Favourites.
    EXPECT_EQ(masked(readFile("/System/Data/groups.json")),
              "{\n\t\"groupCount\":2,\n\t\"groups\": [\n"
              "\t\t {\n\t\t\t\"UUID\":\"<purchased>\",\n\t\t\t\"name\":\"Purchased\",\n\t\t\t\"type\":1,\n"
              "\t\t\t\"gameCount\":1\n\t\t},\n"
              "\t\t {\n\t\t\t\"UUID\":\"<custom>\",\n\t\t\t\"name\":\"Favourites\",\n\t\t\t\"type\":5,\n"
              "\t\t\t\"icon\":3,\n\t\t\t\"gameCount\":1\n\t\t}\n\t]\n}");
    // Downloading is 3 in the flat list, 1 in the record file.
    EXPECT_EQ(readFile(folderOf(purchased) + "gameinfo.txt"),
              "1\ngame0uuid\n/Games/Purchased/crankquest.qvx\nCrank Qu\n200\n2048\n1\n3\n");
    // A custom group's list has the header line and then just the UUID, since the values
    // themselves are kept with the Purchased group.
    EXPECT_EQ(readFile(folderOf(custom) + "gameinfo.txt"), "1\ngame0uuid\n");
    // The record file holds the full title where the flat list has "Crank Qu", and adds details
    // the flat list lacks, such as studio, version and URL.
    EXPECT_EQ(readFile(folderOf(purchased) + "games/game0uuid.json"),
              "{\n\t\"UUID\":\"game0uuid\",\n\t\"title\":\"Crank Quest Deluxe\",\n"
              "\t\"bundleID\":\"com.example.crankquest\",\n\t\"path\":\"/Games/Purchased/crankquest.qvx\",\n"
              "\t\"studio\":\"Example Studio\",\n\t\"version\":\"2.0\",\n\t\"buildNumberString\":\"41\",\n"
              "\t\"url\":\"https://example.com/cq.zip\",\n\t\"totalDownloadBytes\":1000,\n\t\"installed\":1,\n"
              "\t\"downloadState\":1,\n\t\"diskSize\":2048,\n\t\"dateAdded\":100,\n\t\"lastLaunched\":200\n}");
    // Nothing is left behind in the temporary folder.
    EXPECT_TRUE(fs::is_empty(disk.path() + "/System/tmp"));
}

// The round trip runs in two stages: load() restores what the flat lists hold, then
// qv_readGameData fills in the rest from the record file. Checking between the two shows which
// values come from where.
TEST_F(FilesTest, WriteResetAndLoadGiveEqualRecords)
{
    makeLibrary();
    // A game stored as downloading is read back as available for download, so the state is set to
    // none before writing.
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 0);
    qv_writeGroupInfo();
    qv_writeGameListInfoForGroup(purchased, 0);
    qv_writeFlatGroupGameInfo(custom);
    qv_writeGameInfo(game, purchased);
    // The struct is copied by value because the reset below makes the library let go of the record
    // that game points to.
    QVGameInfo before = *game;
    std::string purchasedUUID = purchased->UUID;
    // The recorded path needs a real bundle, so that the load's scan of the disk has something to
    // match the record with.
    addBundle("/Games/Purchased/crankquest.qvx");

    qv_resetGameList();
    load();
    QVGameGroup* p = group("Purchased", kQVGameGroupTypePurchased);
    ASSERT_NE(p, nullptr);
    // An equal UUID shows that the group was read from groups.json; a newly made group would have
    // a new one.
    EXPECT_EQ(purchasedUUID, p->UUID);
    ASSERT_EQ(p->games.count, 1u);
    QVGameInfo* back = gameAt(p, 0);
    EXPECT_STREQ(back->UUID, before.UUID);
    EXPECT_STREQ(back->title, "Crank Qu");  // the flat list's 8 characters until the details load
    // Loading the library does not read the record files, which is why the title is still the
    // short one here.
    EXPECT_EQ(back->detailsLoaded, 0);
    qv_readGameData(p, back);
    for (auto [got, want] : {std::pair{back->title, before.title}, {back->bundleID, before.bundleID},
                             {back->path, before.path}, {back->studio, before.studio},
                             {back->version, before.version}, {back->buildNumber, before.buildNumber},
                             {back->url, before.url}}) {
        EXPECT_STREQ(got, want);
    }
    EXPECT_EQ(back->totalDownloadBytes, before.totalDownloadBytes);
    EXPECT_EQ(back->diskSize, before.diskSize);
    EXPECT_EQ(back->dateAdded, before.dateAdded);
    EXPECT_EQ(back->lastLaunched, before.lastLaunched);
    EXPECT_EQ(back->installedState, before.installedState);
    QVGameGroup* c = qv_existingGroupNamed("Favourites");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->icon, 3);
    ASSERT_EQ(c->games.count, 1u);
    // Comparing pointers shows that the custom group's UUID line was resolved to the Purchased
    // group's own record.
    EXPECT_EQ(gameAt(c, 0), back);
    // The game was launched at 200 and is listed in two groups, yet it is counted once.
    EXPECT_EQ(qv_getRecentlyPlayedGameCount(), 1);
}

// The input covers what the conversion changes: a download in progress, a build number given as an
// integer, a group with the name "Games" and a game without a UUID.
TEST_F(FilesTest, TheOlderGameListIsConvertedOnce)
{
    putFile("/System/Data/games.json",
            R"([{"name": "Purchased", "type": 1, "games": [
                  {"UUID": "old1", "title": "Old One", "path": "/Games/Purchased/old.qvx", "installed": 2,
                   "downloadState": 3, "lastLaunched": 50, "buildNumber": 99, "url": "https://x/old"}]},
                {"name": "Games", "type": 3, "games": [{"title": "Side", "path": "/Games/User/side.qvx"}]}])");
    addBundle("/Games/Purchased/old.qvx");
    addBundle("/Games/User/side.qvx");
    load();
    EXPECT_TRUE(exists("/System/Data/groups.json"));
    EXPECT_TRUE(exists("/System/Data/games.json"));  // left in place; groups.json wins from now on
    QVGameGroup* p = group("Purchased", kQVGameGroupTypePurchased);
    ASSERT_EQ(p->games.count, 1u);  // found on disk by path, not added again
    QVGameInfo* old = gameAt(p, 0);
    EXPECT_EQ(old->installedState, kQVGameStateFreshlyInstalled);
    // The older file said 3, downloading. It becomes available for download, as it also does when
    // a record file is read.
    EXPECT_EQ(old->downloadState, kQVGameDownloadStateDownloadAvailable);
    EXPECT_STREQ(old->buildNumber, "0");  // the record starts with "0", which is not empty
    EXPECT_EQ(qv_getWrappedGameCount(), 1);
    // The older group "Games" of type 3 comes back under the name "User", with its game kept.
    EXPECT_EQ(titles(group("User", kQVGameGroupTypeUser)), std::vector<std::string>{"Side"});

    // The second load reads groups.json: a change made since stays.
    qv_setGameInfoDiskSize(old, 777);
    // The new size is only in memory until the flat list is written, and reload() drops the
    // memory. games.json has no disk size, so 777 can survive only if the second load leaves that
    // file alone.
    qv_writeFlatGroupGameInfo(p);
    reload();
    EXPECT_EQ(gameAt(group("Purchased", kQVGameGroupTypePurchased), 0)->diskSize, 777);
}

// The title is a number where text is expected, so decoding stops after the path has already been
// taken.
TEST_F(FilesTest, AGameListThatDoesNotDecodeIsDeletedAndTheDiskRebuildsTheLibrary)
{
    // The record read before the failure was entered by its path: it goes
    // with the failed file and the scan finds its bundle anew.
    putFile("/System/Data/games.json",
            R"([{"name": "Purchased", "type": 1, "games": [{"path": "/Games/Purchased/x.qvx", "title": 5}]}])");
    addBundle("/Games/Purchased/x.qvx");
    addBundle("/Games/User/found.qvx");
    load();
    // A failed file is deleted, whereas one that was converted stays in place.
    EXPECT_FALSE(exists("/System/Data/games.json"));
    // The title "x" comes from the bundle's file name. A single entry shows that the half-read
    // record neither hides the bundle from the scan nor appears beside it.
    EXPECT_EQ(titles(group("Purchased", kQVGameGroupTypePurchased)), std::vector<std::string>{"x"});
    EXPECT_EQ(titles(group("User", kQVGameGroupTypeUser)), std::vector<std::string>{"found"});
}

// A flat list starts with a header line, followed by eight-line entries less one: UUID, path,
// title, last launch, disk size, installed state and download state.
TEST_F(FilesTest, FlatListReaderCases)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"plain", "1\na\n/Games/Testing/a.qvx\nAlpha\n0\n10\n1\n0\n", {"Alpha"}},
        {"no final newline loses the line", "1\na\n/Games/Testing/a.qvx\nAlpha\n0\n10\n1\n0", {"Alpha"}},
        {"crlf", "1\r\na\r\n/Games/Testing/a.qvx\r\nAlpha\r\n0\r\n10\r\n1\r\n0\r\n", {"Alpha"}},
        {"header only", "1\n", {}},
        {"no newline at all", "1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting over gives each case an empty group with its own UUID, and the file is put in
        // that group's folder.
        qv_resetGameList();
        qv_ensureGameInfoPool();
        QVGameGroup* g = qv_groupWithName("Testing", kQVGameGroupTypeTesting, 1);
        putFile(std::string("/System/Data/groups/") + g->UUID + "/gameinfo.txt", c.text);
        // Even a list without games, or a header without a newline, counts as read; only the
        // absent file at the end of the test gives -1.
        EXPECT_EQ(qv_readFlatGroupGameInfo(g), 1);
        EXPECT_EQ(titles(g), c.titles);
        // The header-only cases leave the group empty, so there is no first game to look at.
        if (!c.titles.empty()) {
            EXPECT_STREQ(gameAt(g, 0)->path, "/Games/Testing/a.qvx");
            EXPECT_EQ(gameAt(g, 0)->diskSize, 10);
            // Without its final line the download state keeps its start value.
            EXPECT_EQ(gameAt(g, 0)->downloadState, 0);
        }
    }
    // The new group has a new UUID and so an empty folder; the files of the earlier cases lie in
    // other groups' folders.
    qv_resetGameList();
    qv_ensureGameInfoPool();
    QVGameGroup* g = qv_groupWithName("Testing", kQVGameGroupTypeTesting, 1);
    EXPECT_EQ(qv_readFlatGroupGameInfo(g), -1);  // no file
}

// A record's UUID becomes part of a file path, so ".." from the file is not kept. The game itself
// is, under a generated UUID.
TEST_F(FilesTest, AFlatListUUIDThatCannotNameAFileGetsAFreshOne)
{
    qv_ensureGameInfoPool();
    QVGameGroup* g = qv_groupWithName("Testing", kQVGameGroupTypeTesting, 1);
    putFile(std::string("/System/Data/groups/") + g->UUID + "/gameinfo.txt",
            "1\n..\n/Games/Testing/a.qvx\nAlpha\n0\n10\n1\n0\n");
    qv_readFlatGroupGameInfo(g);
    ASSERT_EQ(g->games.count, 1u);
    // With its terminator, a generated UUID of 31 characters takes 32 bytes.
    EXPECT_EQ(strlen(gameAt(g, 0)->UUID), 31u);
    EXPECT_TRUE(qv_isSafePathComponent(gameAt(g, 0)->UUID));
}

TEST_F(FilesTest, GroupsFileReaderCases)
{
    const char* kGroup = R"({"UUID": "g1", "name": "Purchased", "type": 1, "gameCount": 0})";
    struct Case {
        const char* name;
        std::string text;
        int accepted;
        std::vector<std::string> groups;
    };
    // Acceptance depends on whether the announced number of groups was reached before the error.
    // With a count of 1, one group followed by "!" gives 1; with a count of 2, the same group
    // followed by "!" gives 0. A group dropped for its UUID does not make the text fail, although
    // one of two remains.
    const Case cases[] = {
        {"plain", std::string(R"({"groupCount": 1, "groups": [)") + kGroup + "]}", 1, {"Purchased"}},
        {"decode fails after all groups", std::string(R"({"groupCount": 1, "groups": [)") + kGroup + "], !", 1,
         {"Purchased"}},
        {"decode fails before all groups", std::string(R"({"groupCount": 2, "groups": [)") + kGroup + ", !", 0,
         {"Purchased"}},
        {"empty", R"({"groupCount": 0, "groups": []})", 1, {}},
        {"type given as text", R"({"groupCount": 2, "groups": [{"UUID": "g1", "type": "1"}]})", 0, {""}},
        {"a UUID that names another folder is dropped",
         std::string(R"({"groupCount": 2, "groups": [{"UUID": "../../Games", "name": "Bad", "type": 5}, )") + kGroup +
             "]}",
         1, {"Purchased"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv_resetGameList();
        EXPECT_EQ(qv_decodeGroupsText(c.text.c_str()), c.accepted);
        // The list is compared for refused texts too, because groups read before the error stay in
        // it. In the case with the type as text, that is a group without a name, which
        // groupNames() shows as "".
        EXPECT_EQ(groupNames(), c.groups);
    }
}

TEST_F(FilesTest, RecordFileReaderCases)
{
    struct Case {
        const char* name;
        const char* text;
        int decoded;
        const char* buildNumber;
        const char* title;
        int installed;
        int modified;
    };
    // The modified flag tells whether a value shared with the flat list changed. An installed
    // state going from 1 to 3 sets it, while a title going from "Flat" to "Flat Title" does not.
    // Where decoding stops at "installed", the title before it is kept and the build number after
    // it is never reached, so it stays "0".
    const Case cases[] = {
        {"integer build number leaves 0", R"({"buildNumber": 1234, "installed": 1})", 1, "0", "Flat", 1, 0},
        {"build number text", R"({"buildNumberString": "12", "title": "Flat Title"})", 1, "12", "Flat Title", 1, 0},
        {"installed as a string stops with earlier members kept",
         R"({"title": "Changed", "installed": "2", "buildNumberString": "5"})", 0, "0", "Changed", 1, 0},
        {"installed changes the flat list", R"({"installed": 3})", 1, "0", "Flat", 3, 1},
        {"downloading reads as available", R"({"downloadState": 3})", 1, "0", "Flat", 1, 1},
        {"nested members are not the record's", R"({"x": {"installed": 3}})", 1, "0", "Flat", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv_ensureGameInfoPool();
        QVGameInfo* g = qv_getGameInfoObjectFromPool();
        qv_setGameInfoTitle(g, "Flat", -1);
        // Starting at -1 shows that the decoder writes the flag even when nothing changed.
        int modified = -1;
        EXPECT_EQ(qv_decodeGameRecordText(g, c.text, &modified), c.decoded);
        EXPECT_STREQ(g->buildNumber, c.buildNumber);
        EXPECT_STREQ(g->title, c.title);
        EXPECT_EQ(g->installedState, c.installed);
        EXPECT_EQ(modified, c.modified);
        // The details count as loaded even when decoding failed, unlike the case of a missing file
        // in the next test.
        EXPECT_EQ(g->detailsLoaded, 1);
        EXPECT_STREQ(g->bundleID, "0");  // an empty bundle id becomes "0"
        // The record goes back after each case, and the next case takes one with start values.
        qv_deallocGameInfo(g);
    }
}

TEST_F(FilesTest, AMissingRecordFileKeepsTheFlatValuesAndTriesAgain)
{
    addBundle("/Games/User/plain.qvx");
    load();
    QVGameGroup* user = group("User", kQVGameGroupTypeUser);
    QVGameInfo* g = gameAt(user, 0);
    std::string folder = std::string("/System/Data/groups/") + user->UUID + "/";
    fs::remove(disk.path() + folder + "games/" + g->UUID + ".json");
    // Clearing the flag makes the next getter look for the record file, which was just removed.
    g->detailsLoaded = 0;
    EXPECT_STREQ(qv_getGameInfoStudio(g), "Test Studio");  // from the bundle's metadata
    EXPECT_EQ(g->detailsLoaded, 0);
    EXPECT_TRUE(exists(folder + "games/" + g->UUID + ".json"));  // the merge wrote it again
    // This second getter finds the file that the first one caused to be written, and only now is
    // the flag set.
    EXPECT_STREQ(qv_getGameInfoTitle(g), "Library Test Game");
    EXPECT_EQ(g->detailsLoaded, 1);
}

TEST_F(FilesTest, WriteFailuresAreLoggedAndLeaveTheOldFile)
{
    makeLibrary();
    qv_writeGroupInfo();
    std::string old = readFile("/System/Data/groups.json");
    // The changed icon would alter groups.json, so finding the old text at the end proves that the
    // failed write did not touch it.
    purchased->icon = 9;

    // The destination cannot be replaced (a folder with something in it).
    std::string record = folderOf(purchased) + "games/game0uuid.json";
    // Putting a file below the record's path makes a folder named game0uuid.json, and a file
    // cannot be renamed over a folder.
    putFile(record + "/blocker", "x");
    qv_writeGameInfo(game, purchased);
    // Reading the last line of an empty log would be undefined, so the test stops here if nothing
    // was logged.
    ASSERT_FALSE(logLines().empty());
    // Only the start is compared, since the name of the temporary file is not fixed; the
    // destination is looked for separately.
    EXPECT_TRUE(logLines().back().text.starts_with("Error renaming game info file '/System/tmp/"))
        << logLines().back().text;
    EXPECT_NE(logLines().back().text.find("' -> '" + record + "'"), std::string::npos);
    EXPECT_TRUE(exists(record + "/blocker"));

    // The temporary file cannot be made.
    fs::remove_all(disk.path() + "/System/tmp");
    // With a plain file at /System/tmp, no path below it can be opened, so the write fails before
    // any rename.
    putFile("/System/tmp", "a file where the folder goes");
    qv_writeGroupInfo();
    EXPECT_TRUE(logLines().back().text.starts_with("Error opening group info file '/System/tmp/"))
        << logLines().back().text;
    EXPECT_EQ(readFile("/System/Data/groups.json"), old);
}

}  // namespace
}  // namespace qvtest
