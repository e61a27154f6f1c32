// HTTP/1.1 client connections for games and for the runtime's own requests.
// An HTTPConnection is a TCPConnection (net/tcp.h) with request and response
// state after it: it connects on its first request, carries at most one
// further request behind the running one, follows redirects (at most 10,
// each new host checked against the game's network permission) and hands
// the response to its owner through callbacks while it arrives. Socket work,
// parsing and the callbacks run on the host's network thread; the owner
// reads the body with qv_http_read on the game thread.
#ifndef QV_NET_HTTP_H
#define QV_NET_HTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <mutex>
#endif

#include "net/tcp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HTTPConnection HTTPConnection;

typedef int (*qv_httpResponseCallback)(HTTPConnection* connection, int status, const char* data, size_t length,
                                       int contentLength);
typedef int (*qv_httpBodyProvider)(HTTPConnection* connection, char* buffer, int size, int offset);
typedef int (*qv_httpRequestCompleteCallback)(HTTPConnection* connection);
typedef void (*qv_httpHeaderCallback)(HTTPConnection* connection, const char* name, const char* value);
typedef void (*qv_httpHeadersReadCallback)(HTTPConnection* connection, int status);
typedef void (*qv_httpClosedCallback)(HTTPConnection* connection);

typedef struct HTTPRequestSlot {
    char* method;
    char* path;
    char* headers;
    int headersLength;
    char* body;
    int bodyLength;
    int rangeStart;
    int rangeEnd;
    // The account token, read on the game thread when the request was made
    // (only for a web-service request over TLS by a system game or the
    // runtime's own queue); wiped when the slot is freed or the host changes.
    char* token;
} HTTPRequestSlot;

enum {
    kHTTPIdle = 0,
    kHTTPConnecting = 1,
    kHTTPConnected = 2,
    kHTTPSending = 3,
    kHTTPReadingHeaders = 4,
    kHTTPReadingBody = 5,
    kHTTPComplete = 6,
};

enum { kHTTPMaxRedirects = 10 };

// How far qv_http_read has come through a chunked body.
enum {
    kChunkSizeLine = 0,
    kChunkData = 1,
    kChunkEnd = 2,       // the CR LF after a chunk's data
    kChunkTrailers = 3,  // the lines after the zero-size chunk
    kChunkDone = 4,
};

#ifdef __cplusplus
struct HTTPConnection {
    TCPConnection tcp;
    HTTPConnection* nextQuery;
    HTTPRequestSlot current;
    HTTPRequestSlot pending;
    char* signature;
    uint32_t timestamp;
    std::atomic<uint8_t> keepAlive;  // set by the owner, read when a request goes out
    std::atomic<uint8_t> serverKeepAlive;
    uint8_t saveResponseHeaders;
    std::atomic<uint8_t> aborted;
    std::atomic<uint8_t> reconnecting;
    char** savedHeaders;
    int savedHeaderCount;
    std::atomic<int> state;
    std::atomic<int> responseStatus;
    uint8_t contentLengthKnown;
    int transferMode;
    char* location;
    std::atomic<int> contentLength;
    std::atomic<int> bytesRead;
    // The body bytes still to come (a chunk's, in chunked mode): the game
    // thread's reads and the network thread's completion checks share it.
    std::atomic<int> bodyRemaining;
    qv_httpBodyProvider bodyProvider;
    // The owner may set these three while a response arrives (a game sets
    // its callbacks at any time), so the network thread loads them.
    std::atomic<qv_httpResponseCallback> responseCallback;
    std::atomic<uint8_t> responseCallbackPaused;
    std::atomic<qv_httpRequestCompleteCallback> requestCompleteCallback;
    qv_httpHeaderCallback headerCallback;
    std::atomic<qv_httpHeadersReadCallback> headersReadCallback;
    qv_httpClosedCallback closedCallback;
    // The runtime's own queue sets this: its requests skip the permission
    // check and may carry the account token.
    uint8_t runtimeQuery;
    int redirects;            // redirects followed for the current request
    uint8_t requestHeld;      // the running request's reference is held
    int socketRefs;           // references held for sockets whose end is not handled yet
    // Held by qv_http_read, and by the network thread while it drops the
    // rest of a finished body, so the read buffer has one consumer at a time.
    std::mutex readLock;
    // The response could not be used: qv_http_read hands out none of the
    // bytes that came with it, only the error.
    std::atomic<uint8_t> responseError;
    // The socket cannot carry the next request (its stream is not at a
    // response boundary): a promoted request takes a fresh one.
    std::atomic<uint8_t> mustReconnect;
    std::atomic<int> chunkState;
    std::atomic<uint8_t> recheckQueued;   // a completion re-check waits on the network thread
    std::atomic<uint8_t> continuePending; // the owner's complete callback returned 0: it goes on later
    uint8_t sawStatusLine;                // the response's first line was a status line
    uint8_t sawHeaderLine;                // any line of the response came
    // The response time-out (network thread, under the armed-list lock):
    // when nothing is received for the first-byte or idle time-out since
    // armedAt, the request ends. The time-out is read at each check, so a
    // change of the setting reaches a wait that has begun.
    uint8_t armed;
    uint8_t firstByteWait;
    uint32_t armedAt;
    HTTPConnection* nextArmed;
};
#endif

