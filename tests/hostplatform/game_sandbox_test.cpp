// A Lua game run through the sim_ layer on the host's own file table tries
// to reach what lies outside the disk, or what the disk keeps from it: links
// planted in its bundle and its data folder, a named pipe, a device node,
// and the token file an older system left. Every try gets nil or a Lua
// error, nothing outside the disk changes, and the frame goes on.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host_fixture.h"
#include "base/mem.h"
#include "lua_eval.h"
#include "platform_hooks.h"
#include "secure_store.h"
#include "sim.h"
#include "system/account.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "system/buttons.h"
#include "system/syssound.h"
#include "screens/menuscreen.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        out[e.path().string()] = e.is_regular_file() ? hosttest::readFile(e.path().string()) : "<dir>";
    return out;
}

class GameSandbox : public ::testing::Test {
protected:
    hosttest::TempDir home;
    hosttest::ScopedEnv audio{"SDL_AUDIODRIVER", std::string("dummy")};
    hosttest::ScopedEnv homeEnv{"HOME", home.path()};
    hosttest::ScopedEnv dataEnv{"XDG_DATA_HOME", home / "data"};
    hosttest::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    std::string disk, outside;
    bool started = false;

    void SetUp() override
    {
        qvhost::resetPlatformState();
        qvhost::setSecureStore(qvhost::makeMemorySecureStore());
        qv_resetAccountCache();
        qv_setLaunchArgs(nullptr);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        disk = home / "Disk";
        outside = home / "outside";
        hosttest::makeFolder(disk + "/Data");
        hosttest::makeFolder(disk + "/System");
        hosttest::makeFolder(outside + "/dir");
        hosttest::writeFile(outside + "/secret.json", "{\"secret\":1}");
        hosttest::writeFile(outside + "/dir/inner.json", "{\"inner\":1}");
        sim_setDiskPath(disk.c_str());
        sim_setDataPath((disk + "/Data").c_str());
        (void)qv_loadQVX(nullptr, nullptr);
    }

    // The start-up the window's application makes, before any game.
    void start()
    {
        sim_init();
        started = true;
    }

    void TearDown() override
    {
        if (started) sim_shutdown();
        (void)qv_loadQVX(nullptr, nullptr);
        SDL_Quit();
        qv_resetAccountCache();
        qvhost::setSecureStore(qvhost::makeMemorySecureStore());
        qvhost::resetPlatformState();
    }

    // The Lua fixture game on the disk, running its first frame.
    std::string runGame()
    {
        const std::string game = disk + "/Games/LuaFrames.qvx";
        fs::copy(QV_HOST_LUA_BUNDLE, game, fs::copy_options::recursive);
        EXPECT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
        qv_setLocked(0);
        EXPECT_EQ(sim_update(), 1);
        return game;
    }
};

TEST_F(GameSandbox, TheLegacyTokenFileIsGoneBeforeAGameRuns)
{
    hosttest::writeFile(disk + "/System/access_token", "legacy-token");
    start();
    EXPECT_FALSE(fs::exists(disk + "/System/access_token"));
    EXPECT_EQ(qvhost::secureStore().lookup("account", "token").value_or("(none)"), "legacy-token");

    runGame();
    EXPECT_EQ(qvtest::evalInGame("json.decodeFile('/System/access_token')"), "nil");
    EXPECT_EQ(qvtest::evalInGame("select(2, json.decodeFile('/System/access_token'))"),
              "file not found: /System/access_token");
    // The runtime still has the token, from the store.
    char* token = qv_getAccessToken();
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "legacy-token");
    qv_free(token);
}

TEST_F(GameSandbox, ATokenFileBesideAStoredTokenIsRemovedAndTheStoreWins)
{
    qvhost::secureStore().store("account", "token", "stored-token");
    hosttest::writeFile(disk + "/System/access_token", "old-token");
    start();
    EXPECT_FALSE(fs::exists(disk + "/System/access_token"));
    EXPECT_EQ(qvhost::secureStore().lookup("account", "token").value_or("(none)"), "stored-token");
}

