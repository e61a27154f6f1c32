// What the foundation and the subsystems read of the device's system above
// them: the settings the date helpers and the notification light follow,
// the system language (the web client sends it), and the running game's
// network permission and the account token (the TCP and HTTP layers check
// and send them; the web client deletes a token the service refused), and
// the host's web-service server override. The system defines
// them (system/settings.cpp, system/localization.cpp); this header declares
// them once more, down here, so that base/ and the subsystems call them
// without including a layer above their own. The defining sources include
// it, so the compiler holds the two declarations together.
#ifndef QV_BASE_SYSTEM_READS_H
#define QV_BASE_SYSTEM_READS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device's languages (system/localization.h).
typedef enum {
    kLanguageEnglish = 0,
    kLanguageJapanese = 1,
    kLanguageNotSet = 2,  // at start-up, until the settings are read
} QVLanguage;

int qv_getSystemLanguage(void);

// The local time's offset from GMT in minutes (local = GMT + offset).
int32_t qv_getTimezoneOffset(void);
// Whether the new-game and catalog lights are suppressed.
int qv_getSuppressNewGameNotificationLight(void);
int qv_getSuppressCatalogUpdateNotificationLight(void);

// The kinds of access a game asks for, and the decision (system/access.h).
typedef enum {
    kAccessNetwork = 0,
    kAccessMicrophone = 1,
} QVAccessType;

typedef enum {
    kAccessAsk = 0,
    kAccessDenied = 1,
    kAccessAllowed = 2,
} QVAccessResult;

// The running game's decided access of a type for a host and port.
QVAccessResult qv_checkAccess(int type, const char* host, int port);

// A game-heap copy of the account's access token (wipe it with
// qv_zeroize, then qv_free), or null.
char* qv_getAccessToken(void);
// Stores the account token; null deletes it, and the running game hears
// "deviceRegistrationChanged" (system/account.h). Game thread.
void qv_setAccessToken(const char* token);

// The running game's bundle id (system/gameload.h), the player name cached
// from the account and the device's serial number (system/account.h); the
// web client keys score caches and requests by them.
const char* qv_getCurrentBundleID(void);
char* qv_getPlayerId(void);
const char* qv_getSerialNumber(void);

// The host's web-service server in place of the built-in one ("/VESK/override"
// in the simulator's settings), or null. Defined by the host.
const char* getVESKServerOverride(void);

#ifdef __cplusplus
}
#endif

#endif
