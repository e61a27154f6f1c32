// The game library's files under "/System/Data/": "groups.json", each
// group's flat list "gameinfo.txt", each game's JSON record, and the older
// single file "games.json" (read only). Every writer writes a temporary file
// under "/System/tmp/" and moves it over its destination; while the disk
// scan runs the moves wait in `tmpFilesToMove` until its end.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/filesys.h"
#include "base/json/json.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "net/gamelibrary/library_internal.h"
#include "platform/platform.h"

// Loads and saves the library as text files, turning JSON members and flat lines into group and
// record objects and back. A load decodes the group list first and then reads the flat lists in
// run-loop steps, custom groups last, because their lines are UUIDs looked up among records
// already read. A save goes through openTemp, an encoder or line printer, and finishTemp, which
// renames the file or queues the move. The stepwise passes share the two position indexes in
// gameLibrary, so a pass claims them by ticket before using them and releases them at its end.
int readNextGroupGameInitialInfo(void* userdata);
int readNextCustomGroupGameInitialInfo(void* userdata);

namespace {

// --- Safe write ------------------------------------------------------------------

struct FileKind {
    const char* logName;   // "game info", "flat group game info", "group info"
    const char* outName;   // "gameInfo", "flatGroup", "groupInfo"
};
const FileKind kGameFile = {"game info", "gameInfo"};
const FileKind kFlatFile = {"flat group game info", "flatGroup"};
const FileKind kGroupsFile = {"group info", "groupInfo"};

// Reports a failure twice: a readable line for the console, and a short printf line that also
// carries the lock state. The caller passes the error code, so it must fetch it before making
// another file call.
void reportFailure(const FileKind& kind, const char* what, const char* path, int error)
{
    logToConsole("Error %s %s file '%s': %d", what, kind.logName, path, error);
    printf("%s %s: %d [%d]\n", kind.outName, path, error, qv_isLocked());
}

// The destination is replaced by the rename in one step, so a crash between
// the two never leaves the library without the file.
void moveFile(const FileKind& kind, const char* from, const char* to)
{
    if (sd_rename(from, to) != 0) {
        // Taken before the logging calls, which may change errno.
        int error = errno;
        logToConsole("Error renaming %s file '%s' -> '%s': %d", kind.logName, from, to, error);
        printf("%s %s: %d [%d]\n", kind.outName, to, error, qv_isLocked());
    }
}

// These three bind a FileKind to moveFile, so that a move can be stored as a plain QVMoveFunction
// beside its two paths and still report the right kind of file later.
void moveGameInfoFile(const char* from, const char* to) { moveFile(kGameFile, from, to); }
void moveFlatGroupInfoFile(const char* from, const char* to) { moveFile(kFlatFile, from, to); }
void moveGroupInfoFile(const char* from, const char* to) { moveFile(kGroupsFile, from, to); }

// A file being written under the temporary folder. The handle is open from a successful openTemp
// until finishTemp closes it; the path is still needed after that for the rename.
struct TempFile {
    char path[64];
    SDFileHandle* file;
};

// Picks a random name, so two writes in progress do not share a file. The path takes 12 characters
// of folder plus 31 of name and the terminator, 44 of the 64 bytes. On false there is no open
// file, and the caller returns with the destination untouched.
bool openTemp(TempFile* temp, const FileKind& kind)
{
    char name[32];
    generate_random_string(name, 31);
    snprintf(temp->path, sizeof temp->path, "/System/tmp/%s", name);
    sd_mkabsoluteparentpath(temp->path);
    temp->file = sd_open(temp->path, kSDOpenWrite | kSDOpenRaw);
    if (temp->file == nullptr) {
        reportFailure(kind, "opening", temp->path, sd_geterrno());
        return false;
    }
    return true;
}

// Closes the file first, so the rename works on a finished file. When the close fails, the
// destination keeps its earlier content, because no move is made or queued.
void finishTemp(TempFile* temp, const FileKind& kind, const char* destination, QVMoveFunction move)
{
    if (sd_close(temp->file) != 0) {
        reportFailure(kind, "closing", temp->path, sd_geterrno());
        return;
    }
    if (gameLibrary.movesDeferred) {
        // One deferred move takes three neighbouring entries: source, destination and function.
        // qv_runDeferredMoves steps through the array by three and depends on this order. Both
        // paths are copied because they live in the callers' stack buffers, which are gone by the
        // time the moves run.
        QVPtrArray& moves = gameLibrary.tmpFilesToMove;
        qv_ptrArray_add(&moves, qv_strdup(temp->path));
        qv_ptrArray_add(&moves, qv_strdup(destination));
        qv_ptrArray_add(&moves, reinterpret_cast<void*>(move));
        return;
    }
    move(temp->path, destination);
}

// Adapts sd_write to the encoder's output callback; the userdata given to json_encoder_init is the
// open file.
void writeToJSONFile(void* userdata, const char* text, int length)
{
    sd_write(static_cast<SDFileHandle*>(userdata), text, uint32_t(length));
}

void member(json_encoder* e, const char* name) { json_encoder_addTableMember(e, name, int(strlen(name))); }
void stringMember(json_encoder* e, const char* name, const char* value)
{
    member(e, name);
    json_encoder_writeString(e, value, int(strlen(value)));
}
void intMember(json_encoder* e, const char* name, int value)
{
    member(e, name);
    json_encoder_writeInt(e, value);
}
// Leaves out an empty text member, so a reader finds no key and keeps what the record already
// holds.
void textIfSet(json_encoder* e, const char* name, const char* value)
{
    if (value[0] != '\0') stringMember(e, name, value);
}

// --- Decoders --------------------------------------------------------------------

struct RecordReader {
    QVGameInfo* game;
    int depth;
    int modified;  // gameWasModifiedFlag
};

// Checks a value's type before its union is read. A mismatch puts the decoder into error, so one
// wrongly typed member makes the whole decode count as failed.
bool typeIs(json_decoder* d, json_value v, json_value_type type)
{
    if (v.type == type) return true;
    json_setError(d, "parse error");
    return false;
}

void countDepth(json_decoder* d, const char*, json_value_type) { static_cast<RecordReader*>(d->userdata)->depth++; }
void* uncountDepth(json_decoder* d, const char*, json_value_type)
{
    static_cast<RecordReader*>(d->userdata)->depth--;
    return nullptr;
}

typedef int (*TextSetter)(QVGameInfo*, const char*, int);
struct TextMember {
    const char* key;
    TextSetter set;
};
const TextMember kTextMembers[] = {
    {"title", qv_setGameInfoTitle},     {"bundleID", qv_setGameInfoBundleID}, {"path", qv_setGameInfoPath},
    {"studio", qv_setGameInfoStudio},   {"version", qv_setGameInfoVersion},
    {"buildNumberString", qv_setGameInfoBuildNumber}, {"url", qv_setGameInfoURL},
};

// Folds the states 2 and 3 into 1 and passes other values through: 3 becomes 1, 4 stays 4. The
// JSON readers and qv_writeGameInfo both apply it, so neither side of a game's JSON record carries
// a 2 or a 3.
int readDownloadState(int value) { return value == 2 || value == 3 ? 1 : value; }

// The members both game readers share. *changed gets whether a member that
// the flat list also holds changed; false when the key is not a game member.
bool decodeGameMember(json_decoder* d, QVGameInfo* game, const char* key, json_value v, bool olderFile,
                      int* changed)
{
    for (const TextMember& m : kTextMembers) {
        if (strcmp(key, m.key) != 0) continue;
        if (!typeIs(d, v, kJSONString)) return true;
        int c = m.set(game, v.data.stringval, int(strlen(v.data.stringval)));
        if (strcmp(key, "path") == 0) {
            *changed |= c;
            // Records from the older file enter the path table here, as soon as their path is
            // known. For the newer files qv_parseFlatGroupGameInfoText does this when it reads the
            // path line.
            if (olderFile) qv_enterGameIntoPathHash(game);
        }
        return true;
    }
    static const char* const kIntKeys[] = {"buildNumber",  "totalDownloadBytes", "dateAdded", "suppressContentWarning",
                                           "installed",    "downloadState",      "diskSize",  "lastLaunched"};
    int which = -1;
    for (int i = 0; i < int(sizeof kIntKeys / sizeof kIntKeys[0]); i++) {
        if (strcmp(key, kIntKeys[i]) == 0) which = i;
    }
    if (which < 0) return false;
    if (!typeIs(d, v, kJSONInteger)) return true;
    int32_t n = v.data.intval;
    switch (which) {
    case 0:
        // The integer key fills in only when no build number is set, so a "buildNumberString" read
        // earlier is not replaced. With an empty field, 120 is stored as the text "120".
        if (game->buildNumber[0] == '\0') snprintf(game->buildNumber, sizeof game->buildNumber, "%d", n);
        break;
    case 1: game->totalDownloadBytes = n; break;
    case 2: game->dateAdded = uint32_t(n); break;
    case 3: game->suppressContentWarning = uint8_t(n); break;
    case 4: *changed |= qv_setGameInfoInstalledState(game, n, 0); break;
    case 5:
        if (olderFile) {
            game->downloadState = uint8_t(readDownloadState(n));
        } else {
            *changed |= qv_setGameInfoDownloadState(game, readDownloadState(n), 0);
        }
        break;
    case 6:
        if (olderFile) {
            game->diskSize = n;
        } else {
            *changed |= qv_setGameInfoDiskSize(game, n);
        }
        break;
    case 7:
        if (olderFile) {
            game->lastLaunched = uint32_t(n);
            // The field is stored directly above, so the count of recently played games is raised
            // here by hand; a date of 0 is not counted.
            if (n != 0) gameLibrary.recentlyPlayedGamesCount++;
        } else {
            *changed |= qv_setGameInfoLastLaunchedDate(game, uint32_t(n));
        }
        break;
    }
    return true;
}

void gameJSONDecodeTableValue(json_decoder* d, const char* key, json_value v)
{
    RecordReader* r = static_cast<RecordReader*>(d->userdata);
    // Skips values in nested tables or arrays, whose keys could otherwise be taken for members of
    // the record.
    if (r->depth != 1) return;
    decodeGameMember(d, r->game, key, v, false, &r->modified);
}

void ignoreError(json_decoder*, const char*, int) {}


// The library's decoders report no errors: a file that fails to decode
// only decides what is kept.
json_decoder libraryDecoder(void (*will)(json_decoder*, const char*, json_value_type),
                            void* (*did)(json_decoder*, const char*, json_value_type),
                            void (*value)(json_decoder*, const char*, json_value), void* reader)
{
    json_decoder d = {};
    d.decodeError = ignoreError;
    d.willDecodeSublist = will;
    d.didDecodeSublist = did;
    d.didDecodeTableValue = value;
    d.userdata = reader;
    return d;
}

json_decoder recordDecoder(RecordReader* reader)
{
    return libraryDecoder(countDepth, uncountDepth, gameJSONDecodeTableValue, reader);
}

// Runs after each record decode, successful or not. A missing bundle ID becomes "0", so the field
// is not empty afterwards, and the record is marked as having its details loaded.
void finishRecordRead(QVGameInfo* game)
{
    if (game->bundleID[0] == '\0') strcpy(game->bundleID, "0");
    game->detailsLoaded = 1;
}

// groups.json.
struct GroupsReader {
    int depth;
    bool inGroups;      // inside the "groups" array
    int declaredCount;  // "groupCount"
    int groupsRead;
};

void groupsJSONWillDecodeSublist(json_decoder* d, const char* name, json_value_type type)
{
    GroupsReader* r = static_cast<GroupsReader*>(d->userdata);
    r->depth++;
    // The flag keeps tables at depth 3 under some other key from being taken for groups. It is
    // cleared when the list at depth 2 ends.
    if (r->depth == 2 && type == kJSONArray && strcmp(name, "groups") == 0) r->inGroups = true;
    if (r->depth == 3 && r->inGroups && type == kJSONTable) {
        // The group joins the library's array at the start of its table, zeroed, and its members
        // are filled in as they arrive. The value callback therefore finds the current group as
        // the last element.
        QVGameGroup* group = static_cast<QVGameGroup*>(qv_calloc(1, sizeof(QVGameGroup)));
        if (group == nullptr || !qv_ptrArray_add(&gameLibrary.groups, group)) {
            qv_free(group);
            json_setError(d, "out of memory");
            return;
        }
        r->groupsRead++;
    }
}

void* groupsJSONDidDecodeSublist(json_decoder* d, const char*, json_value_type)
{
    GroupsReader* r = static_cast<GroupsReader*>(d->userdata);
    if (r->depth == 2) r->inGroups = false;
    r->depth--;
    return nullptr;
}

void groupsJSONDecodeTableValue(json_decoder* d, const char* key, json_value v)
{
    GroupsReader* r = static_cast<GroupsReader*>(d->userdata);
    QVPtrArray& groups = gameLibrary.groups;
    if (r->depth == 1 && strcmp(key, "groupCount") == 0) {
        if (!typeIs(d, v, kJSONInteger)) return;
        // Cut to 16 bits because the array's size argument is a uint16_t. The array is reset to
        // that size only while it is empty, so groups already read are not lost when the count
        // comes after them.
        r->declaredCount = v.data.intval & 0xffff;
        if (groups.count == 0) qv_ptrArray_reset(&groups, uint16_t(r->declaredCount));
        return;
    }
    if (r->depth != 3 || !r->inGroups || groups.count == 0) return;
    QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[groups.count - 1]);
    if (strcmp(key, "UUID") == 0 || strcmp(key, "name") == 0) {
        if (!typeIs(d, v, kJSONString)) return;
        // Just two keys reach this line, so the first letter tells them apart. The old text is
        // freed first, so a repeated key leaves the last value without leaking the earlier one.
        char*& field = key[0] == 'U' ? group->UUID : group->name;
        qv_free(field);
        field = qv_strdup(v.data.stringval);
    } else if (strcmp(key, "type") == 0) {
        if (typeIs(d, v, kJSONInteger)) group->type = uint32_t(v.data.intval);
    } else if (strcmp(key, "icon") == 0) {
        if (typeIs(d, v, kJSONInteger)) group->icon = uint8_t(v.data.intval);
    } else if (strcmp(key, "gameCount") == 0) {
        if (!typeIs(d, v, kJSONInteger)) return;
        // Brings the size into 2..65535: 0 and 1 give 2, 5 stays 5, 70000 gives 65535. It is a
        // size for the array and adds no games; the records come later from the flat list.
        int count = v.data.intval < 3 ? 2 : v.data.intval;
        if (count > 0xffff) count = 0xffff;
        qv_ptrArray_deinit(&group->games);
        qv_ptrArray_init(&group->games, uint16_t(count));
    }
}

