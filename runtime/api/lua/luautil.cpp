#include "api/lua/luautil.h"

#include <string.h>

#include "base/globals.h"
#include "platform/platform.h"

int32_t weakReg = -2;

namespace {

const size_t kComponentBuffer = 256;
char lastComponent[kComponentBuffer];

// Copies the component [start, end) into the buffer, cut to 255 characters.
void copyComponent(char* buffer, const char* start, const char* end)
{
    size_t n = size_t(end - start);
    if (n > kComponentBuffer - 1) n = kComponentBuffer - 1;
    memcpy(buffer, start, n);
    buffer[n] = '\0';
}

// A component that exists and is not a table: the frame's stack is emptied
// and holds only the message.
const char* notATable(lua_State* L, const char* component)
{
    lua_settop(L, 0);
    lua_pushfstring(L, "expected '%s' to be a table", component);
    return nullptr;
}

// Replaces the value on top (nil) with a new table stored in the table
// below it under the name.
void makeSubtable(lua_State* L, const char* name)
{
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, name);
}

int registerClass(lua_State* L, const char* classname, const luaL_Reg* funcs, const RegConstant* constants,
                  int uservalues, bool isStatic)
{
    if (classname == nullptr) {
        qv_nullCheckFailed("registerClass", "classname");
        return 3;
    }
    const char* name = locatetable(L, classname);
    if (name == nullptr) return 0;
    char last[kComponentBuffer];
    strcpy(last, name);

    bool ownIndex = false;
    for (const luaL_Reg* r = funcs; r != nullptr && r->name != nullptr; ++r) {
        if (strcmp(r->name, "__index") != 0) continue;
        if (isStatic) luaL_error(L, "static classes shouldn't have __index function");
        ownIndex = true;
    }

    if (isStatic) {
        lua_newtable(L);
    } else {
        luaL_newmetatable(L, classname);
        lua_pushinteger(L, uservalues);
        lua_setfield(L, -2, "userval_count");
    }
    if (funcs != nullptr) luaL_setfuncs(L, funcs, 0);

    const uint32_t version = uint32_t(qvxversion);
    for (const RegConstant* c = constants; c != nullptr && c->name != nullptr; ++c) {
        if (c->minversion > version) continue;
        switch (c->type) {
        case kRegConstantString: lua_pushstring(L, c->value.s); break;
        case kRegConstantFloat: lua_pushnumber(L, c->value.f); break;
        case kRegConstantInt: lua_pushinteger(L, c->value.i); break;
        default: luaL_error(L, "invalid constant type in lua_registerClass: %d", int(c->type));
        }
        lua_setfield(L, -2, c->name);
    }

    lua_pushvalue(L, -1);
    lua_setfield(L, -3, last);
    if (!ownIndex) {
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_pop(L, 2);
    return 1;
}

// Pushes the weak registry, or nothing and false when there is none yet.
bool pushWeakRegistry(lua_State* L, bool create)
{
    if (weakReg != -2) {
        if (lua_rawgeti(L, LUA_REGISTRYINDEX, weakReg) == LUA_TTABLE) return true;
        lua_pop(L, 1);
    }
    if (!create) return false;
    lua_makeWeakTable(L);
    lua_pushvalue(L, -1);
    weakReg = luaL_ref(L, LUA_REGISTRYINDEX);
    return true;
}

}  // namespace

extern "C" {

const char* locatetable(lua_State* L, const char* path)
{
    const char* dot = strchr(path, '.');
    if (dot == nullptr) {
        lua_pushglobaltable(L);
        copyComponent(lastComponent, path, path + strlen(path));
        return lastComponent;
    }
    char component[kComponentBuffer];
    copyComponent(component, path, dot);
    int type = lua_getglobal(L, component);
    if (type == LUA_TNIL) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, component);
    } else if (type != LUA_TTABLE) {
        return notATable(L, component);
    }
    const char* start = dot + 1;
    while ((dot = strchr(start, '.')) != nullptr) {
        copyComponent(component, start, dot);
        type = lua_getfield(L, -1, component);
        if (type == LUA_TNIL)
            makeSubtable(L, component);
        else if (type != LUA_TTABLE)
            return notATable(L, component);
        lua_remove(L, -2);
        start = dot + 1;
    }
    copyComponent(lastComponent, start, start + strlen(start));
    return lastComponent;
}

int lua_addFunction(lua_State* L, lua_CFunction f, const char* path)
{
    if (path == nullptr) return 0;
    const char* name = locatetable(L, path);
    if (name == nullptr) return 0;
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
    lua_settop(L, 0);
    return 1;
}

