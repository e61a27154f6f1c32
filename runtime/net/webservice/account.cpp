/*
 * Sends the web service's account requests (a player's profile, registration with a PIN, the check
 * that delivers the access token) and turns each JSON answer into a record or an error text for
 * the game's callback. An entry point builds a path and passes it to send with a Request that
 * carries the callback; the matching completion decodes the body through a value function that
 * fills the record by member name. The profile and PIN completions call back directly, while the
 * token check posts its answer to the run loop, where the stored token changes before the callback
 * runs.
 */
#include "net/webservice/account.h"

#include <stdio.h>
#include <string.h>

#include "base/mem.h"
#include "base/runloop.h"
#include "base/system_reads.h"
#include "net/webservice/answers.h"
#include "net/webservice/core.h"

namespace {

// Passed to the callback as it stands and not freed; kNotRegistered is duplicated instead, because
// freeRegisteredAnswer frees the message.
constexpr const char* kNoPin = "Server error encountered, PIN not found";
constexpr const char* kNotRegistered = "Server error encountered when checking registration status";

using qv_vesk::decodeAnswer;
using qv_vesk::newRequest;
using qv_vesk::takeCallback;

// Sets the text field named by the member when the value is a depth-1
// string member of that name.
bool takeString(QVVESKParserData* data, const char* name, int kind, json_value payload, const char* member,
                char** field)
{
    // The depth test keeps a nested member of the same name from filling the field. True means the
    // value was used, which ends the callers' || chains.
    if (data->depth != 1 || kind != kJSONString || !qv_vesk::isMember(data, name, member)) return false;
    qv_vesk::replaceText(field, qv_vesk::stringCopy(kind, payload));
    return true;
}

// "<prefix><serial URL-encoded><suffix>".
char* serialPath(const char* prefix, const char* suffix)
{
    // The caller owns the result: serial "QV1" with suffix "/complete/" gives
    // "device/register/QV1/complete/". If the encoding fails the path stays null, which send
    // reports as out of memory.
    const char* serial = qv_getSerialNumber();
    char* encoded = url_encode(serial != nullptr ? serial : "");
    char* path = nullptr;
    if (encoded != nullptr) qv_asprintf(&path, "%s%s%s", prefix, encoded, suffix);
    qv_free(encoded);
    return path;
}

// Queues the GET; a request that cannot be queued calls back at once.
void send(char* path, qv_simpleHTTPCallback completed, qv_vesk::Request* request)
{
    // Takes over the path in every case. Without a request there is nobody to tell, since the
    // callback is stored in it; with one, the completion runs before send returns and gets a
    // negative status and no body, so it takes its error branch.
    if (path == nullptr || request == nullptr) {
        qv_free(path);
        if (request != nullptr)
            completed(kNetOutOfMemory, nullptr, 0, request);
        return;
    }
    qv_sendVESKRequest(path, nullptr, nullptr, completed, request);
    qv_free(path);
}

// ---------------------------------------------------------------------------
// The player's profile.

void playerValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    QVPlayerData* player = static_cast<QVPlayerData*>(data->result);
    // Used only for its short circuit: the first field that matches ends the chain.
    takeString(data, name, kind, payload, "username", &player->username) ||
        takeString(data, name, kind, payload, "timezone", &player->timezone) ||
        takeString(data, name, kind, payload, "uuid", &player->uuid) ||
        takeString(data, name, kind, payload, "date_joined", &player->dateJoined);
}

void playerCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKPlayerInfoCallback callback = takeCallback<QVVESKPlayerInfoCallback>(userdata);
    QVPlayerData* player = nullptr;
    char* message = nullptr;
    if (status == 200 && body != nullptr) {
        // Zeroed, so a member that the answer lacks leaves its field null; the callback has to
        // expect that.
        player = static_cast<QVPlayerData*>(qv_calloc(1, sizeof(QVPlayerData)));
        if (player != nullptr) decodeAnswer("player", body, length, playerValue, player);
    }
    if (player == nullptr) message = qv_vesk_createErrorMessage(status, body, length);
    // The record passes to the callback, which must release it with qv_freeQVPlayerData. The
    // message lasts only for the call.
    if (callback != nullptr)
        callback(player, message);
    else
        qv_freeQVPlayerData(player);
    qv_free(message);
}

// ---------------------------------------------------------------------------
// Registration with a PIN.

void registrationValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    QVVESKRegistration* registration = static_cast<QVVESKRegistration*>(data->result);
    takeString(data, name, kind, payload, "serial", &registration->serial) ||
        takeString(data, name, kind, payload, "pin", &registration->pin);
}

void registrationCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKRegistrationCallback callback = takeCallback<QVVESKRegistrationCallback>(userdata);
    // Lives on the stack and its strings are freed below, so a callback that needs the PIN later
    // must copy it.
    QVVESKRegistration registration = {};
    char* message = nullptr;
    bool answered = status == 200 && body != nullptr;
    if (answered) decodeAnswer("device/register", body, length, registrationValue, &registration);
    if (!answered) {
        message = qv_vesk_createErrorMessage(status, body, length);
        if (message != nullptr && strcmp(message, QV_VESK_NO_PASSWORD_MESSAGE) == 0) {
            qv_free(message);
            message = qv_strdup("No password.");
        }
    }
    if (callback != nullptr) {
        // An error text wins over a missing PIN. If that text could not be made, pin is still null
        // and the callback gets kNoPin, never an empty record.
        if (message != nullptr)
            callback(nullptr, message);
        else if (registration.pin == nullptr)
            callback(nullptr, kNoPin);
        else
            callback(&registration, nullptr);
    }
    qv_free(registration.pin);
    qv_free(registration.serial);
    qv_free(message);
}

