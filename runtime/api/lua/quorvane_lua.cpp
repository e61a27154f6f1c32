// The quorvane table's top-level functions: buttons, crank, clocks and
// calendar, accelerometer, power, collection tuning, game control,
// debugging aids and a few system queries.
#include <math.h>
#include <string.h>
#include <strings.h>

#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "api/lua/luastate.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/saturate.h"
#include "base/util.h"
#include "lua/lauxlib.h"
#include "net/webservice/core.h"
#include "platform/platform.h"


// Four components that setDebugDrawColor overwrites from its Lua arguments; until then they are 1,
// 0, 0 and 0.5.
float debugDrawColor[4] = {1.0f, 0.0f, 0.0f, 0.5f};

namespace {

// Stays null until tx_setClearConsoleFunction installs a function; while it is null, the Lua
// clearConsole does nothing.
void (*clearConsoleFunction)(void) = nullptr;
// Registry reference of the Lua function waiting for the server time. -2 (LUA_NOREF) means no
// request is open, -1 (LUA_REFNIL) that the request came without a function.
int32_t servertime_cb = -2;
char* serverTimeError = nullptr;  // host heap: the answer may come on any thread

// Turns the last Lua argument into a button mask, so it must run before the caller pushes
// anything. A number is used as the mask itself: 48 stands for A (32) and B (16) together. A
// string is matched against the names without regard to case, so "up" gives 4. No argument,
// another type or an unknown name gives 0, which makes the callers' bit tests false.
uint32_t buttonArgument(lua_State* L)
{
    const int top = lua_gettop(L);
    if (top == 0) return 0;
    // lua_type looks at the real type, so the string "32" counts as a button name (and matches
    // none), not as a number.
    if (lua_type(L, top) == LUA_TNUMBER) return uint32_t(qv_truncToInt32(lua_tonumber(L, top)));
    if (lua_type(L, top) != LUA_TSTRING) return 0;
    const char* s = lua_tostring(L, top);
    static const struct {
        const char* name;
        uint32_t bit;
    } names[] = {{"A", 32}, {"B", 16}, {"UP", 4}, {"DOWN", 8}, {"LEFT", 1}, {"RIGHT", 2}};
    for (const auto& n : names)
        if (strcasecmp(s, n.name) == 0) return n.bit;
    return 0;
}

int apiVersion(lua_State* L)
{
    lua_pushinteger(L, 30101);
    lua_pushinteger(L, 10000);
    return 2;
}

int getFlipped(lua_State* L)
{
    lua_pushboolean(L, qv_getFlipped());
    return 1;
}

// True when at least one button of the mask is down: with mask 48, holding only B is enough. The
// two functions below test the pushed and released masks in the same way.
int buttonIsPressed(lua_State* L)
{
    uint32_t current = 0;
    getButtonState(&current, nullptr, nullptr);
    lua_pushboolean(L, (current & buttonArgument(L)) != 0);
    return 1;
}

int buttonJustPressed(lua_State* L)
{
    uint32_t pushed = 0;
    getButtonState(nullptr, &pushed, nullptr);
    lua_pushboolean(L, (pushed & buttonArgument(L)) != 0);
    return 1;
}

int buttonJustReleased(lua_State* L)
{
    uint32_t released = 0;
    getButtonState(nullptr, nullptr, &released);
    lua_pushboolean(L, (released & buttonArgument(L)) != 0);
    return 1;
}

// Returns the current, pushed and released masks in that order, with the same bits as the table in
// buttonArgument.
int getButtonStateLua(lua_State* L)
{
    uint32_t c = 0, p = 0, r = 0;
    getButtonState(&c, &p, &r);
    lua_pushinteger(L, lua_Integer(c));
    lua_pushinteger(L, lua_Integer(p));
    lua_pushinteger(L, lua_Integer(r));
    return 3;
}

// Returns the raw change and an accelerated one. The factor grows with the size of the change:
// near 0 it is about 0.42, at 20 it is 1 / (1 + 0.2), or 0.83, so 20 becomes about 16.7, and for
// very large changes it approaches 1 / 0.2 = 5. The absolute value is used only for the factor, so
// the second result keeps the sign of the first.
int getCrankChange(lua_State* L)
{
    const float change = qv_getCrankChange();
    const float factor = float(1.0 / (pow(1.04, 20.0 - fabs(double(change))) + 0.2));
    lua_pushnumber(L, change);
    lua_pushnumber(L, change * factor);
    return 2;
}

int getCrankPosition(lua_State* L)
{
    lua_pushnumber(L, qv_getCrankPosition());
    return 1;
}

int isCrankDocked(lua_State* L)
{
    lua_pushboolean(L, crankDocked());
    return 1;
}

// Run loop half of getServerTime: calls the waiting Lua function with the time, or nil, and with
// the error text as a second argument if there is one. It has no lua_State parameter, so L is the
// global state here. It owns the userdata string and frees it on every path, also when no function
// is waiting.
int callServerTimeCallback(void* userdata)
{
    char* time = static_cast<char*>(userdata);
    if (L != nullptr && servertime_cb != -2) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, servertime_cb);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            // The reference is dropped before the call, so a function that calls getServerTime
            // again stores a new reference that nothing here overwrites. The function itself stays
            // on the stack and can't be collected meanwhile.
            luaL_unref(L, LUA_REGISTRYINDEX, servertime_cb);
            servertime_cb = -2;
            int nargs = 1;
            if (time != nullptr) {
                lua_pushstring(L, time);
                // The time arrives as text. Lua converts it to an integer (0 if it isn't one) and
                // the string is then removed from below, so that only the integer remains as an
                // argument.
                lua_pushinteger(L, lua_tointeger(L, -1));
                lua_remove(L, -2);
            } else {
                lua_pushnil(L);
            }
            if (serverTimeError != nullptr) {
                lua_pushstring(L, serverTimeError);
                ++nargs;
            }
            // nargs is 1, or 2 when an error text was pushed. A Lua error inside the function is
            // saved instead of being passed on to the run loop.
            if (lua_exec(L, nargs, 0) != 0) qv_saveLuaError();
        } else {
            // Reached after a request without a function: reference -1 yields nil, which has to
            // come off the stack again.
            lua_pop(L, 1);
        }
    }
    free(serverTimeError);
    serverTimeError = nullptr;
    free(time);
    return 0;
}

