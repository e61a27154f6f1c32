// The installed-games scan that ends every load of the library: bundles in
// the game folders that no record points to become records of the folder's
// group, and records whose bundle disappeared become Uninstalled (when they
// can be downloaded again) or are removed. It runs one bounded step a frame
// and holds every library file move until its last step.
#include <stdio.h>
#include <string.h>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "net/gamelibrary/library_internal.h"

namespace {

// One scan's request. updateInstalledGames allocates it, each run-loop step hands it to the next
// as userdata, and updateGamesNotFoundOnDiskFinished frees it.
struct ScanStart {
    int ticket;
    // False until the step that gets the ticket has built the folder list, so that later steps do
    // not build it again.
    bool listed;
    QVGameListCallback callback;
};

QVGameGroup* groupAt(uint32_t index) { return static_cast<QVGameGroup*>(gameLibrary.groups.data[index]); }

// Custom groups are passed over here and in qv_libraryPassRecord, so neither pass marks, resets or
// deletes a record through them.
void forEachListedGame(void (*fn)(QVGameInfo*))
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t g = 0; g < groups.count; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (uint32_t i = 0; i < group->games.count; i++) fn(static_cast<QVGameInfo*>(group->games.data[i]));
    }
}

void clearSeen(QVGameInfo* game) { game->flags &= uint8_t(~kQVGameInfoFlagSeen); }

// The two arrays run in parallel: the folder at an index belongs to the group at the same index,
// so a folder without a group or a path copy is left out of both. The path copies belong to the
// array and are freed when the folder pass ends.
void addFolder(const char* path, QVGameGroup* group)
{
    if (group == nullptr) return;
    char* copy = qv_strdup(path);
    if (copy == nullptr) return;
    qv_ptrArray_add(&gameLibrary.gameFolderPaths, copy);
    qv_ptrArray_add(&gameLibrary.gameFolderGroups, group);
}

void buildFolderList(void)
{
    qv_ptrArray_init(&gameLibrary.gameFolderPaths, 10);
    qv_ptrArray_init(&gameLibrary.gameFolderGroups, 10);
    char path[300];
    char name[256];
    SDDirHandle* seriades = sd_opendir("/Games/Seriades");
    if (seriades != nullptr) {
        SDFileStat st;
        while (sd_readdir(seriades, name, sizeof name, &st, 0) == 1) {
            if (!st.isdir) continue;
            size_t n = strlen(name);
            // The slash is cut so that the group gets the bare name and the path gets one slash:
            // "abc/" gives the group "abc" and the folder "/Games/Seriades/abc/".
            if (n > 0 && name[n - 1] == '/') name[n - 1] = '\0';
            snprintf(path, sizeof path, "/Games/Seriades/%s/", name);
            addFolder(path, qv_groupWithName(name, kQVGameGroupTypeSeriades, 1));
        }
        sd_closedir(seriades);
    }
    const struct {
        const char* name;
        uint32_t type;
    } kFolders[] = {{kGameFolderPurchased, kQVGameGroupTypePurchased},
                    {kGameFolderTesting, kQVGameGroupTypeTesting},
                    {kGameFolderUser, kQVGameGroupTypeUser}};
    for (const auto& f : kFolders) {
        snprintf(path, sizeof path, "/Games/%s/", f.name);
        addFolder(path, qv_groupWithName(f.name, f.type, 1));
    }
    // Bundles lying directly in "/Games/" join the same group as those in the user folder.
    addFolder("/Games/", qv_groupWithName(kGameFolderUser, kQVGameGroupTypeUser, 1));
    addFolder("/System/", qv_groupWithName(kGameFolderSystem, kQVGameGroupTypeSystem, 1));
}

int updateGamesNotFoundOnDisk(void* userdata);
void updateGamesNotFoundOnDiskFinished(void* userdata);

int updateInstalledGamesInFoldersFinished(void* userdata)
{
    QVPtrArray& paths = gameLibrary.gameFolderPaths;
    for (uint32_t i = 0; i < paths.count; i++) qv_free(paths.data[i]);
    qv_ptrArray_deinit(&paths);
    qv_ptrArray_deinit(&gameLibrary.gameFolderGroups);
    // Until now the group index counted folders; the next pass uses it for groups, so both indexes
    // must start again from zero.
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    gameLibrary.tempGroupWasModified = 0;
    addRunloopCallback(updateGamesNotFoundOnDisk, userdata);
    return 0;
}

// The flag keeps the end of the folder pass from being queued twice, which would free the folder
// list twice. It is cleared only when the whole scan finishes.
void queueFolderPassEnd(void* userdata)
{
    if (gameLibrary.scanFinishQueued) return;
    gameLibrary.scanFinishQueued = true;
    addRunloopCallback(updateInstalledGamesInFoldersFinished, userdata);
}

