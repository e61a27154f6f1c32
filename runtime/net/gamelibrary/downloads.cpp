// Game downloads and installs. The queue, the install's state and the
// record updates belong to the game thread. The transfer's result arrives
// on the network thread and is posted to the run loop; the unpack runs on a
// worker thread that touches only the archive and the unzip folder, and its
// result is posted back too. Every posted result carries the serial of the
// install it belongs to and the load generation it started in, so a result
// of a cancelled install or of an earlier game load is dropped.
#include "net/gamelibrary/downloads.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/gamelibrary/library_internal.h"
#include "net/gamelibrary/unzip.h"
#include "net/random.h"
#include "net/simple_http.h"
#include "net/webservice/device.h"
#include "platform/platform.h"

namespace {

// --- Queue state (game thread) ---------------------------------------------------

GameDownloadsCompletion completeCallback = nullptr;
// While set, the next run of processGameDownloadQueue ends the queue instead of starting a game.
// Each call that starts downloads clears it.
uint8_t cancelDownloadFlag = 0;
// Written by the unpack worker, read by the game thread.
std::atomic<int> unzipProgress{0};
// The two values are stored one after the other, so a reader may see the bytes of one block with
// the total of the one before.
std::atomic<int> unzipTotal{0};

// --- Install state (game thread, but unzippingFlag) --------------------------------

struct InstallState {
    GameInstallCallback callback;
    GameUnzipProgressCallback unzipCallback;
    // The host part of the URL. This and the next three texts are owned here and freed by
    // clearInstallState.
    char* server;
    char* tempPath;
    char* destDir;
    char* unzipDir;
    // Borrowed from the library; clearing the state drops the pointer but does not free the
    // record.
    QVGameInfo* game;
    uint32_t serial;  // of the running install; 0 when none runs
    // Set from startUnpack until unzipDone. Meanwhile a cancel only clears unzippingFlag and
    // leaves the state for unzipDone to clear.
    bool unpacking;
};
InstallState install{};
uint32_t lastSerial = 0;
// 1 while unpacking; clearing it stops the unpack at its next block.
std::atomic<uint8_t> unzippingFlag{0};
std::thread unzipWorker;

// The pointer is nulled so that clearing the state twice does not free the same text twice.
void freeText(char** text)
{
    qv_free(*text);
    *text = nullptr;
}

// Setting the serial to 0 turns any result still on its way into a stale one, which transferDone
// and unzipDone drop. The callback is not called, so whoever needs it must copy it first.
void clearInstallState(void)
{
    install.callback = nullptr;
    install.unzipCallback = nullptr;
    freeText(&install.server);
    freeText(&install.tempPath);
    freeText(&install.destDir);
    freeText(&install.unzipDir);
    install.game = nullptr;
    install.serial = 0;
    install.unpacking = false;
}

void joinWorker(void)
{
    // A std::thread that is still joinable ends the program when it is assigned to or destroyed,
    // so each new worker and the shutdown go through this join.
    if (unzipWorker.joinable()) unzipWorker.join();
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool endsWithBundle(const char* path)
{
    size_t n = strlen(path);
    // The length test asks for at least one character before the ending. Case does not matter, so
    // "a.QVX" counts, but a path with a trailing slash does not.
    return n >= 5 && strcasecmp(path + n - 4, ".qvx") == 0;
}

QVGameGroup* groupAt(uint32_t index) { return static_cast<QVGameGroup*>(gameLibrary.groups.data[index]); }
QVGameInfo* gameIn(QVGameGroup* group, uint32_t index) { return static_cast<QVGameInfo*>(group->games.data[index]); }

// --- Lua events -------------------------------------------------------------------

struct FinishedNote {
    int error;
    // A copy owned by the note, because the text given to downloadGame_callback need not outlast
    // that call.
    char* message;
};

bool eventsAllowed(void) { return !qv_isLocked() && L != nullptr; }

int sendDownloadStarted(void*)
{
    if (!eventsAllowed()) return 0;
    int top = lua_gettop(L);
    // The event runs later than the start it reports. If the download has ended by then, the
    // handler gets nil.
    if (gameLibrary.currentDownloadGame != nullptr) {
        qv_pushQVGameInfo(L, gameLibrary.currentDownloadGame);
    } else {
        lua_pushnil(L);
    }
    lua_callEventHandler(L, "gameDownloadStarted", 1);
    // The stack goes back to its earlier height, whatever the handler left on it.
    lua_settop(L, top);
    return 0;
}

int sendDownloadFinished(void* userdata)
{
    FinishedNote* note = static_cast<FinishedNote*>(userdata);
    if (eventsAllowed()) {
        int top = lua_gettop(L);
        if (gameLibrary.downloadedGame != nullptr) {
            qv_pushQVGameInfo(L, gameLibrary.downloadedGame);
        } else {
            lua_pushnil(L);
        }
        lua_pushinteger(L, note->error);
        if (note->message != nullptr) {
            lua_pushstring(L, note->message);
        } else {
            lua_pushnil(L);
        }
        lua_callEventHandler(L, "gameDownloadFinished", 3);
        lua_settop(L, top);
    }
    // The note and the downloaded game are let go even when no event may be sent, or a locked
    // device would leak a note for each download.
    qv_free(note->message);
    qv_free(note);
    gameLibrary.downloadedGame = nullptr;
    return 0;
}

int sendDownloadsFinished(void*)
{
    if (eventsAllowed()) {
        int top = lua_gettop(L);
        lua_callEventHandler(L, "gameDownloadsFinished", 0);
        lua_settop(L, top);
    }
    return 0;
}

// --- Queue -------------------------------------------------------------------------

int processGameDownloadQueue(void*);

int gameDownloadscCompleteCb(void*)
{
    addRunloopCallback(sendDownloadsFinished, nullptr);
    gameLibrary.currentDownloadGame = nullptr;
    gameLibrary.currentDownloadGroup = nullptr;
    // Copied and cleared before the call, because the callback may start new downloads and set a
    // callback of its own, which must not be wiped afterwards.
    GameDownloadsCompletion callback = completeCallback;
    completeCallback = nullptr;
    if (callback != nullptr) callback(0);
    if (qv_isLocked() && qv_getLastGameDownloadNeedsLEDNotification()) {
        const char* last = qv_getLastGameDownloadPath();
        // On a locked device a new catalog and an ordinary game each get their own signal. For any
        // other path under "/System/" nothing is shown and the notification stays pending.
        if (last != nullptr && strcmp(last, "/System/Catalog.qvx") == 0) {
            qv_indicateVESKCatalogUpdated();
            qv_setLastGameDownloadNeedsLEDNotification(0);
        } else if (last == nullptr || !startsWith(last, "/System/")) {
            setLEDState(1);
            qv_setLastGameDownloadNeedsLEDNotification(0);
        }
    }
    return 0;
}

void downloadGame_callback(const char* name, int error, const char* message);

void download_game_unzipCallback(int bytes, int total)
{
    unzipProgress.store(bytes);
    unzipTotal.store(total);
}

// Starts at most one game per run. downloadGame_callback posts it again after each result, which
// keeps the queue going until no game is left or the cancel flag is set.
int processGameDownloadQueue(void*)
{
    if (cancelDownloadFlag) {
        addRunloopCallback(gameDownloadscCompleteCb, nullptr);
        return 0;
    }
    // A download or an unpack is still under way; its result will run the queue again.
    if (gameLibrary.currentDownloadGame != nullptr) return 0;
    QVGameInfo* found = nullptr;
    QVGameGroup* foundGroup = nullptr;
    // Games already marked Downloading go first. That is how qv_startGameDownload puts a game
    // ahead of the queued ones.
    for (uint32_t g = 0; g < gameLibrary.groups.count && found == nullptr; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (uint32_t i = 0; i < group->games.count; i++) {
            if (gameIn(group, i)->downloadState == kQVGameDownloadStateDownloading) {
                found = gameIn(group, i);
                foundGroup = group;
                break;
            }
        }
    }
    for (uint32_t g = 0; g < gameLibrary.groups.count && found == nullptr; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        // Queued games are taken from the end of each group: with three queued at indexes 0 to 2,
        // the one at 2 starts first. The groups themselves go in order.
        for (uint32_t i = group->games.count; i > 0; i--) {
            QVGameInfo* game = gameIn(group, i - 1);
            if (game->downloadState == kQVGameDownloadStateQueued) {
                qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloading, 1);
                found = game;
                foundGroup = group;
                break;
            }
        }
    }
    if (found == nullptr) {
        addRunloopCallback(gameDownloadscCompleteCb, nullptr);
        return 0;
    }
    // Set before the call below, because qv_downloadGame can fail at once and
    // downloadGame_callback then reads both.
    gameLibrary.currentDownloadGame = found;
    gameLibrary.currentDownloadGroup = foundGroup;
    qv_downloadGame(found, downloadGame_callback, download_game_unzipCallback);
    addRunloopCallback(sendDownloadStarted, nullptr);
    return 0;
}

void downloadGame_callback(const char* name, int error, const char* message)
{
    (void)name;
    QVGameInfo* game = gameLibrary.currentDownloadGame;
    // The message, not the error code, marks a failure: a finished install passes on the
    // transfer's status as its code, with a null message.
    if (game != nullptr && message != nullptr) {
        printf("Error in downloadGame_callback: %s [%d]\n\n", message, error);
        int state = kQVGameDownloadStateError;
        // A cancel, a full disk or a missing WiFi connection (-16) is no fault of the download, so
        // the game becomes available again instead of showing an error. Without a URL there is
        // nothing to offer and the state becomes None.
        if (error == -16 || strcmp(message, kDownloadErrorCancelled) == 0 ||
            strcmp(message, kDownloadErrorDiskSpace) == 0) {
            state = game->url[0] != '\0' ? kQVGameDownloadStateDownloadAvailable : kQVGameDownloadStateNone;
        }
        if (qv_setGameInfoDownloadState(game, state, 1)) {
            QVGameGroup* group = gameLibrary.currentDownloadGroup;
            qv_writeGameInfo(game, group);
            qv_writeFlatGroupGameInfo(group);
            qv_writeGroupInfo();
        }
    }
    if (game != nullptr) {
        FinishedNote* note = static_cast<FinishedNote*>(qv_malloc(sizeof(FinishedNote)));
        if (note != nullptr) {
            note->error = error;
            note->message = message != nullptr ? qv_strdup(message) : nullptr;
        }
        // The event runs later, when currentDownloadGame may already be the next game, so the
        // finished one is kept apart for it.
        gameLibrary.downloadedGame = game;
        gameLibrary.currentDownloadGame = nullptr;
        gameLibrary.currentDownloadGroup = nullptr;
        if (note != nullptr) addRunloopCallback(sendDownloadFinished, note);
    }
    // Posted rather than called, so that a row of games that fail at once does not nest one call
    // inside the next.
    addRunloopCallback(processGameDownloadQueue, nullptr);
}

// --- Install ------------------------------------------------------------------------

void mkpath_if_not_directory(const char* path)
{
    char folder[512];
    snprintf(folder, sizeof folder, "%s", path);
    size_t n = strlen(folder);
    // The length test keeps "/" itself from becoming empty.
    if (n > 1 && folder[n - 1] == '/') folder[n - 1] = '\0';
    SDFileStat st;
    if (sd_stat(folder, &st) == 0) {
        if (st.isdir) return;
        // A plain file standing where the folder should be would block it, so it is deleted first.
        sd_delete(folder, kSDDeleteRaw);
    }
    sd_mkabsolutepath(folder);
}

// The temporary folder of the disk part a path lies in.
const char* tempRootFor(const char* path) { return startsWith(path, "/System/") ? "/System/tmp/" : "/tmp/"; }

// Moves the folder to a random name in the temporary folder and deletes it
// there, so that a half-deleted bundle is never left in a game folder.
int renameThenDeleteDirectory(const char* path, int* error)
{
    char random[32];
    generate_random_string(random, 31);
    char aside[512];
    snprintf(aside, sizeof aside, "%s%s", tempRootFor(path), random);
    // If the rename fails, the folder stays where it was and nothing is deleted.
    if (sd_rename(path, aside) != 0) {
        printf("%d:%d, %s [%d]\n", -1, sd_geterrno(), path, qv_isLocked());
        if (error != nullptr) *error = sd_geterrno();
        return -1;
    }
    // From here the old path is already free. A nonzero result now means only that remains are
    // left in the temporary folder.
    int result = sd_delete(aside, kSDDeleteRecursive | kSDDeleteRaw);
    if (error != nullptr) *error = result != 0 ? sd_geterrno() : 0;
    return result;
}

// Made by qv_downloadGame and handed to the network thread, then to the run loop. One holder owns
// it at a time: transferDone deletes it, or downloadGameCallback does when it cannot be posted.
struct TransferNote {
    uint32_t serial;
    uint32_t generation;
    int bytes;
    int status;
};

struct UnzipNote {
    uint32_t serial;
    uint32_t generation;
    int status;  // the transfer's, which stays the result's error code
    // The unpack's result: 0 when it failed or was stopped.
    int ok;
    // The bundle's name as the unpack reports it, which need not match the name in the game's old
    // path.
    char name[256];
};

void finishInstall(const char* name, int error, const char* message)
{
    // The state is cleared before the callback runs, so the callback finds no install running. The
    // name must therefore be the caller's own copy and not a text of the install.
    GameInstallCallback callback = install.callback;
    unzippingFlag.store(0);
    clearInstallState();
    if (callback != nullptr) callback(name != nullptr && name[0] != '\0' ? name : nullptr, error, message);
}

// The unpacked bundle goes into place; the message for the install's result
// (null on success) and its error code.
const char* moveIntoPlace(UnzipNote* note, int* error)
{
    QVGameInfo* game = install.game;
    char name[256];
    snprintf(name, sizeof name, "%s", note->name);
    size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '/') name[n - 1] = '\0';
    char source[512];
    char destination[512];
    // The unzip folder's path ends in a slash, so the name follows directly.
    snprintf(source, sizeof source, "%s%s", install.unzipDir, name);
    const char* dest = install.destDir;
    snprintf(destination, sizeof destination, "%s%s%s", dest, dest[strlen(dest) - 1] == '/' ? "" : "/", name);
    int asideOld = 0, asideOldErrno = 0, asideDest = 0, asideDestErrno = 0;
    SDFileStat st;
    // The old bundle may have another name than the new one, so both its path and the destination
    // are cleared. When they are the same, the second check normally finds nothing left.
    if (game != nullptr && endsWithBundle(game->path) && sd_stat(game->path, &st) == 0) {
        asideOld = renameThenDeleteDirectory(game->path, &asideOldErrno);
        // A failure here is only logged; whether the install succeeds is decided by the rename
        // below.
        if (asideOld != 0) printf("%d:%d, %s [%d]\n", asideOld, asideOldErrno, game->path, qv_isLocked());
    }
    if (sd_stat(destination, &st) == 0) {
        asideDest = renameThenDeleteDirectory(destination, &asideDestErrno);
        if (asideDest != 0) printf("%d:%d, %s [%d]\n", asideDest, asideDestErrno, destination, qv_isLocked());
    }
    sd_mkabsoluteparentpath(destination);
    int renamed = sd_rename(source, destination);
    if (renamed != 0) {
        int err = sd_geterrno();
        if (game != nullptr) {
            printf("%s:%s err=%d:%d (%d:%d, %d:%d) [%d]\n", game->bundleID, game->buildNumber, renamed, err, asideOld,
                   asideOldErrno, asideDest, asideDestErrno, qv_isLocked());
        } else {
            printf("game==NULL, err=%d:%d (%d:%d, %d:%d) [%d]\n", renamed, err, asideOld, asideOldErrno, asideDest,
                   asideDestErrno, qv_isLocked());
        }
        logToConsole("Failed to rename %s -> %s, err=%s", source, destination, sd_geterr());
        *error = -1;
        return "Error installing game.";
    }
    char marker[600];
    snprintf(marker, sizeof marker, "%s/%s", destination, QV_DOWNLOADED_BUNDLE_MARKER);
    // The file is only created and left empty. If it cannot be opened, the install still counts as
    // done.
    SDFileHandle* file = sd_open(marker, kSDOpenWrite | kSDOpenRaw);
    if (file != nullptr) sd_close(file);
    // Comes last, so the record points to the new path only once the bundle is there.
    if (game != nullptr) qv_updateDownloadedGameWithNewPath(game, destination);
    return nullptr;
}

