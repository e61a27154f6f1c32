/*
 * Fetches pages of games, the release schedule and the newest build of one game, and turns the
 * JSON answers into C records. A public call queues a request with a completion function, which
 * decodes the body, hands the record to the callback and frees it, or passes on an error message.
 * The page and schedule parsers are driven by events: the JSON decoder reports sublists and values
 * in turn, and a build struct behind its userdata remembers which entry is being filled. The games
 * of a Seriade are read by running the page parser on their text.
 */
#include "net/webservice/gamelists.h"

#include <stdio.h>
#include <string.h>

#include <charconv>

#include "base/json/json.h"
#include "base/mem.h"
#include "base/util.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/webservice/answers.h"
#include "net/webservice/core.h"

namespace {

using qv_vesk::newRequest;
using qv_vesk::replaceText;
using qv_vesk::takeCallback;

// The decoder's names carry an index, as in "results[0]", so lists are recognised by their prefix.
// A null name matches nothing.
bool startsWith(const char* text, const char* prefix)
{
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Gives a new copy that the receiver must free, or null for a value that is not a string.
char* stringOf(json_value value)
{
    return value.type == kJSONString && value.data.stringval != nullptr ? qv_strdup(value.data.stringval) : nullptr;
}

bool isBool(json_value value) { return value.type == kJSONTrue || value.type == kJSONFalse; }

// ---------------------------------------------------------------------------
// A page of games.

struct PageBuild {
    QVVESKGameList* list;
    int index;  // the entry being filled, -1 before the first element
    int pageSize;
};

// Moves on to the next entry when an element of "results" begins. The index stops at pageSize:
// with a page size of 2 and three results it goes -1, 0, 1, 2, and at 2 pageValue drops the
// values, so surplus results never write past the entries.
void pageSublist(json_decoder* decoder, const char* name, json_value_type)
{
    PageBuild* build = static_cast<PageBuild*>(decoder->userdata);
    if (startsWith(name, "results[") && build->index < build->pageSize) build->index++;
}

void pageValue(json_decoder* decoder, const char* key, json_value value)
{
    PageBuild* build = static_cast<PageBuild*>(decoder->userdata);
    if (key == nullptr) return;
    // The count is handled before the index is checked, because it may arrive before the first
    // result, while the index is still -1.
    if (strcmp(key, "count") == 0) {
        if (value.type == kJSONInteger) {
            int64_t count = value.data.intval;
            // Rounds up to whole pages: 41 games at 20 a page give (41 + 19) / 20 = 3. A count of
            // zero or less gives no pages, and 255 is the most that is passed on.
            int64_t pages = count > 0 ? (count + build->pageSize - 1) / build->pageSize : 0;
            qv_gamelist_setPageCount(int(pages > 255 ? 255 : pages));
        }
        return;
    }
    if (build->index < 0 || build->index >= build->pageSize) return;
    // Keys are matched without regard to depth, so the members of a table nested in a result land
    // in the same entry as the result's own.
    QVVESKGameInfo& game = build->list->entries[build->index];
    QVVESKGameBuild& gameBuild = game.build;
    // A matching key only selects the field here; the type check and the replacement are then done
    // once for all the texts.
    char** text = nullptr;
    if (strcmp(key, "name") == 0)
        text = &game.name;
    else if (strcmp(key, "bundle_id") == 0)
        text = &game.bundleID;
    else if (strcmp(key, "description") == 0)
        text = &game.description;
    else if (strcmp(key, "studio") == 0)
        text = &game.studio;
    else if (strcmp(key, "url") == 0)
        text = &gameBuild.url;
    else if (strcmp(key, "version") == 0)
        text = &gameBuild.version;
    else if (strcmp(key, "build_number_string") == 0)
        text = &gameBuild.buildNumber;
    // A text key ends here even when its value is not a string, and the field then keeps what it
    // had.
    if (text != nullptr) {
        if (value.type == kJSONString) replaceText(text, stringOf(value));
        return;
    }
    if (value.type == kJSONInteger) {
        // The number only fills in for a missing "build_number_string". If the string came first
        // it stays, and if it comes later it replaces the digits, so the order of the two keys
        // does not matter.
        if (strcmp(key, "build_number") == 0 && gameBuild.buildNumber == nullptr) {
            // std::to_chars writes no terminator, so one byte is held back for it; 42 becomes
            // "42".
            char digits[16];
            auto end = std::to_chars(digits, digits + sizeof digits - 1, value.data.intval).ptr;
            *end = 0;
            gameBuild.buildNumber = qv_strdup(digits);
        } else if (strcmp(key, "filesize") == 0) {
            gameBuild.downloadSize = value.data.intval;
        } else if (strcmp(key, "unzipped_filesize") == 0) {
            gameBuild.unzippedSize = value.data.intval;
        }
    } else if (isBool(value)) {
        if (strcmp(key, "is_beta") == 0)
            gameBuild.isBeta = value.type == kJSONTrue;
        else if (strcmp(key, "has_newer_build") == 0)
            game.hasNewerBuild = value.type == kJSONTrue;
    }
}

// Decode errors are swallowed on purpose of the parsers: what was read before the error stays in
// the record and is returned like a full answer.
void ignoreError(json_decoder*, const char*, int) {}

// Frees the texts but not the struct, which is embedded in a game entry or lives on the stack of
// downloadInfoCompleted.
void freeBuild(QVVESKGameBuild* build)
{
    qv_free(build->url);
    qv_free(build->buildNumber);
    qv_free(build->version);
    build->url = build->buildNumber = build->version = nullptr;
}

// ---------------------------------------------------------------------------
// The schedule.

struct ScheduleBuild {
    QVVESKGameSchedule* schedule;
    // Entries allocated, kept here because the public schedule holds only the count in use.
    uint32_t capacity;
    int depth;  // the root array is 1, a Seriade 2
    bool rootIsArray;
};

// Follows the nesting and opens a new entry for each table directly inside the root array. The
// depth is raised before the tests, so the root array is seen at 1 and a Seriade's table at 2.
void scheduleSublist(json_decoder* decoder, const char* name, json_value_type type)
{
    ScheduleBuild* build = static_cast<ScheduleBuild*>(decoder->userdata);
    build->depth++;
    // An answer whose root is not an array yields an empty schedule, since both the entries and
    // scheduleValue depend on this flag.
    if (build->depth == 1) build->rootIsArray = type == kJSONArray;
    if (build->depth == 2 && build->rootIsArray && type == kJSONTable) {
        QVVESKGameSchedule* schedule = build->schedule;
        void* entries = schedule->entries;
        // Passing the current count as the index asks for one entry beyond those held. The growth
        // may move the block, so the pointer goes through a local and is stored back on success.
        if (qv_vesk::growTo(&entries, &schedule->count, &build->capacity, sizeof(QVVESKSeriade),
                            int(schedule->count)))
            schedule->entries = static_cast<QVVESKSeriade*>(entries);
    }
    // The games of a Seriade come back whole, as text, to be read as a page.
    if (type == kJSONArray && startsWith(name, "games")) decoder->sublistsAsText = 1;
}

// Undoes the depth step of scheduleSublist; without it the second Seriade would be seen at depth 3
// and be skipped.
void* scheduleSublistDone(json_decoder* decoder, const char*, json_value_type)
{
    static_cast<ScheduleBuild*>(decoder->userdata)->depth--;
    return nullptr;
}

// "next_release_timestamp" may come as a decimal string.
int timestampOf(json_value value)
{
    if (value.type == kJSONInteger) return value.data.intval;
    int number = 0;
    if (value.type == kJSONString && value.data.stringval != nullptr) {
        const char* text = value.data.stringval;
        // Digits are read up to the first other character, so "1700000000" gives that number. Text
        // without leading digits, or a number too large for an int, gives 0.
        if (std::from_chars(text, text + strlen(text), number).ec != std::errc()) number = 0;
    }
    return number;
}

void scheduleValue(json_decoder* decoder, const char* key, json_value value)
{
    ScheduleBuild* build = static_cast<ScheduleBuild*>(decoder->userdata);
    // Depth 2 limits this to the members of the Seriade's own table, and the count check keeps the
    // index below from wrapping when no entry could be made.
    if (key == nullptr || build->depth != 2 || !build->rootIsArray || build->schedule->count == 0) return;
    QVVESKSeriade& seriade = build->schedule->entries[build->schedule->count - 1];
    if (strcmp(key, "name") == 0 && value.type == kJSONString) {
        replaceText(&seriade.name, stringOf(value));
    } else if (strcmp(key, "start_date") == 0 && value.type == kJSONString) {
        replaceText(&seriade.startDate, stringOf(value));
    } else if (strcmp(key, "start_date_timestamp") == 0 && value.type == kJSONInteger) {
        seriade.startDateTimestamp = value.data.intval;
    } else if (strcmp(key, "ended") == 0 && isBool(value)) {
        seriade.ended = value.type == kJSONTrue;
    } else if (strcmp(key, "next_release_timestamp") == 0) {
        seriade.nextReleaseTimestamp = timestampOf(value);
    } else if (startsWith(key, "games") && value.type == kJSONString && value.data.stringval != nullptr) {
        char* page = nullptr;
        // The text is put inside the brackets of a "results" array so that the page parser can
        // read it. The wrapper adds no "count" of its own, so it does not touch the sync's page
        // count. The page size limits this list as well.
        qv_asprintf(&page, "{\"results\":[%s]}", value.data.stringval);
        if (page == nullptr) return;
        // A repeated value replaces the earlier list, whose contents have to be freed before the
        // list struct itself.
        if (seriade.games != nullptr) {
            qv_freeGameListData(seriade.games);
            qv_free(seriade.games);
        }
        seriade.games = qv_parseVESKGameListJSON(page);
        qv_free(page);
    }
}

// ---------------------------------------------------------------------------
// Requests.

void listCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKGameListCallback callback = takeCallback<QVVESKGameListCallback>(userdata);
    if (status == 200 && body != nullptr) {
        char* text = qv_vesk::bodyText(body, length);
        // The parser returns null only when memory runs out. A malformed body still gives a list,
        // perhaps an empty one, and the callback then gets status 200.
        QVVESKGameList* list = text != nullptr ? qv_parseVESKGameListJSON(text) : nullptr;
        qv_free(text);
        if (list != nullptr) {
            if (callback != nullptr) callback(200, list, nullptr);
            qv_freeGameListData(list);
            qv_free(list);
            return;
        }
    }
    // Reached for any status but 200, for a missing body and for a list that could not be
    // allocated; in the last two cases the callback can see status 200 with a null list.
    char* message = qv_vesk_createErrorMessage(status, body, length);
    if (callback != nullptr) callback(status, nullptr, message);
    qv_free(message);
}

// The common path of the four list calls; paged decides whether page and page size join the query.
void requestList(const char* path, QVVESKGameListCallback callback, bool paged, int page, int pageSize)
{
    // Each buffer holds six characters and the terminator. The query arrays point into this frame,
    // so they are valid only until the function returns.
    char pageText[7], sizeText[7];
    snprintf(pageText, sizeof pageText, "%d", page);
    snprintf(sizeText, sizeof sizeText, "%d", pageSize);
    const char* const pagedQuery[] = {"firmware_version", QV_VESK_FIRMWARE_VERSION, "page", pageText,
                                      "page_size", sizeText, nullptr};
    const char* const plainQuery[] = {"firmware_version", QV_VESK_FIRMWARE_VERSION, nullptr};
    qv_vesk::Request* request = newRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) {
        // The callback runs here, on the caller's thread and before the list call returns, rather
        // than from a completion.
        if (callback != nullptr) callback(kNetOutOfMemory, nullptr, "Internal Error: -22");
        return;
    }
    qv_sendVESKRequest(path, paged ? pagedQuery : plainQuery, nullptr, listCompleted, request);
}

void scheduleCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKGameScheduleCallback callback = takeCallback<QVVESKGameScheduleCallback>(userdata);
    if (status == 200 && body != nullptr) {
        char* text = qv_vesk::bodyText(body, length);
        QVVESKGameSchedule* schedule = text != nullptr ? qv_parseVESKGameSchedule(text) : nullptr;
        qv_free(text);
        if (schedule != nullptr) {
            if (callback != nullptr) callback(200, schedule, nullptr);
            qv_freeGameSchedule(schedule);
            return;
        }
    }
    // Checked before an error message is made, because this case has a fixed text and reports its
    // own code.
    if (status == kNetNotConnectedToAP) {
        if (callback != nullptr) callback(kNetNotConnectedToAP, nullptr, QV_VESK_NO_WIFI_MESSAGE);
        return;
    }
    char* message = qv_vesk_createErrorMessage(status, body, length);
    // The missing credentials are recognised by the message's text, not by the status. Other HTTP
    // statuses are not passed on: a 500 reaches the callback as -1.
    int code = message != nullptr && strcmp(message, QV_VESK_NO_CREDENTIALS_MESSAGE) == 0 ? kNetBusy : -1;
    if (callback != nullptr) callback(code, nullptr, message);
    qv_free(message);
}

void downloadInfoValue(QVVESKParserData* data, const char* name, int kind, json_value payload)
{
    // The build is the root table of this answer, so deeper members with the same names are
    // ignored.
    if (data->depth != 1 || name == nullptr) return;
    QVVESKGameBuild* build = static_cast<QVVESKGameBuild*>(data->result);
    if (kind == kJSONString) {
        char** text = qv_vesk::isMember(data, name, "url")                   ? &build->url
                      : qv_vesk::isMember(data, name, "version")             ? &build->version
                      : qv_vesk::isMember(data, name, "build_number_string") ? &build->buildNumber
                                                                             : nullptr;
        if (text != nullptr) replaceText(text, qv_vesk::stringCopy(kind, payload));
    } else if (kind == kJSONInteger) {
        if (qv_vesk::isMember(data, name, "filesize")) build->downloadSize = payload.data.intval;
        if (qv_vesk::isMember(data, name, "unzippedFilesize")) build->unzippedSize = payload.data.intval;
    } else if (kind == kJSONTrue || kind == kJSONFalse) {
        if (qv_vesk::isMember(data, name, "is_beta")) build->isBeta = kind == kJSONTrue;
    }
}

