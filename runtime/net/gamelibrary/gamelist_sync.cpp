// The game-list sync's machine, its page merges and the missed-games pass.
#include "net/gamelibrary/gamelist_sync.h"

#include <stdint.h>
#include <stdio.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <algorithm>
#include <utility>
#include <vector>

#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/gamelibrary/library_internal.h"
#include "platform/platform.h"

namespace {

// The order of the values matters: updateStateOnly goes from one paged list to the next with
// state++, so purchased, testing, user and system must stay consecutive (3, 4, 5, 6).
enum {
    kStateLoad = 0,
    kStateSchedule = 2,
    kStatePurchased = 3,
    kStateTesting = 4,
    kStateUser = 5,
    kStateSystem = 6,
    kStateFinished = 7,
};

// One sync run at a time, kept between steps. A run is going while running is set, since state 0
// means both idle and loading the library.
struct SyncMachine {
    int state;
    uint8_t cancelFlag;
    int errorState;
    QVSyncDispatch dispatch;
    QVSyncComplete completeCallback;
    // Counts from 1. The page count is clamped to 255 and the page only grows while it is below
    // that count, so the byte can't wrap.
    uint8_t currentPage;
    bool running;
    uint32_t serial;  // of the running run: posted results of another are dropped
};
SyncMachine machine{};
uint32_t lastSerial = 0;

// Held from qv_syncGameListWithVESK until finishSync takes it.
void (*veskUpdateCompleteCallback)(int) = nullptr;
// A cancelled run reports error 0 like a complete one, so this flag is what tells
// gameListVESKUpdateFinished the two apart.
uint8_t veskUpdateCancelledFlag = 0;

void process_sync(void* userdata);
void updateStateOnly(void);
void flushPendingLists(void);

void dispatchStep(void)
{
    // report clears the dispatch function, so a finished run can't schedule further steps through
    // here.
    if (machine.dispatch != nullptr) machine.dispatch(process_sync, nullptr);
}

void updateState(void)
{
    // Going from page 1 to page 2 of the same list leaves the state as it was, so nothing is
    // written yet. Moving to the next list, to the end or back to state 0 on an error or a cancel
    // does write.
    int before = machine.state;
    updateStateOnly();
    // A list's group is written when its last page is in (and at the end).
    if (machine.state != before) flushPendingLists();
}

// Moves to the next page or list and schedules the step that will fetch it. The branches that
// return early schedule nothing: there the caller dispatches or reports itself.
void updateStateOnly(void)
{
    if (machine.cancelFlag) {
        machine.state = kStateLoad;
        return;
    }
    switch (machine.state) {
    // Reached from gameLoadCallback once the library is in memory, which dispatches the schedule
    // step after this.
    case kStateLoad:
        machine.state = kStateSchedule;
        return;
    case kStateSchedule:
        machine.state = kStatePurchased;
        machine.currentPage = 1;
        qv_gamelist_setPageCount(1);
        break;
    case kStatePurchased:
    case kStateTesting:
    case kStateUser:
        // With a page count of 3 the list is fetched as pages 1, 2 and 3; then 3 < 3 fails and the
        // next list starts at page 1.
        if (machine.currentPage < qv_gamelist_getPageCount()) {
            machine.currentPage++;
        } else {
            // Put back to 1 so that the next list doesn't inherit this one's page count if its
            // reply sets none.
            qv_gamelist_setPageCount(1);
            machine.state++;
            machine.currentPage = 1;
        }
        break;
    case kStateSystem:
        // The System list: its first page only.
        machine.state = kStateFinished;
        break;
    // The finished state comes back to 0 here, which lets a new run start once report has cleared
    // running.
    default:
        machine.state = kStateLoad;
        return;
    }
    dispatchStep();
}

// Ends the run on a failed reply. The status is narrowed to -16, -12, -2 or -1, which report later
// hands to the completion callback.
void handleGameListErrorState(int status, const char* message)
{
    int code;
    if (status == -16) {
        code = -16;
        printf("Error fetching game list: Wi-Fi unavailable [%d]\n", status);
    } else if (status == -12) {
        code = -12;
        printf("Error fetching game list, host unreachable [%d]\n", status);
    } else if (status == -2) {
        code = -2;
        // A refused device token arrives as a plain -1 and is known only by its text, which must
        // match exactly. It is turned into -2, the same code as for missing authentication.
        printf("Error fetching game list: Authentication Required [%d]\n", status);
    } else if (status == -1 && message != nullptr && strcmp(message, "The provided device token was invalid.") == 0) {
        code = -2;
        printf("Error fetching game list, invalid token [%d]\n", status);
    } else {
        code = -1;
        if (message != nullptr) {
            printf("Error fetching game list: %s [%d]\n", message, status);
        } else {
            printf("Error fetching game list [%d] \n", status);
        }
    }
    machine.errorState = code;
    // Must be set before updateState, which then drops back to state 0 instead of moving on. That
    // path schedules nothing, so the step that reports is dispatched by hand below.
    machine.cancelFlag = 1;
    updateState();
    dispatchStep();
}

// Ends the run and passes the error code, 0 for none, to the completion callback in a small block
// from the game heap. The callback owns the block and must free it with qv_free.
void report(void)
{
    int* result = static_cast<int*>(qv_malloc(sizeof(int)));
    // Both are copied out and the machine is marked idle before the callback is called, so the
    // callback may start the next run at once.
    QVSyncDispatch dispatch = machine.dispatch;
    QVSyncComplete complete = machine.completeCallback;
    machine.dispatch = nullptr;
    machine.running = false;
    if (result == nullptr) return;
    *result = machine.errorState;
    if (dispatch != nullptr && complete != nullptr) {
        dispatch(complete, result);
    } else if (complete != nullptr) {
        complete(result);
    } else {
        qv_free(result);
    }
}

void gameLoadCallback(int)
{
    // A run cancelled while the library loaded has already reported.
    if (!machine.running || machine.cancelFlag || machine.state != kStateLoad) return;
    // Leaving state 0 schedules nothing by itself, hence the dispatch that follows.
    updateState();
    dispatchStep();
}

// --- Results from the network thread ------------------------------------------------

char* copyText(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// A page copied into host memory for the trip to the game thread.
QVVESKGameList* copyList(const QVVESKGameList* list)
{
    if (list == nullptr) return nullptr;
    // The copies use calloc and strdup, not the game heap, because this runs on the network thread
    // and the game heap belongs to the runtime thread. They must be released with free.
    QVVESKGameList* copy = static_cast<QVVESKGameList*>(calloc(1, sizeof(QVVESKGameList)));
    if (copy == nullptr) return nullptr;
    int count = list->count > 0 && list->entries != nullptr ? list->count : 0;
    copy->entries = count > 0 ? static_cast<QVVESKGameInfo*>(calloc(size_t(count), sizeof(QVVESKGameInfo))) : nullptr;
    // If the entries can't be allocated the copy is an empty list, not null, so it is merged as a
    // page without games and isn't taken for a failed request.
    copy->count = copy->entries != nullptr ? count : 0;
    for (int i = 0; i < copy->count; i++) {
        const QVVESKGameInfo& from = list->entries[i];
        QVVESKGameInfo& to = copy->entries[i];
        to.name = copyText(from.name);
        to.bundleID = copyText(from.bundleID);
        to.studio = copyText(from.studio);
        to.build.url = copyText(from.build.url);
        to.build.buildNumber = copyText(from.build.buildNumber);
        to.build.version = copyText(from.build.version);
        to.build.isBeta = from.build.isBeta;
        to.build.unzippedSize = from.build.unzippedSize;
        to.build.downloadSize = from.build.downloadSize;
        to.hasNewerBuild = from.hasNewerBuild;
    }
    return copy;
}

// Frees what copyList made, and only that: free must not be given text from the game heap. Null is
// accepted, as for a reply without a list.
void freeListCopy(QVVESKGameList* list)
{
    if (list == nullptr) return;
    for (int i = 0; i < list->count; i++) {
        QVVESKGameInfo& e = list->entries[i];
        free(e.name);
        free(e.bundleID);
        free(e.studio);
        free(e.build.url);
        free(e.build.buildNumber);
        free(e.build.version);
    }
    free(list->entries);
    free(list);
}

struct SeriadeCopy {
    char* name;
    int nextReleaseTimestamp;
    QVVESKGameList* games;
};

// One reply on its way from the network thread to the runtime thread. It owns all its text and
// lists; serial and state name the run and the step that asked for it.
struct ListResult {
    uint32_t serial;
    int state;
    int status;
    char* message;
    QVVESKGameList* list;
    SeriadeCopy* seriades;
    uint32_t seriadeCount;
    // Set for any schedule that arrived, even one without entries, so that an empty schedule isn't
    // handled as an error.
    bool haveSchedule;
};

void freeResult(ListResult* result)
{
    free(result->message);
    freeListCopy(result->list);
    for (uint32_t i = 0; i < result->seriadeCount; i++) {
        free(result->seriades[i].name);
        freeListCopy(result->seriades[i].games);
    }
    free(result->seriades);
    delete result;
}

// Stores the time of the next release and then merges each seriade's games into a group of its
// own.
void mergeSchedule(ListResult* result)
{
    uint32_t next = 0;
    for (uint32_t i = 0; i < result->seriadeCount; i++) {
        uint32_t t = uint32_t(result->seriades[i].nextReleaseTimestamp);
        // Takes the earliest time above zero: for 0, 300 and 200 the result is 200. With no such
        // time it stays 0.
        if (result->seriades[i].nextReleaseTimestamp > 0 && (next == 0 || t < next)) next = t;
    }
    qv_setNextSeriadeGameTime(next);
    for (uint32_t i = 0; i < result->seriadeCount; i++) {
        const char* name = result->seriades[i].name;
        // The name becomes the folder "/Games/Seriades/<name>/".
        if (name == nullptr || qv_isSafePathComponent(name) == 0) {
            logToConsole("Seriade name refused, skipping its games\n");
            continue;
        }
        parseDownloadGameList(result->seriades[i].games, name, kQVGameGroupTypeSeriades);
    }
}

// Run-loop step on the runtime thread: merges one reply and moves the machine on. It takes over
// the result and frees it on each path.
int listResultArrived(void* userdata)
{
    ListResult* result = static_cast<ListResult*>(userdata);
    // A reply can arrive after its run was cancelled, or while another run is going. Merging it
    // would change the library for the wrong list and move the state a second time.
    if (!machine.running || result->serial != machine.serial || result->state != machine.state) {
        freeResult(result);
        return 0;
    }
    // Status 200 alone isn't enough: without a schedule or list to merge the reply ends the run as
    // an error.
    bool merged = result->status == 200 && (result->state == kStateSchedule ? result->haveSchedule : result->list != nullptr);
    if (merged) {
        switch (result->state) {
        case kStateSchedule: mergeSchedule(result); break;
        case kStatePurchased: parseDownloadGameList(result->list, kGameFolderPurchased, kQVGameGroupTypePurchased); break;
        case kStateTesting: parseDownloadGameList(result->list, kGameFolderTesting, kQVGameGroupTypeTesting); break;
        case kStateUser: parseDownloadGameList(result->list, kGameFolderUser, kQVGameGroupTypeUser); break;
        default: parseDownloadGameList(result->list, kGameFolderSystem, kQVGameGroupTypeSystem); break;
        }
    } else {
        handleGameListErrorState(result->status, result->message);
    }
    freeResult(result);
    // After an error this finds the cancel flag set, leaves the state at 0 and dispatches nothing
    // more. After a merge it schedules the next request.
    updateState();
    return 0;
}

// Written by sendRequest on the runtime thread and read on the network thread when a reply is
// wrapped, hence atomic.
std::atomic<uint32_t> requestSerial{0};
std::atomic<int> requestState{0};
std::atomic<uint32_t> requestGeneration{0};

void post(ListResult* result)
{
    // The run loop may refuse the callback for this generation. The result then has no other owner
    // and is freed here.
    if (!addRunloopCallbackForGeneration(requestGeneration.load(), listResultArrived, result)) freeResult(result);
}

ListResult* newResult(int status, const char* message)
{
    // The braces zero each field, so freeResult works on a result whose list or seriades were left
    // unset.
    ListResult* result = new ListResult{};
    result->serial = requestSerial.load();
    result->state = requestState.load();
    result->status = status;
    result->message = copyText(message);
    return result;
}

void listCallback(const char* what, int status, QVVESKGameList* list, const char* message)
{
    if (message != nullptr) printf("gather %s games error: %s\n", what, message);
    ListResult* result = newResult(status, message);
    result->list = copyList(list);
    post(result);
}

// Asks for the current page of the current list. The reply comes back through the matching
// callback, not as a return value.
void sendRequest(void)
{
    // Stored before the request goes out, because the callback reads these values to mark its
    // reply.
    requestSerial.store(machine.serial);
    requestState.store(machine.state);
    requestGeneration.store(qv_runloopGeneration());
    int page = machine.currentPage;
    int size = QV_GAMELIST_PAGE_SIZE;
    switch (machine.state) {
    case kStateSchedule: qv_getVESKGameSchedule(gatherScheduledGameDownloadInfo_callback); break;
    case kStatePurchased: qv_getVESKGamesPurchased(gatherPurchasedGameDownloadInfo_callback, page, size); break;
    case kStateTesting: qv_getVESKGamesTesting(gatherTestingGameDownloadInfo_callback, page, size); break;
    case kStateUser: qv_getVESKGamesUser(gatherUserGameDownloadInfo_callback, page, size); break;
    default: qv_getVESKGamesSystem(gatherSystemGameDownloadInfo_callback, page, size); break;
    }
}

// One step of the run, called through the dispatch function: it loads the library, sends a request
// or ends the run. Requests and the load go on from their callbacks, so a step doesn't wait.
void process_sync(void*)
{
    // A cancellation dispatches a step of its own: the run reports once.
    if (!machine.running) return;
    if (machine.errorState != 0 || machine.cancelFlag) {
        report();
        return;
    }
    switch (machine.state) {
    case kStateLoad: qv_loadGameList(nullptr, gameLoadCallback); break;
    case kStateFinished:
        // Comes before report so that the state is already 0 when the completion callback runs; a
        // new run needs both state 0 and running cleared.
        updateState();
        report();
        break;
    default: sendRequest(); break;
    }
}

// --- Merging a page -------------------------------------------------------------------

void logBadEntry(const QVVESKGameInfo& entry, const char* groupName)
{
    logToConsole("Bad game info, skipping: ");
    if (entry.name != nullptr) {
        logToConsole("%s in %s\n", entry.name, groupName);
    } else {
        logToConsole("name == NULL in %s", groupName);
    }
    if (entry.bundleID == nullptr) logToConsole("\tbundleID == NULL\n");
    if (entry.build.url == nullptr) logToConsole("\turl == NULL\n");
    if (entry.build.downloadSize == 0) logToConsole("\tfilesize == 0\n");
}

bool isInstalled(const QVGameInfo* game)
{
    return game->installedState == kQVGameStateInstalled || game->installedState == kQVGameStateFreshlyInstalled;
}

int setSizes(QVGameInfo* game, const QVVESKGameInfo& entry)
{
    int changed = qv_setGameInfoDownloadTotalBytes(game, entry.build.downloadSize);
    int unzipped = entry.build.unzippedSize;
    // The disk size falls back to the download size when the unzipped size is 0: a 10 MB download
    // without one is listed as 10 MB.
    changed |= qv_setGameInfoDiskSize(game, unzipped != 0 ? unzipped : entry.build.downloadSize);
    return changed;
}

// Brings a listed record in line with the server's entry. The setters' results are gathered in
// changed, so an entry that brings nothing new costs no file write.
void mergeExisting(QVGameInfo* game, QVGameGroup* group, const QVVESKGameInfo& entry)
{
    int changed = 0;
    if (entry.build.url != nullptr) changed |= qv_setGameInfoURL(game, entry.build.url, -1);
    if (entry.hasNewerBuild) {
        changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateNeedsFirmwareUpdate, 0);
    } else if (game->installedState != kQVGameStateUninstalled && entry.build.buildNumber != nullptr) {
        // The record's own number is the second argument, so a positive order means the server
        // offers a later build, as with 120 against an installed 118.
        int order = qv_compareBuildNumbers(entry.build.buildNumber, qv_getGameInfoBuildNumber(game));
        if (order > 0) {
            changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateDownloadAvailable, 0);
        } else if (order == 0 && isInstalled(game)) {
            changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 0);
        } else if (game->downloadState == kQVGameDownloadStateNeedsFirmwareUpdate) {
            changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 0);
        }
    } else if (game->downloadState == kQVGameDownloadStateNeedsFirmwareUpdate) {
        changed |= qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 0);
    }
    changed |= setSizes(game, entry);
    // An installed game keeps its title, studio, version and build number. Overwriting the build
    // number with the offered one would make the next comparison equal and drop the update offer.
    if (!isInstalled(game)) {
        changed |= qv_setGameInfoTitle(game, entry.name, -1);
        changed |= qv_setGameInfoStudio(game, entry.studio != nullptr ? entry.studio : "", -1);
        if (entry.build.version != nullptr) changed |= qv_setGameInfoVersion(game, entry.build.version, -1);
        if (entry.build.buildNumber != nullptr) changed |= qv_setGameInfoBuildNumber(game, entry.build.buildNumber, -1);
        changed |= qv_resetGamePathForUninstalledGame(game, group);
    }
    // Set even when nothing changed: the missed-games pass removes or resets records without it.
    game->flags |= kQVGameInfoFlagSeen;
    if (changed) qv_writeGameInfo(game, group);
}

