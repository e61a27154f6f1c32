// The game library over a temporary disk: bundles made by qvxbuild copied
// into the game folders, frames stepped through the run loop, the Lua events
// recorded by the fake game API (over a real interpreter state, which takes
// the events' arguments), and the library's files read back.
#ifndef QV_TESTS_NET_GAMELIBRARY_LIBRARY_FIXTURE_H
#define QV_TESTS_NET_GAMELIBRARY_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/library_internal.h"
#include "net/net.h"
#include "net/random.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/lifecycle_state.h"
#include "temp_dir.h"

namespace qvtest {

namespace fs = std::filesystem;

class LibraryTest : public ::testing::Test {
protected:
    static constexpr int64_t kClock = 1700000000;
    TempDir disk;

    void SetUp() override
    {
        resetSeams();
        clearLogLines();
        useDiskFolder(disk.path());
        setSystemGame(true);
        setWallClock(kClock);
        qv_random_seed(46);
        qv_clearRunloopCallbacks();
        qv_resetGameListPointers();
        L = luaL_newstate();
        qvlife::isLocked = 0;
    }

    void TearDown() override
    {
        qv_resetGameList();
        qv_clearRunloopCallbacks();
        lua_close(L);
        L = nullptr;
        qvlife::isLocked = 0;
    }

    // Copies the fixture bundle to a device path ("/Games/User/ab.qvx").
    void addBundle(const std::string& devicePath)
    {
        fs::path to = disk.path() + devicePath;
        fs::create_directories(to.parent_path());
        fs::copy(QV_LIBRARY_BUNDLE, to, fs::copy_options::recursive);
    }
    void putFile(const std::string& devicePath, const std::string& text)
    {
        fs::path to = disk.path() + devicePath;
        fs::create_directories(to.parent_path());
        std::ofstream(to, std::ios::binary) << text;
    }
    std::string readFile(const std::string& devicePath)
    {
        std::ifstream in(disk.path() + devicePath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& devicePath) { return fs::exists(disk.path() + devicePath); }

    // Every file under a device folder with its content.
    std::map<std::string, std::string> snapshot(const std::string& folder = "/")
    {
        std::map<std::string, std::string> files;
        fs::path root = disk.path() + folder;
        if (!fs::exists(root)) return files;
        for (auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) files[fs::relative(e.path(), disk.path()).string()] = readFile("/" + fs::relative(e.path(), disk.path()).string());
        }
        return files;
    }

    static void frame() { callRunloopCallbacks(); }

    // Loads the library and steps frames until the load's callback ran;
    // the number of frames it took.
    int load(int maxFrames = 200)
    {
        static bool done;
        done = false;
        qv_loadGameList(nullptr, [](int) { done = true; });
        int frames = 0;
        while (!done && frames < maxFrames) {
            frame();
            frames++;
        }
        EXPECT_TRUE(done) << "the load did not finish";
        return frames;
    }
    void reload()
    {
        qv_resetGameList();
        load();
    }

    QVGameGroup* group(const char* name, uint32_t type) { return qv_groupWithName(name, type, 0); }
    static QVGameInfo* gameAt(QVGameGroup* g, int i) { return static_cast<QVGameInfo*>(g->games.data[i]); }
    static std::vector<std::string> titles(QVGameGroup* g)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; g != nullptr && i < g->games.count; i++) out.push_back(gameAt(g, int(i))->title);
        return out;
    }
    std::vector<std::string> groupNames()
    {
        std::vector<std::string> out;
        QVPtrArray* groups = qv_getGameList();
        for (uint32_t i = 0; i < groups->count; i++) {
            QVGameGroup* g = static_cast<QVGameGroup*>(groups->data[i]);
            out.push_back(g->name ? g->name : "");
        }
        return out;
    }
};

}  // namespace qvtest

#endif
