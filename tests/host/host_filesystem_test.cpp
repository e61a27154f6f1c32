#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/filesys.h"
#include "fwup.h"
#include "host_filesystem.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

std::string loadname;
const char* currentLoadname() { return loadname.c_str(); }

std::string readHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeHost(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder under a host folder with its size and contents.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        std::string key = e.path().string();
        out[key] = e.is_regular_file() ? readHost(key) : "<dir>";
    }
    return out;
}

bool warned(const std::string& path)
{
    for (auto& line : qvtest::logLines())
        if (line.text == "warning: access to " + path + " is not allowed on the device") return true;
    return false;
}

// A host folder with the simulated disk, a separate data root, and a folder
// outside both that nothing may touch.
class HostFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        disk = top / "disk";
        dataRoot = top / "userdata";
        outside = top / "outside";
        for (const char* folder : {"System/Fonts", "Games/Foo.qvx", "Shared", "Scores", "Screenshots"})
            fs::create_directories(disk + "/" + folder);
        fs::create_directories(dataRoot);
        writeHost(outside + "/secret", "keep");
        writeHost(disk + "/Games/Foo.qvx/level.txt", "bundle");
        qv_setDiskPath(disk.c_str());
        qv_setDataPath(dataRoot.c_str());
        qv_setRootPath(disk.c_str());
        qv_registerFilesystem(posix_fs);
        fs_reset_filecount();
        fs_setLoadnameHook(currentLoadname);
        loadname = "/Games/Foo.qvx";
        setDataFolder("/Data/com.example.foo/");
    }
    void TearDown() override
    {
        qvtest::setSystemGame(true);
        setDataFolder(nullptr);
        fs_setLoadnameHook(nullptr);
        fs_reset_filecount();
    }
    void playGame()
    {
        qvtest::setSystemGame(false);
        sd_setWorkingPath("/Games/Foo.qvx/");
        sd_setBundleID("com.example.foo");
    }

    qvtest::TempDir top;
    std::string disk, dataRoot, outside;
};

}  // namespace

