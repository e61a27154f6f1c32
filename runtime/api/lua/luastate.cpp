// The game's Lua state: creation on the game heap, the quorvane table and
// every module in a fixed order, the game's metadata, the system
// information and the launch arguments, the version check, the two
// persistent coroutines, and the globals print and load.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api/datafile.h"
#include "api/gameapi.h"
#include "api/lifecycle_hooks.h"
#include "api/lua/lua_json.h"
#include "api/lua/luarun.h"
#include "api/lua/luastate.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/qvzload.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/gamepanic.h"
#include "lua/lauxlib.h"
#include "lua/lualib.h"
#include "lua/state.h"
#include "net/metadata.h"
#include "platform/platform.h"

// Read by luaPrint when it ends a line: 1 adds a newline after the output, 0 leaves the line open.
// lua_init puts it back to 1, so one game's setting doesn't reach the next.
uint8_t printNewline = 1;

// The C API's sprite and Lua tables are built on these bindings, and the
// C API's table names them only weakly: every program with the bindings
// carries them.
extern "C" const struct qv_sprite qv_sprite_ex;
extern "C" const struct qv_lua qv_lua_ex;
[[gnu::used]] static const void* const cTablesOfTheBindings[] = {&qv_sprite_ex, &qv_lua_ex};

namespace {

const int kArgumentMax = 1023;
// The text the last refusal of lua_init printed, for the host's error box.
char refusalExplanation[512] = "";
#ifndef QV_SOURCE_REVISION
// Used when the build defines no revision. It reaches games as quorvane.systemInfo.commit.
#define QV_SOURCE_REVISION "local"
#endif

// --- The interpreter's C API as the life cycle calls it -------------------

int hookPcallk(lua_State* s, int nargs, int nresults, int errfunc, intptr_t ctx, void* k)
{
    return lua_pcallk(s, nargs, nresults, errfunc, lua_KContext(ctx), reinterpret_cast<lua_KFunction>(k));
}
void hookSettop(lua_State* s, int idx) { lua_settop(s, idx); }
int32_t hookTointegerx(lua_State* s, int idx, int* isnum) { return lua_tointegerx(s, idx, isnum); }
void hookPushinteger(lua_State* s, int32_t n) { lua_pushinteger(s, n); }
void hookPushcclosure(lua_State* s, QVLuaCFunction f, int n) { lua_pushcclosure(s, f, n); }
QVLuaHook hookGethook(lua_State* s) { return reinterpret_cast<QVLuaHook>(lua_gethook(s)); }
void hookSethook(lua_State* s, QVLuaHook f, int mask, int count)
{
    lua_sethook(s, reinterpret_cast<lua_Hook>(f), mask, count);
}
// Lua's public API has a setter for the warning function but no getter, so this reads the global
// state directly. That state is shared by all coroutines, so any thread of the game gives the same
// answer. A null ud skips the user data.
QVLuaWarnFunction hookGetwarnf(lua_State* s, void** ud)
{
    if (ud != nullptr) *ud = G(s)->ud_warn;
    return G(s)->warnf;
}
void hookSetwarnf(lua_State* s, QVLuaWarnFunction f, void* ud) { lua_setwarnf(s, f, ud); }
void hookUnref(lua_State* s, int ref) { luaL_unref(s, LUA_REGISTRYINDEX, ref); }
void hookStepwhile(lua_State* s, int (*test)(void)) { luaC_stepwhile(s, test); }

// The entries are matched to QVLuaHooks by position alone. Two neighbours of the same type, such
// as lua_gethookmask and lua_gethookcount, would still compile if swapped, so keep the order in
// step with the struct.
const QVLuaHooks kInterpreterHooks = {
    lua_gettop,        hookSettop,      lua_type,        lua_tolstring,     lua_touserdata,
    hookTointegerx,    lua_pushnil,     hookPushinteger, lua_pushstring,    lua_pushlightuserdata,
    hookPushcclosure,  lua_rotate,      hookPcallk,      lua_newthread,     lua_xmove,
    lua_seterrfunc,    lua_resetthread, hookGethook,     lua_gethookmask,   lua_gethookcount,
    hookSethook,       hookGetwarnf,    hookSetwarnf,    hookUnref,         hookStepwhile,
};

// --- Globals -----------------------------------------------------------------

int luaPrint(lua_State* s)
{
    const int n = lua_gettop(s);
    // Looked up on every call, so a tostring redefined by the game takes effect. It sits at n + 1,
    // and the loop uses that absolute index because the buffer may keep its own slot above it.
    lua_getglobal(s, "tostring");
    // Decided once per call: a tostring that runs Lua code can't switch the output path halfway,
    // when the buffer might not have been initialised.
    const bool toLog = tx_getPrintCallback() != nullptr;
    luaL_Buffer line;
    if (toLog) luaL_buffinit(s, &line);
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(s, n + 1);
        lua_pushvalue(s, i);
        lua_call(s, 1, 1);
        size_t len = 0;
        const char* text = lua_tolstring(s, -1, &len);
        if (text == nullptr) return luaL_error(s, "'tostring' must return a string to 'print'");
        if (toLog) {
            if (i > 1) luaL_addchar(&line, '\t');
            luaL_addvalue(&line);
        } else {
            fputc('\t', stdout);
            fwrite(text, 1, len, stdout);
            lua_pop(s, 1);
        }
    }
    if (toLog) {
        if (printNewline) luaL_addchar(&line, '\n');
        luaL_pushresult(&line);
        tx_log(lua_tostring(s, -1));
    } else {
        if (printNewline) fputc('\n', stdout);
        fflush(stdout);
    }
    return 0;
}

