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

// --- Class checks and guarded finalizers ---------------------------------------

// Registry key (its address) of the table from a subclass's metatable to its
// superclass's metatable.
const char kSuperclassKey = 0;

// Deepest chain of superclasses a check follows.
constexpr int kMaxClassDepth = 16;

// Whether the metatable on the stack top is the class's or a subclass's;
// pops it.
bool metatableIsClass(lua_State* L, const char* classname)
{
    luaL_checkstack(L, 3, "class check");
    if (luaL_getmetatable(L, classname) != LUA_TTABLE) {
        lua_pop(L, 2);
        return false;
    }
    lua_insert(L, -2);  // wanted, metatable
    bool found = false;
    for (int depth = 0; depth <= kMaxClassDepth; ++depth) {
        if (lua_rawequal(L, -1, -2)) {
            found = true;
            break;
        }
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kSuperclassKey) != LUA_TTABLE) {
            lua_pop(L, 1);
            break;
        }
        lua_insert(L, -2);
        lua_rawget(L, -2);  // the superclass's metatable, or nil
        lua_remove(L, -2);
        if (lua_type(L, -1) != LUA_TTABLE) break;
    }
    lua_pop(L, 2);
    return found;
}

// "attempt to use a freed <class>" for any use of a freed object.
int freedObjectUse(lua_State* L)
{
    return luaL_error(L, "attempt to use a freed %s (its __gc has run)", lua_tostring(L, lua_upvalueindex(1)));
}

// Pushes a metatable for freed objects of the class: named "freed <class>",
// hidden from getmetatable, and raising on indexing, assignment, length and
// calls.
void pushFreedMetatable(lua_State* L, const char* classname)
{
    lua_createtable(L, 0, 8);
    lua_pushfstring(L, "freed %s", classname);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__name");
    lua_setfield(L, -2, "__metatable");
    static const char* const uses[] = {"__index", "__newindex", "__len", "__call"};
    for (const char* use : uses) {
        lua_pushstring(L, classname);
        lua_pushcclosure(L, freedObjectUse, 1);
        lua_setfield(L, -2, use);
    }
}

// Whether the function running was called by the collector itself (not by
// code that a finalizer runs). Finalizer runs are when the collector refuses
// work; the frame the collector ran in carries the finalizer mark, which
// the debug interface reports as the metamethod "__gc". A finalizer called
// at the base level of the main thread comes from the collector too (the
// state being closed, or a collection in a host call).
bool calledByCollector(lua_State* L)
{
    if (lua_gc(L, LUA_GCCOUNT, 0) != -1) return false;
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar)) {
        if (!lua_getinfo(L, "n", &ar)) return false;
        return ar.namewhat != nullptr && strcmp(ar.namewhat, "metamethod") == 0 && ar.name != nullptr &&
               strcmp(ar.name, "__gc") == 0;
    }
    const bool mainThread = lua_pushthread(L) == 1;
    lua_pop(L, 1);
    return mainThread;
}

// Runs the class's finalizer (upvalue index `function`) on argument 1.
void runFinalizer(lua_State* L, int function)
{
    lua_pushvalue(L, lua_upvalueindex(function));
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
}

// The __gc of a class. Upvalues: 1 the class's finalizer, 2 the class name,
// 3 the metatable of objects freed by the game (its __gc frees them when
// collected), 4 the metatable of freed objects.
int guardedFinalizer(lua_State* L)
{
    const char* classname = lua_tostring(L, lua_upvalueindex(2));
    const bool collector = calledByCollector(L);
    if (lua_type(L, 1) == LUA_TTABLE) {
        // A class whose objects are tables (their finalizer checks the
        // userdata they reach): only the collector runs it.
        if (!lua_getmetatable(L, 1) || !metatableIsClass(L, classname))
            return luaL_typeerror(L, 1, classname);
        if (!collector) return luaL_error(L, "%s.__gc runs only when the collector frees the object", classname);
        runFinalizer(L, 1);
        return 0;
    }
    lua_checkClassUserdata(L, 1, classname);
    if (!collector) {
        lua_pushvalue(L, lua_upvalueindex(3));
        lua_setmetatable(L, 1);
        return 0;
    }
    lua_pushvalue(L, lua_upvalueindex(4));
    lua_setmetatable(L, 1);
    runFinalizer(L, 1);
    return 0;
}

