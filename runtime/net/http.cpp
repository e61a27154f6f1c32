/*
 * Runs HTTP/1.1 requests over a TCP connection, with one request in progress and one waiting
 * behind it. The caller's thread fills a slot and queues startQuery; on the network thread
 * tryQuery opens or reuses the socket and sends, handleHTTPResponse parses what arrives, and
 * completeRequest tells the owner, then sends the pending request or closes. The atomic state
 * decides which step may act, and counted references keep the record alive while a request or a
 * socket needs it. The last part parses URLs and recognises the service's hosts.
 */
#include "net/http.h"

#include <ctype.h>
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <new>
#include <string>

#include "base/system_reads.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace {

// Guards the hand-over of the pending request slot between the game thread
// (which fills it) and the network thread (which promotes it).
std::mutex& slotLock()
{
    static std::mutex lock;
    return lock;
}

// Guards serviceDomain, which is read on the game thread by requestToken and on the network thread
// by sendRequest.
std::mutex& domainLock()
{
    static std::mutex lock;
    return lock;
}
std::string& serviceDomain()
{
    static std::string domain;
    return domain;
}

// The response time-outs (milliseconds).
int firstByteTimeout()
{
    // httpTick asks anew at each look, so a changed setting also applies to waits already running.
    int ms = 0;
    qv_net_getTimeouts(nullptr, &ms, nullptr);
    return ms;
}
int idleTimeout()
{
    int ms = 0;
    qv_net_getTimeouts(nullptr, nullptr, &ms);
    return ms;
}

// Connections whose response time-out runs. Armed and disarmed on the
// network thread; a stop may disarm from the thread that stops.
std::recursive_mutex& armedLock()
{
    static std::recursive_mutex lock;
    return lock;
}
// Linked through nextArmed. A connection is on the list exactly while its armed flag is 1, and
// both change together under armedLock.
HTTPConnection* armedList = nullptr;

// Network thread only.
char headerBuffer[1040];
// One byte longer than the longest header line, for the NUL that takeLine adds.
char lineBuffer[4097];

// Counts the bytes before the "\n", a "\r" included.
constexpr int kMaxHeaderLine = 4096;

TCPConnection* tcpOf(HTTPConnection* connection) { return &connection->tcp; }

// For tokens and saved header text, so that their contents do not stay behind in freed memory. The
// text must be NUL-terminated, as strlen gives the size to clear.
void wipeAndFree(char* text)
{
    if (text == nullptr) return;
    qv_zeroize(text, strlen(text));
    qv_free(text);
}

// Leaves the slot zeroed. The null method matters: it is how the pending slot is recognised as
// empty.
void freeSlot(HTTPRequestSlot* slot)
{
    qv_free(slot->method);
    qv_free(slot->path);
    if (slot->headers != nullptr) {
        qv_zeroize(slot->headers, static_cast<size_t>(slot->headersLength));
        qv_free(slot->headers);
    }
    qv_free(slot->body);
    wipeAndFree(slot->token);
    memset(slot, 0, sizeof *slot);
}

// Also resets the count, so the next response starts a fresh list.
void freeSavedHeaders(HTTPConnection* connection)
{
    if (connection->savedHeaders == nullptr) return;
    for (int i = 0; i < connection->savedHeaderCount; ++i) wipeAndFree(connection->savedHeaders[i]);
    qv_free(connection->savedHeaders);
    connection->savedHeaders = nullptr;
    connection->savedHeaderCount = 0;
}

bool startsWithNoCase(const char* text, size_t length, const char* prefix)
{
    size_t n = strlen(prefix);
    // The length is checked first because a line inside a header block has no NUL of its own;
    // without it the compare could run on into the next line.
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// Does the header block hold an "Authorization:" line (any case)?
bool hasAuthorization(const char* headers, int length)
{
    // Matches at the start of a line only, and a last line without a "\n" is looked at too.
    const char* p = headers;
    const char* end = headers + length;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        size_t lineLength = static_cast<size_t>((lineEnd != nullptr ? lineEnd : end) - p);
        if (startsWithNoCase(p, lineLength, "authorization:")) return true;
        if (lineEnd == nullptr) break;
        p = lineEnd + 1;
    }
    return false;
}

// Removes "Authorization:" lines from a slot's header block (a hop to
// another host, port or scheme must not carry the caller's credentials).
void dropAuthorization(HTTPRequestSlot* slot)
{
    if (slot->headers == nullptr) return;
    // Compacts the block in place: out trails p, and each kept line slides down to it. Source and
    // target may overlap, hence memmove. With "A: 1", "Authorization: x" and "B: 2", each ended by
    // CR LF, 30 bytes shrink to 12.
    char* out = slot->headers;
    const char* p = slot->headers;
    const char* end = slot->headers + slot->headersLength;
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = lineEnd != nullptr ? lineEnd + 1 : end;
        size_t lineLength = static_cast<size_t>(next - p);
        if (!startsWithNoCase(p, lineLength, "authorization:")) {
            memmove(out, p, lineLength);
            out += lineLength;
        }
        p = next;
    }
    int kept = static_cast<int>(out - slot->headers);
    // The tail still holds the old bytes, credentials possibly among them, so it is cleared before
    // the length forgets it.
    qv_zeroize(out, static_cast<size_t>(slot->headersLength - kept));
    slot->headersLength = kept;
}

// Port 0 stands for the scheme's usual port.
int defaultPort(int port, int tls) { return port != 0 ? port : (tls ? 443 : 80); }

void disarm(HTTPConnection* connection)
{
    std::lock_guard<std::recursive_mutex> guard(armedLock());
    if (!connection->armed) return;
    // Walks the links rather than the records, so taking out the head needs no case of its own. A
    // connection that is not armed returned above, which lets callers disarm freely.
    for (HTTPConnection** link = &armedList; *link != nullptr; link = &(*link)->nextArmed) {
        if (*link == connection) {
            *link = connection->nextArmed;
            break;
        }
    }
    connection->nextArmed = nullptr;
    connection->armed = 0;
}

void httpTick(void*);

// (Re)starts the response time-out: nothing received for ms from now ends
// the request.
void arm(HTTPConnection* connection, bool firstByte)
{
    qv_network_setTickCallback(httpTick, nullptr);
    std::lock_guard<std::recursive_mutex> guard(armedLock());
    connection->armedAt = qv_getCurrentTimeMillis();
    connection->firstByteWait = firstByte ? 1 : 0;
    // Already on the list: the new start time is enough, and linking it a second time would make
    // the list loop.
    if (connection->armed) return;
    connection->armed = 1;
    connection->nextArmed = armedList;
    armedList = connection;
}

void dropRequest(HTTPConnection* connection)
{
    disarm(connection);
    // requestHeld stands for the one reference a running request owns. Several paths may end the
    // same request, and the flag makes sure the reference is dropped once. It is cleared before
    // the release, which may free the record.
    if (!connection->requestHeld) return;
    connection->requestHeld = 0;
    qv_http_release(connection);
}

void dropSocket(HTTPConnection* connection)
{
    // socketRefs counts the opened sockets whose end has not been dealt with; tryQuery takes one
    // reference for each, and this gives one back.
    if (connection->socketRefs <= 0) return;
    connection->socketRefs--;
    qv_http_release(connection);
}

void completeRequest(HTTPConnection* connection);

// The owner's callbacks, loaded once per call (the owner may change them
// meanwhile). Without a request-complete callback the request goes on (1);
// without a response callback nothing is consumed (0).
int callRequestComplete(HTTPConnection* connection)
{
    qv_httpRequestCompleteCallback callback = connection->requestCompleteCallback.load();
    int result = callback != nullptr ? callback(connection) : 1;
    // The owner goes on later (qv_http_continue, or a restart).
    if (result == 0) connection->continuePending.store(1);
    return result;
}

void startQuery(void* data);

// The request waiting in the pending slot starts, on a new socket, when the
// connection is idle (and the owner has not closed it).
void startPendingFromIdle(HTTPConnection* connection)
{
    bool start = false;
    {
        // The state change and the move of the slot happen under one lock, so qv_http_requestPath
        // on another thread cannot start a request from the same idle state.
        std::lock_guard<std::mutex> guard(slotLock());
        int expected = kHTTPIdle;
        if (!connection->aborted.load() && connection->pending.method != nullptr &&
            connection->state.compare_exchange_strong(expected, kHTTPConnecting)) {
            freeSlot(&connection->current);
            // The copy hands the strings over to current. Pending is then zeroed, not freed, so
            // each string keeps a single owner.
            connection->current = connection->pending;
            memset(&connection->pending, 0, sizeof connection->pending);
            connection->redirects = 0;
            connection->tcp.error.store(0);
            start = true;
        }
    }
    // The query starts after the lock is released: it can call the owner back, and a request made
    // from there takes the same non-recursive lock.
    if (!start) return;
    connection->requestHeld = 1;
    qv_http_retain(connection);
    startQuery(connection);
}

bool noSocketEndToCome(HTTPConnection* connection)
{
    // When this holds, no finishHTTPRequest is on its way to set the connection idle, so the
    // caller has to do it.
    return connection->tcp.handle.load() < 0 && connection->socketRefs <= 0;
}