json_decoder groupsDecoder(GroupsReader* reader)
{
    return libraryDecoder(groupsJSONWillDecodeSublist, groupsJSONDidDecodeSublist, groupsJSONDecodeTableValue, reader);
}

// A group read from the file is complete when it has its games array and a
// UUID that can name its folder; one whose UUID the path validator refuses
// is dropped (the disk scan rebuilds the built-in groups).
void settleReadGroups(void)
{
    QVPtrArray& groups = gameLibrary.groups;
    for (uint32_t i = 0; i < groups.count;) {
        QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[i]);
        if (group->games.data == nullptr) qv_ptrArray_init(&group->games, 2);
        if (group->UUID != nullptr && !qv_isUsableGroupUUID(group->UUID)) {
            logToConsole("Dropping game group '%s': its UUID cannot name a folder", group->name ? group->name : "");
            // Removal moves the next group into place i, so the loop continues without raising i.
            // The array lets go of the pointer before the group is freed.
            qv_ptrArray_removeElementAtIndex(&groups, int(i));
            qv_deallocGameGroup(group);
            continue;
        }
        i++;
    }
}

// Accepts a file that broke off or went wrong late, as long as all declared groups were begun:
// with a "groupCount" of 3 and three group tables opened it passes, with two it does not. The
// count is compared before settleReadGroups drops any, so a dropped group does not make the file
// fail.
bool groupsFileAccepted(int decoded, const GroupsReader& r)
{
    return decoded || (r.groupsRead > 0 && r.groupsRead == r.declaredCount);
}

