/*
 * Reads boards, score lists and personal bests from the service, posts new scores, and keeps
 * answers and waiting scores in files under "/Scores/". A good answer is stored as it came and
 * parsed again when a later request fails. A new score is first appended to a local file, and the
 * whole file is then uploaded and emptied once the service has accepted or refused it. Requests
 * note the run loop's generation, and a result that arrives after it has changed is freed instead
 * of delivered. A cached run sends the waiting files one after another, with its state behind one
 * lock.
 */
#include "net/webservice/scores.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/system_reads.h"
#include "base/util.h"
#include "net/net.h"
#include "net/webservice/answers.h"
#include "net/webservice/core.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace {

constexpr int kPathSize = QV_SCORES_PATH_SIZE;
constexpr const char* kAddFailed = "Failed to add score";
constexpr const char* kCacheFailed = "Failed to access score cache";

// ---------------------------------------------------------------------------
// Cache paths and files. The caches live in the absolute "/Scores/" tree
// whatever game runs, so they go to the platform table with device paths
// unchanged (which also keeps them off the sd_ layer's buffers: caches are
// written on the network thread).

bool safeID(const char* id) { return id != nullptr && qv_isSafePathComponent(id) != 0; }

// "/Scores/<id>/" + (board + suffix, or suffix alone). False when an id is
// not a safe path component or the path would not fit.
bool cachePath(char* out, const char* id, const char* board, const char* suffix)
{
    // The ids are checked before they enter the path. safeID also refuses null, so a null id from
    // runningBundleID ends here and the caches are simply not used. With id "com.a", board "easy"
    // and suffix ".list" the result is "/Scores/com.a/easy.list".
    if (!safeID(id) || (board != nullptr && !safeID(board))) return false;
    int n = board != nullptr ? snprintf(out, kPathSize, "/Scores/%s/%s%s", id, board, suffix)
                             : snprintf(out, kPathSize, "/Scores/%s/%s", id, suffix);
    // snprintf returns the length the full path would need, so a result of kPathSize or more means
    // that it was cut.
    return n >= 0 && n < kPathSize;
}

// Makes "/Scores/" and "/Scores/<id>/" when missing.
bool makeScoresFolder(const char* id)
{
    char folder[kPathSize];
    if (quorvane_fs == nullptr || !cachePath(folder, id, nullptr, "")) return false;
    // The parent has to come first, since the second folder lies inside it.
    return quorvane_fs->mkdir("/Scores/") == 0 && quorvane_fs->mkdir(folder) == 0;
}

bool writeFile(const char* path, const char* bytes, size_t length)
{
    if (quorvane_fs == nullptr) return false;
    SDFileHandle* file = quorvane_fs->open(path, kSDOpenWrite | kSDOpenRaw);
    if (file == nullptr) return false;
    // A short write counts as a failure, the same as an error.
    bool ok = quorvane_fs->write(file, bytes, static_cast<uint32_t>(length)) == static_cast<int>(length);
    quorvane_fs->close(file);
    return ok;
}

// The whole file as a text, with its modification time in device-epoch
// seconds; null when it cannot be read.
char* readFile(const char* path, uint32_t* modified)
{
    SDFileStat st;
    // The largest size is refused because the terminator's extra byte would wrap the allocation to
    // 0 where size_t has 32 bits.
    if (quorvane_fs == nullptr || quorvane_fs->stat(path, &st) != 0 || st.isdir || st.size == 0xFFFFFFFFu)
        return nullptr;
    SDFileHandle* file = quorvane_fs->open(path, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) return nullptr;
    char* text = static_cast<char*>(qv_malloc(size_t(st.size) + 1));
    uint32_t got = 0;
    // A read may return fewer bytes than asked for, so the pieces are added up until the size is
    // reached or nothing more comes.
    while (text != nullptr && got < st.size) {
        int n = quorvane_fs->read(file, text + got, st.size - got);
        if (n <= 0) break;
        got += uint32_t(n);
    }
    quorvane_fs->close(file);
    if (text == nullptr) return nullptr;
    // The text ends after the bytes really read, so a read that stops early gives a shorter text
    // and not null.
    text[got] = 0;
    if (modified != nullptr) *modified = sd_fileStatToEpoch(&st);
    return text;
}

// "games/<game>/boards/" or "games/<game>/boards/<board>/", ids URL-encoded.
char* apiPath(const char* gameID, const char* boardID)
{
    char* game = url_encode(gameID);
    char* board = boardID != nullptr ? url_encode(boardID) : nullptr;
    char* path = nullptr;
    // If a board id was given but could not be encoded, the path stays null. Going on without it
    // would address the game's list of boards instead.
    if (game != nullptr && (boardID == nullptr || board != nullptr)) {
        if (board != nullptr)
            qv_asprintf(&path, "games/%s/boards/%s/", game, board);
        else
            qv_asprintf(&path, "games/%s/boards/", game);
    }
    qv_free(game);
    qv_free(board);
    return path;
}

// The running game's bundle id for its caches, or null (printed) when it
// has none.
char* runningBundleID()
{
    const char* id = qv_getCurrentBundleID();
    if (id == nullptr || id[0] == 0) {
        printf("Game has no bundle id\n");
        return nullptr;
    }
    // A copy, because the requests keep it until their completion frees it.
    return qv_strdup(id);
}