// The request ended and no socket end follows: the connection is idle
// again, and a request waiting behind it goes out unless the owner looks
// at the end first (it goes on with qv_http_continue).
void settleIdle(HTTPConnection* connection)
{
    connection->state.store(kHTTPIdle);
    if (!connection->continuePending.load()) startPendingFromIdle(connection);
}

int callResponse(HTTPConnection* connection, int status, const char* data, size_t length, int contentLength)
{
    qv_httpResponseCallback callback = connection->responseCallback.load();
    return callback != nullptr ? callback(connection, status, data, length, contentLength) : 0;
}
void tryQuery(HTTPConnection* connection);
void handleHTTPResponse(void* userdata);

// The request ends before a response: error stored, owner told, socket shut.
void failQuery(HTTPConnection* connection, int line, int code)
{
    printf("query error line %d,%d: %s\n", line, code, netError(code));
    // Keeps the record alive through the callbacks and through dropRequest, whose release could
    // otherwise be the last one.
    qv_http_retain(connection);
    disarm(connection);
    connection->tcp.error.store(code);
    // The error is stored before this call so that the owner can read it from its callback. With a
    // socket open the closed callback comes later, through finishHTTPRequest; without one it is
    // called from here.
    callRequestComplete(connection);
    if (connection->tcp.handle.load() >= 0)
        qv_tcp_closeFromNetworkTask(tcpOf(connection));
    else if (connection->closedCallback != nullptr)
        connection->closedCallback(connection);
    dropRequest(connection);
    if (noSocketEndToCome(connection)) settleIdle(connection);
    qv_http_release(connection);
}

// A request that ends while no socket is open (or whose socket's end is
// already handled) gets no socket end: its owner hears the end from here.
void closedWithoutSocket(HTTPConnection* connection)
{
    if (connection->tcp.handle.load() < 0 && connection->socketRefs <= 0 && connection->closedCallback != nullptr)
        connection->closedCallback(connection);
}

void endAborted(HTTPConnection* connection)
{
    // Differs from failQuery in that it stores no error of its own and does not start a pending
    // request: the owner gave the connection up. The reference guards the record during the
    // callbacks, as there.
    qv_http_retain(connection);
    connection->aborted.store(1);
    qv_tcp_closeFromNetworkTask(tcpOf(connection));
    callRequestComplete(connection);
    closedWithoutSocket(connection);
    dropRequest(connection);
    if (noSocketEndToCome(connection)) connection->state.store(kHTTPIdle);
    qv_http_release(connection);
}

int sendAll(HTTPConnection* connection, const void* data, size_t length)
{
    if (length == 0) return 0;
    int handle = connection->tcp.handle.load();
    if (handle < 0) return kNetConnectionClosed;
    int result = qv_network_send(handle, data, length);
    // A byte count becomes 0, so callers can treat any nonzero result as an error.
    return result < 0 ? result : 0;
}

