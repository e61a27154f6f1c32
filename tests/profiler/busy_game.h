// The runtime started through the sim_ layer on a disk in a temporary
// folder, with the busy Lua fixture game copied onto it: what the sampler
// thread's tests and its benchmark run on.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <string>

#include "platform_hooks.h"
#include "sim.h"
#include "system/gameload.h"
#include "system/quorvane.h"

namespace proftest {

// Starts the runtime on disk (created) and returns the game's path on it.
inline std::string startOnDisk(const std::string& disk)
{
    namespace fs = std::filesystem;
    qvhost::resetPlatformState();
    qv_setLaunchArgs(nullptr);
    SDL_Init(SDL_INIT_AUDIO);
    for (const char* folder : {"/Data", "/System", "/Games"}) fs::create_directories(disk + folder);
    sim_setDiskPath(disk.c_str());
    sim_setDataPath((disk + "/Data").c_str());
    sim_init();
    const std::string game = disk + "/Games/Busy.qvx";
    fs::copy(QV_PROFILER_BUSY_GAME, game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return game;
}

inline void stopRuntime()
{
    ClearPause(~0);
    sim_shutdown();
    (void)qv_loadQVX(nullptr, nullptr);
    SDL_Quit();
    qvhost::resetPlatformState();
}

}  // namespace proftest
