// The group list of the game library and the operations on it: loading,
// lookups by name, path, UUID and bundle id, making and ordering groups,
// inserting, moving and deleting games and groups, resetting and rebuilding
// the library, and the catalog's entry points.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/gamelibrary/downloads.h"
#include "net/gamelibrary/library_internal.h"
#include "net/net.h"
#include "net/simple_http.h"
#include "platform/platform.h"

namespace {

// Keeps the in-memory library: an ordered array of groups in gameLibrary, each with an array of
// game pointers, plus two hash tables that find games by UUID and by path. Non-custom groups feed
// the UUID table, while custom groups list games that other groups hold. Loading fills the groups
// from the files under /System/Data, and changes edit the arrays first and then write the affected
// files again. A game must leave both tables and the custom groups before its record is released.
// The catalog functions work on the purchased group and load a smaller part of the library when no
// groups are present.
QVGameGroup* groupAt(uint32_t index) { return static_cast<QVGameGroup*>(gameLibrary.groups.data[index]); }
QVGameInfo* gameAt(QVGameGroup* group, uint32_t index) { return static_cast<QVGameInfo*>(group->games.data[index]); }

// Compares without regard to case and treats "Games" on either side as kGameFolderUser, so a group
// stored under one name is found by the other. A null name matches nothing, not even another null.
bool namesMatch(const char* groupName, const char* name)
{
    if (groupName == nullptr || name == nullptr) return false;
    if (strcasecmp(name, "Games") == 0) name = kGameFolderUser;
    if (strcasecmp(groupName, "Games") == 0) groupName = kGameFolderUser;
    return strcasecmp(groupName, name) == 0;
}

// Search callback for the UUID table; tommy takes 0 as a match. The limit of 32 characters has to
// agree with uuidHashOf, or an equal key could hash to a different bucket.
int compareUUID(const void* arg, const void* obj)
{
    return strncmp(static_cast<const char*>(arg), static_cast<const QVGameInfo*>(obj)->UUID, 32);
}

// Case matters here, as it does in the hash of the path, although qv_deleteGame compares paths
// without regard to case.
int comparePath(const void* arg, const void* obj)
{
    return strcmp(static_cast<const char*>(arg), static_cast<const QVGameInfo*>(obj)->path);
}

// Hashes at most 32 characters, so a longer string with the same first 32 finds the same game, and
// a 32-character UUID needs no terminator.
uint32_t uuidHashOf(const char* uuid) { return tommy_hash_u32(0, uuid, strnlen(uuid, 32)); }

// The name of the folder that holds the path's last component, or the last
// folder itself for a path ending in "/"; false without a "/".
bool holderName(const char* path, char* out, size_t size)
{
    // Two forms are handled: "/Games/Foo/Bar" and "/Games/Foo/" both give "Foo". In the first, the
    // last slash ends the name and the one before it starts it; in the second, the trailing slash
    // is skipped and ends the name.
    size_t n = strlen(path);
    if (n > 0 && path[n - 1] == '/') n--;
    const char* end = path + n;
    const char* last = static_cast<const char*>(memrchr(path, '/', n));
    // This return also covers the empty path, which would otherwise have the next line index
    // before the start of the string.
    if (last == nullptr) return false;
    if (path[strlen(path) - 1] != '/') {
        end = last;
        last = static_cast<const char*>(memrchr(path, '/', size_t(end - path)));
        // A file directly under the root, such as "/Bar", has no holding folder.
        if (last == nullptr) return false;
    }
    snprintf(out, size, "%.*s", int(end - last - 1), last + 1);
    // Games lying directly in "/Games/" belong to the user group, so "/Games/Bar" gives
    // kGameFolderUser.
    if (strcasecmp(out, "Games") == 0) snprintf(out, size, "%s", kGameFolderUser);
    return true;
}

// The folder a group's games install into.
void groupFolder(QVGameGroup* group, char* out, size_t size)
{
    // The result ends in a slash, and both the prefix test in isBundleOfGroup and the path of an
    // uninstalled game build on that. A group named "Foo" gives "/Games/Seriades/Foo/", "/Foo/" or
    // "/Games/Foo/", depending on its type.
    const char* name = group->name != nullptr ? group->name : "";
    if (group->type == kQVGameGroupTypeSeriades) {
        snprintf(out, size, "/Games/Seriades/%s/", name);
    } else if (group->type == kQVGameGroupTypeSystem) {
        snprintf(out, size, "/%s/", name);
    } else {
        snprintf(out, size, "/Games/%s/", name);
    }
}

// True when the path names one bundle directly inside its group's folder,
// the only kind of path whose files a game deletion removes.
bool isBundleOfGroup(const char* path, QVGameGroup* group)
{
    char folder[600];
    groupFolder(group, folder, sizeof folder);
    size_t n = strlen(folder);
    // Stays null unless the path starts with an accepted folder. What follows the folder must then
    // pass as a single path component and as a bundle name.
    const char* name = nullptr;
    if (strncmp(path, folder, n) == 0) {
        // A user group accepts two places, its own folder and "/Games/" itself, because holderName
        // counts bundles lying directly in "/Games/" as user games. The group's own folder is
        // tried first, since it also begins with "/Games/".
        name = path + n;
    } else if (group->type == kQVGameGroupTypeUser && strncmp(path, "/Games/", 7) == 0) {
        name = path + 7;
    }
    return name != nullptr && qv_isSafePathComponent(name) && qv_pathEndsWithBundle(name);
}

// Removes the group's stored records, not its installed games, which lie elsewhere. The folder is
// named by the group's UUID, so this has to run before the group is released.
void deleteGroupFolder(QVGameGroup* group)
{
    char folder[256];
    snprintf(folder, sizeof folder, "/System/Data/groups/%s/", qv_getGameGroupUUID(group));
    sd_delete(folder, kSDDeleteRecursive | kSDDeleteRaw);
}

// Custom groups hold plain pointers to games of other groups, so a pointer left behind would
// outlive its record. A custom group's list is written again only if the game was in it.
void takeOutOfCustomGroups(QVGameInfo* game)
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        QVGameGroup* custom = groupAt(g);
        if (custom->type != kQVGameGroupTypeCustom) continue;
        if (qv_ptrArray_remove(&custom->games, game) != nullptr) qv_writeGameListInfoForGroup(custom, 1);
    }
}

}  // namespace