int unzipDone(void* userdata)
{
    UnzipNote* note = static_cast<UnzipNote*>(userdata);
    // The worker posts its result as its final act, so this join is brief. It also comes before
    // the stale check, so a dropped result still leaves no thread to join.
    joinWorker();
    if (install.serial == 0 || install.serial != note->serial || !install.unpacking) {
        delete note;
        return 0;
    }
    int error = note->status;
    const char* message = nullptr;
    if (note->ok == 0) {
        // A stopped unpack and a broken archive both give 0. The flag tells them apart: only a
        // stop clears it before this point.
        if (unzippingFlag.load() != 0) {
            QVGameInfo* game = install.game;
            printf("%s:%s (%d) [%d]\n", game != nullptr ? game->bundleID : "", game != nullptr ? game->buildNumber : "",
                   note->status, qv_isLocked());
            message = "Error unzipping downloaded game";
        } else {
            message = kDownloadErrorCancelled;
        }
        // The archive is kept after a failed or stopped unpack. Once unpacked, it is deleted
        // below, even when the move into place failed.
        sd_delete(install.unzipDir, kSDDeleteRecursive | kSDDeleteRaw);
    } else {
        message = moveIntoPlace(note, &error);
        sd_delete(install.unzipDir, kSDDeleteRecursive | kSDDeleteRaw);
        sd_delete(install.tempPath, kSDDeleteRecursive | kSDDeleteRaw);
    }
    // The name is copied out because the note is deleted before finishInstall uses it.
    char name[256];
    snprintf(name, sizeof name, "%s", note->ok != 0 ? note->name : "undefined");
    delete note;
    finishInstall(name, error, message);
    return 0;
}

