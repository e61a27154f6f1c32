// Binary chunks (being written).
#include "internal.h"
LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name)
{
    (void)Z;
    luaO_pushfstring(L, "%s: bad binary format (%s)", name, "not supported");
    luaD_throw(L, LUA_ERRSYNTAX);
}
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip)
{
    (void)L; (void)f; (void)w; (void)data; (void)strip;
    return 1;
}
