/*
 * Tracks outstanding requests and carries their answers back to Lua. beginPendingCall parks the
 * callback in the registry; newReply stamps a record with the current run loop generation, and
 * queueReply schedules its delivery for that generation. A delivery can then fetch the callback
 * with takePendingCallback, build its arguments and run it through callReplyFunction. Taking or
 * cancelling sets ref back to -2, so a reference is not released twice.
 */
#include "api/lua/webservice_replies.h"

#include <string.h>

#include "api/lua/luarun.h"
#include "api/system_calls.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "lua/lauxlib.h"

namespace qvapi {

void resetPendingCalls(PendingCall* calls, int count)
{
    for (int i = 0; i < count; ++i) calls[i] = PendingCall{false, -2};
}

void beginPendingCall(lua_State* L, PendingCall* call)
{
    call->pending = true;
    call->ref = -2;
    if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TFUNCTION) {
        // luaL_ref pops what it references, so a copy is used and the caller's stack stays as it
        // was.
        lua_pushvalue(L, -1);
        call->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

bool takePendingCallback(lua_State* L, PendingCall* call)
{
    const int ref = call->ref;
    call->pending = false;
    call->ref = -2;
    if (ref == -2 || L == nullptr) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    // The function is already on the stack, which keeps it alive without its registry slot.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return true;
}

void cancelPendingCall(lua_State* L, PendingCall* call)
{
    if (call->ref != -2 && L != nullptr) luaL_unref(L, LUA_REGISTRYINDEX, call->ref);
    call->pending = false;
    call->ref = -2;
}

Reply* newReply(int kind)
{
    Reply* reply = static_cast<Reply*>(qv_calloc(1, sizeof(Reply)));
    if (reply == nullptr) return nullptr;
    reply->kind = kind;
    reply->generation = qv_runloopGeneration();
    return reply;
}

void freeReplyTexts(Reply* reply)
{
    // Frees the texts only; the record and the reply itself stay with the caller.
    qv_free(reply->error);
    reply->error = nullptr;
    for (char*& text : reply->texts) {
        qv_free(text);
        text = nullptr;
    }
}

void queueReply(Reply* reply, int (*deliver)(void*), void (*free)(Reply*))
{
    // When queueing fails deliver will not run, so free takes over the reply.
    if (!addRunloopCallbackForGeneration(reply->generation, deliver, reply)) free(reply);
}

void pushStatus(lua_State* L, const char* error)
{
    lua_createtable(L, 0, 2);
    lua_pushstring(L, error != nullptr ? "ERROR" : "OK");
    lua_setfield(L, -2, "code");
    if (error != nullptr) {
        lua_pushstring(L, error);
        lua_setfield(L, -2, "message");
    }
}

void setTextField(lua_State* L, const char* key, const char* text)
{
    if (text == nullptr) return;
    lua_pushstring(L, text);
    lua_setfield(L, -2, key);
}

void setIntegerField(lua_State* L, const char* key, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void callReplyFunction(lua_State* L, int nargs, bool withHandler)
{
    const int status = withHandler ? lua_exec(L, nargs, 0) : lua_pcall(L, nargs, 0, 0);
    // A failed call leaves one error value in place of the function and its arguments.
    if (status != 0) {
        qv_saveLuaError();
        lua_pop(L, 1);
    }
}

}  // namespace qvapi