// load(text, count [, env]) compiles at most count bytes: for "abc", a count of 2 compiles "ab",
// 10 is cut to 3 and -1 becomes 0. The single result is the compiled function or, on failure, the
// message luaL_loadbufferx left on top.
int luaLoad(lua_State* s)
{
    size_t len = 0;
    const char* text = luaL_checklstring(s, 1, &len);
    lua_Integer count = luaL_checkinteger(s, 2);
    if (count < 0) count = 0;
    if (size_t(count) < len) len = size_t(count);
    const bool hasEnv = lua_gettop(s) >= 3;
    if (luaL_loadbufferx(s, text, len, "[loaded chunk]", nullptr) == LUA_OK && hasEnv) {
        lua_pushvalue(s, 3);
        // Upvalue 1 of a loaded text chunk is its _ENV, so this gives the chunk its own globals.
        // lua_setupvalue pops the value only when it succeeds; with no such upvalue the table must
        // be popped here, or it would be returned instead of the function.
        if (lua_setupvalue(s, -2, 1) == nullptr) lua_pop(s, 1);
    }
    return 1;
}

int quorvaneExit(lua_State*)
{
    quorvane_restart();
    return 0;
}

int quorvaneReboot(lua_State*)
{
    // Settings are written out before the switch to the launcher is requested.
    qv_flushSettings();
    switchToGame("/System/Launcher.qvx", nullptr);
    return 0;
}

// Expects the table on top; the pushed value moves it to -2, and lua_setfield pops the value
// again.
void setIntegerField(lua_State* s, const char* name, lua_Integer value)
{
    lua_pushinteger(s, value);
    lua_setfield(s, -2, name);
}

// A null value leaves the field unset, so Lua reads nil and not an empty string.
void setStringField(lua_State* s, const char* name, const char* value)
{
    if (value == nullptr) return;
    lua_pushstring(s, value);
    lua_setfield(s, -2, name);
}

// The name of the path component that ends in ".qvx", without it.
void setNameFromPath(lua_State* s, const char* path)
{
    // Takes the first match: "/Games/Foo.qvx/qvxinfo" gives "Foo". A path without ".qvx", such as
    // the plain "qvxinfo" lua_init passes, sets no name.
    const char* ext = strstr(path, ".qvx");
    if (ext == nullptr) return;
    const char* start = ext;
    while (start > path && start[-1] != '/') --start;
    lua_pushlstring(s, start, size_t(ext - start));
    lua_setfield(s, -2, "name");
}

// Appends the argument in the buffer to the table on top.
void appendArgument(lua_State* s, const char* text, size_t len)
{
    const lua_Integer n = lua_Integer(lua_rawlen(s, -1));
    lua_pushlstring(s, text, len);
    lua_rawseti(s, -2, n + 1);
}

void version(lua_State* s)
{
    // 68 is Lua's size signature, sizeof(lua_Integer) * 16 + sizeof(lua_Number): 4 * 16 + 4, for
    // 32-bit integers and floats. A core built with other number sizes raises an error here.
    luaL_checkversion_(s, LUA_VERSION_NUM, 68);
}

}  // namespace