// --- Tables ----------------------------------------------------------------------

uint32_t qv_uuidHash(const QVGameInfo* game) { return uuidHashOf(game->UUID); }

// A non-null prev marks a node as being in a table: tommy's lists link the first node's prev to
// the last node, so even a lone entry has one. This makes a second call harmless and is why the
// other functions here clear prev when a node leaves.
void qv_enterGameIntoHash(QVGameInfo* game)
{
    if (!gameLibrary.gameHashInitialized || game->uuidHashNode.prev != nullptr) return;
    tommy_hashlin_insert(&gameLibrary.gamesHash, &game->uuidHashNode, game, uuidHashOf(qv_getGameInfoUUID(game)));
}

// Unlike the UUID version, this takes an existing entry out and inserts it again. The path is the
// key and can change, so an old entry would sit in the bucket of the former path; call this again
// after a path change.
void qv_enterGameIntoPathHash(QVGameInfo* game)
{
    if (!gameLibrary.gamePathHashInitialized) return;
    if (game->pathHashNode.prev != nullptr) tommy_hashlin_remove_existing(&gameLibrary.gamePathsHash, &game->pathHashNode);
    tommy_hashlin_insert(&gameLibrary.gamePathsHash, &game->pathHashNode, game, tommy_strhash_u32(0, game->path));
}

// Has to run while the record still exists, because the table nodes are embedded in it. It may be
// called for a game that is in neither table.
void qv_removeGameFromHashes(QVGameInfo* game)
{
    if (gameLibrary.gameHashInitialized && game->uuidHashNode.prev != nullptr) {
        tommy_hashlin_remove_existing(&gameLibrary.gamesHash, &game->uuidHashNode);
    }
    if (gameLibrary.gamePathHashInitialized && game->pathHashNode.prev != nullptr) {
        tommy_hashlin_remove_existing(&gameLibrary.gamePathsHash, &game->pathHashNode);
    }
    // Cleared even when a table is absent, so that the game can be entered into a table made
    // later.
    game->uuidHashNode.prev = nullptr;
    game->pathHashNode.prev = nullptr;
}

namespace {

// Runs on each node just before the table is closed. A prev left set would make
// qv_enterGameIntoPathHash try to remove the node from a new table that doesn't hold it.
void forgetNode(void*, void* obj)
{
    QVGameInfo* game = static_cast<QVGameInfo*>(obj);
    game->pathHashNode.prev = nullptr;
}

void forgetUUIDNode(void*, void* obj) { static_cast<QVGameInfo*>(obj)->uuidHashNode.prev = nullptr; }

}  // namespace

// Closing the table frees its buckets, not the games, whose nodes are part of their own records.
// The games must still exist here, since the pass over the nodes writes to them.
void qv_dropPathHash(void)
{
    if (!gameLibrary.gamePathHashInitialized) return;
    tommy_hashlin_foreach_arg(&gameLibrary.gamePathsHash, forgetNode, nullptr);
    tommy_hashlin_done(&gameLibrary.gamePathsHash);
    gameLibrary.gamePathHashInitialized = false;
}

// The next qv_gameWithUUID call builds the table again from the groups. Without the pass that
// clears prev, qv_enterGameIntoHash would take the games for entered and skip them.
void qv_dropGamesHash(void)
{
    if (!gameLibrary.gameHashInitialized) return;
    tommy_hashlin_foreach_arg(&gameLibrary.gamesHash, forgetUUIDNode, nullptr);
    tommy_hashlin_done(&gameLibrary.gamesHash);
    gameLibrary.gameHashInitialized = false;
}

// Unlike qv_gameWithUUID, this doesn't build a missing table: without makePathHash the answer is
// null.
QVGameInfo* qv_gameWithPathInHash(const char* path)
{
    if (!gameLibrary.gamePathHashInitialized || path == nullptr) return nullptr;
    return static_cast<QVGameInfo*>(
        tommy_hashlin_search(&gameLibrary.gamePathsHash, comparePath, path, tommy_strhash_u32(0, path)));
}

