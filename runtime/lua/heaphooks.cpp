// The interpreter's side of the game heap: the emergency collection the
// heap asks for when an allocation of the game thread fails, and the call
// chain of the allocation log.
#include "internal.h"

// The game heap's installers. They are looked up weakly so that the
// interpreter also links into programs without the game heap; the argument
// types match the heap's hook types field for field.
extern "C" {
void qv_setHeapCollectHook(int (*hook)(lua_State* L)) __attribute__((weak));
void qv_setHeapFrameHook(int (*hook)(lua_State* L, int level, lua_HeapFrameInfo* info)) __attribute__((weak));
}

extern "C" int lua_heapCollectHook(lua_State* L)
{
    return luaC_emergencyCollect(L);
}

extern "C" int lua_heapFrameHook(lua_State* L, int level, lua_HeapFrameInfo* info)
{
    // The chunk's source as the debug interface names it ("@main.lua" for
    // a file, "=[C]" for a C function), which the memory tools read the
    // kind of frame from; the heap copies it before the next call.
    static thread_local lua_Debug ar;
    if (L == NULL || info == NULL) return 0;
    if (!lua_getstack(L, level, &ar)) return 0;
    if (!lua_getinfo(L, "nSl", &ar)) return 0;
    info->source = ar.source;
    info->name = ar.name;
    info->namewhat = ar.namewhat ? ar.namewhat : "";
    info->currentline = ar.currentline;
    return 1;
}

extern "C" void lua_installHeapHooks(void)
{
    if (qv_setHeapCollectHook) qv_setHeapCollectHook(lua_heapCollectHook);
    if (qv_setHeapFrameHook) qv_setHeapFrameHook(lua_heapFrameHook);
}