// games.json.
struct OlderReader {
    int depth;
    char* pendingName;
    uint32_t pendingType;
    bool pending;
    QVGameGroup* group;
    QVGameInfo* game;
};

void gameListJSONWillDecodeSublist(json_decoder* d, const char* name, json_value_type type)
{
    OlderReader* r = static_cast<OlderReader*>(d->userdata);
    r->depth++;
    if (r->depth == 2) {
        // A new entry at depth 2 forgets the previous group, so games of an entry that creates no
        // group of its own are not added to the one before it.
        r->game = nullptr;
        r->group = nullptr;
    } else if (r->depth == 3 && type == kJSONArray && strcmp(name, "games") == 0 && r->pending) {
        r->group = createNewGroupWithName(r->pendingName, r->pendingType, 0);
        qv_free(r->pendingName);
        r->pendingName = nullptr;
        r->pending = false;
    } else if (r->depth == 4 && type == kJSONTable && r->group != nullptr) {
        // The record is taken from the pool and listed in its group before its members are read.
        // When the list cannot take it, it goes back to the pool and the decode stops with an
        // error.
        QVGameInfo* game = qv_getGameInfoObjectFromPool();
        if (game == nullptr || !qv_ptrArray_add(&r->group->games, game)) {
            qv_recycleGameInfoObject(game);
            json_setError(d, "out of memory");
            return;
        }
        r->game = game;
    }
}

