#include "seams_double.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "api/gameapi.h"
#include "base/filesys.h"
#include "api/lifecycle_hooks.h"
#include "base/mem.h"
#include "screens/menu.h"
#include "system/sysscreens.h"
#include "gfx/framebuffer.h"
#include "net/net.h"
#include "platform_double.h"

namespace {

struct Seams {
    std::vector<std::string> events;
    int refreshes = 0;
    std::vector<std::string> trace;
    qvtest::SeamAnswers answers;
};

Seams& seams()
{
    static Seams s;
    return s;
}

void record(const std::string& entry) { seams().trace.push_back(entry); }

}  // namespace

namespace qvtest {

void resetSeams()
{
    seams() = Seams();
    qv_setLuaHooks(nullptr);
}
const std::vector<std::string>& luaEvents() { return seams().events; }
int gameListRefreshes() { return seams().refreshes; }
const std::vector<std::string>& trace() { return seams().trace; }
void clearTrace() { seams().trace.clear(); }
void addTrace(const std::string& entry) { record(entry); }
SeamAnswers& seamAnswers() { return seams().answers; }

void recordLuaEvent(const std::string& name) { seams().events.push_back(name); }

}  // namespace qvtest

extern "C" {

// --- Game API ------------------------------------------------------------------

void capi_gfx_setFrameBuffer(struct LCDFrameBuffer*) { record("capi_gfx_setFrameBuffer"); }
void capi_gfx_resetContext(void) { record("capi_gfx_resetContext"); }
void resetSound(void) { record("resetSound"); }
void tx_sound_clearNotifications(void) { record("tx_sound_clearNotifications"); }
int tx_sound_processNotifications(void)
{
    record("sound");
    return seams().answers.soundStatus;
}
// Weak: a test program that links the real system module gets that one.
__attribute__((weak)) void tx_registerSystem(struct lua_State*) { record("tx_registerSystem"); }
__attribute__((weak)) void tx_registerSystemGames(struct lua_State*) { record("tx_registerSystemGames"); }

// --- Online services -------------------------------------------------------------

// Weak: a test binary that links the real game library gets that one.
__attribute__((weak)) void qv_deleteAndRefreshGameList(void) { seams().refreshes++; }
// Weak: a test binary that links the real downloads gets that one.
__attribute__((weak)) void qv_deinitGameDownloads(void) { record("qv_deinitGameDownloads"); }
__attribute__((weak)) void qv_resetGameListPointers(void) { record("qv_resetGameListPointers"); }
// Weak: a test binary that links the real score upload gets that one.
__attribute__((weak)) bool qv_sendCachedVESKGameScores(const char* bundleID, void (*)(int, const char*))
{
    record(std::string("scores:") + (bundleID ? bundleID : ""));
    return false;
}

// --- System screens ----------------------------------------------------------------

// Weak, so that a test binary that links the real screens gets those.
#define QV_SCREEN_FAKE __attribute__((weak))

QV_SCREEN_FAKE void updateClock(void) { record("clock"); }
QV_SCREEN_FAKE int qv_updateMenu(void)
{
    record("menu");
    return seams().answers.menuTakesFrame;
}
QV_SCREEN_FAKE void qv_deinitMenu(void) { record("qv_deinitMenu"); }
QV_SCREEN_FAKE void qv_showSystemDialog(const char* title, const char*, struct LCDBitmap*)
{
    record(std::string("dialog:") + (title ? title : ""));
}
QV_SCREEN_FAKE void qv_closeSystemDialog(int) { record("closeDialog"); }
QV_SCREEN_FAKE void qv_deinitSystemDialog(void) { record("qv_deinitSystemDialog"); }

// The menu-item calls the C API's system table holds: a game's items go
// nowhere, so a binary that fakes the screens keeps its fake menu.
QV_SCREEN_FAKE void qv_setMenuImage(LCDBitmap*, int) {}
QV_SCREEN_FAKE QVMenuItem* addMenuItem(const char*, QVMenuItemCallbackFunction*, void*) { return nullptr; }
QV_SCREEN_FAKE QVMenuItem* addCheckmarkMenuItem(const char*, int, QVMenuItemCallbackFunction*, void*)
{
    return nullptr;
}
QV_SCREEN_FAKE QVMenuItem* addOptionsMenuItem(const char*, const char**, int, QVMenuItemCallbackFunction*, void*)
{
    return nullptr;
}
QV_SCREEN_FAKE void removeAllMenuItems(void) {}
QV_SCREEN_FAKE void removeMenuItem(QVMenuItem*) {}
QV_SCREEN_FAKE int getValueForMenuItem(QVMenuItem*) { return 0; }
QV_SCREEN_FAKE void setValueForMenuItem(QVMenuItem*, int) {}
QV_SCREEN_FAKE const char* getTitleForMenuItem(QVMenuItem*) { return nullptr; }
QV_SCREEN_FAKE void setTitleForMenuItem(QVMenuItem*, const char*) {}
QV_SCREEN_FAKE void* getUserdataForMenuItem(QVMenuItem*) { return nullptr; }
QV_SCREEN_FAKE void setUserdataForMenuItem(QVMenuItem*, void*) {}

}
