// What the game API calls of the device's system and its screens: the
// button sets and queue, the crank and accelerometer, the running game's
// name, launch arguments and import table, the frame step's error text,
// restart, print callback, refresh rate and collection budget, the
// localised strings, the settings a game reads, the crank sounds, the
// system menu's image and the system fonts.
//
// The system (system/) and its screens (screens/) sit above the game API
// and define these; this header declares them once more, down here, so
// that api/ calls them without including a layer above its own (the other
// way, the system calls the game API through api/gameapi.h). Each defining
// source includes this header, so the compiler holds the two declarations
// together; the system headers keep theirs for their own callers.
#ifndef QV_API_SYSTEM_CALLS_H
#define QV_API_SYSTEM_CALLS_H

#include <stdbool.h>
#include <stdint.h>

#include "base/datastructs.h"
#include "base/system_reads.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"

// The launcher's bundle id: its "qvxinfo" names it, the system menu and the
// launcher bindings recognise the launcher by it, and older disks kept its
// data under "/Data/<id>/".
#define QV_LAUNCHER_BUNDLE_ID "com.quorvane.launcher"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

// Buttons (system/buttons.h).
typedef int (*QVButtonCallback)(uint32_t button, int pressed, uint32_t when, void* userdata);
void getButtonState(uint32_t* current, uint32_t* pushed, uint32_t* released);
void qv_setButtonCallback(QVButtonCallback callback, void* userdata, int queueSize);
int getButtonEventQueueSize(void);
int callButtonCallbacks(void);

// Game loading, crank and accelerometer (system/gameload.h).
extern int32_t importtableref;
const char* qv_getLaunchArgs(void);
const char* qv_getCurrentGame(void);
const char* qv_getCurrentBundleID(void);
float qv_getCrankPosition(void);
float qv_getCrankChange(void);
void qv_startAccelerometer(void);
void qv_stopAccelerometer(void);
int qv_accelerometerIsRunning(void);
void qv_readAccelerometer(float* x, float* y, float* z);

// The frame step (system/quorvane.h).
int qv_isCollectingGarbage(void);
void quorvane_restart(void);
void qv_saveLuaError(void);
const char* qv_getMessageForYieldError(void);
typedef void (*QVPrintCallback)(const char* text, void* userdata);
QVPrintCallback tx_getPrintCallback(void);
void tx_log(const char* text);
void setRefreshRate(float rate);
float getRefreshRate(void);
float get_fps(void);
void draw_fps(int x, int y);
void qv_setCollectsGarbage(int flag);
void qv_setMinimumLuaGCTime(int ms);
void qv_setGCScaling(float min, float max);

// Localisation (system/localization.h).
int qv_stringToLanguage(const char* text);
char* qv_getLocalizedStringForLanguage(const char* key, int language);

// Settings (system/settings.h).
void qv_flushSettings(void);
uint8_t qv_getVolume(void);
int qv_getReduceFlashing(void);
int qv_display24HourTime(void);
int qv_getFlipped(void);

// System sounds (system/syssound.h).
int qv_setCrankSoundsDisabled(int flag);

// The system menu (screens/menu.h).
void qv_setMenuImage(LCDBitmap* image, int xOffset);

// Built-in assets (system/systemassets.h): the small system font, and the
// font files of "/System/Fonts/" the build makes: the system font family
// (14 pixels, light, bold and light oblique) and the UI fonts of the system
// games (24 medium, 10 and 11 bold). Each carries Latin text, the common
// symbols and Japanese.
extern LCDFont* system_font_small;

// The system menu's records (screens/menu.h defines the functions): the
// rows a game adds and the game's list of them.
typedef enum {
    kMenuItemPlain = 0,
    kMenuItemCheckmark = 1,
    kMenuItemOptions = 2,
} QVMenuItemKind;

typedef void QVMenuItemCallbackFunction(void* userdata);

struct QVMenu;

typedef struct QVMenuItem {
    int kind;
    char* title;
    char* lowercaseTitle;  // what the menu shows
    int value;             // checkmark: 1 or more is checked; options: selected index
    QVPtrArray* optionTitles;  // options items only
    uint8_t changed;           // changed in the menu, callback still to run
    struct QVMenu* subItems;
    int luaReference;          // -2 for none
    QVMenuItemCallbackFunction* callback;
    void* userdata;
    int retainCount;
} QVMenuItem;

typedef struct QVMenu {
    QVPtrArray items;
    uint64_t flags;  // the Lua layer allows 6 items instead of 3 while set
} QVMenu;

// The calls of the Lua layer (screens/menu.h).
QVMenu* qv_getSystemMenu(void);
QVMenuItem* qv_newMenuItem(QVMenu* list, const char* title);
void qv_setMenuItemValue(QVMenuItem* item, int value);
int qv_getMenuItemValue(QVMenuItem* item);
const char* qv_getMenuItemTitle(QVMenuItem* item);
void qv_setMenuItemTitle(QVMenuItem* item, const char* title);
void qv_retainMenuItem(QVMenuItem* item);
void qv_releaseMenuItem(QVMenuItem* item);
void qv_removeMenuItem(QVMenu* list, QVMenuItem* item);
void qv_removeAllMenuItems(QVMenu* list);
int qv_menuItemIsInSystemMenu(QVMenuItem* item);

// The game's system-menu items (screens/menu.h): C API system table, slots
// 18 to 29.
QVMenuItem* addMenuItem(const char* title, QVMenuItemCallbackFunction* callback, void* userdata);
QVMenuItem* addCheckmarkMenuItem(const char* title, int value, QVMenuItemCallbackFunction* callback,
                                 void* userdata);
