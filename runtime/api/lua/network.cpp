// quorvane.network: the network's state, HTTP/1.1 connections
// (quorvane.network.http, and quorvane.network.https for TLS) and raw TCP
// or TLS streams (quorvane.network.tcp) over the runtime's HTTP and TCP
// layers, behind the game's network permission.
//
// The layers call back on the network thread. Those callbacks only queue a
// run-loop entry for the load that made the request (with a retain of the
// connection, so it lives until the entry has run); the entry finds the
// connection's Lua object in the active-connection table and calls the
// game's function on the event coroutine. A connection is in that table
// while a request or an open is under way, so its object is not collected
// meanwhile.
#include "api/lua/network.h"

#include <math.h>
#include <string.h>

#include <string>

#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/scopeguard.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/saturate.h"
#include "net/tcp.h"
#include "platform/network.h"

namespace {

constexpr const char* kYieldMessage = "Network access must be requested from quorvane.update()";

// Registry reference of the active-connection table (keys: the native
// connection as light userdata; values: its Lua object).
int activeRef = LUA_NOREF;
// The answer to the running access prompt: -1 none yet, 0 denied, 1 allowed.
int accessAnswer = -1;
// Whether the `new` waiting for that answer is the HTTPS variant.
bool pendingHTTPS = false;
// Registry reference of the setEnabled callback, -2 for none.
int enabledRef = -2;

// What a queued HTTP notification calls: the kind sits in the low bits of
// the connection's address (heap records are at least 8-byte aligned).
enum NotificationKind : intptr_t {
    kNotifyResponse = 0,
    kNotifyClosed = 1,
    kNotifyHeadersRead = 2,
    kNotifyComplete = 3,
};
constexpr intptr_t kKindMask = 3;

// User values of an HTTP object.
enum { kUVRequest = 1, kUVClosed = 2, kUVHeadersRead = 3, kUVComplete = 4 };
// User values of a TCP object.
enum { kUVOpen = 1, kUVTCPClosed = 2 };

int toMillis(lua_State* L, int index)
{
    const double ms = trunc(luaL_checknumber(L, index) * 1000.0);
    if (!(ms > -2147483648.0)) return INT32_MIN;
    if (!(ms < 2147483647.0)) return INT32_MAX;
    return int(ms);
}

int toInt(lua_Integer v) { return qv_clampToInt32(int64_t(v)); }

void pushActiveTable(lua_State* L) { lua_rawgeti(L, LUA_REGISTRYINDEX, activeRef); }

// Enters the object at index under the key (nil removes the key).
void setActive(lua_State* L, void* key, int index)
{
    index = lua_absindex(L, index);
    pushActiveTable(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushlightuserdata(L, key);
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void removeActive(lua_State* L, void* key)
{
    lua_pushnil(L);
    setActive(L, key, -1);
    lua_pop(L, 1);
}

// Pushes the object listed for the key; false (nothing pushed) when none.
bool pushActiveObject(lua_State* L, void* key)
{
    pushActiveTable(L);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushlightuserdata(L, key);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Calls the function in the object's user value, on the event coroutine,
// with the object itself or with the nargs values above it on the stack
// (which are consumed); an error becomes the game's error.
void callUserValue(lua_State* L, int object, int userValue, int nargs = -1)
{
    object = lua_absindex(L, object);
    const int given = nargs < 0 ? 0 : nargs;
    if (lua_getiuservalue(L, object, userValue) != LUA_TFUNCTION) {
        lua_pop(L, 1 + given);
        return;
    }
    lua_insert(L, -(given + 1));
    if (nargs < 0) {
        lua_pushvalue(L, object);
        nargs = 1;
    }
    const int top = lua_gettop(L) - nargs - 1;
    if (lua_execOnThread(nullptr, nargs, 0, 1) != 0) qv_saveLuaError();
    lua_settop(L, top);
}

// --- the network module

void callEnabledCallback(int code)
{
    const int ref = enabledRef;
    if (ref < 0 || L == nullptr) return;
    enabledRef = -2;
    lua_State* state = L;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard unref([&] { luaL_unref(state, LUA_REGISTRYINDEX, ref); });
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    if (code == 0)
        lua_pushnil(state);
    else
        lua_pushstring(state, netError(code));
    if (lua_exec(state, 1, 0) != 0) qv_saveLuaError();
    lua_settop(state, top);
}

int getStatus(lua_State* L)
{
    lua_pushinteger(L, qv_network_getConnectionStatus());
    return 1;
}

int setEnabled(lua_State* L)
{
    const bool flag = lua_toboolean(L, 1) != 0;
    if (lua_gettop(L) >= 2 && lua_type(L, -1) == LUA_TFUNCTION) {
        if (enabledRef >= 0) luaL_unref(L, LUA_REGISTRYINDEX, enabledRef);
        lua_pushvalue(L, -1);
        enabledRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    qv_network_setEnabled(flag ? 1 : 0, callEnabledCallback);
    return 0;
}

// --- access

struct ConnectionArguments {
    const char* server = nullptr;
    int port = 0;
    bool tls = false;
    const char* reason = nullptr;
};

// [server] [, port] [, usessl] [, reason], each taken when its type fits.
ConnectionArguments httpArguments(lua_State* L)
{
    ConnectionArguments a;
    int i = 1;
    if (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNIL) {
        a.server = lua_tostring(L, i);
        ++i;
    }
    if (lua_isinteger(L, i)) a.port = toInt(lua_tointeger(L, i++));
    if (lua_type(L, i) == LUA_TBOOLEAN) a.tls = lua_toboolean(L, i++) != 0;
    if (lua_type(L, i) == LUA_TSTRING) a.reason = lua_tostring(L, i);
    return a;
}

// server, port [, usessl] [, reason].
ConnectionArguments tcpArguments(lua_State* L)
{
    ConnectionArguments a;
    a.server = luaL_checkstring(L, 1);
    a.port = lua_isinteger(L, 2) ? toInt(lua_tointeger(L, 2)) : 0;
    int reason = 3;
    if (lua_type(L, 3) == LUA_TBOOLEAN) {
        a.tls = lua_toboolean(L, 3) != 0;
        reason = 4;
    }
    if (lua_type(L, reason) == LUA_TSTRING) a.reason = lua_tostring(L, reason);
    return a;
}

void accessCheckCallback(int allowed, void*) { accessAnswer = allowed ? 1 : 0; }

using AccessRequest = QVAccessResult (*)(const char*, int, void*, const char*, QVAccessCallback, void*);

int accessAnswered(lua_State* L, int, lua_KContext)
{
    if (accessAnswer < 0) return lua_yieldk(L, 0, 0, accessAnswered);
    lua_pushboolean(L, accessAnswer == 1);
    return 1;
}

int requestAccessWith(lua_State* L, const ConnectionArguments& a, AccessRequest request)
{
    accessAnswer = -1;
    switch (request(a.server, a.port, nullptr, a.reason, accessCheckCallback, nullptr)) {
    case kAccessAllowed: lua_pushboolean(L, 1); return 1;
    case kAccessDenied: lua_pushboolean(L, 0); return 1;
    default: break;
    }
    return lua_yieldk(L, 0, 0, accessAnswered);
}

int httpRequestAccess(lua_State* L) { return requestAccessWith(L, httpArguments(L), qv_requestHTTPAccess); }
int tcpRequestAccess(lua_State* L) { return requestAccessWith(L, tcpArguments(L), qv_requestNetworkAccess); }

// --- HTTP notifications (network thread: queue; main thread: deliver)

void deliverHTTP(intptr_t value)
{
    auto* connection = reinterpret_cast<HTTPConnection*>(value & ~kKindMask);
    const intptr_t kind = value & kKindMask;
    qvapi::ScopeGuard release([&] {
        // The connection waited for the game's complete callback, which has
        // looked at this response now: the next one may come.
        if (kind == kNotifyComplete) qv_http_continue(connection);
        qv_http_release(connection);
    });
    if (L == nullptr) return;
    lua_State* state = L;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    if (!pushActiveObject(state, connection)) return;
    const int object = lua_gettop(state);
    switch (kind) {
    case kNotifyResponse: callUserValue(state, object, kUVRequest); break;
    case kNotifyHeadersRead: callUserValue(state, object, kUVHeadersRead); break;
    case kNotifyComplete: callUserValue(state, object, kUVComplete); break;
    default: {
        callUserValue(state, object, kUVClosed);
        // A request that is still under way keeps its entry (and object).
        const int s = connection->state.load();
        if (s == kHTTPIdle || s == kHTTPComplete) removeActive(state, connection);
        break;
    }
    }
}

void notify(HTTPConnection* connection, intptr_t kind)
{
    qv_http_retain(connection);
    const intptr_t value = reinterpret_cast<intptr_t>(connection) | kind;
    if (!addRunloopIntCallbackForGeneration(connection->tcp.generation, deliverHTTP, value))
        qv_http_release(connection);
}

int httpResponseCallback(HTTPConnection* connection, int, const char*, size_t, int)
{
    // Paused until the game reads, so one notification waits at a time;
    // the bytes stay in the connection's buffer for read().
    qv_http_setResponseCallbackPaused(connection, 1);
    notify(connection, kNotifyResponse);
    return 0;
}

void streamResponseHeadersReadCallback(HTTPConnection* connection, int) { notify(connection, kNotifyHeadersRead); }

// The connection holds the next request (and this response's status, headers
// and unread body) until the game's callback has run (deliverHTTP).
int streamRequestCompleteCallback(HTTPConnection* connection)
{
    qv_http_retain(connection);
    const intptr_t value = reinterpret_cast<intptr_t>(connection) | kNotifyComplete;
    if (addRunloopIntCallbackForGeneration(connection->tcp.generation, deliverHTTP, value)) return 0;
    qv_http_release(connection);
    return 1;
}

void luaHTTPConnectionClosedCallback(HTTPConnection* connection) { notify(connection, kNotifyClosed); }

// --- HTTP objects

HTTPConnection* selfHTTP(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kHTTPClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "connection is gone");
    return static_cast<HTTPConnection*>(obj->ptr);
}

int createHTTP(lua_State* L)
{
    ConnectionArguments a = httpArguments(L);
    if (pendingHTTPS) a.tls = true;
    HTTPConnection* connection = qv_http_new(a.server, a.port, a.tls ? 1 : 0);
    if (connection == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    qv_http_setConnectionClosedCallback(connection, luaHTTPConnectionClosedCallback);
    newObjectUserdataWithOwnership(L, connection, kHTTPClass, 4, 0, 1);
    lua_addWeakPointerReference(L, connection);
    qv_http_setSaveResponseHeaders(connection, 1);
    return 1;
}

int httpNewAnswered(lua_State* L, int, lua_KContext)
{
    if (accessAnswer < 0) return lua_yieldk(L, 0, 0, httpNewAnswered);
    qv_setMessageForYieldError(nullptr);
    if (accessAnswer != 1) {
        lua_pushnil(L);
        return 1;
    }
    return createHTTP(L);
}

int newHTTPWith(lua_State* L, bool https)
{
    ConnectionArguments a = httpArguments(L);
    if (https) a.tls = true;
    pendingHTTPS = https;
    accessAnswer = -1;
    switch (qv_requestHTTPAccess(a.server, a.port, nullptr, a.reason, accessCheckCallback, nullptr)) {
    case kAccessAllowed: return createHTTP(L);
    case kAccessDenied: lua_pushnil(L); return 1;
    default: break;
    }
    qv_setMessageForYieldError(kYieldMessage);
    return lua_yieldk(L, 0, 0, httpNewAnswered);
}

int httpNew(lua_State* L) { return newHTTPWith(L, false); }
int httpsNew(lua_State* L) { return newHTTPWith(L, true); }

int httpClose(lua_State* L)
{
    qv_http_close(selfHTTP(L));
    return 0;
}

int httpSetKeepAlive(lua_State* L)
{
    qv_http_setKeepAlive(selfHTTP(L), lua_toboolean(L, 2));
    return 0;
}

int httpSetByteRange(lua_State* L)
{
    HTTPConnection* c = selfHTTP(L);
    qv_http_setByteRange(c, toInt(luaL_checkinteger(L, 2)), toInt(luaL_checkinteger(L, 3)));
    return 0;
}

bool cleanText(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') return false;
    return true;
}

// A method, path or header table entry that could end its line early and
// start another request line or header is refused before anything is sent.
void checkClean(lua_State* L, const char* text, size_t length)
{
    if (!cleanText(text, length)) luaL_error(L, "invalid characters in request");
}

// The text of the value at index (numbers and other values converted, the
// value itself left as it is).
std::string entryText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = luaL_tolstring(L, index, &length);
    std::string out(text, length);
    lua_pop(L, 1);
    checkClean(L, out.data(), out.size());
    return out;
}

std::string headerBlock(lua_State* L, int index)
{
    std::string block;
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return block;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        block.assign(text, length);
        if (!block.empty() && block.back() != '\n') block += "\r\n";
        return block;
    }
    case LUA_TTABLE: break;
    default: luaL_argerror(L, index, "string or table"); return block;
    }
    index = lua_absindex(L, index);
    const lua_Integer count = lua_Integer(lua_rawlen(L, index));
    for (lua_Integer i = 1; i <= count; ++i) {
        if (lua_rawgeti(L, index, i) == LUA_TSTRING) {
            block += entryText(L, -1);
            block += "\r\n";
        }
        lua_pop(L, 1);
    }
    if (!block.empty()) return block;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        block += entryText(L, -2);
        block += ": ";
        block += entryText(L, -1);
        block += "\r\n";
        lua_pop(L, 1);
    }
    return block;
}

// self, path [, headers] [, data] with the given method.
int request(lua_State* L, const char* method, size_t methodLength)
{
    HTTPConnection* c = selfHTTP(L);
    checkClean(L, method, methodLength);
    size_t pathLength = 0;
    const char* path = luaL_checklstring(L, 2, &pathLength);
    checkClean(L, path, pathLength);
    const int top = lua_gettop(L);
    int headersAt = 0, dataAt = 3;
    if (strcmp(method, "GET") == 0 || top > 3 || lua_type(L, 3) == LUA_TTABLE) {
        headersAt = 3;
        dataAt = 4;
    }
    const std::string headers = headersAt != 0 ? headerBlock(L, headersAt) : std::string();
    const char* data = nullptr;
    size_t dataLength = 0;
    if (top >= dataAt && !lua_isnil(L, dataAt)) data = luaL_checklstring(L, dataAt, &dataLength);
    if (dataLength > size_t(INT32_MAX) || headers.size() > size_t(INT32_MAX))
        return luaL_error(L, "request is too large");
    const int result = qv_http_requestPath(c, method, path, headers.empty() ? nullptr : headers.data(),
                                           int(headers.size()), data, int(dataLength));
    if (result != 0) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, netError(result));
        return 2;
    }
    setActive(L, c, 1);
    lua_pushboolean(L, 1);
    return 1;
}

