// The device's firmware-update service. The desktop has no firmware to
// update: every call answers "nothing available".
#ifndef QV_HOST_APP_FWUP_H
#define QV_HOST_APP_FWUP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*fwup_callback)(int status, void* userdata);

void fwup_get_progress(int* done, int* total);
// Reports status 1 (no update) to the callback at once.
void fwup_download_and_install_if_available(fwup_callback callback, void* userdata);
int fwup_reboot_and_apply_update(void);
const char* fwup_get_errorstr(void);
// Heap texts the caller frees with qv_free; null on the desktop.
char* fwup_get_available_release_version(void);
char* fwup_get_available_release_notes(void);
int fwup_is_update_available(void);

#ifdef __cplusplus
}
#endif

#endif