static void makePathHash(void)
{
    if (gameLibrary.gamePathHashInitialized) return;
    tommy_hashlin_init(&gameLibrary.gamePathsHash);
    gameLibrary.gamePathHashInitialized = true;
}

QVGameInfo* qv_gameWithUUID(const char* UUID)
{
    if (UUID == nullptr) return nullptr;
    // The table is made on the first lookup and filled from the groups present then. Games added
    // afterwards get in through qv_insertGameAtIndex, which calls qv_enterGameIntoHash.
    if (!gameLibrary.gameHashInitialized) {
        tommy_hashlin_init(&gameLibrary.gamesHash);
        gameLibrary.gameHashInitialized = true;
        QVPtrArray& groups = gameLibrary.groups;
        for (uint32_t g = 0; g < groups.count; g++) {
            QVGameGroup* group = groupAt(g);
            // A game in a custom group is entered through the group that holds its record.
            if (group->type == kQVGameGroupTypeCustom) continue;
            for (uint32_t i = 0; i < group->games.count; i++) qv_enterGameIntoHash(gameAt(group, i));
        }
    }
    return static_cast<QVGameInfo*>(tommy_hashlin_search(&gameLibrary.gamesHash, compareUUID, UUID, uuidHashOf(UUID)));
}

// --- Library state -----------------------------------------------------------------

void qv_freeGroupsList(void)
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type != kQVGameGroupTypeCustom) {
            for (uint32_t i = 0; i < group->games.count; i++) qv_removeGameFromHashes(gameAt(group, i));
        }
        qv_deallocGameGroup(group);
    }
    qv_ptrArray_removeAll(&groups);
}

QVPtrArray* qv_getGameList(void) { return &gameLibrary.groups; }
int qv_getWrappedGameCount(void) { return gameLibrary.freshGameCount; }
int qv_getRecentlyPlayedGameCount(void) { return gameLibrary.recentlyPlayedGamesCount; }

// Sets the state back to its starting values and marks both tables as absent without closing them.
// A caller must therefore have closed the tables already, or have lost the heap they lived in.
static void forgetLibraryState(void)
{
    gameLibrary.freshGameCount = 0;
    gameLibrary.recentlyPlayedGamesCount = 0;
    gameLibrary.gameHashInitialized = false;
    gameLibrary.gamePathHashInitialized = false;
    gameLibrary.gameInfoLoadingCallback = nullptr;
    gameLibrary.readGameInfoCallback = nullptr;
    gameLibrary.gameListCompleteCallback = nullptr;
    gameLibrary.currentDownloadGame = nullptr;
    gameLibrary.currentDownloadGroup = nullptr;
    gameLibrary.downloadedGame = nullptr;
    gameLibrary.movesDeferred = false;
    gameLibrary.tmpFilesToMove = QVPtrArray{};
    gameLibrary.gameFolderPaths = QVPtrArray{};
    gameLibrary.gameFolderGroups = QVPtrArray{};
    gameLibrary.poolMade = false;
    gameLibrary.gameInfoObjectCache = QVObjectCache{};
    gameLibrary.refreshRunning = false;
    gameLibrary.scanFinishQueued = false;
    gameLibrary.tempGroupWasModified = 0;
    qv_releaseLibraryPass();
}

void qv_resetGameList(void)
{
    // The groups go first, while the tables still work, because each game is taken out of them on
    // the way. The tables are closed next, and the flags saying they exist are cleared last.
    qv_freeGroupsList();
    qv_ptrArray_deinit(&gameLibrary.groups);
    gameLibrary.groups = QVPtrArray{};
    qv_closeGameListFolder();
    if (gameLibrary.gameHashInitialized) tommy_hashlin_done(&gameLibrary.gamesHash);
    if (gameLibrary.gamePathHashInitialized) tommy_hashlin_done(&gameLibrary.gamePathsHash);
    forgetLibraryState();
}

void qv_resetGameListPointers(void)
{
    // The heap that held the library is gone (the game load closed the
    // scan's folder before it went).
    gameLibrary.groups = QVPtrArray{};
    gameUpdateDir = nullptr;
    gameLibrary.gamesHash = tommy_hashlin{};
    gameLibrary.gamePathsHash = tommy_hashlin{};
    forgetLibraryState();
}

static void refreshFinished(int)
{
    gameLibrary.refreshRunning = false;
    qv_sendLibraryEvent("gameListRefreshFinished", nullptr, nullptr, true, 0);
}

// Throws away the stored records and builds the library anew; installed games are not touched. The
// files must go before the load, which would otherwise read the old lists back, and the groups
// must go too, because qv_loadGameList returns early when there are some.
void qv_deleteAndRefreshGameList(void)
{
    sd_delete("/System/Data/groups.json", kSDDeleteRaw);
    sd_delete("/System/Data/groups/", kSDDeleteRecursive | kSDDeleteRaw);
    sd_delete("/System/Data/games.json", kSDDeleteRaw);
    qv_freeGroupsList();
    qv_dropGamesHash();
    qv_dropPathHash();
    qv_forgetAllGameInfoSerials();
    // Returns all records to the pool at once, so the groups and tables that pointed to them have
    // to be gone by now.
    if (gameLibrary.poolMade) qv_objectCache_releaseAllObjects(&gameLibrary.gameInfoObjectCache);
    // Set before the load starts, so that refreshFinished is what clears it, whenever it gets
    // called.
    gameLibrary.refreshRunning = true;
    qv_loadGameList(nullptr, refreshFinished);
}

