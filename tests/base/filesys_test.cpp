/*
 * Runs the sd_ file functions and make_pwdpath against a temporary folder that plays the device's
 * disk, then checks the outcome from the host side with the standard library. The fixture installs
 * a game whose bundle stays unchanged while its writes go to a data folder, and most tests compare
 * those two places. Device paths go into the sd_ calls; bundle() and data() give the matching host
 * paths. The working path, bundle id, system flag, version and errno are shared by the whole
 * process, so SetUp sets them before each test. Some tests also read the log of disk requests to
 * show that a call was refused before reaching the disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "system/quorvane.h"
#include "base/util.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so tests that care about absence ask fs::exists
// instead.
std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bypasses the sd_ functions, which lets a test plant files in the bundle too. Parent folders come
// first because ofstream does not create them, and the temporary stream closes at the end of its
// statement, so the bytes are written before the next call.
void writeHost(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads from the current position, not from the start. A read error ends the loop just like end of
// file.
std::string readAll(SDFileHandle* f)
{
    std::string out;
    char buf[64];
    int n;
    while ((n = sd_read(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

// The userdata must point to a vector of strings; each name is copied into it, and repeated
// listings append.
void collect(const char* name, void* userdata) { static_cast<std::vector<std::string>*>(userdata)->push_back(name); }

// A game installed at /Games/Foo.qvx with bundle id com.example.foo, on a
// disk that is a plain temporary folder.
class GameFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::useDiskFolder(disk.path());
        for (const char* folder : {"Data", "Games", "Shared", "System", "Scores"}) fs::create_directories(disk / folder);
        writeHost(bundle("level.txt"), "bundle");
        writeHost(bundle("sub/dir/deep.txt"), "deep");
        // Set before the path and the id because the data folder depends on it:
        // /Data/com.example.foo/ here, /System/Data/ for a system game.
        qvtest::setSystemGame(false);
        // New enough that listings leave out hidden names unless asked;
        // ListingMergesBundleAndDataOnce lowers it to see the older behaviour.
        qvxversion = 20000;
        sd_setAllowsDataMasking(1);
        ASSERT_EQ(sd_setWorkingPath("/Games/Foo.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.foo"), 0);
        // Error texts come from errno, so anything left by the setup calls would show up in a test
        // that expects "No error".
        errno = 0;
    }
    void TearDown() override
    {
        // These globals outlive the fixture, so they are put back for whatever test runs next.
        qvtest::setSystemGame(true);
        qvxversion = 0;
    }
    std::string bundle(const std::string& rel) const { return disk / ("Games/Foo.qvx/" + rel); }
    // SetUp creates Data but not the game's own folder inside it, so tests start with no data
    // copy.
    std::string data(const std::string& rel) const { return disk / ("Data/com.example.foo/" + rel); }

    // The marker keeps a failed open apart from an empty file, which would give an empty string.
    std::string readDevice(const char* path, int mode)
    {
        SDFileHandle* f = sd_open(path, mode);
        if (f == nullptr) return "<none>";
        std::string s = readAll(f);
        sd_close(f);
        return s;
    }
    bool writeDevice(const char* path, int mode, const std::string& bytes)
    {
        SDFileHandle* f = sd_open(path, mode);
        if (f == nullptr) return false;
        bool ok = sd_write(f, bytes.data(), uint32_t(bytes.size())) == int(bytes.size());
        // The close stands left of &&, so the handle is released even after a short write, and a
        // failing close also makes the result false.
        return sd_close(f) == 0 && ok;
    }

    qvtest::TempDir disk;
};

}  // namespace

TEST_F(GameFiles, WritesLandInTheDataFolderAndSpareTheBundle)
{
    // Append to a bundle file: the bundle's bytes are copied first. The data
    // folder does not exist yet; the copy still finds its place.
    ASSERT_TRUE(writeDevice("level.txt", kSDOpenAppend, "+more"));
    EXPECT_EQ(readHost(data("level.txt")), "bundle+more");
    EXPECT_EQ(readHost(bundle("level.txt")), "bundle");

    // Masking: the data copy is what mode 3 reads; mode 1 reads the bundle.
    EXPECT_EQ(readDevice("level.txt", 0), "bundle+more");
    // Both copies exist by now with different bytes, so the text returned tells which one a mode
    // picked.
    EXPECT_EQ(readDevice("level.txt", kSDOpenRead), "bundle");
    EXPECT_EQ(readDevice("level.txt", kSDOpenReadData), "bundle+more");
}

TEST_F(GameFiles, CopyOnWriteMakesTheFoldersOfTheName)
{
    // Read-write open of a bundle file deep in folders: copied, then opened.
    SDFileHandle* f = sd_open("sub/dir/deep.txt", kSDOpenRead | kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f), "deep");
    // Reading to the end left the position at 4, so these bytes land after "deep" and give
    // "deeper".
    ASSERT_EQ(sd_write(f, "er", 2), 2);
    sd_close(f);
    EXPECT_EQ(readHost(data("sub/dir/deep.txt")), "deeper");
    EXPECT_EQ(readHost(bundle("sub/dir/deep.txt")), "deep");
}

TEST_F(GameFiles, WriteOnlyOpenTruncatesTheCopyAndAppendWinsOverWrite)
{
    // Nothing of "bundle" may remain: a write-only open starts from an empty data file.
    ASSERT_TRUE(writeDevice("level.txt", kSDOpenWrite, "new"));
    EXPECT_EQ(readHost(data("level.txt")), "new");
    // With both bits set, "er" must follow "new"; had the write mode won, the file would hold just
    // "er".
    ASSERT_TRUE(writeDevice("level.txt", kSDOpenWrite | kSDOpenAppend, "er"));
    EXPECT_EQ(readHost(data("level.txt")), "newer");
    EXPECT_EQ(readHost(bundle("level.txt")), "bundle");
}

TEST_F(GameFiles, PermissionsFileOfTheGameIsRenamed)
{
    ASSERT_TRUE(writeDevice("Permissions", kSDOpenWrite, "mine"));
    EXPECT_EQ(readHost(data("Persimmons")), "mine");
    EXPECT_FALSE(fs::exists(data("Permissions")));
    // Plants a file under the real name next to the game's renamed one. The game still gets its
    // own file, even when it spells the path with "/./", while the full path with the raw flag
    // reaches this one.
    writeHost(data("Permissions"), "runtime's");
    EXPECT_EQ(readDevice("/./Permissions", kSDOpenReadData), "mine");
    EXPECT_EQ(readDevice("/Data/com.example.foo/Permissions", kSDOpenReadData | kSDOpenRaw), "runtime's");
}

TEST_F(GameFiles, StatLooksInTheDataFolderFirst)
{
    writeHost(data("level.txt"), "longer data copy");
    // The data copy has 16 bytes and the bundle file 6, so the size shows which was used. The next
    // file exists in the bundle alone and is still found.
    EXPECT_EQ(sd_filesize("level.txt"), 16);
    EXPECT_EQ(sd_filesize("sub/dir/deep.txt"), 4);
    EXPECT_EQ(sd_filesize("missing"), -1);
    EXPECT_STREQ(sd_geterr(), "No such file");

    int year = 0, month = 0;
    // Success is 1 here, not 0 as in most sd_ calls, and fields the caller does not want may be
    // null.
    EXPECT_EQ(sd_modtime("level.txt", &year, &month, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_GE(year, 2000);
    // The expected value comes from sd_stat on the same file, so the check depends on neither the
    // clock nor the time zone.
    EXPECT_EQ(sd_modtimeEpoch("level.txt"), [&] {
        SDFileStat st;
        sd_stat("level.txt", &st);
        return sd_fileStatToEpoch(&st);
    }());
    EXPECT_EQ(sd_modtimeEpoch("missing"), 0u);
}

TEST_F(GameFiles, DeleteReachesOnlyTheDataFolder)
{
    EXPECT_EQ(sd_delete("level.txt", 0), -1);  // only in the bundle
    EXPECT_TRUE(fs::exists(bundle("level.txt")));

    writeHost(data("tree/a.txt"), "a");
    // A hidden file and a nested folder must both be gone before the folder itself can be deleted.
    writeHost(data("tree/.hidden"), "h");
    writeHost(data("tree/inner/b.txt"), "b");
    EXPECT_EQ(sd_delete("tree", 0), -1);  // not empty
    EXPECT_EQ(sd_delete("tree", kSDDeleteRecursive), 0);
    EXPECT_FALSE(fs::exists(data("tree")));
    // Deleting a tree leaves the data folder itself in place.
    EXPECT_TRUE(fs::exists(data("")));
}

TEST_F(GameFiles, RenameStaysInTheDataFolder)
{
    writeHost(data("old.txt"), "x");
    // A leading slash does not leave the data folder: "/new.txt" and "new.txt" name the same file.
    EXPECT_EQ(sd_rename("old.txt", "/new.txt"), 0);
    EXPECT_EQ(readHost(data("new.txt")), "x");
    EXPECT_EQ(sd_rename("level.txt", "moved.txt"), -1);  // a bundle file cannot be moved
    EXPECT_TRUE(fs::exists(bundle("level.txt")));
}

TEST_F(GameFiles, MakePathCreatesEachFolder)
{
    // The game's data folder does not exist yet, so it has to be created along with x and y; the
    // trailing slash adds no further folder.
    EXPECT_EQ(sd_mkpath("x/y/"), 0);
    EXPECT_TRUE(fs::is_directory(data("x/y")));
    EXPECT_EQ(sd_mkpath("p/q"), 0);
    EXPECT_TRUE(fs::is_directory(data("p/q")));
    EXPECT_EQ(sd_mkparentpath("m/n/file.txt"), 0);
    EXPECT_TRUE(fs::is_directory(data("m/n")));
    EXPECT_FALSE(fs::exists(data("m/n/file.txt")));

    qvtest::clearDiskRequests();
    // The name has no folder part, so there is nothing to create and the disk is not asked at all.
    // The log was cleared just before, since the earlier calls filled it.
    EXPECT_EQ(sd_mkparentpath("plain.txt"), 0);
    EXPECT_TRUE(qvtest::diskRequests().empty());

    writeHost(data("afile"), "");
    EXPECT_EQ(sd_mkpath("afile/sub"), -1);  // a file in the way
}

TEST_F(GameFiles, ListingMergesBundleAndDataOnce)
{
    writeHost(bundle("list/a.txt"), "");
    writeHost(bundle("list/c.txt"), "");
    writeHost(bundle("list/b/x"), "");
    writeHost(bundle("list/.hidden"), "");
    writeHost(data("list/c.txt"), "");
    writeHost(data("list/B.txt"), "");

    std::vector<std::string> names;
    ASSERT_EQ(sd_listfiles("/list", collect, &names, 0), 0);
    // Names sort by byte value, so "B.txt" precedes "a.txt". The folder gets a trailing slash,
    // c.txt appears once although both places have it, and the hidden file is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a.txt", "b/", "c.txt"}));

    // Older games always see hidden names.
    qvxversion = 11101;
    names.clear();
    ASSERT_EQ(sd_listfiles("list", collect, &names, 0), 0);
    // A dot has a lower byte value than any letter, so the hidden name comes first.
    EXPECT_EQ(names.front(), ".hidden");

    EXPECT_EQ(sd_listfiles("nowhere", collect, &names, 0), -1);
}

TEST_F(GameFiles, ListingGrowsPastItsFirstBlock)
{
    // Starting at 100 keeps every number three digits long, so byte order equals numeric order and
    // the first and last names are known: f100 and f169.
    for (int i = 0; i < 70; i++) writeHost(data("many/f" + std::to_string(100 + i)), "");
    std::vector<std::string> names;
    ASSERT_EQ(sd_listfiles("many", collect, &names, 0), 0);
    ASSERT_EQ(names.size(), 70u);
    EXPECT_EQ(names.front(), "f100");
    EXPECT_EQ(names.back(), "f169");
}

TEST_F(GameFiles, ErrorTextIsReadOnce)
{
    EXPECT_STREQ(sd_geterr(), "No error");
    EXPECT_EQ(sd_open("missing.txt", kSDOpenRead), nullptr);
    // Asking for the number does not clear the error, so the text is still available on the next
    // line; reading the text does clear it.
    EXPECT_EQ(sd_geterrno(), ENOENT);
    EXPECT_STREQ(sd_geterr(), "No such file");
    EXPECT_STREQ(sd_geterr(), "No error");

    struct {
        int number;
        const char* text;
    } table[] = {{EACCES, "Permission denied"}, {EINVAL, "Invalid argument"}, {EMFILE, "Too many open files"},
                 {ENFILE, "Too many open files"}, {ENOSPC, "Device out of space"}, {99, "Unknown error, errno=99"}};
    for (auto& row : table) {
        // Setting errno by hand is enough, because the text is looked up when asked for. Numbers
        // without an entry fall back to a text that carries the number, as 99 does.
        errno = row.number;
        EXPECT_STREQ(sd_geterr(), row.text);
    }
}

TEST_F(GameFiles, MissingArgumentsAreInvalid)
{
    SDFileHandle* f = sd_open("level.txt", kSDOpenRead);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sd_write(f, nullptr, 3), -1);
    EXPECT_EQ(sd_geterrno(), EINVAL);
    EXPECT_EQ(sd_truncate(f, -1), -1);
    // A null buffer moves the position without storing anything: skipping 3 bytes of "bundle"
    // leaves "dle" for the read below.
    EXPECT_EQ(sd_read(f, nullptr, 3), 3);  // skips
    EXPECT_EQ(sd_tell(f), 3);
    EXPECT_EQ(readAll(f), "dle");
    sd_close(f);

    // Cleared so the check after the close can show that closing null fails without setting an
    // error.
    errno = 0;
    EXPECT_EQ(sd_close(nullptr), -1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(sd_ungetc(nullptr, 'x'), 0);
    EXPECT_EQ(sd_open(nullptr, 1), nullptr);
    EXPECT_EQ(sd_read(nullptr, nullptr, 1), -1);
    EXPECT_EQ(sd_stat(nullptr, nullptr), -1);
    EXPECT_EQ(sd_listfiles("x", nullptr, nullptr, 0), -1);
    EXPECT_EQ(sd_geterrno(), EINVAL);
}

// Paths a game outside the system must not get: each is refused before the
// platform table is asked for anything.
TEST_F(GameFiles, HostilePathsAreRefusedBeforeTheTable)
{
    // A single path component of 300 characters, refused for its length with EINVAL; paths that
    // climb too high get EACCES.
    const std::string longName(300, 'a');
    // Depth decides the climbing cases. In "a/../../b" it goes 1, 0, -1, so the path leaves its
    // root although it starts inside. "/../Games/Other.qvx/x" fails at its first step, whatever
    // follows.
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {"../x", EACCES},     {"/Shared/../../etc", EACCES}, {"Data/../../z", EACCES},
        {"a/../../b", EACCES}, {"..", EACCES},               {"/../Games/Other.qvx/x", EACCES},
        {longName, EINVAL},    {"dir/" + longName, EINVAL},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const char* p = c.path.c_str();
        qvtest::clearDiskRequests();
        std::string step;
        auto expectRefused = [&](bool refused, const char* what) {
            EXPECT_TRUE(refused) << what << " " << c.path;
            if (refused) {
                EXPECT_EQ(errno, c.error) << what << " " << c.path;
            }
            // Reset after each call, so the next refusal has to set its own error and cannot pass
            // on a leftover.
            errno = 0;
        };
        expectRefused(sd_open(p, kSDOpenWrite) == nullptr, "write");
        expectRefused(sd_open(p, kSDOpenAppend) == nullptr, "append");
        expectRefused(sd_open(p, 0) == nullptr, "read");
        expectRefused(sd_stat(p, nullptr) == -1, "stat");
        expectRefused(sd_delete(p, kSDDeleteRecursive) == -1, "delete");
        expectRefused(sd_mkdir(p) == -1, "mkdir");
        expectRefused(sd_mkpath(p) == -1, "mkpath");
        expectRefused(sd_rename(p, "ok.txt") == -1, "rename from");
        // Either name alone is enough for a refusal, so the bad path is tried on both sides of the
        // rename.
        expectRefused(sd_rename("ok.txt", p) == -1, "rename to");
        expectRefused(sd_opendir(p) == nullptr, "opendir");
        expectRefused(sd_listfiles(p, collect, &names, 1) == -1, "listfiles");
        // Large enough for any path in the table, so a refusal cannot be blamed on the buffer.
        char buffer[1024];
        expectRefused(make_pwdpath(p, buffer, sizeof buffer) == nullptr, "make_pwdpath");
        // The first request is looked up only when the check fails, so front() is never called on
        // an empty log.
        EXPECT_TRUE(qvtest::diskRequests().empty()) << c.path << " reached " << qvtest::diskRequests().front();
    }
    EXPECT_TRUE(names.empty());
}

TEST_F(GameFiles, SharedIsRawOnlyAsAWholeName)
{
    char buffer[256];
    EXPECT_STREQ(make_pwdpath("/Shared/save.dat", buffer, sizeof buffer), "/Shared/save.dat");
    EXPECT_STREQ(make_pwdpath("/Shared", buffer, sizeof buffer), "/Shared");
    // "/SharedX" merely begins like "/Shared", so it is placed inside the game's folder. Its
    // leading slash is kept, hence the double slash.
    EXPECT_STREQ(make_pwdpath("/SharedX/y", buffer, sizeof buffer), "/Games/Foo.qvx//SharedX/y");
    EXPECT_STREQ(make_pwdpath("/System/Fonts/a.fnt", buffer, sizeof buffer), "/System/Fonts/a.fnt");
    EXPECT_STREQ(make_pwdpath("images/a.png", buffer, sizeof buffer), "/Games/Foo.qvx/images/a.png");

    ASSERT_TRUE(writeDevice("/Shared/save.dat", kSDOpenWrite, "shared"));
    EXPECT_EQ(readHost(disk / "Shared/save.dat"), "shared");

    ASSERT_EQ(sd_mkpath("/SharedX"), 0);
    ASSERT_TRUE(writeDevice("/SharedX/y", kSDOpenWrite, "mine"));
    // Writing sends the same name to the data folder, not to the bundle path that make_pwdpath
    // gives.
    EXPECT_EQ(readHost(data("SharedX/y")), "mine");
    EXPECT_FALSE(fs::exists(disk / "SharedX"));
}

TEST_F(GameFiles, BundleIdMustBeOneSafeComponent)
{
    EXPECT_EQ(sd_setBundleID("com.other"), 0);
    EXPECT_EQ(qvtest::hostDataFolder(), "/Data/com.other/");

    for (const char* bad : {"../evil", "a/b", "..", "tab\tid"}) {
        EXPECT_EQ(sd_setBundleID(bad), -1) << bad;
        // A refused id also drops the previous one, so later writes cannot end up in the folder of
        // com.other.
        EXPECT_EQ(qvtest::hostDataFolder(), "") << bad;
        qvtest::clearDiskRequests();
        EXPECT_EQ(sd_open("x.txt", kSDOpenWrite), nullptr) << bad;
        EXPECT_EQ(errno, EACCES);
        EXPECT_TRUE(qvtest::diskRequests().empty()) << bad;
    }
    // "/Data/" takes 6 characters, the id 249 and the closing slash 1: 256 before the terminating
    // zero.
    EXPECT_EQ(sd_setBundleID(std::string(249, 'i').c_str()), -1);  // "/Data/<id>/" would not fit

    EXPECT_EQ(sd_openscoresdir("../Data"), nullptr);
    EXPECT_EQ(errno, EACCES);
    fs::create_directories(disk / "Scores/com.example.foo");
    SDDirHandle* d = sd_openscoresdir("com.example.foo");
    ASSERT_NE(d, nullptr);
    sd_closedir(d);
    // Every id since com.other was refused, so opening with a null name has to work without a
    // bundle id.
    d = sd_openscoresdir(nullptr);
    ASSERT_NE(d, nullptr);
    sd_closedir(d);
}

TEST_F(GameFiles, SystemGamesUseDevicePaths)
{
    qvtest::setSystemGame(true);
    // Path and id are set again after the flag changes, replacing what SetUp chose for an ordinary
    // game.
    ASSERT_EQ(sd_setWorkingPath("/System/Launcher.qvx/"), 0);
    ASSERT_EQ(sd_setBundleID("com.example.launcher"), 0);
    EXPECT_EQ(qvtest::hostDataFolder(), "/System/Data/");
    // SetUp makes System but not the Data folder inside it, so the calls above must have created
    // it.
    EXPECT_TRUE(fs::is_directory(disk / "System/Data"));

    ASSERT_TRUE(writeDevice("/Games/Foo.qvx/level.txt", kSDOpenAppend, "!"));
    // A full device path into another game's bundle is appended to in place, with no copy made;
    // the relative name below goes to /System/Data.
    EXPECT_EQ(readHost(bundle("level.txt")), "bundle!");
    ASSERT_TRUE(writeDevice("prefs", kSDOpenWrite, "p"));
    EXPECT_EQ(readHost(disk / "System/Data/prefs"), "p");
}

TEST_F(GameFiles, OverlongWorkingPathLeavesNoFolder)
{
    // At 257 characters the path is refused, and the folder set by SetUp is dropped too: the
    // relative name below is denied instead of resolving inside Foo.qvx.
    EXPECT_EQ(sd_setWorkingPath(("/Games/" + std::string(250, 'g')).c_str()), -1);
    char buffer[256];
    EXPECT_EQ(make_pwdpath("a.txt", buffer, sizeof buffer), nullptr);
    EXPECT_EQ(errno, EACCES);
}