// Opens the pipe's other end after a while unless finished first, so a read
// stuck in a blocking open fails the test instead of hanging it.
class PipeRelease {
public:
    explicit PipeRelease(std::string pipe) : pipe_(std::move(pipe)), thread_([this] { run(); }) {}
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
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
        fired_ = true;
        const int fd = open(pipe_.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    std::string pipe_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST_F(GameSandbox, PlantedLinksPipesAndDevicesGiveTheGameNothing)
{
    start();
    const std::string game = runGame();
    const std::string data = disk + "/Data/com.quorvane.test.hostlua";
    hosttest::makeFolder(data);
    fs::create_symlink(outside + "/secret.json", game + "/linkfile.json");
    fs::create_directory_symlink(outside + "/dir", game + "/linkdir");
    fs::create_symlink("chain2.json", game + "/chain.json");
    fs::create_symlink(outside + "/secret.json", game + "/chain2.json");
    ASSERT_EQ(mkfifo((game + "/pipe.json").c_str(), 0666), 0);
    const bool haveDevice = mknod((game + "/null.json").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fs::create_symlink(outside + "/secret.json", data + "/save.json");
    fs::create_directory_symlink(outside + "/dir", data + "/savedir");
    const auto before = snapshot(outside);

    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"json.decodeFile('linkfile.json')", "nil"},
        {"json.decodeFile('linkdir/inner.json')", "nil"},
        {"json.decodeFile('chain.json')", "nil"},
        {"json.decodeFile('pipe.json')", "nil"},
        {"json.decodeFile('save.json')", "nil"},
        {"json.decodeFile('savedir/inner.json')", "nil"},
        {"pcall(json.encodeToFile, 'save.json', {written = true})", "false"},
        {"pcall(json.encodeToFile, 'savedir/inner.json', {written = true})", "false"},
        {"pcall(json.encodeToFile, 'savedir/new.json', {written = true})", "false"},
        {"json.decodeFile('null.json')", "nil"},
    };
    hosttest::LogCapture log;
    PipeRelease release(game + "/pipe.json");
    for (const Case& c : cases) {
        if (std::string(c.expression).find("null.json") != std::string::npos && !haveDevice) continue;
        EXPECT_EQ(qvtest::evalInGame(c.expression), c.expected) << c.expression;
    }
    EXPECT_FALSE(release.finish()) << "the pipe's open blocked the frame";
    EXPECT_EQ(snapshot(outside), before);
    int refusals = 0;
    for (auto& [level, text] : log.lines())
        if (text.find(" is refused: ") != std::string::npos) refusals++;
    EXPECT_GE(refusals, int(sizeof cases / sizeof cases[0]) - (haveDevice ? 0 : 1)) << "one warning line per try";
    // The game goes on.
    EXPECT_EQ(sim_update(), 1);
    EXPECT_EQ(qvtest::evalInGame("json.decodeFile('linkfile.json')"), "nil");
}

// The system's own files are the system's whatever game runs: the menu's
// screenshot row writes a GIF under /Screenshots, and a system sound is
// looked up in the launcher's bundle, without one access warning.
TEST_F(GameSandbox, TheSystemsOwnFilesAreReadAndWrittenAsTheSystem)
{
    start();
    runGame();
    ASSERT_EQ(qv_isSystemGame(), 0);
    hosttest::LogCapture log;
    sim_handleButton(kButtonMenu, 1);
    sim_handleButton(kButtonMenu, 0);
    for (int frame = 0; frame < 120 && !qv_menuIsRunning(); ++frame) sim_update();
    ASSERT_TRUE(qv_menuIsRunning());
    snapshotAction(0);
    qv_playSystemSound(kSystemSoundAction);
    const char* shot = qv_lastScreenshotPath();
    ASSERT_NE(shot, nullptr);
    ASSERT_EQ(std::string(shot).rfind("/Screenshots/", 0), 0u) << shot;
    const std::string file = disk + shot;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(hosttest::readFile(file).substr(0, 3), "GIF");
    for (auto& [level, text] : log.lines()) EXPECT_EQ(text.find("not allowed"), std::string::npos) << text;
    // The game's own rules still hold for the game.
    EXPECT_EQ(qvtest::evalInGame("quorvane.file.exists('/Screenshots')"), "false");
}

}  // namespace