void downloadInfoCompleted(int status, const char* body, size_t length, void* userdata)
{
    QVVESKGameBuildCallback callback = takeCallback<QVVESKGameBuildCallback>(userdata);
    if (status == 200 && body != nullptr) {
        // Zeroed first, since decoding fills only the members the answer has; the rest reach the
        // callback as null or 0.
        QVVESKGameBuild build = {};
        qv_vesk::decodeAnswer("latest_build", body, length, downloadInfoValue, &build);
        if (callback != nullptr) callback(&build, nullptr);
        freeBuild(&build);
        return;
    }
    char* message = qv_vesk_createErrorMessage(status, body, length);
    if (callback != nullptr) callback(nullptr, message);
    qv_free(message);
}

}  // namespace

extern "C" {

void qv_getVESKGamesTesting(QVVESKGameListCallback callback, int, int)
{
    requestList("games/paged/testing/", callback, false, 0, 0);
}

void qv_getVESKGamesPurchased(QVVESKGameListCallback callback, int page, int pageSize)
{
    requestList("games/paged/purchased/", callback, true, page, pageSize);
}

void qv_getVESKGamesUser(QVVESKGameListCallback callback, int page, int pageSize)
{
    requestList("games/paged/user/", callback, true, page, pageSize);
}

void qv_getVESKGamesSystem(QVVESKGameListCallback callback, int page, int pageSize)
{
    requestList("games/paged/system/", callback, true, page, pageSize);
}

void qv_getVESKGameSchedule(QVVESKGameScheduleCallback callback)
{
    static const char* const query[] = {"firmware_version", QV_VESK_FIRMWARE_VERSION, nullptr};
    qv_vesk::Request* request = newRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) {
        if (callback != nullptr) callback(-1, nullptr, "Internal Error: -22");
        return;
    }
    qv_sendVESKRequest("games/scheduled/", query, nullptr, scheduleCompleted, request);
}

