// quorvane.system: what the runtime's own system applications (the bundles
// under "/System/") may do beyond an ordinary game: switch games, pass
// notifications, change the device's settings (access defaults, language,
// time zone and clock, lock, volume, notification lights ...), read the
// serial number and the disk space, and show the system dialog. Also the
// deprecated Wi-Fi aliases of quorvane.system.wifi. tx_registerSystem runs
// for every new game state and registers the modules for system games only.
#include <stdio.h>

#include "api/gameapi.h"
#include "api/lua/graphics.h"
#include "api/lua/luarun.h"
#include "api/lua/luastate.h"
#include "api/lua/luautil.h"
#include "api/lua/scopeguard.h"
#include "api/lua/system.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/runloop.h"
#include "base/saturate.h"
#include "lua/lauxlib.h"
#include "net/notification.h"
#include "platform/platform.h"

namespace {

// Real references from luaL_ref are positive here, so any negative value can mean none, and
// luaL_unref ignores negative references.
constexpr int kNoReference = -2;
constexpr const char* kLauncherPath = "/System/Launcher.qvx";
// The closing nullptr ends the list for the loop in sys_getSystemApps, so a new path goes before
// it.
const char* const systemApps[] = {
    kLauncherPath,          "/System/Setup.qvx",    "/System/SetupIntro.qvx",
    "/System/Catalog.qvx",  "/System/Settings.qvx", nullptr,
};

// The pending crash-report callback, -2 when none.
int crashReportRef = kNoReference;

// A flag argument: a boolean as it is, a number when it is not zero.
bool flagArg(lua_State* L, int index)
{
    // Numbers are tested first because Lua itself counts 0 as true: flagArg gives false for 0 and
    // true for 0.5. Everything else follows Lua's truth rule, so a missing argument or nil is
    // false and a string is true.
    if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index) != 0;
    return lua_toboolean(L, index) != 0;
}

// Raises a Lua error when the argument is missing or cannot be read as a number. The cast to int
// does not clamp, so a caller that needs a limited range applies it to the result, as
// setAccessBits does with its mask.
int intArg(lua_State* L, int index) { return static_cast<int>(luaL_checkinteger(L, index)); }

// Returns 1, the count of results Lua expects from a C function, so that a getter can push its
// value and return in one statement.
int pushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

int pushInteger(lua_State* L, lua_Integer value)
{
    lua_pushinteger(L, value);
    return 1;
}

// --- Games and notifications ---------------------------------------------------

int sys_switchToGame(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    // The second argument is optional and becomes null when absent. lua_isstring also accepts a
    // number, which lua_tostring then turns into a string in its stack slot; both pointers stay
    // valid during the call because the arguments are still on the stack.
    switchToGame(path, lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr);
    return 0;
}

int sys_switchToLauncher(lua_State*)
{
    switchToGame(kLauncherPath, nullptr);
    return 0;
}

int sys_isIntroAvailable(lua_State* L) { return pushBoolean(L, qv_setupIntroAvailable() != 0); }

int sys_getPreviousApp(lua_State* L)
{
    lua_pushstringornil(L, qv_getCurrentGame());
    return 1;
}