TEST_F(HostFiles, DevicePathsMapOntoTheirRoots)
{
    struct Case {
        const char* device;
        std::string host;
    } cases[] = {
        {"/Data/com.example.foo/save.json", dataRoot + "/com.example.foo/save.json"},
        {"/Data", dataRoot + "/"},
        {"/Screenshots", disk + "/Screenshots"},
        {"/Shared/x", disk + "/Shared/x"},
        {"/System/Launcher.qvx/main.qvz", disk + "/System/Launcher.qvx/main.qvz"},
        {"/System", disk + "/System"},  // no "/": the game root, which is the disk here
        {"/Games/Foo.qvx/a", disk + "/Games/Foo.qvx/a"},
        {"/Datafile", disk + "/Datafile"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(fixpath(c.device)), c.host) << c.device;

    // A game started elsewhere: its own folder is the game root.
    const std::string elsewhere = top / "elsewhere";
    qv_setRootPath(elsewhere.c_str());
    EXPECT_EQ(std::string(fixpath("/level.txt")), elsewhere + "/level.txt");
    EXPECT_EQ(std::string(fixpath("/System")), elsewhere + "/System");
    EXPECT_EQ(std::string(fixpath("/Games/x")), disk + "/Games/x");
    EXPECT_EQ(fixpath(nullptr), nullptr);
}

TEST_F(HostFiles, EachThreadMapsIntoItsOwnBuffer)
{
    // Score caches are mapped on the network thread while the game thread
    // maps its own paths: neither overwrites the other's result.
    const char* here = fixpath("/Scores/com.a/A.local");
    std::string there;
    std::thread other([&] {
        const char* mapped = fixpath("/Scores/com.b/B.local");
        there = mapped;
        EXPECT_NE(mapped, here);
    });
    other.join();
    EXPECT_EQ(std::string(here), disk + "/Scores/com.a/A.local");
    EXPECT_EQ(there, disk + "/Scores/com.b/B.local");
}

TEST_F(HostFiles, PathsThatWouldBeCutAreRefused)
{
    const std::string deepRoot = top / std::string(1000, 'r');
    qv_setDiskPath(deepRoot.c_str());
    const std::string name = "/Games/" + std::string(40, 'n');
    EXPECT_EQ(fixpath(name.c_str()), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fs_open(name.c_str(), kSDOpenWrite | kSDOpenRaw), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fs_mkdir(name.c_str()), -1);

    // A root that itself does not fit maps nothing at all.
    qv_setDiskPath((top / std::string(1100, 'r')).c_str());
    EXPECT_EQ(fixpath("/Games/a"), nullptr);
    qv_setDiskPath(disk.c_str());
    EXPECT_NE(fixpath("/Games/a"), nullptr);
}

TEST_F(HostFiles, RenameInsideOneRoot)
{
    writeHost(disk + "/Shared/a.txt", "A");
    EXPECT_EQ(fs_rename("/Shared/a.txt", "/Shared/b.txt"), 0);
    EXPECT_EQ(readHost(disk + "/Shared/b.txt"), "A");
    EXPECT_FALSE(fs::exists(disk + "/Shared/a.txt"));
}

TEST_F(HostFiles, SixtyFifthOpenFileFailsUntilTheNextLoad)
{
    std::vector<SDFileHandle*> files;
    for (int i = 0; i < 64; i++) {
        SDFileHandle* f = fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead);
        ASSERT_NE(f, nullptr) << i;
        files.push_back(f);
    }
    EXPECT_EQ(fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead), nullptr);
    EXPECT_EQ(errno, 24);
    EXPECT_EQ(fs_close(files.back()), 0);
    files.pop_back();
    SDFileHandle* again = fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead);
    ASSERT_NE(again, nullptr);
    files.push_back(again);
    EXPECT_EQ(fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead), nullptr);

    fs_reset_filecount();  // a game load
    SDFileHandle* afterLoad = fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead);
    EXPECT_NE(afterLoad, nullptr);
    files.push_back(afterLoad);
    for (SDFileHandle* f : files) fs_close(f);
}

