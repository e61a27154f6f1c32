// The game-list sync: a state machine that loads the library, fetches the
// schedule and the purchased, testing, user and system lists from the web
// service page by page, merges each page into its group, and after a run
// without error detaches or removes the games no list named.
//
// The machine's steps run on the game thread. The web client calls the list
// callbacks on the network thread: each result is copied and posted to the
// run loop, and merged there (a result of a cancelled run or of an earlier
// game load is dropped).
#ifndef QV_NET_GAMELIBRARY_GAMELIST_SYNC_H
#define QV_NET_GAMELIBRARY_GAMELIST_SYNC_H

#include <stdint.h>

#include "net/webservice/gamelists.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_GAMELIST_PAGE_SIZE 40

int qv_gamelist_getPageSize(void);
// Kept in one byte: counts outside 0..255 are clamped.
void qv_gamelist_setPageCount(int count);
int qv_gamelist_getPageCount(void);

typedef void (*QVSyncStep)(void* userdata);
// How the machine schedules its next step (the library queues it on the run loop).
typedef void (*QVSyncDispatch)(QVSyncStep step, void* userdata);
// Receives the run's result: a heap int (qv_malloc) the callee frees.
typedef void (*QVSyncComplete)(void* result);

void qv_syncGameListWithVESK(void (*callback)(int result));
void qv_cancelGameListSyncWithVESK(void);
void qv_updateGameListFromVESK(QVSyncDispatch dispatch, QVSyncComplete complete);
void qv_cancelVESKGameListUpdate(void);
// The step of the running sync (0 when idle or loading the library).
int qv_gamelist_getSyncState(void);
// 1 from a start until the run reports.
int qv_gamelist_isSyncRunning(void);

// Merges one page into the group of that name and type (made when missing).
// Nothing happens while no run is going, unless force is set (tests and
// benchmarks merge decoded pages without the service).
void parseDownloadGameList(QVVESKGameList* list, const char* groupName, uint32_t type);
void qv_gamelist_mergePage(QVVESKGameList* list, const char* groupName, uint32_t type, int force);
// The web client's callbacks for the sync's requests (network thread): each
// copies its result and posts it to the game thread.
void gatherScheduledGameDownloadInfo_callback(int status, QVVESKGameSchedule* schedule, const char* message);
void gatherPurchasedGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message);
void gatherTestingGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message);
void gatherUserGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message);
void gatherSystemGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message);

// The missed-games pass, as the sync queues it after a successful run; the
// callback runs when it is done.
void qv_gamelist_startMissedGamesPass(void (*callback)(int result));
// Forgets a running sync (a game load: its posted results are dropped).
void qv_gamelist_resetSync(void);

#ifdef __cplusplus
}
#endif

#endif
