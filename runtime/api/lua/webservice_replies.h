// What the scoreboard and account bindings share: one pending request per
// kind of call with its Lua callback, the reply record a completion fills
// on whatever thread it runs and hands to the run loop, and the status
// table {code = "OK"} or {code = "ERROR", message = text} the game's
// function gets first.
#ifndef QV_API_LUA_WEBSERVICE_REPLIES_H
#define QV_API_LUA_WEBSERVICE_REPLIES_H

#include <stdint.h>

#include "lua/lua.h"

namespace qvapi {

// A kind of request. The mark says a request is out (with or without a
// callback); ref is the callback's registry reference, -2 for none.
struct PendingCall {
    bool pending;
    int ref;
};

// Main thread. Forgets every mark without touching the registry (a new Lua
// state: the old references went with the old state).
void resetPendingCalls(PendingCall* calls, int count);
// Marks the call pending and references the value on top of the stack when
// it is a function.
void beginPendingCall(lua_State* L, PendingCall* call);
// Clears the mark and pushes the callback, dropping its reference; false
// (nothing pushed) when there is none. The mark is clear before the game's
// function runs, so that function may start the next request of its kind.
bool takePendingCallback(lua_State* L, PendingCall* call);
// Clears the mark and drops the callback (a request that could not start).
void cancelPendingCall(lua_State* L, PendingCall* call);

// A reply on its way to the main thread: its own copies of the texts, the
// record of the service (kind-specific, freed by the delivery) and the load
// it belongs to. Allocated on the game heap, zeroed.
struct Reply {
    int kind;
    uint32_t generation;
    char* error;
    char* texts[4];
    void* record;
    intptr_t value;
};

// A zeroed reply of the current load (null when memory ran out).
Reply* newReply(int kind);
void freeReplyTexts(Reply* reply);
// Queues the delivery for the reply's load; a reply of an earlier load is
// freed with free instead.
void queueReply(Reply* reply, int (*deliver)(void*), void (*free)(Reply*));

// {code = "OK"} for a null error, else {code = "ERROR", message = error}.
void pushStatus(lua_State* L, const char* error);
// Sets t[key] = text at the top of the stack when text is not null.
void setTextField(lua_State* L, const char* key, const char* text);
void setIntegerField(lua_State* L, const char* key, lua_Integer value);
// Calls the function below the nargs values, protected (with the runtime's
// message handler, or a plain protected call without one); an error
// becomes the runtime's error.
void callReplyFunction(lua_State* L, int nargs, bool withHandler = true);

}  // namespace qvapi

#endif