int appendLine(size_t* used, const char* format, ...) __attribute__((format(printf, 2, 3)));
int appendLine(size_t* used, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t room = sizeof headerBuffer - *used;
    int n = vsnprintf(headerBuffer + *used, room, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write, so n at or above room means the text was
    // cut. The line is then refused and used stays put, rather than half a line going out.
    if (n < 0 || static_cast<size_t>(n) >= room) return kNetBufferTooSmall;
    *used += static_cast<size_t>(n);
    return 0;
}

int sendRequest(HTTPConnection* connection)
{
    HTTPRequestSlot* slot = &connection->current;
    connection->state.store(kHTTPSending);
    connection->serverKeepAlive.store(0);

    // The request goes out in pieces, and the caller's headers and body are sent straight from the
    // slot. Only the lines built here must fit headerBuffer, so a very long path fails with
    // kNetBufferTooSmall.
    size_t used = 0;
    int result = appendLine(&used, "%s %s HTTP/1.1\r\n", slot->method, slot->path);
    // An IPv6 literal goes in brackets.
    if (result == 0)
        result = appendLine(&used, strchr(connection->tcp.host, ':') != nullptr ? "Host: [%s]\r\n" : "Host: %s\r\n",
                            connection->tcp.host);
    if (result == 0) result = appendLine(&used, "User-Agent: Quorvane/%s\r\n", "Sim");
    if (result != 0) return result;
    if ((result = sendAll(connection, headerBuffer, used)) != 0) return result;

    used = 0;
    // The conditions are tested again although requestToken checked them, because a redirect may
    // have changed the path since. An Authorization line from the caller wins over the token.
    if (slot->token != nullptr && connection->tcp.tls && vesk_isVeskRequest(connection->tcp.host, slot->path) &&
        !hasAuthorization(slot->headers != nullptr ? slot->headers : "", slot->headersLength)) {
        result = appendLine(&used, "Authorization: Token %s\r\n", slot->token);
    }
    if (result == 0 && connection->signature != nullptr) {
        result = appendLine(&used, "Timestamp: %u\r\n", connection->timestamp);
        if (result == 0) result = appendLine(&used, "Signature: %s\r\n", connection->signature);
    }
    if (result == 0) result = sendAll(connection, headerBuffer, used);
    // The buffer is shared by later requests. It is cleared before the result is looked at, so a
    // failed send does not leave the token in it either.
    qv_zeroize(headerBuffer, used);
    if (result != 0) return result;

    if (slot->headers != nullptr && slot->headersLength > 0) {
        // A NUL inside the block ends it early. The block's last line must carry its own line end,
        // since the next header is sent directly behind it.
        size_t length = strnlen(slot->headers, static_cast<size_t>(slot->headersLength));
        if ((result = sendAll(connection, slot->headers, length)) != 0) return result;
    }

    used = 0;
    if (slot->bodyLength != 0)
        result = appendLine(&used, "Content-Length: %d\r\n", slot->bodyLength);
    else
        result = appendLine(&used, connection->keepAlive.load() ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    // rangeEnd above 0 is what marks a range as set, and clearing it makes the range go out once.
    // Both ends are inclusive: 0 and 99 ask for the first 100 bytes.
    if (result == 0 && slot->rangeEnd > 0) {
        result = appendLine(&used, "Range: bytes=%i-%i\r\n", slot->rangeStart, slot->rangeEnd);
        slot->rangeEnd = 0;
    }
    if (result == 0) result = appendLine(&used, "\r\n");
    if (result != 0) return result;
    if ((result = sendAll(connection, headerBuffer, used)) != 0) return result;

    if (slot->bodyLength > 0) {
        if (slot->body != nullptr) {
            if ((result = sendAll(connection, slot->body, static_cast<size_t>(slot->bodyLength))) != 0) return result;
        } else if (connection->bodyProvider != nullptr) {
            char chunk[4096];
            int sent = 0;
            while (sent < slot->bodyLength) {
                // The provider is told how many bytes went out so far and returns how many it put
                // into chunk. With 0 or less the announced length cannot be met, so the request is
                // marked aborted and tryQuery ends it.
                int produced = connection->bodyProvider(connection, chunk, sizeof chunk, sent);
                if (produced <= 0) {
                    connection->aborted.store(1);
                    break;
                }
                // A count beyond the chunk's size must not make sendAll read past the array.
                if (produced > static_cast<int>(sizeof chunk)) produced = sizeof chunk;
                if ((result = sendAll(connection, chunk, static_cast<size_t>(produced))) != 0) return result;
                sent += produced;
            }
        }
    }
    return 0;
}

void tryQuery(HTTPConnection* connection)
{
    // Clears what the previous response left behind. It runs for a first request, for a redirect
    // and for a request that follows on the same socket, so a new per-response field needs its
    // reset here.
    disarm(connection);
    connection->aborted.store(0);
    connection->bodyRemaining = 0;
    connection->contentLength.store(0);
    connection->bytesRead.store(0);
    connection->responseError.store(0);
    connection->mustReconnect.store(0);
    connection->chunkState.store(kChunkSizeLine);
    connection->sawStatusLine = 0;
    connection->sawHeaderLine = 0;
    freeSavedHeaders(connection);

    TCPConnection* tcp = tcpOf(connection);
    if (tcp->handle.load() < 0) {
        connection->state.store(kHTTPConnecting);
        // The buffer has to exist first, as qv_network_open is given it to fill.
        if (!qv_tcp_takeReadBuffer(tcp)) {
            failQuery(connection, __LINE__, kNetOutOfMemory);
            return;
        }
        int handle = qv_network_open(nullptr, tcp->host, defaultPort(tcp->port, tcp->tls), tcp->tls,
                                     tcp->connectTimeout, tcp->readBuffer.load());
        if (handle < 0) {
            failQuery(connection, __LINE__, handle);
            return;
        }
        tcp->closedLocally.store(0);
        qv_tcp_didOpen(tcp, handle);
        connection->state.store(kHTTPConnected);
        // This reference belongs to the socket. finishHTTPRequest gives it back when the socket
        // ends, or dropSocketForReconnect when the socket is replaced.
        connection->socketRefs++;
        qv_http_retain(connection);
        // The owner may have closed the connection from its own thread while the socket was being
        // opened.
        if (connection->aborted.load()) {
            endAborted(connection);
            return;
        }
        connection->responseStatus.store(0);
        connection->contentLengthKnown = 0;
        connection->transferMode = 0;
        qv_free(connection->location);
        connection->location = nullptr;
        qv_network_setDataAvailableCallback(handle, handleHTTPResponse, connection);
    } else {
        connection->responseStatus.store(0);
        connection->contentLengthKnown = 0;
        connection->transferMode = 0;
        qv_free(connection->location);
        connection->location = nullptr;
    }

    int sent = sendRequest(connection);
    if (sent != 0) {
        failQuery(connection, __LINE__, sent);
        return;
    }
    // Set by a body provider that gave up, or by an owner that closed during the send.
    if (connection->aborted.load()) {
        endAborted(connection);
        return;
    }
    // From this state on arriving data is parsed; in an earlier state handleHTTPResponse would
    // close the socket instead.
    connection->state.store(kHTTPReadingHeaders);
    arm(connection, true);
}

void startQuery(void* data)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(data);
    int started = qv_network_start();
    if (started != 0) {
        connection->tcp.error.store(started);
        endAborted(connection);
        return;
    }
    // A close that came while this step was queued is seen here. It has to be tested before
    // tryQuery, which sets aborted back to 0.
    if (connection->aborted.load()) {
        endAborted(connection);
        return;
    }
    if (connection->tcp.tls) qv_network_ntp_sync();
    tryQuery(connection);
}

// Replaces the socket: its end must not end the request.
void dropSocketForReconnect(HTTPConnection* connection)
{
    TCPConnection* tcp = tcpOf(connection);
    int handle = tcp->handle.load();
    if (handle >= 0) {
        // The old slot's hooks go first: its end, whenever the driver lets
        // go of it, must not touch the record that now holds a new socket.
        // Its reference is dropped here instead.
        qv_network_setDataAvailableCallback(handle, nullptr, nullptr);
        qv_network_setClosedCallback(handle, nullptr, nullptr);
        qv_network_close(handle);
        // The negative handle is what makes tryQuery open a new socket.
        tcp->handle.store(-1);
        tcp->slot.store(-1);
        dropSocket(connection);
    } else if (connection->socketRefs > 0) {
        // The old socket ended already; its end is still queued.
        connection->reconnecting.store(1);
    }
    // Bytes of the old response must not be parsed as the start of the next one.
    RingBuffer* ring = tcp->readBuffer.load();
    if (ring != nullptr) RingBuffer_reset(ring);
}

// Takes the permission question to the game thread and the answer back. continueRedirect frees it,
// or the side that could not queue the next step.
struct RedirectCheck {
    HTTPConnection* connection;
    int allowed;
};

void continueRedirect(void* data)
{
    RedirectCheck* check = static_cast<RedirectCheck*>(data);
    HTTPConnection* connection = check->connection;
    // Both fields are copied out so that the record can be freed once, before the paths below
    // part.
    int allowed = check->allowed;
    qv_free(check);
    // The owner may have closed the connection while the question waited for the game thread.
    if (connection->aborted.load()) {
        endAborted(connection);
        return;
    }
    if (!allowed) {
        failQuery(connection, __LINE__, kNetPermissionDenied);
        return;
    }
    tryQuery(connection);
}

// Game thread: the permission list is the game's.
int checkRedirectPermission(void* data)
{
    RedirectCheck* check = static_cast<RedirectCheck*>(data);
    TCPConnection* tcp = tcpOf(check->connection);
    // tcp->host and tcp->port already name the redirect's target here. A system game is not asked.
    check->allowed = qv_isSystemGame() || qv_checkAccess(kAccessNetwork, tcp->host, tcp->port) == kAccessAllowed;
    if (qv_network_runCommand(continueRedirect, check) != 0) qv_free(check);
    return 0;
}

// True when the redirect was taken; false makes it the final response.
bool followRedirect(HTTPConnection* connection)
{
    // Without a location, or with the allowed number of hops used up, nothing has been changed yet
    // and the caller treats the response as final.
    if (connection->location == nullptr || connection->redirects >= kHTTPMaxRedirects) return false;
    URLParts* parts = qv_url_parse(connection->location);
    if (parts == nullptr) return false;
    connection->redirects++;
    TCPConnection* tcp = tcpOf(connection);

    // A location without a host stays on the endpoint. Otherwise host, port and scheme must all
    // match: going from https to http on the same host turns port 443 into 80, which makes it
    // another endpoint.
    bool sameEndpoint = parts->host == nullptr ||
                        (strcasecmp(parts->host, tcp->host) == 0 &&
                         parts->port == defaultPort(tcp->port, tcp->tls) && (parts->tls != 0) == (tcp->tls != 0));
    // The redirect's own body must leave the socket before it carries the
    // next response: only a body of known length already here can be
    // skipped; otherwise a fresh socket is taken.
    bool reuse = false;
    if (connection->serverKeepAlive.load() && sameEndpoint && connection->contentLengthKnown &&
        connection->transferMode == 1) {
        int waiting = static_cast<int>(qv_tcp_getBytesAvailable(tcp));
        int body = connection->contentLength.load();
        // With a length of 120 and 150 bytes waiting, 120 are dropped and the socket is kept; with
        // 100 waiting it is replaced.
        if (waiting >= body) {
            qv_tcp_consumeOutput(tcp, body);
            reuse = true;
        }
    }
    if (!reuse) dropSocketForReconnect(connection);

    bool newHost = false;
    if (parts->host != nullptr && !sameEndpoint) {
        newHost = strcasecmp(parts->host, tcp->host) != 0;
        qv_free(tcp->host);
        // The host string moves over to the connection. Clearing it in parts keeps qv_url_free
        // from freeing it; the path is handed over the same way further down.
        tcp->host = parts->host;
        parts->host = nullptr;
        tcp->port = parts->port;
        tcp->tls = parts->tls ? 1 : 0;
        // Credentials stay with the endpoint they were meant for.
        dropAuthorization(&connection->current);
        // Gone for the rest of this request: a later hop back to the first host goes without the
        // token.
        wipeAndFree(connection->current.token);
        connection->current.token = nullptr;
    }
    qv_free(connection->current.path);
    connection->current.path = parts->path;
    parts->path = nullptr;
    qv_url_free(parts);

    // A new host needs the game's permission, which only the game thread can look up, so the
    // request stops here until continueRedirect runs. The runtime's own queries go straight on.
    if (newHost && !connection->runtimeQuery) {
        RedirectCheck* check = static_cast<RedirectCheck*>(qv_malloc(sizeof(RedirectCheck)));
        if (check == nullptr) {
            failQuery(connection, __LINE__, kNetOutOfMemory);
            return true;
        }
        check->connection = connection;
        check->allowed = 0;
        // The wait for the game thread is not the server's delay, so the response time-out must
        // not run meanwhile.
        disarm(connection);
        connection->state.store(kHTTPConnecting);
        // If the question cannot be posted no answer will ever come, so the request ends here with
        // the error.
        if (!addRunloopCallbackForGeneration(tcp->generation, checkRedirectPermission, check)) {
            qv_free(check);
            failQuery(connection, __LINE__, kNetPermissionDenied);
        }
        return true;
    }
    tryQuery(connection);
    return true;
}

// Reads a decimal number after blanks; false when none is there or it does
// not fit an int.
bool parseNumber(const char* text, int* out)
{
    while (*text == ' ' || *text == '\t') ++text;
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    long long value = 0;
    while (isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text - '0');
        // Tested after each digit, so value cannot overflow a long long. A number that is too
        // large still returns true but leaves -1, so callers test for a negative value too:
        // "2147483647" is kept, "2147483648" gives -1.
        if (value > INT_MAX) {
            *out = -1;
            return true;
        }
        ++text;
    }
    *out = static_cast<int>(value);
    return true;
}