void qv_getVESKGameDownloadInfo(const char* bundleID, QVVESKGameBuildCallback callback)
{
    char* path = nullptr;
    // An id that is null or not a safe path component never becomes part of the URL. The path then
    // stays null, which leads to the error below.
    if (bundleID != nullptr && qv_isSafePathComponent(bundleID)) {
        char* encoded = url_encode(bundleID);
        if (encoded != nullptr) qv_asprintf(&path, "games/%s/latest_build/", encoded);
        qv_free(encoded);
    }
    // One check covers a refused id, a failed encoding and a request that could not be made; the
    // callback gets the same message for each.
    qv_vesk::Request* request = path != nullptr ? newRequest(reinterpret_cast<void*>(callback)) : nullptr;
    if (request == nullptr) {
        qv_free(path);
        if (callback != nullptr) callback(nullptr, "Invalid bundle ID");
        return;
    }
    qv_sendVESKRequest(path, nullptr, nullptr, downloadInfoCompleted, request);
    qv_free(path);
}

QVVESKGameList* qv_parseVESKGameListJSON(const char* text)
{
    // Read once, so that the allocation, the bounds checks and the final count all use the same
    // size.
    int pageSize = qv_gamelist_getPageSize();
    QVVESKGameList* list = static_cast<QVVESKGameList*>(qv_calloc(1, sizeof(QVVESKGameList)));
    QVVESKGameInfo* entries = static_cast<QVVESKGameInfo*>(qv_calloc(size_t(pageSize), sizeof(QVVESKGameInfo)));
    // Either allocation may have succeeded alone, so both pointers are released.
    if (list == nullptr || entries == nullptr) {
        qv_free(list);
        qv_free(entries);
        return nullptr;
    }
    list->entries = entries;
    // The index starts at -1 so that the first element of "results" becomes entry 0.
    PageBuild build = {list, -1, pageSize};
    json_decoder decoder = {};
    decoder.decodeError = ignoreError;
    decoder.willDecodeSublist = pageSublist;
    decoder.didDecodeTableValue = pageValue;
    decoder.userdata = &build;
    json_decodeString(&decoder, text != nullptr ? text : "", nullptr);
    // The entries filled: at most one page, however many results came.
    list->count = build.index + 1 < pageSize ? build.index + 1 : pageSize;
    return list;
}