void* gameListJSONDidDecodeSublist(json_decoder* d, const char*, json_value_type)
{
    OlderReader* r = static_cast<OlderReader*>(d->userdata);
    if (r->depth == 4) r->game = nullptr;
    r->depth--;
    return nullptr;
}

void gameListJSONDecodeTableValue(json_decoder* d, const char* key, json_value v)
{
    OlderReader* r = static_cast<OlderReader*>(d->userdata);
    if (r->depth == 2) {
        if (strcmp(key, "name") == 0) {
            if (!typeIs(d, v, kJSONString)) return;
            qv_free(r->pendingName);
            r->pendingName = qv_strdup(v.data.stringval);
            // A name sets the type back to User, so a "type" counts when it comes after the name
            // and before "games". An entry that has no type becomes a user group.
            r->pendingType = kQVGameGroupTypeUser;
            r->pending = true;
        } else if (strcmp(key, "type") == 0) {
            if (typeIs(d, v, kJSONInteger)) r->pendingType = uint32_t(v.data.intval);
        }
        return;
    }
    if (r->depth == 4 && r->game != nullptr) {
        int changed = 0;
        decodeGameMember(d, r->game, key, v, true, &changed);
    }
}

json_decoder olderDecoder(OlderReader* reader)
{
    return libraryDecoder(gameListJSONWillDecodeSublist, gameListJSONDidDecodeSublist, gameListJSONDecodeTableValue,
                          reader);
}

}  // namespace

// --- Writers -------------------------------------------------------------------------

