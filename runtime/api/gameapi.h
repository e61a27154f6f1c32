// What the runtime core calls of the game API: creating a game's Lua state,
// loading its compiled code, running its update and handlers, and resetting
// the bindings for a new game. Implemented with the Lua bindings.
#ifndef QV_API_GAMEAPI_H
#define QV_API_GAMEAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;
struct LCDFrameBuffer;
typedef void* SDFile;

// The C API table handed to a C game's event handler.
extern const struct QVApi* qv_capi;

// On failure *errorText gets a host-heap (malloc) text that the caller frees.
struct lua_State* lua_init(char** errorText);
// The explanation lua_init printed with its last refusal ("<game_incompatible>"
// or "<os_incompatible>"); empty when it refused nothing since the process
// started.
const char* lua_getRefusalExplanation(void);
// Reads the segments of a compiled game file (the file positioned after its
// header) into the state; envIndex (0 = none) names the environment of its
// chunks. 0 with the main function pushed (when the file had Lua), or 6
// with a message.
int lua_loadQVZ(struct lua_State* state, SDFile file, int32_t bytes, int envIndex, const char* bundleID);
int lua_resumeThread(struct lua_State* state);
int lua_isRunning(void);
int lua_isWaiting(void);
int lua_yielded(struct lua_State* state);
int lua_processInputEvents(struct lua_State* state);
int lua_callUpdateFunction(struct lua_State* state);
int lua_callEventHandler(struct lua_State* state, const char* name, int nargs);
int lua_callInputHandler(struct lua_State* state, const char* name, int nargs);
// Runs the function below the nargs arguments on a coroutine: a new one of
// state, or (state null) the event or the update coroutine of L. 0, 1
// (yielded) or an error status with the message on the calling state.
int lua_execOnThread(struct lua_State* state, int nargs, int keepResults, int event);
void tx_pushErrorHandler(struct lua_State* state);
void tx_luaError(struct lua_State* state, const char* path, int line, const char* message);
int tx_print(struct lua_State* state);

// Host calls of the Lua set-up: the path the host was asked to load, and
// the simulator's own Lua table on every game state.
const char* getLoadname(void);
void registerSimulator(struct lua_State* state);

void lua_setFrameBuffer(struct LCDFrameBuffer* fb);
void capi_gfx_setFrameBuffer(struct LCDFrameBuffer* fb);
void capi_gfx_resetContext(void);
struct LCDFrameBuffer* currentFrameBuffer(void);
int resetGraphicsContext(struct lua_State* state);
void resetGraphics(void);
void resetSound(void);
void clearWeakRegistry(void);
void tx_sound_clearNotifications(void);
int tx_sound_processNotifications(void);
void qv_capi_unlockIfSystem(void);
// The Lua side of the system menu's items: runs an item's callback (an
// error becomes the runtime error; non-zero then), and makes or drops a
// registry reference to the same callback.
struct QVMenuItem;
int tx_menu_callItemLua(struct QVMenuItem* item);
int tx_menu_copyLuaReference(int reference);
void tx_menu_releaseLuaReference(int reference);
// Closes the files a Lua game opened and left open (game unloading).
void tx_file_closeOpenFiles(void);
void tx_registerSystem(struct lua_State* state);
void tx_registerSystemGames(struct lua_State* state);
// The game selected in the launcher (null when none or while game code
// runs), and "wrapping" a game (marking it freshly installed; null wraps
// the launcher's selection): the simulator's menu calls these.
struct QVGameInfo;
struct QVGameInfo* tx_system_getCurrentLauncherGame(void);
int qv_wrapCurrentLauncherGame(struct QVGameInfo* game);

#ifdef __cplusplus
}
#endif

#endif