int httpGet(lua_State* L) { return request(L, "GET", 3); }
int httpPost(lua_State* L) { return request(L, "POST", 4); }

int httpQuery(lua_State* L)
{
    selfHTTP(L);
    size_t length = 0;
    const char* method = luaL_checklstring(L, 2, &length);
    // The method string stays reachable from the copy kept on the stack.
    lua_pushvalue(L, 2);
    const int keep = luaL_ref(L, LUA_REGISTRYINDEX);
    qvapi::ScopeGuard unref([&] { luaL_unref(L, LUA_REGISTRYINDEX, keep); });
    lua_remove(L, 2);
    return request(L, method, length);
}

int httpGetProgress(lua_State* L)
{
    int read = 0, total = 0;
    qv_http_getProgress(selfHTTP(L), &read, &total);
    lua_pushinteger(L, read);
    lua_pushinteger(L, total);
    return 2;
}

using Reader = int (*)(void* connection, void* buffer, size_t length);

// Reads up to n bytes (n below 1: what is available), at most 65,536.
int readInto(lua_State* L, void* connection, size_t available, Reader reader, void (*after)(void*),
             int (*errorOf)(void*, int))
{
    const lua_Integer n = luaL_optinteger(L, 2, 0);
    size_t size = n >= 1 ? size_t(n < lua_Integer(kNetworkMaxRead) ? n : kNetworkMaxRead) : available;
    if (size > size_t(kNetworkMaxRead)) size = kNetworkMaxRead;
    char small[512];
    char* buffer = small;
    if (size >= sizeof small) {
        buffer = static_cast<char*>(qv_malloc(size));
        if (buffer == nullptr) {
            lua_pushnil(L);
            lua_pushstring(L, "out of memory");
            return 2;
        }
    }
    qvapi::ScopeGuard free([&] {
        if (buffer != small) qv_free(buffer);
    });
    const int got = reader(connection, buffer, size);
    if (after != nullptr) after(connection);
    if (got < 0) {
        lua_pushnil(L);
        lua_pushstring(L, netError(errorOf(connection, got)));
        return 2;
    }
    lua_pushlstring(L, buffer, size_t(got));
    lua_pushinteger(L, got);
    return 2;
}