const char* skipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// One header line (NUL-terminated, no line end). False when the response
// cannot be used.
bool handleHeaderLine(HTTPConnection* connection, char* line, size_t length)
{
    const bool first = !connection->sawHeaderLine;
    connection->sawHeaderLine = 1;
    // The status is the number after the first blank: "HTTP/1.1 404 Not Found" gives 404. A line
    // without a readable number fails the response if it is the first one and is passed over later
    // on.
    if (strncasecmp(line, "HTTP", length < 4 ? length : 4) == 0 && length > 0) {
        const char* blank = strchr(line, ' ');
        if (blank != nullptr) {
            int status = 0;
            if (parseNumber(blank + 1, &status) && status >= 0) {
                connection->responseStatus.store(status);
                connection->sawStatusLine = 1;
            } else if (first) {
                return false;
            }
            return true;
        }
    }
    // An answer that does not open with a status line is not HTTP.
    if (first) return false;
    // A copy is cut at the colon, because the line itself is still needed whole by the checks
    // below.
    if ((connection->headerCallback != nullptr || connection->saveResponseHeaders == 1) &&
        strchr(line, ':') != nullptr) {
        char* copy = qv_strndup(line, length);
        if (copy != nullptr) {
            char* colon = strchr(copy, ':');
            *colon = 0;
            size_t nameLength = static_cast<size_t>(colon - copy);
            // Skips the colon and the blank behind it: "Name: x" gives "x". For "Name:" alone
            // there is nothing to skip to, so value points at the closing NUL, an empty string.
            const char* value = nameLength + 2 <= length ? colon + 2 : colon + (length - nameLength);
            if (connection->headerCallback != nullptr) connection->headerCallback(connection, copy, value);
            bool kept = false;
            if (connection->saveResponseHeaders == 1) {
                char* valueCopy = qv_strdup(value);
                // Room for this name, its value and the null entry that ends the list.
                char** grown = static_cast<char**>(qv_realloc(
                    connection->savedHeaders, sizeof(char*) * static_cast<size_t>(connection->savedHeaderCount + 3)));
                if (grown != nullptr && valueCopy != nullptr) {
                    connection->savedHeaders = grown;
                    // The cut copy stays in the list as the name. The value has its own copy, so
                    // that freeSavedHeaders can free each entry by itself.
                    grown[connection->savedHeaderCount++] = copy;
                    grown[connection->savedHeaderCount++] = valueCopy;
                    grown[connection->savedHeaderCount] = nullptr;
                    kept = true;
                } else {
                    // The reallocation worked and the old array is gone, so the new one must be
                    // kept even though this header is not added.
                    if (grown != nullptr) connection->savedHeaders = grown;
                    qv_free(valueCopy);
                }
            }
            if (!kept) wipeAndFree(copy);
        }
    }
    // A "Status:" header replaces the code taken from the status line.
    if (length > 7 && strncasecmp(line, "status:", 7) == 0) {
        int status = 0;
        if (parseNumber(line + 7, &status)) {
            if (status >= 0) connection->responseStatus.store(status);
            return true;
        }
    }
    if (length >= 15 && strncasecmp(line, "content-length:", 15) == 0) {
        // Digits and nothing else (blanks around them aside): a sign, a
        // fraction or a value beyond an int makes the length unusable.
        int value = 0;
        // A length too large for an int comes back as -1 and is refused here. The test further
        // down then rejects text after the digits, so "1.5" fails the response while "12" with
        // blanks around it passes.
        if (!parseNumber(line + 15, &value) || value < 0) return false;
        const char* end = skipBlanks(line + 15);
        while (isdigit(static_cast<unsigned char>(*end))) ++end;
        if (*skipBlanks(end) != 0) return false;
        connection->contentLength.store(value);
        connection->contentLengthKnown = 1;
        // transferMode is 0 while nothing is known, 1 for a plain body, 2 for chunked and -1 for
        // an encoding not handled here. Setting 1 only from 0 lets a chunked header win whichever
        // of the two lines comes first.
        if (connection->transferMode == 0) connection->transferMode = 1;
        return true;
    }
    if (length >= 10 && strncasecmp(line, "location:", 9) == 0) {
        // A repeated header replaces the earlier one. endOfHeaders uses the value once all headers
        // are in, and only for a redirect status.
        qv_free(connection->location);
        connection->location = qv_strdup(skipBlanks(line + 9));
        return true;
    }
    if (length >= 19 && strncasecmp(line, "transfer-encoding:", 18) == 0) {
        const char* value = skipBlanks(line + 18);
        size_t n = strlen(value);
        if (n > 0 && strncasecmp(value, "chunked", n) == 0 && n <= 7)
            connection->transferMode = 2;
        else if (n > 0 && strncasecmp(value, "identity", n) == 0 && n <= 8)
            connection->transferMode = 1;
        else
            connection->transferMode = -1;
        return true;
    }
    // The whole line must match, in any case, with its 22 characters and nothing more.
    // followRedirect needs this flag before it reuses the socket.
    if (length > 0 && length <= 22 && strncasecmp(line, "connection: keep-alive", length) == 0 && length == 22)
        connection->serverKeepAlive.store(1);
    return true;
}

// Takes one complete line off the read buffer into lineBuffer. 1 a line,
// 0 none complete yet, -1 a line too long.
int takeLine(HTTPConnection* connection, size_t* length)
{
    TCPConnection* tcp = tcpOf(connection);
    int newline = qv_tcp_findByte(tcp, '\n');
    // With more than 4096 bytes and no "\n" among them the line is bound to be too long, so there
    // is no point in waiting. Up to that amount its end may still arrive.
    if (newline < 0) return qv_tcp_getBytesAvailable(tcp) > static_cast<size_t>(kMaxHeaderLine) ? -1 : 0;
    if (newline > kMaxHeaderLine) return -1;
    int copied = 0;
    // The buffer is a ring, so a line can lie in two pieces: a 30-byte line that starts 20 bytes
    // before the ring's end is copied as 20 and then 10.
    while (copied < newline) {
        int contiguous = qv_tcp_getContiguousBytesAvailable(tcp);
        int piece = newline - copied < contiguous ? newline - copied : contiguous;
        if (piece <= 0) break;
        memcpy(lineBuffer + copied, qv_tcp_getReadPointer(tcp), static_cast<size_t>(piece));
        qv_tcp_consumeOutput(tcp, piece);
        copied += piece;
    }
    qv_tcp_consumeOutput(tcp, 1);  // the "\n"
    // Lines ended by CR LF and by a bare LF are both accepted.
    if (copied > 0 && lineBuffer[copied - 1] == '\r') --copied;
    lineBuffer[copied] = 0;
    *length = static_cast<size_t>(copied);
    return 1;
}

// The response ends with an error. withoutBody: none of the bytes that came
// are body (headers that could not be parsed, an answer that is not HTTP),
// so the owner's reads get the error instead. A request waiting behind it
// still goes out, on a fresh socket.
void endWithError(HTTPConnection* connection, int code, bool withoutBody)
{
    connection->tcp.error.store(code);
    if (withoutBody) connection->responseError.store(1);
    // Makes drainBody refuse the socket, so that the next request cannot run into the rest of this
    // response.
    connection->mustReconnect.store(1);
    completeRequest(connection);
}

bool socketClosed(HTTPConnection* connection) { return connection->tcp.handle.load() < 0; }

void endOfHeaders(HTTPConnection* connection)
{
    int status = connection->responseStatus.load();
    if (status == 301 || status == 302 || status == 303 || status == 307) {
        // A redirect that is not followed is the final response; past the
        // limit, or with a location that cannot be read, it says so.
        if (connection->location != nullptr && connection->redirects >= kHTTPMaxRedirects)
            connection->tcp.error.store(kNetErrorResponse);
        else if (followRedirect(connection))
            return;
        else if (connection->location != nullptr)
            connection->tcp.error.store(kNetBadResponse);
    }
    // Reached for the final response alone; a redirect that was followed has returned above, so
    // the owner does not hear of it.
    if (qv_httpHeadersReadCallback headersRead = connection->headersReadCallback.load()) headersRead(connection, status);
    // Settles how the body ends. After this, mode 1 means a known length counted down in
    // bodyRemaining; an identity encoding without a length goes back to 0, where the body lasts
    // until the socket ends.
    if (connection->transferMode == 0 && connection->contentLengthKnown) {
        connection->transferMode = 1;
        connection->bodyRemaining = connection->contentLength.load();
    } else if (connection->transferMode == 1 && connection->contentLengthKnown) {
        connection->bodyRemaining = connection->contentLength.load();
    } else if (connection->transferMode == 1) {
        connection->transferMode = 0;
    }
    connection->state.store(kHTTPReadingBody);
    TCPConnection* tcp = tcpOf(connection);
    // An empty body brings no bytes for readBody to hand over, so the response callback hears of
    // it here, with null data and length 0.
    if (connection->contentLength.load() == 0 && connection->contentLengthKnown &&
        connection->responseCallback != nullptr && !connection->responseCallbackPaused.load())
        callResponse(connection, status, nullptr, 0, 0);
    (void)tcp;
}

bool callbackActive(HTTPConnection* connection)
{
    // When this is false the body stays in the read buffer for the owner's qv_http_read.
    return connection->responseCallback != nullptr && !connection->responseCallbackPaused.load();
}

void readBody(HTTPConnection* connection)
{
    TCPConnection* tcp = tcpOf(connection);
    int status = connection->responseStatus.load();
    // With a callback the bytes are pushed to it as they come. Without one nothing is taken here:
    // a body of known length counts as complete as soon as all of it is buffered, possibly before
    // the owner has read any.
    if (callbackActive(connection)) {
        while (!connection->aborted.load()) {
            if (connection->transferMode == 1 && connection->bodyRemaining <= 0) break;
            int contiguous = qv_tcp_getContiguousBytesAvailable(tcp);
            if (contiguous <= 0) break;
            // What lies beyond the body belongs to the next response and must not reach the
            // callback.
            if (connection->transferMode == 1 && contiguous > connection->bodyRemaining)
                contiguous = connection->bodyRemaining;
            const char* data = reinterpret_cast<const char*>(qv_tcp_getReadPointer(tcp));
            int consumed = callResponse(connection, status, data, static_cast<size_t>(contiguous),
                                                        connection->contentLength.load());
            // A callback that takes nothing is asked up to four more times, 100 ms apart, so it
            // can hold the network thread for about 400 ms for one piece.
            for (int retry = 0; consumed == 0 && retry < 4 && callbackActive(connection); ++retry) {
                delay(100);
                consumed = callResponse(connection, status, data, static_cast<size_t>(contiguous),
                                                        connection->contentLength.load());
            }
            // A negative result is the callback's way to give up the rest of the response.
            if (consumed < 0) {
                connection->aborted.store(1);
                break;
            }
            if (consumed == 0) return;  // wait for more data
            // A callback that claims more than it was given must not make the buffer skip bytes it
            // never saw or push bodyRemaining below 0.
            if (consumed > contiguous) consumed = contiguous;
            qv_tcp_consumeOutput(tcp, consumed);
            connection->bodyRemaining -= consumed;
        }
        if (connection->aborted.load()) {
            completeRequest(connection);
            return;
        }
        if (connection->transferMode == 1 && connection->bodyRemaining <= 0) {
            completeRequest(connection);
            return;
        }
    } else if (connection->transferMode == 1) {
        if (static_cast<int>(qv_tcp_getBytesAvailable(tcp)) >= connection->bodyRemaining) {
            completeRequest(connection);
            return;
        }
    }
    // The owner's reads took a chunked body to its end.
    if (connection->transferMode == 2 && connection->chunkState.load() == kChunkDone) {
        completeRequest(connection);
        return;
    }
    // With no known length and no chunks, the socket's end is the normal end of the body.
    if (socketClosed(connection)) {
        // A body of known length that the socket ended short of is an error,
        // not a complete response.
        if (connection->transferMode == 1 && connection->tcp.error.load() == 0 &&
            static_cast<int>(qv_tcp_getBytesAvailable(tcp)) < connection->bodyRemaining)
            connection->tcp.error.store(kNetConnectionClosed);
        completeRequest(connection);
    }
}

