// The game's unprotected-error handler: records, stops, never returns.
#include "gamepanic.h"

#include <atomic>
#include <stdio.h>

#include "internal.h"

static char panicText[1024];
static std::atomic<bool> havePanic{false};
static std::atomic<lua_State*> panickedState{nullptr};

extern "C" int lua_gamepanic(lua_State* L)
{
    // Called with the error object on top and the lock given back.
    const char* msg = NULL;
    if (L->top > L->stack + 1 && ttisstring(s2v(L->top - 1))) msg = svalue(s2v(L->top - 1));
    snprintf(panicText, sizeof panicText, "%s", msg ? msg : "error object is not a string");
    lua_State* main = G(L)->mainthread;
    panickedState.store(main);
    havePanic.store(true);
    throw LuaGamePanic{main};
}

extern "C" const char* lua_gamepanicmessage(void)
{
    return havePanic.load() ? panicText : NULL;
}

extern "C" int lua_gamepanicked(lua_State* L)
{
    return L != NULL && panickedState.load() == L;  // compares only: L may be gone
}

extern "C" void lua_cleargamepanic(void)
{
    havePanic.store(false);
    panickedState.store(nullptr);
    panicText[0] = '\0';
}
