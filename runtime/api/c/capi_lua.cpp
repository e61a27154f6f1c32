// The Lua table of the C API: C games register functions and classes in the
// game's Lua state, read the arguments of their functions called from Lua,
// push results, wrap native objects in Lua objects (found again through the
// weak registry), retain them, and call Lua functions by dotted name.
// Every slot works on the running state L; a game without Lua state gets the
// stated "no state" answers. Lua errors raised here (argument errors, the
// deprecated call's failure) are exceptions that unwind through the game's C
// frames to the protected call that runs them. Main loop only.
#include <cstring>

#include "api/c/capi_types.h"
#include "api/lua/graphics.h"
#include "api/lua/luarun.h"
#include "api/lua/luautil.h"
#include "api/lua/sprite.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/platform.h"

static_assert(sizeof(QVLuaReg) == 16 && sizeof(luaL_Reg) == 24, "a game's function entry is widened");
static_assert(sizeof(QVLuaConstant) == 24 && sizeof(RegConstant) == 32, "a game's constant entry is widened");
static_assert(sizeof(((QVLuaConstant*)nullptr)->v) == sizeof(((RegConstant*)nullptr)->value),
              "both constant values are 8 bytes");

namespace {

const char kNoLua[] = "Lua environment not initialized";

void storeError(const char** outError, const char* text)
{
    if (outError != nullptr) *outError = text;
}

// The text on top of the stack as the failure's message (it lives as long
// as that value stays reachable).
void storeTopError(const char** outError)
{
    if (outError != nullptr) *outError = lua_tostring(L, -1);
}

// A registration: the runtime's calls empty the stack of the call they run
// in (on failure leaving only the message), so they run in a protected call
// of their own; the game's stack stays as it was, and a registration that
// raises is a failure like the others. On failure the message is left on
// top and the result is 0.
struct Registration {
    enum Kind { kFunction, kClass, kStaticClass } kind;
    lua_CFunction function;
    const char* name;
    luaL_Reg* functions;
    RegConstant* constants;
    int result;
};

int runRegistration(lua_State* st)
{
    auto* r = static_cast<Registration*>(lua_touserdata(st, 1));
    lua_settop(st, 0);
    switch (r->kind) {
    case Registration::kFunction: r->result = lua_addFunction(st, r->function, r->name); break;
    case Registration::kStaticClass:
        r->result = lua_registerStaticClass(st, r->name, r->functions, r->constants);
        break;
    case Registration::kClass: r->result = lua_registerClass(st, r->name, r->functions, r->constants, 0); break;
    }
    if (r->result != 0) {
        lua_settop(st, 0);
        return 0;
    }
    if (lua_gettop(st) == 0) lua_pushstring(st, r->name == nullptr ? "no name given" : "invalid name");
    lua_insert(st, 1);
    lua_settop(st, 1);
    return 1;
}

int registerProtected(Registration& r, const char** outError)
{
    const int top = lua_gettop(L);
    lua_pushcfunction(L, runRegistration);
    lua_pushlightuserdata(L, &r);
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) r.result = 0;
    if (r.result != 0) {
        lua_settop(L, top);
        return r.result;
    }
    storeTopError(outError);
    return 0;
}

int l_addFunction(lua_CFunction f, const char* name, const char** outError)
{
    if (L == nullptr) {
        storeError(outError, kNoLua);
        return 0;
    }
    Registration r = {Registration::kFunction, f, name, nullptr, nullptr, 0};
    return registerProtected(r, outError);
}

// The game's lists widened into the runtime's entry forms, on the game heap
// (a long list would not fit on the stack), each ending in a null name.
struct WidenedLists {
    luaL_Reg* functions = nullptr;
    RegConstant* constants = nullptr;
    ~WidenedLists()
    {
        qv_free(functions);
        qv_free(constants);
    }
};

template <typename T>
size_t countEntries(const T* list)
{
    size_t n = 0;
    if (list != nullptr)
        while (list[n].name != nullptr) ++n;
    return n;
}

