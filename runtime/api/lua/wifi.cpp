// quorvane.system.wifi: scanning for access points, connecting, and the
// known networks of the settings, for system games. The network driver
// answers scans and connects on its own thread; the answers reach Lua only
// through the run loop, tagged with the generation of the game load that
// asked, so a late answer never reaches the next game. Passwords come from
// and go to the secure storage and are never logged.
#include <atomic>
#include <stdint.h>
#include <string.h>

#include "api/lua/luarun.h"
#include "api/lua/luautil.h"
#include "api/lua/scopeguard.h"
#include "api/lua/system.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "lua/lauxlib.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace {

constexpr int kNoReference = -2;
constexpr int kMaxScanCount = 15;

// The pending scan's callback (a registry reference, -1 for a scan without
// a function, -2 for none) and the pending connect's.
int scanRef = kNoReference;
int connectRef = kNoReference;

void releaseReference(int reference)
{
    if (reference >= 0 && L != nullptr) luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

// The last argument as a registry reference when it is a function, else -1.
int referenceToLastFunction(lua_State* state)
{
    if (lua_gettop(state) == 0 || lua_type(state, -1) != LUA_TFUNCTION) return -1;
    lua_pushvalue(state, -1);
    return luaL_ref(state, LUA_REGISTRYINDEX);
}

void pushErrorTable(lua_State* state, const char* text)
{
    lua_createtable(state, 0, 1);
    lua_pushstring(state, text);
    lua_setfield(state, -2, "error");
}

// Calls the function under the argument in protection; an error becomes
// the runtime error. false when it raised.
bool callProtected(lua_State* state, int nargs)
{
    if (lua_exec(state, nargs, 0) == 0) return true;
    qv_saveLuaError();
    lua_pop(state, 1);
    return false;
}

// Main loop: the scan result (null when the scan failed) for the pending
// callback, one table per access point and then nil.
int deliverScan(void* userdata)
{
    auto* list = static_cast<QVAccessPointInfo*>(userdata);
    const int reference = scanRef;
    scanRef = kNoReference;
    lua_State* state = L;
    qvapi::ScopeGuard done([&] {
        releaseReference(reference);
        qv_free(list);
    });
    if (reference < 0 || state == nullptr) return 0;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
    if (lua_type(state, -1) != LUA_TFUNCTION) return 0;
    if (list == nullptr) {
        lua_pushvalue(state, -1);
        pushErrorTable(state, "Wi-Fi Error");
        callProtected(state, 1);
        return 0;
    }
    for (const QVAccessPointInfo* entry = list; entry->ssid != nullptr; ++entry) {
        lua_pushvalue(state, -1);
        lua_createtable(state, 0, 4);
        lua_pushstring(state, entry->ssid);
        lua_setfield(state, -2, "ssid");
        lua_pushinteger(state, entry->channel);
        lua_setfield(state, -2, "channel");
        lua_pushinteger(state, entry->rssi);
        lua_setfield(state, -2, "rssi");
        lua_pushinteger(state, entry->sectype);
        lua_setfield(state, -2, "sectype");
        if (!callProtected(state, 1)) return 0;
    }
    lua_pushvalue(state, -1);
    lua_pushnil(state);
    callProtected(state, 1);
    return 0;
}

// Network thread: hands the result to the main loop of the load that asked
// (the userdata is its generation). A result for an earlier load is
// dropped; its memory went with that load's heap.
void scanFinished(QVAccessPointInfo* accessPoints, void* userdata)
{
    const auto generation = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userdata));
    addRunloopCallbackForGeneration(generation, deliverScan, accessPoints);
}

// Main loop: the connect result for the pending callback.
void deliverConnect(intptr_t connected)
{
    const int reference = connectRef;
    connectRef = kNoReference;
    lua_State* state = L;
    qvapi::ScopeGuard done([&] { releaseReference(reference); });
    if (reference < 0 || state == nullptr) return;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
    if (lua_type(state, -1) != LUA_TFUNCTION) return;
    lua_pushboolean(state, connected != 0);
    callProtected(state, 1);
}

// The generation of the load whose connect is pending (the driver's
// callback carries no userdata).
std::atomic<uint32_t> connectGeneration{0};