uint64_t bundleHash(const char* id)
{
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p != 0; p++) {
        // Lower case makes ids that differ only in case hash alike, in line with the strcasecmp in
        // findByBundleID. The bytes are read as unsigned because tolower isn't defined for
        // negative values other than EOF.
        hash = (hash ^ uint64_t(tolower(*p))) * 1099511628211ull;
    }
    return hash;
}

// Needs the index sorted by hash. Returns null when no record has the id.
QVGameInfo* findByBundleID(const std::vector<std::pair<uint64_t, QVGameInfo*>>& index, const char* id)
{
    uint64_t hash = bundleHash(id);
    // The null pointer sorts before the records of the same hash, so the search lands on the first
    // of them. The loop then compares the ids themselves, as two different ids may share a hash.
    auto at = std::lower_bound(index.begin(), index.end(), std::pair<uint64_t, QVGameInfo*>{hash, nullptr});
    for (; at != index.end() && at->first == hash; ++at) {
        const char* other = qv_getGameInfoBundleID(at->second);
        if (other != nullptr && strcasecmp(other, id) == 0) return at->second;
    }
    return nullptr;
}

// Groups whose flat list waits to be written: a list's pages are merged one
// by one, and its group's list (with "groups.json") is written once its
// last page is in rather than once per page.
std::vector<QVGameGroup*> pendingLists;

