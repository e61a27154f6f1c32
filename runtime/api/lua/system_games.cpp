// The game library as the launcher and the other system games see it: the
// class quorvane.system.game over the library's records, the list, group,
// download and sync functions added to quorvane.system, and the two native
// calls the simulator's menu makes (the game selected in the launcher, and
// "wrapping" it).
//
// A game object never owns its record: the library frees records when it
// reloads the list, deletes a game or syncs. Each object therefore keeps the
// record's serial number beside the pointer and asks the library whether
// that record is still live before every use; a stale object reads nil and
// changes nothing.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/framewatch.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/downloads.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/simple_http.h"
#include "platform/platform.h"

namespace {

constexpr const char* kGameClass = "quorvane.system.game";

// Sits directly after the LuaObject header in each game userdata. The serial is a copy taken when
// the object was made, and it is 0 when the object was made for a null record.
struct GameHandle {
    uint32_t serial;
};

// The value is a reference into the Lua registry. Zero or more is a stored function, while -2 and
// -1 are Lua's own LUA_NOREF and LUA_REFNIL, so a test for ref >= 0 tells whether a callback is
// waiting.
int32_t updateGameListRef = -2;  // the pending loadGameList callback

// --- Game objects ----------------------------------------------------------------

void pushGame(lua_State* L, QVGameInfo* game)
{
    // The requested size covers the header plus a GameHandle, and obj + 1 below is where that
    // extra room starts. A larger GameHandle is covered by the sizeof, but every reader must go on
    // finding it at obj + 1.
    LuaObject* obj = newObjectUserdataWithOwnership(L, game, kGameClass, 0, int(kLuaObjectHeaderSize + sizeof(GameHandle)), 0);
    reinterpret_cast<GameHandle*>(obj + 1)->serial = game != nullptr ? game->serial : 0;
}

// The live record of the object at index, or null when the library freed it.
QVGameInfo* gameAt(lua_State* L, int index)
{
    LuaObject* obj = lua_checkObject(L, index, kGameClass);
    auto* game = static_cast<QVGameInfo*>(obj->ptr);
    // The pointer may refer to freed memory, so it must not be dereferenced before this test. The
    // address alone would not settle it: if a record with serial 7 is freed and a new one with
    // serial 9 lands at the same address, an object still holding 7 must not pass for the new
    // game.
    return qv_isGameInfoLive(game, reinterpret_cast<GameHandle*>(obj + 1)->serial) ? game : nullptr;
}

// Wrapped games count as installed, so they show up in the installed lists as well as the wrapped
// ones.
bool isInstalled(const QVGameInfo* game)
{
    return game->installedState == kQVGameStateInstalled || game->installedState == kQVGameStateFreshlyInstalled;
}

bool isWrapped(const QVGameInfo* game) { return game->installedState == kQVGameStateFreshlyInstalled; }

// The list is fetched anew on each call and the index is not checked, so callers keep index below
// the list's count. Do not hold the returned pointer across a call that can reload the list.
QVGameGroup* groupAt(uint32_t index) { return static_cast<QVGameGroup*>(qv_getGameList()->data[index]); }
QVGameInfo* gameIn(QVGameGroup* group, uint32_t index) { return static_cast<QVGameInfo*>(group->games.data[index]); }

// The record's own (non-custom) group, where its files are written.
QVGameGroup* ownGroup(QVGameInfo* game) { return qv_groupForPath(qv_getGameInfoPath(game)); }

// Saves a record after a change. The group is looked up from the game's path and may be null; the
// group's list file is then skipped, though the record's own write is still attempted. Callers
// pass groupListToo as false only for the data folder size.
void writeRecord(QVGameInfo* game, bool groupListToo)
{
    QVGameGroup* group = ownGroup(game);
    qv_writeGameInfo(game, group);
    if (groupListToo && group != nullptr) qv_writeGameListInfoForGroup(group, 0);
}

// Methods and class constants are found first in the class metatable, and only then is the key
// tried as a field of the record. A method therefore hides a field of the same name, and a stale
// object still finds its methods, which deal with the missing record themselves.
int game_index(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    luaL_getmetatable(L, kGameClass);
    lua_pushvalue(L, 2);
    // The metatable is still below the result here. That does no harm, since Lua takes only the
    // top value when 1 is returned.
    if (lua_rawget(L, -2) != LUA_TNIL) return 1;
    // Drops the nil from the lookup and the metatable, so that the arguments are back at the top
    // of the stack.
    lua_pop(L, 2);
    // The type is tested rather than converted because lua_tolstring would turn a number key into
    // a string in place.
    if (game == nullptr || lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    size_t len = 0;
    const char* key = lua_tolstring(L, 2, &len);
    // The tests run in order and the first match decides, so a new field's place in the chain
    // matters. None of these reads calls qv_loadRemainingGameInfoDetails, unlike getTitle and the
    // other getters built with loadDetails.
    if (lua_keyIsPrefixOf(key, len, "title"))
        lua_pushstringornil(L, qv_getGameInfoTitle(game));
    else if (lua_keyIsPrefixOf(key, len, "installedState"))
        lua_pushinteger(L, qv_getGameInfoInstalledState(game));
    else if (lua_keyIsPrefixOf(key, len, "downloadState"))
        lua_pushinteger(L, qv_getGameInfoDownloadState(game));
    else if (lua_keyIsPrefixOf(key, len, "bundleID"))
        lua_pushstringornil(L, qv_getGameInfoBundleID(game));
    else if (lua_keyIsPrefixOf(key, len, "path"))
        lua_pushstringornil(L, qv_getGameInfoPath(game));
    else if (lua_keyIsPrefixOf(key, len, "diskSize"))
        lua_pushinteger(L, qv_getGameInfoDiskSize(game));
    else if (lua_keyIsPrefixOf(key, len, "dataFolderSize"))
        lua_pushinteger(L, qv_getGameInfoDataFolderSize(game));
    else if (lua_keyIsPrefixOf(key, len, "studio"))
        lua_pushstringornil(L, qv_getGameInfoStudio(game));
    else if (lua_keyIsPrefixOf(key, len, "version"))
        lua_pushstringornil(L, qv_getGameInfoVersion(game));
    else if (lua_keyIsPrefixOf(key, len, "downloadTotalBytes"))
        lua_pushinteger(L, qv_getGameInfoDownloadTotalBytes(game));
    else
        lua_pushnil(L);
    return 1;
}

int32_t checkInt32(lua_State* L, int index) { return int32_t(luaL_checkinteger(L, index)); }

// Only the two sizes can be assigned; any other key raises a Lua error, even on a stale object.
// For a stale object the new value is still checked, then dropped.
int game_newindex(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    size_t len = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (key != nullptr && lua_keyIsPrefixOf(key, len, "diskSize")) {
        const int32_t size = checkInt32(L, 3);
        // The setter's result decides whether anything goes to disk, so an assignment it answers
        // with 0 costs no file write.
        if (game != nullptr && qv_setGameInfoDiskSize(game, size)) writeRecord(game, true);
    } else if (key != nullptr && lua_keyIsPrefixOf(key, len, "dataFolderSize")) {
        const int32_t size = checkInt32(L, 3);
        if (game != nullptr && qv_setGameInfoDataFolderSize(game, size)) writeRecord(game, false);
    } else {
        // The key may be of any type here, so luaL_tolstring is used to make printable text of it.
        // luaL_error does not return; the return only tells the compiler so.
        return luaL_error(L, "Could not set value for '%s' on quorvane.system.game", luaL_tolstring(L, 2, nullptr));
    }
    return 0;
}

// Getters: the text or nil; some load the record's remaining details first.
template <const char* (*get)(QVGameInfo*), bool loadDetails>
int game_text(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    // The loading must come before get runs, since get reads from the same record. With
    // loadDetails false the text comes from what the record already holds.
    if (game != nullptr && loadDetails) qv_loadRemainingGameInfoDetails(game);
    lua_pushstringornil(L, game != nullptr ? get(game) : nullptr);
    return 1;
}

// One body for the numeric getters. T lets getters with different return types share it, and each
// result is widened to a Lua integer. A stale object gives nil, which a script can tell apart from
// a real value of 0.
template <typename T, T (*get)(QVGameInfo*)>
int game_integer(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    if (game == nullptr)
        lua_pushnil(L);
    else
        lua_pushinteger(L, lua_Integer(get(game)));
    return 1;
}

// A record without a UUID gets one (the library makes it unique).
int game_getUUID(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    lua_pushstringornil(L, game != nullptr ? qv_getGameInfoUUID(game) : nullptr);
    return 1;
}

// The state is read before the record is tested, so a call without a number fails the same way for
// live and stale objects. Only a live record whose setter returns nonzero is written, together
// with its group's list.
int game_setInstalledState(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const int state = int(luaL_checkinteger(L, 2));
    if (game != nullptr && qv_setGameInfoInstalledState(game, state, 1)) writeRecord(game, true);
    return 0;
}

int game_setDownloadState(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const int state = int(luaL_checkinteger(L, 2));
    if (game != nullptr && qv_setGameInfoDownloadState(game, state, 1)) writeRecord(game, true);
    return 0;
}

int game_setDiskSize(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const int32_t size = checkInt32(L, 2);
    if (game != nullptr && qv_setGameInfoDiskSize(game, size)) writeRecord(game, true);
    return 0;
}

int game_setDataFolderSize(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const int32_t size = checkInt32(L, 2);
    // Passes false, as the dataFolderSize assignment does: this size is saved with the record only
    // and the group's list file is left alone.
    if (game != nullptr && qv_setGameInfoDataFolderSize(game, size)) writeRecord(game, false);
    return 0;
}

int game_hasDownloadURL(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const char* url = game != nullptr ? qv_getGameInfoURL(game) : nullptr;
    // An empty URL counts as no URL, so the answer is always a plain boolean, and false for a
    // stale object.
    lua_pushboolean(L, url != nullptr && url[0] != '\0');
    return 1;
}

// Progress while this game is the current download and downloading.
bool isDownloading(QVGameInfo* game)
{
    // Both conditions are needed. The game can be the library's current download while in another
    // state, and a record marked as downloading need not be the current one.
    return game != nullptr && qv_getCurrentDownloadGame() == game &&
           game->downloadState == kQVGameDownloadStateDownloading;
}

// Pushes two values in either case, so a script can always write "local done, total = ..." and
// test done for nil.
int pushProgress(lua_State* L, bool known, int done, int total)
{
    if (!known) {
        lua_pushnil(L);
        lua_pushnil(L);
    } else {
        lua_pushinteger(L, done);
        lua_pushinteger(L, total);
    }
    return 2;
}

int game_getDownloadProgress(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    int done = 0, total = 0;
    const bool known = isDownloading(game);
    // The call takes no game: it reports on the current transfer whichever game that is. The
    // isDownloading test is what ties the numbers to this object, so it must come first. The total
    // arrives through the pointer and the done count as the result.
    if (known) done = qv_http_getDownloadProgress(&total);
    return pushProgress(L, known, done, total);
}

int game_getUnzipProgress(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    int done = 0, total = 0;
    const bool known = isDownloading(game);
    if (known) qv_game_getUnzipProgress(&done, &total);
    return pushProgress(L, known, done, total);
}

int game_setSuppressContentWarning(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    // Follows Lua truth: nil, false or a missing argument clears the flag, and anything else sets
    // it, including 0.
    const int flag = lua_toboolean(L, 2);
    if (game != nullptr) qv_setSuppressContentWarning(game, flag);
    return 0;
}

int game_getSuppressContentWarning(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    // Stale gives nil rather than false, so a script can tell "no such game any more" from
    // "warning not suppressed".
    if (game == nullptr)
        lua_pushnil(L);
    else
        lua_pushboolean(L, qv_getGameInfoSuppressContentWarning(game));
    return 1;
}

int game_updateLastLaunchedDate(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    if (game != nullptr && qv_setGameInfoLastLaunchedDate(game, secondsSinceEpoch(nullptr))) writeRecord(game, true);
    return 0;
}

int game_loadAllGameData(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    // Loads at once what the loadDetails getters would otherwise load on first use.
    if (game != nullptr) qv_loadRemainingGameInfoDetails(game);
    return 0;
}

// These entries form the class metatable, which is also where game_index looks methods up, so
// adding a line here is enough to add a method. Of the text getters, only getRawTitle and getPath
// skip loading the details. The null entry ends the table and must stay last.
const luaL_Reg gameFunctions[] = {
    {"__index", game_index, 0},
    {"__newindex", game_newindex, 0},
    {"getUUID", game_getUUID, 0},
    {"getTitle", game_text<qv_getGameInfoTitle, true>, 0},
    {"getRawTitle", game_text<qv_getGameInfoRawTitle, false>, 0},
    {"getStudio", game_text<qv_getGameInfoStudio, true>, 0},
    {"getBundleID", game_text<qv_getGameInfoBundleID, true>, 0},
    {"getPath", game_text<qv_getGameInfoPath, false>, 0},
    {"getVersion", game_text<qv_getGameInfoVersion, true>, 0},
    {"getImagePath", game_text<qv_getGameInfoImagePath, true>, 0},
    {"getInstalledState", game_integer<int, qv_getGameInfoInstalledState>, 0},
    {"getDownloadState", game_integer<int, qv_getGameInfoDownloadState>, 0},
    {"getDiskSize", game_integer<int32_t, qv_getGameInfoDiskSize>, 0},
    {"getDataFolderSize", game_integer<int32_t, qv_getGameInfoDataFolderSize>, 0},
    {"setInstalledState", game_setInstalledState, 0},
    {"setDownloadState", game_setDownloadState, 0},
    {"setDiskSize", game_setDiskSize, 0},
    {"setDataFolderSize", game_setDataFolderSize, 0},
    {"hasDownloadURL", game_hasDownloadURL, 0},
    {"getDownloadProgress", game_getDownloadProgress, 0},
    {"getUnzipProgress", game_getUnzipProgress, 0},
    {"setSuppressContentWarning", game_setSuppressContentWarning, 0},
    {"getSuppressContentWarning", game_getSuppressContentWarning, 0},
    {"getDateAdded", game_integer<uint32_t, qv_getGameInfoAddedDate>, 0},
    {"getLastLaunchedDate", game_integer<uint32_t, qv_getGameInfoLastLaunchedDate>, 0},
    {"updateLastLaunchedDate", game_updateLastLaunchedDate, 0},
    {"getIncludedFlag", game_integer<int, qv_getGameInfoIncludedFlag>, 0},
    {"loadAllGameData", game_loadAllGameData, 0},
    {nullptr, nullptr, 0},
};

// Uses the C name both as text and as value, so the name seen by scripts cannot drift from the one
// in the header.
#define QV_GAME_CONSTANT(name) {#name, kRegConstantInt, {.i = name}, 0}
// The sort constants are the values a script passes as the first argument of getGameListSorted and
// getInstalledGameListSorted, and the state constants go to setInstalledState and
// setDownloadState. The null entry ends the table.
const RegConstant gameConstants[] = {
    QV_GAME_CONSTANT(kQVGameStateNeverInstalled),
    QV_GAME_CONSTANT(kQVGameStateInstalled),
    QV_GAME_CONSTANT(kQVGameStateFreshlyInstalled),
    QV_GAME_CONSTANT(kQVGameStateUninstalled),
    QV_GAME_CONSTANT(kQVGameDownloadStateNone),
    QV_GAME_CONSTANT(kQVGameDownloadStateDownloadAvailable),
    QV_GAME_CONSTANT(kQVGameDownloadStateQueued),
    QV_GAME_CONSTANT(kQVGameDownloadStateDownloading),
    QV_GAME_CONSTANT(kQVGameDownloadStateError),
    QV_GAME_CONSTANT(kQVGameDownloadStateNeedsFirmwareUpdate),
    QV_GAME_CONSTANT(kQVGameSortAlphabetically),
    QV_GAME_CONSTANT(kQVGameSortLastLaunchDate),
    QV_GAME_CONSTANT(kQVGameSortDateAdded),
    QV_GAME_CONSTANT(kQVGameSortDiskSize),
    QV_GAME_CONSTANT(kQVGameGroupTypeCustom),
    {nullptr, 0, {.i = 0}, 0},
};
#undef QV_GAME_CONSTANT

// --- Lists -------------------------------------------------------------------------

using GameFilter = bool (*)(const QVGameInfo*);
// Lets the unfiltered lists share the code of the filtered ones.
bool anyGame(const QVGameInfo*) { return true; }

// A group table: its games that pass the filter, then name, type and icon.
void pushGroupTable(lua_State* L, QVGameGroup* group, GameFilter filter)
{
    lua_newtable(L);
    // Counts only the games that pass, so the array part has no holes: if the first and third of
    // three games pass, they land at 1 and 2.
    lua_Integer n = 0;
    for (uint32_t i = 0; i < group->games.count; ++i) {
        QVGameInfo* game = gameIn(group, i);
        if (!filter(game)) continue;
        pushGame(L, game);
        lua_rawseti(L, -2, ++n);
    }
    // An unnamed group has no name field at all, so a script reads nil.
    if (group->name != nullptr) {
        lua_pushstring(L, group->name);
        lua_setfield(L, -2, "name");
    }
    lua_pushinteger(L, lua_Integer(group->type));
    lua_setfield(L, -2, "type");
    lua_pushinteger(L, group->icon);
    lua_setfield(L, -2, "customIconIndex");
}

bool hasGame(QVGameGroup* group, GameFilter filter)
{
    for (uint32_t i = 0; i < group->games.count; ++i)
        if (filter(gameIn(group, i))) return true;
    return false;
}

// The non-custom groups (with a game passing the filter when `onlyNonEmpty`).
int pushGroupTables(lua_State* L, GameFilter filter, bool onlyNonEmpty)
{
    lua_newtable(L);
    lua_Integer n = 0;
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        // A custom group only refers to games that also belong to another group, so listing it
        // here would show those games twice.
        if (group->type == kQVGameGroupTypeCustom) continue;
        if (onlyNonEmpty && !hasGame(group, filter)) continue;
        pushGroupTable(L, group, filter);
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// Finds a group of any type by name, ignoring case, so "GAMES" finds "Games". When several match,
// the one earliest in the list wins. A null name matches nothing.
QVGameGroup* firstGroupNamed(const char* name)
{
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; name != nullptr && g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        if (group->name != nullptr && strcasecmp(group->name, name) == 0) return group;
    }
    return nullptr;
}

// Same matching as firstGroupNamed, but it passes over groups of other types. A custom group is
// thus found even when an earlier non-custom group has the same name.
QVGameGroup* customGroupNamed(const char* name)
{
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; name != nullptr && g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom && group->name != nullptr && strcasecmp(group->name, name) == 0)
            return group;
    }
    return nullptr;
}