void handleHTTPResponse(void* userdata)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(userdata);
    int state = connection->state.load();
    // The response was already reported. Further bytes stay in the buffer, where drainBody or a
    // reconnect deals with them.
    if (state == kHTTPComplete) return;
    if (state < kHTTPReadingHeaders) {
        qv_tcp_closeFromNetworkTask(tcpOf(connection));
        dropRequest(connection);
        return;
    }
    // Something came (or the owner read): the pause starts again.
    if (connection->armed) arm(connection, false);
    if (state == kHTTPReadingHeaders) {
        for (;;) {
            size_t length = 0;
            int got = takeLine(connection, &length);
            if (got < 0) {
                endWithError(connection, kNetBadResponse, true);
                return;
            }
            // The part of the line that came stays in the read buffer, and parsing resumes from it
            // when more data arrives.
            if (got == 0) {
                if (!socketClosed(connection)) return;
                // The socket ended: the headers count as ended, if there
                // were any.
                if (!connection->sawStatusLine) {
                    endWithError(connection, connection->sawHeaderLine || qv_tcp_getBytesAvailable(tcpOf(connection)) > 0
                                                 ? kNetBadResponse
                                                 : kNetConnectionClosed,
                                 true);
                    return;
                }
                break;
            }
            // Empty lines before the status line are skipped.
            if (length == 0 && !connection->sawHeaderLine) continue;
            if (length == 0) break;
            if (!handleHeaderLine(connection, lineBuffer, length)) {
                endWithError(connection, kNetBadResponse, true);
                return;
            }
        }
        endOfHeaders(connection);
        // A followed redirect, or a callback, may have moved the connection on, and then the
        // buffer no longer holds this response's body.
        if (connection->state.load() != kHTTPReadingBody) return;
    }
    readBody(connection);
}

// Moves the pending request into the current slot; false when none waits
// (or the owner closed the connection).
bool promotePending(HTTPConnection* connection)
{
    if (connection->aborted.load()) return false;
    // Moves the slot as startPendingFromIdle does, but without a retain: the finished request's
    // reference is still held and passes to the promoted one.
    std::lock_guard<std::mutex> guard(slotLock());
    if (connection->pending.method == nullptr) return false;
    freeSlot(&connection->current);
    connection->current = connection->pending;
    memset(&connection->pending, 0, sizeof connection->pending);
    connection->redirects = 0;
    connection->tcp.error.store(0);
    return true;
}

// Drops what is left of the finished response's body, so that the next
// response is read from its first byte; false when the socket cannot be
// brought to that point (a body that ends only with the socket, a chunked
// body not read to its end, bytes still to come, a broken response).
bool drainBody(HTTPConnection* connection)
{
    TCPConnection* tcp = tcpOf(connection);
    if (connection->mustReconnect.load() || connection->responseError.load()) return false;
    // The owner may be inside qv_http_read on another thread, which lowers the same bodyRemaining
    // and takes bytes from the same buffer.
    std::lock_guard<std::mutex> guard(connection->readLock);
    switch (connection->transferMode) {
    case 1: {
        int remaining = connection->bodyRemaining;
        if (remaining <= 0) return true;
        // With 40 bytes left and at least 40 waiting they are dropped and the socket can be
        // reused; with 25 waiting it cannot.
        if (static_cast<int>(qv_tcp_getBytesAvailable(tcp)) < remaining) return false;
        qv_tcp_consumeOutput(tcp, remaining);
        connection->bodyRemaining = 0;
        return true;
    }
    case 2: return connection->chunkState.load() == kChunkDone;
    default: return false;
    }
}

// After the owner's request-complete callback: the next request goes out
// (on this socket when it is at a response boundary, else on a new one), or
// the socket closes.
void continueAfterComplete(HTTPConnection* connection)
{
    // No request waits, or the owner closed the connection, so the socket is not kept open.
    if (!promotePending(connection)) {
        qv_tcp_closeFromNetworkTask(tcpOf(connection));
        dropRequest(connection);
        return;
    }
    // drainBody has to run before tryQuery, which resets the counters and modes that describe the
    // finished body.
    if (connection->tcp.handle.load() >= 0 && !drainBody(connection)) dropSocketForReconnect(connection);
    // A socket that ended already has its end still queued: that end must
    // not end the promoted request.
    if (connection->tcp.handle.load() < 0 && connection->socketRefs > 0) connection->reconnecting.store(1);
    tryQuery(connection);
}

void completeRequest(HTTPConnection* connection)
{
    disarm(connection);
    // Set before the owner is called, so that data still arriving is ignored. qv_http_read accepts
    // this state, so the buffered body can be read from the callback and after it.
    connection->state.store(kHTTPComplete);
    // A callback that returns 0 parks the connection here, with its request reference held, until
    // qv_http_continue or a restart.
    if (!callRequestComplete(connection)) return;
    continueAfterComplete(connection);
}

void continueStep(void* data)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(data);
    // Cleared first: while it is set, the end of a socket does not start the pending request.
    connection->continuePending.store(0);
    int state = connection->state.load();
    if (state == kHTTPComplete) {
        continueAfterComplete(connection);
    } else if (state == kHTTPIdle) {
        // The socket ended while the owner looked at the response: a request
        // waiting behind it starts on a new one.
        startPendingFromIdle(connection);
    }
    // Gives back the reference that qv_http_continue took for this step.
    qv_http_release(connection);
}

// Looks at the response again (network thread) after the owner's read
// changed what completes it.
void recheckStep(void* data)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(data);
    // Cleared before the look, so that a read which changes something during it can queue another
    // one.
    connection->recheckQueued.store(0);
    int state = connection->state.load();
    if (state == kHTTPReadingHeaders || state == kHTTPReadingBody) handleHTTPResponse(connection);
    qv_http_release(connection);
}

void queueRecheck(HTTPConnection* connection)
{
    // The exchange keeps at most one recheck queued, however many reads ask for it.
    if (connection->state.load() != kHTTPReadingBody || connection->recheckQueued.exchange(1)) return;
    // Taken before queueing, because the network thread may run the step at once. recheckStep
    // releases it, or the failure path below.
    qv_http_retain(connection);
    if (qv_network_runCommand(recheckStep, connection) != 0) {
        connection->recheckQueued.store(0);
        qv_http_release(connection);
    }
}

// The response time-outs (network thread).
void httpTick(void*)
{
    // Expired connections are collected under the lock and ended after it, since ending them calls
    // the owners back. At most eight are taken per tick; the rest stay on the list for the next
    // one.
    HTTPConnection* expired[8];
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(armedLock());
        uint32_t now = qv_getCurrentTimeMillis();
        HTTPConnection** link = &armedList;
        while (*link != nullptr && count < 8) {
            HTTPConnection* connection = *link;
            const int ms = connection->firstByteWait ? firstByteTimeout() : idleTimeout();
            // The signed difference survives the wrap of the 32-bit clock: armed at 0xFFFFFFF0 and
            // looked at when it reads 0x10, 32 ms have passed. A setting of 0 or less counts as 1
            // ms.
            if (static_cast<int32_t>(now - connection->armedAt) < (ms > 0 ? ms : 1)) {
                link = &connection->nextArmed;
                continue;
            }
            // An owner that does not read holds the response back, not
            // the server: the time runs again.
            RingBuffer* ring = connection->tcp.readBuffer.load();
            // Less than half the buffer free is taken as an owner that does not read: with 8192
            // bytes in all and 3000 free, the wait starts again.
            if (ring != nullptr && RingBuffer_getFreeSpace(ring) < RingBuffer_getSize(ring) / 2) {
                connection->armedAt = now;
                connection->firstByteWait = 0;
                link = &connection->nextArmed;
                continue;
            }
            *link = connection->nextArmed;
            connection->nextArmed = nullptr;
            connection->armed = 0;
            int refs = connection->tcp.refcount.load();
            // Adds a reference only while the count is above 0. Another thread may have dropped
            // the last one and be waiting in disarm for this lock, and a plain increment would
            // bring back a record that is about to be freed.
            while (refs > 0 && !connection->tcp.refcount.compare_exchange_weak(refs, refs + 1)) {
            }
            if (refs > 0) expired[count++] = connection;
        }
    }
    for (int i = 0; i < count; ++i) {
        HTTPConnection* connection = expired[i];
        int state = connection->state.load();
        // The response may have completed between the collection and this point, for instance
        // through the owner callback of a connection earlier in the array.
        if (state == kHTTPReadingHeaders || state == kHTTPReadingBody) {
            printf("query error line %d,%d: %s\n", __LINE__, kNetReadTimeout, netError(kNetReadTimeout));
            endWithError(connection, kNetReadTimeout, state == kHTTPReadingHeaders);
        }
        qv_http_release(connection);
    }
}