QVVESKGameSchedule* qv_parseVESKGameSchedule(const char* text)
{
    QVVESKGameSchedule* schedule = static_cast<QVVESKGameSchedule*>(qv_calloc(1, sizeof(QVVESKGameSchedule)));
    if (schedule == nullptr) return nullptr;
    // The entries start out null with capacity 0, and scheduleSublist allocates them as the tables
    // arrive.
    ScheduleBuild build = {schedule, 0, 0, false};
    json_decoder decoder = {};
    decoder.decodeError = ignoreError;
    decoder.willDecodeSublist = scheduleSublist;
    decoder.didDecodeSublist = scheduleSublistDone;
    decoder.didDecodeTableValue = scheduleValue;
    decoder.userdata = &build;
    json_decodeString(&decoder, text != nullptr ? text : "", nullptr);
    return schedule;
}

// Frees the entries and their texts but leaves the list struct to the caller. The count is reset
// along with the pointer, so a second call finds nothing to walk.
void qv_freeGameListData(QVVESKGameList* list)
{
    if (list == nullptr) return;
    for (int i = 0; i < list->count; ++i) {
        QVVESKGameInfo& game = list->entries[i];
        qv_free(game.name);
        qv_free(game.bundleID);
        qv_free(game.description);
        qv_free(game.studio);
        freeBuild(&game.build);
    }
    qv_free(list->entries);
    list->entries = nullptr;
    list->count = 0;
}

// Unlike qv_freeGameListData this also frees the struct it is given, so the pointer is dead
// afterwards.
void qv_freeGameSchedule(QVVESKGameSchedule* schedule)
{
    if (schedule == nullptr) return;
    for (uint32_t i = 0; i < schedule->count; ++i) {
        QVVESKSeriade& seriade = schedule->entries[i];
        qv_free(seriade.name);
        qv_free(seriade.startDate);
        if (seriade.games != nullptr) {
            // The nested list needs both steps: first its contents, then the struct.
            qv_freeGameListData(seriade.games);
            qv_free(seriade.games);
        }
    }
    qv_free(schedule->entries);
    qv_free(schedule);
}

}  // extern "C"
