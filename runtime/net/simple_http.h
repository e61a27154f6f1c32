// The runtime's own one-shot HTTP requests: a process-wide queue that runs
// them strictly one at a time, in the order they were queued, each on a
// fresh HTTPConnection (net/http.h) addressed by host and path. The port
// and TLS come from the host: 443 with TLS for a trusted service host, else
// 80 without; a host written "name:port" keeps that port instead. The web
// client, game downloads and the system games' request functions use it.
//
// The queueing functions run on the caller's thread (the game thread);
// every callback runs on the network thread, so callers that need the game
// thread post from their callbacks.
#ifndef QV_NET_SIMPLE_HTTP_H
#define QV_NET_SIMPLE_HTTP_H

#include <stddef.h>

#include "net/http.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*qv_simpleHTTPCallback)(int status, const char* body, size_t bodyLength, void* userdata);
typedef void (*qv_uploadCallback)(HTTPConnection* query, int status, const char* body, size_t bodyLength,
                                  void* userdata);
typedef void (*qv_downloadCallback)(int size, int status, void* userdata);

// Every queueing function returns 0 when its query waits behind another,
// else the result of queueing its start on the network thread (-1 when the
// network thread cannot run). The header block and body become the query's.
// A request that got no response reports status 0 and no body.
int qv_http_get(const char* host, const char* path, char* headers, int headersLength, qv_simpleHTTPCallback callback,
                void* userdata);
int qv_http_post(const char* host, const char* path, char* headers, int headersLength, char* body, int bodyLength,
                 qv_simpleHTTPCallback callback, void* userdata);
int qv_http_get_chunked(const char* host, const char* path, qv_httpBodyProvider bodyProvider,
                        qv_httpHeaderCallback headerCallback, qv_httpResponseCallback responseCallback,
                        qv_httpRequestCompleteCallback completeCallback, void* userdata);
int qv_http_post_chunked(const char* host, const char* path, char* headers, int headersLength, int bodyLength,
                         qv_httpBodyProvider bodyProvider, qv_httpResponseCallback responseCallback,
                         qv_httpRequestCompleteCallback completeCallback, void* userdata);
// POSTs the file's contents from its position to its end; the file stays
// open (the caller closes it after the callback).
int qv_http_uploadFile(const char* host, const char* path, char* headers, int headersLength, SDFileHandle* file,
                       qv_uploadCallback callback, void* userdata);
// GETs into localPath, resuming a partial file (its last 16 bytes are
// fetched again). -14 when the file cannot be opened. callback(size,
// status) once at the end of every started download: size counts the whole
// file for a 2xx answer, else 0. Only 2xx bodies reach the file.
int qv_http_downloadFile(const char* host, const char* path, const char* localPath, qv_downloadCallback callback,
                         void* userdata);
// The same from a URL: "https://" takes TLS on the URL's host and port
// whatever the host rule says; any other URL keeps the host rule.
int qv_http_downloadURL(const char* url, const char* localPath, qv_downloadCallback callback, void* userdata);
// Bytes of the current download so far, and its whole size in *total.
int qv_http_getDownloadProgress(int* total);
void qv_http_cancelDownload(void);
int qv_http_isDownloading(void);

// The host settings the trusted-host rule reads besides the service domain
// (vesk_setServiceDomain): the maker's domain and the crash-data upload
// host. Empty (the default) trusts nothing by that entry.
void qv_http_setMakerDomain(const char* domain);
void qv_http_setCrashDataHost(const char* host);
// 1 when requests to the host (a ":port" ending ignored) use 443 and TLS.
int qv_http_isTrustedHost(const char* host);
// 1 when the host (a ":port" ending ignored) is in the web-service domain:
// its requests use TLS and may carry the account token.
int qv_http_isServiceHost(const char* host);

#ifdef __cplusplus
}
#endif

#endif