void connectFinished(int connected)
{
    addRunloopIntCallbackForGeneration(connectGeneration.load(), deliverConnect, connected);
}

}  // namespace

namespace qvsystem {

int wifiScan(lua_State* state)
{
    lua_Integer count = lua_isnumber(state, 1) ? lua_tointeger(state, 1) : kMaxScanCount;
    if (count > kMaxScanCount) count = kMaxScanCount;
    if (count < 0) count = 0;
    const int reference = referenceToLastFunction(state);
    // A new scan takes the place of a pending one: its callback is released.
    releaseReference(scanRef);
    scanRef = reference;
    const auto generation = reinterpret_cast<void*>(static_cast<uintptr_t>(qv_runloopGeneration()));
    if (qv_network_scan(static_cast<int>(count), scanFinished, generation) != -1) return 0;

    scanRef = kNoReference;
    qvapi::ScopeGuard done([&] { releaseReference(reference); });
    if (reference < 0) return 0;
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
    pushErrorTable(state, "Please update firmware through Simulator");
    lua_call(state, 1, 0);
    return 0;
}

int wifiConnectToSSID(lua_State* state)
{
    if (connectRef != kNoReference) return 0;  // one attempt at a time
    const char* ssid = luaL_checkstring(state, 1);
    const char* password = luaL_optstring(state, 2, "");
    connectRef = referenceToLastFunction(state);
    connectGeneration.store(qv_runloopGeneration());
    if (qv_network_connectToAP(ssid, password, connectFinished) != 0) {
        // Not started: no answer will come.
        releaseReference(connectRef);
        connectRef = kNoReference;
    }
    return 0;
}

int wifiRemoveSSID(lua_State* state)
{
    qv_removeSSID(luaL_checkstring(state, 1));
    return 0;
}

int wifiKnownSSIDs(lua_State* state)
{
    const int count = qv_getAccessPointCount();
    lua_createtable(state, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_pushstringornil(state, qv_getAccessPointSSID(i));
        lua_rawseti(state, -2, i + 1);
    }
    return 1;
}

int wifiPasswordForSSID(lua_State* state)
{
    if (!qv_isSystemGame() || lua_gettop(state) == 0) return 0;
    const char* ssid = lua_tostring(state, -1);
    if (ssid == nullptr) return 0;
    char* password = qv_getPasswordForSSID(ssid);
    if (password == nullptr) return 0;
    qvapi::ScopeGuard wipe([&] {
        qv_zeroize(password, strlen(password));
        qv_free(password);
    });
    lua_pushstring(state, password);
    return 1;
}

int wifiDisconnect(lua_State*)
{
    releaseReference(connectRef);
    connectRef = kNoReference;
    qv_network_disconnectFromAP();
    return 0;
}

int wifiIsConnected(lua_State* state)
{
    lua_pushboolean(state, qv_network_isConnectedToAP() != 0);
    return 1;
}

int wifiIsUnavailable(lua_State* state)
{
    lua_pushboolean(state, qv_network_isUnavailable() != 0);
    return 1;
}

int wifiGetIPAddress(lua_State* state)
{
    lua_pushstringornil(state, qv_network_getIPAddress());
    return 1;
}

int wifiGetMACAddress(lua_State* state)
{
    lua_pushstringornil(state, qv_network_getMACAddress());
    return 1;
}

namespace {
const luaL_Reg wifiFunctions[] = {
    {"scan", wifiScan, 0},
    {"connectToSSID", wifiConnectToSSID, 0},
    {"removeSSID", wifiRemoveSSID, 0},
    {"knownSSIDs", wifiKnownSSIDs, 0},
    {"passwordForSSID", wifiPasswordForSSID, 0},
    {"disconnect", wifiDisconnect, 0},
    {"isConnected", wifiIsConnected, 0},
    {"isUnavailable", wifiIsUnavailable, 0},
    {"getIPAddress", wifiGetIPAddress, 0},
    {"getMACAddress", wifiGetMACAddress, 0},
    {nullptr, nullptr, 0},
};
}  // namespace

void registerWifi(lua_State* state) { lua_registerClass(state, "quorvane.system.wifi", wifiFunctions, nullptr, 0); }

void resetWifi()
{
    scanRef = kNoReference;
    connectRef = kNoReference;
}

}  // namespace qvsystem