int lua_registerClass(lua_State* L, const char* classname, const luaL_Reg* funcs, const RegConstant* constants,
                      int uservalues)
{
    return registerClass(L, classname, funcs, constants, uservalues, false);
}

int lua_registerStaticClass(lua_State* L, const char* classname, const luaL_Reg* funcs, const RegConstant* constants)
{
    return registerClass(L, classname, funcs, constants, 0, true);
}

int lua_indexMetatable(lua_State* L)
{
    if (!lua_getmetatable(L, 1)) return 0;
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return 1;
    }
    lua_pop(L, 2);
    return 0;
}

LuaObject* newObjectUserdataWithValuesAndSize(lua_State* L, void* ptr, const char* classname, int extravalues,
                                              int size)
{
    if (luaL_getmetatable(L, classname) == LUA_TNIL) luaL_error(L, "no metatable found for '%s'", classname);
    lua_getfield(L, -1, "userval_count");
    int classValues = int(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (classValues < 0) classValues = 0;
    if (classValues > 255) classValues = 255;
    if (extravalues < 0) extravalues = 0;
    if (size <= 0) size = kLuaObjectHeaderSize;
    if (size < kLuaObjectHeaderSize) size = kLuaObjectHeaderSize;

    auto* obj = static_cast<LuaObject*>(lua_newuserdatauv(L, size_t(size), classValues + extravalues));
    memset(obj, 0, size_t(size));
    obj->retain = uint32_t(classValues) << 24;
    obj->ref = -2;
    obj->ownership = 2u * uint32_t(size - kLuaObjectHeaderSize) + kLuaObjectOwned;
    obj->ptr = ptr;

    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_remove(L, -2);  // the class table

    if (lua_getfield(L, -1, "_initobj") == LUA_TFUNCTION) {
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
    } else {
        lua_pop(L, 1);
    }
    return obj;
}

LuaObject* newObjectUserdataWithValues(lua_State* L, void* ptr, const char* classname, int extravalues)
{
    return newObjectUserdataWithValuesAndSize(L, ptr, classname, extravalues, 0);
}

LuaObject* newObjectUserdata(lua_State* L, void* ptr, const char* classname)
{
    return newObjectUserdataWithValuesAndSize(L, ptr, classname, 0, 0);
}

LuaObject* lua_retain(lua_State* L, LuaObject* obj)
{
    if (obj == nullptr) return nullptr;
    const uint32_t count = ((obj->retain & kLuaObjectRetainMask) + 1) & kLuaObjectRetainMask;
    if (count == 1) {
        int found = 0;
        for (int i = lua_gettop(L); i >= 1; --i)
            if (lua_type(L, i) == LUA_TUSERDATA && lua_touserdata(L, i) == obj) {
                found = i;
                break;
            }
        if (found == 0) luaL_error(L, "lua_retain called on unknown object (retainCount = 0, obj not on stack)");
        lua_pushvalue(L, found);
        obj->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    obj->retain = (obj->retain & ~kLuaObjectRetainMask) | count;
    return obj;
}

void lua_release(lua_State* L, LuaObject* obj)
{
    if (obj == nullptr) return;
    const uint32_t count = obj->retain & kLuaObjectRetainMask;
    if (count == 0) luaL_error(L, "lua_release called on object with retainCount == 0");
    obj->retain = (obj->retain & ~kLuaObjectRetainMask) | (count - 1);
    if (count == 1) luaL_unref(L, LUA_REGISTRYINDEX, obj->ref);
}

void lua_makeWeakTable(lua_State* L)
{
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
}

void lua_addWeakPointerReference(lua_State* L, void* ptr)
{
    pushWeakRegistry(L, true);
    lua_pushlightuserdata(L, ptr);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int lua_getWeakPointerReference(lua_State* L, void* ptr)
{
    if (!pushWeakRegistry(L, false)) {
        lua_pushnil(L);
        return LUA_TNIL;
    }
    lua_pushlightuserdata(L, ptr);
    const int type = lua_rawget(L, -2);
    lua_remove(L, -2);
    return type;
}

void clearWeakRegistry(void) { weakReg = -2; }

void lua_addImport(lua_State* L, const char* name)
{
    if (lua_getglobal(L, "imports") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "imports");
    }
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, name);
    lua_pop(L, 2);
}

int lua_getImport(lua_State* L, const char* name)
{
    if (lua_getglobal(L, "imports") == LUA_TNIL) return 0;
    return lua_getfield(L, -1, name);
}

}