// Keeps copies of both strings, because the Lua call happens later, from the run loop. The time
// copy travels as the callback's userdata, the error copy waits in serverTimeError and replaces
// one left from an earlier answer. callServerTimeCallback frees both with free, to match strdup.
void serverTimeCallback(const char* time, const char* error)
{
    free(serverTimeError);
    serverTimeError = error != nullptr ? strdup(error) : nullptr;
    addRunloopCallback(callServerTimeCallback, time != nullptr ? strdup(time) : nullptr);
}

// Starts the request and returns no values; the answer comes later through serverTimeCallback. The
// function is looked for in the last argument.
int getServerTime(lua_State* L)
{
    const int top = lua_gettop(L);
    if (top > 0 && lua_type(L, top) == LUA_TFUNCTION) {
        // luaL_ref pops the value it stores, so it gets a copy and the argument stays in place.
        lua_pushvalue(L, top);
        servertime_cb = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        servertime_cb = -1;
    }
    qv_getVESKUTCTime(serverTimeCallback);
    return 0;
}

int getCurrentTimeMilliseconds(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(qv_getCurrentTimeMillis()));
    return 1;
}

int getElapsedTime(lua_State* L)
{
    lua_pushnumber(L, qv_getCounterTime());
    return 1;
}

int resetElapsedTime(lua_State*)
{
    qv_setCounterTime(0.0f);
    return 0;
}

// Leaves a new table with eight integer fields on top of the stack, as the return value of its
// callers. Each value is pushed above the table, which is why lua_setfield addresses the table as
// -2.
void pushTime(lua_State* L, const DateTime& t)
{
    lua_createtable(L, 0, 8);
    const struct {
        const char* name;
        int value;
    } fields[] = {{"year", t.year},     {"month", t.month},   {"day", t.day},       {"weekday", t.weekday},
                  {"hour", t.hour},     {"minute", t.minute}, {"second", t.second}, {"millisecond", t.millisecond}};
    for (const auto& f : fields) {
        lua_pushinteger(L, f.value);
        lua_setfield(L, -2, f.name);
    }
}

int getTime(lua_State* L)
{
    DateTime t{};
    getCurrentDateAndTime(&t);
    pushTime(L, t);
    return 1;
}

int getGMTTime(lua_State* L)
{
    DateTime t{};
    getGMTDateAndTime(&t);
    pushTime(L, t);
    return 1;
}