// --- Loading -------------------------------------------------------------------------

static void readGameListCallback(void*)
{
    updateInstalledGames(gameLibrary.gameInfoLoadingCallback);
}

void qv_loadGameList(void*, QVGameListCallback callback)
{
    gameLibrary.syncWithGamesOnDisk = 1;
    gameLibrary.gameInfoLoadingCallback = callback;
    qv_ensureGameInfoPool();
    // A library already in memory is not read again: the callback runs at once with 0, before this
    // function returns. Callers must be ready for that as well as for a later call.
    if (gameLibrary.groups.count > 0) {
        gameLibrary.gameInfoLoadingCallback = nullptr;
        if (callback != nullptr) callback(0);
        return;
    }
    makePathHash();
    // A negative size means there is no such file. The normal reader handles the case where
    // groups.json exists and the case where neither file does; the conversion below runs only when
    // games.json stands alone.
    if (sd_filesize("/System/Data/groups.json") >= 0 || sd_filesize("/System/Data/games.json") < 0) {
        qv_readGroupsAndGameInitialInfo(readGameListCallback);
        return;
    }
    // Only the older single file exists: convert it.
    qv_freeGroupsList();
    qv_ptrArray_reset(&gameLibrary.groups, 8);
    gameLibrary.freshGameCount = 0;
    gameLibrary.recentlyPlayedGamesCount = 0;
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    char* text = qv_readLibraryFile("/System/Data/games.json", nullptr);
    if (text != nullptr) {
        // A failed decode can leave some groups behind, so they are dropped with the UUID table
        // and the file is deleted. The steps below then write an empty list, and the next load
        // doesn't meet the same text again.
        if (!qv_decodeOlderGameListText(text)) {
            sd_delete("/System/Data/games.json", kSDDeleteRaw);
            qv_freeGroupsList();
            qv_dropGamesHash();
        }
        qv_free(text);
    } else {
        qv_dropGamesHash();
    }
    // Clears what is left of the newer layout, so that the converted groups are written into an
    // empty folder.
    sd_delete("/System/Data/groups.json", kSDDeleteRaw);
    sd_delete("/System/Data/groups/", kSDDeleteRecursive | kSDDeleteRaw);
    sd_mkabsolutepath("/System/Data/groups/");
    qv_writeGroupInfo();
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    // The records are written from the run loop, and readGameListCallback travels along as the
    // callback's argument.
    addRunloopCallback(writeAllGroupAndGameInfo, reinterpret_cast<void*>(readGameListCallback));
}

// --- Lookups -------------------------------------------------------------------------

QVGameGroup* qv_existingGroupNamed(const char* name)
{
    if (name == nullptr) return nullptr;
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        if (groupAt(g)->name != nullptr && strcasecmp(groupAt(g)->name, name) == 0) return groupAt(g);
    }
    return nullptr;
}

// Returns the first group of that name whatever its type, or -1 for a null or unknown name.
int qv_indexOfGroupWithName(const char* name)
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; name != nullptr && g < groups.count; g++) {
        if (namesMatch(groupAt(g)->name, name)) return int(g);
    }
    return -1;
}

// Name and type must both match, so groups of different types may share a name.
static QVGameGroup* findGroup(const char* name, uint32_t type)
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        if (groupAt(g)->type == type && namesMatch(groupAt(g)->name, name)) return groupAt(g);
    }
    return nullptr;
}

// A new group goes in front of the others of its type and gets its folders on disk at once. This
// function doesn't call qv_writeGroupInfo, so a caller that wants the group listed in the file has
// to see to it.
QVGameGroup* qv_groupWithName(const char* name, uint32_t type, int create)
{
    if (name == nullptr) return nullptr;
    QVGameGroup* group = findGroup(name, type);
    if (group != nullptr || !create) return group;
    group = createNewGroupWithName(name, type, 1);
    if (group == nullptr) return nullptr;
    char folder[256];
    sd_mkabsolutepath("/System/Data/groups/");
    snprintf(folder, sizeof folder, "/System/Data/groups/%s/", qv_getGameGroupUUID(group));
    sd_mkabsolutepath(folder);
    // A custom group gets no "games" folder, as the records of its games are kept with the groups
    // that hold them.
    if (type != kQVGameGroupTypeCustom) {
        snprintf(folder, sizeof folder, "/System/Data/groups/%s/games/", qv_getGameGroupUUID(group));
        sd_mkabsolutepath(folder);
    }
    return group;
}