void qv_writeGameInfo(QVGameInfo* game, QVGameGroup* group)
{
    if (game == nullptr || group == nullptr) return;
    char destination[512];
    snprintf(destination, sizeof destination, "/System/Data/groups/%s/games/%s.json", qv_getGameGroupUUID(group),
             qv_getGameInfoUUID(game));
    sd_mkabsoluteparentpath(destination);
    TempFile temp;
    if (!openTemp(&temp, kGameFile)) return;
    json_encoder e;
    json_encoder_init(&e, writeToJSONFile, temp.file, 1);
    json_encoder_startTable(&e);
    // Written for completeness of the record; decodeGameMember does not know this key, so a read
    // leaves the record's UUID as it is. The UUID that counts comes from the group's flat list and
    // names this file.
    stringMember(&e, "UUID", game->UUID);
    textIfSet(&e, "title", game->title);
    textIfSet(&e, "bundleID", game->bundleID);
    textIfSet(&e, "path", game->path);
    textIfSet(&e, "studio", game->studio);
    textIfSet(&e, "version", game->version);
    textIfSet(&e, "buildNumberString", game->buildNumber);
    textIfSet(&e, "url", game->url);
    if (game->totalDownloadBytes > 0) intMember(&e, "totalDownloadBytes", game->totalDownloadBytes);
    intMember(&e, "installed", game->installedState);
    if (game->downloadState != 0) intMember(&e, "downloadState", readDownloadState(game->downloadState));
    intMember(&e, "diskSize", game->diskSize);
    if (game->suppressContentWarning == 1) intMember(&e, "suppressContentWarning", 1);
    // Dates are unsigned and pass through a signed int: 3000000000 is written as -1294967296, and
    // the cast back to uint32_t on reading restores it.
    if (game->dateAdded != 0) intMember(&e, "dateAdded", int(game->dateAdded));
    if (game->lastLaunched != 0) intMember(&e, "lastLaunched", int(game->lastLaunched));
    json_encoder_endTable(&e);
    finishTemp(&temp, kGameFile, destination, moveGameInfoFile);
}

// Writes the short list that is enough to show a group before the JSON records are read. A custom
// group gets one UUID per line, other groups seven lines per game. The parser counts lines to know
// what each one means, so a change of order or number must be made in both places.
void qv_writeFlatGroupGameInfo(QVGameGroup* group)
{
    if (group == nullptr) return;
    char destination[256];
    snprintf(destination, sizeof destination, "/System/Data/groups/%s/gameinfo.txt", qv_getGameGroupUUID(group));
    sd_mkabsoluteparentpath(destination);
    TempFile temp;
    if (!openTemp(&temp, kFlatFile)) return;
    char line[1024];
    // A first line with the number 1. The parser skips it without looking at its value, but it
    // must be there, or the first game's UUID would be skipped in its place.
    int n = snprintf(line, sizeof line, "%d\n", 1);
    sd_write(temp.file, line, uint32_t(n));
    for (uint32_t i = 0; i < group->games.count; i++) {
        QVGameInfo* game = static_cast<QVGameInfo*>(group->games.data[i]);
        if (group->type == kQVGameGroupTypeCustom) {
            n = snprintf(line, sizeof line, "%s\n", qv_getGameInfoUUID(game));
        } else {
            // A record lacking its UUID, path or title is left out whole, so it takes up none of
            // the seven lines and the records after it stay aligned.
            if (game->UUID[0] == '\0' || game->path[0] == '\0' || game->title[0] == '\0') continue;
            // Just the first eight bytes of the title go into this list; the full title is in the
            // game's JSON record.
            n = snprintf(line, sizeof line, "%s\n%s\n%.8s\n%d\n%d\n%d\n%d\n", game->UUID, game->path, game->title,
                         int(game->lastLaunched), game->diskSize, game->installedState, game->downloadState);
        }
        sd_write(temp.file, line, uint32_t(n));
    }
    finishTemp(&temp, kFlatFile, destination, moveFlatGroupInfoFile);
}

void qv_writeGroupInfo(void)
{
    const char* destination = "/System/Data/groups.json";
    TempFile temp;
    if (!openTemp(&temp, kGroupsFile)) return;
    QVPtrArray& groups = gameLibrary.groups;
    json_encoder e;
    json_encoder_init(&e, writeToJSONFile, temp.file, 1);
    json_encoder_startTable(&e);
    // The count stands before the array, so a reader knows how many groups to expect even if the
    // file breaks off later.
    intMember(&e, "groupCount", int(groups.count));
    member(&e, "groups");
    json_encoder_startArray(&e);
    for (uint32_t i = 0; i < groups.count; i++) {
        QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[i]);
        json_encoder_addArrayMember(&e);
        json_encoder_startTable(&e);
        stringMember(&e, "UUID", qv_getGameGroupUUID(group));
        if (group->name != nullptr) stringMember(&e, "name", group->name);
        intMember(&e, "type", int(group->type));
        if (group->icon != 0) intMember(&e, "icon", group->icon);
        intMember(&e, "gameCount", int(group->games.count));
        json_encoder_endTable(&e);
    }
    json_encoder_endArray(&e);
    json_encoder_endTable(&e);
    finishTemp(&temp, kGroupsFile, destination, moveGroupInfoFile);
}

void qv_writeGameListInfoForGroup(QVGameGroup* group, int alsoGroups)
{
    qv_writeFlatGroupGameInfo(group);
    if (alsoGroups) qv_writeGroupInfo();
}