struct UnzipCounter {
    uint64_t bytes;
};

int unzip_progress_callback(uint64_t total, const void*, int blockSize, void* userdata)
{
    UnzipCounter* counter = static_cast<UnzipCounter*>(userdata);
    // The sum is kept in 64 bits and capped for the int callback, so 3,000,000,000 bytes are
    // reported as 2,147,483,647 and not as a negative number.
    counter->bytes += uint64_t(blockSize);
    // The install's unzip callback only stores atomics (download_game_unzipCallback).
    download_game_unzipCallback(int(counter->bytes > 0x7fffffff ? 0x7fffffff : counter->bytes),
                                int(total > 0x7fffffff ? 0x7fffffff : total));
    // Nonzero lets the unpack go on and 0 stops it, the reverse of unzip_abort_callback.
    return unzippingFlag.load() != 0;
}

int unzip_abort_callback(void*) { return unzippingFlag.load() == 0; }

void startUnpack(TransferNote* transfer)
{
    install.unpacking = true;
    // Must be set before the worker starts, or its first check would take the unpack for a
    // cancelled one.
    unzippingFlag.store(1);
    mkpath_if_not_directory(install.unzipDir);
    // The worker gets its own copies of the paths, because the install's texts belong to the game
    // thread, which may free them.
    std::string archive = install.tempPath;
    std::string folder = install.unzipDir;
    // The note takes over the serial and generation of the transfer, so both results are checked
    // against the same install. From the thread's start the worker owns it, until it is posted.
    UnzipNote* note = new UnzipNote{transfer->serial, transfer->generation, transfer->status, 0, {0}};
    joinWorker();
    unzipWorker = std::thread([archive, folder, note] {
        UnzipCounter counter{0};
        snprintf(note->name, sizeof note->name, "undefined");
        note->ok = qv_unzip_with_progress(archive.c_str(), folder.c_str(), note->name, unzip_progress_callback,
                                          unzip_abort_callback, &counter);
        // A refused post means that no one else will get the note, so the worker deletes it.
        if (!addRunloopCallbackForGeneration(note->generation, unzipDone, note)) delete note;
    });
}

