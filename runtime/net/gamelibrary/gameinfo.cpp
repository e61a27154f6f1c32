// Game records and groups: the record pool, the field accessors with their
// change rules, the lazy load of a record's details and the merge of its
// bundle's metadata, and the Lua notifications a state change queues.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/gamelibrary/library_internal.h"
#include "net/metadata.h"
#include "net/random.h"
#include "platform/platform.h"

// Hands out game records from a pool, keeps their fields current and announces state changes to
// Lua, with the library's shared state held in gameLibrary. A record starts with defaults and a
// fresh serial, is filled through the setters, and has its remaining details read when a detail
// getter first needs them, which requires a path that belongs to a known group. That read merges
// the bundle's qvxinfo over the stored values and saves the outcome if something changed. Setters
// save nothing themselves: their result tells the caller whether there is something to save.
const char* const kGameFolderSeriades = "Seriades";
const char* const kGameFolderPurchased = "Purchased";
const char* const kGameFolderTesting = "Testing";
const char* const kGameFolderUser = "User";
const char* const kGameFolderSystem = "System";

// The size is fixed by QV_SYSGAMEVALS_COUNT, so a new entry needs that count raised with it. With
// a count larger than the list, the compiler fills the rest with null names and zero values.
const QVGameLibraryConstant sysgamevals[QV_SYSGAMEVALS_COUNT] = {
    {"kQVGameStateNeverInstalled", kQVGameStateNeverInstalled},
    {"kQVGameStateInstalled", kQVGameStateInstalled},
    {"kQVGameStateFreshlyInstalled", kQVGameStateFreshlyInstalled},
    {"kQVGameStateUninstalled", kQVGameStateUninstalled},
    {"kQVGameDownloadStateNone", kQVGameDownloadStateNone},
    {"kQVGameDownloadStateDownloadAvailable", kQVGameDownloadStateDownloadAvailable},
    {"kQVGameDownloadStateQueued", kQVGameDownloadStateQueued},
    {"kQVGameDownloadStateDownloading", kQVGameDownloadStateDownloading},
    {"kQVGameDownloadStateError", kQVGameDownloadStateError},
    {"kQVGameDownloadStateNeedsFirmwareUpdate", kQVGameDownloadStateNeedsFirmwareUpdate},
    {"kQVGameSortAlphabetically", kQVGameSortAlphabetically},
    {"kQVGameSortLastLaunchDate", kQVGameSortLastLaunchDate},
    {"kQVGameSortDateAdded", kQVGameSortDateAdded},
    {"kQVGameSortDiskSize", kQVGameSortDiskSize},
    {"kQVGameGroupTypeCustom", kQVGameGroupTypeCustom},
};

QVGameLibraryState gameLibrary;

namespace {

// Holds 26 letters and 10 digits; generate_random_string draws an index below 36, so the two must
// change together.
const char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Copies at most limit characters of text (length given) into a field of
// limit + 1 bytes.
void copyField(char* field, int limit, const char* text, int length)
{
    if (length < 0) length = 0;
    if (length > limit) length = limit;
    memcpy(field, text, size_t(length));
    field[length] = '\0';
}

// A negative length means the text ends at its NUL, which is how callers pass -1 for plain C
// strings.
int textLength(const char* text, int length) { return length >= 0 ? length : int(strlen(text)); }

// Fields are fixed arrays where an empty string stands for "not set"; the getters turn that into
// null. The pointer returned is the record's own buffer, so a later setter changes the text behind
// it.
const char* nonEmpty(const char* field) { return field[0] != '\0' ? field : nullptr; }

// Games are compared either way; groups only when groupsToo is set, so a group's UUID differs from
// those of games and groups alike.
bool uuidListed(const char* uuid, bool groupsToo)
{
    QVPtrArray& groups = gameLibrary.groups;
    // With the UUID table made, records are looked up there: a scan of every
    // record per new one makes a sync of many new games grow with the square
    // of their number. (While the library is read the table is not made.)
    if (gameLibrary.gameHashInitialized) {
        if (qv_gameWithUUID(uuid) != nullptr) return true;
        for (uint32_t g = 0; groupsToo && g < groups.count; g++) {
            QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[g]);
            if (group->UUID != nullptr && strcmp(group->UUID, uuid) == 0) return true;
        }
        return false;
    }
    // Slow path for the time before the table exists: every game of every group is compared,
    // including games that a custom group merely refers to.
    for (uint32_t g = 0; g < groups.count; g++) {
        QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[g]);
        if (groupsToo && group->UUID != nullptr && strcmp(group->UUID, uuid) == 0) return true;
        for (uint32_t i = 0; i < group->games.count; i++) {
            QVGameInfo* game = static_cast<QVGameInfo*>(group->games.data[i]);
            if (strcmp(game->UUID, uuid) == 0) return true;
        }
    }
    return false;
}