// Goes by the name of the holding folder alone: "/Games/Foo/Bar" finds the first group named
// "Foo", whatever its type. Use qv_groupNameForPath with findGroup's kind of match when the type
// matters.
QVGameGroup* qv_groupForPath(const char* path)
{
    if (path == nullptr || strlen(path) <= 1) return nullptr;
    char name[512];
    if (!holderName(path, name, sizeof name)) return nullptr;
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        if (namesMatch(groupAt(g)->name, name)) return groupAt(g);
    }
    return nullptr;
}

// Needs no existing group, since name and type come from the path text: "/Games/Seriades/Foo/Bar"
// gives "Foo" and the Seriades type, "/Games/Foo/Bar" gives "Foo" and the user type. The caller
// owns the returned copy. On a null result, type is left unwritten.
char* qv_groupNameForPath(const char* path, uint32_t* type)
{
    if (path == nullptr || strlen(path) < 2) return nullptr;
    char name[512];
    if (!holderName(path, name, sizeof name)) return nullptr;
    uint32_t t = kQVGameGroupTypeUser;
    static const struct {
        const char* prefix;
        uint32_t type;
    } kPrefixes[] = {{"/Games/Seriades", kQVGameGroupTypeSeriades},
                     {"/Games/Purchased", kQVGameGroupTypePurchased},
                     {"/Games/Testing", kQVGameGroupTypeTesting},
                     {"/System", kQVGameGroupTypeSystem}};
    for (const auto& p : kPrefixes) {
        if (strncasecmp(path, p.prefix, strlen(p.prefix)) == 0) t = p.type;
    }
    if (type != nullptr) *type = t;
    return qv_strdup(name);
}

// Case matters in this comparison, unlike in catalogMatch. Games without a bundle id are passed
// over, and the first match is returned.
QVGameInfo* qv_gameWithBundleIDInGroup(const char* bundleID, QVGameGroup* group)
{
    if (bundleID == nullptr || group == nullptr) return nullptr;
    for (uint32_t i = 0; i < group->games.count; i++) {
        const char* id = qv_getGameInfoBundleID(gameAt(group, i));
        if (id != nullptr && strcmp(id, bundleID) == 0) return gameAt(group, i);
    }
    return nullptr;
}

int qv_isVisibleSystemGame(const char* groupName, QVGameInfo* game)
{
    if (groupName == nullptr || game == nullptr || strcmp(groupName, kGameFolderSystem) != 0) return 0;
    static const char* const kVisible[] = {"Catalog", "Settings", "Game Library", "GameLibrary", "QA", "FCC"};
    for (const char* title : kVisible) {
        // At most 8 characters count, so "Settings" also accepts a longer title that begins with
        // it. Shorter entries are compared up to and including their terminator, so "QA" doesn't
        // accept "QA2".
        if (strncasecmp(game->title, title, 8) == 0) return 1;
    }
    return 0;
}

// --- Changes -------------------------------------------------------------------------

QVGameGroup* createNewGroupWithName(const char* name, uint32_t type, int front)
{
    QVGameGroup* existing = findGroup(name, type);
    if (existing != nullptr) return existing;
    QVPtrArray& groups = gameLibrary.groups;
    int index = int(groups.count);
    bool unordered = false;
    // Looks for a group whose type is lower than that of the one before it. Such a list has been
    // put in an order of its own, where a position by type has no meaning, so the new group goes
    // to the very front.
    for (uint32_t g = 1; g < groups.count; g++) {
        if (groupAt(g)->type < groupAt(g - 1)->type) unordered = true;
    }
    if (unordered) {
        index = 0;
    } else {
        for (uint32_t g = 0; g < groups.count; g++) {
            // With types 1, 2, 2, 4 in the list, a new group of type 2 goes to index 1 when front
            // is set and to index 3 when it isn't. If no group stops the search, index keeps the
            // count and the group goes last.
            if (front ? groupAt(g)->type >= type : groupAt(g)->type > type) {
                index = int(g);
                break;
            }
        }
    }
    QVGameGroup* group = static_cast<QVGameGroup*>(qv_calloc(1, sizeof(QVGameGroup)));
    if (group == nullptr) return nullptr;
    qv_initGameGroup(group, name, type);
    if (!qv_ptrArray_insertAtIndex(&groups, group, index)) {
        // The array didn't take the group, so it is still owned here and has to be released.
        qv_deallocGameGroup(group);
        return nullptr;
    }
    return group;
}

static void moveElement(QVPtrArray* array, int from, int to)
{
    if (from < 0 || from >= int(array->count)) return;
    // The target index applies to the list after the removal: moving A in A, B, C, D from 0 to 2
    // gives B, C, A, D. A target past the end is cut to the shortened count, 3 in this example,
    // which makes the element last.
    void* element = qv_ptrArray_removeElementAtIndex(array, from);
    if (to < 0) to = 0;
    if (to > int(array->count)) to = int(array->count);
    qv_ptrArray_insertAtIndex(array, element, to);
}

void qv_moveGroup(int from, int to) { moveElement(&gameLibrary.groups, from, to); }

// Changes the order in memory and writes nothing; saving it takes a call to
// qv_writeGameListInfoForGroup.
void qv_moveGame(int from, int to, QVGameGroup* group)
{
    if (group != nullptr) moveElement(&group->games, from, to);
}