// ---------------------------------------------------------------------------
// The registration check that delivers the token.

void registeredValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    QVDeviceRegistered* registered = static_cast<QVDeviceRegistered*>(data->result);
    // Accepts only a JSON true or false; otherwise the flag stays 0. It is merely reported:
    // registeredCompleted judges success by the token.
    if (data->depth == 1 && (kind == kJSONTrue || kind == kJSONFalse) && qv_vesk::isMember(data, name, "registered")) {
        registered->registered = kind == kJSONTrue ? 1 : 0;
        return;
    }
    takeString(data, name, kind, payload, "access_token", &registered->accessToken) ||
        takeString(data, name, kind, payload, "serial", &registered->serial);
}

// What the game thread does with the answer: the token first, then the
// callback.
struct RegisteredAnswer {
    QVVESKRegisteredCallback callback;
    QVDeviceRegistered* record;  // null: no usable answer
    char* message;
    // Set only when record is null, so one answer never both stores and deletes a token.
    bool deleteToken;
};

void freeRegisteredAnswer(RegisteredAnswer* answer)
{
    qv_freeDeviceRegistered(answer->record);
    qv_free(answer->message);
    qv_free(answer);
}

// Stores the token first so that a request made inside the callback already finds it.
int deliverRegistered(void* userdata)
{
    RegisteredAnswer* answer = static_cast<RegisteredAnswer*>(userdata);
    if (answer->record != nullptr) qv_setAccessToken(answer->record->accessToken);
    if (answer->deleteToken) qv_setAccessToken(nullptr);
    QVDeviceRegistered* record = answer->record;
    // The callback now owns the record; clearing the pointer keeps freeRegisteredAnswer from
    // freeing it a second time.
    answer->record = nullptr;
    if (answer->callback != nullptr)
        answer->callback(record, answer->message);
    else
        qv_freeDeviceRegistered(record);
    freeRegisteredAnswer(answer);
    return 0;
}

void registeredCompleted(int status, const char* body, size_t length, void* userdata)
{
    qv_vesk::Request* request = static_cast<qv_vesk::Request*>(userdata);
    // Both values must be read before the request is freed.
    uint32_t generation = request->generation;
    QVVESKRegisteredCallback callback = reinterpret_cast<QVVESKRegisteredCallback>(request->callback);
    qv_free(request);
    RegisteredAnswer* answer = static_cast<RegisteredAnswer*>(qv_calloc(1, sizeof(RegisteredAnswer)));
    if (answer == nullptr) return;
    answer->callback = callback;
    // Only the service's own host, over TLS, may replace or delete the
    // stored token.
    const bool service = qv_vesk_serverIsService() != 0;
    if (status == 200 && body != nullptr && !service) {
        answer->message = qv_strdup(kNotRegistered);
    } else if (status == 200 && body != nullptr) {
        QVDeviceRegistered* record = static_cast<QVDeviceRegistered*>(qv_calloc(1, sizeof(QVDeviceRegistered)));
        bool decoded = record != nullptr &&
                       decodeAnswer("device/register/complete", body, length, registeredValue, record);
        // For example, {"registered":false} decodes but has no token: the stored one is deleted
        // and the callback gets kNotRegistered.
        if (decoded && record->accessToken != nullptr && record->accessToken[0] != 0) {
            answer->record = record;
        } else {
            // An answer that did not decode says nothing about the token:
            // it stays as it is.
            answer->deleteToken = decoded;
            answer->message = qv_strdup(kNotRegistered);
            qv_freeDeviceRegistered(record);
        }
    } else {
        // An HTTP or network error leaves deleteToken at 0, so a failed check does not cost the
        // device its token.
        answer->message = qv_vesk_createErrorMessage(status, body, length);
    }
    // If the run loop does not take the answer, it is freed here: no callback comes and the stored
    // token stays.
    if (!addRunloopCallbackForGeneration(generation, deliverRegistered, answer)) freeRegisteredAnswer(answer);
}

}  // namespace

extern "C" {

void qv_getVESKPlayerInfo(const char* playerID, QVVESKPlayerInfoCallback callback)
{
    char* path = nullptr;
    // Id "ab" asks for "player/ab/"; null asks for "player/", without an id.
    if (playerID != nullptr) {
        char* encoded = url_encode(playerID);
        if (encoded != nullptr) qv_asprintf(&path, "player/%s/", encoded);
        qv_free(encoded);
    } else {
        path = qv_strdup("player/");
    }
    send(path, playerCompleted, newRequest(reinterpret_cast<void*>(callback)));
}

void qv_VESKRegisterDevice(QVVESKRegistrationCallback callback)
{
    // The callback travels as an untyped pointer, so the completion given here must take it back
    // as the same callback type.
    send(serialPath("device/register/", "/"), registrationCompleted, newRequest(reinterpret_cast<void*>(callback)));
}

void qv_getVESKDeviceRegistered(QVVESKRegisteredCallback callback)
{
    send(serialPath("device/register/", "/complete/"), registeredCompleted,
         newRequest(reinterpret_cast<void*>(callback)));
}

void qv_freeQVPlayerData(QVPlayerData* player)
{
    if (player == nullptr) return;
    qv_free(player->username);
    qv_free(player->timezone);
    qv_free(player->uuid);
    qv_free(player->dateJoined);
    qv_free(player);
}

void qv_freeDeviceRegistered(QVDeviceRegistered* registered)
{
    if (registered == nullptr) return;
    // Wipes the token before its memory returns to the heap; the null test is there for strlen.
    if (registered->accessToken != nullptr) qv_zeroize(registered->accessToken, strlen(registered->accessToken));
    qv_free(registered->accessToken);
    qv_free(registered->serial);
    qv_free(registered);
}

}  // extern "C"
