/* What the test double of the C game loader hands to a test game library
 * (qvexTestBind) before the runtime sends it events: a recorder and the
 * runtime calls the game needs, until the C API table exists. C11. */
#ifndef QV_TESTS_QVEX_TESTHOST_H
#define QV_TESTS_QVEX_TESTHOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVTestHost {
    void (*record)(int event, uint32_t arg);
    void (*setUpdateCallback)(int (*update)(void* userdata), void* userdata);
    void (*setButtonCallback)(int (*callback)(uint32_t button, int pressed, uint32_t when, void* userdata),
                              void* userdata, int queueSize);
    /* 0 records only; 1 installs its own update and button callbacks at
     * init; 2 installs its own update at init Lua. */
    int mode;
} QVTestHost;

/* Codes the test game records besides event numbers. */
enum { kQvexRecordUpdate = 100, kQvexRecordButtonDown = 201, kQvexRecordButtonUp = 200 };

#ifdef __cplusplus
}
#endif

#endif