// Carries one event from the change to the run loop. Only the pointer to the event name is kept,
// so the name must outlive the wait; the callers here pass string literals.
struct QueuedEvent {
    QVGameInfo* game;
    const char* event;
};

int runQueuedEvent(void* userdata)
{
    QueuedEvent* note = static_cast<QueuedEvent*>(userdata);
    if (note->game != nullptr) qv_sendLibraryEvent(note->event, note->game, nullptr, false, 0);
    // The note belongs to this callback and is freed even when there was no game to report, so it
    // must run only once per note.
    qv_free(note);
    return 0;
}

}  // namespace

extern "C" {

// Weak, so a strong definition elsewhere in the program replaces it at link time. Without one the
// handler gets nil in the game's place, which still leaves one value on the stack for the count
// qv_sendLibraryEvent keeps.
__attribute__((weak)) void qv_pushQVGameInfo(struct lua_State* state, QVGameInfo*)
{
    if (state != nullptr) lua_pushnil(state);
}

}

// The buffer needs length + 1 bytes: a length of 31 fills out[0] to out[30] and puts the NUL in
// out[31].
void generate_random_string(char* out, int length)
{
    for (int i = 0; i < length; i++) out[i] = kRandomAlphabet[qv_random_below(36)];
    out[length] = '\0';
}

// Drawn into a buffer of its own: the record being named may be listed.
static void makeUniqueUUID(char out[32], bool groupsToo)
{
    char uuid[32];
    // Draws again until the name is not in use, so a clash costs another round and is never
    // returned.
    do {
        generate_random_string(uuid, 31);
    } while (uuidListed(uuid, groupsToo));
    memcpy(out, uuid, sizeof uuid);
}

void qv_makeUniqueGameUUID(char out[32]) { makeUniqueUUID(out, false); }
void qv_makeUniqueGroupUUID(char out[32]) { makeUniqueUUID(out, true); }

bool qv_isUsableGroupUUID(const char* uuid)
{
    return uuid != nullptr && strlen(uuid) <= QV_GROUP_UUID_MAX && qv_isSafePathComponent(uuid);
}

char* qv_libraryStrdup(const char* text) { return text != nullptr ? qv_strdup(text) : nullptr; }

bool qv_pathEndsWithBundle(const char* path)
{
    // A null path counts as length 0 and fails. The length must exceed 4, so ".qvx" by itself is
    // no bundle while "a.qvx" is, and the subtraction below cannot go under zero.
    size_t n = path != nullptr ? strlen(path) : 0;
    return n > 4 && strcasecmp(path + n - 4, ".qvx") == 0;
}