int sys_getSystemApps(lua_State* L)
{
    // The launcher is stored at key 0 and the other four paths at keys 1 to 4, hence four array
    // slots and one hash slot. In Lua, ipairs starts at 1 and so passes over the launcher.
    lua_createtable(L, 4, 1);
    for (int i = 0; systemApps[i] != nullptr; ++i) {
        lua_pushstring(L, systemApps[i]);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int sys_getMetadata(lua_State* L)
{
    // The returned count relies on lua_loadMetadataTable leaving its one result on top of the
    // stack.
    lua_loadMetadataTable(L, luaL_checkstring(L, 1));
    return 1;
}

int sys_pushNotification(lua_State* L)
{
    // The code is the last argument, so both system.pushNotification(5) and
    // system:pushNotification(5) pass 5. With no arguments the index is 1 rather than 0, which
    // makes luaL_checkinteger raise its usual error for a missing first argument.
    const int last = lua_gettop(L) > 0 ? lua_gettop(L) : 1;
    pushNotification(static_cast<int>(luaL_checkinteger(L, last)));
    return 0;
}

int sys_popNotification(lua_State* L)
{
    const int code = popNotification();
    // A code of -1 stands for no notification: the function then returns no value, which a script
    // reads as nil.
    if (code == -1) return 0;
    return pushInteger(L, code);
}

// Stands behind takeScreenshot, readpin and factoryReset in the function table, so a call to one
// of them succeeds, whatever its arguments, and returns nothing.
int sys_nothing(lua_State*) { return 0; }

// --- Lock -------------------------------------------------------------------------

int sys_isLocked(lua_State* L) { return pushBoolean(L, qv_isLocked() != 0); }

int sys_unlock(lua_State*)
{
    qv_setLocked(0);
    return 0;
}

int sys_abortDeviceLock(lua_State*)
{
    qv_abortLock();
    return 0;
}

// The stored mode is the reverse of the script's flag: mode 0 reads as true and any other mode as
// false. sys_setAutoLock makes the same inversion, and the two must change together.
int sys_getAutoLock(lua_State* L) { return pushBoolean(L, qv_getAutoLockMode() == 0); }

int sys_setAutoLock(lua_State* L)
{
    qv_setAutoLockMode(flagArg(L, 1) ? 0 : 1);
    return 0;
}

int sys_getLockScreenStyle(lua_State* L) { return pushInteger(L, qv_getLockScreenStyle()); }

int sys_setLockScreenStyle(lua_State* L)
{
    qv_setLockScreenStyle(intArg(L, 1));
    return 0;
}

// --- Default access: two bits per kind in the default-access word -------------------
// Network and microphone sit where the access checks read them (bits 0-1
// and 2-3); the HTTP default is kept in bits 4-5, which the checks do not
// consult (HTTP asks with the network kind).

enum { kNetworkShift = 0, kMicrophoneShift = 2, kHTTPShift = 4 };

// Moves the wanted pair down to bits 0-1 and masks off the rest. With the word at 38 (binary
// 100110), network reads 2, microphone 1 and HTTP 2.
int getAccessBits(lua_State* L, int shift) { return pushInteger(L, (qv_getDefaultAccess() >> shift) & 3); }

int setAccessBits(lua_State* L, int shift)
{
    // The mask keeps the value inside its own two bits, so that it cannot spill into the next
    // kind: 5 is stored as 1.
    const int value = intArg(L, 1) & 3;
    // Clears the pair, then puts in the new value, leaving the other kinds as they were. Setting
    // the microphone to 2 in a word of 38 gives 38 & ~12 = 34, then 34 | 8 = 42.
    qv_setDefaultAccess((qv_getDefaultAccess() & ~(3 << shift)) | (value << shift));
    qv_setSettingsNeedsSync();
    return 0;
}

int sys_getDefaultNetworkAccess(lua_State* L) { return getAccessBits(L, kNetworkShift); }
int sys_setDefaultNetworkAccess(lua_State* L) { return setAccessBits(L, kNetworkShift); }
int sys_getDefaultHTTPAccess(lua_State* L) { return getAccessBits(L, kHTTPShift); }
int sys_setDefaultHTTPAccess(lua_State* L) { return setAccessBits(L, kHTTPShift); }
int sys_getDefaultMicAccess(lua_State* L) { return getAccessBits(L, kMicrophoneShift); }
int sys_setDefaultMicAccess(lua_State* L) { return setAccessBits(L, kMicrophoneShift); }

// --- Language, time zone and clock ----------------------------------------------------

int sys_getLanguage(lua_State* L) { return pushInteger(L, qv_getSystemLanguage()); }

int sys_setLanguage(lua_State* L)
{
    qv_settings_setSystemLanguage(intArg(L, 1));
    return 0;
}

int sys_setTimezoneOffset(lua_State* L)
{
    // Goes through the clamp instead of intArg, whose plain cast could turn a huge offset into an
    // unrelated small one.
    qv_setTimezoneOffset(qv_clampToInt32(luaL_checkinteger(L, 1)));
    return 0;
}

int sys_getTimezoneOffset(lua_State* L) { return pushInteger(L, qv_getTimezoneOffset()); }

int sys_setDisplay24HourTime(lua_State* L)
{
    qv_setDisplay24HourTime(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_display24HourTime(lua_State* L) { return pushBoolean(L, qv_display24HourTime() != 0); }

int sys_setUpdateTimeAutomatically(lua_State* L)
{
    qv_setUpdateLocalTimeAutomatically(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_getUpdateTimeAutomatically(lua_State* L)
{
    return pushBoolean(L, qv_getUpdateLocalTimeAutomatically() != 0);
}

int sys_performLocalTimeUpdate(lua_State*)
{
    qv_fetchLocalTime(nullptr);
    return 0;
}

int sys_getLocalTimeUpdateState(lua_State* L) { return pushInteger(L, qv_getLocalTimeFetchState()); }

int sys_resetTimeUpdateError(lua_State*)
{
    qv_resetTimeFetchError();
    return 0;
}

int sys_setTimezoneLocation(lua_State* L)
{
    // Each part is set on its own, and an argument that is not a string leaves its part alone:
    // (nil, nil, "Oslo") changes just the city. The test is on the exact type, so a number is
    // skipped too, where lua_isstring would let it through.
    if (lua_type(L, 1) == LUA_TSTRING) qv_setTimezoneCountry(lua_tostring(L, 1));
    if (lua_type(L, 2) == LUA_TSTRING) qv_setTimezoneRegion(lua_tostring(L, 2));
    if (lua_type(L, 3) == LUA_TSTRING) qv_setTimezoneCity(lua_tostring(L, 3));
    return 0;
}

int sys_getTimezoneLocation(lua_State* L)
{
    lua_pushstringornil(L, qv_getTimezoneCountry());
    lua_pushstringornil(L, qv_getTimezoneRegion());
    lua_pushstringornil(L, qv_getTimezoneCity());
    // Three results in the order country, region, city, the same order in which
    // sys_setTimezoneLocation takes them.
    return 3;
}

// --- First launch, downloads, launch animation, sync, metrics -----------------------

int sys_getFirstLaunchStatus(lua_State* L) { return pushInteger(L, qv_getFirstLaunchStatus()); }

int sys_setFirstLaunchStatus(lua_State* L)
{
    qv_setFirstLaunchStatus(intArg(L, 1));
    return 0;
}

int sys_incrementFirstLaunchStatus(lua_State*)
{
    qv_incrementFirstLaunchStatus();
    return 0;
}

int sys_getLastGameDownloadPath(lua_State* L)
{
    lua_pushstringornil(L, qv_getLastGameDownloadPath());
    return 1;
}

int sys_clearLastGameDownloadPath(lua_State*)
{
    qv_setLastGameDownloadPath(nullptr);
    return 0;
}

int sys_setLaunchAnimationActive(lua_State* L)
{
    qv_setLaunchAnimationActive(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_setReduceFlashing(lua_State* L)
{
    qv_setReduceFlashing(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_getGameSync(lua_State* L) { return pushBoolean(L, qv_shouldSyncGames() != 0); }

int sys_setGameSync(lua_State* L)
{
    qv_setShouldSyncGames(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_getMetricsOptOut(lua_State* L) { return pushInteger(L, qv_getMetricsOptOut()); }

int sys_setMetricsOptOut(lua_State* L)
{
    qv_setMetricsOptOut(intArg(L, 1));
    return 0;
}

// --- Device ------------------------------------------------------------------------

int sys_getSerial(lua_State* L)
{
    lua_pushstringornil(L, qv_getSerialNumber());
    return 1;
}

int sys_compareSerialNumbers(lua_State* L)
{
    return pushInteger(L, qv_compareSerialNumbers(luaL_checkstring(L, 1), luaL_checkstring(L, 2)));
}

int sys_getVolume(lua_State* L) { return pushInteger(L, qv_getVolume()); }

int sys_setVolume(lua_State* L)
{
    // The limits are applied while the value is still a lua_Integer; narrowing to int first could
    // wrap a large number into the valid range. 300 becomes 255 and -4 becomes 0.
    lua_Integer volume = luaL_checkinteger(L, 1);
    if (volume < 0) volume = 0;
    if (volume > 255) volume = 255;
    qv_setVolume(static_cast<int>(volume));
    return 0;
}

// A colour level 0-1 as a byte; out-of-range levels saturate, NaN is 0.
int ledLevel(lua_State* L, int index)
{
    // The fraction is cut off, not rounded: 0.5 gives 127.5 and so 127, and 255 needs a level of
    // 1.
    const int32_t level = qv_truncToInt32(static_cast<float>(luaL_checknumber(L, index) * 255.0));
    // The conversion limits the value to 32 bits only, so the byte range is enforced here: a level
    // of 2 arrives as 510 and leaves as 255.
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

int sys_setLED(lua_State* L)
{
    // All three levels are read before the call is made, so a missing or wrong argument raises its
    // error with the light unchanged.
    qv_setLED(ledLevel(L, 1), ledLevel(L, 2), ledLevel(L, 3));
    return 0;
}

int sys_setFlipped(lua_State* L)
{
    qv_setFlipped(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_setSuppressNewGameNotificationLight(lua_State* L)
{
    qv_setSuppressNewGameNotificationLight(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_getSuppressNewGameNotificationLight(lua_State* L)
{
    return pushBoolean(L, qv_getSuppressNewGameNotificationLight() != 0);
}

int sys_setSuppressCatalogUpdateNotificationLight(lua_State* L)
{
    qv_setSuppressCatalogUpdateNotificationLight(flagArg(L, 1) ? 1 : 0);
    return 0;
}

int sys_getSuppressCatalogUpdateNotificationLight(lua_State* L)
{
    return pushBoolean(L, qv_getSuppressCatalogUpdateNotificationLight() != 0);
}

int sys_showSystemDialog(lua_State* L)
{
    const char* title = luaL_checkstring(L, 1);
    const char* message = luaL_checkstring(L, 2);
    // The image may be left out or nil, and the dialog then gets a null image. Any other third
    // argument goes to getBitmapFromUserdata.
    LCDBitmap* image = lua_isnoneornil(L, 3) ? nullptr : getBitmapFromUserdata(L, 3);
    // The dialog keeps copies of the texts and the image.
    qv_showSystemDialog(title, message, image);
    // The arguments are dropped only after the dialog call, because title and message point into
    // Lua strings that the stack keeps alive.
    lua_settop(L, 0);
    return 0;
}

int sys_getTotalDiskSpace(lua_State* L)
{
    // Both start at zero, so a query that leaves them untouched is reported as 0 and not as stray
    // memory.
    uint64_t total = 0, free = 0;
    sd_getDiskSize(&total, &free);
    // Pushed as a lua_Number because a 64-bit size may not fit a lua_Integer; a very large size
    // may be rounded.
    lua_pushnumber(L, static_cast<lua_Number>(total));
    return 1;
}

int sys_getFreeDiskSpace(lua_State* L)
{
    uint64_t total = 0, free = 0;
    sd_getDiskSize(&total, &free);
    // Free space comes first and the total second, so a script that takes one result gets the free
    // space.
    lua_pushnumber(L, static_cast<lua_Number>(free));
    lua_pushnumber(L, static_cast<lua_Number>(total));
    return 2;
}

// --- Crash report ------------------------------------------------------------------

// Next frame: the pending callback, once, with true.
int deliverCrashReport(void*)
{
    // The reference is taken and the variable cleared before the callback runs. A callback that
    // calls collectCrashReport again therefore stores a fresh reference, which clearing afterwards
    // would lose.
    const int reference = crashReportRef;
    crashReportRef = kNoReference;
    // This L is the global state at delivery time, not a parameter, and it may be null.
    lua_State* state = L;
    // Nothing is left to deliver when two requests were queued: the first run serves the newer
    // callback and the second finds -2. The same holds after tx_registerSystem has cleared the
    // reference.
    if (reference < 0 || state == nullptr) return 0;
    const int top = lua_gettop(state);
    // Runs on leaving the function, whether the callback succeeded or failed: the stack returns to
    // its earlier height and the registry slot is released, so the callback can be collected.
    qvapi::ScopeGuard done([&] {
        lua_settop(state, top);
        luaL_unref(state, LUA_REGISTRYINDEX, reference);
    });
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
    lua_pushboolean(state, 1);
    // One argument, no results. A failure is saved here, before the guard resets the stack.
    if (lua_exec(state, 1, 0) != 0) qv_saveLuaError();
    return 0;
}

int sys_collectCrashReport(lua_State* L)
{
    // The function is looked for as the last argument, so dot and colon calls both work; anything
    // else is ignored without an error. The count is checked first because index -1 is not valid
    // on an empty stack.
    if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TFUNCTION) return 0;
    // luaL_ref pops the value it stores, so it is given a copy and the caller's argument stays in
    // place.
    lua_pushvalue(L, -1);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // A second request takes the place of a pending one.
    if (crashReportRef >= 0) luaL_unref(L, LUA_REGISTRYINDEX, crashReportRef);
    // Stored before the callback is queued, since deliverCrashReport gets no data pointer and
    // reads this variable when it runs. A replacing request queues one more run, which then finds
    // nothing pending.
    crashReportRef = reference;
    addRunloopCallbackForGeneration(qv_runloopGeneration(), deliverCrashReport, nullptr);
    return 0;
}

// --- Deprecated Wi-Fi aliases -------------------------------------------------------

struct Alias {
    // The key under which registerAliases puts the closure into quorvane.system.
    const char* oldName;
    // Used just for the text of the deprecation message; it does not look up the function.
    const char* newName;
    lua_CFunction function;
};

// The closures hold the addresses of these entries, not copies, so the table must have static
// storage and outlive every Lua state that registerAliases has filled.
const Alias wifiAliases[] = {
    {"scanWifi", "scan", qvsystem::wifiScan},
    {"connectToSSID", "connectToSSID", qvsystem::wifiConnectToSSID},
    {"removeSSID", "removeSSID", qvsystem::wifiRemoveSSID},
    {"knownSSIDs", "knownSSIDs", qvsystem::wifiKnownSSIDs},
    {"passwordForSSID", "passwordForSSID", qvsystem::wifiPasswordForSSID},
    {"disconnectWifi", "disconnect", qvsystem::wifiDisconnect},
    {"isWifiConnected", "isConnected", qvsystem::wifiIsConnected},
    {"isWifiUnavailable", "isUnavailable", qvsystem::wifiIsUnavailable},
    {"getIPAddress", "getIPAddress", qvsystem::wifiGetIPAddress},
    {"getMACAddress", "getMACAddress", qvsystem::wifiGetMACAddress},
};

int deprecatedAlias(lua_State* L)
{
    // The upvalue is the entry's address, attached by registerAliases. This function must not be
    // registered without it, as the pointer is used unchecked.
    const auto* alias = static_cast<const Alias*>(lua_touserdata(L, lua_upvalueindex(1)));
    printf("quorvane.system.%s has been deprecated, please use quorvane.system.wifi.%s instead\n", alias->oldName,
           alias->newName);
    // Pushes the message out before the Wi-Fi function runs, even when stdout is buffered.
    fflush(stdout);
    // Called directly on the same state, so the function sees the script's arguments unchanged,
    // and its result count is handed back as it is.
    return alias->function(L);
}

// The names a script sees, closed by the null entry. The old Wi-Fi names are not here, because
// their closures need an upvalue that a plain table row cannot carry; registerAliases adds them.
const luaL_Reg systemFunctions[] = {
    {"switchToGame", sys_switchToGame, 0},
    {"switchToLauncher", sys_switchToLauncher, 0},
    {"isIntroAvailable", sys_isIntroAvailable, 0},
    {"getPreviousApp", sys_getPreviousApp, 0},
    {"getSystemApps", sys_getSystemApps, 0},
    {"getMetadata", sys_getMetadata, 0},
    {"pushNotification", sys_pushNotification, 0},
    {"popNotification", sys_popNotification, 0},
    {"takeScreenshot", sys_nothing, 0},
    {"isLocked", sys_isLocked, 0},
    {"unlock", sys_unlock, 0},
    {"getDefaultNetworkAccess", sys_getDefaultNetworkAccess, 0},
    {"setDefaultNetworkAccess", sys_setDefaultNetworkAccess, 0},
    {"getDefaultHTTPAccess", sys_getDefaultHTTPAccess, 0},
    {"setDefaultHTTPAccess", sys_setDefaultHTTPAccess, 0},
    {"getDefaultMicAccess", sys_getDefaultMicAccess, 0},
    {"setDefaultMicAccess", sys_setDefaultMicAccess, 0},
    {"getLanguage", sys_getLanguage, 0},
    {"setLanguage", sys_setLanguage, 0},
    {"setTimezoneOffset", sys_setTimezoneOffset, 0},
    {"getTimezoneOffset", sys_getTimezoneOffset, 0},
    {"setDisplay24HourTime", sys_setDisplay24HourTime, 0},
    {"display24HourTime", sys_display24HourTime, 0},
    {"setUpdateTimeAutomatically", sys_setUpdateTimeAutomatically, 0},
    {"getUpdateTimeAutomatically", sys_getUpdateTimeAutomatically, 0},
    {"performLocalTimeUpdate", sys_performLocalTimeUpdate, 0},
    {"getLocalTimeUpdateState", sys_getLocalTimeUpdateState, 0},
    {"resetTimeUpdateError", sys_resetTimeUpdateError, 0},
    {"setTimezoneLocation", sys_setTimezoneLocation, 0},
    {"getTimezoneLocation", sys_getTimezoneLocation, 0},
    {"getFirstLaunchStatus", sys_getFirstLaunchStatus, 0},
    {"setFirstLaunchStatus", sys_setFirstLaunchStatus, 0},
    {"incrementFirstLaunchStatus", sys_incrementFirstLaunchStatus, 0},
    {"getLastGameDownloadPath", sys_getLastGameDownloadPath, 0},
    {"clearLastGameDownloadPath", sys_clearLastGameDownloadPath, 0},
    {"setLaunchAnimationActive", sys_setLaunchAnimationActive, 0},
    {"setReduceFlashing", sys_setReduceFlashing, 0},
    {"getGameSync", sys_getGameSync, 0},
    {"setGameSync", sys_setGameSync, 0},
    {"getLockScreenStyle", sys_getLockScreenStyle, 0},
    {"setLockScreenStyle", sys_setLockScreenStyle, 0},
    {"getMetricsOptOut", sys_getMetricsOptOut, 0},
    {"setMetricsOptOut", sys_setMetricsOptOut, 0},
    {"getSerial", sys_getSerial, 0},
    {"compareSerialNumbers", sys_compareSerialNumbers, 0},
    {"getVolume", sys_getVolume, 0},
    {"setVolume", sys_setVolume, 0},
    {"readpin", sys_nothing, 0},
    {"setLED", sys_setLED, 0},
    {"setFlipped", sys_setFlipped, 0},
    {"collectCrashReport", sys_collectCrashReport, 0},
    {"getAutoLock", sys_getAutoLock, 0},
    {"setAutoLock", sys_setAutoLock, 0},
    {"setSuppressNewGameNotificationLight", sys_setSuppressNewGameNotificationLight, 0},
    {"getSuppressNewGameNotificationLight", sys_getSuppressNewGameNotificationLight, 0},
    {"setSuppressCatalogUpdateNotificationLight", sys_setSuppressCatalogUpdateNotificationLight, 0},
    {"getSuppressCatalogUpdateNotificationLight", sys_getSuppressCatalogUpdateNotificationLight, 0},
    {"factoryReset", sys_nothing, 0},
    {"showSystemDialog", sys_showSystemDialog, 0},
    {"getTotalDiskSpace", sys_getTotalDiskSpace, 0},
    {"getFreeDiskSpace", sys_getFreeDiskSpace, 0},
    {"abortDeviceLock", sys_abortDeviceLock, 0},
    {nullptr, nullptr, 0},
};

// Fills the integer member of the value union to match the kRegConstantInt tag, so the two cannot
// disagree within a row.
#define QV_INT_CONSTANT(name, value) {name, kRegConstantInt, {.i = value}, 0}
// The kAccess values fit the two-bit fields that getAccessBits and setAccessBits work on. The
// first-launch values rise in steps of ten from 0 to 110, with 65535 for the finished state. The
// null name closes the table.
const RegConstant systemConstants[] = {
    QV_INT_CONSTANT("kAccessAllow", 2),
    QV_INT_CONSTANT("kAccessDeny", 1),
    QV_INT_CONSTANT("kAccessAsk", 0),
    QV_INT_CONSTANT("kLockScreenAnalogClock", 0),
    QV_INT_CONSTANT("kLockScreenDigitalClock", 1),
    QV_INT_CONSTANT("kLockScreenWordClock", 2),
    QV_INT_CONSTANT("kQVFirstLaunchIntroAnimation", 0),
    QV_INT_CONSTANT("kQVFirstLaunchStart", 10),
    QV_INT_CONSTANT("kQVFirstLaunchWIFISetup", 20),
    QV_INT_CONSTANT("kQVFirstLaunchLinkUserAccount", 30),
    QV_INT_CONSTANT("kQVFirstLaunchFirmwareUpdate", 40),
    QV_INT_CONSTANT("kQVFirstLaunchTimezoneSetup", 50),
    QV_INT_CONSTANT("kQVFirstLaunchTrackingOptOut", 60),
    QV_INT_CONSTANT("kQVFirstLaunchSeriadeConfiguration", 70),
    QV_INT_CONSTANT("kQVFirstLaunchWhatsNextInfo", 80),
    QV_INT_CONSTANT("kQVFirstLaunchLauncherFirstLaunch", 90),
    QV_INT_CONSTANT("kQVFirstLaunchReplayIntroAnimation", 100),
    QV_INT_CONSTANT("kQVFirstLaunchReplayFinished", 110),
    QV_INT_CONSTANT("kQVFirstLaunchFinished", 65535),
    QV_INT_CONSTANT("kQVTimeFetcherIdle", 0),
    QV_INT_CONSTANT("kQVTimeFetcherLoading", 1),
    QV_INT_CONSTANT("kQVTimeFetcherError", 2),
    QV_INT_CONSTANT("kQVTimeFetcherWiFiError", 3),
    {nullptr, 0, {.i = 0}, 0},
};
#undef QV_INT_CONSTANT

// Needs quorvane.system to exist already: without that table, storing the first alias would raise
// a Lua error.
void registerAliases(lua_State* L)
{
    lua_getglobal(L, "quorvane");
    lua_getfield(L, -1, "system");
    for (const Alias& alias : wifiAliases) {
        // A light userdata carries the bare address, which Lua neither copies nor frees. The
        // const_cast only satisfies the void* parameter; deprecatedAlias reads the entry as const.
        lua_pushlightuserdata(L, const_cast<Alias*>(&alias));
        lua_pushcclosure(L, deprecatedAlias, 1);
        // Takes the closure off the stack, so the system table is on top again for the next alias.
        lua_setfield(L, -2, alias.oldName);
    }
    // Removes the system table and quorvane, leaving the stack as it was found.
    lua_pop(L, 2);
}

}  // namespace

extern "C" {

void tx_system_linkModule(void) {}

void tx_registerSystem(struct lua_State* state)
{
    // The old game's references went with its state.
    crashReportRef = kNoReference;
    // Placed before the test below, so the pending Wi-Fi callbacks are forgotten for an ordinary
    // game or a null state as well.
    qvsystem::resetWifi();
    if (state == nullptr || !qv_isSystemGame()) return;
    // Must come before registerAliases, which fetches the quorvane.system table and adds to it.
    lua_registerClass(state, "quorvane.system", systemFunctions, systemConstants, 0);
    qvsystem::registerWifi(state);
    registerAliases(state);
    qvsystem::registerGlobalDatastore(state);
}

}
