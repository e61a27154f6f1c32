// The local time and time zone of the device's network location, fetched
// from the web service ("device/time/") and stored in the settings.
#ifndef QV_SYSTEM_LOCALTIME_H
#define QV_SYSTEM_LOCALTIME_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kLocalTimeIdle = 0,  // idle or done
    kLocalTimeFetching = 1,
    kLocalTimeError = 2,
    kLocalTimeNoWiFi = 3,
};

// callback(true) when the answer decoded (or a fetch was already running),
// else callback(false). Game thread.
typedef void (*QVLocalTimeCallback)(bool success);

// Starts a fetch unless one is running; 0, or the code when the request
// could not be queued.
int qv_fetchLocalTime(QVLocalTimeCallback callback);
int qv_getLocalTimeFetchState(void);
// Back to idle unless a fetch is running.
void qv_resetTimeFetchError(void);
// Reads a "device/time/" answer body into the settings (the time-zone
// place and offset; a "success" that says otherwise sets the error state).
// True when the body decoded. Game thread.
bool qv_applyLocalTimeAnswer(const char* body);

#ifdef __cplusplus
}
#endif

#endif
