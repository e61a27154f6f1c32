// Per-game access control: whether a game may use the network or the
// microphone. The permissions of the running game live in memory and in its
// "/Data/<bundle id>/Permissions" file (the game's own file calls cannot
// reach that name); a request that is not decided yet asks the user with the
// alert box. Runtime thread only.
#ifndef QV_SYSTEM_ACCESS_H
#define QV_SYSTEM_ACCESS_H

// QVAccessType, QVAccessResult and qv_checkAccess, which the subsystems
// below read too.
#include "base/system_reads.h"

#ifdef __cplusplus
extern "C" {
#endif

// The user's answer: 1 allowed, 0 denied.
typedef void (*QVAccessCallback)(int allowed, void* userdata);

// Two bits per access type (bits 0-1 network, 2-3 microphone), each a
// QVAccessResult. The setter takes effect only while no game or a system
// game runs.
int qv_getDefaultAccess(void);
void qv_setDefaultAccess(int bits);

QVAccessResult qv_checkAccess_privileged(int type, const char* host, int port, void* ignored);
// A decided access is answered at once; without a callback the answer is
// denied; otherwise the alert box asks and the answer is kAccessAsk.
QVAccessResult qv_requestAccess(int type, const char* host, int port, void* ignored, const char* reason,
                                QVAccessCallback callback, void* userdata);
QVAccessResult qv_requestNetworkAccess(const char* host, int port, void* ignored, const char* reason,
                                       QVAccessCallback callback, void* userdata);
QVAccessResult qv_requestHTTPAccess(const char* host, int port, void* ignored, const char* reason,
                                    QVAccessCallback callback, void* userdata);
QVAccessResult qv_requestMicrophoneAccess(const char* reason, QVAccessCallback callback, void* userdata);

// Appends an entry for the running game (the host text is copied) and, with
// save set, a line to its permissions file. 1, or 0 without a bundle id or
// when the file cannot be written.
int qv_addPermission(int type, int allowed, const char* host, int port, void* ignored, int save);
// Replaces the list with the running game's file (game load).
void qv_loadAccessControl(void);
// Empties the list.
void qv_clearAccessControl(void);
int qv_getPermissionCount(void);

// The maker's web-service domains, always allowed (with their subdomains).
// An empty or null text leaves the slot unused.
enum { kAccessServiceDomainCount = 3 };
void qv_setAccessServiceDomain(int index, const char* domain);

#ifdef __cplusplus
}
#endif

#endif
