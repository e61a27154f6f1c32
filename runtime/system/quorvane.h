// The runtime's spine: start-up, the one-frame step the host calls for every
// device frame, locking, pausing (a nesting counter), device sleep, restart
// and termination, the current error text, the print callback, the refresh
// rate with the frame-rate counter and the per-frame garbage-collection
// budget. The runtime-wide state of the running game that every subsystem
// reads is in base/globals.h. Game loading and the Lua game's frame are in
// system/gameload.h. Everything here runs on the runtime thread.
#ifndef QV_SYSTEM_QUORVANE_H
#define QV_SYSTEM_QUORVANE_H

#include <stdint.h>

#include "base/globals.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

typedef int (*QVUpdateFunction)(void* userdata);
typedef int (*QVModalCallback)(void);

// Start-up, once, before anything else. Returns 1.
int quorvane_init(void);
// One device frame: 1 after a normal frame (or one the lock screen, the
// system menu or a modal screen took); otherwise the game update's result
// (0 with qv_err set after an error, -1 in the frame the Lua game's main
// code finished) or 0 when there is nothing to run.
int qv_update(void);

void qv_setLocked(int flag);
void qv_abortLock(void);
void qv_toggleLocked(void);
int qv_isLocked(void);
// The pause counter step alone, or with the game's pause/resume event.
void qv_setGamePaused(int flag);
void qv_setGamePausedAndNotify(int flag);
int qv_getPauseLevel(void);
// Nonzero while the frame step's own garbage collection runs.
int qv_isCollectingGarbage(void);
void qv_deviceWillSleep(void);
void quorvane_restart(void);
int qv_applicationWillTerminate(void);
void qv_notifyStreamConnected(int connected);

void qv_setUpdateCallback(QVUpdateFunction function, void* userdata);
// Installs the modal callback and returns the one it replaces.
QVModalCallback qv_setModalCallback(QVModalCallback callback);

void qv_error(const char* text);
void qv_saveLuaError(void);
const char* qv_getError(void);

typedef void (*QVPrintCallback)(const char* text, void* userdata);
void tx_setPrintCallback(QVPrintCallback callback, void* userdata);
// The installed print callback, or null.
QVPrintCallback tx_getPrintCallback(void);
void tx_log(const char* text);

void setRefreshRate(float rate);
float getRefreshRate(void);
void resetRefreshRate(void);
void update_fps(void);
float get_fps(void);
void draw_fps(int x, int y);

void qv_setCollectsGarbage(int flag);
void qv_setMinimumLuaGCTime(int ms);
void qv_setGCScaling(float min, float max);
void qv_collectgarbage(struct lua_State* state, int budgetMs);

int qv_isShowingLowPowerWarning(void);
void qv_setIsShowingLowPowerWarning(int flag);
// Kept by pointer; reported when code yields while it loads.
void qv_setMessageForYieldError(const char* text);
const char* qv_getMessageForYieldError(void);

#ifdef __cplusplus
}
#endif

#endif