// Carries out the moves queued by finishTemp, in the order they were queued, so of two writes to
// one file the later one ends up in place. Does nothing unless moves are being deferred, and turns
// deferral off at the end.
void qv_runDeferredMoves(void)
{
    if (!gameLibrary.movesDeferred) return;
    QVPtrArray& moves = gameLibrary.tmpFilesToMove;
    for (uint32_t i = 0; i + 2 < moves.count; i += 3) {
        char* from = static_cast<char*>(moves.data[i]);
        char* to = static_cast<char*>(moves.data[i + 1]);
        QVMoveFunction move = reinterpret_cast<QVMoveFunction>(moves.data[i + 2]);
        // A path is null when its copy could not be made; that move is skipped, and the other path
        // of the pair is still freed.
        if (from != nullptr && to != nullptr) move(from, to);
        qv_free(from);
        qv_free(to);
    }
    qv_ptrArray_deinit(&moves);
    gameLibrary.movesDeferred = false;
}

// --- Readers -------------------------------------------------------------------------

int qv_decodeGameRecordText(QVGameInfo* game, const char* text, int* modified)
{
    RecordReader reader = {game, 0, 0};
    json_decoder d = recordDecoder(&reader);
    int ok = json_decodeString(&d, text, nullptr);
    finishRecordRead(game);
    if (modified != nullptr) *modified = reader.modified;
    return ok;
}

// Returns whether the record changed, not whether it was read. A missing file and a file that
// brings no change both give 0.
int qv_readGameData(QVGameGroup* group, QVGameInfo* game)
{
    if (group == nullptr || game == nullptr) return 0;
    char path[512];
    snprintf(path, sizeof path, "/System/Data/groups/%s/games/%s.json", qv_getGameGroupUUID(group),
             qv_getGameInfoUUID(game));
    char* text = qv_readLibraryFile(path, nullptr);
    if (text == nullptr) return 0;
    int modified = 0;
    qv_decodeGameRecordText(game, text, &modified);
    qv_free(text);
    return modified;
}

// Appends the decoded groups to the library's array. They stay there even when the result is 0, so
// the caller has to clear them, as qv_readGroupsAndGameInitialInfo does.
int qv_decodeGroupsText(const char* text)
{
    GroupsReader reader = {};
    json_decoder d = groupsDecoder(&reader);
    int ok = json_decodeString(&d, text, nullptr);
    int accepted = groupsFileAccepted(ok, reader);
    settleReadGroups();
    return accepted;
}

int qv_decodeOlderGameListText(const char* text)
{
    OlderReader reader = {};
    json_decoder d = olderDecoder(&reader);
    int ok = json_decodeString(&d, text, nullptr);
    // Still set when the last named entry had no "games" array to take it over.
    qv_free(reader.pendingName);
    return ok;
}

// Returns -1 when the file cannot be read and 1 once it has been parsed, however many games it
// held.
int qv_readFlatGroupGameInfo(QVGameGroup* group)
{
    char path[256];
    snprintf(path, sizeof path, "/System/Data/groups/%s/gameinfo.txt", qv_getGameGroupUUID(group));
    char* text = qv_readLibraryFile(path, nullptr);
    if (text == nullptr) return -1;
    qv_parseFlatGroupGameInfoText(group, text);
    qv_free(text);
    return 1;
}

// Cuts the text into lines in place, so the buffer is changed. For a custom group the UUIDs are
// looked up among the records already known, and the group shares those records; a UUID that is
// not found adds nothing. For other groups each seventh line starts a new record from the pool.
void qv_parseFlatGroupGameInfoText(QVGameGroup* group, char* text)
{
    // Starting at the first line break passes over the number line. A text without a line break
    // yields no lines at all.
    char* line = strchr(text, '\n');
    bool custom = group->type == kQVGameGroupTypeCustom;
    int role = 0;
    QVGameInfo* game = nullptr;
    while (line != nullptr) {
        line++;
        char* end = strchr(line, '\n');
        if (end == nullptr) break;  // a last piece without "\n" is not a line
        *end = '\0';
        // Accepts files with "\r\n" line ends; the test against the line's start keeps it from
        // looking before an empty line.
        if (end > line && end[-1] == '\r') end[-1] = '\0';
        if (custom) {
            char uuid[32];
            snprintf(uuid, sizeof uuid, "%s", line);
            QVGameInfo* found = qv_gameWithUUID(uuid);
            if (found != nullptr) qv_ptrArray_add(&group->games, found);
        } else {
            switch (role) {
            case 0:
                game = qv_getGameInfoObjectFromPool();
                // A record that the group cannot take goes back to the pool. The role still
                // advances through its remaining lines, so the next record starts at the right
                // one.
                if (game != nullptr && !qv_ptrArray_add(&group->games, game)) {
                    qv_recycleGameInfoObject(game);
                    game = nullptr;
                }
                if (game != nullptr) {
                    // A UUID that cannot name a record file gets a new one.
                    char uuid[32];
                    snprintf(uuid, sizeof uuid, "%s", line);
                    if (qv_isSafePathComponent(uuid)) {
                        qv_setGameInfoUUID(game, uuid, int(strlen(uuid)));
                    } else {
                        qv_makeUniqueGameUUID(game->UUID);
                    }
                }
                break;
            case 1:
                if (game != nullptr) {
                    qv_setGameInfoPath(game, line, int(strlen(line)));
                    qv_enterGameIntoPathHash(game);
                }
                break;
            case 2: qv_setGameInfoTitle(game, line, int(strlen(line))); break;
            case 3: qv_setGameInfoLastLaunchedDate(game, uint32_t(strtoul(line, nullptr, 10))); break;
            case 4: qv_setGameInfoDiskSize(game, int32_t(strtol(line, nullptr, 10))); break;
            case 5: qv_setGameInfoInstalledState(game, int(strtol(line, nullptr, 10)), 0); break;
            case 6: qv_setGameInfoDownloadState(game, int(strtol(line, nullptr, 10)), 0); break;
            }
            // Wraps from 6 to 0, so the line after the download state is read as the next record's
            // UUID.
            role = (role + 1) % 7;
        }
        line = end;
    }
}