void flushPendingLists(void)
{
    if (pendingLists.empty()) return;
    for (QVGameGroup* group : pendingLists) {
        // A group may have been deleted since its page was merged. Its pointer is looked up among
        // the live groups before it is used.
        if (qv_ptrArray_exists(&gameLibrary.groups, group)) qv_writeFlatGroupGameInfo(group);
    }
    pendingLists.clear();
    qv_writeGroupInfo();
}

// Makes a record for a game the group doesn't hold yet, puts it in the group and writes its file.
// Returns null when the pool has none to give.
QVGameInfo* addNew(QVGameGroup* group, const QVVESKGameInfo& entry)
{
    QVGameInfo* game = qv_getGameInfoObjectFromPool();
    if (game == nullptr) return nullptr;
    qv_makeUniqueGameUUID(game->UUID);
    game->detailsLoaded = 1;
    qv_setGameInfoBundleID(game, entry.bundleID, -1);
    game->installedState = kQVGameStateNeverInstalled;
    game->downloadState =
        entry.hasNewerBuild ? kQVGameDownloadStateNeedsFirmwareUpdate : kQVGameDownloadStateDownloadAvailable;
    qv_setGameInfoTitle(game, entry.name, -1);
    qv_setGameInfoStudio(game, entry.studio != nullptr ? entry.studio : "", -1);
    if (entry.build.url != nullptr) qv_setGameInfoURL(game, entry.build.url, -1);
    // With "0" stored for a missing number, a later sync that does bring one has something to
    // compare it with.
    qv_setGameInfoBuildNumber(game, entry.build.buildNumber != nullptr ? entry.build.buildNumber : "0", -1);
    qv_setGameInfoVersion(game, entry.build.version != nullptr ? entry.build.version : "", -1);
    setSizes(game, entry);
    qv_setGameInfoAddedDateToNow(game);
    qv_resetGamePathForUninstalledGame(game, group);
    // The group's list is written once for the page.
    qv_insertGameAtIndex(game, group, 0, 0);
    qv_writeGameInfo(game, group);
    game->flags |= kQVGameInfoFlagSeen;
    return game;
}