bool widen(WidenedLists& out, const QVLuaReg* functions, const QVLuaConstant* constants)
{
    const size_t nf = countEntries(functions), nc = countEntries(constants);
    out.functions = static_cast<luaL_Reg*>(qv_calloc(nf + 1, sizeof(luaL_Reg)));
    out.constants = static_cast<RegConstant*>(qv_calloc(nc + 1, sizeof(RegConstant)));
    if (out.functions == nullptr || out.constants == nullptr) return false;
    for (size_t i = 0; i < nf; ++i) out.functions[i] = luaL_Reg{functions[i].name, functions[i].func, 0};
    for (size_t i = 0; i < nc; ++i) {
        out.constants[i].name = constants[i].name;
        out.constants[i].type = constants[i].type;
        memcpy(&out.constants[i].value, &constants[i].v, sizeof out.constants[i].value);
        out.constants[i].minversion = 0;
    }
    return true;
}

int l_registerClass(const char* name, const QVLuaReg* functions, const QVLuaConstant* constants, int isStatic,
                    const char** outError)
{
    if (L == nullptr) {
        storeError(outError, kNoLua);
        return 0;
    }
    // The destructor frees the copies however the registration ends.
    WidenedLists lists;
    if (!widen(lists, functions, constants)) {
        storeError(outError, "out of memory");
        return 0;
    }
    Registration r = {isStatic ? Registration::kStaticClass : Registration::kClass, nullptr, name, lists.functions,
                      lists.constants, 0};
    return registerProtected(r, outError);
}

void l_pushFunction(lua_CFunction f)
{
    if (L != nullptr) lua_pushcclosure(L, f, 0);
}

int l_indexMetatable(void) { return L != nullptr ? lua_indexMetatable(L) : 0; }

// The stopped flag of the Lua glue: set, the runtime skips the game's Lua
// update.
void l_stop(void) { isRunning = 1; }

void l_start(void) { isRunning = 0; }

int l_getArgCount(void) { return L != nullptr ? lua_gettop(L) : 0; }

int l_getArgType(int position, const char** outClass)
{
    if (L == nullptr) return -1;
    if (outClass != nullptr) *outClass = nullptr;
    switch (lua_type(L, position)) {
    case LUA_TNIL: return 0;
    case LUA_TBOOLEAN: return 1;
    case LUA_TSTRING: return 4;
    case LUA_TFUNCTION: return 6;
    case LUA_TNUMBER: return lua_isinteger(L, position) ? 2 : 3;
    case LUA_TTHREAD: return 7;
    case LUA_TLIGHTUSERDATA:
    case LUA_TTABLE:
    case LUA_TUSERDATA: {
        const int kind = lua_type(L, position) == LUA_TTABLE ? 5 : 8;
        if (outClass != nullptr && lua_getmetatable(L, position)) {
            // The name stays alive in the metatable after both are popped.
            if (lua_getfield(L, -1, "__name") == LUA_TSTRING) *outClass = lua_tostring(L, -1);
            lua_pop(L, 2);
        }
        return kind;
    }
    default: return -1;
    }
}

int l_argIsNil(int position) { return L != nullptr && lua_type(L, position) == LUA_TNIL ? 1 : 0; }

int l_getBool(int position) { return L != nullptr ? lua_toboolean(L, position) : 0; }

int l_getInt(int position) { return L != nullptr ? int(lua_tointegerx(L, position, nullptr)) : 0; }

float l_getFloat(int position) { return L != nullptr ? float(lua_tonumberx(L, position, nullptr)) : 0.0f; }

const char* l_getString(int position) { return L != nullptr ? lua_tolstring(L, position, nullptr) : nullptr; }

const char* l_getBytes(int position, size_t* outLength)
{
    if (L == nullptr) return nullptr;
    return lua_tolstring(L, position, outLength);
}