int transferDone(void* userdata)
{
    TransferNote* note = static_cast<TransferNote*>(userdata);
    // The install was cancelled or another has begun since, so the result must not touch the
    // present state.
    if (install.serial == 0 || install.serial != note->serial) {
        delete note;
        return 0;
    }
    // No bytes means a failed transfer, whatever the status. The status only picks the message:
    // -16 asks for WiFi, others give the general one.
    if (note->bytes == 0 || install.unzipDir == nullptr) {
        const char* message = "Error downloading game.";
        if (note->status == -16) {
            message = "Please connect to a WiFi network.";
        } else {
            QVGameInfo* game = install.game;
            printf("%s:%s err=%d [%d]\n", game != nullptr ? game->bundleID : "", game != nullptr ? game->buildNumber : "",
                   note->status, qv_isLocked());
            printf("downloadGameCallback: Error downloading game. [%d]\n", note->status);
        }
        // Read before the note is deleted, as finishInstall needs it afterwards.
        int status = note->status;
        delete note;
        finishInstall("undefined", status, message);
        return 0;
    }
    startUnpack(note);
    delete note;
    return 0;
}

// Network thread: the result goes to the game thread.
void downloadGameCallback(int bytes, int status, void* userdata)
{
    // Only the note is touched on this thread; the install's state is left to transferDone.
    TransferNote* note = static_cast<TransferNote*>(userdata);
    note->bytes = bytes;
    note->status = status;
    if (!addRunloopCallbackForGeneration(note->generation, transferDone, note)) delete note;
}

