// What the rest of the runtime uses of the online services: metadata
// parsing, the launcher's game list, and HTTP/TCP connections.
#ifndef QV_NET_NET_H
#define QV_NET_NET_H

#include <stdbool.h>
#include <stddef.h>

#include "net/http.h"
#include "net/tcp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*qv_metadataCallback)(const char* key, int keyLength, const char* value, int valueLength,
                                   void* context);
// Calls back once per line that holds a "=" (key before the first "=", value
// after it, one CR at the line end dropped) until the callback returns 0.
void qv_parseMetadata(const char* text, int length, qv_metadataCallback callback, void* context);

void qv_deinitGameDownloads(void);
void qv_resetGameListPointers(void);
// Closes the folder the game library's scan left open (before a heap reset).
void qv_closeGameListFolder(void);
void qv_deleteAndRefreshGameList(void);
// Uploads the game's waiting scores (every game's for a null id); the
// callback gets (0, message) for an error, (1, null) when all were sent.
// True when any score was waiting (net/webservice/scores.h).
bool qv_sendCachedVESKGameScores(const char* gameID, void (*callback)(int done, const char* errorMessage));

#ifdef __cplusplus
}
#endif

#endif
