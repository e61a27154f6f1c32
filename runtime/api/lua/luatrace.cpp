/*
 * Turns a Lua call stack into text held in fixed-size memory. The frame walker asks the debug
 * interface about one level after another and appends through a small bounded writer, which drops
 * whatever no longer fits. The profiler trace puts a status line in front and reuses one static
 * buffer, so each trace overwrites the one before; the short form fills the caller's memory
 * instead. The value dump is separate: it prints the stack's values, not its frames, to standard
 * output.
 */
#include "api/lua/luatrace.h"

#include <stdio.h>
#include <string.h>

#include "api/system_calls.h"
#include "base/globals.h"
#include "lua/lauxlib.h"
#include "lua/state.h"
#include "platform/platform.h"

namespace {

char stackbuf[512];

// Appends text, keeping room for the terminator.
struct Out {
    char* p;
    char* end;
    void put(const char* s)
    {
        while (*s != '\0' && p < end) *p++ = *s++;
    }
    void put(char c)
    {
        if (p < end) *p++ = c;
    }
    void number(long long v)
    {
        char digits[24];
        snprintf(digits, sizeof digits, "%lld", v);
        put(digits);
    }
};

const char* baseName(const char* source)
{
    const char* slash = strrchr(source, '/');
    return slash != nullptr ? slash + 1 : source;
}

void frameLines(lua_State* L, Out& out, bool shortForm)
{
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Slnt", &ar);
        const char* source = baseName(ar.short_src);
        out.put(source);
        if (ar.currentline > 0) {
            out.put(':');
            out.number(ar.currentline);
        }
        out.put(' ');
        if (ar.namewhat != nullptr && ar.namewhat[0] != '\0') {
            if (strcmp(ar.namewhat, "metamethod") == 0)
                out.put('_');
            else if (!shortForm)
                out.put(ar.namewhat[0]);
            out.put(ar.name != nullptr ? ar.name : "?");
            if (shortForm) out.put("()");
        } else if (strcmp(ar.what, "C") == 0) {
            out.put('?');
        } else if (strcmp(ar.what, "main") == 0) {
            if (!shortForm) out.put('M');
        } else {
            if (!shortForm) out.put('F');
            out.put(source);
            out.put(':');
            out.number(ar.linedefined);
        }
        if (ar.istailcall) out.put("\n-t");
        out.put('\n');
    }
}

}  // namespace

extern "C" {

const char* traceLuaStack(lua_State* L)
{
    Out out{stackbuf, stackbuf + sizeof stackbuf - 1};
    const global_State* g = G(L);
    const long long fields[] = {
        (long long)qv_getCurrentTimeMillis(),
        (long long)frameCount,
        (long long)(frametime * 1000.0f),
        (long long)(gctime * 1000.0f),
        (long long)(unsigned)g->gcstate,
        (long long)(int32_t)uint32_t(uint64_t(g->totalbytes + g->GCdebt)),
        (long long)(int32_t)uint32_t(uint64_t(g->GCestimate)),
        (long long)(int32_t)uint32_t(uint64_t(g->GCdebt)),
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        // Entries 4 to 6 print as unsigned 32-bit values: a total of 3000000000 bytes is negative
        // as int32_t and reads 3000000000 again here. The last entry keeps its sign, because the
        // collector's debt can be below zero.
        if (i == 4 || i == 5 || i == 6)
            out.number((long long)(uint32_t)fields[i]);
        else
            out.number(fields[i]);
        out.put(i + 1 < sizeof fields / sizeof fields[0] ? ' ' : '\n');
    }
    lua_Debug ar;
    // With no active frame there is nothing to walk, so one word tells whether the collector or
    // other native code is running.
    if (!lua_getstack(L, 0, &ar)) {
        const bool collecting = qv_isCollectingGarbage() != 0;
        out.put(collecting ? "GC\n" : "C\n");
    } else {
        if (lua_gcinstep(L)) out.put("GC step\n");
        frameLines(L, out, false);
    }
    *out.p = '\0';
    return stackbuf;
}

char* writeLuaStack(lua_State* L, char* position, char* end)
{
    if (position == nullptr || end == nullptr || position >= end) return position;
    // The byte at end is never written and no terminator is added, so the caller must end the text
    // at the returned position.
    Out out{position, end};
    out.put('\n');
    frameLines(L, out, true);
    return out.p;
}

void printLuaStack(lua_State* L)
{
    const int top = lua_gettop(L);
    for (int i = 1; i <= top; ++i) {
        switch (lua_type(L, i)) {
        case LUA_TSTRING: printf("%d: string \"%s\"\n", i, lua_tostring(L, i)); break;
        case LUA_TNUMBER:
            if (lua_isinteger(L, i))
                printf("%d: integer %d\n", i, int(lua_tointeger(L, i)));
            else
                printf("%d: number %f\n", i, double(lua_tonumber(L, i)));
            break;
        case LUA_TBOOLEAN: printf("%d: boolean %d\n", i, lua_toboolean(L, i)); break;
        case LUA_TFUNCTION:
        case LUA_TTABLE:
        case LUA_TUSERDATA:
            printf("%d: %s %p\n", i, luaL_typename(L, i), lua_topointer(L, i));
            break;
        default: printf("%d: %s\n", i, luaL_typename(L, i)); break;
        }
    }
}

}