// Besides building the list, this marks records. The optional name picks a custom group whose
// games get the included flag, so that a script can show which games are already in that group.
int getGameList(lua_State* L)
{
    const char* name = luaL_optstring(L, 1, nullptr);
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        // Clears the marks left by an earlier call, in custom groups too. This has to finish for
        // all groups before any flag is set below.
        for (uint32_t i = 0; i < group->games.count; ++i) gameIn(group, i)->flags &= uint8_t(~kQVGameInfoFlagIncluded);
    }
    // With no name, or a name no custom group has, nothing is marked and every flag stays clear.
    if (QVGameGroup* custom = customGroupNamed(name)) {
        for (uint32_t i = 0; i < custom->games.count; ++i) gameIn(custom, i)->flags |= kQVGameInfoFlagIncluded;
    }
    return pushGroupTables(L, anyGame, false);
}

// The result is a list even though it holds one group at most: an unknown group, or one without a
// passing game, gives an empty table. Custom groups can be found here too, unlike in the lists
// made by pushGroupTables.
int pushGroupNamed(lua_State* L, GameFilter filter)
{
    QVGameGroup* group = firstGroupNamed(luaL_checkstring(L, 1));
    lua_newtable(L);
    if (group != nullptr && hasGame(group, filter)) {
        pushGroupTable(L, group, filter);
        lua_rawseti(L, -2, 1);
    }
    return 1;
}