extern "C" {

void tx_installInterpreterHooks(void) { qv_setLuaHooks(&kInterpreterHooks); }

int tx_print(struct lua_State* state) { return luaPrint(state); }

// Leaves exactly one value on the stack, the metadata table or nil, so the caller can store it
// with lua_setfield either way. A missing file, a failed allocation and a short read all give nil.
void lua_loadMetadataTable(lua_State* s, const char* path)
{
    const int size = sd_filesize(path);
    SDFileHandle* file = size >= 0 ? sd_open(path, kSDOpenRead) : nullptr;
    if (file == nullptr) {
        lua_pushnil(s);
        return;
    }
    char* text = static_cast<char*>(qv_malloc(size_t(size) + 1));
    int got = 0;
    // A read may return fewer bytes than asked for, so this repeats until the full size is in. A
    // result of zero or less ends it, and the got != size check then rejects the partial text.
    while (text != nullptr && got < size) {
        const int n = sd_read(file, text + got, uint32_t(size - got));
        if (n <= 0) break;
        got += n;
    }
    sd_close(file);
    if (text == nullptr || got != size) {
        qv_free(text);
        lua_pushnil(s);
        return;
    }
    QVMetadata meta;
    qv_loadMetadata(&meta, text, size);
    qv_free(text);

    lua_newtable(s);
    setIntegerField(s, "qvxversion", meta.qvxversion);
    setStringField(s, "name", meta.name);
    if (meta.name == nullptr) setNameFromPath(s, path);
    setStringField(s, "author", meta.author);
    setStringField(s, "description", meta.description);
    setStringField(s, "imagePath", meta.imagePath);
    setStringField(s, "launchSoundPath", meta.launchSoundPath);
    setStringField(s, "musicPath", meta.musicPath);
    setStringField(s, "bundleID", meta.bundleID);
    setStringField(s, "contentWarning", meta.contentWarning);
    setStringField(s, "contentWarning2", meta.contentWarning2);
    setStringField(s, "version", meta.version);
    // Tests the running game's version, not the one just parsed. Games up to 11299 get buildNumber
    // as a number, 0 when it is absent or not numeric; later ones get the string itself, or no
    // field.
    if (qvxversion <= 11299) {
        lua_Number number = 0;
        if (meta.buildNumber != nullptr) {
            lua_pushstring(s, meta.buildNumber);
            int isnum = 0;
            number = lua_tonumberx(s, -1, &isnum);
            if (!isnum) number = 0;
            lua_pop(s, 1);
        }
        lua_pushnumber(s, number);
        lua_setfield(s, -2, "buildNumber");
    } else {
        setStringField(s, "buildNumber", meta.buildNumber);
    }
    // Lua has copied each string by now, so the parsed fields can be released.
    qv_freeMetadata(meta);
}

void lua_loadSDKInfoTable(lua_State* s)
{
    lua_createtable(s, 0, 5);
    setStringField(s, "sdk", "3.1.1");
    setStringField(s, "commit", QV_SOURCE_REVISION);
    setStringField(s, "buildtime", "260722");
    // Encoded as major * 10000 + minor * 100 + patch, so 3.1.1 is 30101. The limits in lua_init
    // and the 3, 1 in its message repeat these values; change them together.
    setIntegerField(s, "qvxversion", 30101);
    setIntegerField(s, "qvxcompatversion", 10000);
}

void addCommandLineArgs(lua_State* s)
{
    lua_getglobal(s, "quorvane");
    lua_newtable(s);
    const char* loadname = getLoadname();
    lua_pushstring(s, loadname != nullptr ? loadname : "");
    lua_rawseti(s, -2, 1);

    const char* args = qv_getLaunchArgs();
    if (args != nullptr) {
        char current[kArgumentMax + 1];
        size_t len = 0;
        bool quoted = false;
        for (const char* p = args; *p != '\0'; ++p) {
            char c = *p;
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c == '\\') {
                // A backslash at the very end has nothing to escape; stopping here keeps p from
                // stepping past the terminator.
                if (p[1] == '\0') break;
                c = *++p;
            } else if (c == ' ' && !quoted) {
                appendArgument(s, current, len);
                len = 0;
                quoted = false;
                continue;
            }
            // Bytes beyond 1023 are dropped and parsing goes on, so an overlong argument is cut
            // and those after it still arrive.
            if (len < size_t(kArgumentMax)) current[len++] = c;
        }
        // The last argument has no space after it to trigger the append.
        if (len > 0) appendArgument(s, current, len);
    }
    lua_setfield(s, -2, "argv");
    lua_pop(s, 1);
}