TEST_F(HostFiles, OpenModes)
{
    const std::string path = "/Shared/m.txt", host = disk + "/Shared/m.txt";
    // Append creates a missing file, and keeps what is there.
    SDFileHandle* f = fs_open(path.c_str(), kSDOpenAppend);
    ASSERT_NE(f, nullptr);
    fs_write(f, "ab", 2);
    fs_close(f);
    f = fs_open(path.c_str(), kSDOpenAppend | kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    fs_write(f, "cd", 2);
    fs_close(f);
    EXPECT_EQ(readHost(host), "abcd");

    // Read-write opens an existing file in place; a missing one fails.
    f = fs_open(path.c_str(), kSDOpenRead | kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    fs_write(f, "X", 1);
    fs_close(f);
    EXPECT_EQ(readHost(host), "Xbcd");
    EXPECT_EQ(fs_open("/Shared/none.txt", kSDOpenRead | kSDOpenWrite), nullptr);

    // Write alone truncates.
    f = fs_open(path.c_str(), kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    fs_close(f);
    EXPECT_EQ(readHost(host), "");
}

TEST_F(HostFiles, StreamOperations)
{
    writeHost(disk + "/Shared/s.txt", "0123456789");
    SDFileHandle* f = fs_open("/Shared/s.txt", kSDOpenRead | kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fs_read(f, nullptr, 3), 3);
    EXPECT_EQ(fs_tell(f), 3);
    EXPECT_EQ(fs_read(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "34");
    EXPECT_EQ(fs_ungetc(f, 'Z'), 1);
    EXPECT_EQ(fs_read(f, buf, 1), 1);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(fs_seek(f, -2, 2), 0);
    EXPECT_EQ(fs_read(f, buf, 8), 2);
    EXPECT_EQ(fs_seek(f, 0, 7), -1);

    // Bytes still buffered go out before the file is cut.
    EXPECT_EQ(fs_seek(f, 0, 0), 0);
    EXPECT_EQ(fs_write(f, "abcdef", 6), 6);
    EXPECT_EQ(fs_truncate(f, 4), 0);
    EXPECT_EQ(fs_flush(f), 0);
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(readHost(disk + "/Shared/s.txt"), "abcd");
    EXPECT_EQ(fs_close(nullptr), -1);
}

TEST_F(HostFiles, StatAndListing)
{
    writeHost(disk + "/Shared/list/.hidden", "h");
    writeHost(disk + "/Shared/list/file.txt", "12345");
    fs::create_directories(disk + "/Shared/list/sub");
    writeHost(disk + "/Shared/list/" + std::string(40, 'L'), "");

    SDFileStat st{};
    ASSERT_EQ(fs_stat("/Shared/list/file.txt", &st), 0);
    EXPECT_EQ(st.isdir, 0);
    EXPECT_EQ(st.size, 5u);
    EXPECT_GE(st.m_year, 2024);
    EXPECT_GE(st.m_month, 1);
    ASSERT_EQ(fs_stat("/Shared/list/sub", &st), 0);
    EXPECT_EQ(st.isdir, 1);
    EXPECT_EQ(fs_stat("/Shared/list/none", &st), -1);

    // Sizes of 2 GiB and above read as all bits set.
    const std::string big = disk + "/Shared/big.bin";
    writeHost(big, "");
    ASSERT_EQ(truncate(big.c_str(), off_t(3) << 30), 0);
    ASSERT_EQ(fs_stat("/Shared/big.bin", &st), 0);
    EXPECT_EQ(st.size, 0xFFFFFFFFu);

    for (int showHidden : {0, 1}) {
        SDDirHandle* d = fs_opendir("/Shared/list");
        ASSERT_NE(d, nullptr);
        std::vector<std::string> names;
        int tooLong = 0;
        char name[32];
        int r;
        while ((r = fs_readdir(d, name, sizeof name, &st, showHidden)) != 0) {
            if (r < 0) {
                tooLong++;  // the 40-character name; the entry is used up
                continue;
            }
            names.push_back(std::string(name) + (st.isdir ? "/" : ""));
        }
        EXPECT_EQ(fs_closedir(d), 0);
        std::sort(names.begin(), names.end());
        if (showHidden)
            EXPECT_EQ(names, (std::vector<std::string>{".hidden", "file.txt", "sub/"}));
        else
            EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "sub/"}));
        EXPECT_EQ(tooLong, 1);
    }
    EXPECT_EQ(fs_opendir("/Shared/none"), nullptr);
}

TEST_F(HostFiles, UnlinkRemovesFilesEmptyFoldersAndLinks)
{
    fs::create_directories(disk + "/Shared/full/inner");
    fs::create_directories(disk + "/Shared/empty");
    fs::create_directory_symlink(outside, disk + "/Shared/link");
    EXPECT_EQ(fs_unlink("/Shared/missing"), -1);
    EXPECT_EQ(fs_unlink("/Shared/full"), -1);
    EXPECT_EQ(fs_unlink("/Shared/empty"), 0);
    EXPECT_EQ(fs_unlink("/Shared/link"), 0);
    EXPECT_FALSE(fs::exists(disk + "/Shared/link"));
    EXPECT_EQ(readHost(outside + "/secret"), "keep");
    EXPECT_EQ(fs_mkdir("/Shared/full"), 0);  // already there
    writeHost(disk + "/Shared/afile", "");
    EXPECT_EQ(fs_mkdir("/Shared/afile"), -1);
}

TEST_F(HostFiles, GamesOutsideTheSystemKeepToTheirPlaces)
{
    qvtest::setSystemGame(false);
    writeHost(disk + "/System/access_token", "t");
    struct Case {
        const char* path;
        int write;
        bool allowed;
    } cases[] = {
        {"/Games/Foo.qvx/level.txt", 1, true},
        {"/Games/Foo.qvx", 0, true},
        {"/Games/Foo.qvxEvil/x", 0, false},
        {"/Games/Other.qvx/level.txt", 0, false},
        {"/Data/com.example.foo/save", 1, true},
        {"/Data/com.other/save", 0, false},
        {"/Data/global.settings", 1, true},
        {"/Shared/x", 1, true},
        {"/Shared", 0, true},
        {"/SharedX/y", 0, false},
        {"/Scores/com.other/s", 1, true},
        {"/System/access_token", 0, true},
        {"/System/access_token", 1, false},
        {"/System/Fonts/a.fnt", 0, true},
        {"/System/Fonts/a.fnt", 1, false},
        {"/System/Data/global.settings", 0, false},
        {"relative.txt", 0, false},
        {"/Shared/../System/x", 0, false},
        {"/Shared/a..b", 1, true},
    };
    for (const Case& c : cases) {
        qvtest::clearLogLines();
        errno = 0;
        EXPECT_EQ(checkUserAccess(c.path, c.write) != 0, c.allowed) << c.path << " write " << c.write;
        EXPECT_EQ(warned(c.path), !c.allowed) << c.path;
        if (!c.allowed) {
            EXPECT_EQ(errno, EACCES) << c.path;
        }
    }

    // The table refuses rather than warns.
    EXPECT_EQ(fs_open("/System/access_token", kSDOpenWrite), nullptr);
    EXPECT_EQ(readHost(disk + "/System/access_token"), "t");
    SDFileHandle* f = fs_open("/System/access_token", kSDOpenRead);
    ASSERT_NE(f, nullptr);
    fs_close(f);
    // The runtime's own files (raw bit) are not checked.
    f = fs_open("/System/Data/global.settings", kSDOpenWrite | kSDOpenRaw);
    EXPECT_EQ(f, nullptr);  // the folder does not exist, but the open was tried
    EXPECT_EQ(errno, ENOENT);

    // A system game goes everywhere.
    qvtest::setSystemGame(true);
    EXPECT_EQ(checkUserAccess("/Games/Other.qvx/level.txt", 1), 1);
}

TEST_F(HostFiles, GameStartedElsewhereOwnsItsFolder)
{
    const std::string elsewhere = top / "elsewhere";
    writeHost(elsewhere + "/main.txt", "m");
    qv_setRootPath(elsewhere.c_str());
    loadname = "elsewhere";
    qvtest::setSystemGame(false);
    sd_setWorkingPath("/");
    sd_setBundleID("com.example.elsewhere");

    EXPECT_EQ(checkUserAccess("/main.txt", 0), 1);
    EXPECT_EQ(checkUserAccess("/Games/Foo.qvx/level.txt", 0), 0);
    SDFileHandle* f = sd_open("main.txt", kSDOpenRead);
    ASSERT_NE(f, nullptr);
    sd_close(f);
    // Its writes still go to its data folder.
    f = sd_open("main.txt", kSDOpenAppend);
    ASSERT_NE(f, nullptr);
    sd_write(f, "!", 1);
    sd_close(f);
    EXPECT_EQ(readHost(dataRoot + "/com.example.elsewhere/main.txt"), "m!");
    EXPECT_EQ(readHost(elsewhere + "/main.txt"), "m");
}

TEST_F(HostFiles, DeviceFileSystemOverTheHostTable)
{
    playGame();
    SDFileHandle* f = sd_open("level.txt", kSDOpenRead | kSDOpenWrite);
    ASSERT_NE(f, nullptr);
    sd_seek(f, 0, 2);
    sd_write(f, "+data", 5);
    sd_close(f);
    EXPECT_EQ(readHost(dataRoot + "/com.example.foo/level.txt"), "bundle+data");
    EXPECT_EQ(readHost(disk + "/Games/Foo.qvx/level.txt"), "bundle");

    f = sd_open("level.txt", 0);
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    EXPECT_EQ(sd_read(f, buf, sizeof buf), 11);
    sd_close(f);

    EXPECT_EQ(sd_mkpath("saves/slot1/"), 0);
    EXPECT_TRUE(fs::is_directory(dataRoot + "/com.example.foo/saves/slot1"));
    EXPECT_EQ(sd_delete("saves", kSDDeleteRecursive), 0);
    EXPECT_FALSE(fs::exists(dataRoot + "/com.example.foo/saves"));
}

// Hostile paths from a game on the disk, through both layers: all refused,
// and nothing outside the disk folder changes or appears.
TEST_F(HostFiles, HostilePathsTouchNothingOutsideTheDisk)
{
    playGame();
    const auto before = snapshot(top.path());
    const std::string longName(300, 'a');
    const std::vector<std::string> paths = {
        "../x",          "/Shared/../../etc",          "Data/../../z",         "a/../../b",
        "../../outside/secret", "/Shared/../../../outside/secret", "/Shared/../../outside/new",
        longName,        "sub/" + longName,
    };
    std::vector<std::string> names;
    auto collect = [](const char* name, void* ud) { static_cast<std::vector<std::string>*>(ud)->push_back(name); };
    for (const std::string& path : paths) {
        const char* p = path.c_str();
        for (int mode : {1, 2, 3, 4, 5, 8, 4 | 0x80, 8 | 0x80}) {
            SDFileHandle* f = sd_open(p, mode);
            EXPECT_EQ(f, nullptr) << path << " mode " << mode;
            if (f != nullptr) {
                sd_write(f, "x", 1);
                sd_close(f);
            }
        }
        EXPECT_EQ(sd_stat(p, nullptr), -1) << path;
        EXPECT_EQ(sd_delete(p, kSDDeleteRecursive), -1) << path;
        EXPECT_EQ(sd_delete(p, kSDDeleteRecursive | kSDDeleteRaw), -1) << path;
        EXPECT_EQ(sd_mkdir(p), -1) << path;
        EXPECT_EQ(sd_mkpath(p), -1) << path;
        EXPECT_EQ(sd_mkabsolutepath(p), -1) << path;
        EXPECT_EQ(sd_rename("/Shared/none", p), -1) << path;
        EXPECT_EQ(sd_opendir(p), nullptr) << path;
        EXPECT_EQ(sd_listfiles(p, collect, &names, 1), -1) << path;
        // The host table on its own refuses the climbing ones too.
        if (path.find("..") != std::string::npos && path[0] == '/') {
            EXPECT_EQ(fs_open(p, kSDOpenWrite), nullptr) << path;
            EXPECT_EQ(fs_mkdir(p), -1) << path;
            EXPECT_EQ(fs_unlink(p), -1) << path;
        }
    }
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(snapshot(top.path()), before);
}

TEST_F(HostFiles, FirmwareUpdateStubsReportNothing)
{
    int done = 5, total = 5;
    fwup_get_progress(&done, &total);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 0);
    fwup_get_progress(nullptr, nullptr);
    int status = 0;
    void* seen = nullptr;
    struct Ctx {
        int* status;
        void** seen;
    } ctx{&status, &seen};
    fwup_download_and_install_if_available(
        [](int s, void* ud) {
            auto* c = static_cast<Ctx*>(ud);
            *c->status = s;
            *c->seen = ud;
        },
        &ctx);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(seen, &ctx);
    fwup_download_and_install_if_available(nullptr, nullptr);
    EXPECT_EQ(fwup_reboot_and_apply_update(), 0);
    EXPECT_EQ(fwup_get_errorstr(), nullptr);
    EXPECT_EQ(fwup_get_available_release_version(), nullptr);
    EXPECT_EQ(fwup_get_available_release_notes(), nullptr);
    EXPECT_EQ(fwup_is_update_available(), 0);
    uint64_t t = 1, fr = 1;
    EXPECT_EQ(fs_getDiskSize(&t, &fr), 0);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(fr, 0u);
}

