// The account endpoints: linking the device to a user's account with a PIN,
// the check that the link completed (which delivers the access token), and
// the player's profile.
#ifndef QV_NET_WEBSERVICE_ACCOUNT_H
#define QV_NET_WEBSERVICE_ACCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_VESK_NO_PASSWORD_MESSAGE "Device has no password, please provide one."

typedef struct QVPlayerData {
    char* username;
    char* timezone;
    char* uuid;
    char* dateJoined;
} QVPlayerData;

typedef struct QVVESKRegistration {
    char* pin;
    char* serial;
} QVVESKRegistration;

typedef struct QVDeviceRegistered {
    int registered;  // 1 or 0
    char* accessToken;
    char* serial;
} QVDeviceRegistered;

// The player record belongs to the callee (qv_freeQVPlayerData); the
// message is freed after the callback. Network thread.
typedef void (*QVVESKPlayerInfoCallback)(QVPlayerData* player, const char* errorMessage);
// The registration lives only during the callback. Network thread.
typedef void (*QVVESKRegistrationCallback)(QVVESKRegistration* registration, const char* errorMessage);
// The record belongs to the callee (qv_freeDeviceRegistered). Game thread:
// the token is stored there first.
typedef void (*QVVESKRegisteredCallback)(QVDeviceRegistered* registered, const char* errorMessage);

// GET "player/<id>/", or "player/" for a null id.
void qv_getVESKPlayerInfo(const char* playerID, QVVESKPlayerInfoCallback callback);
// GET "device/register/<serial>/": the PIN the user enters on the service.
void qv_VESKRegisterDevice(QVVESKRegistrationCallback callback);
// GET "device/register/<serial>/complete/": a token stores it, an answer
// without one deletes the stored token.
void qv_getVESKDeviceRegistered(QVVESKRegisteredCallback callback);

void qv_freeQVPlayerData(QVPlayerData* player);
void qv_freeDeviceRegistered(QVDeviceRegistered* registered);

#ifdef __cplusplus
}
#endif

#endif