// Returns whole seconds and the milliseconds within the second; the division drops the rest, so
// 123456 microseconds give 123.
int getSecondsSinceEpoch(lua_State* L)
{
    uint32_t micros = 0;
    const uint32_t seconds = secondsSinceEpoch(&micros);
    lua_pushinteger(L, lua_Integer(seconds));
    lua_pushinteger(L, lua_Integer(micros / 1000));
    return 2;
}

// The milliseconds as the microseconds the date helpers take: the
// multiplication wraps at 32 bits (as the device's does) instead of
// overflowing, so any integer gives a defined result.
int epochMicroseconds(lua_Integer ms)
{
    // For example, 5 gives 5000 and -1 gives -1000, while 4294968 wraps to 704.
    return int(uint32_t(uint64_t(ms)) * 1000u);
}

// Both arguments are required. The seconds are cut to 32 unsigned bits, so -1 is taken as
// 4294967295. gmtTimeFromEpoch differs only in the helper that does the conversion.
int timeFromEpoch(lua_State* L)
{
    const lua_Integer seconds = luaL_checkinteger(L, 1);
    const lua_Integer ms = luaL_checkinteger(L, 2);
    DateTime t{};
    epochToLocalTime(int64_t(uint32_t(seconds)), epochMicroseconds(ms), &t);
    pushTime(L, t);
    return 1;
}

int gmtTimeFromEpoch(lua_State* L)
{
    const lua_Integer seconds = luaL_checkinteger(L, 1);
    const lua_Integer ms = luaL_checkinteger(L, 2);
    DateTime t{};
    epochToGMTTime(int64_t(uint32_t(seconds)), epochMicroseconds(ms), &t);
    pushTime(L, t);
    return 1;
}

// Reads the table in argument 1 and raises a Lua error for anything else. Fields that are missing
// or not numeric are 0 and unknown keys are ignored. Values are cut to the width of their field
// without a range check: month 257 becomes 1 and year 67536 becomes 2000.
DateTime readTime(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE) luaL_error(L, "Time table required.");
    DateTime t{};
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        // Only real string keys may go to lua_tostring: it would change a number key in place, and
        // lua_next could then no longer find its position.
        if (lua_type(L, -2) == LUA_TSTRING) {
            const char* key = lua_tostring(L, -2);
            const lua_Integer v = lua_tointeger(L, -1);
            if (strcmp(key, "year") == 0) t.year = uint16_t(v);
            else if (strcmp(key, "month") == 0) t.month = uint8_t(v);
            else if (strcmp(key, "day") == 0) t.day = uint8_t(v);
            else if (strcmp(key, "weekday") == 0) t.weekday = uint8_t(v);
            else if (strcmp(key, "hour") == 0) t.hour = uint8_t(v);
            else if (strcmp(key, "minute") == 0) t.minute = uint8_t(v);
            else if (strcmp(key, "second") == 0) t.second = uint8_t(v);
            else if (strcmp(key, "millisecond") == 0) t.millisecond = uint16_t(v);
        }
        // Takes off the value and leaves the key, from which lua_next continues.
        lua_pop(L, 1);
    }
    return t;
}

// Reads the table as local time and returns seconds and milliseconds; epochFromGMTTime does the
// same for a table in GMT.
int epochFromTime(lua_State* L)
{
    const DateTime t = readTime(L);
    uint32_t micros = 0;
    const uint32_t seconds = localTimeToEpoch(&t, &micros);
    lua_pushinteger(L, lua_Integer(seconds));
    lua_pushinteger(L, lua_Integer(micros / 1000));
    return 2;
}

int epochFromGMTTime(lua_State* L)
{
    const DateTime t = readTime(L);
    uint32_t micros = 0;
    const uint32_t seconds = gmtimeToEpoch(&t, &micros);
    lua_pushinteger(L, lua_Integer(seconds));
    lua_pushinteger(L, lua_Integer(micros / 1000));
    return 2;
}

int shouldDisplay24HourTime(lua_State* L)
{
    lua_pushboolean(L, qv_display24HourTime());
    return 1;
}

int startAccelerometerLua(lua_State*)
{
    qv_startAccelerometer();
    return 0;
}

int readAccelerometerLua(lua_State* L)
{
    // A stopped accelerometer gives three nils, so the script gets three results in both cases.
    if (!qv_accelerometerIsRunning()) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    float x = 0, y = 0, z = 0;
    qv_readAccelerometer(&x, &y, &z);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, z);
    return 3;
}