// --- Whole-library passes -------------------------------------------------------------

namespace {

// Ticket of the pass that holds the shared indexes, 0 when none does. Tickets are counted up
// before use, so the first one is 1 and does not clash with that 0.
int passOwner = 0;
int passTickets = 0;

// The first claim on free indexes sets both to 0; later claims by the same ticket leave them
// alone, so a pass can claim in each step and go on where it stopped. False means another pass
// holds them.
bool claimPass(int ticket)
{
    if (passOwner == 0) {
        passOwner = ticket;
        gameLibrary.tempGroupIndex = 0;
        gameLibrary.tempGameIndex = 0;
        gameLibrary.passRunning = true;
    }
    return passOwner == ticket;
}

void releasePass(void)
{
    passOwner = 0;
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    gameLibrary.passRunning = false;
}

// One stepwise pass, allocated when it starts and handed from step to step as userdata. The last
// step frees it.
struct Pass {
    int ticket;
    void (*completion)(void*);
};

Pass* newPass(void (*completion)(void*))
{
    Pass* pass = static_cast<Pass*>(qv_malloc(sizeof(Pass)));
    if (pass == nullptr) return nullptr;
    pass->ticket = ++passTickets;
    pass->completion = completion;
    return pass;
}

QVGameGroup* groupAt(int index) { return static_cast<QVGameGroup*>(gameLibrary.groups.data[index]); }

int readFinished(void* userdata)
{
    (void)userdata;
    void (*callback)(void*) = gameLibrary.readGameInfoCallback;
    // Cleared before the call, because a set callback makes qv_readGroupsAndGameInitialInfo refuse
    // a new load; the callback may then start one.
    gameLibrary.readGameInfoCallback = nullptr;
    if (callback != nullptr) callback(nullptr);
    return 0;
}

// Reads the flat lists of up to 10 groups a frame: the other groups first,
// then the custom ones, which refer to their records by UUID.
int readGroupsStep(void* userdata, bool custom)
{
    Pass* pass = static_cast<Pass*>(userdata);
    // A return of 1 asks the run loop to call the step again, so a waiting pass tries once more
    // later; 0 ends the step.
    if (!claimPass(pass->ticket)) return 1;
    int done = 0;
    int count = int(gameLibrary.groups.count);
    while (gameLibrary.tempGroupIndex < count && done < 10) {
        QVGameGroup* group = groupAt(gameLibrary.tempGroupIndex++);
        // Groups of the other sort are passed over without counting towards the 10, so a frame's
        // work depends on the files read.
        if ((group->type == kQVGameGroupTypeCustom) != custom) continue;
        qv_readFlatGroupGameInfo(group);
        done++;
    }
    if (gameLibrary.tempGroupIndex < count) return 1;
    // The same pass keeps its claim and just goes back to the first group for the custom round.
    // Releasing here would let another pass in between the two rounds.
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    if (custom) {
        // Released before the end is announced, so a pass started from the callback finds the
        // indexes free.
        releasePass();
        qv_free(pass);
        addRunloopCallback(readFinished, nullptr);
    } else {
        addRunloopCallback(readNextCustomGroupGameInitialInfo, pass);
    }
    return 0;
}

int writeFinished(void* userdata)
{
    Pass* pass = static_cast<Pass*>(userdata);
    void (*completion)(void*) = pass->completion;
    // The completion was copied out first, since the pass is freed before the call.
    qv_free(pass);
    if (completion != nullptr) completion(nullptr);
    return 0;
}

// Second half of the write pass, up to 20 records a frame. It makes no claim itself, because
// writeGroupsStep still holds the indexes for it. One group of 45 games takes three frames: 20, 20
// and 5. With 40 games the second frame stops at its limit, and a third one writes nothing and
// finds the end.
int writeGroupGameInfo(void* userdata)
{
    Pass* pass = static_cast<Pass*>(userdata);
    int written = 0;
    QVPtrArray& groups = gameLibrary.groups;
    while (gameLibrary.tempGroupIndex < int(groups.count) && written < 20) {
        QVGameGroup* group = groupAt(gameLibrary.tempGroupIndex);
        // Custom groups are skipped because their games are records of other groups and are
        // written there. The same branch moves on from a group whose games are done.
        if (group->type == kQVGameGroupTypeCustom || gameLibrary.tempGameIndex >= int(group->games.count)) {
            gameLibrary.tempGroupIndex++;
            gameLibrary.tempGameIndex = 0;
            continue;
        }
        qv_writeGameInfo(static_cast<QVGameInfo*>(group->games.data[gameLibrary.tempGameIndex++]), group);
        written++;
    }
    if (gameLibrary.tempGroupIndex < int(groups.count)) return 1;
    releasePass();
    addRunloopCallback(writeFinished, pass);
    return 0;
}

// First half of the write pass: makes the folders and writes the flat lists, 10 groups a frame. A
// custom group gets just its own folder, the others a "games/" folder for the records that follow.
int writeGroupsStep(void* userdata)
{
    Pass* pass = static_cast<Pass*>(userdata);
    if (!claimPass(pass->ticket)) return 1;
    QVPtrArray& groups = gameLibrary.groups;
    for (int done = 0; done < 10 && gameLibrary.tempGroupIndex < int(groups.count); done++) {
        QVGameGroup* group = groupAt(gameLibrary.tempGroupIndex++);
        char folder[256];
        snprintf(folder, sizeof folder, "/System/Data/groups/%s/%s", qv_getGameGroupUUID(group),
                 group->type == kQVGameGroupTypeCustom ? "" : "games/");
        sd_mkabsolutepath(folder);
        qv_writeFlatGroupGameInfo(group);
    }
    if (gameLibrary.tempGroupIndex < int(groups.count)) return 1;
    gameLibrary.tempGroupIndex = 0;
    gameLibrary.tempGameIndex = 0;
    addRunloopCallback(writeGroupGameInfo, pass);
    return 0;
}

}  // namespace

