// What the rest of the runtime uses of the online services: metadata
// parsing, the launcher's game list, and HTTP/TCP connections.
#ifndef QV_NET_NET_H
#define QV_NET_NET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTTPConnection;
struct TCPConnection;

typedef int (*qv_metadataCallback)(const char* key, int keyLength, const char* value, int valueLength,
                                   void* context);
// Calls back once per line that holds a "=" (key before the first "=", value
// after it, one CR at the line end dropped) until the callback returns 0.
void qv_parseMetadata(const char* text, int length, qv_metadataCallback callback, void* context);

void qv_deinitGameDownloads(void);
void qv_resetGameListPointers(void);
void qv_deleteAndRefreshGameList(void);
void qv_sendCachedVESKGameScores(const char* bundleID, void (*callback)(int status, void* userdata));

void qv_http_retain(struct HTTPConnection* connection);
void qv_http_release(struct HTTPConnection* connection);
void qv_http_close(struct HTTPConnection* connection);
void qv_http_setUserdata(struct HTTPConnection* connection, void* userdata);
void* qv_http_getUserdata(struct HTTPConnection* connection);
typedef int (*qv_httpResponseCallback)(struct HTTPConnection* connection, int status, const char* data,
                                       size_t length);
void qv_http_setResponseCallback(struct HTTPConnection* connection, qv_httpResponseCallback callback);
void qv_http_setKeepAlive(struct HTTPConnection* connection, int flag);

struct TCPConnection* qv_tcp_retain(struct TCPConnection* connection);
void qv_tcp_release(struct TCPConnection* connection);
void qv_tcp_close(struct TCPConnection* connection);
void qv_tcp_setDataAvailableCallback(struct TCPConnection* connection, void (*callback)(void* argument),
                                     void* argument);
size_t qv_tcp_getBytesAvailable(struct TCPConnection* connection);
int qv_tcp_read(struct TCPConnection* connection, void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