// A digest of the URL for a temporary name the request path cannot give.
void digestName(const char* url, char* out, int size)
{
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != 0; p++) {
        // Each byte is mixed in by xor and multiplication. The same URL gives the same name each
        // time, so the archive can be found again without storing its path.
        hash = (hash ^ *p) * 1099511628211ull;
    }
    snprintf(out, size_t(size), "/tmp/%016llx.zip", static_cast<unsigned long long>(hash));
}

// The request path of a URL ("/..." or empty), after the host.
const char* requestPathOf(const char* url)
{
    // The scheme must be skipped first, or the search would stop at its own slashes. The result
    // points into the URL; with no slash after the host it points at its end and reads as empty.
    if (strncasecmp(url, "http://", 7) == 0) url += 7;
    else if (strncasecmp(url, "https://", 8) == 0) url += 8;
    const char* slash = strchr(url, '/');
    return slash != nullptr ? slash : url + strlen(url);
}

}  // namespace

extern "C" {

// The name depends on the URL alone, so qv_removePartialDownloadForGame finds the same file that
// qv_downloadGame wrote. A request path "/games/a.zip" becomes "/tmp/games_a.zip"; a name that
// fails the check is replaced by a digest.
void qv_gameDownloadArchivePath(const char* url, char* out, int size)
{
    const char* path = requestPathOf(url);
    if (*path == '/') path++;
    std::string name = path;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    if (qv_isSafePathComponent(name.c_str()) == 0) {
        digestName(url, out, size);
        return;
    }
    snprintf(out, size_t(size), "/tmp/%s", name.c_str());
}

// Still nonzero after an unpack was cancelled, until unzipDone has cleared the state.
int qv_isInstallingGame(void) { return install.serial != 0; }

// Starts the transfer and returns. Failures found here reach the callback before the return, later
// results through the run loop. It clears the single install state, so it must not be called while
// an install runs; the queue sees to that by checking currentDownloadGame.
void qv_downloadGame(QVGameInfo* game, GameInstallCallback callback, GameUnzipProgressCallback unzipCallback)
{
    auto fail = [&](const char* message) {
        if (callback != nullptr) callback(nullptr, -1, message);
    };
    if (game == nullptr || game->url[0] == '\0' || game->path[0] == '\0') {
        fail(game != nullptr && game->url[0] != '\0' ? "No download path" : "No URL or download path found");
        return;
    }
    uint64_t total = 0, freeBytes = 0;
    // When the free space cannot be read, or reads as 0, the download is tried anyway.
    if (sd_getDiskSize(&total, &freeBytes) == 0 && freeBytes != 0) {
        // The sizes are summed in 64 bits; an unset size (negative) skips the test.
        if (game->totalDownloadBytes >= 0 && game->diskSize >= 0 &&
            freeBytes < uint64_t(game->totalDownloadBytes) + uint64_t(game->diskSize)) {
            fail(kDownloadErrorDiskSpace);
            return;
        }
    }
    joinWorker();
    clearInstallState();
    const char* path = game->path;
    char dest[512];
    // A path to a bundle is cut after its last slash, so "/Games/a.qvx" gives "/Games/". Any other
    // path is taken as the folder itself and gets a slash if it lacks one.
    if (endsWithBundle(path)) {
        const char* slash = strrchr(path, '/');
        size_t n = slash != nullptr ? size_t(slash - path) + 1 : 0;
        snprintf(dest, sizeof dest, "%.*s", int(n), path);
    } else {
        snprintf(dest, sizeof dest, "%s%s", path, path[strlen(path) - 1] == '/' ? "" : "/");
    }
    install.destDir = qv_strdup(dest);
    // The archive is unpacked on the same disk part as its destination, so that the last step can
    // be a plain rename. The archive itself goes to "/tmp" in either case.
    install.unzipDir = qv_strdup(startsWith(dest, "/System/") ? "/System/tmp/unzip/" : "/tmp/unzip/");
    mkpath_if_not_directory("/System/tmp");
    mkpath_if_not_directory("/tmp");
    mkpath_if_not_directory(install.destDir);
    install.callback = callback;
    install.unzipCallback = unzipCallback;
    install.game = game;

    const char* url = game->url;
    bool https = strncasecmp(url, "https://", 8) == 0;
    const char* host = url;
    if (strncasecmp(url, "http://", 7) == 0) host += 7;
    else if (https) host += 8;
    const char* requestPath = requestPathOf(url);
    // Room for the host and its end: the text between the scheme and the request path, including a
    // port if there is one.
    install.server = static_cast<char*>(qv_malloc(size_t(requestPath - host) + 1));
    char archive[512];
    qv_gameDownloadArchivePath(url, archive, sizeof archive);
    install.tempPath = qv_strdup(archive);
    if (install.server == nullptr || install.destDir == nullptr || install.unzipDir == nullptr ||
        install.tempPath == nullptr) {
        clearInstallState();
        fail("ESP Error (-1)");
        return;
    }
    memcpy(install.server, host, size_t(requestPath - host));
    install.server[requestPath - host] = '\0';
    // Zero means that no install runs, so it is skipped when the counter wraps: after 4294967295
    // comes 1.
    install.serial = ++lastSerial == 0 ? ++lastSerial : lastSerial;
    unzipProgress.store(0);
    unzipTotal.store(0);
    // The generation is taken now, at the start, so a result that arrives after a new load is
    // refused.
    TransferNote* note = new TransferNote{install.serial, qv_runloopGeneration(), 0, 0};
    int started;
    if (https) {
        // The scheme is kept: an "https://" URL is fetched over TLS whatever its host.
        char full[1024];
        snprintf(full, sizeof full, "https://%s%s", install.server, *requestPath != 0 ? requestPath : "/");
        started = qv_http_downloadURL(full, install.tempPath, downloadGameCallback, note);
    } else {
        started = qv_http_downloadFile(install.server, *requestPath != 0 ? requestPath : "/", install.tempPath,
                                       downloadGameCallback, note);
    }
    if (started != 0) {
        // A refused start is taken to mean that downloadGameCallback will not run, so the note is
        // still owned here.
        delete note;
        char message[32];
        snprintf(message, sizeof message, "ESP Error (%d)", started);
        clearInstallState();
        if (callback != nullptr) callback(nullptr, -1, message);
    }
}

// During a transfer the state is cleared and the callback called before this returns. During an
// unpack only the flag is cleared, and the callback follows later from unzipDone, once the worker
// has stopped.
void qv_cancelCurrentGameDownload(void)
{
    if (install.serial == 0) return;
    if (install.unpacking) {
        unzippingFlag.store(0);
        return;
    }
    qv_http_cancelDownload();
    // Copied before the clear. A transfer result that still arrives finds another serial and is
    // dropped.
    GameInstallCallback callback = install.callback;
    clearInstallState();
    if (callback != nullptr) callback(nullptr, 0, kDownloadErrorCancelled);
}

void qv_removePartialDownloadForGame(QVGameInfo* game)
{
    if (game == nullptr || game->url[0] == '\0') return;
    char archive[512];
    qv_gameDownloadArchivePath(game->url, archive, sizeof archive);
    sd_delete(archive, kSDDeleteRecursive | kSDDeleteRaw);
}

void qv_deinitGameDownloads(void)
{
    // The flag goes first, so the join waits only until the worker's next check and not for the
    // whole unpack. No callback is called on this way out.
    unzippingFlag.store(0);
    joinWorker();
    clearInstallState();
    completeCallback = nullptr;
    cancelDownloadFlag = 0;
    qv_gamelist_resetSync();
}

void qv_updateDownloadedGameWithNewPath(QVGameInfo* game, const char* path)
{
    if (game == nullptr || path == nullptr) return;
    uint32_t type = 0;
    char* groupName = qv_groupNameForPath(path, &type);
    // A path that belongs to no group leaves the record as it was.
    if (groupName == nullptr) return;
    int changed = 0;
    if (game->installedState == kQVGameStateNeverInstalled) {
        // This tests the old path, which is replaced only further down. A system game's first
        // install is not marked as fresh and goes straight to Installed below.
        if (!startsWith(game->path, "/System")) {
            changed |= qv_setGameInfoInstalledState(game, kQVGameStateFreshlyInstalled, 0);
            changed |= qv_setGameInfoAddedDateToNow(game);
        }
        qv_setLastGameDownloadPath(path);
    }
    // A game that is already fresh stays so; each other state, Uninstalled included, becomes
    // Installed.
    if (game->installedState != kQVGameStateFreshlyInstalled) {
        changed |= qv_setGameInfoInstalledState(game, kQVGameStateInstalled, 0);
    }
    changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 0);
    changed |= qv_setGameInfoPath(game, path, -1);
    QVGameGroup* group = qv_groupWithName(groupName, type, 1);
    qv_free(groupName);
    if (group != nullptr) changed |= qv_updateGameInfoWithMetadata(game, group, 0);
    // The events are queued after the path and metadata are set, so the handlers see the finished
    // record.
    qv_queueGameEvent(game, "gameInstalledStateChanged");
    qv_queueGameEvent(game, "gameDownloadStateChanged");
    if (changed && group != nullptr) {
        qv_writeGameInfo(game, group);
        qv_writeFlatGroupGameInfo(group);
        qv_writeGroupInfo();
    }
}