int readNextGroupGameInitialInfo(void* userdata) { return readGroupsStep(userdata, false); }
int readNextCustomGroupGameInitialInfo(void* userdata) { return readGroupsStep(userdata, true); }

// Tickets for passes outside this file come from the same counter as newPass uses, so the two
// cannot hold equal ones.
int qv_libraryPassTicket(void) { return ++passTickets; }
bool qv_claimLibraryPassTicket(int ticket) { return claimPass(ticket); }
void qv_releaseLibraryPass(void) { releasePass(); }

// Writes the flat lists and the records; "groups.json" is not part of this pass. The completion
// arrives as a void pointer because a run-loop step takes just that, and it is called with null in
// a step of its own after the last record.
int writeAllGroupAndGameInfo(void* completion)
{
    // Queued as a step by its callers: the pass itself starts on the next
    // frame and waits while another pass holds the shared indexes.
    Pass* pass = newPass(reinterpret_cast<void (*)(void*)>(completion));
    if (pass == nullptr) return 0;
    addRunloopCallback(writeGroupsStep, pass);
    return 0;
}

// Returns 0 when the load was queued or one is already waiting, 1 when groups are already loaded,
// and -1 when "groups.json" cannot be used. With 1 and -1 the callback runs before this returns.
// When a load is already waiting, the new callback is not taken over.
int qv_readGroupsAndGameInitialInfo(void (*callback)(void*))
{
    if (gameLibrary.readGameInfoCallback != nullptr) return 0;
    gameLibrary.readGameInfoCallback = callback;
    if (gameLibrary.groups.count > 0) {
        // Cleared before the call here too, so the callback may ask for another load.
        gameLibrary.readGameInfoCallback = nullptr;
        if (callback != nullptr) callback(nullptr);
        return 1;
    }
    char* text = qv_readLibraryFile("/System/Data/groups.json", nullptr);
    bool accepted = text != nullptr && qv_decodeGroupsText(text) != 0;
    // The groups keep copies of their texts, so the file's buffer can go before the pass starts.
    qv_free(text);
    if (accepted) {
        Pass* pass = newPass(nullptr);
        if (pass != nullptr) {
            addRunloopCallback(readNextGroupGameInitialInfo, pass);
            return 0;
        }
    }
    // Reached when the file is missing or rejected, or when no pass could be allocated. Groups
    // decoded so far are freed, the library starts empty, and the flag asks for it to be synced
    // with the games on disk.
    qv_freeGroupsList();
    qv_ptrArray_reset(&gameLibrary.groups, 8);
    gameLibrary.syncWithGamesOnDisk = 1;
    gameLibrary.readGameInfoCallback = nullptr;
    if (callback != nullptr) callback(nullptr);
    return -1;
}
