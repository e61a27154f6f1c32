// quorvane.server, for system games only: the device's settings on the web
// service, linking the device to an account with a PIN, the player's
// profile, and the firmware update. Each asynchronous call has one request
// out at a time; its reply reaches the game's function on the main thread
// through the run loop. The account token the link delivers is stored by
// the web client in the secure store before the game hears of it; it is
// never logged here, and the copy handed to the game is wiped after use.
#include "api/lua/server.h"

#include <string.h>

#include <atomic>

#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/webservice_replies.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/system_reads.h"
#include "lua/lauxlib.h"
#include "net/webservice/account.h"
#include "net/webservice/core.h"
#include "net/webservice/device.h"
#include "platform/platform.h"

namespace {

using qvapi::PendingCall;
using qvapi::Reply;

enum Kind {
    kDeviceInfo = 0,
    kVerify = 1,
    kRegistrationPIN = 2,
    kCompleteRegistration = 3,
    kPlayerInfo = 4,
    kKindCount = 5,
    kFirmware = 5,
};

PendingCall pendingCalls[kKindCount];
// The reply of each request that is out. The service's completions carry no
// userdata; one request per kind makes the reply unambiguous.
std::atomic<Reply*> outstanding[kKindCount];
// The callback of the firmware update, -2 for none.
int firmwareRef = -2;

// ---------------------------------------------------------------------------
// The firmware service: the host's, or the desktop's answers.

void noProgress(int* done, int* total)
{
    if (done != nullptr) *done = 0;
    if (total != nullptr) *total = 0;
}
void reportNoUpdate(QVFirmwareCallback callback, void* userdata)
{
    if (callback != nullptr) callback(1, userdata);
}
int nothingToApply(void) { return 0; }
const char* noErrorString(void) { return nullptr; }
char* noText(void) { return nullptr; }

const QVFirmwareUpdater desktopFirmware = {
    noProgress, reportNoUpdate, nothingToApply, noErrorString, noText, noText, nothingToApply,
};
const QVFirmwareUpdater* firmware = &desktopFirmware;

// ---------------------------------------------------------------------------
// Replies.

constexpr const char* kDeviceInfoNotFound = "Device info not found.";
constexpr const char* kRegistrationUnchecked = "Error checking registration";
constexpr const char* kPlayerNotFound = "Player info not found.";
constexpr const char* kOutOfMemory = "Out of memory";

void freeServerReply(Reply* reply)
{
    if (reply->kind == kCompleteRegistration)
        qv_freeDeviceRegistered(static_cast<QVDeviceRegistered*>(reply->record));
    else if (reply->kind == kPlayerInfo)
        qv_freeQVPlayerData(static_cast<QVPlayerData*>(reply->record));
    qvapi::freeReplyTexts(reply);
    qv_free(reply);
}

// Pushes (status, result) for a reply that has no error; the result may
// turn the status into an error.
void pushRecordAnswer(lua_State* state, const Reply* reply)
{
    const char* error = nullptr;
    switch (reply->kind) {
    case kDeviceInfo:
        if (reply->texts[1] != nullptr) {
            lua_createtable(state, 0, 2);
            qvapi::setTextField(state, "firmware_channel", reply->texts[0]);
            qvapi::setTextField(state, "name", reply->texts[1]);
        } else {
            error = kDeviceInfoNotFound;
            lua_pushnil(state);
        }
        break;
    case kRegistrationPIN:
        if (reply->texts[0] != nullptr) {
            lua_createtable(state, 0, 2);
            qvapi::setTextField(state, "pin", reply->texts[0]);
            qvapi::setTextField(state, "serial", reply->texts[1]);
        } else {
            lua_pushnil(state);
        }
        break;
    case kCompleteRegistration:
        if (const auto* registered = static_cast<const QVDeviceRegistered*>(reply->record)) {
            lua_createtable(state, 0, 3);
            lua_pushboolean(state, registered->registered != 0);
            lua_setfield(state, -2, "registered");
            qvapi::setTextField(state, "accessToken", registered->accessToken);
            qvapi::setTextField(state, "serial", registered->serial);
        } else {
            error = kRegistrationUnchecked;
            lua_pushnil(state);
        }
        break;
    default: {
        const auto* player = static_cast<const QVPlayerData*>(reply->record);
        if (player != nullptr && player->uuid != nullptr) {
            lua_createtable(state, 0, 4);
            qvapi::setTextField(state, "username", player->username);
            qvapi::setTextField(state, "timezone", player->timezone);
            qvapi::setTextField(state, "playerID", player->uuid);
            qvapi::setTextField(state, "dateJoined", player->dateJoined);
        } else {
            error = kPlayerNotFound;
            lua_pushnil(state);
        }
        break;
    }
    }
    qvapi::pushStatus(state, error);
    lua_insert(state, -2);
}

int deliverServerReply(void* userdata)
{
    Reply* reply = static_cast<Reply*>(userdata);
    if (qvapi::takePendingCallback(L, &pendingCalls[reply->kind])) {
        int nargs = 2;
        if (reply->kind == kVerify) {
            if (reply->value != 0)
                lua_pushboolean(L, 1);
            else
                lua_pushnil(L);
            nargs = 1;
        } else if (reply->error != nullptr) {
            qvapi::pushStatus(L, reply->error);
            if (reply->kind == kCompleteRegistration) {
                lua_createtable(L, 0, 1);
                lua_pushboolean(L, 0);
                lua_setfield(L, -2, "registered");
            } else {
                lua_pushnil(L);
            }
        } else {
            pushRecordAnswer(L, reply);
        }
        qvapi::callReplyFunction(L, nargs, false);
    }
    freeServerReply(reply);
    return 0;
}

// The completions (any thread): take the kind's reply, fill it, queue it.
// None outstanding: an answer nobody waits for any more.
Reply* claim(Kind kind) { return outstanding[kind].exchange(nullptr); }

void finish(Reply* reply, const char* error)
{
    if (error != nullptr) reply->error = qv_strdup(error);
    qvapi::queueReply(reply, deliverServerReply, freeServerReply);
}

char* copyText(const char* text) { return text != nullptr ? qv_strdup(text) : nullptr; }

void deviceInfoCompleted(QVVESKDeviceInfo* info, const char* error)
{
    Reply* reply = claim(kDeviceInfo);
    if (reply == nullptr) return;
    if (info != nullptr) {
        reply->texts[0] = copyText(info->firmwareChannel);
        reply->texts[1] = copyText(info->name);
    }
    finish(reply, error);
}

void verifyCompleted(int verified, const char*, size_t)
{
    Reply* reply = claim(kVerify);
    if (reply == nullptr) return;
    reply->value = verified;
    finish(reply, nullptr);
}

void registrationPINCompleted(QVVESKRegistration* registration, const char* error)
{
    Reply* reply = claim(kRegistrationPIN);
    if (reply == nullptr) return;
    if (registration != nullptr) {
        reply->texts[0] = copyText(registration->pin);
        reply->texts[1] = copyText(registration->serial);
    }
    finish(reply, error);
}

void registeredCompleted(QVDeviceRegistered* registered, const char* error)
{
    Reply* reply = claim(kCompleteRegistration);
    if (reply == nullptr) {
        qv_freeDeviceRegistered(registered);
        return;
    }
    reply->record = registered;
    finish(reply, error);
}

void playerInfoCompleted(QVPlayerData* player, const char* error)
{
    Reply* reply = claim(kPlayerInfo);
    if (reply == nullptr) {
        qv_freeQVPlayerData(player);
        return;
    }
    reply->record = player;
    finish(reply, error);
}

// Marks the kind pending with the callback on top of the stack and makes
// its reply; false when it is already pending or memory ran out.
bool begin(lua_State* state, Kind kind)
{
    if (pendingCalls[kind].pending) return false;
    Reply* reply = qvapi::newReply(kind);
    if (reply == nullptr) return false;
    qvapi::beginPendingCall(state, &pendingCalls[kind]);
    outstanding[kind].store(reply);
    return true;
}

// ---------------------------------------------------------------------------
// The Lua functions.

int getDeviceInfo(lua_State* state)
{
    if (!begin(state, kDeviceInfo)) return 0;
    // A request that could not be queued may not have called back.
    if (qv_getVESKDeviceInfo(deviceInfoCompleted) != 0)
        if (Reply* reply = claim(kDeviceInfo)) finish(reply, kOutOfMemory);
    return 0;
}

int verifyRegistration(lua_State* state)
{
    if (lua_type(state, 1) != LUA_TFUNCTION) return luaL_error(state, "callback function expected");
    lua_settop(state, 1);
    if (begin(state, kVerify)) qv_verifyVESKRegistration(verifyCompleted);
    return 0;
}

int isDeviceRegistered(lua_State* state)
{
    char* token = qv_getAccessToken();
    lua_pushboolean(state, token != nullptr && token[0] != 0);
    if (token != nullptr) {
        qv_zeroize(token, strlen(token));
        qv_free(token);
    }
    return 1;
}

int getRegistrationPIN(lua_State* state)
{
    if (begin(state, kRegistrationPIN)) qv_VESKRegisterDevice(registrationPINCompleted);
    return 0;
}

int completeRegistration(lua_State* state)
{
    if (begin(state, kCompleteRegistration)) qv_getVESKDeviceRegistered(registeredCompleted);
    return 0;
}

int getPlayerInfo(lua_State* state)
{
    if (!begin(state, kPlayerInfo)) return 0;
    // The player id lives in the Lua state while the request is built.
    const char* playerID = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : nullptr;
    qv_getVESKPlayerInfo(playerID, playerInfoCompleted);
    return 0;
}

// ---------------------------------------------------------------------------
// The firmware update.

const char* firmwareStatusName(intptr_t status)
{
    static const char* const names[] = {"accounterror", "nowifi", "error", "idle", "noupdate",
                                        "downloading", "unpacking", "ready", "applying"};
    return status >= -3 && status <= 5 ? names[status + 3] : nullptr;
}

void freeFirmwareReport(Reply* report)
{
    qvapi::freeReplyTexts(report);
    qv_free(report);
}

int deliverFirmwareReport(void* userdata)
{
    Reply* report = static_cast<Reply*>(userdata);
    if (firmwareRef != -2 && L != nullptr) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, firmwareRef);
        // Downloading and unpacking report again; any other status ends
        // the update, and the callback goes before it runs.
        if (report->value != 2 && report->value != 3) {
            luaL_unref(L, LUA_REGISTRYINDEX, firmwareRef);
            firmwareRef = -2;
        }
        const char* name = firmwareStatusName(report->value);
        if (name != nullptr)
            lua_pushstring(L, name);
        else
            lua_pushnil(L);
        int done = 0, total = 0;
        firmware->getProgress(&done, &total);
        lua_pushinteger(L, done);
        lua_pushinteger(L, total);
        if (report->error != nullptr)
            lua_pushstring(L, report->error);
        else
            lua_pushnil(L);
        qvapi::callReplyFunction(L, 4, false);
    }
    freeFirmwareReport(report);
    return 0;
}