// The __gc of objects the game marked freed, reached only by the collector
// (their metatable is hidden). Upvalues: 1 the class's finalizer, 2 the
// metatable of freed objects.
int deferredFinalizer(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TUSERDATA || !lua_getmetatable(L, 1)) return 0;
    const bool pending = lua_rawequal(L, -1, lua_upvalueindex(2)) == 0;
    lua_pop(L, 1);
    if (!pending) return 0;  // already freed
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_setmetatable(L, 1);
    runFinalizer(L, 1);
    return 0;
}

// Replaces the class's __gc C function (on the table on the stack top) with
// the guard.
void guardFinalizer(lua_State* L, const char* classname)
{
    if (lua_getfield(L, -1, "__gc") != LUA_TFUNCTION || !lua_iscfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    if (lua_getupvalue(L, -1, 1) != nullptr) {  // already guarded
        lua_pop(L, 2);
        return;
    }
    const int finalizer = lua_gettop(L);
    lua_pushstring(L, classname);
    pushFreedMetatable(L, classname);  // freed by the game: collected later
    const int pending = lua_gettop(L);
    pushFreedMetatable(L, classname);  // freed
    const int freed = lua_gettop(L);
    lua_pushvalue(L, finalizer);
    lua_pushvalue(L, freed);
    lua_pushcclosure(L, deferredFinalizer, 2);
    lua_setfield(L, pending, "__gc");
    lua_pushcclosure(L, guardedFinalizer, 4);
    lua_setfield(L, -2, "__gc");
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
    if (!isStatic) guardFinalizer(L, classname);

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

void* lua_testClassUserdata(lua_State* L, int index, const char* classname)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
    if (!metatableIsClass(L, classname)) return nullptr;
    return lua_touserdata(L, index);
}

void* lua_checkClassUserdata(lua_State* L, int index, const char* classname)
{
    void* p = lua_testClassUserdata(L, index, classname);
    if (p == nullptr) luaL_typeerror(L, index, classname);
    return p;
}

LuaObject* lua_testObject(lua_State* L, int index, const char* classname)
{
    return static_cast<LuaObject*>(lua_testClassUserdata(L, index, classname));
}

LuaObject* lua_checkObject(lua_State* L, int index, const char* classname)
{
    return static_cast<LuaObject*>(lua_checkClassUserdata(L, index, classname));
}

int lua_setSuperclass(lua_State* L, const char* subclass, const char* superclass)
{
    luaL_checkstack(L, 4, "lua_setSuperclass");
    const int subType = luaL_getmetatable(L, subclass);
    const int superType = luaL_getmetatable(L, superclass);
    if (subType != LUA_TTABLE || superType != LUA_TTABLE || lua_rawequal(L, -1, -2)) {
        lua_pop(L, 2);
        return 0;
    }
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kSuperclassKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kSuperclassKey);
    }
    lua_insert(L, -3);  // links, sub, super
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 1;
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
    return newObjectUserdataWithOwnership(L, ptr, classname, extravalues, size, 1);
}

LuaObject* newObjectUserdataWithOwnership(lua_State* L, void* ptr, const char* classname, int extravalues, int size,
                                          int owned)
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
    obj->ownership = 2u * uint32_t(size - kLuaObjectHeaderSize) + (owned ? kLuaObjectOwned : 0u);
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

extern "C" int lua_keyIsPrefixOf(const char* key, size_t len, const char* name)
{
    return len <= strlen(name) && strncmp(key, name, len) == 0;
}

extern "C" void lua_pushstringornil(lua_State* L, const char* text)
{
    if (text != nullptr)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}
