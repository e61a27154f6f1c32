// The game-list endpoints the game library keeps its lists in step with:
// the account's purchased, testing and user games, the system games, and
// the schedule of Seriades. Every request carries "firmware_version".
#ifndef QV_NET_WEBSERVICE_GAMELISTS_H
#define QV_NET_WEBSERVICE_GAMELISTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_VESK_FIRMWARE_VERSION "30101"
#define QV_VESK_NO_WIFI_MESSAGE "Please connect to a WiFi network."
#define QV_VESK_NO_CREDENTIALS_MESSAGE "Authentication credentials were not provided."

typedef struct QVVESKGameBuild {
    char* url;
    int isBeta;
    char* buildNumber;
    char* version;
    int unzippedSize;
    int downloadSize;
} QVVESKGameBuild;

typedef struct QVVESKGameInfo {
    char* name;
    char* bundleID;
    char* description;
    char* studio;
    QVVESKGameBuild build;
    int hasNewerBuild;
} QVVESKGameInfo;

// entries has room for one page (qv_gamelist_getPageSize); count of them
// are filled.
typedef struct QVVESKGameList {
    int count;
    QVVESKGameInfo* entries;
} QVVESKGameList;

typedef struct QVVESKSeriade {
    char* name;
    char* startDate;
    int startDateTimestamp;
    uint8_t ended;
    int nextReleaseTimestamp;
    QVVESKGameList* games;
} QVVESKSeriade;

typedef struct QVVESKGameSchedule {
    uint32_t count;
    QVVESKSeriade* entries;
} QVVESKGameSchedule;

// Records passed to these callbacks are freed right after they return.
// Network thread.
typedef void (*QVVESKGameListCallback)(int status, QVVESKGameList* list, const char* errorMessage);
typedef void (*QVVESKGameScheduleCallback)(int code, QVVESKGameSchedule* schedule, const char* errorMessage);
typedef void (*QVVESKGameBuildCallback)(QVVESKGameBuild* build, const char* errorMessage);

// The testing list is not paged: page and pageSize are not sent.
void qv_getVESKGamesTesting(QVVESKGameListCallback callback, int page, int pageSize);
void qv_getVESKGamesPurchased(QVVESKGameListCallback callback, int page, int pageSize);
void qv_getVESKGamesUser(QVVESKGameListCallback callback, int page, int pageSize);
void qv_getVESKGamesSystem(QVVESKGameListCallback callback, int page, int pageSize);
// (200, schedule, null); (-16, null, no Wi-Fi message); (-2, null, message)
// without credentials; (-1, null, message) for any other failure.
void qv_getVESKGameSchedule(QVVESKGameScheduleCallback callback);
void qv_getVESKGameDownloadInfo(const char* bundleID, QVVESKGameBuildCallback callback);

// A page answer ({"count": n, "results": [games]}) as a new list; the
// answer's count sets the sync's page count. Free it with
// qv_freeGameListData and qv_free.
QVVESKGameList* qv_parseVESKGameListJSON(const char* text);
// A schedule answer as a new schedule (free with qv_freeGameSchedule).
QVVESKGameSchedule* qv_parseVESKGameSchedule(const char* text);
void qv_freeGameListData(QVVESKGameList* list);
void qv_freeGameSchedule(QVVESKGameSchedule* schedule);

#ifdef __cplusplus
}
#endif

#endif