// An index past the end appends, while a negative one is refused. The game enters the UUID table
// here but not the path table. With write set, the group's list is saved, but the game's own
// record needs qv_writeGameInfo.
void qv_insertGameAtIndex(QVGameInfo* game, QVGameGroup* group, int index, int write)
{
    if (game == nullptr || group == nullptr || index < 0) return;
    if (index > int(group->games.count)) index = int(group->games.count);
    if (!qv_ptrArray_insertAtIndex(&group->games, game, index)) return;
    if (group->type != kQVGameGroupTypeCustom) qv_enterGameIntoHash(game);
    if (write) qv_writeGameListInfoForGroup(group, 1);
}

// Points the record at the folder its bundle would be installed into, for example "/Games/Foo/".
// The setter's result is passed on so that qv_deleteGame can tell whether anything changed.
int qv_resetGamePathForUninstalledGame(QVGameInfo* game, QVGameGroup* group)
{
    if (game == nullptr || group == nullptr) return 0;
    char folder[600];
    groupFolder(group, folder, sizeof folder);
    return qv_setGameInfoPath(game, folder, int(strlen(folder)));
}

void qv_deleteGroup(QVGameGroup* group)
{
    if (group == nullptr) return;
    // Sent before anything is taken apart, while the name and the games are still there for
    // whoever handles the event.
    qv_sendLibraryEvent("groupWillBeDeleted", nullptr, group->name, false, 0);
    deleteGroupFolder(group);
    if (group->type != kQVGameGroupTypeCustom) {
        // Its records go with it: nothing may find them afterwards.
        for (uint32_t i = 0; i < group->games.count; i++) {
            qv_removeGameFromHashes(gameAt(group, i));
            takeOutOfCustomGroups(gameAt(group, i));
        }
    }
    // Out of the array before the release, so the list never holds a dead pointer. The group file
    // is written last and so no longer names the group.
    qv_ptrArray_remove(&gameLibrary.groups, group);
    qv_deallocGameGroup(group);
    qv_writeGroupInfo();
}

void qv_deleteGame(QVGameInfo* game)
{
    if (game == nullptr || game->path[0] == '\0') return;
    // A copy is needed because the record's path is rewritten, or the record itself released,
    // further down.
    char path[512];
    snprintf(path, sizeof path, "%s", game->path);
    const char* lastDownload = qv_getLastGameDownloadPath();
    if (lastDownload != nullptr && strcasecmp(lastDownload, path) == 0) qv_setLastGameDownloadPath(nullptr);
    QVPtrArray& groups = gameLibrary.groups;
    // Searches the groups that hold records, from the last to the first, and stops after the first
    // match.
    for (int g = int(groups.count) - 1; g >= 0; g--) {
        QVGameGroup* group = groupAt(uint32_t(g));
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (int i = int(group->games.count) - 1; i >= 0; i--) {
            QVGameInfo* found = gameAt(group, uint32_t(i));
            if (strcasecmp(found->path, path) != 0) continue;
            // Only a bundle inside the group's folder is removed from disk:
            // an uninstalled record's path is the folder of all its games.
            if (isBundleOfGroup(path, group)) {
                int result = sd_delete(path, kSDDeleteRecursive | kSDDeleteRaw);
                if (result != 0) printf("%d:%d %s\n [%d]\n", result, errno, path, qv_isLocked());
            }
            // Without a download address the game can't be fetched again, so its record goes too.
            // With one, the record stays as an uninstalled game that is ready for download.
            if (found->url[0] == '\0') {
                deleteAndDeallocGameInGroup(group, i);
                return;
            }
            int changed = qv_resetGamePathForUninstalledGame(found, group);
            // The |= makes both setters run even if the path had already changed; a || would skip
            // them.
            changed |= qv_setGameInfoInstalledState(found, kQVGameStateUninstalled, 1);
            changed |= qv_setGameInfoDownloadState(found, kQVGameDownloadStateDownloadAvailable, 1);
            if (changed) {
                qv_writeGameInfo(found, group);
                qv_writeFlatGroupGameInfo(group);
            }
            return;
        }
    }
}

namespace {

// What remains to be done for a game already taken out of its group. The note takes over the game,
// and with removeGroup set the group as well.
struct DeletionNote {
    QVGameInfo* game;
    QVGameGroup* group;
    bool removeGroup;
};

void finishDeletingGame(DeletionNote* note)
{
    // The name belongs to the group, so the group has to outlast both events and is released after
    // them.
    const char* name = note->group != nullptr ? note->group->name : nullptr;
    if (name != nullptr) qv_sendLibraryEvent("gameWillBeDeleted", note->game, name, false, 0);
    // These pointers are cleared before the record is released, so that the download code isn't
    // left holding a dead game.
    if (gameLibrary.currentDownloadGame == note->game) {
        gameLibrary.currentDownloadGame = nullptr;
        gameLibrary.currentDownloadGroup = nullptr;
    }
    if (gameLibrary.downloadedGame == note->game) gameLibrary.downloadedGame = nullptr;
    qv_deallocGameInfo(note->game);
    if (note->removeGroup) {
        if (name != nullptr) qv_sendLibraryEvent("groupWillBeDeleted", nullptr, name, false, 0);
        qv_deallocGameGroup(note->group);
    }
    qv_free(note);
}

int finishDeletingGameStep(void* userdata)
{
    finishDeletingGame(static_cast<DeletionNote*>(userdata));
    return 0;
}

}  // namespace