int stopAccelerometerLua(lua_State*)
{
    qv_stopAccelerometer();
    return 0;
}

int accelerometerIsRunningLua(lua_State* L)
{
    lua_pushboolean(L, qv_accelerometerIsRunning());
    return 1;
}

int getBatteryVoltage(lua_State* L)
{
    lua_pushnumber(L, qv_getBatteryVoltage());
    return 1;
}

int getBatteryPercentage(lua_State* L)
{
    lua_pushnumber(L, qv_getBatteryPercentage());
    return 1;
}

// A fixed answer that queries no hardware: charging and USB are true, screws is false.
int getPowerStatus(lua_State* L)
{
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "charging");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "USB");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "screws");
    return 1;
}

// Follows Lua's truth rules: a missing argument or nil counts as false, but the number 0 counts as
// true.
int setCollectsGarbage(lua_State* L)
{
    qv_setCollectsGarbage(lua_toboolean(L, 1));
    return 0;
}

// The fraction is cut off before the value is passed on, so 2.9 sets 2.
int setMinimumGCTime(lua_State* L)
{
    qv_setMinimumLuaGCTime(int(luaL_checknumber(L, 1)));
    return 0;
}

int setGCScaling(lua_State* L)
{
    float min = luaL_checknumber(L, 1);
    float max = luaL_checknumber(L, 2);
    qv_setGCScaling(min, max);
    return 0;
}

// Starts the current game again. Only a real string is passed on as arguments; a number, which
// lua_tostring would convert, is treated like no argument.
int restart(lua_State* L)
{
    const char* args = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    switchToGame(qv_getCurrentGame(), args);
    return 0;
}

int exitToLauncher(lua_State*)
{
    quorvane_restart();
    return 0;
}

// Needs four numbers and stores them as they are, without clamping.
int setDebugDrawColor(lua_State* L)
{
    for (int i = 0; i < 4; ++i) debugDrawColor[i] = luaL_checknumber(L, i + 1);
    return 0;
}

int clearConsole(lua_State*)
{
    if (clearConsoleFunction != nullptr) clearConsoleFunction();
    return 0;
}

// Only an explicit nil removes the image. A call without arguments has type "none", not nil, and
// ends in the type error like any other wrong value. The second argument is optional and defaults
// to 0.
int setMenuImage(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TNIL) {
        qv_setMenuImage(nullptr, 0);
        return 0;
    }
    auto* obj = lua_testObject(L, 1, "quorvane.graphics.image");
    if (obj == nullptr) return luaL_typeerror(L, 1, "quorvane.graphics.image or nil");
    auto* bitmap = static_cast<LCDBitmap*>(obj->ptr);
    qv_setMenuImage(bitmap, int(luaL_optinteger(L, 2, 0)));
    return 0;
}

int getSystemLanguage(lua_State* L)
{
    lua_pushinteger(L, qv_getSystemLanguage());
    return 1;
}

// Looks up a text by key. The language may be a name, a number, or absent or nil, which leaves the
// default of 2.
int getLocalizedText(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    int language = 2;
    if (lua_type(L, 2) == LUA_TSTRING)
        language = qv_stringToLanguage(lua_tostring(L, 2));
    else if (!lua_isnoneornil(L, 2))
        language = int(lua_tointeger(L, 2));
    // The returned text belongs to this function. lua_pushstring makes Lua's own copy, so the
    // original is freed right after it.
    char* text = qv_getLocalizedStringForLanguage(key, language);
    if (text == nullptr) {
        // A key without a text is returned as it was given, so the script can still show
        // something.
        lua_pushvalue(L, 1);
        return 1;
    }
    lua_pushstring(L, text);
    qv_free(text);
    return 1;
}

int setNewlinePrinted(lua_State* L)
{
    printNewline = lua_toboolean(L, 1) ? 1 : 0;
    return 0;
}

int drawFPS(lua_State* L)
{
    int x = int(luaL_checkinteger(L, 1));
    int y = int(luaL_checkinteger(L, 2));
    draw_fps(x, y);
    return 0;
}

// Rounds to the nearest whole number and caps it at 99: 29.6 gives 30, 120 gives 99.
int getFPS(lua_State* L)
{
    int fps = int(get_fps() + 0.5f);
    if (fps > 99) fps = 99;
    lua_pushinteger(L, fps);
    return 1;
}