// A growing list of file names on the host heap (it outlives game loads,
// as the upload run does).
struct Name {
    char text[256];
};

// The names are fixed-size records, so realloc and qsort can move them as plain bytes. Setting the
// count to 0 empties the list but keeps its memory for the next use; the destructor frees it.
struct NameList {
    Name* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    ~NameList() { free(items); }
    bool add(const char* text, size_t length)
    {
        // At most 255 characters fit beside the terminator. A longer name is refused, not cut, as
        // a cut name would point to another file.
        if (length >= sizeof(Name::text)) return false;
        if (count == capacity) {
            // Capacity goes 8, 16, 32 and so on, which keeps the number of reallocations low.
            size_t grown = capacity < 8 ? 8 : capacity * 2;
            Name* bigger = static_cast<Name*>(realloc(items, grown * sizeof(Name)));
            // When realloc fails the old block is still valid, so the list keeps its names and
            // only this one is missing.
            if (bigger == nullptr) return false;
            items = bigger;
            capacity = grown;
        }
        memcpy(items[count].text, text, length);
        items[count].text[length] = 0;
        count++;
        return true;
    }
    void sort()
    {
        // With fewer than two names there is nothing to order, and the check also keeps a null
        // items pointer away from qsort.
        if (count > 1)
            qsort(items, count, sizeof(Name),
                  [](const void* a, const void* b) { return strcmp(static_cast<const Name*>(a)->text,
                                                                 static_cast<const Name*>(b)->text); });
    }
};

// ---------------------------------------------------------------------------
// Answer decoders.

struct BoardBuild {
    QVVESKBoardList* list;
    // Entries allocated; the list itself records only how many are in use.
    uint32_t capacity;
};

void boardValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // A board is a table in the answer's array, so its members arrive at depth 2.
    if (data->depth != 2 || kind != kJSONString) return;
    bool id = qv_vesk::isMember(data, name, "board_id");
    if (!id && !qv_vesk::isMember(data, name, "name")) return;
    BoardBuild* build = static_cast<BoardBuild*>(data->result);
    QVVESKBoardList* list = build->list;
    // growTo takes a pointer to void*, and the block may move, so the pointer passes through a
    // local and is stored back once the growth has succeeded.
    void* boards = list->boards;
    if (!qv_vesk::growTo(&boards, &list->count, &build->capacity, sizeof(QVVESKBoard),
                         qv_vesk_currentArrayIndex(data)))
        return;
    // The array index picks the entry, so "board_id" and "name" of one element meet in the same
    // board whichever comes first.
    list->boards = static_cast<QVVESKBoard*>(boards);
    QVVESKBoard& board = list->boards[qv_vesk_currentArrayIndex(data)];
    qv_vesk::replaceText(id ? &board.boardID : &board.name, qv_vesk::stringCopy(kind, payload));
}

struct ScoresBuild {
    QVVESKScoresList* list;
    uint32_t capacity;
};

void scoresValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    if (data->depth != 2) return;
    bool rank = kind == kJSONInteger && qv_vesk::isMember(data, name, "rank");
    bool value = kind == kJSONInteger && qv_vesk::isMember(data, name, "value");
    bool player = kind == kJSONString && qv_vesk::isMember(data, name, "player");
    // Members that are not used return before the list grows, so an element with none of the three
    // adds no entry by itself.
    if (!rank && !value && !player) return;
    ScoresBuild* build = static_cast<ScoresBuild*>(data->result);
    QVVESKScoresList* list = build->list;
    void* scores = list->scores;
    int index = qv_vesk_currentArrayIndex(data);
    if (!qv_vesk::growTo(&scores, &list->count, &build->capacity, sizeof(QVVESKScoreEntry), index)) return;
    list->scores = static_cast<QVVESKScoreEntry*>(scores);
    QVVESKScoreEntry& entry = list->scores[index];
    if (rank) entry.rank = payload.data.intval;
    if (value) entry.value = payload.data.intval;
    if (player) qv_vesk::replaceText(&entry.player, qv_vesk::stringCopy(kind, payload));
}

void postedValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // The score's members are accepted in the root table or one level below it.
    if (data->depth != 1 && data->depth != 2) return;
    // Unlike the two list decoders this one gets the record itself as the result, since there is
    // nothing to grow.
    QVVESKScore* score = static_cast<QVVESKScore*>(data->result);
    if (kind == kJSONString && qv_vesk::isMember(data, name, "player"))
        qv_vesk::replaceText(&score->player, qv_vesk::stringCopy(kind, payload));
    else if (kind == kJSONInteger && qv_vesk::isMember(data, name, "value"))
        score->value = payload.data.intval;
    else if (kind == kJSONInteger && qv_vesk::isMember(data, name, "rank"))
        score->rank = payload.data.intval;
}

// Runs the decoder over the text; the decoder's error text (a copy the
// caller frees) or null after a clean decode.
char* decode(const char* text, QVVESKValueCallback callback, void* result)
{
    QVVESKParserData data = {};
    data.valueCallback = callback;
    data.result = result;
    int ok = qv_vesk_decodeJSON(text, &data);
    char* error = nullptr;
    // The error text is copied before the parser data that holds it is freed. The result keeps
    // whatever was decoded up to the error; each parser decides whether to use it.
    if (!ok) error = qv_strdup(data.errorText != nullptr ? data.errorText : "decode failed");
    freeQVVESKParserData(&data);
    return error;
}