// Works in two stages: the game leaves the lists, tables and files at once, while the events and
// the release follow in finishDeletingGame. A group that loses its last game goes with it.
void deleteAndDeallocGameInGroup(QVGameGroup* group, int index)
{
    if (group == nullptr || index < 0 || index >= int(group->games.count)) return;
    QVGameInfo* game = gameAt(group, uint32_t(index));
    if (game == nullptr) return;
    if (game->lastLaunched != 0) gameLibrary.recentlyPlayedGamesCount--;
    DeletionNote* note = static_cast<DeletionNote*>(qv_malloc(sizeof(DeletionNote)));
    if (note == nullptr) return;
    *note = DeletionNote{game, group, false};
    qv_ptrArray_removeElementAtIndex(&group->games, index);
    qv_removeGameFromHashes(game);
    if (group->games.count > 0) {
        char path[512];
        snprintf(path, sizeof path, "/System/Data/groups/%s/games/%s.json", qv_getGameGroupUUID(group), game->UUID);
        sd_delete(path, kSDDeleteRaw);
        qv_writeGameListInfoForGroup(group, 1);
    } else if (qv_ptrArray_exists(&gameLibrary.groups, group)) {
        deleteGroupFolder(group);
        qv_ptrArray_remove(&gameLibrary.groups, group);
        qv_writeGroupInfo();
        note->removeGroup = true;
    }
    takeOutOfCustomGroups(game);
    // With the lock held the rest is done right away, and the game pointer is dead when this
    // returns. Otherwise the release waits for the run loop, and the record stays allocated until
    // then.
    if (qv_isLocked()) {
        finishDeletingGame(note);
    } else {
        addRunloopCallback(finishDeletingGameStep, note);
    }
}

// --- Catalog -------------------------------------------------------------------------

int qv_loadInitialCatalogGameInfo(void)
{
    if (gameLibrary.groups.count > 0) return -1;
    char* text = qv_readLibraryFile("/System/Data/groups.json", nullptr);
    bool accepted = text != nullptr && qv_decodeGroupsText(text) != 0;
    qv_free(text);
    if (!accepted) {
        // A decode that failed partway may have added groups; they are removed so that a later
        // load finds an empty list.
        qv_freeGroupsList();
        qv_ptrArray_reset(&gameLibrary.groups, 8);
        gameLibrary.syncWithGamesOnDisk = 1;
        return -1;
    }
    QVGameGroup* purchased = qv_groupWithName(kGameFolderPurchased, kQVGameGroupTypePurchased, 1);
    qv_ensureGameInfoPool();
    // The path table has to exist before the games are read, because qv_enterGameIntoPathHash does
    // nothing without it.
    makePathHash();
    return purchased != nullptr ? qv_readFlatGroupGameInfo(purchased) : -1;
}

// Doesn't create the group, so the result is null when there is no purchased group after the load.
// Callers have to check for that.
static QVGameGroup* catalogGroup(void)
{
    if (gameLibrary.groups.count == 0) qv_loadInitialCatalogGameInfo();
    return qv_groupWithName(kGameFolderPurchased, kQVGameGroupTypePurchased, 0);
}

static QVGameInfo* catalogMatch(QVGameGroup* group, const char* title, const char* bundleID)
{
    if (group == nullptr || title == nullptr || bundleID == nullptr) return nullptr;
    for (uint32_t i = 0; i < group->games.count; i++) {
        QVGameInfo* game = gameAt(group, i);
        // The first 8 characters of the title narrow the choice and the bundle id decides: "Space
        // Quest" and "Space Quarry" both pass as "Space Qu" and are told apart by their ids. Null
        // arguments match nothing.
        if (strncasecmp(game->title, title, 8) != 0) continue;
        const char* id = qv_getGameInfoBundleID(game);
        if (id != nullptr && strcasecmp(id, bundleID) == 0) return game;
    }
    return nullptr;
}

static QVGameInfo* catalogGameWithUUID(const char* UUID)
{
    // The load comes first because qv_gameWithUUID fills its table from the groups present when it
    // first runs.
    if (gameLibrary.groups.count == 0) qv_loadInitialCatalogGameInfo();
    return qv_gameWithUUID(UUID);
}

// Each output may be null. The path and UUID buffers need room for the whole string and its
// terminator, as no sizes are passed. When no game is found, installedState becomes 0 and the
// other two are left as they were.
int qv_catalog_getGamePathAndInstalledState(const char* title, const char* bundleID, char* path,
                                            int* installedState, char* UUID)
{
    QVGameInfo* game = catalogMatch(catalogGroup(), title, bundleID);
    if (game == nullptr) {
        if (installedState != nullptr) *installedState = 0;
        return -1;
    }
    if (installedState != nullptr) *installedState = game->installedState;
    if (path != nullptr) strcpy(path, game->path);
    if (UUID != nullptr) strcpy(UUID, qv_getGameInfoUUID(game));
    return 0;
}