// Registered for functions that accept any arguments, have no effect here and return no values.
int nothing(lua_State*) { return 0; }

int getReduceFlashing(lua_State* L)
{
    lua_pushboolean(L, qv_getReduceFlashing());
    return 1;
}

int setCrankSoundsDisabled(lua_State* L)
{
    qv_setCrankSoundsDisabled(lua_toboolean(L, 1));
    return 0;
}

int getStats(lua_State* L)
{
    lua_pushnil(L);
    return 1;
}

int sendMirrorData(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

// Scales the low eight bits of the volume to the range 0 to 1: 51 gives 0.2 and 255 gives 1.
int getSystemVolume(lua_State* L)
{
    lua_pushnumber(L, float(qv_getVolume() & 255) / 255.0f);
    return 1;
}

// Pairs the names scripts use with their functions; the tx_ functions are defined elsewhere. The
// entry of null pointers marks the end, so new functions must go above it.
const luaL_Reg kFunctions[] = {
    {"apiVersion", apiVersion, 0},
    {"getFlipped", getFlipped, 0},
    {"buttonIsPressed", buttonIsPressed, 0},
    {"buttonJustPressed", buttonJustPressed, 0},
    {"buttonJustReleased", buttonJustReleased, 0},
    {"getButtonState", getButtonStateLua, 0},
    {"setButtonQueueSize", tx_quorvane_setButtonQueueSize, 20400},
    {"getCrankChange", getCrankChange, 0},
    {"getCrankPosition", getCrankPosition, 0},
    {"isCrankDocked", isCrankDocked, 0},
    {"getServerTime", getServerTime, 0},
    {"getCurrentTimeMilliseconds", getCurrentTimeMilliseconds, 0},
    {"getElapsedTime", getElapsedTime, 0},
    {"resetElapsedTime", resetElapsedTime, 0},
    {"getTime", getTime, 0},
    {"getGMTTime", getGMTTime, 0},
    {"getSecondsSinceEpoch", getSecondsSinceEpoch, 0},
    {"timeFromEpoch", timeFromEpoch, 0},
    {"GMTTimeFromEpoch", gmtTimeFromEpoch, 0},
    {"epochFromTime", epochFromTime, 0},
    {"epochFromGMTTime", epochFromGMTTime, 0},
    {"shouldDisplay24HourTime", shouldDisplay24HourTime, 0},
    {"startAccelerometer", startAccelerometerLua, 0},
    {"readAccelerometer", readAccelerometerLua, 0},
    {"stopAccelerometer", stopAccelerometerLua, 0},
    {"accelerometerIsRunning", accelerometerIsRunningLua, 0},
    {"getBatteryVoltage", getBatteryVoltage, 0},
    {"getBatteryPercentage", getBatteryPercentage, 0},
    {"getPowerStatus", getPowerStatus, 0},
    {"setCollectsGarbage", setCollectsGarbage, 0},
    {"setMinimumGCTime", setMinimumGCTime, 0},
    {"setGCScaling", setGCScaling, 0},
    {"start", tx_quorvane_start, 0},
    {"stop", tx_quorvane_stop, 0},
    {"restart", restart, 0},
    {"exitToLauncher", exitToLauncher, 0},
    {"wait", tx_quorvane_wait, 0},
    {"setDebugDrawColor", setDebugDrawColor, 0},
    {"clearConsole", clearConsole, 0},
    {"setMenuImage", setMenuImage, 0},
    {"getSystemLanguage", getSystemLanguage, 0},
    {"getLocalizedText", getLocalizedText, 30100},
    {"setNewlinePrinted", setNewlinePrinted, 0},
    {"drawFPS", drawFPS, 0},
    {"getFPS", getFPS, 0},
    {"setAutoLockDisabled", nothing, 0},
    {"getReduceFlashing", getReduceFlashing, 0},
    {"setCrankSoundsDisabled", setCrankSoundsDisabled, 0},
    {"setStatsInterval", nothing, 0},
    {"getStats", getStats, 0},
    {"sendMirrorData", sendMirrorData, 0},
    {"getSystemVolume", getSystemVolume, 30100},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

// Only hands out the table. It has static storage, so the pointer stays valid for the whole run.
const luaL_Reg* tx_quorvaneFunctions(void) { return kFunctions; }

// Replaces the previous function; null makes clearConsole do nothing again.
void tx_setClearConsoleFunction(void (*function)(void)) { clearConsoleFunction = function; }

}