void finishHTTPRequest(void* data)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(data);
    int state = connection->state.load();
    // The last bytes may have arrived together with the socket's end, so they are parsed before
    // the request is given up.
    if (state == kHTTPReadingHeaders || state == kHTTPReadingBody) handleHTTPResponse(connection);
    // The socket was replaced, so its end concerns its own reference alone and the new request
    // goes on untouched.
    if (connection->reconnecting.exchange(0)) {
        dropSocket(connection);
        return;
    }
    // Read again because handling the last bytes may have completed the request or started
    // another.
    state = connection->state.load();
    if (state == kHTTPReadingBody && connection->requestCompleteCallback != nullptr) {
        int waiting = static_cast<int>(qv_tcp_getBytesAvailable(tcpOf(connection)));
        // Bytes already read and bytes still waiting both count: 600 read and 300 waiting of 1000
        // make 900, so the body was cut short.
        if (connection->tcp.error.load() == 0 && connection->contentLengthKnown &&
            connection->bytesRead.load() + waiting < connection->contentLength.load())
            connection->tcp.error.store(kNetConnectionClosed);
        callRequestComplete(connection);
    }
    connection->state.store(kHTTPIdle);
    if (connection->closedCallback != nullptr) connection->closedCallback(connection);
    // A request the socket's end cut short holds its reference no longer.
    dropRequest(connection);
    if (!connection->continuePending.load()) startPendingFromIdle(connection);
    // Comes last because this release may free the record.
    dropSocket(connection);
}

// The TCP part's closed hook (network thread, or the thread that stops the
// network).
void httpConnectionClosed(void* userdata)
{
    HTTPConnection* connection = static_cast<HTTPConnection*>(userdata);
    // Idle with no socket reference owed means this end was dealt with already.
    if (connection->state.load() == kHTTPIdle && connection->socketRefs <= 0) return;
    // Handed to the network thread, so that parsing and the owner's callbacks run there whichever
    // thread closed the socket.
    if (qv_network_runCommand(finishHTTPRequest, connection) != 0) {
        // No network thread any more (a stop): nothing will parse again.
        disarm(connection);
        connection->reconnecting.store(0);
        connection->state.store(kHTTPIdle);
    }
}

bool fillSlot(HTTPRequestSlot* slot, const char* method, const char* path, const char* headers, int headersLength,
              const char* body, int bodyLength)
{
    // Copies everything, so the caller's buffers may go as soon as the call returns. A missing
    // method becomes GET and an empty path "/".
    memset(slot, 0, sizeof *slot);
    slot->method = qv_strdup(method != nullptr ? method : "GET");
    slot->path = qv_strdup(path != nullptr && path[0] != 0 ? path : "/");
    if (headers != nullptr && headersLength > 0) {
        size_t length = strnlen(headers, static_cast<size_t>(headersLength));
        slot->headers = static_cast<char*>(qv_malloc(length + 1));
        if (slot->headers != nullptr) {
            memcpy(slot->headers, headers, length);
            slot->headers[length] = 0;
            slot->headersLength = static_cast<int>(length);
        }
    }
    // Kept even when body is null: sendRequest then announces this length and fetches the bytes
    // from the body provider.
    slot->bodyLength = bodyLength > 0 ? bodyLength : 0;
    if (body != nullptr && bodyLength > 0) {
        slot->body = static_cast<char*>(qv_malloc(static_cast<size_t>(bodyLength)));
        if (slot->body != nullptr) memcpy(slot->body, body, static_cast<size_t>(bodyLength));
    }
    bool ok = slot->method != nullptr && slot->path != nullptr && (headers == nullptr || headersLength <= 0 || slot->headers != nullptr) &&
              (body == nullptr || bodyLength <= 0 || slot->body != nullptr);
    // One failed copy undoes the others and leaves the slot zeroed, so the caller has nothing to
    // free.
    if (!ok) freeSlot(slot);
    return ok;
}

// The token is read on the thread that makes the request (the game thread),
// and only where it may go: over TLS to the web service, for a system game
// or the runtime itself.
char* requestToken(HTTPConnection* connection, const char* requestPath)
{
    if (!connection->tcp.tls || !(connection->runtimeQuery || qv_isSystemGame())) return nullptr;
    if (!vesk_isVeskRequest(connection->tcp.host, requestPath != nullptr && requestPath[0] ? requestPath : "/"))
        return nullptr;
    // The string becomes the slot's own; freeSlot wipes it before freeing it.
    return qv_getAccessToken();
}

}  // namespace

extern "C" {

HTTPConnection* qv_http_new(const char* host, int port, int tls)
{
    // Null means refused access as well as no memory. A system game is not asked for permission.
    if (!qv_isSystemGame() && qv_checkAccess(kAccessNetwork, host, port) != kAccessAllowed) return nullptr;
    void* memory = qv_calloc(1, sizeof(HTTPConnection));
    if (memory == nullptr) return nullptr;
    // Placement new runs the constructors of the lock and the atomics inside the record, which
    // zeroed memory alone would not do.
    HTTPConnection* connection = new (memory) HTTPConnection();
    qv_tcp_init(&connection->tcp, host, port != 0 ? port : (tls ? 443 : 80), tls);
    // Set from the start, so that a socket's end is handled even when the owner never sets a
    // closed callback.
    connection->tcp.closedCallback = httpConnectionClosed;
    connection->tcp.closedUserdata = connection;
    return connection;
}

HTTPConnection* qv_http_retain(HTTPConnection* connection)
{
    if (connection != nullptr) connection->tcp.refcount.fetch_add(1);
    return connection;
}

void qv_http_release(HTTPConnection* connection)
{
    if (connection == nullptr) return;
    // fetch_sub returns the count before the change, so 1 means this was the last reference.
    if (connection->tcp.refcount.fetch_sub(1) != 1) return;
    // Must come before anything is freed, as httpTick could still find the record through the
    // list.
    disarm(connection);
    freeSlot(&connection->current);
    freeSlot(&connection->pending);
    qv_free(connection->location);
    freeSavedHeaders(connection);
    qv_free(connection->signature);
    qv_tcp_deinit(&connection->tcp);
    qv_free(connection);
}

int qv_http_requestPath(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                        int headersLength, const char* body, int bodyLength)
{
    if (connection == nullptr) return kNetConnectionFailed;
    // Under the slot lock, so a request the network thread promotes from the
    // pending slot meanwhile and this one do not both start.
    std::lock_guard<std::mutex> guard(slotLock());
    int idle = kHTTPIdle;
    // Taking the idle state claims the connection for this request. If it is not idle, the request
    // goes to the pending slot instead.
    if (connection->state.compare_exchange_strong(idle, kHTTPConnecting)) {
        int prepared = qv_http_prepareRequest(connection, method, path, headers, headersLength, body, bodyLength);
        if (prepared != 0) {
            // Nothing was queued, so the idle state is put back; otherwise later requests would
            // wait behind one that does not exist.
            connection->state.store(kHTTPIdle);
            return prepared;
        }
        return qv_http_startRequest(connection);
    }
    // Only one request can wait: while one runs and a second is pending, a third gets kNetBusy.
    if (connection->pending.method != nullptr) return kNetBusy;
    HTTPRequestSlot slot;
    if (!fillSlot(&slot, method, path, headers, headersLength, body, bodyLength)) return kNetOutOfMemory;
    slot.token = requestToken(connection, slot.path);
    connection->pending = slot;
    return 0;
}

int qv_http_prepareRequest(HTTPConnection* connection, const char* method, const char* path, const char* headers,
                           int headersLength, const char* body, int bodyLength)
{
    if (connection == nullptr) return kNetConnectionFailed;
    HTTPRequestSlot slot;
    // The new slot is built in full before the old one is freed, so a failed copy leaves the
    // current request as it was.
    if (!fillSlot(&slot, method, path, headers, headersLength, body, bodyLength)) return kNetOutOfMemory;
    slot.token = requestToken(connection, slot.path);
    // A byte range set before the request goes out with it.
    slot.rangeStart = connection->current.rangeStart;
    slot.rangeEnd = connection->current.rangeEnd;
    freeSlot(&connection->current);
    connection->current = slot;
    connection->redirects = 0;
    connection->tcp.error.store(0);
    // Stamps the request with the present load; a redirect's permission question is later posted
    // under this generation.
    connection->tcp.generation = qv_runloopGeneration();
    return 0;
}

int qv_http_startRequest(HTTPConnection* connection)
{
    if (connection == nullptr) return kNetConnectionFailed;
    connection->requestHeld = 1;
    // Taken before the command is queued, because the network thread may finish the request before
    // this function returns. dropRequest undoes it when queueing fails.
    qv_http_retain(connection);
    connection->state.store(kHTTPConnecting);
    int queued = qv_network_runCommand(startQuery, connection);
    if (queued != 0) {
        connection->state.store(kHTTPIdle);
        dropRequest(connection);
    }
    return queued;
}

int qv_http_restartRequest(HTTPConnection* connection)
{
    if (connection == nullptr) return kNetConnectionFailed;
    // Sends the current slot again and takes no new reference. It relies on the one the parked
    // request still holds, so it belongs after a request-complete callback that returned 0.
    connection->continuePending.store(0);
    connection->redirects = 0;
    connection->tcp.error.store(0);
    connection->state.store(kHTTPConnecting);
    return qv_network_runCommand(startQuery, connection);
}

void qv_http_close(HTTPConnection* connection)
{
    if (connection == nullptr) return;
    // Set before the socket closes, so that the steps its end sets off do not start the pending
    // request.
    connection->aborted.store(1);
    qv_tcp_close(&connection->tcp);
}

}  // extern "C"