// Adding a known game changes nothing in its record and returns its UUID, so repeated calls don't
// make duplicates as long as title and bundle id are given. The caller owns the returned string.
char* qv_catalog_addGame(const char* title, const char* bundleID, const char* studio, const char* version,
                         const char* buildNumber, const char* url, int32_t downloadBytes, int32_t diskSize)
{
    QVGameGroup* group = catalogGroup();
    if (group == nullptr) return nullptr;
    QVGameInfo* existing = catalogMatch(group, title, bundleID);
    if (existing != nullptr) return qv_strdup(qv_getGameInfoUUID(existing));
    QVGameInfo* game = qv_getGameInfoObjectFromPool();
    if (game == nullptr) return nullptr;
    qv_setGameInfoAddedDateToNow(game);
    char folder[64];
    snprintf(folder, sizeof folder, "/Games/%s/", kGameFolderPurchased);
    // Nothing is installed yet, so the path is the folder alone, the same form that
    // qv_resetGamePathForUninstalledGame produces.
    qv_setGameInfoPath(game, folder, -1);
    qv_setGameInfoInstalledState(game, kQVGameStateNeverInstalled, 0);
    if (title != nullptr) qv_setGameInfoTitle(game, title, -1);
    if (bundleID != nullptr) qv_setGameInfoBundleID(game, bundleID, -1);
    if (studio != nullptr) qv_setGameInfoStudio(game, studio, -1);
    if (version != nullptr) qv_setGameInfoVersion(game, version, -1);
    if (buildNumber != nullptr) qv_setGameInfoBuildNumber(game, buildNumber, -1);
    if (url != nullptr) qv_setGameInfoURL(game, url, -1);
    game->totalDownloadBytes = downloadBytes;
    game->diskSize = diskSize;
    game->detailsLoaded = 1;
    qv_getGameInfoUUID(game);
    // Placed first in the group and written to its list; the record itself is saved by the next
    // call.
    qv_insertGameAtIndex(game, group, 0, 1);
    qv_writeGameInfo(game, group);
    return qv_strdup(game->UUID);
}

int qv_catalog_setLastLaunchDateToNow(const char* UUID)
{
    QVGameInfo* game = catalogGameWithUUID(UUID);
    // Looked up after the game, because catalogGameWithUUID may be what loads the groups.
    QVGameGroup* group = qv_groupWithName(kGameFolderPurchased, kQVGameGroupTypePurchased, 0);
    if (game == nullptr || group == nullptr) return -1;
    if (!qv_setGameInfoLastLaunchedDate(game, secondsSinceEpoch(nullptr))) return -1;
    qv_writeGameInfo(game, group);
    qv_writeFlatGroupGameInfo(group);
    return 0;
}

// A result of 0 means that the game was found and handed to the download code, not that the
// download succeeded. For an unknown UUID the completion isn't called from here.
int qv_catalog_downloadGame(const char* UUID, void (*completion)(int result))
{
    QVGameInfo* game = catalogGameWithUUID(UUID);
    if (game == nullptr) return -1;
    qv_startGameDownload(game, completion, 1);
    return 0;
}

int qv_catalog_cancelGameDownload(const char* UUID)
{
    QVGameInfo* game = catalogGameWithUUID(UUID);
    if (game == nullptr) return -1;
    // The running download has to be stopped, whereas a queued one needs just its state set back.
    // In other states nothing changes, yet the result is still 0, as -1 is kept for an unknown
    // game.
    if (game == gameLibrary.currentDownloadGame) {
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
        qv_cancelCurrentGameDownload();
    } else if (game->downloadState == kQVGameDownloadStateQueued) {
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
    }
    return 0;
}

static int noProgress(int* bytes, int* total)
{
    if (bytes != nullptr) *bytes = 0;
    if (total != nullptr) *total = 0;
    return -1;
}

// The progress counters are fetched without naming a game, so they may be reported only for the
// game that is the current download. Its state must also be downloading; being current is not
// enough.
static bool isRunningDownload(const char* UUID)
{
    QVGameInfo* game = UUID != nullptr ? catalogGameWithUUID(UUID) : nullptr;
    return game != nullptr && game == gameLibrary.currentDownloadGame &&
           game->downloadState == kQVGameDownloadStateDownloading;
}

// A game that isn't being downloaded gives -1 with both numbers set to 0, so callers don't read
// stale values.
int qv_catalog_getGameDownloadProgress(const char* UUID, int* bytes, int* total)
{
    if (!isRunningDownload(UUID)) return noProgress(bytes, total);
    int expected = 0;
    int received = qv_http_getDownloadProgress(&expected);
    if (bytes != nullptr) *bytes = received;
    if (total != nullptr) *total = expected;
    return 0;
}

// Uses the same test as the download progress, so a result of 0 says that this game is the running
// download, not that unpacking has begun.
int qv_catalog_getGameUnzipProgress(const char* UUID, int* bytes, int* total)
{
    if (!isRunningDownload(UUID)) return noProgress(bytes, total);
    qv_game_getUnzipProgress(bytes, total);
    return 0;
}