// Handler arguments are pushed in a fixed order, game, text, number, and those left out leave no
// gap: with a game and a number but no text, the number is the second argument.
void qv_sendLibraryEvent(const char* event, QVGameInfo* game, const char* text, bool withInt, int value)
{
    if (qv_isLocked() || L == nullptr) return;
    lua_State* state = L;
    // The stack height is taken before anything is pushed and restored at the end, so whatever the
    // handler leaves behind does not pile up in the shared Lua state.
    int top = lua_gettop(state);
    int nargs = 0;
    if (game != nullptr) {
        qv_pushQVGameInfo(state, game);
        nargs++;
    }
    if (text != nullptr) {
        lua_pushstring(state, text);
        nargs++;
    }
    if (withInt) {
        lua_pushinteger(state, value);
        nargs++;
    }
    lua_callEventHandler(state, event, nargs);
    lua_settop(state, top);
}

// Defers the event to the run loop, so the Lua handler does not run in the middle of the setter
// that caused it. If memory runs out the event is dropped, but the state change itself stands.
void qv_queueGameEvent(QVGameInfo* game, const char* event)
{
    QueuedEvent* note = static_cast<QueuedEvent*>(qv_malloc(sizeof(QueuedEvent)));
    if (note == nullptr) return;
    note->game = game;
    note->event = event;
    addRunloopCallback(runQueuedEvent, note);
}

// --- Pool ----------------------------------------------------------------------

void qv_ensureGameInfoPool(void)
{
    // poolMade also guards the functions below that touch the cache, since before this point it
    // has not been set up.
    if (gameLibrary.poolMade) return;
    qv_objectCache_init(&gameLibrary.gameInfoObjectCache, 400, int(sizeof(QVGameInfo)));
    gameLibrary.poolMade = true;
}

// Resets a record in use while keeping its identity: the serial and the included flag survive the
// clearing. The imagePath pointer is wiped, not freed, so a record that owns one must have it
// freed beforehand.
void qv_initGameInfo(QVGameInfo* game)
{
    uint8_t included = game->flags & kQVGameInfoFlagIncluded;
    const uint32_t serial = game->serial;  // the same record, still handed out
    memset(game, 0, sizeof *game);
    game->serial = serial;
    strcpy(game->buildNumber, "0");
    game->installedState = kQVGameStateInstalled;
    game->downloadState = kQVGameDownloadStateNone;
    // -1 keeps an unknown size apart from a real size of 0 bytes; qv_deleteGameData puts the data
    // folder's size back to it.
    game->diskSize = -1;
    game->dataFolderSize = -1;
    game->flags = included;
}

QVGameInfo* qv_getGameInfoObjectFromPool(void)
{
    qv_ensureGameInfoPool();
    QVGameInfo* game = static_cast<QVGameInfo*>(qv_objectCache_dequeObject(&gameLibrary.gameInfoObjectCache));
    if (game == nullptr) return nullptr;
    // A pooled record still holds values from its last use. These two must be cleared first
    // because qv_initGameInfo deliberately carries them over.
    game->flags = 0;
    game->serial = 0;
    qv_initGameInfo(game);
    static uint32_t lastSerial = 0;
    // Serial 0 marks a record that is not handed out, so the counter steps over it: after
    // 4294967295 the increment wraps to 0 and the second one makes it 1.
    if (++lastSerial == 0) ++lastSerial;
    game->serial = lastSerial;
    return game;
}

// Clearing the serial makes each pointer and serial pair kept elsewhere fail qv_isGameInfoLive
// from here on. The image path is not freed here; qv_deallocGameInfo does that before it calls
// this.
void qv_recycleGameInfoObject(QVGameInfo* game)
{
    if (game == nullptr || !gameLibrary.poolMade) return;
    game->serial = 0;
    qv_objectCache_releaseObject(&gameLibrary.gameInfoObjectCache, game);
}

// Invalidates every remembered pointer and serial pair at once, without returning records to the
// pool or freeing what they own.
void qv_forgetAllGameInfoSerials(void)
{
    if (!gameLibrary.poolMade) return;
    const QVPtrArray& all = gameLibrary.gameInfoObjectCache.allObjects;
    for (int i = 0; i < int(all.count); ++i) static_cast<QVGameInfo*>(all.data[i])->serial = 0;
}