// Each report travels on its own, so a quick run of statuses loses none.
void firmwareProgress(int status, void*)
{
    Reply* report = qvapi::newReply(kFirmware);
    if (report == nullptr) return;
    report->value = status;
    if (status == -1) report->error = copyText(firmware->getErrorString());
    qvapi::queueReply(report, deliverFirmwareReport, freeFirmwareReport);
}

int updateFirmware(lua_State* state)
{
    // A new call takes the place of the last one's callback.
    if (firmwareRef != -2) luaL_unref(state, LUA_REGISTRYINDEX, firmwareRef);
    firmwareRef = -2;
    if (lua_gettop(state) > 0 && lua_type(state, -1) == LUA_TFUNCTION) {
        lua_pushvalue(state, -1);
        firmwareRef = luaL_ref(state, LUA_REGISTRYINDEX);
    }
    firmware->downloadAndInstallIfAvailable(firmwareProgress, nullptr);
    return 0;
}

int applyFirmwareUpdate(lua_State* state)
{
    lua_pushboolean(state, firmware->rebootAndApplyUpdate() != 0);
    return 1;
}

void setOwnedText(lua_State* state, const char* key, char* text)
{
    qvapi::setTextField(state, key, text);
    qv_free(text);
}

int availableFirmware(lua_State* state)
{
    lua_createtable(state, 0, 3);
    lua_pushboolean(state, firmware->isUpdateAvailable() != 0);
    lua_setfield(state, -2, "available");
    setOwnedText(state, "version", firmware->getAvailableReleaseVersion());
    setOwnedText(state, "notes", firmware->getAvailableReleaseNotes());
    return 1;
}

const luaL_Reg serverFunctions[] = {
    {"getDeviceInfo", getDeviceInfo, 0},
    {"verifyRegistration", verifyRegistration, 0},
    {"isDeviceRegistered", isDeviceRegistered, 0},
    {"getRegistrationPIN", getRegistrationPIN, 0},
    {"completeRegistration", completeRegistration, 0},
    {"getPlayerInfo", getPlayerInfo, 0},
    {"updateFirmware", updateFirmware, 0},
    {"applyFirmwareUpdate", applyFirmwareUpdate, 0},
    {"availableFirmware", availableFirmware, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

void tx_setFirmwareUpdater(const QVFirmwareUpdater* updater)
{
    firmware = updater != nullptr ? updater : &desktopFirmware;
}

void tx_registerVESK(lua_State* state)
{
    // A new Lua state: the old state's references and replies are gone.
    qvapi::resetPendingCalls(pendingCalls, kKindCount);
    for (std::atomic<Reply*>& reply : outstanding) reply.store(nullptr);
    firmwareRef = -2;
    if (qv_isSystemGame()) lua_registerStaticClass(state, "quorvane.server", serverFunctions, nullptr);
}

}  // extern "C"
