// Per-game access control: whether a game may use the network or the
// microphone.
#ifndef QV_CORE_ACCESS_H
#define QV_CORE_ACCESS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kAccessNetwork = 0,
    kAccessMicrophone = 1,
} QVAccessType;

typedef enum {
    kAccessAsk = 0,
    kAccessDenied = 1,
    kAccessAllowed = 2,
} QVAccessResult;

// Two bits per access type (bits 0-1 network, 2-3 microphone), each a
// QVAccessResult. The setter takes effect only while no game or a system
// game runs.
int qv_getDefaultAccess(void);
void qv_setDefaultAccess(int bits);

#ifdef __cplusplus
}
#endif

#endif