namespace {

// A chunked body that breaks its framing ends there: the error, and no byte
// after it.
int chunkFramingError(HTTPConnection* connection, int copied)
{
    connection->tcp.error.store(kNetUnexpectedResponse);
    // Bytes copied before the break are still delivered; this flag makes the next qv_http_read
    // return the error.
    connection->responseError.store(1);
    return copied > 0 ? copied : kNetUnexpectedResponse;
}

// Takes the line waiting in the read buffer (up to its "\n") into line,
// without the line end; 0 none complete yet, -1 longer than the room.
int takeChunkLine(TCPConnection* tcp, char* line, int room)
{
    int newline = qv_tcp_findByte(tcp, '\n');
    if (newline < 0) return qv_tcp_getBytesAvailable(tcp) >= static_cast<size_t>(room) ? -1 : 0;
    // The "\n" must fit as well, because the read below takes it into line: a room of 66 allows 65
    // characters before it.
    if (newline >= room) return -1;
    qv_tcp_read(tcp, line, static_cast<size_t>(newline) + 1);
    int length = newline;
    if (length > 0 && line[length - 1] == '\r') --length;
    line[length] = 0;
    return 1;
}

// Steps through the framing while the caller's buffer has room. "5", "hello", "0" and an empty
// line, each ended by CR LF, go from the size line to 5 bytes of data, the CR LF after them, a
// size of 0, the trailers and kChunkDone. The position is kept in the connection, so a call can
// stop at any point and the next one resumes there.
int readChunked(HTTPConnection* connection, uint8_t* out, size_t length)
{
    TCPConnection* tcp = &connection->tcp;
    if (connection->chunkState.load() == kChunkDone) return kNetConnectionClosed;
    if (length == 0) return 0;
    if (length > static_cast<size_t>(INT_MAX)) length = INT_MAX;
    int copied = 0;
    char line[80];
    while (static_cast<size_t>(copied) < length) {
        int state = connection->chunkState.load();
        if (state == kChunkDone) break;
        if (state == kChunkSizeLine || state == kChunkTrailers) {
            int got = takeChunkLine(tcp, line, state == kChunkSizeLine ? 66 : static_cast<int>(sizeof line));
            if (got < 0 && state == kChunkTrailers) {
                // A trailer line too long to keep: dropped up to its end.
                int newline = qv_tcp_findByte(tcp, '\n');
                if (newline < 0) break;
                qv_tcp_read(tcp, nullptr, static_cast<size_t>(newline) + 1);
                continue;
            }
            if (got < 0) return chunkFramingError(connection, copied);
            if (got == 0) break;  // the rest of the line is still to come
            if (state == kChunkTrailers) {
                if (line[0] == 0) {
                    connection->chunkState.store(kChunkDone);
                    // Reaching the end by a read is what completes a chunked request, so the
                    // network thread is asked to look again.
                    queueRecheck(connection);
                }
                continue;
            }
            long long size = 0;
            int digits = 0;
            const char* p = line;
            for (; isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
                size = size * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10));
                // Tested at each digit, so size cannot overflow. The digits are hexadecimal: "1a"
                // is 1 * 16 + 10 = 26.
                if (size > INT_MAX) return chunkFramingError(connection, copied);
            }
            while (*p == ' ' || *p == '\t') ++p;
            // Text after a ";" is a chunk extension and is ignored; anything else behind the size
            // breaks the framing.
            if (digits == 0 || (*p != 0 && *p != ';')) return chunkFramingError(connection, copied);
            // contentLength grows chunk by chunk, so for a chunked body qv_http_getProgress shows
            // the total announced so far, not the final one.
            long long total = static_cast<long long>(connection->contentLength.load()) + size;
            if (total > INT_MAX) return chunkFramingError(connection, copied);
            connection->contentLength.store(static_cast<int>(total));
            connection->bodyRemaining = static_cast<int>(size);
            connection->chunkState.store(size == 0 ? kChunkTrailers : kChunkData);
            continue;
        }
        if (state == kChunkData) {
            size_t room = length - static_cast<size_t>(copied);
            size_t want = static_cast<size_t>(connection->bodyRemaining) < room ? static_cast<size_t>(connection->bodyRemaining) : room;
            int got = qv_tcp_read(tcp, out != nullptr ? out + copied : nullptr, want);
            // An error is returned only when nothing was copied; otherwise the bytes go out first
            // and the next call meets the error.
            if (got < 0 && copied == 0) return got;
            if (got <= 0) break;
            copied += got;
            connection->bytesRead.fetch_add(got);
            connection->bodyRemaining -= got;
            if (connection->bodyRemaining == 0) connection->chunkState.store(kChunkEnd);
            continue;
        }
        // kChunkEnd: the CR LF after the data.
        if (qv_tcp_getBytesAvailable(tcp) < 2) break;
        char crlf[2];
        qv_tcp_read(tcp, crlf, 2);
        if (crlf[0] != '\r' || crlf[1] != '\n') return chunkFramingError(connection, copied);
        connection->chunkState.store(kChunkSizeLine);
    }
    // Nothing more will come of a body the socket ended before its end.
    if (copied == 0 && connection->chunkState.load() != kChunkDone && qv_tcp_getBytesAvailable(tcp) == 0 &&
        tcp->handle.load() < 0)
        return kNetConnectionClosed;
    return copied;
}

}  // namespace