// --- Queue operations -----------------------------------------------------------------

void qv_downloadAllAvailableGames(GameDownloadsCompletion callback, int mode)
{
    cancelDownloadFlag = 0;
    completeCallback = callback;
    const char* running = qv_getCurrentGame();
    size_t compare = running != nullptr ? strlen(running) : 0;
    // The slash is left out of the comparison: "/Games/a.qvx/" is compared over 12 characters and
    // so matches the record "/Games/a.qvx".
    if (compare > 0 && running[compare - 1] == '/') compare--;
    for (uint32_t g = 0; g < gameLibrary.groups.count; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        bool systemGroup = group->type == kQVGameGroupTypeSystem;
        // Mode 0 leaves system games out; any other mode adds the visible ones. With syncing off,
        // only the testing group and the system groups remain.
        if (mode == 0 && systemGroup) continue;
        if (!qv_shouldSyncGames() && group->type != kQVGameGroupTypeTesting && !systemGroup) continue;
        for (uint32_t i = 0; i < group->games.count; i++) {
            QVGameInfo* game = gameIn(group, i);
            if (mode != 0 && systemGroup && !qv_isVisibleSystemGame(group->name, game)) continue;
            int state = game->downloadState;
            // Failed games are tried again, and games left in Downloading are put back in the
            // queue.
            if (state != kQVGameDownloadStateDownloadAvailable && state != kQVGameDownloadStateDownloading &&
                state != kQVGameDownloadStateError) {
                continue;
            }
            if (game->installedState == kQVGameStateUninstalled) continue;
            // The running game is not replaced under itself. With no running game the length is 0
            // and the test is skipped, as it would otherwise match each path.
            if (compare > 0 && strncasecmp(game->path, running, compare) == 0) continue;
            qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 1);
        }
    }
    addRunloopCallback(processGameDownloadQueue, nullptr);
}