int getGameListForGroupNamed(lua_State* L) { return pushGroupNamed(L, anyGame); }
int getInstalledGameListForGroupNamed(lua_State* L) { return pushGroupNamed(L, isInstalled); }
int getInstalledGameList(lua_State* L) { return pushGroupTables(L, isInstalled, true); }
int getWrappedGameList(lua_State* L) { return pushGroupTables(L, isWrapped, true); }

// Sorting: the comparisons of each order, with their tie rules. The sort is
// the C library's, which need not keep the order of equal games.
int titleCaseless(QVGameInfo* a, QVGameInfo* b)
{
    const char* ta = qv_getGameInfoRawTitle(a);
    const char* tb = qv_getGameInfoRawTitle(b);
    return ta == nullptr || tb == nullptr ? 0 : strcasecmp(ta, tb);
}

int titleWithCase(QVGameInfo* a, QVGameInfo* b)
{
    const char* ta = qv_getGameInfoRawTitle(a);
    const char* tb = qv_getGameInfoRawTitle(b);
    return ta == nullptr || tb == nullptr ? 0 : strcmp(ta, tb);
}

// Puts the larger value first: newestFirst(200, 100) is -1. It compares instead of subtracting
// because the difference of two uint32_t values, such as 3000000000 - 0, need not fit an int.
int newestFirst(uint32_t a, uint32_t b) { return a > b ? -1 : a < b ? 1 : 0; }