// --- Missed-games pass ------------------------------------------------------------------

struct MissedPass {
    int ticket;
    void (*callback)(int);
};

QVGameGroup* groupAt(uint32_t index) { return static_cast<QVGameGroup*>(gameLibrary.groups.data[index]); }

void updateMissedVESKGamesFinished(MissedPass* pass)
{
    void (*callback)(int) = pass->callback;
    // The callback was copied out first, as the block is gone from here on.
    qv_free(pass);
    for (uint32_t g = 0; g < gameLibrary.groups.count; g++) {
        QVGameGroup* group = groupAt(g);
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (uint32_t i = 0; i < group->games.count; i++) {
            // Clears the marks for the next sync; a record that kept its mark would pass as still
            // offered although no list named it.
            static_cast<QVGameInfo*>(group->games.data[i])->flags &= uint8_t(~kQVGameInfoFlagSeen);
        }
    }
    // Released before the callback, so that the callback may start another pass over the library.
    qv_releaseLibraryPass();
    if (callback != nullptr) callback(0);
}

// Run-loop step that handles the records no list named. It returns 1 to be called again and 0 when
// done; its place is kept in gameLibrary between calls.
int updateMissedVESKGames(void* userdata)
{
    MissedPass* pass = static_cast<MissedPass*>(userdata);
    // Another pass may be using the shared position. This one tries again at the next step until
    // its ticket is accepted.
    if (!qv_claimLibraryPassTicket(pass->ticket)) return 1;
    QVPtrArray& groups = gameLibrary.groups;
    int visited = 0;
    QVGameGroup* group = nullptr;
    QVGameInfo* game = nullptr;
    // At most 20 records a step, so that a large library doesn't hold up a frame: 45 records take
    // three steps.
    while (visited < 20 && (game = qv_libraryPassRecord(&group)) != nullptr) {
        visited++;
        if (game->flags & kQVGameInfoFlagSeen) {
            gameLibrary.tempGameIndex++;
        } else if (!qv_pathEndsWithBundle(game->path)) {
            // No longer offered and not installed: the record goes (and
            // when its group went with it, the next group moves up).
            deleteAndDeallocGameInGroup(group, gameLibrary.tempGameIndex);
            qv_libraryPassRecordDeleted(group);
        } else {
            // Installed but no longer offered: it keeps its files.
            qv_loadRemainingGameInfoDetails(game);
            // Without an offer there is nothing to download, so the address is emptied and the
            // download state cleared below. The 1 in the state setters asks for a notification,
            // unlike in mergeExisting.
            qv_setGameInfoURL(game, "", -1);
            qv_setGameInfoInstalledState(game, kQVGameStateInstalled, 1);
            qv_setGameInfoDownloadState(game, kQVGameDownloadStateNone, 1);
            qv_writeGameInfo(game, group);
            gameLibrary.tempGameIndex++;
        }
    }
    // The loop ends either at the limit of 20 or after the last record; a group index still below
    // the count means there may be more. The count is read afresh because deletions can remove
    // groups.
    if (gameLibrary.tempGroupIndex < int(groups.count)) return 1;
    updateMissedVESKGamesFinished(pass);
    return 0;
}

