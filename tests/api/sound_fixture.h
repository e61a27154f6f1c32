// A game Lua state with quorvane.sound on the headless runtime: scripts run
// in it, the mixer renders on the calling thread (the host's audio thread's
// steps: file players' refill, then a block), and a "frame" delivers the
// sound notifications as the frame step does.
#ifndef QV_TESTS_API_SOUND_FIXTURE_H
#define QV_TESTS_API_SOUND_FIXTURE_H

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/gameapi.h"
#include "api/lua/modules.h"
#include "api/lua/sound_internal.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "game_fixture.h"

class SoundFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        for (const char* folder : {"/Data", "/Games/Foo.qvx"}) std::filesystem::create_directories(disk.path() + folder);
        start();
    }

    void TearDown() override
    {
        endGame();
        GameFixture::TearDown();
    }

    // The loader's steps of the sound bindings around a game's end (this
    // binary links stand-ins for the loader's calls of them).
    static void endGame()
    {
        txsound::gameEnding();
        qv_loadQVX(nullptr, nullptr);
        txsound::resetModuleState();
    }

    void start(int version = 30100)
    {
        endGame();
        // The game's files: its bundle and its data folder.
        sd_setAllowsDataMasking(1);
        ASSERT_EQ(sd_setWorkingPath("/Games/Foo.qvx"), 0);
        ASSERT_EQ(sd_setBundleID("com.example.foo"), 0);
        qvxversion = version;
        char* error = nullptr;
        L = lua_init(&error);
        ASSERT_NE(L, nullptr) << version << ": " << (error ? error : "");
        gameHasLua = 1;
    }

    // Runs a chunk in the game state: "" or the error message.
    static std::string run(const std::string& script)
    {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, script.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error object)";
        lua_settop(L, top);
        return out;
    }

    // Renders blocks of 256 frames as the host's audio thread does.
    static void render(int blocks)
    {
        std::vector<int32_t> out(2 * 256);
        for (int b = 0; b < blocks; ++b) {
            SoundLib_update();
            std::fill(out.begin(), out.end(), 0);
            SoundLib_render(out.data(), 256);
        }
    }

    // The frame step's delivery of the sound notifications.
    static int deliver()
    {
        const int status = txsound::processNotifications();
        if (status != 0) lua_pop(L, 1);
        return status;
    }

public:
    // A global sample object holding a copy of the bytes inline.
    static void putSample(const char* name, const void* bytes, size_t length, int format, uint32_t rate)
    {
        auto* s = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(length)));
        AudioSample_init(s, uint32_t(length), format, rate);
        if (length > 0) memcpy(AudioSample_dataPointer(s), bytes, length);
        newSampleUserdata(L, s, int(AudioSample_allocSize(length)));
        lua_setglobal(L, name);
    }

protected:
    static AudioSample* globalSample(const char* name)
    {
        lua_getglobal(L, name);
        auto* obj = static_cast<LuaObject*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return obj != nullptr ? static_cast<AudioSample*>(obj->ptr) : nullptr;
    }

    static int sourcesInDefaultChannel()
    {
        int n = 0;
        for (SoundSource* s = SoundLib_getDefaultChannel()->sources; s != nullptr; s = s->next) ++n;
        return n;
    }

    // The host path of a file in the game's data folder.
    std::string dataFile(const std::string& name) { return disk.path() + "/Data/com.example.foo/" + name; }

    std::vector<uint8_t> readFile(const std::string& name)
    {
        std::ifstream in(dataFile(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

#endif