int byTitle(const void* a, const void* b)
{
    // qsort hands over pointers to the array's elements, and the elements are themselves record
    // pointers, hence the extra dereference here and in the other comparisons.
    return titleCaseless(*static_cast<QVGameInfo* const*>(a), *static_cast<QVGameInfo* const*>(b));
}

int byLastLaunch(const void* a, const void* b)
{
    QVGameInfo* ga = *static_cast<QVGameInfo* const*>(a);
    QVGameInfo* gb = *static_cast<QVGameInfo* const*>(b);
    const int order = newestFirst(ga->lastLaunched, gb->lastLaunched);
    // Games launched at the same second are ordered by title, ignoring case.
    return order != 0 ? order : titleCaseless(ga, gb);
}

int byDateAdded(const void* a, const void* b)
{
    QVGameInfo* ga = *static_cast<QVGameInfo* const*>(a);
    QVGameInfo* gb = *static_cast<QVGameInfo* const*>(b);
    const int order = newestFirst(ga->dateAdded, gb->dateAdded);
    return order != 0 ? order : titleCaseless(ga, gb);
}

// Known sizes (bit 31 clear) first, larger first.
int byDiskSize(const void* a, const void* b)
{
    QVGameInfo* ga = *static_cast<QVGameInfo* const*>(a);
    QVGameInfo* gb = *static_cast<QVGameInfo* const*>(b);
    // Any negative size means unknown. Sizes 500, -1 and 900 come out as 900, 500, -1.
    const bool knownA = ga->diskSize >= 0, knownB = gb->diskSize >= 0;
    if (knownA != knownB) return knownA ? -1 : 1;
    if (knownA && ga->diskSize != gb->diskSize) return ga->diskSize > gb->diskSize ? -1 : 1;
    // Reached for equal sizes or two unknown ones. Unlike the other orders this tie rule minds
    // case, so "Zoo" comes before "apple".
    return titleWithCase(ga, gb);
}