// Tells whether a remembered pointer still means the record it was taken for. The address is first
// matched against the pool's blocks, so a pointer from outside the pool is never read.
int qv_isGameInfoLive(const QVGameInfo* game, uint32_t serial)
{
    if (game == nullptr || serial == 0 || !gameLibrary.poolMade) return 0;
    const QVObjectCache& cache = gameLibrary.gameInfoObjectCache;
    const size_t blockBytes = size_t(cache.objectSize) * size_t(cache.objectsPerBlock);
    const auto at = reinterpret_cast<uintptr_t>(game);
    for (int i = 0; i < int(cache.blocks.count); ++i) {
        const auto start = reinterpret_cast<uintptr_t>(cache.blocks.data[i]);
        if (at < start || at >= start + blockBytes) continue;
        // The address must be the start of a record, not a place inside one: with records of 100
        // bytes in a block at 1000, 1200 passes and 1250 leaves a remainder of 50. The serial is
        // read only after that, and a record reused since then carries a different one.
        return (at - start) % size_t(cache.objectSize) == 0 && game->serial == serial;
    }
    return 0;
}

// The path is freed and nulled before the record goes back, because the pool reuses the memory
// without knowing what it owns.
void qv_deallocGameInfo(QVGameInfo* game)
{
    if (game == nullptr) return;
    qv_free(game->imagePath);
    game->imagePath = nullptr;
    qv_recycleGameInfoObject(game);
}

// --- Groups --------------------------------------------------------------------

void qv_initGameGroup(QVGameGroup* group, const char* name, uint32_t type)
{
    // Call this before the group is listed in the library: the uniqueness check reads the UUID of
    // listed groups, and this one's fields are not set yet.
    char uuid[32];
    qv_makeUniqueGroupUUID(uuid);
    group->UUID = qv_strdup(uuid);
    group->name = qv_libraryStrdup(name);
    group->type = type;
    group->icon = 0;
    qv_ptrArray_init(&group->games, 4);
}

void qv_deallocGameGroup(QVGameGroup* group)
{
    if (group == nullptr) return;
    qv_free(group->UUID);
    qv_free(group->name);
    // Custom groups only refer to games that other groups own. Freeing them here would leave those
    // groups with dead records, so just the array goes.
    if (group->type != kQVGameGroupTypeCustom) {
        for (uint32_t i = 0; i < group->games.count; i++) {
            qv_deallocGameInfo(static_cast<QVGameInfo*>(group->games.data[i]));
        }
    }
    qv_ptrArray_deinit(&group->games);
    qv_free(group);
}

const char* qv_getGameGroupUUID(QVGameGroup* group)
{
    // Makes up for a missing UUID on first use. The group keeps ownership of the string, so
    // callers must not free it.
    if (group->UUID == nullptr) {
        char uuid[32];
        qv_makeUniqueGroupUUID(uuid);
        group->UUID = qv_strdup(uuid);
    }
    return group->UUID;
}

int qv_setGameGroupName(QVGameGroup* group, const char* name)
{
    if (group == nullptr || name == nullptr) return 0;
    if (group->name != nullptr && strcmp(group->name, name) == 0) return 0;
    // The copy is made before the old name is freed, so a failed allocation leaves the group with
    // its old name and reports no change.
    char* copy = qv_strdup(name);
    if (copy == nullptr) return 0;
    qv_free(group->name);
    group->name = copy;
    return 1;
}

// --- Text setters --------------------------------------------------------------