// --- The library's own use ---------------------------------------------------------------

void dispatch(QVSyncStep step, void* userdata)
{
    struct Queued {
        QVSyncStep step;
        void* userdata;
    };
    Queued* q = static_cast<Queued*>(qv_malloc(sizeof(Queued)));
    if (q == nullptr) return;
    q->step = step;
    q->userdata = userdata;
    addRunloopCallback(
        [](void* data) {
            Queued* queued = static_cast<Queued*>(data);
            QVSyncStep s = queued->step;
            void* u = queued->userdata;
            // Freed before the step runs, with both fields copied out, since the step may queue
            // another one.
            qv_free(queued);
            s(u);
            return 0;
        },
        q);
}

void finishSync(int)
{
    void (*callback)(int) = veskUpdateCompleteCallback;
    // Cleared before the call, so that a callback which starts a new sync can set its own without
    // losing it.
    veskUpdateCompleteCallback = nullptr;
    if (callback != nullptr) callback(0);
}

// Completion callback of the library's own sync. It frees the result block from report, sends the
// event with the error code and then starts the missed-games pass.
void gameListVESKUpdateFinished(void* userdata)
{
    int* resultPointer = static_cast<int*>(userdata);
    int result = *resultPointer;
    qv_free(resultPointer);
    qv_sendLibraryEvent("gameListRefreshFinished", nullptr, nullptr, true, result);
    // The pass must not follow a run that failed or was cancelled: games from lists that weren't
    // fetched have no mark and would be deleted as no longer offered.
    if (result != 0 || veskUpdateCancelledFlag) {
        finishSync(0);
        return;
    }
    qv_gamelist_startMissedGamesPass(finishSync);
}