// Builds one flat list over all non-custom groups: it gathers the passing records in a temporary
// array, sorts that, and then makes the game objects in order.
int pushSortedList(lua_State* L, bool installedOnly)
{
    const lua_Integer order = luaL_checkinteger(L, 1);
    QVPtrArray* groups = qv_getGameList();
    size_t total = 0;
    // Counts every record, including custom groups and games filtered out later, so the total is
    // an upper limit for n and the loop below needs no bounds test.
    for (uint32_t g = 0; g < groups->count; ++g) total += groupAt(g)->games.count;
    // Asks for at least one slot, since malloc may return null for size 0 and an empty library
    // would then look like a failed allocation.
    auto** games = static_cast<QVGameInfo**>(qv_malloc((total > 0 ? total : 1) * sizeof(QVGameInfo*)));
    if (games == nullptr) return luaL_error(L, "out of memory");
    size_t n = 0;
    for (uint32_t g = 0; g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        const bool system = group->type == kQVGameGroupTypeSystem;
        for (uint32_t i = 0; i < group->games.count; ++i) {
            QVGameInfo* game = gameIn(group, i);
            // Some records of a system group are not meant to be shown; the library decides that
            // from the group name and the game.
            if (system && !qv_isVisibleSystemGame(group->name, game)) continue;
            // A zero date means the game has no recorded launch. Such games are left out of this
            // order only; the other orders keep them.
            if (order == kQVGameSortLastLaunchDate && game->lastLaunched == 0) continue;
            if (installedOnly && !isInstalled(game)) continue;
            games[n++] = game;
        }
    }
    // An order that matches none of these leaves compare null, and the games then stay in group
    // order.
    int (*compare)(const void*, const void*) = order == kQVGameSortAlphabetically   ? byTitle
                                               : order == kQVGameSortLastLaunchDate ? byLastLaunch
                                               : order == kQVGameSortDateAdded      ? byDateAdded
                                               : order == kQVGameSortDiskSize       ? byDiskSize
                                                                                    : nullptr;
    if (compare != nullptr && n > 1) qsort(games, n, sizeof games[0], compare);
    lua_createtable(L, int(n), 0);
    for (size_t i = 0; i < n; ++i) {
        pushGame(L, games[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    // Frees only the array of pointers; the records still belong to the library.
    qv_free(games);
    return 1;
}

int getGameListSorted(lua_State* L) { return pushSortedList(L, false); }
int getInstalledGameListSorted(lua_State* L) { return pushSortedList(L, true); }

// Group summaries: name, type, icon, game count and, with a UUID, whether
// the group holds that game.
int getInstalledGroupsWithoutGames(lua_State* L)
{
    const bool includeEmpty = lua_toboolean(L, 1) != 0;
    const char* uuid = luaL_optstring(L, 2, nullptr);
    lua_newtable(L);
    lua_Integer n = 0;
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; g < groups->count; ++g) {
        QVGameGroup* group = groupAt(g);
        if (includeEmpty) {
            // With includeEmpty, custom groups are listed even without games, but other groups
            // need at least one record, installed or not. Without it, a group of any type is
            // listed only if it has an installed game.
            if (group->type != kQVGameGroupTypeCustom && group->games.count == 0) continue;
        } else if (!hasGame(group, isInstalled)) {
            continue;
        }
        lua_newtable(L);
        // Here an unnamed group gets an empty string, where pushGroupTable leaves the field out.
        lua_pushstring(L, group->name != nullptr ? group->name : "");
        lua_setfield(L, -2, "name");
        lua_pushinteger(L, lua_Integer(group->type));
        lua_setfield(L, -2, "type");
        lua_pushinteger(L, group->icon);
        lua_setfield(L, -2, "customIconIndex");
        lua_Integer count = 0;
        bool included = false;
        for (uint32_t i = 0; i < group->games.count; ++i) {
            QVGameInfo* game = gameIn(group, i);
            // Counts installed and uninstalled games alike, whichever mode chose the group. Only
            // system groups are thinned out: 12 records of which 9 are visible give 9.
            if (group->type != kQVGameGroupTypeSystem || qv_isVisibleSystemGame(group->name, game)) ++count;
            if (uuid != nullptr && strcmp(qv_getGameInfoUUID(game), uuid) == 0) included = true;
        }
        if (group->type != kQVGameGroupTypeSystem || group->games.count > 0) {
            lua_pushinteger(L, count);
            lua_setfield(L, -2, "gameCount");
        }
        // The field exists only when a UUID was given, so nil means "not asked" and false means
        // "not in this group".
        if (uuid != nullptr) {
            lua_pushboolean(L, included);
            lua_setfield(L, -2, "included");
        }
        lua_rawseti(L, -2, ++n);
    }
    return 1;
}

// --- Changes -----------------------------------------------------------------------

int moveGroup(lua_State* L)
{
    const int from = qv_indexOfGroupWithName(luaL_checkstring(L, 1));
    const int to = qv_indexOfGroupWithName(luaL_checkstring(L, 2));
    // A negative index means that no group has that name; the order is then left alone and nothing
    // is written.
    if (from < 0 || to < 0) return 0;
    qv_moveGroup(from, to);
    qv_writeGroupInfo();
    return 0;
}

int moveGame(lua_State* L)
{
    QVGameGroup* group = firstGroupNamed(luaL_checkstring(L, 1));
    const lua_Integer from = luaL_checkinteger(L, 2);
    const lua_Integer to = luaL_checkinteger(L, 3);
    if (group == nullptr) return 0;
    const lua_Integer count = lua_Integer(group->games.count);
    // Positions are 1-based as in Lua and become 0-based below. In a group of 5, moving 1 to 5
    // calls qv_moveGame with 0 and 4, while a position of 0 or 6 is ignored without an error.
    if (from < 1 || from > count || to < 1 || to > count) return 0;
    qv_moveGame(int(from - 1), int(to - 1), group);
    qv_writeGameListInfoForGroup(group, 0);
    return 0;
}

int setNewNameForGroupNamed(lua_State* L)
{
    const char* newName = luaL_checkstring(L, 1);
    QVGameGroup* group = firstGroupNamed(luaL_checkstring(L, 2));
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t g = 0; g < groups->count; ++g) {
        QVGameGroup* other = groupAt(g);
        // The group being renamed is left out of the check, so changing only the case of its name,
        // "games" to "Games", is allowed. Names must stay distinct without regard to case because
        // the lookups here ignore it.
        if (other != group && other->name != nullptr && strcasecmp(other->name, newName) == 0) {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    if (group != nullptr) {
        qv_setGameGroupName(group, newName);
        qv_writeGroupInfo();
    }
    lua_pushboolean(L, 1);
    return 1;
}

int getGameCountForGroupNamed(lua_State* L)
{
    QVGameGroup* group = firstGroupNamed(luaL_checkstring(L, 1));
    // This is the raw record count, hidden system games included, so it can exceed the gameCount
    // of getInstalledGroupsWithoutGames.
    lua_pushinteger(L, group != nullptr ? lua_Integer(group->games.count) : 0);
    return 1;
}

int setIconForGroupNamed(lua_State* L)
{
    QVGameGroup* group = firstGroupNamed(luaL_checkstring(L, 1));
    const lua_Integer icon = luaL_checkinteger(L, 2);
    if (group == nullptr) return 0;
    group->icon = uint8_t(icon);
    qv_writeGroupInfo();
    return 0;
}

// Custom groups only: a record in two non-custom groups would be freed twice.
int addGameWithUUIDToCustomGroupNamed(lua_State* L)
{
    QVGameInfo* game = qv_gameWithUUID(luaL_checkstring(L, 1));
    QVGameGroup* group = customGroupNamed(luaL_checkstring(L, 2));
    if (game == nullptr || group == nullptr) return 0;
    // Stores the same record pointer a second time; the game keeps its place in its own group,
    // which still owns it.
    if (qv_ptrArray_add(&group->games, game)) qv_writeGameListInfoForGroup(group, 0);
    return 0;
}

int removeGameWithUUIDFromCustomGroupNamed(lua_State* L)
{
    QVGameInfo* game = qv_gameWithUUID(luaL_checkstring(L, 1));
    QVGameGroup* group = customGroupNamed(luaL_checkstring(L, 2));
    if (game == nullptr || group == nullptr) return 0;
    // Only the custom group's reference is dropped and the record lives on. A null result means
    // the game was not in the group, so its file needs no rewrite.
    if (qv_ptrArray_remove(&group->games, game) != nullptr) qv_writeGameListInfoForGroup(group, 0);
    return 0;
}

int groupExistsWithName(lua_State* L)
{
    lua_pushboolean(L, firstGroupNamed(luaL_checkstring(L, 1)) != nullptr);
    return 1;
}

int addNewCustomGroupWithName(lua_State* L)
{
    qv_groupWithName(luaL_checkstring(L, 1), kQVGameGroupTypeCustom, 1);
    return 0;
}

int removeCustomGroupWithName(lua_State* L)
{
    // The custom-only lookup matters here: the name of a system or other built-in group finds
    // nothing and so cannot delete it.
    if (QVGameGroup* group = customGroupNamed(luaL_checkstring(L, 1))) qv_deleteGroup(group);
    return 0;
}

int getGameWithUUID(lua_State* L)
{
    QVGameInfo* game = qv_gameWithUUID(luaL_checkstring(L, 1));
    if (game == nullptr)
        lua_pushnil(L);
    else
        pushGame(L, game);
    return 1;
}

int deleteGame(lua_State* L)
{
    if (QVGameInfo* game = gameAt(L, 1)) qv_deleteGame(game);
    return 0;
}

int deleteGameData(lua_State* L)
{
    if (QVGameInfo* game = gameAt(L, 1)) qv_deleteGameData(game);
    return 0;
}

int isVisibleSystemGame(lua_State* L)
{
    const char* group = luaL_checkstring(L, 1);
    QVGameInfo* game = gameAt(L, 2);
    // A stale game is simply not visible, so the caller gets a boolean in every case.
    lua_pushboolean(L, game != nullptr && qv_isVisibleSystemGame(group, game));
    return 1;
}

int getWrappedGameCount(lua_State* L)
{
    lua_pushinteger(L, qv_getWrappedGameCount());
    return 1;
}

int getRecentlyPlayedGameCount(lua_State* L)
{
    lua_pushinteger(L, qv_getRecentlyPlayedGameCount());
    return 1;
}

int wrapCurrentLauncherGame(lua_State* L)
{
    QVGameInfo* game = qv_gameWithUUID(luaL_checkstring(L, 1));
    // An unknown UUID has to stop here, because qv_wrapCurrentLauncherGame takes null to mean the
    // game now selected in the launcher and would wrap that one instead.
    if (game != nullptr) qv_wrapCurrentLauncherGame(game);
    return 0;
}

// --- Downloads and the sync ------------------------------------------------------

void ignoreResult(int) {}

int downloadGame(lua_State* L)
{
    QVGameInfo* game = gameAt(L, 1);
    const int now = lua_toboolean(L, 2);
    if (game != nullptr) qv_startGameDownload(game, ignoreResult, now);
    return 0;
}

int cancelGameDownload(lua_State* L)
{
    if (QVGameInfo* game = gameAt(L, 1)) qv_cancelDownloadForGame(game);
    return 0;
}

int downloadAllAvailableGames(lua_State*)
{
    qv_downloadAllAvailableGames(ignoreResult, 2);
    return 0;
}

int cancelGameDownloads(lua_State*)
{
    qv_cancelGameDownloads();
    return 0;
}

int addGameToDownloadQueue(lua_State* L)
{
    if (QVGameInfo* game = gameAt(L, 1)) qv_addGameToDownloadQueue(game);
    return 0;
}

int checkForGameUpdates(lua_State*)
{
    qv_syncGameListWithVESK(ignoreResult);
    return 0;
}

int cancelGameUpdateCheck(lua_State*)
{
    qv_cancelGameListSyncWithVESK();
    return 0;
}

// --- loadGameList -------------------------------------------------------------------

void gameListLoaded(int)
{
    const int32_t ref = updateGameListRef;
    // Cleared before the call, so that a callback which calls loadGameList again can store a new
    // reference without it being wiped afterwards.
    updateGameListRef = -2;
    if (L == nullptr || ref < 0) return;
    lua_State* state = L;
    const int top = lua_gettop(state);
    lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
    // The function is already on the stack, which keeps it alive, so its registry slot can be
    // released before the call. That way an error in the callback cannot leak the slot.
    luaL_unref(state, LUA_REGISTRYINDEX, ref);
    // An error must not escape into the library code that called this. It is saved while its
    // message is still on the stack, before the settop below removes it.
    if (lua_pcall(state, 0, 0, 0) != LUA_OK) qv_saveLuaError();
    lua_settop(state, top);
}

int loadGameList(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        // Only one callback can wait at a time. If a second call comes before the first load ends,
        // the older function is released and never called, and whichever load finishes first calls
        // the newer one.
        if (updateGameListRef >= 0) luaL_unref(L, LUA_REGISTRYINDEX, updateGameListRef);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_pushvalue(L, -1);
            updateGameListRef = luaL_ref(L, LUA_REGISTRYINDEX);
        } else {
            updateGameListRef = -1;
        }
    }
    // Must come after the reference is stored, so that gameListLoaded finds it even if the load
    // ends within this call. Called without a function, this still reloads the list and leaves an
    // already waiting callback in place.
    qv_loadGameList(nullptr, gameListLoaded);
    return 0;
}

// Each path is the full name a script uses. The table is walked by a range loop, so it needs no
// ending entry.
const struct {
    const char* path;
    lua_CFunction f;
} systemFunctions[] = {
    {"quorvane.system.checkForGameUpdates", checkForGameUpdates},
    {"quorvane.system.cancelGameUpdateCheck", cancelGameUpdateCheck},
    {"quorvane.system.loadGameList", loadGameList},
    {"quorvane.system.getGameList", getGameList},
    {"quorvane.system.getGameListSorted", getGameListSorted},
    {"quorvane.system.getGameListForGroupNamed", getGameListForGroupNamed},
    {"quorvane.system.getInstalledGameList", getInstalledGameList},
    {"quorvane.system.getInstalledGameListSorted", getInstalledGameListSorted},
    {"quorvane.system.getInstalledGroupsWithoutGames", getInstalledGroupsWithoutGames},
    {"quorvane.system.getInstalledGameListForGroupNamed", getInstalledGameListForGroupNamed},
    {"quorvane.system.getWrappedGameList", getWrappedGameList},
    {"quorvane.system.moveGroup", moveGroup},
    {"quorvane.system.moveGame", moveGame},
    {"quorvane.system.setNewNameForGroupNamed", setNewNameForGroupNamed},
    {"quorvane.system.getGameCountForGroupNamed", getGameCountForGroupNamed},
    {"quorvane.system.setIconForGroupNamed", setIconForGroupNamed},
    {"quorvane.system.addGameWithUUIDToCustomGroupNamed", addGameWithUUIDToCustomGroupNamed},
    {"quorvane.system.removeGameWithUUIDFromCustomGroupNamed", removeGameWithUUIDFromCustomGroupNamed},
    {"quorvane.system.groupExistsWithName", groupExistsWithName},
    {"quorvane.system.addNewCustomGroupWithName", addNewCustomGroupWithName},
    {"quorvane.system.removeCustomGroupWithName", removeCustomGroupWithName},
    {"quorvane.system.deleteGame", deleteGame},
    {"quorvane.system.deleteGameData", deleteGameData},
    {"quorvane.system.downloadGame", downloadGame},
    {"quorvane.system.cancelGameDownload", cancelGameDownload},
    {"quorvane.system.downloadAllAvailableGames", downloadAllAvailableGames},
    {"quorvane.system.cancelGameDownloads", cancelGameDownloads},
    {"quorvane.system.addGameToDownloadQueue", addGameToDownloadQueue},
    {"quorvane.system.isVisibleSystemGame", isVisibleSystemGame},
    {"quorvane.system.getWrappedGameCount", getWrappedGameCount},
    {"quorvane.system.getRecentlyPlayedGameCount", getRecentlyPlayedGameCount},
    {"quorvane.system.wrapCurrentLauncherGame", wrapCurrentLauncherGame},
};

// "quovrane.system.getGameWithUUID": a global table of its own, as the
// launcher has always looked for it.
void registerGetGameWithUUID(lua_State* L)
{
    // Reuses the table if it is there, so that anything already in it is kept; a value of any
    // other type is replaced. The copy is pushed because lua_setglobal pops the value it stores.
    if (lua_getglobal(L, "quovrane") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "quovrane");
    }
    if (lua_getfield(L, -1, "system") != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        // The stack is now outer table, new table, copy, so -3 is the outer table. The new table
        // stays on top, which makes the pop of 2 below right on both paths.
        lua_setfield(L, -3, "system");
    }
    lua_pop(L, 2);
    lua_addFunction(L, getGameWithUUID, "quovrane.system.getGameWithUUID");
}

}  // namespace