QVMenuItem* addOptionsMenuItem(const char* title, const char** optionTitles, int count,
                               QVMenuItemCallbackFunction* callback, void* userdata);
void removeAllMenuItems(void);
void removeMenuItem(QVMenuItem* item);
int getValueForMenuItem(QVMenuItem* item);
void setValueForMenuItem(QVMenuItem* item, int value);
const char* getTitleForMenuItem(QVMenuItem* item);
void setTitleForMenuItem(QVMenuItem* item, const char* title);
void* getUserdataForMenuItem(QVMenuItem* item);
void setUserdataForMenuItem(QVMenuItem* item, void* userdata);

// A C game's own update function, in place of Lua's (system/quorvane.h).
typedef int (*QVUpdateFunction)(void* userdata);
void qv_setUpdateCallback(QVUpdateFunction function, void* userdata);
// Lines the serial link sends to the game (system/gameload.h).
void qv_setSerialMessageCallback(void (*callback)(const char* text));
// The first-launch counter and the reduce-flashing setting
// (system/settings.h).
int qv_getFirstLaunchStatus(void);
void qv_incrementFirstLaunchStatus(void);
void qv_setReduceFlashing(int flag);
// Sound bindings: system sounds (system/syssound.h), microphone access
// (system/access.h), the yield error text (system/quorvane.h).
void qv_playSystemSound(int index);
typedef void (*QVAccessCallback)(int allowed, void* userdata);
QVAccessResult qv_requestMicrophoneAccess(const char* reason, QVAccessCallback callback, void* userdata);
void qv_setMessageForYieldError(const char* text);
// Network bindings: network and HTTP access (system/access.h).
QVAccessResult qv_requestNetworkAccess(const char* host, int port, void* ignored, const char* reason,
                                       QVAccessCallback callback, void* userdata);
QVAccessResult qv_requestHTTPAccess(const char* host, int port, void* ignored, const char* reason,
                                    QVAccessCallback callback, void* userdata);

// What the system games' Lua module (quorvane.system) reads and sets: the
// settings (system/settings.h), the default access (system/access.h), the
// language (system/localization.h), the local-time fetch
// (system/localtime.h), the lock (system/quorvane.h), the setup intro
// (system/gameload.h), the serial comparison (system/account.h), the
// launch animation (screens/menu.h) and the system dialog
// (screens/systemdialog.h).
void qv_setSettingsNeedsSync(void);
void qv_setVolume(int volume);
void qv_setFirstLaunchStatus(int status);
int qv_shouldSyncGames(void);
void qv_setShouldSyncGames(int flag);
void qv_settings_setSystemLanguage(int language);
void qv_setTimezoneOffset(int32_t minutes);
int qv_setDisplay24HourTime(int flag);
int qv_getUpdateLocalTimeAutomatically(void);
int qv_setUpdateLocalTimeAutomatically(int flag);
const char* qv_getTimezoneCountry(void);
const char* qv_getTimezoneRegion(void);
const char* qv_getTimezoneCity(void);
const char* qv_setTimezoneCountry(const char* text);
const char* qv_setTimezoneRegion(const char* text);
const char* qv_setTimezoneCity(const char* text);
int qv_getLockScreenStyle(void);
void qv_setLockScreenStyle(int style);
const char* qv_getLastGameDownloadPath(void);
void qv_setLastGameDownloadPath(const char* path);
void qv_setFlipped(int flag);
int qv_getAutoLockMode(void);
void qv_setAutoLockMode(int mode);
void qv_setSuppressNewGameNotificationLight(int value);
void qv_setSuppressCatalogUpdateNotificationLight(int value);
int qv_getMetricsOptOut(void);
void qv_setMetricsOptOut(int value);
int qv_getAccessPointCount(void);
const char* qv_getAccessPointSSID(int index);
void qv_removeSSID(const char* ssid);
char* qv_getPasswordForSSID(const char* ssid);
int qv_getDefaultAccess(void);
void qv_setDefaultAccess(int bits);
typedef void (*QVLocalTimeCallback)(bool success);
int qv_fetchLocalTime(QVLocalTimeCallback callback);
int qv_getLocalTimeFetchState(void);
void qv_resetTimeFetchError(void);
void qv_setLocked(int flag);
void qv_abortLock(void);
int qv_isLocked(void);
int qv_setupIntroAvailable(void);
int qv_compareSerialNumbers(const char* a, const char* b);
void qv_setLaunchAnimationActive(int flag);
void qv_showSystemDialog(const char* title, const char* body, LCDBitmap* titleImage);

#define QV_SYSTEM_FONT_LIGHT_PATH "/System/Fonts/System-14-Light.qft"
#define QV_SYSTEM_FONT_BOLD_PATH "/System/Fonts/System-14-Bold.qft"
#define QV_SYSTEM_FONT_LIGHT_OBLIQUE_PATH "/System/Fonts/System-14-Light-Oblique.qft"
#define QV_UI_FONT_24_MEDIUM_PATH "/System/Fonts/UI-24-Medium.qft"
#define QV_UI_FONT_10_BOLD_PATH "/System/Fonts/UI-10-Bold.qft"
#define QV_UI_FONT_11_BOLD_PATH "/System/Fonts/UI-11-Bold.qft"

#ifdef __cplusplus
}
#endif

#endif