namespace {

// Decides when a new text counts as the one already stored, in which case the field stays
// untouched and the setter returns 0.
enum class SameWhen {
    Prefix,     // the new text is a leading part of the stored one (case counts)
    NoCase,     // equal without regard to case
    Equal,      // equal
};

// Stores a text into a field of limit + 1 bytes by the field's change rule;
// a NULL text empties the field and reports nullChange.
int setTextField(char* field, int limit, SameWhen rule, const char* text, int length, int nullChange)
{
    if (text == nullptr) {
        field[0] = '\0';
        return nullChange;
    }
    length = textLength(text, length);
    if (rule == SameWhen::Prefix) {
        // Only the new text's length is compared. With "Asteroid Run" stored, "Asteroid" changes
        // nothing and the longer title stays; with "Asteroid" stored, "Asteroid Run" differs at
        // the ninth character and replaces it. An empty text matches whatever is stored, so
        // clearing such a field takes a null.
        if (strncmp(field, text, size_t(length)) == 0) return 0;
    } else {
        // Cuts the new text to what the field can hold before comparing. A 40-character version is
        // stored as 31 characters, and setting it again compares those 31 and reports no change.
        if (rule == SameWhen::Equal && length > limit) length = limit;
        // Lengths are compared first because the comparison that follows looks at length
        // characters only; without this "1.2" would equal a stored "1.2.5".
        bool same = int(strlen(field)) == length &&
                    (rule == SameWhen::NoCase ? strncasecmp(field, text, size_t(length))
                                              : strncmp(field, text, size_t(length))) == 0;
        if (same) return 0;
    }
    copyField(field, limit, text, length);
    return 1;
}

int setExactField(char* field, int limit, const char* text, int length)
{
    return setTextField(field, limit, SameWhen::Equal, text, length, 1);
}

}  // namespace

// A leading part of the stored title counts as the same title: before the
// details load, the flat list holds only its first 8 characters.
int qv_setGameInfoUUID(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->UUID, 31, SameWhen::Prefix, text, length, 1) : 0;
}
int qv_setGameInfoTitle(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->title, 127, SameWhen::Prefix, text, length, 1) : 0;
}
int qv_setGameInfoBundleID(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->bundleID, 255, SameWhen::NoCase, text, length, 1) : 0;
}
int qv_setGameInfoStudio(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->studio, 127, SameWhen::Equal, text, length, 1) : 0;
}
int qv_setGameInfoPath(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->path, 511, SameWhen::Equal, text, length, 1) : 0;
}
int qv_setGameInfoVersion(QVGameInfo* game, const char* text, int length)
{
    // Clearing the version reports 0, unlike the other text fields here, so losing it does not by
    // itself count as a change.
    return game != nullptr ? setTextField(game->version, 31, SameWhen::Equal, text, length, 0) : 0;
}
int qv_setGameInfoURL(QVGameInfo* game, const char* text, int length)
{
    return game != nullptr ? setTextField(game->url, 255, SameWhen::Equal, text, length, 1) : 0;
}

int qv_setGameInfoBuildNumber(QVGameInfo* game, const char* text, int length)
{
    if (game == nullptr) return 0;
    // A missing build number is stored as "0", the value a new record starts with, so the field is
    // not emptied. The comparison comes first because the copy would hide whether anything
    // changed.
    if (text == nullptr) {
        int changed = strcmp(game->buildNumber, "0") != 0;
        strcpy(game->buildNumber, "0");
        return changed;
    }
    return setExactField(game->buildNumber, 63, text, length);
}

// --- Number and state setters --------------------------------------------------

namespace {

// Shared by the numeric setters so that storing the same value again returns 0 and gives the
// caller no reason to save.
template <typename T>
int setNumber(T* field, T value)
{
    if (*field == value) return 0;
    *field = value;
    return 1;
}

}  // namespace

int qv_setGameInfoDownloadTotalBytes(QVGameInfo* game, int32_t value)
{
    return game != nullptr ? setNumber(&game->totalDownloadBytes, value) : 0;
}

int qv_setGameInfoDiskSize(QVGameInfo* game, int32_t value)
{
    return game != nullptr ? setNumber(&game->diskSize, value) : 0;
}

