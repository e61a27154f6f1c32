// A game Lua state on the headless runtime for the file, datastore and menu
// bindings: either a bare state (lua_init, then the sd_ layer pointed at a
// bundle folder and a data folder, but no bundle loaded, so the game has no
// bundle id of its own) or the "frames" bundle loaded under a bundle id.
#ifndef QV_TESTS_API_LUA_FILES_FIXTURE_H
#define QV_TESTS_API_LUA_FILES_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/gameapi.h"
#include "base/filesys.h"
#include "graphics_fixture.h"

class LuaFilesFixture : public GraphicsFixture {
protected:
    static constexpr const char* kBundleID = "com.test.files";

    void SetUp() override
    {
        GraphicsFixture::SetUp();
        std::filesystem::create_directories(disk.path() + "/Data");
        std::filesystem::create_directories(bundleDir());
    }

    std::string bundleDir() const { return disk.path() + "/Games/Bare.qvx"; }
    std::string dataDir() const { return disk.path() + "/Data/" + kBundleID; }

    // A state made by lua_init alone.
    void startBare(int version = 30100)
    {
        start(version);
        sd_setWorkingPath("/Games/Bare.qvx/");
        sd_setBundleID(kBundleID);
    }

    // The "frames" bundle loaded as a game with the bundle id.
    void startGame()
    {
        const std::string path =
            install("frames", "Files", std::string("name=Files\nbundleID=") + kBundleID + "\nqvxversion=30100\n");
        ASSERT_EQ(qv_loadQVX(path.c_str(), nullptr), 0) << error();
        ASSERT_NE(L, nullptr);
    }

    // The results of a chunk joined by "," (tostring of each), or
    // "error: ...".
    static std::string results(const std::string& script)
    {
        return eval("(function(...) local n = select('#', ...) local t = {} for i = 1, n do "
                    "t[i] = tostring((select(i, ...))) end return table.concat(t, ',') end)((function() " +
                    script + " end)())");
    }

    static std::string readHost(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeHost(const std::string& path, const std::string& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

#endif
