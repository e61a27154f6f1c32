/* A tiny C game library for the game-loading tests: it records every event
 * it gets and, depending on the mode the test chose, runs its own update. */
#include <stddef.h>
#include <stdint.h>

#include "qvex_testhost.h"

static const QVTestHost* host = NULL;

void qvexTestBind(const QVTestHost* h) { host = h; }

static int update(void* userdata)
{
    (void)userdata;
    host->record(kQvexRecordUpdate, 0);
    return 1;
}

static int buttons(uint32_t button, int pressed, uint32_t when, void* userdata)
{
    (void)when;
    (void)userdata;
    host->record(pressed ? kQvexRecordButtonDown : kQvexRecordButtonUp, button);
    return 0;
}

int eventHandler(void* api, int event, uint32_t arg)
{
    (void)api;
    if (host == NULL) return 0;
    host->record(event, arg);
    if (event == 0 && host->mode == 1) {
        host->setUpdateCallback(update, NULL);
        host->setButtonCallback(buttons, NULL, 8);
    }
    if (event == 1 && host->mode == 2) host->setUpdateCallback(update, NULL);
    return 0;
}
