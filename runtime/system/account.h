// What the runtime knows of the device's link to the user's account: the
// serial number, the account token (kept in the host's secure storage) and
// the player id cached from the last account query.
#ifndef QV_SYSTEM_ACCOUNT_H
#define QV_SYSTEM_ACCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_ACCOUNT_INFO_PATH "/System/Data/cachedAccountInfo.json"
#define QV_LEGACY_TOKEN_PATH "/System/access_token"

const char* qv_getSerialNumber(void);
void qv_setSerialNumber(const char* serial);
int qv_compareSerialNumbers(const char* a, const char* b);

// Caches the token and stores it in the secure storage; null deletes it
// and rebuilds the game list. Either way the running game hears
// "deviceRegistrationChanged" at the next frame.
void qv_setAccessToken(const char* token);
// A game-heap copy (wipe it with qv_zeroize, then qv_free), or null.
char* qv_getAccessToken(void);
int qv_deviceIsRegistered(void);
// Moves a token file an older system left on the disk into the secure
// storage and removes it (kept only when the store refuses the token).
// Start-up calls it before any game runs.
void qv_moveLegacyTokenFile(void);

void qv_loadPlayerId(void);
// A game-heap copy, or null.
char* qv_getPlayerId(void);
void qv_clearPlayerId(void);

// Forgets the cached token and player id (the stored token stays).
void qv_resetAccountCache(void);

#ifdef __cplusplus
}
#endif

#endif
