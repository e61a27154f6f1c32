// Fakes of the game API, the online services and the system screens the
// runtime core calls, for the parts of them not built yet, and a fake of the
// Lua interpreter's C API (installed as the life cycle's Lua hooks). Each
// fake records its calls in one trace, in order.
#ifndef QV_TESTS_SEAMS_DOUBLE_H
#define QV_TESTS_SEAMS_DOUBLE_H

#include <functional>
#include <string>
#include <vector>

struct lua_State;

namespace qvtest {

void resetSeams();
// Names passed to lua_callEventHandler, in order.
const std::vector<std::string>& luaEvents();
int gameListRefreshes();

// Every recorded call of the fakes, in order ("menu", "clock", "resume" ...).
const std::vector<std::string>& trace();
void clearTrace();
void addTrace(const std::string& entry);

// What the fakes answer.
struct SeamAnswers {
    int menuTakesFrame = 0;        // qv_updateMenu
    int yielded = 0;               // lua_yielded
    int running = 1;               // lua_isRunning
    int waiting = 0;               // lua_isWaiting
    int inputStatus = 0;           // lua_processInputEvents
    int updateStatus = 0;          // lua_callUpdateFunction
    int inputHandlerStatus = 0;    // lua_callInputHandler
    int soundStatus = 0;           // tx_sound_processNotifications
    bool luaInitFails = false;     // lua_init
    // Runs inside lua_callEventHandler with the event's name.
    std::function<void(const std::string&)> onEvent;
};
SeamAnswers& seamAnswers();

// Records a system event name (the life-cycle tests' fake game API calls it).
void recordLuaEvent(const std::string& name);

// The fake interpreter and the fake game API live with the life-cycle tests
// (tests/system/lua_fake.cpp): other test binaries link the real game API.
// The fake interpreter: states live on the game heap (so a game load frees
// them). A compiled game's body (after its 16-byte header) tells the fake
// loader what to do: "yield" yields while loading, "error:<text>" fails with
// status 6, otherwise "frames=<n>" (default 1) gives a main chunk that runs
// for n resumes (yielding n - 1 times, then finishing).
void installFakeLua();
// Values on a fake state's stack, bottom first: "nil", "string:<s>",
// "int:<n>", "function", "thread", "pointer".
std::vector<std::string> fakeStack(struct lua_State* state);
// Milliseconds of fake clock the last collector run took.
int lastCollectMillis();

}  // namespace qvtest

#endif