void* l_getArgObject(int position, char* type, LuaObject** outObject)
{
    if (L == nullptr) return nullptr;
    if (type == nullptr) {
        qv_nullCheckFailed("l_getArgObject", "type");
        return nullptr;
    }
    LuaObject* object = lua_testObject(L, lua_absindex(L, position), type);
    if (object == nullptr) return nullptr;
    if (outObject != nullptr) *outObject = object;
    return object->ptr;
}

// Any argument but an image raises the argument error.
LCDBitmap* l_getBitmap(int position) { return L != nullptr ? getBitmapFromUserdata(L, position) : nullptr; }

LCDSprite* l_getSprite(int position) { return L != nullptr ? getLCDSpriteAt(L, position) : nullptr; }

void l_pushNil(void)
{
    if (L != nullptr) lua_pushnil(L);
}

void l_pushBool(int value)
{
    if (L != nullptr) lua_pushboolean(L, value);
}

void l_pushInt(int value)
{
    if (L != nullptr) lua_pushinteger(L, value);
}

void l_pushFloat(float value)
{
    if (L != nullptr) lua_pushnumber(L, value);
}

void l_pushString(const char* text)
{
    if (L != nullptr) lua_pushstring(L, text);
}

void l_pushBytes(const char* bytes, size_t length)
{
    if (L != nullptr) lua_pushlstring(L, bytes, length);
}

// The bitmap stays the game's: the object never frees it, unless the game
// hands it over with freeBitmap while the object lives.
void l_pushBitmap(LCDBitmap* bitmap)
{
    if (L == nullptr) return;
    LuaObject* object = newBitmapUserdata(L, bitmap, 0);
    object->ownership &= ~kLuaObjectOwned;
}

// The sprite's table T (the proxy's first user value), or nil.
void l_pushSprite(LCDSprite* sprite)
{
    if (L == nullptr) return;
    if (sprite == nullptr || !txs::pushSpriteTable(L, sprite)) lua_pushnil(L);
}

LuaObject* l_pushObject(void* object, char* type, int userValues)
{
    if (L == nullptr) return nullptr;
    if (type == nullptr) {
        qv_nullCheckFailed("l_pushObject", "type");
        return nullptr;
    }
    if (lua_getWeakPointerReference(L, object) != LUA_TNIL) return lua_testObject(L, -1, type);
    lua_pop(L, 1);
    LuaObject* made = newObjectUserdataWithValues(L, object, type, userValues);
    lua_addWeakPointerReference(L, object);
    return made;
}

LuaObject* l_retain(LuaObject* object)
{
    if (L == nullptr || object == nullptr) return nullptr;
    return lua_retain(L, object);
}

void l_release(LuaObject* object)
{
    if (L != nullptr && object != nullptr) lua_release(L, object);
}

// Pushes the Lua object registered for the native pointer and gives the
// number of its user value for the game's slot (slot + n - 1, n the class's
// own count), or pushes nothing and gives 0 when the pointer has no object.
int pushObjectForUserValue(void* native, unsigned int slot)
{
    if (lua_getWeakPointerReference(L, native) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        return 0;
    }
    const auto* object = static_cast<const LuaObject*>(lua_touserdata(L, -1));
    const long long number = (long long)slot + (object->retain >> 24) - 1;
    if (number < 1 || number > 0x7FFFFFFF) {
        lua_pop(L, 1);
        return 0;
    }
    return int(number);
}

// The game passes the native pointer under which the weak registry holds
// the object; the value stored is the one on top of the stack, popped.
int l_setUserValue(LuaObject* native, unsigned int slot)
{
    if (L == nullptr) return 0;
    if (lua_gettop(L) < 1) return 0;
    const int number = pushObjectForUserValue(native, slot);
    if (number == 0) {
        lua_pop(L, 1);
        return 0;
    }
    lua_insert(L, -2);  // object, value
    const int stored = lua_setiuservalue(L, -2, number);  // pops the value either way
    lua_pop(L, 1);
    return stored ? 1 : 0;
}