typedef struct URLParts {
    char* host;
    char* path;
    int port;
    int tls;
} URLParts;

HTTPConnection* qv_http_new(const char* host, int port, int tls);
HTTPConnection* qv_http_retain(HTTPConnection* connection);
void qv_http_release(HTTPConnection* connection);
int qv_http_requestPath(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                        int headersLength, const char* body, int bodyLength);
// The two halves of a request on an idle connection, for the runtime's
// request queue: prepare (the caller's thread, which reads the account
// token) puts the request into the current slot; start queues it on the
// network thread (any thread; 0 queued, else the queueing error).
int qv_http_prepareRequest(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                           int headersLength, const char* body, int bodyLength);
int qv_http_startRequest(HTTPConnection* connection);
// From the request-complete callback that returned 0 (the running request is
// still held): sends the current request again, on a new socket when the
// old one was dropped (qv_http_resetConnection).
int qv_http_restartRequest(HTTPConnection* connection);
// For an owner whose request-complete callback returned 0 to look at the
// response first (on another thread): the connection goes on as it would
// have (the next request waiting behind this one goes out, after the rest
// of this body is dropped; else the socket closes). Any thread.
int qv_http_continue(HTTPConnection* connection);
void qv_http_close(HTTPConnection* connection);
int qv_http_read(HTTPConnection* connection, void* buffer, size_t length);
size_t qv_http_getBytesAvailable(HTTPConnection* connection);
void qv_http_getProgress(HTTPConnection* connection, int* bytesRead, int* contentLength);
int qv_http_getRepsonseStatus(HTTPConnection* connection);
int qv_http_getError(HTTPConnection* connection);
char** qv_http_getResponseHeaders(HTTPConnection* connection);

void qv_http_setKeepAlive(HTTPConnection* connection, int flag);
void qv_http_setByteRange(HTTPConnection* connection, int start, int end);
void qv_http_setSaveResponseHeaders(HTTPConnection* connection, int flag);
void qv_http_setBodyProvider(HTTPConnection* connection, qv_httpBodyProvider provider);
void qv_http_setResponseCallback(HTTPConnection* connection, qv_httpResponseCallback callback);
void qv_http_setResponseCallbackPaused(HTTPConnection* connection, int paused);
void qv_http_setHeaderCallback(HTTPConnection* connection, qv_httpHeaderCallback callback);
void qv_http_setHeadersReadCallback(HTTPConnection* connection, qv_httpHeadersReadCallback callback);
void qv_http_setRequestCompleteCallback(HTTPConnection* connection, qv_httpRequestCompleteCallback callback);
void qv_http_setConnectionClosedCallback(HTTPConnection* connection, qv_httpClosedCallback callback);
void qv_http_setUserdata(HTTPConnection* connection, void* userdata);
void* qv_http_getUserdata(HTTPConnection* connection);
void qv_http_setConnectTimeout(HTTPConnection* connection, int ms);
void qv_http_setReadTimeout(HTTPConnection* connection, int ms);
int qv_http_setReadBufferSize(HTTPConnection* connection, int size);
void qv_http_resetConnection(HTTPConnection* connection);

URLParts* qv_url_parse(const char* text);
void qv_url_free(URLParts* parts);

// The web-service domain (a setting; empty: no request counts as one).
void vesk_setServiceDomain(const char* domain);
int vesk_isVeskRequest(const char* host, const char* path);
// The domain itself, or a name longer than "." + domain that ends in it.
int vesk_isServiceDomainHost(const char* host);

// The simple-request queue's reset, run by qv_tcp_resetConnections
// (net/simple_http.h).
void qv_http_resetState(void);

#ifdef __cplusplus
}
#endif

#endif