// Opens the next folder that can be opened; false when none is left.
bool openNextFolder(void)
{
    QVPtrArray& paths = gameLibrary.gameFolderPaths;
    // The index stays on the folder that was opened, because the caller uses it to find the
    // folder's path and group.
    while (gameLibrary.tempGroupIndex < int(paths.count)) {
        gameUpdateDir = sd_opendir(static_cast<const char*>(paths.data[gameLibrary.tempGroupIndex]));
        if (gameUpdateDir != nullptr) return true;
        gameLibrary.tempGroupIndex++;
    }
    return false;
}

void addFoundBundle(const char* folder, const char* name, QVGameGroup* group)
{
    QVGameInfo* game = qv_getGameInfoObjectFromPool();
    if (game == nullptr) return;
    qv_makeUniqueGameUUID(game->UUID);
    qv_setGameInfoAddedDateToNow(game);
    char path[512];
    snprintf(path, sizeof path, "%s%s", folder, name);
    qv_setGameInfoPath(game, path, -1);
    int n = int(strlen(name));
    // The caller admits only names of five characters or more, so the count is at least 1. A
    // 9-character name such as "Chess.qvx" gives 5, which leaves out the ending; names of 12 or
    // more give 8.
    qv_setGameInfoTitle(game, name, n < 12 ? n - 4 : 8);
    qv_insertGameAtIndex(game, group, 0, 0);
    // Without this mark the second pass would take the new record for one whose bundle is missing.
    game->flags |= kQVGameInfoFlagSeen;
    qv_writeGameInfo(game, group);
    // Only noted here: the group's list is written once, when the folder has been read to its end.
    gameLibrary.tempGroupWasModified = 1;
}

}  // namespace

// Returns 1 to be called again and 0 when the folder pass is over. The open directory and the
// folder index live outside the function, so a step that stops in mid-folder goes on from the next
// entry.
extern "C" int updateInstalledGamesInFolders(void* userdata)
{
    ScanStart* start = static_cast<ScanStart*>(userdata);
    // The first step waits while another pass holds the shared indexes,
    // then takes them and lists the folders.
    if (!qv_claimLibraryPassTicket(start->ticket)) return 1;
    if (!start->listed) {
        start->listed = true;
        gameLibrary.gameListCompleteCallback = start->callback;
        buildFolderList();
        // Marks must be clear before any folder is read, since the second pass judges each record
        // by its mark alone.
        forEachListedGame(clearSeen);
    }
    // The array is set up only when moves are not yet held; a second init would lose the moves
    // already gathered.
    if (!gameLibrary.movesDeferred) {
        qv_ptrArray_init(&gameLibrary.tmpFilesToMove, 10);
        gameLibrary.movesDeferred = true;
    }
    QVPtrArray& paths = gameLibrary.gameFolderPaths;
    int made = 0;
    for (;;) {
        if (gameUpdateDir == nullptr && !openNextFolder()) {
            queueFolderPassEnd(userdata);
            return 0;
        }
        const char* folder = static_cast<const char*>(paths.data[gameLibrary.tempGroupIndex]);
        QVGameGroup* group = static_cast<QVGameGroup*>(gameLibrary.gameFolderGroups.data[gameLibrary.tempGroupIndex]);
        char name[256];
        int r;
        while ((r = sd_readdir(gameUpdateDir, name, sizeof name, nullptr, 0)) != 0) {
            if (r < 0) continue;
            size_t n = strlen(name);
            if (n > 0 && name[n - 1] == '/') name[--n] = '\0';
            // At least one character must come before the four-character ending, so a bare ".qvx"
            // is no bundle.
            if (n < 5 || !qv_pathEndsWithBundle(name)) continue;
            char path[512];
            snprintf(path, sizeof path, "%s%s", folder, name);
            // The lookup needs the path without a trailing slash, which is why the slash was cut
            // from the name above.
            QVGameInfo* known = qv_gameWithPathInHash(path);
            if (known != nullptr) {
                known->flags |= kQVGameInfoFlagSeen;
                continue;
            }
            // This test comes after the lookup, so a recorded bundle is still marked when its
            // folder's group is custom; only new records are withheld.
            if (group->type == kQVGameGroupTypeCustom) continue;
            addFoundBundle(folder, name, group);
            // Twenty new bundles end the step with the directory left open; known bundles do not
            // count towards the limit.
            if (++made >= 20) return 1;
        }
        sd_closedir(gameUpdateDir);
        gameUpdateDir = nullptr;
        if (gameLibrary.tempGroupWasModified) {
            qv_writeGameListInfoForGroup(group, 1);
            gameLibrary.tempGroupWasModified = 0;
        }
        gameLibrary.tempGroupIndex++;
    }
}