int sendRefreshStarted(void*)
{
    qv_sendLibraryEvent("gameListRefreshStarted", nullptr, nullptr, false, 0);
    return 0;
}

}  // namespace

extern "C" {

int qv_gamelist_getSyncState(void) { return machine.state; }
int qv_gamelist_isSyncRunning(void) { return machine.running ? 1 : 0; }

void qv_updateGameListFromVESK(QVSyncDispatch dispatchFunction, QVSyncComplete complete)
{
    // state 0 is also the load step: a run that is loading is still running.
    if (machine.state != kStateLoad || machine.running) return;
    machine.cancelFlag = 0;
    machine.errorState = 0;
    machine.dispatch = dispatchFunction;
    machine.completeCallback = complete;
    machine.running = true;
    machine.currentPage = 1;
    qv_gamelist_setPageCount(1);
    // Skips 0 when the counter wraps, as 0 is the value requestSerial holds before the first
    // request.
    machine.serial = ++lastSerial == 0 ? ++lastSerial : lastSerial;
    dispatchStep();
}

// Does nothing when no run is going. Otherwise updateState writes the groups merged so far and
// returns to state 0, and the dispatched step reports with error 0.
void qv_cancelVESKGameListUpdate(void)
{
    if (!machine.running) return;
    machine.cancelFlag = 1;
    updateState();
    dispatchStep();
}

void qv_syncGameListWithVESK(void (*callback)(int result))
{
    veskUpdateCancelledFlag = 0;
    // A null callback leaves one set earlier in place. During a run no second one is started, and
    // a callback given then is called when the current run ends.
    if (callback != nullptr) veskUpdateCompleteCallback = callback;
    if (!qv_isLocked() && L != nullptr) addRunloopCallback(sendRefreshStarted, nullptr);
    qv_updateGameListFromVESK(dispatch, gameListVESKUpdateFinished);
}

void qv_cancelGameListSyncWithVESK(void)
{
    // Set even when the machine has already finished, so a completion still waiting on the run
    // loop won't start the missed-games pass.
    veskUpdateCancelledFlag = 1;
    qv_cancelVESKGameListUpdate();
}

void gatherPurchasedGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message)
{
    listCallback("purchased", status, list, message);
}
void gatherTestingGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message)
{
    listCallback("testing", status, list, message);
}
void gatherUserGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message)
{
    listCallback("user", status, list, message);
}
void gatherSystemGameDownloadInfo_callback(int status, QVVESKGameList* list, const char* message)
{
    listCallback("system", status, list, message);
}

