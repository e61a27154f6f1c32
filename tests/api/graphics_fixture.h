// A game Lua state made with lua_init on the headless runtime, for running
// drawing scripts and comparing the frame buffer with ASCII-art goldens. The
// disk carries the built system fonts.
#ifndef QV_TESTS_API_GRAPHICS_FIXTURE_H
#define QV_TESTS_API_GRAPHICS_FIXTURE_H

#include <filesystem>
#include <string>

#include "api/gameapi.h"
#include "api/lua/graphics.h"
#include "bitmap_fixture.h"
#include "system/quorvane.h"
#include "game_fixture.h"

class GraphicsFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        const std::filesystem::path fonts = std::filesystem::path(disk.path()) / "System" / "Fonts";
        std::filesystem::create_directories(fonts);
        std::filesystem::copy(std::string(QV_SDK_DISK_DIR) + "/System/Fonts", fonts,
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
    }

    // A fresh game state of the format version; the screen is white.
    void start(int version = 30100)
    {
        qv_loadQVX(nullptr, nullptr);
        qvxversion = version;
        char* error = nullptr;
        L = lua_init(&error);
        ASSERT_NE(L, nullptr) << (error ? error : "");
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

    // The screen pixels of a region as art ('#' black, '.' white).
    static qvtest::Art screen(int x, int y, int w, int h)
    {
        const LCDBitmap* b = LCD_currentFrameBuffer()->bitmap;
        qvtest::Art art;
        for (int r = y; r < y + h; ++r) {
            std::string row;
            for (int c = x; c < x + w; ++c) row += qvtest::storedPixel(b, c, r) ? '.' : '#';
            art.push_back(row);
        }
        return art;
    }

    static int blackPixels()
    {
        const LCDBitmap* b = LCD_currentFrameBuffer()->bitmap;
        int n = 0;
        for (int r = 0; r < kFrameBufferHeight; ++r)
            for (int c = 0; c < kFrameBufferWidth; ++c) n += qvtest::storedPixel(b, c, r) ? 0 : 1;
        return n;
    }
};

#endif
