// The launcher's game library: groups of game records kept on the device's
// disk under "/System/Data/", loaded over several frames, brought in line
// with the bundles in the game folders by a disk scan, and changed by the
// system games through the Lua bindings and the C API device table.
//
// Everything lives on the game heap and is used from the runtime thread
// only; long work runs as run-loop steps. The system game hears of changes
// only through Lua events queued on the run loop, never while the device is
// locked.
#ifndef QV_NET_GAMELIBRARY_GAMELIBRARY_H
#define QV_NET_GAMELIBRARY_GAMELIBRARY_H

#include <stdint.h>

#include "base/datastructs.h"
#include "base/hashlin.h"

#ifdef __cplusplus
extern "C" {
#endif

struct lua_State;

typedef enum {
    kQVGameStateNeverInstalled = 0,
    kQVGameStateInstalled = 1,
    kQVGameStateFreshlyInstalled = 2,  // installed, not opened yet
    kQVGameStateUninstalled = 3,       // files deleted, still listed
} QVGameInstalledState;

typedef enum {
    kQVGameDownloadStateNone = 0,
    kQVGameDownloadStateDownloadAvailable = 1,
    kQVGameDownloadStateQueued = 2,
    kQVGameDownloadStateDownloading = 3,
    kQVGameDownloadStateError = 4,
    kQVGameDownloadStateNeedsFirmwareUpdate = 5,
} QVGameDownloadState;

typedef enum {
    kQVGameSortAlphabetically = 0,
    kQVGameSortLastLaunchDate = 1,
    kQVGameSortDateAdded = 2,
    kQVGameSortDiskSize = 3,
} QVGameSortOrder;

typedef enum {
    kQVGameGroupTypeSeriades = 0,
    kQVGameGroupTypePurchased = 1,
    kQVGameGroupTypeTesting = 2,
    kQVGameGroupTypeUser = 3,
    kQVGameGroupTypeSystem = 4,
    kQVGameGroupTypeCustom = 5,
} QVGameGroupType;

extern const char* const kGameFolderSeriades;
extern const char* const kGameFolderPurchased;
extern const char* const kGameFolderTesting;
extern const char* const kGameFolderUser;
extern const char* const kGameFolderSystem;

enum {
    kQVGameInfoFlagSeen = 1,      // found by the running scan or sync
    kQVGameInfoFlagIncluded = 2,  // held by a listed custom group (Lua binding)
};

typedef struct QVGameInfo {
    uint8_t detailsLoaded;
    char UUID[32];
    char title[128];
    char bundleID[256];
    char studio[128];
    char path[512];
    char version[32];
    char buildNumber[64];
    char url[256];
    int32_t totalDownloadBytes;
    uint8_t installedState;
    uint8_t downloadState;
    int32_t diskSize;
    int32_t dataFolderSize;
    uint8_t suppressContentWarning;
    uint32_t dateAdded;
    uint32_t lastLaunched;
    char* imagePath;
    uint8_t flags;
    // Given when the pool hands the record out, 0 once it went back: a Lua
    // game object holds the record with this number and asks
    // qv_isGameInfoLive before it touches the record.
    uint32_t serial;
    tommy_hashlin_node uuidHashNode;
    tommy_hashlin_node pathHashNode;
} QVGameInfo;

typedef struct QVGameGroup {
    char* UUID;
    char* name;
    uint32_t type;
    uint8_t icon;
    QVPtrArray games;  // QVGameInfo*, in display order
} QVGameGroup;

// The Lua constants of system games (sysgamevals), in registration order.
typedef struct QVGameLibraryConstant {
    const char* name;
    int value;
} QVGameLibraryConstant;
#define QV_SYSGAMEVALS_COUNT 15
extern const QVGameLibraryConstant sysgamevals[QV_SYSGAMEVALS_COUNT];

typedef void (*QVGameListCallback)(int result);

// --- Records and groups ------------------------------------------------------

QVGameInfo* qv_getGameInfoObjectFromPool(void);
void qv_initGameInfo(QVGameInfo* game);
void qv_recycleGameInfoObject(QVGameInfo* game);
void qv_deallocGameInfo(QVGameInfo* game);
// Whether the record is still the one handed out with that serial number:
// it lies in the pool's memory and was not given back since. Reads nothing
// but the pool's own memory, so a stale pointer is safe to ask about.
int qv_isGameInfoLive(const QVGameInfo* game, uint32_t serial);

void qv_initGameGroup(QVGameGroup* group, const char* name, uint32_t type);
void qv_deallocGameGroup(QVGameGroup* group);
const char* qv_getGameGroupUUID(QVGameGroup* group);
int qv_setGameGroupName(QVGameGroup* group, const char* name);

int qv_setGameInfoUUID(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoTitle(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoBundleID(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoStudio(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoPath(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoVersion(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoBuildNumber(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoURL(QVGameInfo* game, const char* text, int length);
int qv_setGameInfoDownloadTotalBytes(QVGameInfo* game, int32_t value);
int qv_setGameInfoDiskSize(QVGameInfo* game, int32_t value);
int qv_setGameInfoDataFolderSize(QVGameInfo* game, int32_t value);
int qv_setSuppressContentWarning(QVGameInfo* game, int flag);
int qv_setGameInfoAddedDateToNow(QVGameInfo* game);
int qv_setGameInfoInstalledState(QVGameInfo* game, int state, int notify);
int qv_setGameInfoDownloadState(QVGameInfo* game, int state, int notify);
int qv_setGameInfoLastLaunchedDate(QVGameInfo* game, uint32_t time);

const char* qv_getGameInfoUUID(QVGameInfo* game);
const char* qv_getGameInfoRawTitle(QVGameInfo* game);
const char* qv_getGameInfoTitle(QVGameInfo* game);
const char* qv_getGameInfoBundleID(QVGameInfo* game);
const char* qv_getGameInfoStudio(QVGameInfo* game);
const char* qv_getGameInfoVersion(QVGameInfo* game);
const char* qv_getGameInfoBuildNumber(QVGameInfo* game);
const char* qv_getGameInfoURL(QVGameInfo* game);
const char* qv_getGameInfoPath(QVGameInfo* game);
int qv_getGameInfoInstalledState(QVGameInfo* game);
int qv_getGameInfoDownloadState(QVGameInfo* game);
int32_t qv_getGameInfoDiskSize(QVGameInfo* game);
uint32_t qv_getGameInfoLastLaunchedDate(QVGameInfo* game);
int32_t qv_getGameInfoDownloadTotalBytes(QVGameInfo* game);
int32_t qv_getGameInfoDataFolderSize(QVGameInfo* game);
int qv_getGameInfoSuppressContentWarning(QVGameInfo* game);
const char* qv_getGameInfoImagePath(QVGameInfo* game);
uint32_t qv_getGameInfoAddedDate(QVGameInfo* game);
int qv_getGameInfoIncludedFlag(QVGameInfo* game);

void qv_loadRemainingGameInfoDetails(QVGameInfo* game);
int qv_updateGameInfoWithMetadata(QVGameInfo* game, QVGameGroup* group, int write);

// Pushes a record for a Lua event. Until the game API's record binding
// exists this pushes nil.
void qv_pushQVGameInfo(struct lua_State* state, QVGameInfo* game);

// --- Files -------------------------------------------------------------------

void qv_writeGameInfo(QVGameInfo* game, QVGameGroup* group);
void qv_writeFlatGroupGameInfo(QVGameGroup* group);
void qv_writeGroupInfo(void);
void qv_writeGameListInfoForGroup(QVGameGroup* group, int alsoGroups);
int qv_readGameData(QVGameGroup* group, QVGameInfo* game);
int qv_readFlatGroupGameInfo(QVGameGroup* group);
int qv_readGroupsAndGameInitialInfo(void (*callback)(void* unused));
int writeAllGroupAndGameInfo(void* completion);

// Decoders of the library's JSON files over a text, for tests and fuzzing:
// 1 when the decoder reported success.
int qv_decodeGameRecordText(QVGameInfo* game, const char* text, int* modified);
int qv_decodeGroupsText(const char* text);
int qv_decodeOlderGameListText(const char* text);
// Reads a flat list's text (cut into lines in place) into the group.
void qv_parseFlatGroupGameInfoText(QVGameGroup* group, char* text);

// --- Operations --------------------------------------------------------------

void qv_loadGameList(void* context, QVGameListCallback callback);
QVPtrArray* qv_getGameList(void);
void qv_resetGameList(void);
void qv_resetGameListPointers(void);
void qv_deleteAndRefreshGameList(void);
int qv_getWrappedGameCount(void);
int qv_getRecentlyPlayedGameCount(void);

QVGameGroup* qv_existingGroupNamed(const char* name);
int qv_indexOfGroupWithName(const char* name);
QVGameGroup* qv_groupWithName(const char* name, uint32_t type, int create);
QVGameGroup* qv_groupForPath(const char* path);
char* qv_groupNameForPath(const char* path, uint32_t* type);
QVGameInfo* qv_gameWithUUID(const char* UUID);
QVGameInfo* qv_gameWithBundleIDInGroup(const char* bundleID, QVGameGroup* group);
int qv_isVisibleSystemGame(const char* groupName, QVGameInfo* game);

QVGameGroup* createNewGroupWithName(const char* name, uint32_t type, int front);
void qv_moveGroup(int from, int to);
void qv_moveGame(int from, int to, QVGameGroup* group);
void qv_insertGameAtIndex(QVGameInfo* game, QVGameGroup* group, int index, int write);
int qv_resetGamePathForUninstalledGame(QVGameInfo* game, QVGameGroup* group);
void qv_deleteGroup(QVGameGroup* group);
void qv_deleteGame(QVGameInfo* game);
void qv_deleteGameData(QVGameInfo* game);
void deleteAndDeallocGameInGroup(QVGameGroup* group, int index);

// Catalog entry points (system games' device table).
int qv_loadInitialCatalogGameInfo(void);
int qv_catalog_getGamePathAndInstalledState(const char* title, const char* bundleID, char* path,
                                            int* installedState, char* UUID);
char* qv_catalog_addGame(const char* title, const char* bundleID, const char* studio, const char* version,
                         const char* buildNumber, const char* url, int32_t downloadBytes, int32_t diskSize);
int qv_catalog_setLastLaunchDateToNow(const char* UUID);
int qv_catalog_downloadGame(const char* UUID, void (*completion)(int result));
int qv_catalog_cancelGameDownload(const char* UUID);
int qv_catalog_getGameDownloadProgress(const char* UUID, int* bytes, int* total);
int qv_catalog_getGameUnzipProgress(const char* UUID, int* bytes, int* total);

// --- Disk scan ---------------------------------------------------------------

void updateInstalledGames(QVGameListCallback callback);

#ifdef __cplusplus
}
#endif

#endif