int httpRead(lua_State* L)
{
    HTTPConnection* c = selfHTTP(L);
    return readInto(
        L, c, qv_http_getBytesAvailable(c),
        [](void* connection, void* buffer, size_t length) {
            return qv_http_read(static_cast<HTTPConnection*>(connection), buffer, length);
        },
        [](void* connection) { qv_http_setResponseCallbackPaused(static_cast<HTTPConnection*>(connection), 0); },
        [](void* connection, int got) {
            const int error = qv_http_getError(static_cast<HTTPConnection*>(connection));
            return error != 0 ? error : got;
        });
}

int httpGetResponseStatus(lua_State* L)
{
    lua_pushinteger(L, qv_http_getRepsonseStatus(selfHTTP(L)));
    return 1;
}

int httpGetResponseHeaders(lua_State* L)
{
    char** headers = qv_http_getResponseHeaders(selfHTTP(L));
    if (headers == nullptr) return 0;
    lua_newtable(L);
    for (int i = 0; headers[i] != nullptr && headers[i + 1] != nullptr; i += 2) {
        lua_pushstring(L, headers[i + 1]);
        lua_setfield(L, -2, headers[i]);
    }
    return 1;
}

int httpIsAlive(lua_State* L)
{
    lua_pushboolean(L, selfHTTP(L)->serverKeepAlive.load() != 0);
    return 1;
}