// Only marks the game. It is started when the queue next runs.
void qv_addGameToDownloadQueue(QVGameInfo* game)
{
    if (game == nullptr || game->downloadState == kQVGameDownloadStateDownloading) return;
    qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 1);
}

void qv_startGameDownload(QVGameInfo* game, GameDownloadsCompletion callback, int now)
{
    cancelDownloadFlag = 0;
    completeCallback = callback;
    if (game == nullptr) {
        logToConsole("Download Error: NULL game\n");
        return;
    }
    // After an error the leftover archive is thrown away, so the new attempt does not build on it.
    if (game->downloadState == kQVGameDownloadStateError) qv_removePartialDownloadForGame(game);
    if (now) {
        cancelDownloadFlag = 1;
        QVGameInfo* current = gameLibrary.currentDownloadGame;
        if (current != nullptr && current != game) {
            if (current->downloadState == kQVGameDownloadStateDownloading) {
                qv_setGameInfoDownloadState(current, kQVGameDownloadStateQueued, 1);
            }
            qv_cancelCurrentGameDownload();
        }
        // Downloading puts the game ahead of the queued ones. If another game's unpack is still
        // stopping, the call below returns without effect, and that game's result runs the queue
        // again.
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloading, 1);
        cancelDownloadFlag = 0;
    } else {
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateQueued, 1);
    }
    processGameDownloadQueue(nullptr);
}

