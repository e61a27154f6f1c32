// quorvane.getSystemMenu, quorvane.menu and quorvane.menu.item: the items a
// Lua game adds to the system menu. A menu object wraps the runtime's
// system menu (each call makes a new object for it); an item object wraps a
// menu item and holds one retain of it, the menu another, so an item lives
// while it is in the menu or any Lua object still refers to it. An item's
// callback is a registry reference that the runtime calls when the menu
// closes (tx_menu_callItemLua).
#include <string.h>

#include "api/gameapi.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/lauxlib.h"

namespace {

// Each name is both the registry key of the metatable and the dotted path of the class table, so
// the item class sits inside the menu class's table.
constexpr const char* kMenuClass = "quorvane.menu";
constexpr const char* kItemClass = "quorvane.menu.item";

QVMenu* selfMenu(lua_State* L) { return static_cast<QVMenu*>(lua_checkObject(L, 1, kMenuClass)->ptr); }
QVMenuItem* itemAt(lua_State* L, int index)
{
    return static_cast<QVMenuItem*>(lua_checkObject(L, index, kItemClass)->ptr);
}

int optionCount(const QVMenuItem* item) { return item->optionTitles != nullptr ? int(item->optionTitles->count) : 0; }

const char* optionTitle(const QVMenuItem* item, int index)
{
    // The range check also covers an item without a title list, whose count is 0; callers get null
    // and hand nil to Lua.
    if (index < 0 || index >= optionCount(item)) return nullptr;
    return static_cast<const char*>(item->optionTitles->data[index]);
}

// Pushes a new Lua object for the item, which it retains.
void pushItem(lua_State* L, QVMenuItem* item)
{
    // Each call makes a separate userdata, so the same item can have several Lua objects at once.
    // Each of them holds one retain, which item_gc gives back whatever the owned bit says.
    newObjectUserdataWithOwnership(L, item, kItemClass, 0, 0, 0);
    qv_retainMenuItem(item);
}

// The value at index applied to the item, as setValue does.
void setValueFrom(lua_State* L, QVMenuItem* item, int index)
{
    if (item->kind == kMenuItemCheckmark && lua_type(L, index) == LUA_TBOOLEAN) {
        qv_setMenuItemValue(item, lua_toboolean(L, index) ? 1 : 0);
        return;
    }
    // Lua counts options from 1 and the item from 0: with three options, 2 is stored as 1, while 0
    // and 4 both fall back to the first option. The range is tested on the Lua number, so a huge
    // value or NaN never reaches the conversion to int.
    if (item->kind == kMenuItemOptions && lua_type(L, index) == LUA_TNUMBER) {
        const lua_Number n = lua_tonumber(L, index);
        const int count = optionCount(item);
        qv_setMenuItemValue(item, n >= 1 && n <= count ? int(n) - 1 : 0);
        return;
    }
    if (item->kind == kMenuItemOptions && lua_type(L, index) == LUA_TSTRING) {
        const char* text = lua_tostring(L, index);
        // The first of several equal titles wins, and a text that matches none selects option 0
        // without an error.
        int found = 0;
        for (int i = 0; i < optionCount(item); ++i) {
            if (strcmp(optionTitle(item, i), text) != 0) continue;
            found = i;
            break;
        }
        qv_setMenuItemValue(item, found);
        return;
    }
    // Whatever the cases above did not take must convert to an integer, or this raises a Lua
    // error; a boolean given to an options item ends here.
    qv_setMenuItemValue(item, int(luaL_checkinteger(L, index)));
}

void pushValue(lua_State* L, QVMenuItem* item)
{
    const int value = qv_getMenuItemValue(item);
    // An options item gives its title rather than its index, so the result can be passed straight
    // back to setValue. It is nil when the stored index has no title.
    if (item->kind == kMenuItemOptions) {
        const char* title = optionTitle(item, value);
        if (title != nullptr)
            lua_pushstring(L, title);
        else
            lua_pushnil(L);
    } else if (item->kind == kMenuItemCheckmark) {
        lua_pushboolean(L, value != 0);
    } else {
        lua_pushinteger(L, value);
    }
}

// The last argument as the item's callback (nil: none).
void setCallbackFromTop(lua_State* L, QVMenuItem* item)
{
    lua_pushvalue(L, lua_gettop(L));
    // luaL_ref would return a different constant for nil, so nil is handled by hand and -2 remains
    // the one mark for "no callback". The new reference is taken before the old one is released,
    // so an error while taking it leaves the old callback in place.
    const int reference = lua_isnil(L, -1) ? (lua_pop(L, 1), -2) : luaL_ref(L, LUA_REGISTRYINDEX);
    if (item->luaReference != -2) luaL_unref(L, LUA_REGISTRYINDEX, item->luaReference);
    item->luaReference = reference;
}

// The shared steps of the three add methods; valueIndex is the argument of
// the initial value (0 for none).
int addItem(lua_State* L, int kind, int valueIndex)
{
    QVMenu* menu = selfMenu(L);
    const uint32_t limit = menu->flags != 0 ? 6 : 3;
    // A full menu is an ordinary result, nil and a message, and is tested before the title, so
    // even a bad title raises no error then.
    if (menu->items.count >= limit) {
        lua_pushnil(L);
        lua_pushliteral(L, "Cannot add more items to this menu.");
        return 2;
    }
    const char* title = luaL_checkstring(L, 2);
    int options = 0;
    if (kind == kMenuItemOptions) {
        if (lua_type(L, 3) != LUA_TTABLE) {
            lua_pushnil(L);
            lua_pushliteral(L, "quorvane.menu:addOptionsMenuItem: `options` argument must be an array-style table.");
            return 2;
        }
        options = int(lua_rawlen(L, 3));
        if (options < 2)
            return luaL_error(L, "quorvane.menu:addOptionsMenuItem: `options` table must contain at least two menu "
                                 "item option values");
        // The title and all options are checked before the native item is created, so a bad one
        // raises with nothing half made. Numbers are refused here, although lua_tostring would
        // convert them.
        for (int i = 1; i <= options; ++i) {
            if (lua_rawgeti(L, 3, i) != LUA_TSTRING) luaL_argerror(L, 3, "option values must be strings");
            lua_pop(L, 1);
        }
    }

    QVMenuItem* item = qv_newMenuItem(menu, title);
    if (item == nullptr) return luaL_error(L, "not enough memory");
    // The kind has to be set before the initial value is applied, because setValueFrom chooses its
    // conversion by it.
    item->kind = kind;
    if (kind == kMenuItemOptions) {
        // The option strings stay anchored in the table while they are copied.
        auto* titles = static_cast<QVPtrArray*>(qv_calloc(1, sizeof(QVPtrArray)));
        if (titles != nullptr) {
            qv_ptrArray_init(titles, uint16_t(options));
            item->optionTitles = titles;
            for (int i = 1; i <= options; ++i) {
                lua_rawgeti(L, 3, i);
                char* copy = qv_strdup(lua_tostring(L, -1));
                lua_pop(L, 1);
                // The array keeps the copy only when the add succeeds; otherwise the copy is freed
                // here and the title is left out. Option indexes follow the stored titles, so
                // later ones then move down by one.
                if (copy == nullptr || !qv_ptrArray_add(titles, copy)) qv_free(copy);
            }
        }
    }
    if (valueIndex != 0) {
        const int type = lua_type(L, valueIndex);
        // An argument of another type is skipped, not refused, so the initial value may be left
        // out: in addCheckmarkMenuItem("Sound", f) argument 3 is the function, which is ignored
        // here and becomes the callback below.
        const bool takes = kind == kMenuItemCheckmark ? type == LUA_TBOOLEAN || type == LUA_TNUMBER
                                                      : type == LUA_TSTRING || type == LUA_TNUMBER;
        if (takes) setValueFrom(L, item, valueIndex);
    }
    // The steps above leave the stack as they found it, so its top is still the last argument.
    // This must come before pushItem, which puts the new object there.
    setCallbackFromTop(L, item);
    pushItem(L, item);
    // The second result is nil on success, matching the nil and message of the failures.
    lua_pushnil(L);
    return 2;
}

int menu_addMenuItem(lua_State* L) { return addItem(L, kMenuItemPlain, 0); }
int menu_addCheckmarkMenuItem(lua_State* L) { return addItem(L, kMenuItemCheckmark, 3); }
int menu_addOptionsMenuItem(lua_State* L) { return addItem(L, kMenuItemOptions, 4); }

int menu_removeMenuItem(lua_State* L)
{
    QVMenu* menu = selfMenu(L);
    qv_removeMenuItem(menu, itemAt(L, 2));
    return 0;
}

int menu_removeAllMenuItems(lua_State* L)
{
    qv_removeAllMenuItems(selfMenu(L));
    return 0;
}

int menu_getMenuItems(lua_State* L)
{
    QVMenu* menu = selfMenu(L);
    const int count = int(menu->items.count);
    lua_createtable(L, count, 0);
    // Creating the objects can run the collector, and with it finalizers written in Lua that may
    // change the menu, so the current count is tested again before each read.
    for (int i = 0; i < count && uint32_t(i) < menu->items.count; ++i) {
        pushItem(L, static_cast<QVMenuItem*>(menu->items.data[i]));
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

const luaL_Reg menuFunctions[] = {
    {"addMenuItem", menu_addMenuItem, 0},
    {"addCheckmarkMenuItem", menu_addCheckmarkMenuItem, 0},
    {"addOptionsMenuItem", menu_addOptionsMenuItem, 0},
    {"removeMenuItem", menu_removeMenuItem, 0},
    {"removeAllMenuItems", menu_removeAllMenuItems, 0},
    {"getMenuItems", menu_getMenuItems, 0},
    {nullptr, nullptr, 0},
};

// --- quorvane.menu.item -------------------------------------------------------------

int item_index(lua_State* L)
{
    QVMenuItem* item = itemAt(L, 1);
    luaL_getmetatable(L, kItemClass);
    lua_pushvalue(L, 2);
    // Methods and other entries of the class table come first, and only then the abbreviated
    // fields. "val" gives the value, "values" gives nil because it is longer than the name, and
    // the empty key gives the title, which is tested first.
    if (lua_rawget(L, -2) != LUA_TNIL) return 1;
    lua_pop(L, 2);
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    size_t len = 0;
    const char* key = lua_tolstring(L, 2, &len);
    if (lua_keyIsPrefixOf(key, len, "title")) {
        lua_pushstring(L, qv_getMenuItemTitle(item));
    } else if (lua_keyIsPrefixOf(key, len, "value")) {
        pushValue(L, item);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int item_newindex(lua_State* L)
{
    QVMenuItem* item = itemAt(L, 1);
    size_t len = 0;
    // A number key is not converted to text, so it goes to the error below; nothing can be stored
    // on an item except its title and value.
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (key != nullptr && lua_keyIsPrefixOf(key, len, "title")) {
        qv_setMenuItemTitle(item, luaL_checkstring(L, 3));
    } else if (key != nullptr && lua_keyIsPrefixOf(key, len, "value")) {
        setValueFrom(L, item, 3);
    } else {
        return luaL_error(L, "Could not set value for '%s' on quorvane.menu.item", luaL_tolstring(L, 2, nullptr));
    }
    return 0;
}

// Reached only through the class's finalizer guard (see luautil.h).
int item_gc(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    // This gives back the retain from pushItem. The callback reference belongs to the item, not to
    // this Lua object, so it is left alone.
    qv_releaseMenuItem(static_cast<QVMenuItem*>(obj->ptr));
    obj->ptr = nullptr;
    return 0;
}

int item_getTitle(lua_State* L)
{
    lua_pushstring(L, qv_getMenuItemTitle(itemAt(L, 1)));
    return 1;
}

int item_setTitle(lua_State* L)
{
    QVMenuItem* item = itemAt(L, 1);
    qv_setMenuItemTitle(item, luaL_checkstring(L, 2));
    return 0;
}

int item_getValue(lua_State* L)
{
    pushValue(L, itemAt(L, 1));
    return 1;
}

int item_setValue(lua_State* L)
{
    QVMenuItem* item = itemAt(L, 1);
    setValueFrom(L, item, 2);
    return 0;
}

// The reference it replaces is released (the callback it held could
// otherwise never be collected).
int item_setCallback(lua_State* L)
{
    setCallbackFromTop(L, itemAt(L, 1));
    return 0;
}

const luaL_Reg itemFunctions[] = {
    {"__index", item_index, 0},
    {"__newindex", item_newindex, 0},
    {"__gc", item_gc, 0},
    {"getTitle", item_getTitle, 0},
    {"setTitle", item_setTitle, 0},
    {"getValue", item_getValue, 0},
    {"setValue", item_setValue, 0},
    {"setCallback", item_setCallback, 0},
    {nullptr, nullptr, 0},
};

int getSystemMenu(lua_State* L)
{
    QVMenu* menu = qv_getSystemMenu();
    if (menu == nullptr) return luaL_error(L, "not enough memory");
    // The menu class has no finalizer, so collecting this object leaves the system menu as it is.
    newObjectUserdataWithOwnership(L, menu, kMenuClass, 0, 0, 0);
    return 1;
}

}  // namespace

extern "C" {

void tx_registerMenu(lua_State* L)
{
    lua_addFunction(L, getSystemMenu, "quorvane.getSystemMenu");
    // The menu class goes first: registering the item class looks up quorvane.menu and would
    // create a plain table there, which the menu class would then replace, losing the item entry.
    lua_registerClass(L, kMenuClass, menuFunctions, nullptr, 0);
    lua_registerClass(L, kItemClass, itemFunctions, nullptr, 0);
}

int tx_menu_callItemLua(QVMenuItem* item)
{
    // Returns 1 only when the callback failed; an item without a callback gives 0, just like a
    // call that succeeded.
    if (L == nullptr || item == nullptr || item->luaReference == -2) return 0;
    lua_State* state = L;
    const int top = lua_gettop(state);
    lua_rawgeti(state, LUA_REGISTRYINDEX, item->luaReference);
    int nargs = 0;
    // The callback gets the chosen title for an options item, a boolean for a checkmark item and
    // no argument for a plain one.
    if (item->kind == kMenuItemOptions) {
        const char* title = optionTitle(item, item->value);
        if (title != nullptr)
            lua_pushstring(state, title);
        else
            lua_pushnil(state);
        nargs = 1;
    } else if (item->kind == kMenuItemCheckmark) {
        lua_pushboolean(state, item->value != 0);
        nargs = 1;
    }
    const int status = lua_execOnThread(state, nargs, 0, 1);
    // The error is saved before the stack is cut back to its old height, which removes whatever
    // the call left on it.
    if (status != 0) qv_saveLuaError();
    lua_settop(state, top);
    return status != 0 ? 1 : 0;
}

int tx_menu_copyLuaReference(int reference)
{
    if (L == nullptr || reference == -2) return -2;
    // The copy is a second registry slot for the same value, so both references can be released
    // independently and each needs its own release.
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void tx_menu_releaseLuaReference(int reference)
{
    if (L != nullptr && reference != -2) luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

}
