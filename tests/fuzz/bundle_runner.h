// Loads a game bundle from memory for the fuzz targets: its "qvxinfo" and
// "main.qvz" on the named memory disk, the real interpreter and game API,
// and a number of frames under an instruction budget, so a game that loops
// is stopped with a Lua error like any other failing game.
#ifndef QV_TESTS_FUZZ_BUNDLE_RUNNER_H
#define QV_TESTS_FUZZ_BUNDLE_RUNNER_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/lua/luarun.h"
#include "audio/audio.h"
#include "base/mem.h"
#include "gfx/framebuffer.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "memory_disk.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "system/quorvane.h"

namespace fuzzbundle {

constexpr const char* kBundle = "/Games/Fuzz.qvx";
// Instructions a whole run may take, counted in steps of kHookStep.
constexpr long kBudget = 2000000;
constexpr int kHookStep = 1000;

inline long& spent()
{
    static long n = 0;
    return n;
}

// Once the budget is spent every later step raises again, so a game that
// catches the error still ends.
inline void countInstructions(lua_State* state, lua_Debug*)
{
    spent() += kHookStep;
    if (spent() > kBudget) luaL_error(state, "instruction budget spent");
}

inline void setUp()
{
    static bool once = false;
    if (once) return;
    once = true;
    qvtest::resetPlatform();
    qvtest::resetSeams();
    qvtest::setSystemGame(false);
    LCD_init();
    SoundLib_init();
    // Under the fuzzer's memory limit.
    qv_setHostHeapLimit(uint64_t{256} << 20);
}

// Loads the bundle made of the two files and runs the given frames; the
// game is unloaded again afterwards.
inline void run(const uint8_t* info, size_t infoSize, const uint8_t* qvz, size_t qvzSize, int frames)
{
    setUp();
    fuzzdisk::useNamed();
    fuzzdisk::addFile(std::string(kBundle) + "/qvxinfo", info, infoSize);
    fuzzdisk::addFile(std::string(kBundle) + "/main.qvz", qvz, qvzSize);
    fuzzdisk::namedMkdir("/Data");
    spent() = 0;
    // QV_FUZZ_TRACE=1 prints how each input ended (to check the seeds).
    static const bool trace = getenv("QV_FUZZ_TRACE") != nullptr;
    const int loaded = qv_loadQVX(kBundle, nullptr);
    if (trace) fprintf(stderr, "load %d: %s\n", loaded, qv_getError() != nullptr ? qv_getError() : "");
    if (loaded == 0 && L != nullptr) {
        lua_sethook(L, countInstructions, LUA_MASKCOUNT, kHookStep);
        if (updateThread != nullptr) lua_sethook(updateThread, countInstructions, LUA_MASKCOUNT, kHookStep);
        for (int i = 0; i < frames; ++i) {
            qvtest::advanceMillis(33);
            latchButtonEvents();
            const int running = qv_update();
            if (trace) fprintf(stderr, "frame %d: %d %s\n", i, running, qv_getError() != nullptr ? qv_getError() : "");
            if (running == 0) break;
        }
    }
    qv_loadQVX(nullptr, nullptr);
}

}  // namespace fuzzbundle

#endif