void gatherScheduledGameDownloadInfo_callback(int status, QVVESKGameSchedule* schedule, const char* message)
{
    if (message != nullptr) printf("gather scheduled games error: %s\n", message);
    ListResult* result = newResult(status, message);
    if (schedule != nullptr) {
        result->haveSchedule = true;
        if (schedule->count > 0 && schedule->entries != nullptr) {
            result->seriades = static_cast<SeriadeCopy*>(calloc(schedule->count, sizeof(SeriadeCopy)));
            // The count is set only once the array exists, so neither the loop below nor
            // freeResult reads entries that aren't there.
            if (result->seriades != nullptr) result->seriadeCount = schedule->count;
        }
        for (uint32_t i = 0; i < result->seriadeCount; i++) {
            result->seriades[i].name = copyText(schedule->entries[i].name);
            result->seriades[i].nextReleaseTimestamp = schedule->entries[i].nextReleaseTimestamp;
            result->seriades[i].games = copyList(schedule->entries[i].games);
        }
    }
    post(result);
}

void parseDownloadGameList(QVVESKGameList* list, const char* groupName, uint32_t type)
{
    qv_gamelist_mergePage(list, groupName, type, 0);
}

void qv_gamelist_mergePage(QVVESKGameList* list, const char* groupName, uint32_t type, int force)
{
    if (list == nullptr || groupName == nullptr || list->count <= 0 || list->entries == nullptr) return;
    // A page belongs to a run; outside one it is merged only with force set.
    if (!force && !machine.running) return;
    QVGameGroup* group = qv_groupWithName(groupName, type, 1);
    if (group == nullptr) return;
    // The group's records by a hash of their bundle id (without case), made
    // once per page: a scan of the whole group per entry would grow with
    // the square of its size.
    std::vector<std::pair<uint64_t, QVGameInfo*>> byBundleID;
    byBundleID.reserve(group->games.count + uint32_t(list->count));
    for (uint32_t i = 0; i < group->games.count; i++) {
        QVGameInfo* game = static_cast<QVGameInfo*>(group->games.data[i]);
        const char* id = qv_getGameInfoBundleID(game);
        // Records without a bundle id stay out of the index, as no entry could match them.
        if (id != nullptr) byBundleID.emplace_back(bundleHash(id), game);
    }
    // findByBundleID searches by halves and needs this order.
    std::sort(byBundleID.begin(), byBundleID.end());
    // The loaded library's UUID table, which the new records' UUIDs are
    // checked against (made here from the whole library when missing).
    qv_gameWithUUID("");
    for (int i = 0; i < list->count; i++) {
        const QVVESKGameInfo& entry = list->entries[i];
        bool missing = entry.bundleID == nullptr || entry.name == nullptr;
        // An entry flagged hasNewerBuild may come without an address or size, since it is only
        // listed and not offered for download. Any other entry needs both.
        if (!entry.hasNewerBuild && (entry.build.url == nullptr || entry.build.downloadSize == 0)) missing = true;
        if (missing) {
            logBadEntry(entry, groupName);
            continue;
        }
        QVGameInfo* game = findByBundleID(byBundleID, entry.bundleID);
        if (game != nullptr) {
            mergeExisting(game, group, entry);
        } else if ((game = addNew(group, entry)) != nullptr) {
            // Kept sorted: the page may name the same game twice.
            std::pair<uint64_t, QVGameInfo*> item{bundleHash(entry.bundleID), game};
            byBundleID.insert(std::upper_bound(byBundleID.begin(), byBundleID.end(), item), item);
        }
    }
    // Noted once however many pages the list has; the write comes with the next flush.
    if (std::find(pendingLists.begin(), pendingLists.end(), group) == pendingLists.end()) pendingLists.push_back(group);
}

void qv_gamelist_resetSync(void)
{
    // lastSerial isn't reset, so a reply to a run from before the reset can't match the serial of
    // a later one.
    machine = SyncMachine{};
    // Dropped without writing, so no group pointer from before the reset is used afterwards.
    pendingLists.clear();
    veskUpdateCompleteCallback = nullptr;
    veskUpdateCancelledFlag = 0;
    qv_gamelist_setPageCount(1);
}

void qv_gamelist_startMissedGamesPass(void (*callback)(int result))
{
    // Writes pages merged with force outside a run, which no state change has flushed, before
    // records are deleted.
    flushPendingLists();
    MissedPass* pass = static_cast<MissedPass*>(qv_malloc(sizeof(MissedPass)));
    if (pass == nullptr) {
        // The callback is called even without memory for the pass, so a sync waiting on it still
        // ends.
        if (callback != nullptr) callback(0);
        return;
    }
    pass->ticket = qv_libraryPassTicket();
    pass->callback = callback;
    addRunloopCallback(updateMissedVESKGames, pass);
}

}  // extern "C"