// Leaves the user value in the object's place and gives the new stack top;
// 0 (nothing pushed) when there is no object or no such user value.
int l_getUserValue(LuaObject* native, unsigned int slot)
{
    if (L == nullptr) return 0;
    const int number = pushObjectForUserValue(native, slot);
    if (number == 0) return 0;
    if (lua_getiuservalue(L, -1, number) == LUA_TNONE) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return lua_gettop(L);
}

// Resolves the dotted name from the globals (each piece at most 255
// characters, read with ordinary indexing, from tables only, so a missing
// piece never raises) and leaves the function below the count arguments;
// otherwise the arguments are replaced by the message.
bool pushFunctionByName(const char* name, int argCount)
{
    if (argCount < 0) argCount = 0;
    if (argCount > lua_gettop(L)) argCount = lua_gettop(L);
    lua_pushglobaltable(L);
    for (const char* start = name;;) {
        const char* dot = strchr(start, '.');
        size_t n = dot != nullptr ? size_t(dot - start) : strlen(start);
        char piece[256];
        if (n > sizeof piece - 1) n = sizeof piece - 1;
        memcpy(piece, start, n);
        piece[n] = '\0';
        if (lua_type(L, -1) == LUA_TTABLE)
            lua_getfield(L, -1, piece);
        else
            lua_pushnil(L);
        lua_remove(L, -2);
        if (dot == nullptr) break;
        start = dot + 1;
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, argCount + 1);
        lua_pushfstring(L, "no such function '%s'", name);
        return false;
    }
    lua_insert(L, -(argCount + 1));
    return true;
}

int callFunction(const char* name, int argCount)
{
    if (name == nullptr) {
        qv_nullCheckFailed("callLuaFunction", "name");
        lua_pushstring(L, "no such function '(null)'");
        return 0;
    }
    if (!pushFunctionByName(name, argCount)) return 0;
    return lua_exec(L, argCount, LUA_MULTRET) == 0 ? 1 : 0;
}

int callLuaFunction(const char* name, int argCount, const char** outError)
{
    if (L == nullptr) {
        storeError(outError, kNoLua);
        return 0;
    }
    if (callFunction(name, argCount)) return 1;
    storeTopError(outError);
    return 0;
}

// The failure's text is raised as a Lua error: it ends the protected call
// that runs the game's code (an unprotected one ends the game with that
// error). Without Lua state there is nothing to raise into, so the text
// goes to the game's error report.
void callLuaFunction_deprecated(const char* name, int argCount)
{
    if (L == nullptr) {
        qv_capi_error("%s", kNoLua);
        return;
    }
    if (!callFunction(name, argCount)) lua_error(L);
}

}  // namespace

extern "C" const qv_lua qv_lua_ex = {
    .addFunction = l_addFunction,
    .registerClass = l_registerClass,
    .pushFunction = l_pushFunction,
    .indexMetatable = l_indexMetatable,
    .stop = l_stop,
    .start = l_start,
    .getArgCount = l_getArgCount,
    .getArgType = l_getArgType,
    .argIsNil = l_argIsNil,
    .getArgBool = l_getBool,
    .getArgInt = l_getInt,
    .getArgFloat = l_getFloat,
    .getArgString = l_getString,
    .getArgBytes = l_getBytes,
    .getArgObject = l_getArgObject,
    .getBitmap = l_getBitmap,
    .getSprite = l_getSprite,
    .pushNil = l_pushNil,
    .pushBool = l_pushBool,
    .pushInt = l_pushInt,
    .pushFloat = l_pushFloat,
    .pushString = l_pushString,
    .pushBytes = l_pushBytes,
    .pushBitmap = l_pushBitmap,
    .pushSprite = l_pushSprite,
    .pushObject = l_pushObject,
    .retainObject = l_retain,
    .releaseObject = l_release,
    .setUserValue = l_setUserValue,
    .getUserValue = l_getUserValue,
    .callFunction_deprecated = callLuaFunction_deprecated,
    .callFunction = callLuaFunction,
};
