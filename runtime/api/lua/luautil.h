// The toolkit every Lua binding builds its Lua side with: C functions at
// dotted paths, classes and module tables registered from version-gated
// lists, object userdata with a fixed 24-byte header, native retains of Lua
// objects, a weak map from native pointers to their Lua objects, and the
// "imports" table of assets loaded from the game file. Main loop only.
#ifndef QV_API_LUA_LUAUTIL_H
#define QV_API_LUA_LUAUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "lua/lauxlib.h"
#include "lua/lua.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kRegConstantInt = 0,
    kRegConstantFloat = 1,
    kRegConstantString = 2,
} RegConstantType;

// A constant of a class or module; a null name ends a list. Registered only
// when the game's qvxversion is at least minversion.
typedef struct RegConstant {
    const char* name;
    uint32_t type;
    union {
        int32_t i;
        float f;
        const char* s;
    } value;
    uint32_t minversion;
} RegConstant;

// The header at the start of every object userdata.
typedef struct LuaObject {
    // Bits 0-23 the native retain count, bits 24-31 the class's user-value
    // count.
    uint32_t retain;
    // Registry reference that keeps the object alive while retained; -2
    // until first retained.
    int32_t ref;
    // Bit 0: the object owns the native object (its __gc frees it); bits
    // 1-31: payload bytes after the header.
    uint32_t ownership;
    void* ptr;
} LuaObject;

#define kLuaObjectHeaderSize 24
#define kLuaObjectOwned 1u
#define kLuaObjectRetainMask 0x00FFFFFFu

// Registry reference of the weak registry; -2 while there is none.
extern int32_t weakReg;

int lua_addFunction(lua_State* L, lua_CFunction f, const char* path);
// Pushes the parent table of the path's last component and returns that
// component (a pointer into a buffer that the next call overwrites), or
// null with the message on the (emptied) stack.
const char* locatetable(lua_State* L, const char* path);
// 1 on success, 0 when the parent path fails, 3 for a null name.
//
// An object class's __gc entry is installed behind a guard, because the
// class table is open to the game (it is the metatable and sits at the
// dotted path), so games can call the finalizer themselves:
// - the guard takes only a userdata of the class (as lua_checkObject);
// - called by the collector it marks the object freed, then runs the
//   class's function, which frees the native object;
// - called by the game it only marks the object freed; the native object
//   stays valid for the runtime's own references (drawing target, stencil,
//   table cells) and the collector frees it later;
// - a freed object has a metatable of its own ("freed <class>"): every
//   class check refuses it and indexing it raises a Lua error, so no later
//   use reaches the native object and no finalizer runs twice.
// The class's function therefore sees each userdata of its class once, with
// a valid header. Besides those it gets, from the collector only, tables
// whose metatable is the class (a class of table objects; any game can make
// such a table), so a function for userdata returns when
// lua_touserdata(L, 1) is null.
int lua_registerClass(lua_State* L, const char* classname, const luaL_Reg* funcs, const RegConstant* constants,
                      int uservalues);
int lua_registerStaticClass(lua_State* L, const char* classname, const luaL_Reg* funcs, const RegConstant* constants);
int lua_indexMetatable(lua_State* L);

// Class checks, the only way a binding takes a userdata argument. The
// userdata at index belongs to the class when its metatable is the class's
// registered metatable or that of a class registered as its subclass (the
// metatable is the identity: names and fields, which games can change, do
// not count). test gives the userdata's memory or null; check raises the
// standard argument error ("<class> expected, got ...") instead of null.
void* lua_testClassUserdata(lua_State* L, int index, const char* classname);
void* lua_checkClassUserdata(lua_State* L, int index, const char* classname);
LuaObject* lua_testObject(lua_State* L, int index, const char* classname);
LuaObject* lua_checkObject(lua_State* L, int index, const char* classname);
// Records the registered class `subclass` as a subclass of the registered
// class `superclass`: the checks of superclass then take its objects too.
// 1 on success, 0 when either class is not registered.
int lua_setSuperclass(lua_State* L, const char* subclass, const char* superclass);

LuaObject* newObjectUserdataWithValuesAndSize(lua_State* L, void* ptr, const char* classname, int extravalues,
                                              int size);
// The same with the "owned" bit given: 0 wraps a native object that the
// class's __gc must not free. The bit is set before the class's _initobj
// runs, so an _initobj that raises never leaves an object that would free
// another owner's memory.
LuaObject* newObjectUserdataWithOwnership(lua_State* L, void* ptr, const char* classname, int extravalues, int size,
                                          int owned);
LuaObject* newObjectUserdataWithValues(lua_State* L, void* ptr, const char* classname, int extravalues);
LuaObject* newObjectUserdata(lua_State* L, void* ptr, const char* classname);

LuaObject* lua_retain(lua_State* L, LuaObject* obj);
void lua_release(lua_State* L, LuaObject* obj);

void lua_addWeakPointerReference(lua_State* L, void* ptr);
int lua_getWeakPointerReference(lua_State* L, void* ptr);
void clearWeakRegistry(void);
void lua_makeWeakTable(lua_State* L);

// Pushes the text, or nil for a null pointer.
void lua_pushstringornil(lua_State* L, const char* text);

// Whether the key (len bytes) is a prefix of name (the empty key is): the
// objects whose __index and __newindex take abbreviated field names.
int lua_keyIsPrefixOf(const char* key, size_t len, const char* name);

void lua_addImport(lua_State* L, const char* name);
int lua_getImport(lua_State* L, const char* name);

#ifdef __cplusplus
}
#endif

#endif
