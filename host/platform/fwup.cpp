/*
 * Stateless stubs: progress reads as zero, the callback runs before the download call returns and
 * may be null, and the other calls return 0 or null.
 */
#include "fwup.h"

extern "C" {

void fwup_get_progress(int* done, int* total)
{
    if (done != nullptr) *done = 0;
    if (total != nullptr) *total = 0;
}

void fwup_download_and_install_if_available(fwup_callback callback, void* userdata)
{
    if (callback != nullptr) callback(1, userdata);
}

int fwup_reboot_and_apply_update(void) { return 0; }
const char* fwup_get_errorstr(void) { return nullptr; }
char* fwup_get_available_release_version(void) { return nullptr; }
char* fwup_get_available_release_notes(void) { return nullptr; }
int fwup_is_update_available(void) { return 0; }

}
