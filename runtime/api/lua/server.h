// The firmware-update service quorvane.server reaches: the device's fwup_
// calls as a table the host hands over. Without one the bindings answer as
// the desktop does: no update, progress 0 of 0, nothing to apply.
#ifndef QV_API_LUA_SERVER_H
#define QV_API_LUA_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QVFirmwareCallback)(int status, void* userdata);

typedef struct QVFirmwareUpdater {
    void (*getProgress)(int* done, int* total);
    // Reports each status to the callback (possibly at once, on any thread).
    void (*downloadAndInstallIfAvailable)(QVFirmwareCallback callback, void* userdata);
    int (*rebootAndApplyUpdate)(void);
    const char* (*getErrorString)(void);
    // Game-heap texts the caller frees with qv_free, or null.
    char* (*getAvailableReleaseVersion)(void);
    char* (*getAvailableReleaseNotes)(void);
    int (*isUpdateAvailable)(void);
} QVFirmwareUpdater;

// The table stays the caller's; null restores the desktop answers.
void tx_setFirmwareUpdater(const QVFirmwareUpdater* updater);

#ifdef __cplusplus
}
#endif

#endif
