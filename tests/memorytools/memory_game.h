// The memory tools' tests run the runtime through the sim_ layer on a disk
// in a temporary folder, with the Memory fixture game copied onto it (and
// an image file the test writes beside its code).
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../toolkit/mouse.h"
#include "gfx/bitmap.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform_hooks.h"
#include "qvfiles.h"
#include "sim.h"
#include "system/gameload.h"
#include "system/quorvane.h"
#include "temp_dir.h"

namespace memtest {

class GameTest : public ::testing::Test {
 protected:
  qvtest::TempDir home;
  std::string game;

  void SetUp() override
  {
    namespace fs = std::filesystem;
    qvhost::resetPlatformState();
    qv_setLaunchArgs(nullptr);
    SDL_Init(SDL_INIT_AUDIO);
    const std::string disk = home / "Disk";
    for (const char* folder : {"/Data", "/System", "/Games"}) fs::create_directories(disk + folder);
    sim_setDiskPath(disk.c_str());
    sim_setDataPath((disk + "/Data").c_str());
    sim_init();
    game = disk + "/Games/Memory.qvx";
    fs::copy(QV_MEMORY_GAME, game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    WriteImageFile(game + "/pic.qvi", 12, 7);
    ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0) << (qv_getError() ? qv_getError() : "");
    qv_setLocked(0);
    RunFrames(1);  // the game's main code runs with its first frame
  }

  void TearDown() override
  {
    ClearPause(~0);
    sim_shutdown();
    (void)qv_loadQVX(nullptr, nullptr);
    SDL_Quit();
    qvhost::resetPlatformState();
  }

  static void WriteImageFile(const std::string& path, int width, int height)
  {
    LCDBitmap* bitmap = newLCDBitmap(nullptr, nullptr, width, height, (width + 7) / 8);
    const qvfiles::Bytes bytes = qvfiles::imageFile(bitmap, false);
    freeLCDBitmap(bitmap);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  void RunFrames(int n)
  {
    for (int i = 0; i < n; ++i) ASSERT_EQ(sim_update(), 1);
  }

  // Runs Lua code in the game's state.
  void Run(const std::string& code)
  {
    ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
  }
};

}  // namespace memtest