// Returns the record at the shared indexes, moving on past custom groups and finished ones, or
// null after the last group. It does not step past the record it returns: the caller must raise
// the game index or delete the record, or it gets the same one again.
QVGameInfo* qv_libraryPassRecord(QVGameGroup** group)
{
    QVPtrArray& groups = gameLibrary.groups;
    while (gameLibrary.tempGroupIndex < int(groups.count)) {
        QVGameGroup* g = groupAt(uint32_t(gameLibrary.tempGroupIndex));
        if (g->type == kQVGameGroupTypeCustom || gameLibrary.tempGameIndex >= int(g->games.count)) {
            gameLibrary.tempGroupIndex++;
            gameLibrary.tempGameIndex = 0;
            continue;
        }
        *group = g;
        return static_cast<QVGameInfo*>(g->games.data[gameLibrary.tempGameIndex]);
    }
    return nullptr;
}

void qv_libraryPassRecordDeleted(QVGameGroup* group)
{
    QVPtrArray& groups = gameLibrary.groups;
    // The pointer is only compared, not followed, since the group may be gone. If another group
    // now stands at the index, its records are read from the first.
    if (gameLibrary.tempGroupIndex >= int(groups.count) || groupAt(uint32_t(gameLibrary.tempGroupIndex)) != group) {
        gameLibrary.tempGameIndex = 0;
    }
}

namespace {

int updateGamesNotFoundOnDisk(void* userdata)
{
    QVPtrArray& groups = gameLibrary.groups;
    int units = 0;
    QVGameGroup* group = nullptr;
    QVGameInfo* game = nullptr;
    // A plain record costs 1 unit, a rewritten or deleted one 6. A step therefore handles up to
    // 100 plain records, or 17 changed ones, as 16 of them make only 96.
    while (units < 100 && (game = qv_libraryPassRecord(&group)) != nullptr) {
        units++;
        // The flat list does not hold the download URL: a missing bundle's
        // record reads its details before the URL decides its fate.
        if (!(game->flags & kQVGameInfoFlagSeen) && qv_pathEndsWithBundle(game->path)) {
            qv_loadRemainingGameInfoDetails(game);
        }
        if ((game->flags & kQVGameInfoFlagSeen) || !qv_pathEndsWithBundle(game->path)) {
            gameLibrary.tempGameIndex++;
        } else if (game->downloadState == kQVGameDownloadStateNeedsFirmwareUpdate) {
            // Only the path is reset: the download state stays, so that the need for a firmware
            // update is not replaced by "available".
            qv_resetGamePathForUninstalledGame(game, group);
            gameLibrary.tempGameIndex++;
        } else if (game->url[0] != '\0') {
            int changed = qv_resetGamePathForUninstalledGame(game, group);
            changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
            // qv_downloadAllAvailableGames passes over Uninstalled records, so a game that was
            // removed from the disk is not queued again by it.
            if (game->installedState == kQVGameStateInstalled || game->installedState == kQVGameStateFreshlyInstalled) {
                changed |= qv_setGameInfoInstalledState(game, kQVGameStateUninstalled, 1);
            }
            if (changed) {
                qv_writeGameInfo(game, group);
                qv_writeFlatGroupGameInfo(group);
                units += 5;
            }
            gameLibrary.tempGameIndex++;
        } else {
            // The record goes; the next one moves into its place (and when
            // the group went with it, the next group into the group's).
            deleteAndDeallocGameInGroup(group, gameLibrary.tempGameIndex);
            qv_libraryPassRecordDeleted(group);
            units += 5;
        }
    }
    if (gameLibrary.tempGroupIndex < int(groups.count)) return 1;
    qv_dropPathHash();
    addRunloopCallback(
        [](void* data) {
            updateGamesNotFoundOnDiskFinished(data);
            return 0;
        },
        userdata);
    return 0;
}

void updateGamesNotFoundOnDiskFinished(void* userdata)
{
    ScanStart* start = static_cast<ScanStart*>(userdata);
    // The held moves run while the pass is still claimed, before another pass can take over the
    // shared indexes.
    qv_runDeferredMoves();
    // The callback is copied out and called only after the state is reset and the pass released,
    // so it can ask for a new scan.
    QVGameListCallback callback = gameLibrary.gameListCompleteCallback;
    qv_free(start);
    gameLibrary.scanFinishQueued = false;
    gameLibrary.gameListCompleteCallback = nullptr;
    qv_releaseLibraryPass();
    if (callback != nullptr) callback(0);
    forEachListedGame(clearSeen);
}

}  // namespace

void updateInstalledGames(QVGameListCallback callback)
{
    ScanStart* start = static_cast<ScanStart*>(qv_malloc(sizeof(ScanStart)));
    if (start == nullptr) {
        // Without memory no scan runs, but the caller is still told, so it does not wait for ever.
        if (callback != nullptr) callback(0);
        return;
    }
    // The ticket is taken at the time of the request and claimed later, in the first step. The
    // block comes from malloc uninitialised, so each field must be set here.
    start->ticket = qv_libraryPassTicket();
    start->listed = false;
    start->callback = callback;
    addRunloopCallback(updateInstalledGamesInFolders, start);
}