// The first entry of the running player, or -1.
int playerIndex(const QVVESKScoresList* list, const char* player)
{
    // Without a player id no entry can match, and entries without a name are passed over below.
    if (player == nullptr) return -1;
    for (uint32_t i = 0; i < list->count; ++i)
        if (list->scores[i].player != nullptr && strcmp(list->scores[i].player, player) == 0) return int(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Board lists.

struct BoardRequest {
    QVVESKBoardListCallback callback;
    void* userdata;
    char* cacheID;  // the running game's bundle id when asked, or null
    // The run loop's generation when the request was made, compared again on completion.
    uint32_t generation;
};

// False once the run loop has moved to another generation. The completions then free their results
// themselves, because no callback is there to take them.
bool current(uint32_t generation) { return qv_runloopGeneration() == generation; }

// Deletes every file of the game's cache folder whose base name (the text
// before its first ".") no board id of the new list begins with; names
// without a base name and "boards.json" stay.
void deleteStaleBoardFiles(const char* cacheID, const QVVESKBoardList* list)
{
    char folder[kPathSize];
    if (!cachePath(folder, cacheID, nullptr, "")) return;
    SDDirHandle* dir = quorvane_fs->opendir(folder);
    if (dir == nullptr) return;
    // The names are collected first and deleted after the folder is closed, so the folder does not
    // change while it is being read.
    NameList stale;
    char name[256];
    SDFileStat st;
    while (quorvane_fs->readdir(dir, name, sizeof name, &st, 1) > 0) {
        if (st.isdir || strcmp(name, "boards.json") == 0) continue;
        const char* dot = strchr(name, '.');
        if (dot == nullptr || dot == name) continue;
        size_t base = size_t(dot - name);
        bool kept = false;
        for (uint32_t i = 0; i < list->count && !kept; ++i) {
            const char* id = list->boards[i].boardID;
            // Only the base name's length is compared: "easy.list" has base length 4 and is kept
            // by the board "easy", but also by "easymode". The suffix plays no part, so the
            // waiting ".local" scores of a board that is gone are deleted together with its
            // ".list".
            kept = id != nullptr && strncmp(id, name, base) == 0;
        }
        if (!kept) stale.add(name, strlen(name));
    }
    quorvane_fs->closedir(dir);
    for (size_t i = 0; i < stale.count; ++i) {
        char path[kPathSize];
        // The folder from cachePath already ends in a slash, so the name can follow directly.
        int n = snprintf(path, sizeof path, "%s%s", folder, stale.items[i].text);
        if (n > 0 && n < kPathSize) quorvane_fs->unlink(path);
    }
}

void updateBoardCache(const char* cacheID, const char* body, size_t length, const QVVESKBoardList* list)
{
    char path[kPathSize];
    // makeScoresFolder also fails when there is no platform table, which is why
    // deleteStaleBoardFiles can use quorvane_fs unchecked; keep this check ahead of it.
    if (!cachePath(path, cacheID, nullptr, "boards.json") || !makeScoresFolder(cacheID)) return;
    // The body is stored exactly as received, so that cachedBoardList can read it back with the
    // same parser.
    writeFile(path, body, length);
    deleteStaleBoardFiles(cacheID, list);
}

QVVESKBoardList* cachedBoardList(const char* cacheID)
{
    char path[kPathSize];
    if (!cachePath(path, cacheID, nullptr, "boards.json")) return nullptr;
    uint32_t modified = 0;
    char* text = readFile(path, &modified);
    if (text == nullptr) return nullptr;
    QVVESKBoardList* list = qv_vesk_parseBoardList(text);
    qv_free(text);
    // A cached list carries the time its file was written, where a fresh one carries the present
    // time; callers can tell its age from this.
    if (list != nullptr) list->lastUpdated = modified;
    return list;
}

void boardListCompleted(int status, const char* body, size_t length, void* userdata)
{
    BoardRequest* request = static_cast<BoardRequest*>(userdata);
    QVVESKBoardList* list = nullptr;
    if (status == 200 && body != nullptr) {
        char* text = qv_vesk::bodyText(body, length);
        list = text != nullptr ? qv_vesk_parseBoardList(text) : nullptr;
        qv_free(text);
        if (list != nullptr) {
            list->lastUpdated = secondsSinceEpoch(nullptr);
            updateBoardCache(request->cacheID, body, length, list);
        }
    }
    // A list that did not decode is a failure like any other: the cache.
    if (list == nullptr && status != 403) list = cachedBoardList(request->cacheID);
    // A message is made only when neither the answer nor the cache gave a list, so the callback
    // never gets both. After a 403 the cache is not tried, and the caller hears of the refusal.
    char* message = list == nullptr ? qv_vesk_createErrorMessage(status, body, length) : nullptr;
    // The callback takes over the list and has to free it, while the message is freed here after
    // it returns. The null check before qv_freeBoardList matters, since that function reports a
    // null argument.
    if (current(request->generation) && request->callback != nullptr)
        request->callback(list, message, request->userdata);
    else if (list != nullptr)
        qv_freeBoardList(list);
    qv_free(message);
    qv_free(request->cacheID);
    qv_free(request);
}

// ---------------------------------------------------------------------------
// Score lists and the personal best.

struct ScoresRequest {
    // Just one of the two callbacks is set. A null listCallback is what sends scoresCompleted down
    // the personal-best branch.
    QVVESKScoresListCallback listCallback;  // the score list, or
    QVVESKScoreCallback bestCallback;       // the personal best
    void* userdata;
    char* boardID;
    char* cacheID;
    char* player;
    uint32_t generation;
};

// Frees the request with its three texts, so whoever fills the fields must hand over copies of its
// own.
void freeScoresRequest(ScoresRequest* request)
{
    qv_free(request->boardID);
    qv_free(request->cacheID);
    qv_free(request->player);
    qv_free(request);
}

QVVESKScoresList* cachedScoresList(const char* cacheID, const char* boardID)
{
    char path[kPathSize];
    // Fails for a null cacheID as well, so a game without a bundle id has no cached list.
    if (!cachePath(path, cacheID, boardID, ".list")) return nullptr;
    uint32_t modified = 0;
    char* text = readFile(path, &modified);
    if (text == nullptr) return nullptr;
    QVVESKScoresList* list = qv_vesk_parseScoresList(text);
    qv_free(text);
    if (list != nullptr) list->lastUpdated = modified;
    return list;
}

// A new score of the player's entry of the list, or null.
QVVESKScore* playerScore(const QVVESKScoresList* list, const char* player, const char* boardID)
{
    // A null list and a null player both give no score, so callers can pass the result of a failed
    // lookup straight in.
    int index = list != nullptr ? playerIndex(list, player) : -1;
    if (index < 0) return nullptr;
    QVVESKScore* score = static_cast<QVVESKScore*>(qv_calloc(1, sizeof(QVVESKScore)));
    if (score == nullptr) return nullptr;
    score->rank = list->scores[index].rank;
    score->value = list->scores[index].value;
    // The texts are copies, which lets the caller free the list and keep the score.
    score->player = qv_strdup(player);
    score->boardID = qv_strdup(boardID);
    return score;
}

void scoresCompleted(int status, const char* body, size_t length, void* userdata)
{
    ScoresRequest* request = static_cast<ScoresRequest*>(userdata);
    QVVESKScoresList* list = nullptr;
    if (status == 200 && body != nullptr) {
        char* text = qv_vesk::bodyText(body, length);
        list = text != nullptr ? qv_vesk_parseScoresList(text) : nullptr;
        qv_free(text);
        if (list != nullptr) {
            list->lastUpdated = secondsSinceEpoch(nullptr);
            char path[kPathSize];
            // Storing is optional: when the path or the folder fails, the fresh list is still
            // delivered.
            if (cachePath(path, request->cacheID, request->boardID, ".list") && makeScoresFolder(request->cacheID))
                writeFile(path, body, length);
        }
    } else if (status != 403) {
        // Network failures and the kNetOutOfMemory call from requestScores come here too, so a
        // stored list can answer even when no request was sent.
        list = cachedScoresList(request->cacheID, request->boardID);
    }
    char* message = list == nullptr ? qv_vesk_createErrorMessage(status, body, length) : nullptr;
    if (list != nullptr) {
        // The decoder does not fill in the board id or the own index, so both are set here, for
        // fresh and cached lists alike.
        qv_free(list->boardID);
        list->boardID = qv_strdup(request->boardID);
        list->ownIndex = playerIndex(list, request->player);
    }
    bool deliver = current(request->generation);
    if (request->listCallback != nullptr) {
        if (deliver)
            request->listCallback(list, message, request->userdata);
        else
            qv_freeQVVESKScoresList(list);
    } else {
        // A list without the player's entry gives a null score, and no message either, as one is
        // made only without a list. The callback can therefore get null for both, which means that
        // the player has no score there.
        QVVESKScore* score = playerScore(list, request->player, request->boardID);
        // The score holds its own copies, so the list can go before the callback runs.
        qv_freeQVVESKScoresList(list);
        if (deliver && request->bestCallback != nullptr)
            request->bestCallback(score, message, request->userdata);
        else
            qv_freeQVVESKScore(score);
    }
    qv_free(message);
    freeScoresRequest(request);
}

// Queues the GET of a board's scores for the request (freed on every path).
void requestScores(const char* gameID, ScoresRequest* request)
{
    char* path = apiPath(gameID, request->boardID);
    if (path == nullptr) {
        // The completion is called directly so that this failure also tries the cache, reaches the
        // callback and frees the request in one place.
        scoresCompleted(kNetOutOfMemory, nullptr, 0, request);
        return;
    }
    // From here on the request belongs to scoresCompleted, which frees it; it must not be touched
    // after this call.
    qv_sendVESKRequest(path, nullptr, nullptr, scoresCompleted, request);
    qv_free(path);
}

// ---------------------------------------------------------------------------
// Adding scores and uploading the waiting ones.

struct Upload {
    // Stays open from the start of the upload to its completion, which empties and closes this
    // same handle.
    SDFileHandle* file;
    char* boardID;
    QVVESKScoreCallback callback;
    void* userdata;
    uint32_t generation;
};

// Appends one entry to the game's waiting scores of the board: the file is
// "[\n" entries separated by ",\n" "\n]"; anything else is started afresh.
void appendScore(const char* path, uint32_t value)
{
    SDFileHandle* file = quorvane_fs->open(path, kSDOpenRead | kSDOpenAppend | kSDOpenRaw);
    if (file == nullptr) return;
    // The size is found by moving to the end and asking for the position; a failed seek gives -1
    // and is treated like an empty file.
    int size = quorvane_fs->seek(file, 0, 2) == 0 ? quorvane_fs->tell(file) : -1;
    char first = 0;
    // If the first byte cannot be read, first stays 0 and the file is started afresh.
    if (size > 0 && (quorvane_fs->seek(file, 0, 0) != 0 || quorvane_fs->read(file, &first, 1) != 1)) first = 0;
    // A list holds at least "[\n", one entry and "\n]".
    if (size >= 4 && first == '[') {
        // Steps back over the closing "\n]" so that the separator overwrites it. A file with the
        // one entry {"value":10,"posted":5} is 27 bytes long; writing goes on at 25, and the new
        // entry brings its own closing bytes.
        quorvane_fs->seek(file, size - 2, 0);
        quorvane_fs->write(file, ",\n", 2);
    } else {
        // Old content is removed first, because a shorter new list would otherwise leave its tail
        // behind.
        if (size > 0) quorvane_fs->truncate(file, 0);
        quorvane_fs->seek(file, 0, 0);
        quorvane_fs->write(file, "[\n", 2);
    }
    char entry[80];
    // The longest entry has 52 characters (10 digits for the value and 20 for the time), so 80
    // bytes are enough.
    int n = snprintf(entry, sizeof entry, "{\"value\":%" PRIu32 ",\"posted\":%" PRIu64 "}\n]", value,
                     uint64_t(secondsSinceUnixEpoch(nullptr)));
    if (n > 0) quorvane_fs->write(file, entry, uint32_t(n));
    quorvane_fs->close(file);
}

void uploadCompleted(HTTPConnection*, int status, const char* body, size_t length, void* userdata)
{
    Upload* upload = static_cast<Upload*>(userdata);
    QVVESKScore* score = nullptr;
    char* message = nullptr;
    if (status == 201 && body != nullptr) {
        // Every waiting score was accepted.
        quorvane_fs->truncate(upload->file, 0);
        char* text = qv_vesk::bodyText(body, length);
        score = text != nullptr ? qv_vesk_parsePostedScore(text) : nullptr;
        qv_free(text);
        // The answer's decoder does not set the board id, so it comes from the request.
        if (score != nullptr) score->boardID = qv_strdup(upload->boardID);
    } else if (status == 400) {
        // The service refused them: they are not sent again.
        quorvane_fs->truncate(upload->file, 0);
        message = qv_vesk_createErrorMessage(status, body, length);
    } else if (status != kNetNotConnectedToAP) {
        // Other failures leave the file as it is, so its scores go out with the next upload.
        // Without a connection there is no message at all, and the callback gets null for both
        // score and error.
        message = qv_vesk_createErrorMessage(status, body, length);
    }
    // Closed before the callback, so that a callback which adds another score to the same board
    // finds the file free to open.
    quorvane_fs->close(upload->file);
    if (current(upload->generation) && upload->callback != nullptr)
        upload->callback(score, message, upload->userdata);
    else
        qv_freeQVVESKScore(score);
    qv_free(message);
    qv_free(upload->boardID);
    qv_free(upload);
}

// Uploads the waiting scores of the file (null: the path did not fit).
void uploadScores(const char* path, const char* gameID, const char* boardID, QVVESKScoreCallback callback,
                  void* userdata)
{
    SDFileHandle* file = path != nullptr && quorvane_fs != nullptr
                             ? quorvane_fs->open(path, kSDOpenRead | kSDOpenWrite | kSDOpenRaw)
                             : nullptr;
    // Each step runs only if the one before it worked, so a null api stands for a failure anywhere
    // in the chain. File and upload are then released as far as they exist.
    Upload* upload = file != nullptr ? static_cast<Upload*>(qv_calloc(1, sizeof(Upload))) : nullptr;
    char* api = upload != nullptr ? apiPath(gameID, boardID) : nullptr;
    if (api == nullptr) {
        if (file != nullptr) quorvane_fs->close(file);
        qv_free(upload);
        if (callback != nullptr) callback(nullptr, kCacheFailed, userdata);
        return;
    }
    // From here the file, the upload and its board id belong to uploadCompleted; only the API path
    // is still freed in this function.
    upload->file = file;
    upload->boardID = qv_strdup(boardID);
    upload->callback = callback;
    upload->userdata = userdata;
    upload->generation = qv_runloopGeneration();
    // A failure to queue calls uploadCompleted at once, which frees it all.
    qv_sendVESKPostWithFile(api, nullptr, file, uploadCompleted, upload);
    qv_free(api);
}

// The run over the waiting files: (game, board) pairs, host heap. Each
// upload's result is handed to the game thread, which starts the next one
// or ends the run; a new run or a new game load leaves the older run's
// results unheard.
struct CachedRun {
    // Guards the fields below, which are used by the caller that starts a run, by completions and
    // by the run loop.
    std::mutex lock;
    // Parallel lists: games.items[i] and boards.items[i] name one file, so the two must keep the
    // same length.
    NameList games;
    NameList boards;
    size_t next = 0;
    QVVESKCachedScoresCallback callback = nullptr;
    // Identifies the run. It goes up when a run starts and again when it ends, so a step or result
    // with an older number is ignored.
    intptr_t serial = 0;
    char error[256] = "";
    bool failed = false;
};

CachedRun& cachedRun()
{
    // Made on first use; the language guarantees that this happens once even when two threads
    // arrive together.
    static CachedRun run;
    return run;
}

void startNextUpload(intptr_t serial);

void cachedUploadDone(QVVESKScore* score, const char* errorMessage, void* userdata)
{
    qv_freeQVVESKScore(score);
    // The serial itself travels in the userdata pointer, so nothing has to be allocated or freed
    // for it.
    intptr_t serial = reinterpret_cast<intptr_t>(userdata);
    CachedRun& run = cachedRun();
    {
        std::lock_guard<std::mutex> guard(run.lock);
        if (serial != run.serial) return;
        // Only a message marks the run as failed. An upload that ended without one, as when there
        // is no connection, lets the run go on to the next file.
        if (errorMessage != nullptr) {
            run.failed = true;
            snprintf(run.error, sizeof run.error, "%s", errorMessage);
        }
    }
    // The next upload is queued and not started here. An upload that fails at once calls this
    // function from inside startNextUpload, and a direct call would nest one level deeper for
    // every file.
    addRunloopIntCallbackForGeneration(qv_runloopGeneration(), startNextUpload, serial);
}

// Takes one step of the run: reports the failure, reports the end, or starts the next upload. With
// two waiting files the first call moves next from 0 to 1, the second to 2, and the third finds
// nothing left and finishes.
void startNextUpload(intptr_t serial)
{
    CachedRun& run = cachedRun();
    // Pair and error are copied out under the lock, since a new run may clear or refill the shared
    // lists as soon as it is released.
    Name game = {}, board = {};
    char error[sizeof run.error] = "";
    QVVESKCachedScoresCallback callback = nullptr;
    bool finished = false, failed = false;
    {
        std::lock_guard<std::mutex> guard(run.lock);
        if (serial != run.serial) return;
        callback = run.callback;
        // A failure is looked at first, so the run stops there; the files after it are not tried
        // and stay for a later run.
        if (run.failed) {
            failed = finished = true;
            memcpy(error, run.error, sizeof error);
        } else if (run.next >= run.boards.count) {
            finished = true;
        } else {
            game = run.games.items[run.next];
            board = run.boards.items[run.next];
            run.next++;
        }
        if (finished) {
            run.games.count = run.boards.count = 0;
            // Ends the run, so that a step still queued with the old serial returns at the check
            // above.
            run.serial++;
        }
    }
    // The callback is called after the lock is released. It may start a new run, which locks the
    // same mutex, and std::mutex cannot be locked twice by one thread.
    if (failed) {
        if (callback != nullptr)
            callback(0, error);
        else
            printf("%s\n", error);
        return;
    }
    if (finished) {
        if (callback != nullptr) callback(1, nullptr);
        return;
    }
    char path[kPathSize];
    bool fits = cachePath(path, game.text, board.text, ".local");
    // A path that did not fit goes on as null. uploadScores then reports an error through
    // cachedUploadDone, which ends the run like any failed upload.
    uploadScores(fits ? path : nullptr, game.text, board.text, cachedUploadDone, reinterpret_cast<void*>(serial));
}

// Adds the (game, board) pair of every non-empty ".local" file of the game's
// folder, in name order.
void collectWaitingFiles(const char* gameID, NameList& games, NameList& boards)
{
    char folder[kPathSize];
    if (!cachePath(folder, gameID, nullptr, "")) return;
    SDDirHandle* dir = quorvane_fs->opendir(folder);
    if (dir == nullptr) return;
    NameList found;
    char name[256];
    SDFileStat st;
    while (quorvane_fs->readdir(dir, name, sizeof name, &st, 1) > 0) {
        size_t n = strlen(name);
        // ".local" has 6 characters, so 7 is the shortest name with a board id before it.
        // "easy.local" has 10, and its first 4 are kept as the board.
        if (st.isdir || st.size == 0 || n < 7 || strcmp(name + n - 6, ".local") != 0) continue;
        found.add(name, n - 6);
    }
    quorvane_fs->closedir(dir);
    found.sort();
    // When the board cannot be added, the game added just before is taken back, which keeps the
    // two lists in step.
    for (size_t i = 0; i < found.count; ++i)
        if (games.add(gameID, strlen(gameID)) && !boards.add(found.items[i].text, strlen(found.items[i].text)))
            games.count--;
}

}  // namespace

extern "C" {

void qv_getVESKBoardList(const char* gameID, QVVESKBoardListCallback callback, void* userdata)
{
    // Null arguments are reported as the caller's mistake, and the callback is not called for
    // them.
    if (gameID == nullptr) return qv_nullCheckFailed("qv_getVESKBoardList", "gameID");
    if (callback == nullptr) return qv_nullCheckFailed("qv_getVESKBoardList", "callback");
    char* path = safeID(gameID) ? apiPath(gameID, nullptr) : nullptr;
    BoardRequest* request = path != nullptr ? static_cast<BoardRequest*>(qv_calloc(1, sizeof(BoardRequest))) : nullptr;
    // Covers an unsafe id, a path that could not be built and a failed allocation. The callback
    // runs here, before the function returns.
    if (request == nullptr) {
        qv_free(path);
        callback(nullptr, kCacheFailed, userdata);
        return;
    }
    request->callback = callback;
    request->userdata = userdata;
    // The cache belongs to the running game, whatever gameID asks for. It may be null, and then
    // nothing is stored or read back.
    request->cacheID = runningBundleID();
    request->generation = qv_runloopGeneration();
    qv_sendVESKRequest(path, nullptr, nullptr, boardListCompleted, request);
    qv_free(path);
}

void qv_getVESKScores(const char* gameID, const char* boardID, QVVESKScoresListCallback callback, void* userdata)
{
    if (gameID == nullptr) return qv_nullCheckFailed("qv_getVESKScores", "gameID");
    if (boardID == nullptr) return qv_nullCheckFailed("qv_getVESKScores", "boardID");
    if (callback == nullptr) return qv_nullCheckFailed("qv_getVESKScores", "callback");
    ScoresRequest* request = safeID(gameID) && safeID(boardID)
                                 ? static_cast<ScoresRequest*>(qv_calloc(1, sizeof(ScoresRequest)))
                                 : nullptr;
    if (request == nullptr) {
        callback(nullptr, kCacheFailed, userdata);
        return;
    }
    request->listCallback = callback;
    request->userdata = userdata;
    request->boardID = qv_strdup(boardID);
    request->cacheID = runningBundleID();
    // May be null when no player is known; the list is still fetched, with an own index of -1.
    request->player = qv_getPlayerId();
    request->generation = qv_runloopGeneration();
    requestScores(gameID, request);
}

void qv_getVESKPersonalBest(const char* gameID, const char* boardID, QVVESKScoreCallback callback, void* userdata)
{
    if (gameID == nullptr) return qv_nullCheckFailed("qv_getVESKPersonalBest", "gameID");
    if (boardID == nullptr) return qv_nullCheckFailed("qv_getVESKPersonalBest", "boardID");
    if (callback == nullptr) return qv_nullCheckFailed("qv_getVESKPersonalBest", "callback");
    char* player = qv_getPlayerId();
    if (player == nullptr) {
        callback(nullptr, "Player not registered", userdata);
        return;
    }
    if (!safeID(gameID) || !safeID(boardID)) {
        qv_free(player);
        callback(nullptr, kCacheFailed, userdata);
        return;
    }
    char* cacheID = runningBundleID();
    // A stored list that has the player's entry answers at once, whatever its age; the service is
    // asked only when there is none.
    QVVESKScoresList* cached = cachedScoresList(cacheID, boardID);
    QVVESKScore* score = playerScore(cached, player, boardID);
    qv_freeQVVESKScoresList(cached);
    if (score != nullptr) {
        qv_free(player);
        qv_free(cacheID);
        // The callback owns the score and runs before this function returns.
        callback(score, nullptr, userdata);
        return;
    }
    ScoresRequest* request = static_cast<ScoresRequest*>(qv_calloc(1, sizeof(ScoresRequest)));
    if (request == nullptr) {
        qv_free(player);
        qv_free(cacheID);
        callback(nullptr, kCacheFailed, userdata);
        return;
    }
    // listCallback stays null from the zeroed allocation, which marks the request as one for the
    // personal best.
    request->bestCallback = callback;
    request->userdata = userdata;
    request->boardID = qv_strdup(boardID);
    // Cache id and player move into the request and are freed with it, so they must not be freed
    // here after this point.
    request->cacheID = cacheID;
    request->player = player;
    request->generation = qv_runloopGeneration();
    requestScores(gameID, request);
}

void qv_addVESKScore(const char* gameID, const char* boardID, uint32_t value, QVVESKScoreCallback callback,
                     void* userdata)
{
    if (gameID == nullptr) return qv_nullCheckFailed("qv_addVESKScore", "gameID");
    if (boardID == nullptr) return qv_nullCheckFailed("qv_addVESKScore", "boardID");
    if (callback == nullptr) return qv_nullCheckFailed("qv_addVESKScore", "callback");
    // The folder is the one the score goes into: the caller's game.
    if (!safeID(boardID) || !makeScoresFolder(gameID)) {
        callback(nullptr, kAddFailed, userdata);
        return;
    }
    char path[kPathSize];
    bool fits = cachePath(path, gameID, boardID, ".local");
    // The score is written to the file before anything is sent, so it survives an upload that
    // fails. The upload then sends the whole file, including scores left from earlier attempts.
    if (fits) appendScore(path, value);
    uploadScores(fits ? path : nullptr, gameID, boardID, callback, userdata);
}

bool qv_sendCachedVESKGameScores(const char* gameID, QVVESKCachedScoresCallback callback)
{
    CachedRun& run = cachedRun();
    // Held until the files are collected and the first step is queued, so a step of an older run
    // cannot see half-filled lists.
    std::lock_guard<std::mutex> guard(run.lock);
    // Disowns the run before it: its uploads may still finish, but their results no longer match
    // the serial.
    run.serial++;
    run.games.count = run.boards.count = 0;
    run.next = 0;
    run.callback = callback;
    run.failed = false;
    run.error[0] = 0;
    if (quorvane_fs != nullptr) {
        if (gameID != nullptr) {
            // Only the files of this game are collected; without a game id every folder under
            // "/Scores/" is searched below.
            collectWaitingFiles(gameID, run.games, run.boards);
        } else if (SDDirHandle* dir = quorvane_fs->opendir("/Scores/")) {
            NameList games;
            char name[256];
            SDFileStat st;
            while (quorvane_fs->readdir(dir, name, sizeof name, &st, 1) > 0) {
                size_t n = strlen(name);
                // A folder's name may come with a closing slash, which is cut so that "com.a/"
                // becomes the id "com.a" that cachePath expects.
                if (n > 0 && name[n - 1] == '/') name[--n] = 0;
                if (st.isdir && safeID(name)) games.add(name, n);
            }
            quorvane_fs->closedir(dir);
            // Games are sorted here and boards within each game, so the upload order does not
            // depend on how the folder is read.
            games.sort();
            for (size_t i = 0; i < games.count; ++i) collectWaitingFiles(games.items[i].text, run.games, run.boards);
        }
    }
    // With nothing waiting the result is false and the callback is not called for this run.
    if (run.boards.count == 0) return false;
    // The first upload starts from the game thread's next pass, like the
    // ones after it.
    addRunloopIntCallbackForGeneration(qv_runloopGeneration(), startNextUpload, run.serial);
    return true;
}

void qv_deleteVESKScores(const char* bundleID)
{
    if (bundleID == nullptr) return qv_nullCheckFailed("qv_deleteVESKScores", "bundleId");
    char folder[kPathSize];
    // The id is checked first, so one that cachePath refuses never reaches the recursive delete
    // and is only reported.
    if (!cachePath(folder, bundleID, nullptr, "") ||
        sd_delete(folder, kSDDeleteRecursive | kSDDeleteRaw) != 0)
        printf("Failed to delete scores for %s\n", bundleID);
}

void qv_freeBoardList(QVVESKBoardList* boardList)
{
    // A null list is reported here, while the two functions below accept null silently.
    if (boardList == nullptr) return qv_nullCheckFailed("qv_freeBoardList", "boardList");
    for (uint32_t i = 0; i < boardList->count; ++i) {
        qv_free(boardList->boards[i].boardID);
        qv_free(boardList->boards[i].name);
    }
    qv_free(boardList->boards);
    qv_free(boardList);
}

void qv_freeQVVESKScore(QVVESKScore* score)
{
    // Null is allowed, so completions can pass on a score that was never made.
    if (score == nullptr) return;
    qv_free(score->player);
    qv_free(score->boardID);
    qv_free(score);
}

void qv_freeQVVESKScoresList(QVVESKScoresList* scoresList)
{
    // Null is allowed here too; qv_getVESKPersonalBest relies on it when there is no cached list.
    if (scoresList == nullptr) return;
    for (uint32_t i = 0; i < scoresList->count; ++i) qv_free(scoresList->scores[i].player);
    qv_free(scoresList->scores);
    qv_free(scoresList->boardID);
    qv_free(scoresList);
}

QVVESKBoardList* qv_vesk_parseBoardList(const char* text)
{
    BoardBuild build = {static_cast<QVVESKBoardList*>(qv_calloc(1, sizeof(QVVESKBoardList))), 0};
    if (build.list == nullptr) return nullptr;
    // A board list with an error is thrown away whole, because updateBoardCache deletes the files
    // of boards that are not in it, and half a list would cost the others their scores.
    char* error = decode(text, boardValue, &build);
    if (error == nullptr) return build.list;
    printf("VESK Error: /boards/: %s\n", error);
    qv_free(error);
    qv_freeBoardList(build.list);
    return nullptr;
}

QVVESKScoresList* qv_vesk_parseScoresList(const char* text)
{
    ScoresBuild build = {static_cast<QVVESKScoresList*>(qv_calloc(1, sizeof(QVVESKScoresList))), 0};
    if (build.list == nullptr) return nullptr;
    // Zeroed memory would name entry 0 as the player's own, so "no entry" has to be set
    // explicitly.
    build.list->ownIndex = -1;
    char* error = decode(text, scoresValue, &build);
    // Here an error is only printed, and the entries read before it are returned; null means that
    // the list could not be allocated.
    if (error != nullptr) printf("VESK Error listing scores: %s\n", error);
    qv_free(error);
    return build.list;
}

QVVESKScore* qv_vesk_parsePostedScore(const char* text)
{
    QVVESKScore* score = static_cast<QVVESKScore*>(qv_calloc(1, sizeof(QVVESKScore)));
    if (score == nullptr) return nullptr;
    // A posted score with an error is dropped, since its rank or value may not have been read.
    char* error = decode(text, postedValue, score);
    if (error == nullptr) return score;
    printf("VESK Error adding a score: %s\n", error);
    qv_free(error);
    qv_freeQVVESKScore(score);
    return nullptr;
}

}  // extern "C"
