// Scoreboards of the web service and the score caches on the device's disk.
//
// Games read a game's board list, a board's score list and the player's own
// best entry, and post scores. The last board and score lists of the running
// game are kept under "/Scores/<bundle id>/" ("boards.json", "<board>.list")
// and answer when the service cannot be reached. Every new score is first
// appended to "/Scores/<game id>/<board>.local" and the whole file is then
// uploaded, so scores survive a failed upload and go out again with the next
// score of the board or at the game's next load.
//
// Game, board and bundle ids must be single safe path components; they are
// URL-encoded in request paths. Callbacks run on the network thread (or at
// once on the caller's thread for failures found before a request) and only
// for requests made in the current game load.
#ifndef QV_NET_WEBSERVICE_SCORES_H
#define QV_NET_WEBSERVICE_SCORES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_SCORES_PATH_SIZE 64  // cache paths are 63 characters at most

typedef struct QVVESKBoard {
    char* boardID;
    char* name;
} QVVESKBoard;

typedef struct QVVESKBoardList {
    uint32_t count;
    uint32_t lastUpdated;  // seconds since 2000-01-01 00:00 UTC
    QVVESKBoard* boards;
} QVVESKBoardList;

typedef struct QVVESKScore {
    int rank;
    int value;
    char* player;
    char* boardID;
} QVVESKScore;

typedef struct QVVESKScoreEntry {
    int rank;
    int value;
    char* player;
} QVVESKScoreEntry;

typedef struct QVVESKScoresList {
    char* boardID;
    uint32_t count;
    uint32_t lastUpdated;  // seconds since 2000-01-01 00:00 UTC
    int ownIndex;          // the running player's entry, -1 when absent
    QVVESKScoreEntry* scores;
} QVVESKScoresList;

// Exactly one of the record and the message is non-null, except for the
// personal best and an upload without a connection (both may be null). The
// record belongs to the callee; the message is freed after the callback.
typedef void (*QVVESKBoardListCallback)(QVVESKBoardList* boardList, const char* errorMessage, void* userdata);
typedef void (*QVVESKScoresListCallback)(QVVESKScoresList* scoresList, const char* errorMessage, void* userdata);
typedef void (*QVVESKScoreCallback)(QVVESKScore* score, const char* errorMessage, void* userdata);
// (0, message) for an error, (1, null) when every waiting file was sent.
typedef void (*QVVESKCachedScoresCallback)(int done, const char* errorMessage);

void qv_getVESKBoardList(const char* gameID, QVVESKBoardListCallback callback, void* userdata);
void qv_getVESKScores(const char* gameID, const char* boardID, QVVESKScoresListCallback callback, void* userdata);
void qv_addVESKScore(const char* gameID, const char* boardID, uint32_t value, QVVESKScoreCallback callback,
                     void* userdata);
void qv_getVESKPersonalBest(const char* gameID, const char* boardID, QVVESKScoreCallback callback, void* userdata);
// Uploads the waiting ".local" files of the game, or of every game folder
// under "/Scores/" when gameID is null, one after another; an error ends the
// run. True when any file was waiting. The continuation between uploads and
// the callback run on the game thread.
bool qv_sendCachedVESKGameScores(const char* gameID, QVVESKCachedScoresCallback callback);
// Deletes "/Scores/<bundleID>/" with everything in it.
void qv_deleteVESKScores(const char* bundleID);

void qv_freeBoardList(QVVESKBoardList* boardList);
void qv_freeQVVESKScore(QVVESKScore* score);
void qv_freeQVVESKScoresList(QVVESKScoresList* scoresList);

// The answer decoders (NUL-terminated texts). A board list that does not
// decode gives null; a score list keeps the entries decoded before an error;
// a posted score that does not decode gives null. Each prints a decode
// error.
QVVESKBoardList* qv_vesk_parseBoardList(const char* text);
QVVESKScoresList* qv_vesk_parseScoresList(const char* text);
QVVESKScore* qv_vesk_parsePostedScore(const char* text);

#ifdef __cplusplus
}
#endif

#endif
