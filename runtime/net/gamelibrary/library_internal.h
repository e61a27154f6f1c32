// The game library's shared state and the helpers its sources share. Not
// for use outside runtime/net/gamelibrary/ (tests read the state).
#ifndef QV_NET_GAMELIBRARY_LIBRARY_INTERNAL_H
#define QV_NET_GAMELIBRARY_LIBRARY_INTERNAL_H

#include <stdint.h>

#include "base/datastructs.h"
#include "base/hashlin.h"
#include "net/gamelibrary/gamelibrary.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls into the layers above (the life cycle, the settings, the game API),
// declared here once more so this layer does not include them.
int qv_isLocked(void);
const char* qv_getLastGameDownloadPath(void);
void qv_setLastGameDownloadPath(const char* path);
int lua_callEventHandler(struct lua_State* state, const char* name, int nargs);
// The interpreter's calls the events push their arguments with (lua/lua.h,
// a layer beside this one).
int lua_gettop(struct lua_State* state);
void lua_settop(struct lua_State* state, int index);
void lua_pushnil(struct lua_State* state);
void lua_pushinteger(struct lua_State* state, int32_t value);
const char* lua_pushstring(struct lua_State* state, const char* text);

// The life cycle's and settings' calls the downloads and the sync make.
const char* qv_getCurrentGame(void);
int qv_shouldSyncGames(void);
int qv_getLastGameDownloadNeedsLEDNotification(void);
void qv_setLastGameDownloadNeedsLEDNotification(int flag);
void qv_setNextSeriadeGameTime(uint32_t seconds);
int qv_compareBuildNumbers(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

// The longest group UUID taken from "groups.json": it becomes a folder name
// inside the record paths, which must fit the device path buffers.
#define QV_GROUP_UUID_MAX 63

// Every record of the pool counts as given back (before the pool takes them
// all back at once).
void qv_forgetAllGameInfoSerials(void);

typedef void (*QVMoveFunction)(const char* from, const char* to);

struct QVGameLibraryState {
    QVPtrArray groups;
    bool groupsMade;
    tommy_hashlin gamesHash;
    bool gameHashInitialized;
    tommy_hashlin gamePathsHash;
    bool gamePathHashInitialized;
    QVObjectCache gameInfoObjectCache;
    bool poolMade;

    QVGameListCallback gameInfoLoadingCallback;
    void (*readGameInfoCallback)(void*);
    QVGameListCallback gameListCompleteCallback;
    uint8_t syncWithGamesOnDisk;

    int freshGameCount;
    int recentlyPlayedGamesCount;

    int tempGroupIndex;
    int tempGameIndex;
    uint8_t tempGroupWasModified;
    // A stepwise pass (read, write-all, scan) holds the shared indexes.
    bool passRunning;

    QVPtrArray tmpFilesToMove;
    bool movesDeferred;

    QVPtrArray gameFolderPaths;
    QVPtrArray gameFolderGroups;
    bool scanFinishQueued;

    QVGameInfo* currentDownloadGame;
    QVGameGroup* currentDownloadGroup;
    QVGameInfo* downloadedGame;

    bool refreshRunning;
};

extern QVGameLibraryState gameLibrary;
// The folder the scan is reading (scanfolder.cpp).
extern SDDirHandle* gameUpdateDir;

// Records.
void qv_ensureGameInfoPool(void);
char* qv_libraryStrdup(const char* text);
// 31 characters of "a-z0-9" from the seeded random source.
void generate_random_string(char* out, int length);
// A fresh UUID equal to no listed record's or group's.
void qv_makeUniqueGameUUID(char out[32]);
void qv_makeUniqueGroupUUID(char out[32]);
bool qv_isUsableGroupUUID(const char* uuid);
void qv_queueGameEvent(QVGameInfo* game, const char* event);
// Lua event with an optional string, integer or record argument (only when
// not locked and a game Lua state exists).
void qv_sendLibraryEvent(const char* event, QVGameInfo* game, const char* text, bool withInt, int value);
bool qv_pathEndsWithBundle(const char* path);
// A whole file (raw device path) in a terminated game-heap buffer; null when
// it cannot be opened or the buffer cannot be had.
char* qv_readLibraryFile(const char* path, int* length);

// Tables.
uint32_t qv_uuidHash(const QVGameInfo* game);
void qv_enterGameIntoHash(QVGameInfo* game);
void qv_enterGameIntoPathHash(QVGameInfo* game);
void qv_removeGameFromHashes(QVGameInfo* game);
void qv_dropPathHash(void);
void qv_dropGamesHash(void);
QVGameInfo* qv_gameWithPathInHash(const char* path);

// Files.
void qv_runDeferredMoves(void);
void qv_freeGroupsList(void);

// The stepwise passes (read, write-all, scan) share the position indexes:
// a pass takes a ticket when it is started and claims the indexes in each
// step; a step whose claim fails asks to be called again (another pass
// runs). The first successful claim sets both indexes to 0.
int qv_libraryPassTicket(void);
bool qv_claimLibraryPassTicket(int ticket);
void qv_releaseLibraryPass(void);
// The record at the shared indexes, moving them past Custom groups and the
// ends of groups (its group in *group); null when every group is passed.
QVGameInfo* qv_libraryPassRecord(QVGameGroup** group);
// After the record at the indexes was deleted: the next one moved into its
// place, or, when its group went with it, the next group into the group's.
void qv_libraryPassRecordDeleted(QVGameGroup* group);

#endif