// Runs after luaL_openlibs, because the print and load registered here replace the standard ones.
// The quorvane table is made before the modules are registered.
void tx_lua_glue_init(lua_State* s)
{
    version(s);
    lua_createtable(s, 0, 52);
    luaL_setfuncs(s, tx_quorvaneFunctions(), 0);
    setIntegerField(s, "isSimulator", 1);
    lua_setglobal(s, "quorvane");

    lua_getglobal(s, "quorvane");
    // Each button is a separate bit, so a set of buttons fits in one integer: Up and A together
    // are 36.
    setIntegerField(s, "kButtonA", 32);
    setIntegerField(s, "kButtonB", 16);
    setIntegerField(s, "kButtonUp", 4);
    setIntegerField(s, "kButtonDown", 8);
    setIntegerField(s, "kButtonLeft", 1);
    setIntegerField(s, "kButtonRight", 2);
    // Games built for versions before 30100 see nil for these names.
    if (qvxversion > 30099) {
        setIntegerField(s, "kLanguageEnglish", 0);
        setIntegerField(s, "kLanguageJapanese", 1);
    }
    lua_pop(s, 1);

    if (qv_isSystemGame()) {
        lua_addFunction(s, quorvaneExit, "quorvane.exit");
        lua_addFunction(s, quorvaneReboot, "quorvane.reboot");
    }

    lua_register(s, "print", luaPrint);
    lua_register(s, "load", luaLoad);
    lua_pushnil(s);
    lua_pushcclosure(s, tx_import, 1);
    lua_setglobal(s, "import");

    tx_registerGraphics(s);
    tx_registerVideo(s);
    tx_registerGeometry(s);
    tx_registerInput(s);
    tx_registerMenu(s);
    tx_registerSprite(s);
    tx_registerFilesystem(s);
    tx_registerSound(s);
    tx_registerDatastore(s);
    tx_registerScoreboards(s);
    tx_registerPathfinder(s);
    tx_registerVESK(s);
    if (qvxversion > 20699) tx_registerNetwork(s);
    registerJSON(s);
    registerSimulator(s);
}

const char* lua_getRefusalExplanation(void) { return refusalExplanation; }

struct lua_State* lua_init(char** errorText)
{
    if (errorText != nullptr) *errorText = nullptr;
    waitUntil = 0;
    importtableref = -2;
    isRunning = 0;
    printNewline = 1;
    tx_resetInputState();
    tx_installInterpreterHooks();
    lua_cleargamepanic();
    lua_installHeapHooks();
    lua_setloaderrorhooks(qv_clearLoadError, qv_getLoadError);

    lua_State* s = lua_newstate(qv_luarealloc, nullptr);
    if (s == nullptr) {
        if (errorText != nullptr) *errorText = strdup("Out of memory");
        return nullptr;
    }
    // The setup below runs outside any protected call, so an error in it ends in this panic
    // function. It has to be set before the libraries are opened.
    lua_atpanic(s, lua_gamepanic);
    luaL_openlibs(s);
    tx_lua_glue_init(s);

    lua_getglobal(s, "quorvane");
    lua_loadMetadataTable(s, "qvxinfo");
    lua_setfield(s, -2, "metadata");
    lua_loadSDKInfoTable(s);
    lua_setfield(s, -2, "systemInfo");
    lua_pop(s, 1);

    const char* refusal = nullptr;
    // Accepts 10000 to 30199. On refusal the caller gets null and a short tag in errorText,
    // allocated with strdup; the full explanation stays in refusalExplanation. For 30200 the
    // message shows 3.2, from 30200 / 10000 and 30200 / 100 % 100.
    if (qvxversion <= 9999) {
        snprintf(refusalExplanation, sizeof refusalExplanation,
                 "This game was built with an old version of the SDK.\n\nThe Quorvane OS has introduced an "
                 "incompatible change since this QVX file was compiled. (QVX version is %d, but the OS is "
                 "compatible with %d and up.)\n\nPlease update and try again. Thanks!",
                 int(qvxversion), 10000);
        refusal = "<game_incompatible>";
    } else if (qvxversion >= 30200) {
        snprintf(refusalExplanation, sizeof refusalExplanation,
                 "The Quorvane OS is too old to run this game.\n\nThe QVX file was compiled against a newer "
                 "version of the SDK than this OS supports. (OS version: %d.%d, QVX version: %d.%d.)\n\nPlease "
                 "update and try again. Thanks!",
                 3, 1, int(qvxversion / 10000), int(qvxversion / 100 % 100));
        refusal = "<os_incompatible>";
    }
    if (refusal != nullptr) {
        fputs(refusalExplanation, stdout);
        fputc('\n', stdout);
    }
    if (refusal != nullptr) {
        fflush(stdout);
        lua_close(s);
        // Closing the state freed its coroutines, so the global must not keep pointing at one.
        updateThread = nullptr;
        if (errorText != nullptr) *errorText = strdup(refusal);
        return nullptr;
    }

    updateThread = lua_newthread(s);
    // luaL_ref pops the thread and anchors it in the registry. Without that the collector could
    // free the coroutine while updateThread still points to it.
    threadref = luaL_ref(s, LUA_REGISTRYINDEX);
    lua_newthread(s);
    // No pointer is kept for this one; it is reached through its registry reference.
    handlerref = luaL_ref(s, LUA_REGISTRYINDEX);

    addCommandLineArgs(s);
    isRunning = 0;
    return s;
}

}
