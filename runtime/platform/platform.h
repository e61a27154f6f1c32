// The platform contract: the free functions with C linkage that the host
// implements for the device runtime. The runtime reaches the machine it runs
// on only through these and through the file table of platform/filesystem.h.
// The desktop host implements them in host/platform; headless tests link the test
// double in tests/support instead.
#ifndef QV_PLATFORM_PLATFORM_H
#define QV_PLATFORM_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DateTime;
struct lua_State;

typedef enum {
    kQVLogPlain = 0,
    kQVLogInfo = 1,
    kQVLogDevice = 2,
    kQVLogWarning = 3,
    kQVLogError = 4,
} QVLogLevel;

// The process-wide recursive Lua lock. Each wx_lua_lock needs its own unlock.
void wx_lua_lock(void);
void wx_lua_unlock(void);

// Reports a required pointer argument that was null: logs
// "<function>: non-NULL value required for argument '<argument>'" at error
// level and pauses the simulation. The caller then returns 0/null/nothing.
void qv_nullCheckFailed(const char* function, const char* argument);

// Logs the text at error level and pauses the simulation.
void qv_showerror(const char* text);

// printf-style logging at levels plain (0), warning (3) and error (4).
void logToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarningToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logErrorToConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// C-linkage log entry taking UTF-8 text.
void QVLogToConsole_(QVLogLevel level, const char* text);

// Hands the host's file table to the runtime (qv_registerFilesystem).
void registerPlatform(void);

// The current game's data folder, kept by the host for its access check.
void setDataFolder(const char* path);

// 1 when no game is loaded or the current game lies under "/System/".
int qv_isSystemGame(void);

// Clocks. Any thread may read them.
int64_t currentTimeMicroseconds_steady(void);
uint32_t qv_getCurrentTimeMillis(void);
void qv_setCurrentTimeMillis(uint32_t ms);
float qv_getCounterTime(void);
void qv_setCounterTime(float seconds);
// Wall clock as seconds since 2000-01-01 00:00 UTC; microseconds within the
// second go to *microseconds when it is not null.
uint32_t secondsSinceEpoch(uint32_t* microseconds);
// Wall clock as Unix seconds.
int64_t secondsSinceUnixEpoch(uint32_t* microseconds);
void getCurrentDateAndTime(struct DateTime* out);
void getGMTDateAndTime(struct DateTime* out);
void delay(int ms);

// Crank and accelerometer as the host's controls set them.
float crankPosition(void);
int crankDocked(void);
void startAccelerometer(void);
void stopAccelerometer(void);
int accelerometerIsRunning(void);
void readAccelerometer(float* x, float* y, float* z);

// Power, headphones, LED: stubs on the desktop.
float qv_getBatteryPercentage(void);
float qv_getBatteryVoltage(void);
int qv_getChargingStatus(void);
void qv_checkHeadphoneChange(void);
// Headphones and headset microphone (both 0 on the desktop; the outputs are
// left as they are), and the callback told of a change.
void qv_getHeadphoneState(int* headphone, int* microphone);
void qv_setHeadphoneStateChangeCallback(void (*callback)(int headphone, int microphone));

// Microphone capture: callback gets signed 16-bit mono samples at 44,100 Hz
// on the audio thread and returns 0 to stop. The start returns source, or 0
// when capture cannot run.
typedef int (*QVRecordCallback)(void* context, int16_t* samples, int count);
int qv_recordFromMicrophone(QVRecordCallback callback, void* context, int source);
void qv_stopRecordingFromMicrophone(void);
void qv_registerLowPowerCallback(void (*callback)(void* userdata), void* userdata);
void qv_setLED(int red, int green, int blue);

// Volume 0-255.
void platform_setVolume(int volume);
int platform_getVolume(void);

// Secure storage of secrets: Wi-Fi passwords by SSID and the account
// token. Store calls answer non-zero when the secret was kept. Getters
// return a host-heap copy (free() it, after wiping) or null. Pruning drops
// every stored password whose SSID the predicate reports unknown.
int secureStorage_storeAccessPoint(const char* ssid, const char* password);
char* secureStorage_getAccessPointPassword(const char* ssid);
void secureStorage_deleteAccessPoint(const char* ssid);
void secureStorage_pruneAccessPoints(int (*isUnknown)(const char* ssid));
int secureStorage_storeAccountToken(const char* token);
char* secureStorage_getAccountToken(void);
void secureStorage_deleteAccountToken(void);

// The host path of a device path (the empty path: the folder the game's
// files are rooted at). The result lives in a buffer of the calling thread
// until that thread's next call.
char* fixpath(const char* path);

// C game library: returns the game's event handler, or null (no library, or
// an error text written to *errorText: a host-heap text the caller frees).
// The library is "<name>" plus the host library extension in the bundle
// folder; the previous game's library is closed first.
typedef int (*QVEventHandler)(void* api, int event, uint32_t arg);
QVEventHandler loadCAPIGame(const char* bundleID, const char* name, char** errorText);

// Queues a switch to another game before the host's next frame.
void switchToGame(const char* path, const char* launchArgs);

// Network driver.
void qv_network_stop(void);
int qv_network_getConnectionStatus(void);

// Counts one frame for the frame-rate figure and shows the current frame
// buffer at once.
void display(void);

// Memory tools: which file a loaded buffer came from, and a new game starts.
void dataLoadedFromPath(const void* buffer, const char* path);
void clearPathAddresses(void);

#ifdef __cplusplus
}
#endif

#endif