int qv_setGameInfoDataFolderSize(QVGameInfo* game, int32_t value)
{
    return game != nullptr ? setNumber(&game->dataFolderSize, value) : 0;
}

int qv_setSuppressContentWarning(QVGameInfo* game, int flag)
{
    return game != nullptr ? setNumber<uint8_t>(&game->suppressContentWarning, flag != 0 ? 1 : 0) : 0;
}

int qv_setGameInfoAddedDateToNow(QVGameInfo* game)
{
    return game != nullptr ? setNumber(&game->dateAdded, secondsSinceEpoch(nullptr)) : 0;
}

int qv_setGameInfoInstalledState(QVGameInfo* game, int state, int notify)
{
    if (game == nullptr) return 0;
    // System games are never shown as fresh. The path must therefore be set before the state: with
    // "/System/Foo.qvx" a fresh state becomes the plain installed one, and if that is already
    // stored nothing is counted or announced.
    if (state == kQVGameStateFreshlyInstalled && strncmp(game->path, "/System", 7) == 0) {
        state = kQVGameStateInstalled;
    }
    if (game->installedState == state) return 0;
    // Keeps freshGameCount in step with the records. The early return above ensures old and new
    // state differ, so a game entering the fresh state adds one, leaving it takes one off, and
    // other moves do not touch the count.
    if (game->installedState == kQVGameStateFreshlyInstalled) {
        gameLibrary.freshGameCount--;
    } else if (state == kQVGameStateFreshlyInstalled) {
        gameLibrary.freshGameCount++;
    }
    game->installedState = uint8_t(state);
    // No event is queued while the device is locked, yet the state is stored and 1 returned all
    // the same.
    if (notify && !qv_isLocked()) qv_queueGameEvent(game, "gameInstalledStateChanged");
    return 1;
}

int qv_setGameInfoDownloadState(QVGameInfo* game, int state, int notify)
{
    if (game == nullptr) return 0;
    if (game->downloadState == state) return 0;
    game->downloadState = uint8_t(state);
    if (notify && !qv_isLocked()) qv_queueGameEvent(game, "gameDownloadStateChanged");
    return 1;
}

int qv_setGameInfoLastLaunchedDate(QVGameInfo* game, uint32_t time)
{
    if (game == nullptr) return 0;
    // Counts a game once, on its first launch date. The old value has to be looked at before
    // setNumber overwrites it; going from one date to a later one adds nothing.
    if (game->lastLaunched == 0 && time != 0) gameLibrary.recentlyPlayedGamesCount++;
    return setNumber(&game->lastLaunched, time);
}

// --- Getters -------------------------------------------------------------------

const char* qv_getGameInfoUUID(QVGameInfo* game)
{
    // A record without a UUID gets one on first request. It is set in memory only, so keeping it
    // is up to whoever saves the record.
    if (game->UUID[0] == '\0') qv_makeUniqueGameUUID(game->UUID);
    return game->UUID;
}

// Does not trigger the load of the details, so before that load the title may be just the short
// form from the flat list; qv_getGameInfoTitle gives the full one.
const char* qv_getGameInfoRawTitle(QVGameInfo* game) { return game != nullptr ? nonEmpty(game->title) : nullptr; }
const char* qv_getGameInfoPath(QVGameInfo* game) { return game != nullptr ? nonEmpty(game->path) : nullptr; }

// Each getter made from this may read files on its first call for a record, as the details are
// loaded before the field is looked at.
#define QV_DETAIL_TEXT_GETTER(getter, field)       \
    const char* getter(QVGameInfo* game)           \
    {                                              \
        if (game == nullptr) return nullptr;       \
        qv_loadRemainingGameInfoDetails(game);     \
        return nonEmpty(game->field);              \
    }
