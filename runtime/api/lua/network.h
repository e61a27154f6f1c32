// quorvane.network for the other Lua bindings: the class names, so that a
// binding that takes a connection object (the file player's HTTP source)
// checks its class.
#ifndef QV_API_LUA_NETWORK_H
#define QV_API_LUA_NETWORK_H

#include "lua/lua.h"
#include "net/http.h"

inline constexpr const char* kNetworkModule = "quorvane.network";
inline constexpr const char* kHTTPClass = "quorvane.network.http";
inline constexpr const char* kHTTPSClass = "quorvane.network.https";
inline constexpr const char* kTCPClass = "quorvane.network.tcp";

// The HTTP connection of a quorvane.network.http object at index, or null
// when the value is not one (or its connection is gone).
HTTPConnection* tx_network_testHTTPConnection(lua_State* L, int index);

// A read takes at most this many bytes.
inline constexpr int kNetworkMaxRead = 65536;

#endif