void qv_cancelDownloadForGame(QVGameInfo* game)
{
    if (game == nullptr) return;
    if (game == gameLibrary.currentDownloadGame) {
        // Set at once, because the result of a cancelled unpack comes only later.
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
        qv_cancelCurrentGameDownload();
    } else if (game->downloadState == kQVGameDownloadStateQueued) {
        qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
    }
}

void qv_cancelGameDownloads(void)
{
    // Stays set after the return, so the queue run that follows the cancelled game ends with the
    // completion callback instead of starting another game.
    cancelDownloadFlag = 1;
    QVGameInfo* current = gameLibrary.currentDownloadGame;
    if (current != nullptr) {
        qv_setGameInfoDownloadState(current, kQVGameDownloadStateDownloadAvailable, 1);
        qv_cancelCurrentGameDownload();
    }
    for (uint32_t g = 0; g < gameLibrary.groups.count; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (uint32_t i = 0; i < group->games.count; i++) {
            QVGameInfo* game = gameIn(group, i);
            // Left in Queued, these games would be started by the next download that runs the
            // queue.
            if (game->downloadState == kQVGameDownloadStateQueued) {
                qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 1);
            }
        }
    }
}

QVGameInfo* qv_getCurrentDownloadGame(void) { return gameLibrary.currentDownloadGame; }

// Either pointer may be null. Both values are 0 from the start of a download until the first block
// is unpacked.
void qv_game_getUnzipProgress(int* bytes, int* total)
{
    if (bytes != nullptr) *bytes = unzipProgress.load();
    if (total != nullptr) *total = unzipTotal.load();
}

}  // extern "C"