QV_DETAIL_TEXT_GETTER(qv_getGameInfoTitle, title)
QV_DETAIL_TEXT_GETTER(qv_getGameInfoBundleID, bundleID)
QV_DETAIL_TEXT_GETTER(qv_getGameInfoStudio, studio)
QV_DETAIL_TEXT_GETTER(qv_getGameInfoVersion, version)
QV_DETAIL_TEXT_GETTER(qv_getGameInfoBuildNumber, buildNumber)
QV_DETAIL_TEXT_GETTER(qv_getGameInfoURL, url)
#undef QV_DETAIL_TEXT_GETTER

int qv_getGameInfoInstalledState(QVGameInfo* game) { return game->installedState; }
// These read the record directly without loading details, so they are cheap enough for lists; they
// take no null game.
int qv_getGameInfoDownloadState(QVGameInfo* game) { return game->downloadState; }
int32_t qv_getGameInfoDiskSize(QVGameInfo* game) { return game->diskSize; }
uint32_t qv_getGameInfoLastLaunchedDate(QVGameInfo* game) { return game->lastLaunched; }
int qv_getGameInfoIncludedFlag(QVGameInfo* game) { return (game->flags & kQVGameInfoFlagIncluded) != 0; }

int32_t qv_getGameInfoDownloadTotalBytes(QVGameInfo* game)
{
    qv_loadRemainingGameInfoDetails(game);
    return game->totalDownloadBytes;
}

int32_t qv_getGameInfoDataFolderSize(QVGameInfo* game)
{
    qv_loadRemainingGameInfoDetails(game);
    return game->dataFolderSize;
}

int qv_getGameInfoSuppressContentWarning(QVGameInfo* game)
{
    qv_loadRemainingGameInfoDetails(game);
    return game->suppressContentWarning;
}

// The string belongs to the record and is freed when metadata brings a different image path or the
// record is released, so copy it to keep it longer.
const char* qv_getGameInfoImagePath(QVGameInfo* game)
{
    qv_loadRemainingGameInfoDetails(game);
    return game->imagePath;
}

uint32_t qv_getGameInfoAddedDate(QVGameInfo* game)
{
    qv_loadRemainingGameInfoDetails(game);
    // 0 means no date is known. The bundle's modification time then stands in and is saved with
    // the record, so later calls return here.
    if (game->dateAdded != 0) return game->dateAdded;
    if (game->path[0] == '\0') return 0;
    game->dateAdded = sd_modtimeEpoch(game->path);
    uint32_t type = 0;
    char* name = qv_groupNameForPath(game->path, &type);
    QVGameGroup* group = qv_groupWithName(name, type, 0);
    qv_free(name);
    // Without a matching group the date stays in memory only. The name from qv_groupNameForPath is
    // the caller's to free, which is done once the lookup is over.
    if (group != nullptr) qv_writeGameInfo(game, group);
    return game->dateAdded;
}

// --- Details -------------------------------------------------------------------

void qv_loadRemainingGameInfoDetails(QVGameInfo* game)
{
    // The early returns below leave detailsLoaded as it is, so a record that lacks a path or group
    // now is tried again by the next detail getter.
    if (game == nullptr || game->detailsLoaded) return;
    if (game->path[0] == '\0') {
        logToConsole("Error loading game details, path == NULL");
        return;
    }
    QVGameGroup* group = qv_groupForPath(game->path);
    if (group == nullptr) {
        logToConsole("Error loading game details, group == NULL");
        return;
    }
    // The stored data is read first so that the bundle's metadata is compared with it and wins
    // where they differ. The second call is joined with |= and not ||, so it runs even if the
    // first already reported a change.
    int changed = qv_readGameData(group, game);
    changed |= qv_updateGameInfoWithMetadata(game, group, 1);
    if (changed) qv_writeFlatGroupGameInfo(group);
}