extern "C" {

void qv_pushQVGameInfo(struct lua_State* state, QVGameInfo* game)
{
    if (state == nullptr) return;
    // Null becomes nil rather than an object with no record, so a script can test the value
    // directly.
    if (game == nullptr)
        lua_pushnil(state);
    else
        pushGame(state, game);
}

void tx_registerSystemGames(struct lua_State* state)
{
    if (state == nullptr) {
        updateGameListRef = -2;
        return;
    }
    // The old reference belonged to the registry of the previous Lua state. It is forgotten, not
    // released, since in the new state the same number could belong to something else.
    updateGameListRef = -2;
    // Other games get neither the class nor the library functions. The reset above comes first so
    // that it happens for them as well.
    if (!qv_isSystemGame()) return;
    lua_registerClass(state, kGameClass, gameFunctions, gameConstants, 0);
    for (const auto& f : systemFunctions) lua_addFunction(state, f.f, f.path);
    registerGetGameWithUUID(state);
}

// Asks the running launcher by calling its quorvane.getCurrentGame function. Every failure gives
// null: no Lua state, another game running, no such function, an error in it, or a result that is
// not a live game.
QVGameInfo* tx_system_getCurrentLauncherGame(void)
{
    if (L == nullptr) return nullptr;
    lua_State* state = L;
    const char* bundle = qv_getCurrentBundleID();
    if (bundle == nullptr || strcasecmp(bundle, QV_LAUNCHER_BUNDLE_ID) != 0) return nullptr;
    // Never inside the game's own code (a frame running, a debugger stop):
    // its stacks are in use.
    if (lua_frameWatchOpen()) return nullptr;
    const int top = lua_gettop(state);
    if (!lua_isQuorvaneFunctionAvailable(state, "getCurrentGame")) {
        lua_settop(state, top);
        return nullptr;
    }
    QVGameInfo* found = nullptr;
    // The call runs on a thread of its own, which keeps its values off the main stack. The thread
    // itself sits on the main stack, and that is what protects it from collection until the settop
    // at the end.
    lua_State* thread = lua_newthread(state);
    lua_getglobal(thread, "quorvane");
    if (lua_type(thread, -1) == LUA_TTABLE && lua_getfield(thread, -1, "getCurrentGame") == LUA_TFUNCTION) {
        lua_remove(thread, -2);
        if (lua_pcall(thread, 0, 1, 0) == LUA_OK) {
            if (LuaObject* obj = lua_testObject(thread, -1, kGameClass)) {
                auto* game = static_cast<QVGameInfo*>(obj->ptr);
                // The same test as in gameAt: the launcher may still hold an object whose record
                // has since been freed.
                if (qv_isGameInfoLive(game, reinterpret_cast<GameHandle*>(obj + 1)->serial)) found = game;
            }
        }
    }
    // Drops the thread and, with it, the returned game object. The pointer in found remains usable
    // because the library owns the record, not the Lua object.
    lua_settop(state, top);
    return found;
}

// Returns -1 only when there is no game to wrap, and 0 otherwise, including when the setter
// returns 0 and nothing is saved.
int qv_wrapCurrentLauncherGame(QVGameInfo* game)
{
    if (game == nullptr) game = tx_system_getCurrentLauncherGame();
    if (game == nullptr) return -1;
    if (!qv_setGameInfoInstalledState(game, kQVGameStateFreshlyInstalled, 0)) return 0;
    // Saved before the event goes out, so the handler runs with the new state already written.
    writeRecord(game, true);
    // Without a Lua state the game is still wrapped and saved; only the event is left out.
    if (L != nullptr) {
        const int top = lua_gettop(L);
        pushGame(L, game);
        lua_callEventHandler(L, "gameWasWrapped", 1);
        // Restores the stack height whatever the handler leaves behind, as this is called from
        // native code as well as from Lua.
        lua_settop(L, top);
    }
    return 0;
}
}
