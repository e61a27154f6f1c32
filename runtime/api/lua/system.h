// The pieces of the system games' Lua modules (quorvane.system, its wifi
// table and the global datastore functions) that their sources share.
// Main loop only.
#ifndef QV_API_LUA_SYSTEM_H
#define QV_API_LUA_SYSTEM_H

#include <stddef.h>

#include "lua/lua.h"

struct LCDBitmap;

namespace qvsystem {

// quorvane.system.wifi; the functions also serve the deprecated aliases of
// quorvane.system.
int wifiScan(lua_State* L);
int wifiConnectToSSID(lua_State* L);
int wifiRemoveSSID(lua_State* L);
int wifiKnownSSIDs(lua_State* L);
int wifiPasswordForSSID(lua_State* L);
int wifiDisconnect(lua_State* L);
int wifiIsConnected(lua_State* L);
int wifiIsUnavailable(lua_State* L);
int wifiGetIPAddress(lua_State* L);
int wifiGetMACAddress(lua_State* L);
void registerWifi(lua_State* L);
// Forgets the pending scan and connect callbacks (a new game's state holds
// no references yet).
void resetWifi();

// globalRead, globalWrite, writeImageGlobal and readImageGlobal in
// quorvane.datastore.
void registerGlobalDatastore(lua_State* L);

}  // namespace qvsystem

extern "C" {
// Named in the link of the test programs that run the real module in place
// of the recording stand-in of the test seams.
void tx_system_linkModule(void);

// The image of a raw record (the 16-byte header, the rows, the mask rows) in
// a game-heap buffer of size bytes: the buffer itself, checked as a loaded
// image body (sizes against the length, pointer flags cleared), or null
// when it is not a whole record (the buffer stays the caller's then).
struct LCDBitmap* tx_rawImageFromBuffer(void* buffer, size_t size);
}

#endif