int httpSetRequestCallback(lua_State* L)
{
    HTTPConnection* c = selfHTTP(L);
    const bool function = lua_type(L, 2) == LUA_TFUNCTION;
    qv_http_setResponseCallback(c, function ? httpResponseCallback : nullptr);
    if (function)
        lua_pushvalue(L, 2);
    else
        lua_pushnil(L);
    lua_setiuservalue(L, 1, kUVRequest);
    return 0;
}

// A function becomes the user value and the layer's callback is set;
// anything else removes the layer's callback.
template <int UserValue, auto Set, auto Native>
int setStreamCallback(lua_State* L)
{
    HTTPConnection* c = selfHTTP(L);
    if (lua_type(L, 2) == LUA_TFUNCTION) {
        lua_pushvalue(L, 2);
        lua_setiuservalue(L, 1, UserValue);
        Set(c, Native);
    } else {
        Set(c, nullptr);
    }
    return 0;
}

// --- TCP

TCPConnection* selfTCP(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kTCPClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "connection is gone");
    return static_cast<TCPConnection*>(obj->ptr);
}

void deliverTCPClosed(intptr_t value)
{
    auto* connection = reinterpret_cast<TCPConnection*>(value);
    qvapi::ScopeGuard release([&] { qv_tcp_release(connection); });
    if (L == nullptr) return;
    lua_State* state = L;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    if (!pushActiveObject(state, connection)) return;
    callUserValue(state, -1, kUVTCPClosed);
    removeActive(state, connection);
}