// --- Links and special files -------------------------------------------------------

namespace {

bool loggedRefusal(const std::string& path)
{
    for (auto& line : qvtest::logLines())
        if (line.text.rfind("warning: " + path + " is refused: ", 0) == 0) return true;
    return false;
}

// Opens the pipe's other end after a while unless told not to: a reader
// stuck in a blocking open is set free, so a fault fails the test instead
// of hanging it.
class PipeRelease {
public:
    explicit PipeRelease(std::string pipe)
        : pipe_(std::move(pipe)), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
              fired_ = true;
              int fd = open(pipe_.c_str(), O_RDWR | O_NONBLOCK);
              if (fd >= 0) close(fd);
          })
    {
    }
    // Whether the release had to free a blocked open.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        return fired_;
    }

private:
    std::string pipe_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

}  // namespace

// A hostile bundle and a planted data folder: links to a file and to a
// folder outside the disk, a chain of links, a link that stays inside, a
// path through a linked folder, a named pipe and a device node. Each is
// refused with a warning line and EACCES, through the runtime as the game
// and through the table with the runtime's own raw bit; nothing outside the
// disk changes, and the pipe's open returns at once.
TEST_F(HostFiles, LinksAndSpecialFilesAreRefused)
{
    const std::string bundle = disk + "/Games/Foo.qvx", data = dataRoot + "/com.example.foo";
    fs::create_directories(outside + "/dir");
    writeHost(outside + "/dir/inner.txt", "inner");
    fs::create_directories(data);
    fs::create_symlink(outside + "/secret", bundle + "/linkfile");
    fs::create_directory_symlink(outside + "/dir", bundle + "/linkdir");
    fs::create_symlink("chain2", bundle + "/chain1");
    fs::create_symlink(outside + "/secret", bundle + "/chain2");
    fs::create_symlink("level.txt", bundle + "/inside");
    fs::create_symlink(outside + "/secret", data + "/savelink");
    fs::create_directory_symlink(outside + "/dir", data + "/savedir");
    ASSERT_EQ(mkfifo((bundle + "/pipe").c_str(), 0666), 0);
    const bool haveDevice = mknod((bundle + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const auto before = snapshot(outside);

    struct Case {
        const char* name;    // as the game names it
        const char* device;  // the device path the table is asked for
        bool data;           // in the data folder: the game's writes go there too
        bool link;           // a link (or through one) rather than a special file
        bool folder;         // a link to a folder: listing and making paths inside are tried
    } cases[] = {
        {"linkfile", "/Games/Foo.qvx/linkfile", false, true, false},
        {"linkdir", "/Games/Foo.qvx/linkdir", false, true, true},
        {"linkdir/inner.txt", "/Games/Foo.qvx/linkdir/inner.txt", false, true, false},
        {"chain1", "/Games/Foo.qvx/chain1", false, true, false},
        {"inside", "/Games/Foo.qvx/inside", false, true, false},
        {"pipe", "/Games/Foo.qvx/pipe", false, false, false},
        {"null", "/Games/Foo.qvx/null", false, false, false},
        {"savelink", "/Data/com.example.foo/savelink", true, true, false},
        {"savedir", "/Data/com.example.foo/savedir", true, true, true},
        {"savedir/inner.txt", "/Data/com.example.foo/savedir/inner.txt", true, true, false},
    };
    playGame();
    PipeRelease release(bundle + "/pipe");
    auto refused = [](SDFileHandle* f) {
        if (f != nullptr) fs_close(f);
        return f == nullptr && errno == EACCES;
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "null" && !haveDevice) continue;
        SCOPED_TRACE(c.name);
        // Through the runtime, as the game opens files: refused with the line.
        std::vector<int> modes = {kSDOpenRead | kSDOpenReadData};
        if (c.data) modes.insert(modes.end(), {kSDOpenWrite, kSDOpenRead | kSDOpenWrite, kSDOpenAppend});
        for (int mode : modes) {
            qvtest::clearLogLines();
            SDFileHandle* f = sd_open(c.name, mode);
            EXPECT_EQ(f, nullptr) << "mode " << mode;
            if (f != nullptr) sd_close(f);
            EXPECT_TRUE(loggedRefusal(c.device)) << "mode " << mode;
        }
        // The table itself, for the runtime's own opens too.
        errno = 0;
        EXPECT_TRUE(refused(fs_open(c.device, kSDOpenRead | kSDOpenRaw)));
        EXPECT_TRUE(refused(fs_open(c.device, kSDOpenWrite | kSDOpenRaw)));
        EXPECT_TRUE(refused(fs_open(c.device, kSDOpenAppend | kSDOpenRaw)));
        if (c.link) {
            EXPECT_EQ(fs_stat(c.device, nullptr), -1);
            EXPECT_EQ(errno, EACCES);
        }
        if (c.folder) {
            const std::string inner = std::string(c.device) + "/made";
            EXPECT_EQ(fs_opendir(c.device), nullptr);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(fs_mkdir(inner.c_str()), -1);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(fs_rename("/Games/Foo.qvx/level.txt", inner.c_str()), -1);
            EXPECT_EQ(fs_unlink((std::string(c.device) + "/inner.txt").c_str()), -1);
            std::vector<std::string> names;
            EXPECT_EQ(sd_listfiles(c.name, [](const char*, void*) {}, &names, 1), -1);
            // A bundle's name makes its path in the data folder; a data link is refused.
            if (c.data) EXPECT_EQ(sd_mkpath((std::string(c.name) + "/made/").c_str()), -1);
        }
    }
    EXPECT_FALSE(release.finish()) << "the pipe's open blocked";
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_TRUE(fs::exists(bundle + "/pipe"));
}

// The links themselves stay manageable: a listing shows a link as what it
// is (never as a folder), and removing a folder that holds a link to a
// folder outside removes the link, not what it points at.
TEST_F(HostFiles, ALinkIsListedAndRemovedAsALink)
{
    const std::string data = dataRoot + "/com.example.foo";
    fs::create_directories(outside + "/dir");
    writeHost(outside + "/dir/inner.txt", "inner");
    fs::create_directories(data + "/saves");
    writeHost(data + "/saves/slot.json", "{}");
    fs::create_directory_symlink(outside + "/dir", data + "/saves/escape");
    playGame();

    std::vector<std::string> names;
    ASSERT_EQ(sd_listfiles("saves", [](const char* n, void* ud) { static_cast<std::vector<std::string>*>(ud)->push_back(n); },
                           &names, 1),
              0);
    EXPECT_EQ(names, (std::vector<std::string>{"escape", "slot.json"}));
    EXPECT_EQ(sd_delete("saves", kSDDeleteRecursive), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data + "/saves")));
    EXPECT_EQ(readHost(outside + "/dir/inner.txt"), "inner");
    EXPECT_EQ(readHost(outside + "/secret"), "keep");
}

// The roots themselves may be links (a disk folder kept elsewhere): only
// what lies below a root is held to the rule.
TEST_F(HostFiles, ARootReachedThroughALinkWorks)
{
    const std::string linkedDisk = top / "linked-disk";
    fs::create_directory_symlink(disk, linkedDisk);
    qv_setDiskPath(linkedDisk.c_str());
    qv_setRootPath(linkedDisk.c_str());
    SDFileHandle* f = fs_open("/Games/Foo.qvx/level.txt", kSDOpenRead);
    ASSERT_NE(f, nullptr);
    fs_close(f);
    EXPECT_EQ(fs_mkdir("/Shared/new"), 0);
    EXPECT_TRUE(fs::is_directory(disk + "/Shared/new"));
}
