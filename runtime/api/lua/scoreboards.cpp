// quorvane.scoreboards: posting scores and reading the running game's
// boards, score lists and personal best from the web service. One request
// of each kind is out at a time; its reply reaches the game's function on
// the main thread through the run loop as (status, result).
#include <stdint.h>

#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/webservice_replies.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "lua/lauxlib.h"
#include "net/webservice/scores.h"

namespace {

using qvapi::PendingCall;
using qvapi::Reply;

enum Kind { kAddScore = 0, kPersonalBest = 1, kBoardList = 2, kScoreList = 3, kKindCount = 4 };

PendingCall pendingCalls[kKindCount];

constexpr const char* kNegativeScore = "negative scores not allowed";
constexpr const char* kNoBundleID = "The game has no bundle ID";

void freeScoreReply(Reply* reply)
{
    switch (reply->kind) {
    case kAddScore:
    case kPersonalBest: qv_freeQVVESKScore(static_cast<QVVESKScore*>(reply->record)); break;
    case kBoardList:
        // A failed list has no record to free.
        if (reply->record != nullptr) qv_freeBoardList(static_cast<QVVESKBoardList*>(reply->record));
        break;
    case kScoreList: qv_freeQVVESKScoresList(static_cast<QVVESKScoresList*>(reply->record)); break;
    default: break;
    }
    qvapi::freeReplyTexts(reply);
    qv_free(reply);
}

void pushScore(lua_State* L, const QVVESKScore* score)
{
    lua_createtable(L, 0, 4);
    qvapi::setIntegerField(L, "rank", score->rank);
    qvapi::setIntegerField(L, "value", score->value);
    qvapi::setTextField(L, "player", score->player);
    qvapi::setTextField(L, "boardid", score->boardID);
}

void pushBoardList(lua_State* L, const QVVESKBoardList* list)
{
    lua_createtable(L, 0, 2);
    if (list != nullptr) qvapi::setIntegerField(L, "lastUpdated", list->lastUpdated);
    const uint32_t count = list != nullptr ? list->count : 0;
    lua_createtable(L, int(count), 0);
    for (uint32_t i = 0; i < count; ++i) {
        lua_createtable(L, 0, 2);
        qvapi::setTextField(L, "boardID", list->boards[i].boardID);
        qvapi::setTextField(L, "name", list->boards[i].name);
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    lua_setfield(L, -2, "boards");
}

void pushScoreList(lua_State* L, const QVVESKScoresList* list)
{
    lua_createtable(L, 0, 2);
    if (list != nullptr) qvapi::setIntegerField(L, "lastUpdated", list->lastUpdated);
    const uint32_t count = list != nullptr ? list->count : 0;
    lua_createtable(L, int(count), 0);
    for (uint32_t i = 0; i < count; ++i) {
        lua_createtable(L, 0, 3);
        qvapi::setIntegerField(L, "rank", list->scores[i].rank);
        qvapi::setIntegerField(L, "value", list->scores[i].value);
        qvapi::setTextField(L, "player", list->scores[i].player);
        lua_rawseti(L, -2, lua_Integer(i) + 1);
    }
    lua_setfield(L, -2, "scores");
}

// The result of a reply without an error.
void pushResult(lua_State* L, const Reply* reply, const char** error)
{
    switch (reply->kind) {
    case kAddScore:
    case kPersonalBest:
        if (reply->record != nullptr) {
            pushScore(L, static_cast<const QVVESKScore*>(reply->record));
        } else {
            *error = reply->kind == kAddScore ? "Error adding score" : "No personal best";
            lua_pushnil(L);
        }
        break;
    case kBoardList: pushBoardList(L, static_cast<const QVVESKBoardList*>(reply->record)); break;
    default: pushScoreList(L, static_cast<const QVVESKScoresList*>(reply->record)); break;
    }
}

int deliverScoreReply(void* userdata)
{
    Reply* reply = static_cast<Reply*>(userdata);
    if (reply->kind >= 0 && reply->kind < kKindCount && qvapi::takePendingCallback(L, &pendingCalls[reply->kind])) {
        const char* error = reply->error;
        if (error != nullptr) {
            qvapi::pushStatus(L, error);
            lua_pushnil(L);
        } else {
            // The result first: a missing record may turn the status into
            // an error.
            pushResult(L, reply, &error);
            qvapi::pushStatus(L, error);
            lua_insert(L, -2);
        }
        qvapi::callReplyFunction(L, 2);
    }
    freeScoreReply(reply);
    return 0;
}

// The completions: any thread. The reply was made with the request.
void finish(Reply* reply, void* record, const char* error)
{
    reply->record = record;
    reply->error = error != nullptr ? qv_strdup(error) : nullptr;
    qvapi::queueReply(reply, deliverScoreReply, freeScoreReply);
}

void scoreCompleted(QVVESKScore* score, const char* error, void* userdata)
{
    finish(static_cast<Reply*>(userdata), score, error);
}

void boardListCompleted(QVVESKBoardList* list, const char* error, void* userdata)
{
    finish(static_cast<Reply*>(userdata), list, error);
}

void scoreListCompleted(QVVESKScoresList* list, const char* error, void* userdata)
{
    finish(static_cast<Reply*>(userdata), list, error);
}

// The board id argument: a string.
const char* checkBoardID(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING) luaL_typeerror(L, 1, "string");
    return lua_tostring(L, 1);
}

// Starts a request of the kind: marks it pending with the callback on top
// of the stack and makes its reply. Null when the game has no bundle id or
// memory ran out; the reply with that error is then already queued.
Reply* begin(lua_State* L, Kind kind, const char** bundleID)
{
    qvapi::beginPendingCall(L, &pendingCalls[kind]);
    Reply* reply = qvapi::newReply(kind);
    *bundleID = qv_getCurrentBundleID();
    if (reply != nullptr && *bundleID == nullptr) {
        finish(reply, nullptr, kNoBundleID);
        return nullptr;
    }
    // Out of memory: nothing will answer, so nothing is pending.
    if (reply == nullptr) qvapi::cancelPendingCall(L, &pendingCalls[kind]);
    return reply;
}

int addScore(lua_State* L)
{
    if (pendingCalls[kAddScore].pending) return 0;
    const char* boardID = checkBoardID(L);
    const lua_Integer value = luaL_checkinteger(L, 2);
    const char* bundleID = nullptr;
    Reply* reply = begin(L, kAddScore, &bundleID);
    if (reply == nullptr) return 0;
    if (value < 0)
        finish(reply, nullptr, kNegativeScore);
    else
        qv_addVESKScore(bundleID, boardID, uint32_t(value), scoreCompleted, reply);
    return 0;
}

int getPersonalBest(lua_State* L)
{
    if (pendingCalls[kPersonalBest].pending) return 0;
    const char* boardID = checkBoardID(L);
    const char* bundleID = nullptr;
    Reply* reply = begin(L, kPersonalBest, &bundleID);
    if (reply != nullptr) qv_getVESKPersonalBest(bundleID, boardID, scoreCompleted, reply);
    return 0;
}

int getScoreboards(lua_State* L)
{
    if (pendingCalls[kBoardList].pending) return 0;
    const char* bundleID = nullptr;
    Reply* reply = begin(L, kBoardList, &bundleID);
    if (reply != nullptr) qv_getVESKBoardList(bundleID, boardListCompleted, reply);
    return 0;
}

int getScores(lua_State* L)
{
    if (pendingCalls[kScoreList].pending) return 0;
    const char* boardID = checkBoardID(L);
    const char* bundleID = nullptr;
    Reply* reply = begin(L, kScoreList, &bundleID);
    if (reply != nullptr) qv_getVESKScores(bundleID, boardID, scoreListCompleted, reply);
    return 0;
}

const luaL_Reg scoreboardFunctions[] = {
    {"addScore", addScore, 0},
    {"getPersonalBest", getPersonalBest, 0},
    {"getScoreboards", getScoreboards, 0},
    {"getScores", getScores, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void tx_registerScoreboards(lua_State* L)
{
    qvapi::resetPendingCalls(pendingCalls, kKindCount);
    lua_registerStaticClass(L, "quorvane.scoreboards", scoreboardFunctions, nullptr);
}
