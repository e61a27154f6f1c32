// Game downloads and installs: a queue that fetches one game at a time over
// HTTP into a temporary archive, unpacks it on a worker thread and moves the
// bundle into the game's folder. Everything but the transfer and the unpack
// runs on the game thread: their results are posted to the run loop.
#ifndef QV_NET_GAMELIBRARY_DOWNLOADS_H
#define QV_NET_GAMELIBRARY_DOWNLOADS_H

#include "net/gamelibrary/gamelibrary.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kDownloadErrorCancelled "Download Cancelled"
#define kDownloadErrorDiskSpace "Not enough space"
// Written into every bundle the downloader installs (archives cannot carry
// it: their hidden entries are skipped). The game loader never loads the
// native library of a bundle that has it.
#define QV_DOWNLOADED_BUNDLE_MARKER ".downloaded"

// (name of the installed folder or null, error code, message or null).
typedef void (*GameInstallCallback)(const char* name, int error, const char* message);
typedef void (*GameUnzipProgressCallback)(int bytes, int total);
typedef void (*GameDownloadsCompletion)(int result);

void qv_downloadAllAvailableGames(GameDownloadsCompletion callback, int mode);
void qv_addGameToDownloadQueue(QVGameInfo* game);
void qv_startGameDownload(QVGameInfo* game, GameDownloadsCompletion callback, int now);
void qv_cancelDownloadForGame(QVGameInfo* game);
void qv_cancelGameDownloads(void);
QVGameInfo* qv_getCurrentDownloadGame(void);
void qv_game_getUnzipProgress(int* bytes, int* total);

void qv_downloadGame(QVGameInfo* game, GameInstallCallback callback, GameUnzipProgressCallback unzipCallback);
void qv_cancelCurrentGameDownload(void);
void qv_removePartialDownloadForGame(QVGameInfo* game);
// Stops a running unpack (joining its worker) and forgets the install and a
// running game-list sync: the game loader calls it before the heap is reset.
void qv_deinitGameDownloads(void);
void qv_updateDownloadedGameWithNewPath(QVGameInfo* game, const char* path);

// The temporary archive of a URL ("/tmp/<request path with "_">"), written
// into out (at least 512 bytes).
void qv_gameDownloadArchivePath(const char* url, char* out, int size);
// 1 while an install is between its start and its result.
int qv_isInstallingGame(void);

#ifdef __cplusplus
}
#endif

#endif