void luaTCPConnectionClosedCallback(void* userdata)
{
    auto* connection = static_cast<TCPConnection*>(userdata);
    qv_tcp_retain(connection);
    if (!addRunloopIntCallbackForGeneration(connection->generation, deliverTCPClosed,
                                            reinterpret_cast<intptr_t>(connection)))
        qv_tcp_release(connection);
}

void tcpOpenCallback(TCPConnection* connection, int code, void*)
{
    if (L == nullptr) return;
    lua_State* state = L;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    if (!pushActiveObject(state, connection)) return;
    const int object = lua_gettop(state);
    // The open's own result: a peer that sent and closed at once has still
    // been connected (its bytes are readable, its close comes next).
    const bool connected = code == 0;
    lua_pushboolean(state, connected);
    if (code == 0)
        lua_pushnil(state);
    else
        lua_pushstring(state, netError(code));
    callUserValue(state, object, kUVOpen, 2);
    // A connection that did not open has no close to wait for.
    if (!connected) removeActive(state, connection);
}

int createTCP(lua_State* L)
{
    const ConnectionArguments a = tcpArguments(L);
    TCPConnection* connection = qv_tcp_new(a.server, a.port, a.tls ? 1 : 0);
    if (connection == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    qv_tcp_setConnectionClosedCallback(connection, luaTCPConnectionClosedCallback, connection);
    newObjectUserdataWithOwnership(L, connection, kTCPClass, 2, 0, 1);
    lua_addWeakPointerReference(L, connection);
    return 1;
}

int tcpNewAnswered(lua_State* L, int, lua_KContext)
{
    if (accessAnswer < 0) return lua_yieldk(L, 0, 0, tcpNewAnswered);
    if (accessAnswer != 1) {
        lua_pushnil(L);
        return 1;
    }
    return createTCP(L);
}

int tcpNew(lua_State* L)
{
    const ConnectionArguments a = tcpArguments(L);
    accessAnswer = -1;
    switch (qv_requestNetworkAccess(a.server, a.port, nullptr, a.reason, accessCheckCallback, nullptr)) {
    case kAccessAllowed: return createTCP(L);
    case kAccessDenied: lua_pushnil(L); return 1;
    default: break;
    }
    return lua_yieldk(L, 0, 0, tcpNewAnswered);
}

int tcpOpen(lua_State* L)
{
    TCPConnection* c = selfTCP(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, kUVOpen);
    setActive(L, c, 1);
    const int result = qv_tcp_open(c, tcpOpenCallback, c);
    if (result != 0) {
        removeActive(L, c);
        lua_pushboolean(L, 0);
        lua_pushstring(L, netError(result));
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int tcpClose(lua_State* L)
{
    qv_tcp_close(selfTCP(L));
    return 0;
}

int tcpRead(lua_State* L)
{
    TCPConnection* c = selfTCP(L);
    return readInto(
        L, c, qv_tcp_getBytesAvailable(c),
        [](void* connection, void* buffer, size_t length) {
            return qv_tcp_read(static_cast<TCPConnection*>(connection), buffer, length);
        },
        nullptr, [](void*, int got) { return got; });
}

int tcpWrite(lua_State* L)
{
    TCPConnection* c = selfTCP(L);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    const int result = qv_tcp_send(c, data, length);
    if (result < 0) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, netError(result));
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// --- methods the HTTP and TCP classes share, over their own self check

template <auto Self, auto Set>
int setMillis(lua_State* L)
{
    auto* c = Self(L);
    Set(c, toMillis(L, 2));
    return 0;
}

template <auto Self, auto Set>
int setInteger(lua_State* L)
{
    auto* c = Self(L);
    Set(c, toInt(luaL_checkinteger(L, 2)));
    return 0;
}

template <auto Self, auto Get>
int pushError(lua_State* L)
{
    const int error = Get(Self(L));
    if (error == 0)
        lua_pushnil(L);
    else
        lua_pushstring(L, netError(error));
    return 1;
}

template <auto Self, auto Get>
int pushCount(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(Get(Self(L))));
    return 1;
}

// A function becomes the closed callback; other values are ignored.
template <auto Self, int UserValue>
int setClosedCallback(lua_State* L)
{
    Self(L);
    if (lua_type(L, 2) == LUA_TFUNCTION) {
        lua_pushvalue(L, 2);
        lua_setiuservalue(L, 1, UserValue);
    }
    return 0;
}

// The finalizer of an object that owns one reference of its connection.
template <typename Connection, void (*Release)(Connection*)>
int releaseGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj != nullptr && (obj->ownership & kLuaObjectOwned) && obj->ptr != nullptr) {
        Release(static_cast<Connection*>(obj->ptr));
        obj->ptr = nullptr;
    }
    return 0;
}