// Returns the whole file as a NUL-terminated text that the caller frees with qv_free, or null if
// it cannot be sized, opened or allocated. An empty file gives an empty text, not null.
char* qv_readLibraryFile(const char* path, int* length)
{
    int size = sd_filesize(path);
    SDFileHandle* file = size >= 0 ? sd_open(path, kSDOpenRead | kSDOpenRaw) : nullptr;
    if (file == nullptr) return nullptr;
    char* text = static_cast<char*>(qv_malloc(size_t(size) + 1));
    int got = 0;
    if (text != nullptr) {
        // One read may deliver less than asked, so reading goes on from where it stopped. On an
        // error or early end the part received is kept, and length tells how much that is.
        while (got < size) {
            int n = sd_read(file, text + got, uint32_t(size - got));
            if (n <= 0) break;
            got += n;
        }
        text[got] = '\0';
    }
    sd_close(file);
    if (length != nullptr) *length = got;
    return text;
}

// Works on the fields directly, never through the detail getters: qv_loadRemainingGameInfoDetails
// calls this, and those getters would call it back.
int qv_updateGameInfoWithMetadata(QVGameInfo* game, QVGameGroup* group, int write)
{
    if (game == nullptr || !qv_pathEndsWithBundle(game->path)) return 0;
    // The path holds at most 511 characters and "/qvxinfo" adds 8, so 600 bytes leave room to
    // spare.
    char infoPath[600];
    snprintf(infoPath, sizeof infoPath, "%s/qvxinfo", game->path);
    int length = 0;
    char* text = qv_readLibraryFile(infoPath, &length);
    if (text == nullptr) return 0;
    QVMetadata meta;
    qv_loadMetadata(&meta, text, length);
    // The text is gone before meta is used, so this relies on the metadata holding its own copies,
    // which qv_freeMetadata releases at the end.
    qv_free(text);

    int changed = 0;
    // Title: the metadata name, else the bundle folder's name without ".qvx".
    char fallback[128];
    const char* title = meta.name;
    if (title == nullptr) {
        const char* slash = strrchr(game->path, '/');
        const char* base = slash != nullptr ? slash + 1 : game->path;
        // The 4 is the length of ".qvx", which the check at the top guarantees: "/User/Foo.qvx"
        // has the base "Foo.qvx", 7 - 4 leaves 3 and the title becomes "Foo".
        int n = int(strlen(base)) - 4;
        copyField(fallback, 127, base, n);
        title = fallback;
    }
    // As in the title setter, a name that is a leading part of the stored title leaves it alone.
    if (strncmp(game->title, title, strlen(title)) != 0) {
        copyField(game->title, 127, title, int(strlen(title)));
        changed = 1;
    }
    if (meta.bundleID != nullptr && strcasecmp(game->bundleID, meta.bundleID) != 0) {
        copyField(game->bundleID, 255, meta.bundleID, int(strlen(meta.bundleID)));
        changed = 1;
    }
    if (meta.version != nullptr) {
        changed |= setExactField(game->version, 31, meta.version, -1);
    } else {
        game->version[0] = '\0';
    }
    if (meta.author == nullptr) {
        game->studio[0] = '\0';
        changed = 1;
    } else {
        changed |= setExactField(game->studio, 127, meta.author, -1);
    }
    changed |= qv_setGameInfoBuildNumber(game, meta.buildNumber, -1);
    // Metadata without an image keeps the old path. The old one is freed only once the copy
    // exists, so running out of memory does not lose it.
    if (meta.imagePath != nullptr &&
        (game->imagePath == nullptr || strcasecmp(game->imagePath, meta.imagePath) != 0)) {
        char* copy = qv_strdup(meta.imagePath);
        if (copy != nullptr) {
            qv_free(game->imagePath);
            game->imagePath = copy;
        }
    }
    // Saving comes last so that one write covers all the merged fields; a caller passing 0 for
    // write gets the result and does its own saving.
    if (write && changed) qv_writeGameInfo(game, group);
    qv_freeMetadata(meta);
    return changed;
}
