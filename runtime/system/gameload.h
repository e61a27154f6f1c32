// Loading a game bundle (a ".qvx" folder) and the Lua game's frame: ending
// the running game, resetting every runtime service, reading the bundle's
// metadata "qvxinfo", binding its C library, creating its Lua state and
// loading its compiled code ("main.qvz"). Also the facts of the current
// game, key and serial input, the crank and accelerometer accessors and the
// build-number order. Runtime thread only.
#ifndef QV_SYSTEM_GAMELOAD_H
#define QV_SYSTEM_GAMELOAD_H

#include <stdint.h>

#include "api/system_calls.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

#define QV_LAUNCHER_PATH "/System/Launcher.qvx"
#define QV_SETUP_INTRO_PATH "/System/SetupIntro.qvx"
#define QV_CATALOG_PATH "/System/Catalog.qvx"
// Bundle ids of the system's own games (their data folders under "/Data/"
// on older disks).
#define QV_SYSTEM_BUNDLE_ID "com.quorvane.system"
#define QV_SETTINGS_BUNDLE_ID "com.quorvane.settings"
#define QV_CATALOG_BUNDLE_ID "com.quorvane.catalog"

// Loads the bundle at the device path (null allowed) with its main file
// (null: "main.qvz"). 0 on success (also when only the C library failed to
// bind, with qv_err set); 6 with qv_err set on a load error; a Lua status
// (1 yielded, 2 and above errors) from a C game's Lua start.
int qv_loadQVX(const char* path, const char* mainFile);
// Ends the running game without an event and lets go of everything it kept:
// its Lua state and every record on the game heap are gone, the heap is
// fresh, and nothing of the old game is called again. The load runs it after
// the terminate event; the host's shutdown runs it too, so a later start
// (which resets the heap again) finds nothing that points into it.
void qv_unloadGame(void);
// Loads compiled code into the game's Lua state and parks its main thread.
int loadQVZ(const char* path, const char* bundleID);
// The update function of Lua games.
int updateLua(void* userdata);

// The registry reference of the import table while the main code runs; -2
// for none. The game API sets it; it is released when the main code ends.
extern int32_t importtableref;

void qv_setLaunchArgs(const char* text);
const char* qv_getLaunchArgs(void);
const char* qv_getCurrentGame(void);
// "(null)" when the game has no name.
const char* qv_getCurrentGameName(void);
const char* qv_getCurrentBundleID(void);
const char* qv_getCurrentBundleVersion(void);
const char* qv_getCurrentBuildNumber(void);
int qv_shouldUseOldFontLayout(void);
int qv_setupIntroAvailable(void);
int qv_catalogAvailable(void);
int qv_catalogInstallIsValid(void);

// Order of two build-number texts (negative, 0, positive).
int qv_compareBuildNumbers(const char* a, const char* b);

void qv_keyPressed(char key);
void qv_keyReleased(char key);
void qv_receivedSerialMessage(const char* text);
void qv_setSerialMessageCallback(void (*callback)(const char* text));

float qv_getCrankPosition(void);
float qv_getCrankChange(void);
void qv_startAccelerometer(void);
void qv_stopAccelerometer(void);
int qv_accelerometerIsRunning(void);
void qv_readAccelerometer(float* x, float* y, float* z);

#ifdef __cplusplus
}
#endif

#endif
