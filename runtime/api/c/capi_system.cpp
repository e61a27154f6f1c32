// The system table of the C API: thin wrappers where the game's view differs
// from the runtime's (sizes, units, date records, the error path), the
// runtime's own functions everywhere else.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api/gameapi.h"
#include "capi_types.h"
#include "base/globals.h"
#include "api/system_calls.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "lua/lauxlib.h"
#include "net/webservice/core.h"
#include "lua/state.h"
#include "platform/platform.h"


namespace {

// The runtime version the system information record reports.
constexpr uint32_t kRuntimeVersion = 30101;

// error() formats into this many bytes (the text is cut to one less).
constexpr size_t kErrorTextSize = 1024;

// One slot serves as allocate, resize and free. A null pointer with a size is passed on as a new
// allocation, while size 0 is settled here and answers null.
void* ext_realloc(void* pointer, size_t size)
{
    if (size == 0) {
        if (pointer != nullptr) qv_free(pointer);
        return nullptr;
    }
    return qv_realloc(pointer, size);
}

// Seconds and the fraction come from one clock read, so they belong to the same moment. The
// division drops the rest: 999999 microseconds give 999 milliseconds, so the result stays below
// 1000.
unsigned int sys_getSecondsSinceEpoch(unsigned int* milliseconds)
{
    uint32_t micros = 0;
    const uint32_t seconds = secondsSinceEpoch(&micros);
    if (milliseconds != nullptr) *milliseconds = micros / 1000;
    return seconds;
}

// Each call states the whole wanted set, not a change to it: a mask without the accelerometer bit
// stops the accelerometer. Other bits have no effect.
void sys_setPeripheralsEnabled(uint32_t mask)
{
    if (mask & kAccelerometer)
        qv_startAccelerometer();
    else
        qv_stopAccelerometer();
}

// Accepts the setting and does nothing, so a game can call the slot without testing it.
void setAutoLockDisabled(int) {}

void resetCounterTime(void) { qv_setCounterTime(0.0f); }

// Scales the runtime's offset for the game's unit: a runtime value of 90 is handed out as 5400.
int32_t sys_getTimezoneOffset(void) { return qv_getTimezoneOffset() * 60; }

// The runtime's date record and the game's are different types, so the fields are copied one by
// one. The result is in GMT; a game that wants local time has to add the time zone offset first.
void sys_convertEpochToDateTime(uint32_t seconds, QVDateTime* out)
{
    if (out == nullptr) {
        qv_nullCheckFailed("sys_convertEpochToDateTime", "datetime");
        return;
    }
    struct DateTime full;
    epochToGMTTime(seconds, 0, &full);
    out->year = full.year;
    out->month = full.month;
    out->day = full.day;
    out->weekday = full.weekday;
    out->hour = full.hour;
    out->minute = full.minute;
    out->second = full.second;
}

uint32_t sys_convertDateTimeToEpoch(QVDateTime* in)
{
    if (in == nullptr) {
        qv_nullCheckFailed("sys_convertDateTimeToEpoch", "datetime");
        return 0;
    }
    // Zeroed first, so fields the game's record does not supply are not read as stack garbage by
    // the conversion.
    struct DateTime full = {};
    full.year = in->year;
    full.month = in->month;
    full.day = in->day;
    full.weekday = in->weekday;
    full.hour = in->hour;
    full.minute = in->minute;
    full.second = in->second;
    return gmtimeToEpoch(&full, nullptr);
}

void sys_clearICache(void) {}

// --- Server time -----------------------------------------------------------------
//
// One static slot holds the game's callback; a later call replaces it. Every
// game load clears it, and a completion that started under an earlier load
// is dropped by the run loop's generation check, so no answer ever reaches a
// library that has been closed.

QVServerTimeCallback* getServerTimeCallback = nullptr;
// Holds the run loop generation current at the latest request. It is atomic so that the completion
// can read it from whichever thread it runs on.
std::atomic<uint32_t> serverTimeGeneration{0};

// One answer on its way to the run loop. It owns both strings, either of which may be null, and is
// freed by deliverServerTime or, when it cannot be queued, by serverTimeCompleted.
struct ServerTimeAnswer {
    char* time;
    char* error;
};

// Copies a string with its terminator onto the heap. Null stays null, so the callback can still
// tell a missing time from a missing error; a failed allocation also reads as null.
char* gameCopy(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(qv_malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

int deliverServerTime(void* userdata)
{
    auto* answer = static_cast<ServerTimeAnswer*>(userdata);
    // The slot is read at delivery, not at the request. If it was cleared in between, the call is
    // skipped but the answer is still freed below.
    if (getServerTimeCallback != nullptr) getServerTimeCallback(answer->time, answer->error);
    // The strings end with the callback, so a game that wants to keep them must copy them during
    // the call.
    qv_free(answer->time);
    qv_free(answer->error);
    qv_free(answer);
    return 0;
}

// Copies both texts because the delivery happens later, from the run loop, when the web layer's
// own strings may be gone.
void serverTimeCompleted(const char* time, const char* error)
{
    auto* answer = static_cast<ServerTimeAnswer*>(qv_malloc(sizeof(ServerTimeAnswer)));
    if (answer == nullptr) return;
    answer->time = gameCopy(time);
    answer->error = gameCopy(error);
    // When the run loop refuses the callback, deliverServerTime will not run, so the ownership
    // stays here and the answer is freed at once.
    if (!addRunloopCallbackForGeneration(serverTimeGeneration.load(), deliverServerTime, answer)) {
        qv_free(answer->time);
        qv_free(answer->error);
        qv_free(answer);
    }
}

void sys_getServerTime(QVServerTimeCallback* callback)
{
    // The callback and the generation are stored before the request starts, since the completion
    // reads the generation. With two requests under way, both answers go to the newer callback.
    getServerTimeCallback = callback;
    serverTimeGeneration.store(qv_runloopGeneration());
    qv_getVESKUTCTime(serverTimeCompleted);
}

// --- Game and system ----------------------------------------------------------------

void sys_restartGame(const char* launchArgs) { switchToGame(qv_getCurrentGame(), launchArgs); }

// The path is optional. Both strings are the runtime's own, and the game must not free them.
const char* sys_getLaunchArgs(const char** outPath)
{
    if (outPath != nullptr) *outPath = getLoadname();
    return qv_getLaunchArgs();
}

int sys_sendMirrorData(const void*, int) { return 0; }

QVSystemInfo systemInfo = {kRuntimeVersion, 0, 0, 0};

// Refreshes the one static record and returns its address, so a pointer kept from an earlier call
// shows the newer values too.
const QVSystemInfo* sys_getSystemInfo(void)
{
    systemInfo.language = uint32_t(qv_getSystemLanguage());
    systemInfo.gameVersion = uint32_t(qvxversion);
    return &systemInfo;
}

// Maps the runtime's 0 to 255 scale to 0 to 1: 51 becomes 0.2 and 255 becomes 1.
float sys_getVolume(void) { return float(qv_getVolume()) / 255.0f; }

int sys_getPowerStatus(void) { return qv_getChargingStatus(); }

}  // namespace

extern "C" {

void qv_capi_error(const char* format, ...)
{
    if (format == nullptr) return;
    char text[kErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Lua code runs under the runtime's protected call: the text ends that
    // call as a Lua error (an exception that unwinds through the game's C
    // frames). Otherwise the host logs it and pauses.
    if (L != nullptr && L->errfunc != 0) {
        // Lua copies the text into its own string here. That matters because the buffer is on this
        // stack frame, which lua_error leaves without returning.
        lua_pushstring(L, text);
        lua_error(L);
    }
    // Reached when no protected call is active, because lua_error does not come back.
    qv_showerror(text);
}

void qv_capi_clearServerTimeCallback(void) { getServerTimeCallback = nullptr; }

}  // extern "C"

// The header's extern declaration gives this const table external linkage, so that include must
// stay. The reserved slot is null but keeps its place, since games find the functions after it by
// position.
const qv_sys qv_sys_ex = {
    .realloc = ext_realloc,
    .formatString = qv_asprintf,
    .logToConsole = logToConsole,
    .error = qv_capi_error,
    .getLanguage = qv_getSystemLanguage,
    .getCurrentTimeMilliseconds = qv_getCurrentTimeMillis,
    .getSecondsSinceEpoch = sys_getSecondsSinceEpoch,
    .drawFPS = draw_fps,
    .setUpdateCallback = qv_setUpdateCallback,
    .getButtonState = getButtonState,
    .setPeripheralsEnabled = sys_setPeripheralsEnabled,
    .getAccelerometer = qv_readAccelerometer,
    .getCrankChange = qv_getCrankChange,
    .getCrankAngle = qv_getCrankPosition,
    .isCrankDocked = crankDocked,
    .setCrankSoundsDisabled = qv_setCrankSoundsDisabled,
    .getFlipped = qv_getFlipped,
    .setAutoLockDisabled = setAutoLockDisabled,
    .setMenuImage = qv_setMenuImage,
    .addMenuItem = addMenuItem,
    .addCheckmarkMenuItem = addCheckmarkMenuItem,
    .addOptionsMenuItem = addOptionsMenuItem,
    .removeAllMenuItems = removeAllMenuItems,
    .removeMenuItem = removeMenuItem,
    .getMenuItemValue = getValueForMenuItem,
    .setMenuItemValue = setValueForMenuItem,
    .getMenuItemTitle = getTitleForMenuItem,
    .setMenuItemTitle = setTitleForMenuItem,
    .getMenuItemUserdata = getUserdataForMenuItem,
    .setMenuItemUserdata = setUserdataForMenuItem,
    .getReduceFlashing = qv_getReduceFlashing,
    .getElapsedTime = qv_getCounterTime,
    .resetElapsedTime = resetCounterTime,
    .getBatteryPercentage = qv_getBatteryPercentage,
    .getBatteryVoltage = qv_getBatteryVoltage,
    .getTimezoneOffset = sys_getTimezoneOffset,
    .shouldDisplay24HourTime = qv_display24HourTime,
    .convertEpochToDateTime = sys_convertEpochToDateTime,
    .convertDateTimeToEpoch = sys_convertDateTimeToEpoch,
    .clearICache = sys_clearICache,
    .setButtonCallback = qv_setButtonCallback,
    .setSerialMessageCallback = qv_setSerialMessageCallback,
    .vaFormatString = qv_vasprintf,
    .reserved43 = nullptr,
    .delay = delay,
    .getServerTime = sys_getServerTime,
    .restartGame = sys_restartGame,
    .getLaunchArgs = sys_getLaunchArgs,
    .sendMirrorData = sys_sendMirrorData,
    .getSystemInfo = sys_getSystemInfo,
    .getLocalizedText = qv_getLocalizedStringForLanguage,
    .getVolume = sys_getVolume,
    .getPowerStatus = sys_getPowerStatus,
    .restart = quorvane_restart,
};