extern "C" {

int qv_http_read(HTTPConnection* connection, void* buffer, size_t length)
{
    if (connection == nullptr) return 0;
    // Keeps the owner's read apart from drainBody on the network thread, which takes bytes from
    // the same body.
    std::lock_guard<std::mutex> guard(connection->readLock);
    int state = connection->state.load();
    // While a request connects, sends or reads headers, the buffer does not hold body bytes, so
    // nothing is handed out.
    if (state != kHTTPIdle && state != kHTTPReadingBody && state != kHTTPComplete) return 0;
    // The bytes of a response that could not be used are not body.
    if (connection->responseError.load()) {
        int error = connection->tcp.error.load();
        return error != 0 ? error : kNetBadResponse;
    }
    TCPConnection* tcp = &connection->tcp;
    if (connection->transferMode == 2) return readChunked(connection, static_cast<uint8_t*>(buffer), length);
    // A body of known length ends at that length: what follows it belongs
    // to the next response.
    if (connection->transferMode == 1 && connection->contentLengthKnown) {
        int remaining = connection->bodyRemaining;
        // All of the body was read. 0 means its completion is still to be noticed; once that has
        // happened, or the socket is gone, the end is reported as closed.
        if (remaining <= 0) return tcp->handle.load() < 0 || state != kHTTPReadingBody ? kNetConnectionClosed : 0;
        if (length > static_cast<size_t>(remaining)) length = static_cast<size_t>(remaining);
    }
    int got = qv_tcp_read(tcp, buffer, length);
    if (got > 0) {
        connection->bytesRead.fetch_add(got);
        connection->bodyRemaining -= got;
        // The owner's read may be what completes the body.
        if (connection->transferMode == 1 && connection->bodyRemaining <= 0) queueRecheck(connection);
    }
    return got;
}

int qv_http_continue(HTTPConnection* connection)
{
    if (connection == nullptr) return kNetConnectionFailed;
    // The queued step needs the record even if the owner releases it meanwhile. continueStep gives
    // the reference back, or the next line does when queueing fails.
    qv_http_retain(connection);
    int queued = qv_network_runCommand(continueStep, connection);
    if (queued != 0) qv_http_release(connection);
    return queued;
}

size_t qv_http_getBytesAvailable(HTTPConnection* connection)
{
    // Counts raw buffered bytes, so before the body it can include headers and for a chunked body
    // the framing too.
    return connection != nullptr ? qv_tcp_getBytesAvailable(&connection->tcp) : 0;
}

void qv_http_getProgress(HTTPConnection* connection, int* bytesRead, int* contentLength)
{
    if (connection == nullptr) return;
    if (bytesRead != nullptr) *bytesRead = connection->bytesRead.load();
    if (contentLength != nullptr) *contentLength = connection->contentLength.load();
}

int qv_http_getRepsonseStatus(HTTPConnection* connection)
{
    return connection != nullptr ? connection->responseStatus.load() : 0;
}
int qv_http_getError(HTTPConnection* connection) { return connection != nullptr ? connection->tcp.error.load() : 0; }
// Names and values alternate, with a null entry at the end. The list belongs to the connection and
// is freed when its next query starts, so callers copy what they want to keep.
char** qv_http_getResponseHeaders(HTTPConnection* connection)
{
    return connection != nullptr ? connection->savedHeaders : nullptr;
}

void qv_http_setKeepAlive(HTTPConnection* connection, int flag)
{
    if (connection != nullptr) connection->keepAlive.store(flag ? 1 : 0);
}
void qv_http_setByteRange(HTTPConnection* connection, int start, int end)
{
    if (connection == nullptr) return;
    // Stored in the current slot, from where qv_http_prepareRequest copies it. It therefore has to
    // be set while the connection is idle, before the request is made.
    connection->current.rangeStart = start;
    connection->current.rangeEnd = end;
}
void qv_http_setSaveResponseHeaders(HTTPConnection* connection, int flag)
{
    if (connection != nullptr) connection->saveResponseHeaders = flag ? 1 : 0;
}
void qv_http_setBodyProvider(HTTPConnection* connection, qv_httpBodyProvider provider)
{
    if (connection != nullptr) connection->bodyProvider = provider;
}
void qv_http_setResponseCallback(HTTPConnection* connection, qv_httpResponseCallback callback)
{
    if (connection != nullptr) connection->responseCallback = callback;
}
void qv_http_setResponseCallbackPaused(HTTPConnection* connection, int paused)
{
    if (connection == nullptr) return;
    connection->responseCallbackPaused.store(paused ? 1 : 0);
    // Bytes that came while paused, or a body the owner's reads finished,
    // are looked at now rather than when more bytes come.
    if (!paused) queueRecheck(connection);
}
void qv_http_setHeaderCallback(HTTPConnection* connection, qv_httpHeaderCallback callback)
{
    if (connection != nullptr) connection->headerCallback = callback;
}
void qv_http_setHeadersReadCallback(HTTPConnection* connection, qv_httpHeadersReadCallback callback)
{
    if (connection != nullptr) connection->headersReadCallback = callback;
}
void qv_http_setRequestCompleteCallback(HTTPConnection* connection, qv_httpRequestCompleteCallback callback)
{
    if (connection != nullptr) connection->requestCompleteCallback = callback;
}
void qv_http_setConnectionClosedCallback(HTTPConnection* connection, qv_httpClosedCallback callback)
{
    if (connection == nullptr) return;
    connection->closedCallback = callback;
    // The TCP part keeps this file's own hook, which cleans up first and then calls the owner's
    // callback.
    qv_tcp_setConnectionClosedCallback(&connection->tcp, httpConnectionClosed, connection);
}
void qv_http_setUserdata(HTTPConnection* connection, void* userdata)
{
    if (connection != nullptr) connection->tcp.userdata = userdata;
}
void* qv_http_getUserdata(HTTPConnection* connection) { return connection != nullptr ? connection->tcp.userdata : nullptr; }
void qv_http_setConnectTimeout(HTTPConnection* connection, int ms)
{
    if (connection != nullptr) qv_tcp_setConnectTimeout(&connection->tcp, ms);
}
void qv_http_setReadTimeout(HTTPConnection* connection, int ms)
{
    if (connection != nullptr) qv_tcp_setReadTimeout(&connection->tcp, ms);
}
int qv_http_setReadBufferSize(HTTPConnection* connection, int size)
{
    return connection != nullptr ? qv_tcp_setReadBufferSize(&connection->tcp, size) : 0;
}

void qv_http_resetConnection(HTTPConnection* connection)
{
    if (connection != nullptr) dropSocketForReconnect(connection);
}

URLParts* qv_url_parse(const char* text)
{
    if (text == nullptr) return nullptr;
    // Text without a scheme counts as TLS. "host:8080/a" gives that host, port 8080 and path "/a";
    // "/a" alone gives a null host, which followRedirect reads as the same endpoint.
    int tls = 1;
    const char* rest = text;
    const char* scheme = strstr(text, "://");
    if (scheme != nullptr) {
        size_t n = static_cast<size_t>(scheme - text);
        if (strncasecmp(text, "http", n) == 0 && n <= 4)
            tls = 0;
        else if (strncasecmp(text, "https", n) == 0 && n <= 5)
            tls = 1;
        else
            return nullptr;
        rest = scheme + 3;
    }
    // The host ends at a ":" before the path, or at the path; an IPv6
    // literal is the text in brackets.
    const char* hostStart = rest;
    const char* afterHost = nullptr;
    if (*rest == '[') {
        const char* close = strchr(rest, ']');
        const char* firstSlash = strchr(rest, '/');
        // A "]" that appears only after the first "/" belongs to the path, so the bracket was
        // never closed.
        if (close == nullptr || (firstSlash != nullptr && firstSlash < close)) return nullptr;
        hostStart = rest + 1;
        afterHost = close + 1;
        if (*afterHost != 0 && *afterHost != ':' && *afterHost != '/') return nullptr;
        // Only an IPv6 address stands in brackets: hexadecimal groups split
        // by ":" (with a dotted IPv4 tail), nothing that could reach a
        // request line or header.
        if (strchr(hostStart, ':') == nullptr || strchr(hostStart, ':') > close) return nullptr;
        for (const char* c = hostStart; c < close; ++c)
            if (!isxdigit(static_cast<unsigned char>(*c)) && *c != ':' && *c != '.') return nullptr;
    }
    const char* slash = strchr(afterHost != nullptr ? afterHost : rest, '/');
    const char* colon = afterHost != nullptr ? (*afterHost == ':' ? afterHost : nullptr) : strchr(rest, ':');
    // A ":" behind the first "/" is part of the path and does not start a port.
    if (colon != nullptr && slash != nullptr && colon > slash) colon = nullptr;
    const char* hostEnd = afterHost != nullptr ? afterHost - 1
                                               : (colon != nullptr ? colon : (slash != nullptr ? slash : rest + strlen(rest)));
    size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
    // An empty host is accepted for text that is a path alone; ":80" or a scheme with nothing
    // behind it is refused.
    if (hostLength == 0 && text[0] != '/') return nullptr;

    int port = tls ? 443 : 80;
    if (colon != nullptr) {
        const char* p = colon + 1;
        const char* portEnd = slash != nullptr ? slash : p + strlen(p);
        // A ":" must be followed by a number.
        if (p == portEnd) return nullptr;
        long value = 0;
        for (; p < portEnd; ++p) {
            if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
            value = value * 10 + (*p - '0');
            // Tested at each digit, so a long run of digits cannot overflow: "65535" passes,
            // "65536" does not, and 0 is refused below.
            if (value > 65535) return nullptr;
        }
        if (value == 0) return nullptr;
        port = static_cast<int>(value);
    }

    URLParts* parts = static_cast<URLParts*>(qv_calloc(1, sizeof(URLParts)));
    if (parts == nullptr) return nullptr;
    parts->tls = tls;
    parts->port = port;
    parts->host = hostLength > 0 ? qv_strndup(hostStart, hostLength) : nullptr;
    parts->path = qv_strdup(slash != nullptr ? slash : "/");
    // A failed copy frees the other strings as well, so callers get either complete parts or null.
    if (parts->path == nullptr || (hostLength > 0 && parts->host == nullptr)) {
        qv_url_free(parts);
        return nullptr;
    }
    return parts;
}

void qv_url_free(URLParts* parts)
{
    if (parts == nullptr) return;
    qv_free(parts->host);
    qv_free(parts->path);
    qv_free(parts);
}

void vesk_setServiceDomain(const char* domain)
{
    std::lock_guard<std::mutex> guard(domainLock());
    // Null clears the domain, after which no host counts as the service's and no token is sent.
    serviceDomain() = domain != nullptr ? domain : "";
}

int vesk_isVeskRequest(const char* host, const char* path)
{
    // Both must fit: a path under "/api/" and a host of the service's domain.
    if (host == nullptr || path == nullptr || strncmp(path, "/api/", 5) != 0) return 0;
    return vesk_isServiceDomainHost(host);
}

int vesk_isServiceDomainHost(const char* host)
{
    if (host == nullptr) return 0;
    std::lock_guard<std::mutex> guard(domainLock());
    const std::string& domain = serviceDomain();
    if (domain.empty()) return 0;
    size_t n = strlen(host);
    if (n == domain.size()) return strcasecmp(host, domain.c_str()) == 0;
    // A longer host must end in a "." and the domain. For "service.test" (12 characters),
    // "api.service.test" has its "." at index 3 and matches, while "myservice.test" has "y" at
    // index 1 and does not.
    return n > domain.size() + 1 && host[n - domain.size() - 1] == '.' &&
           strcasecmp(host + n - domain.size(), domain.c_str()) == 0;
}

}  // extern "C"