// --- registration

const luaL_Reg networkFunctions[] = {
    {"getStatus", getStatus, 0},
    {"setEnabled", setEnabled, 0},
    {nullptr, nullptr, 0},
};

const RegConstant networkConstants[] = {
    {"kStatusNotConnected", kRegConstantInt, {.i = 0}, 0},
    {"kStatusConnected", kRegConstantInt, {.i = 1}, 0},
    {"kStatusNotAvailable", kRegConstantInt, {.i = 2}, 0},
    {nullptr, 0, {.i = 0}, 0},
};

const luaL_Reg httpFunctions[] = {
    {"requestAccess", httpRequestAccess, 0},
    {"new", httpNew, 0},
    {"__gc", releaseGC<HTTPConnection, qv_http_release>, 0},
    {"close", httpClose, 0},
    {"setKeepAlive", httpSetKeepAlive, 0},
    {"setByteRange", httpSetByteRange, 0},
    {"setConnectTimeout", setMillis<selfHTTP, qv_http_setConnectTimeout>, 0},
    {"get", httpGet, 0},
    {"loadPath", httpGet, 0},
    {"post", httpPost, 0},
    {"query", httpQuery, 0},
    {"getError", pushError<selfHTTP, qv_http_getError>, 0},
    {"getProgress", httpGetProgress, 0},
    {"getBytesAvailable", pushCount<selfHTTP, qv_http_getBytesAvailable>, 0},
    {"setReadTimeout", setMillis<selfHTTP, qv_http_setReadTimeout>, 0},
    {"setReadBufferSize", setInteger<selfHTTP, qv_http_setReadBufferSize>, 0},
    {"read", httpRead, 0},
    {"getResponseStatus", httpGetResponseStatus, 0},
    {"getResponseHeaders", httpGetResponseHeaders, 0},
    {"isAlive", httpIsAlive, 0},
    {"setRequestCallback", httpSetRequestCallback, 0},
    {"setHeadersReadCallback",
     setStreamCallback<kUVHeadersRead, qv_http_setHeadersReadCallback, streamResponseHeadersReadCallback>, 0},
    {"setRequestCompleteCallback",
     setStreamCallback<kUVComplete, qv_http_setRequestCompleteCallback, streamRequestCompleteCallback>, 0},
    {"setConnectionClosedCallback", setClosedCallback<selfHTTP, kUVClosed>, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg httpsFunctions[] = {
    {"new", httpsNew, 0},
    {nullptr, nullptr, 0},
};

const luaL_Reg tcpFunctions[] = {
    {"requestAccess", tcpRequestAccess, 0},
    {"new", tcpNew, 0},
    {"__gc", releaseGC<TCPConnection, qv_tcp_release>, 0},
    {"setConnectTimeout", setMillis<selfTCP, qv_tcp_setConnectTimeout>, 0},
    {"open", tcpOpen, 0},
    {"close", tcpClose, 0},
    {"getError", pushError<selfTCP, qv_tcp_getError>, 0},
    {"getBytesAvailable", pushCount<selfTCP, qv_tcp_getBytesAvailable>, 0},
    {"getSentBytesPending", pushCount<selfTCP, qv_tcp_getSentBytesPending>, 0},
    {"setReadTimeout", setMillis<selfTCP, qv_tcp_setReadTimeout>, 0},
    {"setReadBufferSize", setInteger<selfTCP, qv_tcp_setReadBufferSize>, 0},
    {"read", tcpRead, 0},
    {"write", tcpWrite, 0},
    {"setConnectionClosedCallback", setClosedCallback<selfTCP, kUVTCPClosed>, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

HTTPConnection* tx_network_testHTTPConnection(lua_State* L, int index)
{
    LuaObject* obj = lua_testObject(L, index, kHTTPClass);
    return obj != nullptr ? static_cast<HTTPConnection*>(obj->ptr) : nullptr;
}

extern "C" void tx_registerNetwork(lua_State* L)
{
    // A new game state: nothing of the last game's module state carries over.
    accessAnswer = -1;
    pendingHTTPS = false;
    enabledRef = -2;
    lua_newtable(L);
    activeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_registerStaticClass(L, kNetworkModule, networkFunctions, networkConstants);
    lua_registerClass(L, kHTTPClass, httpFunctions, nullptr, 0);
    lua_registerStaticClass(L, kHTTPSClass, httpsFunctions, nullptr);
    lua_registerClass(L, kTCPClass, tcpFunctions, nullptr, 0);
}
