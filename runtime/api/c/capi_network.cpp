// The C API's network, HTTP, TCP and scoreboard tables, and the older Wi-Fi
// requests of system games.
//
// The HTTP, TCP and web-service layers call back on whatever thread finished
// the work (mostly the network thread); a C game may only be called on the
// main loop. So every handler installed here only copies what it must into a
// small record and queues a run-loop entry for the load that owns the
// connection; the entry calls the game at the start of the next frame. A
// queued entry holds a reference on its connection, so a game that releases
// the connection meanwhile (even from inside another of its callbacks) never
// leaves the entry with a freed record; the entry lets go after it ran, and
// at once when the queue refuses it (an earlier load's completion).
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "capi_types.h"
#include "net/http.h"
#include "net/simple_http.h"
#include "net/tcp.h"
#include "net/webservice/scores.h"
#include "platform/network.h"

// The web-service scoreboards, where that client is linked in: without it
// every request answers with the error text on the next frame.
extern "C" {
// A weak function that is not linked in has a null address, which is what the request functions
// below test before they call it. The error answer they give instead carries a null result, so
// scoreAnswered does not reach the free functions on that path.
__attribute__((weak)) void qv_getVESKBoardList(const char* gameID, QVVESKBoardListCallback callback, void* userdata);
__attribute__((weak)) void qv_getVESKScores(const char* gameID, const char* boardID, QVVESKScoresListCallback callback,
                                            void* userdata);
__attribute__((weak)) void qv_addVESKScore(const char* gameID, const char* boardID, uint32_t value,
                                           QVVESKScoreCallback callback, void* userdata);
__attribute__((weak)) void qv_getVESKPersonalBest(const char* gameID, const char* boardID, QVVESKScoreCallback callback,
                                                  void* userdata);
__attribute__((weak)) void qv_freeBoardList(QVVESKBoardList* boardList);
__attribute__((weak)) void qv_freeQVVESKScore(QVVESKScore* score);
__attribute__((weak)) void qv_freeQVVESKScoresList(QVVESKScoresList* scoresList);
}

namespace {

// scoreAnswered copies this text, so the request frees its error in the same way whether it came
// from here or from the service.
constexpr const char* kNoWebService = "The web service is not available";

// --- wrapper records ----------------------------------------------------------------

// The game's side of a TCP connection (its userdata slot).
struct TCPWrapper {
    // The connection's own userdata slot holds this record, so the game's pointer has to live one
    // step further in.
    void* userdata;
    // Loaded when the notice is delivered, not when it is queued: a callback replaced in between
    // is the one called, and a null one drops the notice.
    std::atomic<TCPConnectionClosedCallback*> closed;
};
// Two 8-byte words; an atomic pointer must therefore be no larger than a plain one.
static_assert(sizeof(TCPWrapper) == 16);

// Both strings are qv_strdup copies that belong to the pair; freePairs frees them together with
// the array.
struct HeaderPair {
    char* key;
    char* value;
};
static_assert(sizeof(HeaderPair) == 16);

// The game's side of an HTTP connection; its first two words are laid out
// as the TCP record's.
struct HTTPWrapper {
    void* userdata;
    std::atomic<ConnectionClosedCallback*> closed;
    // Also a switch: while it is null, collectHeader copies nothing. The network thread reads it
    // there, hence the atomic.
    std::atomic<HeaderCallback*> header;
    // Read twice: by headersRead, to see whether a notice is worth queueing, and by
    // deliverHeaders, to make the call.
    std::atomic<ConnectionCallback*> headersReceived;
    std::atomic<ConnectionCallback*> response;
    std::atomic<ConnectionCallback*> complete;
    void* unused;
    // Number of filled entries in pairs. The two change together under headerLock, and headersRead
    // resets both for the next response.
    int32_t headerCount;
    HeaderPair* pairs;
};
// Seven 8-byte words make 56, the count with its padding 64, the pairs pointer 72.
static_assert(sizeof(HTTPWrapper) == 72);

// Guards the header pairs of every connection: the network thread appends
// and hands them over under it, so it never grows an array the main loop
// is freeing.
std::mutex headerLock;

// Connections lent to a video stream, with the record their userdata slot
// held; host memory, a few entries at most. The count lets every other
// connection pass without the lock.
struct LentConnection {
    // Compared by address only; the table takes no reference on the connection.
    const void* connection;
    void* record;
};
// With 32 entries in use, lend refuses the next connection and the caller reports 0.
constexpr int kMaxLentConnections = 32;
std::mutex lentLock;
LentConnection lentConnections[kMaxLentConnections];
// Written only under lentLock; isLent's first look reads it without the lock, so it is atomic.
std::atomic<int> lentCount{0};

bool isLent(const void* connection)
{
    // The usual case, nothing lent, ends here. Otherwise the count is read again under the lock,
    // since it may have changed in between.
    if (lentCount.load() == 0) return false;
    std::lock_guard<std::mutex> hold(lentLock);
    for (int i = 0; i < lentCount.load(); ++i)
        if (lentConnections[i].connection == connection) return true;
    return false;
}

// Does not search for an existing entry: both callers fetch the record first, and that lookup
// already gives null for a connection that is lent.
bool lend(const void* connection, void* record)
{
    std::lock_guard<std::mutex> hold(lentLock);
    const int count = lentCount.load();
    if (count >= kMaxLentConnections) return false;
    lentConnections[count] = {connection, record};
    lentCount.store(count + 1);
    return true;
}

// The record a lent connection was lent with; null when it is not lent.
void* lentRecord(const void* connection)
{
    std::lock_guard<std::mutex> hold(lentLock);
    for (int i = 0; i < lentCount.load(); ++i)
        if (lentConnections[i].connection == connection) return lentConnections[i].record;
    return nullptr;
}

void forgetLent(const void* connection)
{
    std::lock_guard<std::mutex> hold(lentLock);
    const int count = lentCount.load();
    for (int i = 0; i < count; ++i) {
        if (lentConnections[i].connection != connection) continue;
        // The last entry fills the gap, as order does not matter. With three entries and a match
        // at index 0, entry 2 moves to 0 and the count becomes 2; a match on the last entry copies
        // it onto itself.
        lentConnections[i] = lentConnections[count - 1];
        lentCount.store(count - 1);
        return;
    }
}

// Null stands for three cases, a null connection, a lent one and an empty slot. Callers treat them
// alike and do nothing, or answer null.
TCPWrapper* tcpWrapper(TCPConnection* connection)
{
    if (connection == nullptr || isLent(connection)) return nullptr;
    return static_cast<TCPWrapper*>(qv_tcp_getUserdata(connection));
}

// The one way to the record for the table and its handlers. Reading the slot directly would skip
// the lent check and could take a borrower's userdata for a record.
HTTPWrapper* httpWrapper(HTTPConnection* connection)
{
    if (connection == nullptr || isLent(connection)) return nullptr;
    return static_cast<HTTPWrapper*>(qv_http_getUserdata(connection));
}

// The count must be the number of filled entries: more would free garbage, fewer would leak
// strings. The array is gone afterwards, so a caller that keeps its own pointer must clear it or
// drop it.
void freePairs(HeaderPair* pairs, int count)
{
    for (int i = 0; i < count; ++i) {
        qv_free(pairs[i].key);
        qv_free(pairs[i].value);
    }
    qv_free(pairs);
}

// The last reference also takes the game's record along (nothing else can
// reach the connection then: every queued entry holds its own reference).
void releaseHTTP(HTTPConnection* connection)
{
    if (connection == nullptr) return;
    // A count of 1 means that the caller holds the last reference, so the record has no further
    // user once this call is done.
    if (connection->tcp.refcount.load() == 1) {
        // A lent connection gives null here, so its record is not freed; takeBackHTTP puts the
        // record back into the slot before it comes through this function.
        if (HTTPWrapper* wrapper = httpWrapper(connection); wrapper != nullptr) {
            // The slot is emptied before the record is freed, so a lookup during the final release
            // finds nothing instead of freed memory.
            qv_http_setUserdata(connection, nullptr);
            freePairs(wrapper->pairs, wrapper->headerCount);
            qv_free(wrapper);
        }
    }
    qv_http_release(connection);
}

void releaseTCP(TCPConnection* connection)
{
    if (connection == nullptr) return;
    if (connection->refcount.load() == 1) {
        // The TCP record owns no further allocations, so a single free is enough.
        qv_free(qv_tcp_getUserdata(connection));
        qv_tcp_setUserdata(connection, nullptr);
    }
    qv_tcp_release(connection);
}

// --- HTTP notifications --------------------------------------------------------------

// The kind of a queued HTTP notification rides in the low bits of the
// connection's address (heap records are 8-byte aligned).
enum HTTPNotice : intptr_t { kNoticeClosed = 0, kNoticeResponse = 1, kNoticeComplete = 2 };
// Two bits hold the three kinds, and 8-byte alignment leaves them zero in an address. A connection
// at 0x1008 with kNoticeComplete is queued as 0x100A; masking gives back 0x1008 and kind 2.
constexpr intptr_t kNoticeMask = 3;

// Main loop. The record is looked up only now, so a connection lent out since the notice was
// queued gets no call, but the entry's reference is still given back.
void deliverHTTPNotice(intptr_t value)
{
    auto* connection = reinterpret_cast<HTTPConnection*>(value & ~kNoticeMask);
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper != nullptr) {
        switch (value & kNoticeMask) {
        case kNoticeClosed:
            if (auto* callback = wrapper->closed.load()) callback(connection, qv_http_getError(connection));
            break;
        case kNoticeResponse:
            if (auto* callback = wrapper->response.load()) callback(connection);
            break;
        default:
            if (auto* callback = wrapper->complete.load()) callback(connection);
            break;
        }
    }
    // Must be releaseHTTP and not the plain release: the game may have let go of its own reference
    // before or during the callback, and then this one is the last and has to take the record
    // along.
    releaseHTTP(connection);
}

void postHTTPNotice(HTTPConnection* connection, HTTPNotice kind)
{
    // Retained before queueing: once the entry is in the queue the main loop may run it, and its
    // release needs a reference to drop.
    qv_http_retain(connection);
    if (!addRunloopIntCallbackForGeneration(connection->tcp.generation, deliverHTTPNotice,
                                            reinterpret_cast<intptr_t>(connection) | kind))
        qv_http_release(connection);
}

// One response's headers, taken off the connection when they were all read.
struct HeadersNotice {
    // Holds a reference taken by headersRead and dropped at the end of deliverHeaders.
    HTTPConnection* connection;
    // Belongs to the notice alone after the hand-over, which is why delivery reads it without
    // headerLock.
    HeaderPair* pairs;
    int count;
};

// Main loop. The game first gets its header callback for each pair, in the order in which they
// arrived, and then the headers-received callback. Pairs, notice and reference are given up even
// when the connection has no record to call through.
int deliverHeaders(void* userdata)
{
    auto* notice = static_cast<HeadersNotice*>(userdata);
    HTTPConnection* connection = notice->connection;
    if (HTTPWrapper* wrapper = httpWrapper(connection); wrapper != nullptr) {
        // Loaded once before the loop, so all headers of this response go to the same function
        // even if the game changes its callback from inside it.
        if (HeaderCallback* header = wrapper->header.load())
            for (int i = 0; i < notice->count; ++i) header(connection, notice->pairs[i].key, notice->pairs[i].value);
        // Loaded after the header callbacks have run, so a change made in one of them already
        // counts here.
        if (ConnectionCallback* received = wrapper->headersReceived.load()) received(connection);
    }
    freePairs(notice->pairs, notice->count);
    qv_free(notice);
    releaseHTTP(connection);
    return 0;
}

// Network thread: one header line, copied only while the game wants them.
void collectHeader(HTTPConnection* connection, const char* key, const char* value)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    // Headers that arrive before the game sets its callback are not kept and cannot be delivered
    // later.
    if (wrapper == nullptr || wrapper->header.load() == nullptr) return;
    // The game sees the strings only on a later frame, so they have to be copied; doing it before
    // the lock keeps the locked part short.
    char* keyCopy = qv_strdup(key);
    char* valueCopy = qv_strdup(value);
    std::lock_guard<std::mutex> hold(headerLock);
    // Grows by one pair for each header line. The new pointer is held in a local first, because on
    // failure the old array is still the valid one.
    auto* grown = static_cast<HeaderPair*>(qv_realloc(wrapper->pairs, sizeof(HeaderPair) * (wrapper->headerCount + 1)));
    if (keyCopy == nullptr || valueCopy == nullptr || grown == nullptr) {
        // The array may have moved even though a string copy failed, so the new pointer has to be
        // kept or the record would point at freed memory. The count stays as it was and the extra
        // room is used by the next header.
        if (grown != nullptr) wrapper->pairs = grown;
        qv_free(keyCopy);
        qv_free(valueCopy);
        return;
    }
    wrapper->pairs = grown;
    wrapper->pairs[wrapper->headerCount++] = {keyCopy, valueCopy};
}

// Network thread: all headers are in; they go to the main loop as their
// own array, and the connection starts the next response with none.
void headersRead(HTTPConnection* connection, int)
{
    // A lent connection, or one without a record, ends here with nothing queued.
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper == nullptr) return;
    // Allocated before the lock is taken. If it fails, this response's headers are freed below and
    // the game gets neither of the two header calls for it.
    auto* notice = static_cast<HeadersNotice*>(qv_calloc(1, sizeof(HeadersNotice)));
    {
        std::lock_guard<std::mutex> hold(headerLock);
        if (notice != nullptr) {
            // The array changes owner here without a copy; the record's fields are cleared below
            // so that the next response starts a new one.
            notice->pairs = wrapper->pairs;
            notice->count = wrapper->headerCount;
        } else {
            freePairs(wrapper->pairs, wrapper->headerCount);
        }
        wrapper->pairs = nullptr;
        wrapper->headerCount = 0;
    }
    if (notice == nullptr) return;
    // With neither callback set there is nobody to tell, so the frame queue is spared an entry.
    if (wrapper->header.load() == nullptr && wrapper->headersReceived.load() == nullptr) {
        freePairs(notice->pairs, notice->count);
        qv_free(notice);
        return;
    }
    notice->connection = qv_http_retain(connection);
    // A refused notice never runs, so everything it owns, the pairs, itself and its reference, has
    // to be given up here.
    if (!addRunloopCallbackForGeneration(connection->tcp.generation, deliverHeaders, notice)) {
        freePairs(notice->pairs, notice->count);
        qv_free(notice);
        qv_http_release(connection);
    }
}

// Network thread: data waits; no further notice until the game has read.
int responseArrived(HTTPConnection* connection, int, const char*, size_t, int)
{
    // Paused before the notice is queued. The other way round, the main loop could read and lift
    // the pause first, and this line would then switch notices off with no read left to switch
    // them on again.
    qv_http_setResponseCallbackPaused(connection, 1);
    postHTTPNotice(connection, kNoticeResponse);
    return 0;
}

int requestCompleted(HTTPConnection* connection)
{
    postHTTPNotice(connection, kNoticeComplete);
    return 1;
}

void httpClosed(HTTPConnection* connection) { postHTTPNotice(connection, kNoticeClosed); }

// --- HTTP table ------------------------------------------------------------------------

int clampLength(size_t length) { return length > size_t(INT_MAX) ? INT_MAX : int(length); }

// The unnamed third argument is accepted and ignored; the request is made for server, port and
// purpose.
int http_requestAccess(const char* server, int port, int, const char* purpose, AccessRequestCallback* callback,
                       void* userdata)
{
    return int(qv_requestHTTPAccess(server, port, nullptr, purpose, callback, userdata));
}

HTTPConnection* _newHTTPConnection(const char* server, int port, int useTLS)
{
    HTTPConnection* connection = qv_http_new(server, port, useTLS);
    if (connection == nullptr) return nullptr;
    // Zeroed memory is the valid starting state: no callbacks, no pairs, a count of 0.
    auto* wrapper = static_cast<HTTPWrapper*>(qv_calloc(1, sizeof(HTTPWrapper)));
    if (wrapper == nullptr) {
        // There is no record yet, so the plain release is the right one here.
        qv_http_release(connection);
        return nullptr;
    }
    qv_http_setUserdata(connection, wrapper);
    // Installed from the start, unlike the other handlers, which come with their setters: it
    // clears the collected pairs after each response and serves both header callbacks. The record
    // has to be in the slot before it.
    qv_http_setHeadersReadCallback(connection, headersRead);
    return connection;
}

void http_setUserdata(HTTPConnection* connection, void* userdata)
{
    if (HTTPWrapper* wrapper = httpWrapper(connection)) wrapper->userdata = userdata;
}

// Gives null for a connection without a reachable record as well as for userdata that was never
// set.
void* http_getUserdata(HTTPConnection* connection)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    return wrapper != nullptr ? wrapper->userdata : nullptr;
}

// The layer below counts in int, so longer lengths are cut to INT_MAX: 3000000000 becomes
// 2147483647 instead of turning negative.
int http_query(HTTPConnection* connection, const char* method, const char* path, const char* headers,
               size_t headerLength, const char* body, size_t bodyLength)
{
    return qv_http_requestPath(connection, method, path, headers, clampLength(headerLength), body,
                               clampLength(bodyLength));
}

int httpconnection_get(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength)
{
    return http_query(connection, "GET", path, headers, headerLength, nullptr, 0);
}

int httpconnection_post(HTTPConnection* connection, const char* path, const char* headers, size_t headerLength,
                        const char* body, size_t bodyLength)
{
    return http_query(connection, "POST", path, headers, headerLength, body, bodyLength);
}

void http_setReadBufferSize(HTTPConnection* connection, int bytes) { (void)qv_http_setReadBufferSize(connection, bytes); }

int http_read(HTTPConnection* connection, void* buffer, unsigned int length)
{
    const int n = qv_http_read(connection, buffer, length);
    // Lifts the pause set by responseArrived, whatever the read returned. Doing it before the read
    // could queue another notice for bytes that this very read takes.
    qv_http_setResponseCallbackPaused(connection, 0);
    return n;
}

void setHeaderCallback(HTTPConnection* connection, HeaderCallback* callback)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper == nullptr) return;
    // Stored before the handler is installed, because collectHeader drops headers while this is
    // null. Clearing the callback later needs no uninstall for the same reason.
    wrapper->header.store(callback);
    qv_http_setHeaderCallback(connection, collectHeader);
}

void setHeadersReceivedCallback(HTTPConnection* connection, ConnectionCallback* callback)
{
    // Storing is enough: headersRead has been installed since the connection was made and looks at
    // this field itself.
    if (HTTPWrapper* wrapper = httpWrapper(connection)) wrapper->headersReceived.store(callback);
}

void setResponseCallback(HTTPConnection* connection, ConnectionCallback* callback)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper == nullptr) return;
    // The HTTP layer never gets the game's function, only responseArrived. deliverHTTPNotice loads
    // the stored pointer, so a change here also affects notices already queued.
    wrapper->response.store(callback);
    qv_http_setResponseCallback(connection, responseArrived);
}

void setRequestCompleteCallback(HTTPConnection* connection, ConnectionCallback* callback)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper == nullptr) return;
    wrapper->complete.store(callback);
    // requestCompleted runs on the layer's thread and only queues; the function stored above is
    // called from the main loop.
    qv_http_setRequestCompleteCallback(connection, requestCompleted);
}

void setHTTPConnectionClosedCallback(HTTPConnection* connection, ConnectionClosedCallback* callback)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    if (wrapper == nullptr) return;
    wrapper->closed.store(callback);
    qv_http_setConnectionClosedCallback(connection, httpClosed);
}

// Entries that need the game's record, or have to free it, go through the functions above; the
// others are the HTTP layer's own. release has to stay releaseHTTP, or the record would outlive
// its connection.
const qv_http httpFunctions = {
    .requestAccess = http_requestAccess,
    .newConnection = _newHTTPConnection,
    .retain = qv_http_retain,
    .release = releaseHTTP,
    .setConnectTimeout = qv_http_setConnectTimeout,
    .setKeepAlive = qv_http_setKeepAlive,
    .setByteRange = qv_http_setByteRange,
    .setUserdata = http_setUserdata,
    .getUserdata = http_getUserdata,
    .get = httpconnection_get,
    .post = httpconnection_post,
    .query = http_query,
    .getError = qv_http_getError,
    .getProgress = qv_http_getProgress,
    .getResponseStatus = qv_http_getRepsonseStatus,
    .getBytesAvailable = qv_http_getBytesAvailable,
    .setReadTimeout = qv_http_setReadTimeout,
    .setReadBufferSize = http_setReadBufferSize,
    .read = http_read,
    .close = qv_http_close,
    .setHeaderReceivedCallback = setHeaderCallback,
    .setHeadersReadCallback = setHeadersReceivedCallback,
    .setResponseCallback = setResponseCallback,
    .setRequestCompleteCallback = setRequestCompleteCallback,
    .setConnectionClosedCallback = setHTTPConnectionClosedCallback,
};

// --- TCP table -------------------------------------------------------------------------

void deliverTCPClosed(intptr_t value)
{
    // Only one kind of TCP notice is queued, so the value is the bare address with no kind bits to
    // mask off.
    auto* connection = reinterpret_cast<TCPConnection*>(value);
    if (TCPWrapper* wrapper = tcpWrapper(connection); wrapper != nullptr)
        if (auto* callback = wrapper->closed.load()) callback(connection, qv_tcp_getError(connection));
    // May be the last reference if the game released the connection in the meantime, so the record
    // has to go with it.
    releaseTCP(connection);
}

void tcpClosed(void* userdata)
{
    auto* connection = static_cast<TCPConnection*>(userdata);
    // The queued entry's own reference, taken before queueing for the same reason as in
    // postHTTPNotice.
    qv_tcp_retain(connection);
    if (!addRunloopIntCallbackForGeneration(connection->generation, deliverTCPClosed,
                                            reinterpret_cast<intptr_t>(connection)))
        qv_tcp_release(connection);
}

int tcp_requestAccess(const char* server, int port, int, const char* purpose, AccessRequestCallback* callback,
                      void* userdata)
{
    return int(qv_requestNetworkAccess(server, port, nullptr, purpose, callback, userdata));
}

// Installs no handler: a closed connection queues nothing until the game sets its callback.
TCPConnection* _newTCPConnection(const char* server, int port, int useTLS)
{
    TCPConnection* connection = qv_tcp_new(server, port, useTLS);
    if (connection == nullptr) return nullptr;
    void* wrapper = qv_calloc(1, sizeof(TCPWrapper));
    if (wrapper == nullptr) {
        qv_tcp_release(connection);
        return nullptr;
    }
    qv_tcp_setUserdata(connection, wrapper);
    return connection;
}

void _setUserdata(TCPConnection* connection, void* userdata)
{
    if (TCPWrapper* wrapper = tcpWrapper(connection)) wrapper->userdata = userdata;
}

void* _getUserdata(TCPConnection* connection)
{
    TCPWrapper* wrapper = tcpWrapper(connection);
    return wrapper != nullptr ? wrapper->userdata : nullptr;
}

void setConnectionClosedCallback(TCPConnection* connection, TCPConnectionClosedCallback* callback)
{
    TCPWrapper* wrapper = tcpWrapper(connection);
    if (wrapper == nullptr) return;
    wrapper->closed.store(callback);
    // The connection is passed as the handler's userdata because tcpClosed receives nothing else
    // to find it by. No reference is taken for this.
    qv_tcp_setConnectionClosedCallback(connection, tcpClosed, connection);
}

void tcp_setReadBufferSize(TCPConnection* connection, int bytes) { (void)qv_tcp_setReadBufferSize(connection, bytes); }

// A negative answer from the TCP layer is reported as nothing pending, so the game never sees a
// negative count.
int _getSentBytesPending(TCPConnection* connection)
{
    const int pending = qv_tcp_getSentBytesPending(connection);
    return pending < 0 ? 0 : pending;
}

const qv_tcp tcpFunctions = {
    .requestAccess = tcp_requestAccess,
    .newConnection = _newTCPConnection,
    .retain = qv_tcp_retain,
    .release = releaseTCP,
    .getError = qv_tcp_getError,
    .setConnectTimeout = qv_tcp_setConnectTimeout,
    .setUserdata = _setUserdata,
    .getUserdata = _getUserdata,
    .open = qv_tcp_open,
    .close = qv_tcp_close,
    .setConnectionClosedCallback = setConnectionClosedCallback,
    .setReadTimeout = qv_tcp_setReadTimeout,
    .setReadBufferSize = tcp_setReadBufferSize,
    .getBytesAvailable = qv_tcp_getBytesAvailable,
    .read = qv_tcp_read,
    .write = qv_tcp_send,
    .getSentBytesPending = _getSentBytesPending,
};

// --- connections lent to video streams ----------------------------------------------

// While a connection is lent every callback of the table finds no record
// (the lent check comes before the userdata slot is read) and does
// nothing; those the network thread would raise for nothing are off.
int lendHTTP(HTTPConnection* connection)
{
    HTTPWrapper* wrapper = httpWrapper(connection);
    // Refused for a null connection, one without a record, one already lent, or a full table, and
    // nothing has been changed by then. The entry is made before the slot is emptied, so handlers
    // already see the connection as lent while the rest is undone.
    if (wrapper == nullptr || !lend(connection, wrapper)) return 0;
    // The header and closed handlers stay installed: collectHeader returns at once without a
    // record, and a closed notice is queued but calls nobody.
    qv_http_setHeadersReadCallback(connection, nullptr);
    qv_http_setRequestCompleteCallback(connection, nullptr);
    qv_http_setResponseCallback(connection, nullptr);
    // The slot is now free for the borrower; the lent table holds the only pointer to the record
    // until it is taken back.
    qv_http_setUserdata(connection, nullptr);
    return 1;
}

// The record goes back into the slot before the connection counts as
// returned, so no callback reads the slot half-way.
void takeBackHTTP(HTTPConnection* connection)
{
    if (connection == nullptr) return;
    // Null when there is no entry, for instance after capi_network_forgetLentConnections. Then no
    // record is restored and only the reference is dropped.
    auto* wrapper = static_cast<HTTPWrapper*>(lentRecord(connection));
    if (wrapper != nullptr) {
        qv_http_setUserdata(connection, wrapper);
        forgetLent(connection);
        // Put back without a test, as _newHTTPConnection installs it for every connection; the two
        // below return only if the game had set their callbacks.
        qv_http_setHeadersReadCallback(connection, headersRead);
        if (wrapper->response.load() != nullptr) qv_http_setResponseCallback(connection, responseArrived);
        if (wrapper->complete.load() != nullptr) qv_http_setRequestCompleteCallback(connection, requestCompleted);
    }
    // Drops one reference that lendHTTP did not take, so whoever borrows the connection must hold
    // one of its own until this call.
    releaseHTTP(connection);
}

// No handlers to switch off here: tcpClosed touches no record, and deliverTCPClosed finds none
// while the connection is lent.
int lendTCP(TCPConnection* connection)
{
    TCPWrapper* wrapper = tcpWrapper(connection);
    if (wrapper == nullptr || !lend(connection, wrapper)) return 0;
    qv_tcp_setUserdata(connection, nullptr);
    return 1;
}

void takeBackTCP(TCPConnection* connection)
{
    if (connection == nullptr) return;
    if (void* wrapper = lentRecord(connection); wrapper != nullptr) {
        // Same order as for HTTP: the slot is refilled while the connection still counts as lent.
        qv_tcp_setUserdata(connection, wrapper);
        forgetLent(connection);
    }
    releaseTCP(connection);
}

// --- scoreboards ---------------------------------------------------------------------

// One scoreboard request: made when the game asks, filled by the
// web-service completion and handed to the main loop of the same load.
struct ScoreRequest {
    // One of the game's callback types with its type erased; the template's kind decides what it
    // is cast back to, so request and answer function must agree.
    void* callback;
    // Taken when the game asks, because by the time the answer comes another load may be running,
    // and the queue must then refuse it.
    uint32_t generation;
    // Owned by the request until delivery. From then on it is the game's, to be given back through
    // the table's free functions.
    void* result;
    char* error;
};

ScoreRequest* newScoreRequest(void* callback)
{
    // A null callback is accepted and the request still goes out; scoreAnswered then frees the
    // answer.
    auto* request = static_cast<ScoreRequest*>(qv_calloc(1, sizeof(ScoreRequest)));
    if (request == nullptr) return nullptr;
    request->callback = callback;
    request->generation = qv_runloopGeneration();
    return request;
}

// A 30100 game reads score entries 24 bytes apart, the name pointer's last
// 8 bytes zero.
struct WideScoreEntry {
    QVVESKScoreEntry entry;
    uint64_t zero;
};
// The ordinary entry is 16 bytes and the added word 8, so entry 2 starts at byte 48 instead of 32.
static_assert(sizeof(WideScoreEntry) == 24);

// An exact match, not a minimum. Delivery and freeing both ask this, so the answer must be the
// same at both times or a list would be walked with the wrong step.
bool wideScoreEntries() { return qvxversion == 30100; }

void widenScores(QVVESKScoresList* list)
{
    if (list == nullptr || list->scores == nullptr) return;
    // At least one element is allocated, so an empty list still gets an array.
    auto* wide = static_cast<WideScoreEntry*>(qv_calloc(list->count > 0 ? list->count : 1, sizeof(WideScoreEntry)));
    if (wide == nullptr) return;
    // Copies the player pointers, not the names. The names now belong to the wide array, which is
    // why only the old array is freed below.
    for (uint32_t i = 0; i < list->count; ++i) wide[i].entry = list->scores[i];
    qv_free(list->scores);
    // From here on the field's declared type no longer matches its layout: entries must be reached
    // through WideScoreEntry.
    list->scores = reinterpret_cast<QVVESKScoreEntry*>(wide);
}

// Selects the callback type in deliverScore and the free function in scoreAnswered. Adding a score
// and asking for the personal best share kScoreResult, so their callbacks must keep the same
// signature.
enum ScoreKind { kScoreResult, kBoardsResult, kScoresResult };

template <ScoreKind kind>
int deliverScore(void* userdata)
{
    auto* request = static_cast<ScoreRequest*>(userdata);
    if constexpr (kind == kScoreResult) {
        reinterpret_cast<AddScoreCallback*>(request->callback)(static_cast<QVScore*>(request->result), request->error);
    } else if constexpr (kind == kBoardsResult) {
        reinterpret_cast<BoardsListCallback*>(request->callback)(static_cast<QVBoardsList*>(request->result),
                                                                 request->error);
    } else {
        auto* list = static_cast<QVVESKScoresList*>(request->result);
        // Widened only at the moment of delivery, so a result that never reaches the game still
        // has the layout that the web service's own free function expects.
        if (wideScoreEntries()) widenScores(list);
        reinterpret_cast<ScoresCallback*>(request->callback)(reinterpret_cast<QVScoresList*>(list), request->error);
    }
    // The error text lives only as long as the callback runs; a game that wants to keep it has to
    // copy it. The result is not freed here, as the game now owns it.
    qv_free(request->error);
    qv_free(request);
    return 0;
}

// Any thread: the web service's answer goes to the main loop; without a
// game callback (or when that load is over) the result is freed here.
template <ScoreKind kind>
void scoreAnswered(void* result, const char* error, void* userdata)
{
    auto* request = static_cast<ScoreRequest*>(userdata);
    request->result = result;
    request->error = qv_strdup(error);
    // Once queued, the request belongs to the main loop and may already be gone, so nothing may
    // touch it after this succeeds. A null callback is tested first, so such a request is never
    // queued.
    if (request->callback != nullptr && addRunloopCallbackForGeneration(request->generation, deliverScore<kind>, request))
        return;
    // Failures usually carry no result, and the answer given when the service is missing never
    // does, so the weak functions below are called only for something the service made.
    if (result != nullptr) {
        if constexpr (kind == kScoreResult) qv_freeQVVESKScore(static_cast<QVVESKScore*>(result));
        if constexpr (kind == kBoardsResult) qv_freeBoardList(static_cast<QVVESKBoardList*>(result));
        if constexpr (kind == kScoresResult) qv_freeQVVESKScoresList(static_cast<QVVESKScoresList*>(result));
    }
    qv_free(request->error);
    qv_free(request);
}

// Fixes the signature the service expects and picks the kind; the two functions after it do the
// same for their result types.
void scoreAnswer(QVVESKScore* score, const char* error, void* userdata)
{
    scoreAnswered<kScoreResult>(score, error, userdata);
}
void boardsAnswer(QVVESKBoardList* boards, const char* error, void* userdata)
{
    scoreAnswered<kBoardsResult>(boards, error, userdata);
}
void scoresAnswer(QVVESKScoresList* scores, const char* error, void* userdata)
{
    scoreAnswered<kScoresResult>(scores, error, userdata);
}

// 1 means that an answer will be attempted, not that the score was accepted: a failure arrives as
// the callback's error text. 0 means that there was no memory for the request, and then the
// callback is not called.
int qv_scoreboards_addScore_ex(const char* boardID, uint32_t value, AddScoreCallback* callback)
{
    ScoreRequest* request = newScoreRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) return 0;
    if (qv_addVESKScore == nullptr)
        scoreAnswer(nullptr, kNoWebService, request);
    else
        qv_addVESKScore(qv_getCurrentBundleID(), boardID, value, scoreAnswer, request);
    return 1;
}

int qv_scoreboards_getPersonalBest_ex(const char* boardID, PersonalBestCallback* callback)
{
    ScoreRequest* request = newScoreRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) return 0;
    if (qv_getVESKPersonalBest == nullptr)
        scoreAnswer(nullptr, kNoWebService, request);
    else
        qv_getVESKPersonalBest(qv_getCurrentBundleID(), boardID, scoreAnswer, request);
    return 1;
}

void qv_scoreboards_freeScore_ex(QVScore* score)
{
    if (score != nullptr && qv_freeQVVESKScore != nullptr) qv_freeQVVESKScore(reinterpret_cast<QVVESKScore*>(score));
}

int qv_scoreboards_getScoreboards_ex(BoardsListCallback* callback)
{
    ScoreRequest* request = newScoreRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) return 0;
    if (qv_getVESKBoardList == nullptr)
        boardsAnswer(nullptr, kNoWebService, request);
    else
        qv_getVESKBoardList(qv_getCurrentBundleID(), boardsAnswer, request);
    return 1;
}

void qv_scoreboards_freeBoardsList_ex(QVBoardsList* boards)
{
    if (boards != nullptr && qv_freeBoardList != nullptr) qv_freeBoardList(reinterpret_cast<QVVESKBoardList*>(boards));
}

int qv_scoreboards_getScores_ex(const char* boardID, ScoresCallback* callback)
{
    ScoreRequest* request = newScoreRequest(reinterpret_cast<void*>(callback));
    if (request == nullptr) return 0;
    if (qv_getVESKScores == nullptr)
        scoresAnswer(nullptr, kNoWebService, request);
    else
        qv_getVESKScores(qv_getCurrentBundleID(), boardID, scoresAnswer, request);
    return 1;
}

void qv_scoreboards_freeScoresList_ex(QVScoresList* scores)
{
    auto* list = reinterpret_cast<QVVESKScoresList*>(scores);
    if (list == nullptr || qv_freeQVVESKScoresList == nullptr) return;
    // The service's function steps 16 bytes, so in a wide list it would take the zero word at byte
    // 16 for the start of entry 1. The names are freed here at the 24-byte step instead.
    if (wideScoreEntries() && list->scores != nullptr) {
        auto* wide = reinterpret_cast<WideScoreEntry*>(list->scores);
        for (uint32_t i = 0; i < list->count; ++i) qv_free(wide[i].entry.player);
        // With a count of 0 the service's function finds no entries to walk, so no name is freed
        // twice.
        list->count = 0;
    }
    qv_freeQVVESKScoresList(list);
}

// --- older Wi-Fi requests ------------------------------------------------------------

struct SimpleRequest {
    WifiSimpleCallback* callback;
    void* userdata;
};

struct ChunkedRequest {
    // A copy of the game's struct, so the original may go as soon as the request has been started.
    WifiChunkedCallbacks callbacks;
    void* userdata;
};
// Four callback pointers make 32 bytes, the userdata 8 more.
static_assert(sizeof(ChunkedRequest) == 40);

void simplehttpcallback(int status, const char* body, size_t length, void* userdata)
{
    auto* request = static_cast<SimpleRequest*>(userdata);
    // Both counts passed to the game are this one clamped length.
    const int n = clampLength(length);
    if (request->callback != nullptr) request->callback(status, body, n, n, request->userdata);
    // The request ends here, so the layer may call this only once for each request that it
    // accepted.
    qv_free(request);
}

// The request layer takes its own copies of headers and body (it frees them).
char* copyBytes(const char* bytes, size_t length)
{
    // Null covers an empty input as well as a failed allocation; startSimple then sends a length
    // of 0 along with it.
    if (bytes == nullptr || length == 0) return nullptr;
    // One byte more than asked for the closing zero: "abc" with length 3 takes 4 bytes.
    auto* copy = static_cast<char*>(qv_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

int startSimple(const char* method, const char* server, const char* path, const char* headers, size_t headerLength,
                const char* body, size_t bodyLength, WifiSimpleCallback* callback, void* userdata)
{
    auto* request = static_cast<SimpleRequest*>(qv_calloc(1, sizeof(SimpleRequest)));
    if (request == nullptr) return netErrToESPErr(kNetOutOfMemory);
    request->callback = callback;
    request->userdata = userdata;
    char* headerCopy = copyBytes(headers, headerLength);
    // Follows the copy and not the argument, so the layer never gets a null pointer with a length
    // above 0.
    const int headerBytes = headerCopy != nullptr ? clampLength(headerLength) : 0;
    int result;
    if (strcmp(method, "POST") == 0) {
        char* bodyCopy = copyBytes(body, bodyLength);
        result = qv_http_post(server, path, headerCopy, headerBytes, bodyCopy,
                              bodyCopy != nullptr ? clampLength(bodyLength) : 0, simplehttpcallback, request);
    } else {
        result = qv_http_get(server, path, headerCopy, headerBytes, simplehttpcallback, request);
    }
    // On a start error the callback will not run, so the request is freed here; on 0 it belongs to
    // simplehttpcallback and must not be touched.
    if (result != 0) qv_free(request);
    return netErrToESPErr(result);
}

int qv_wifi_get(const char* server, const char* path, const char* headers, size_t headerLength,
                WifiSimpleCallback* callback, void* userdata)
{
    return startSimple("GET", server, path, headers, headerLength, nullptr, 0, callback, userdata);
}

int qv_wifi_post(const char* server, const char* path, const char* headers, size_t headerLength, const char* body,
                 size_t bodyLength, WifiSimpleCallback* callback, void* userdata)
{
    return startSimple("POST", server, path, headers, headerLength, body, bodyLength, callback, userdata);
}

// Reads the slot directly, without httpWrapper: these connections are made by qv_http_get_chunked
// and carry a ChunkedRequest, not the table's record.
ChunkedRequest* chunkedRequest(HTTPConnection* connection)
{
    return static_cast<ChunkedRequest*>(qv_http_getUserdata(connection));
}

int chunkWrite(HTTPConnection* connection, char* buffer, int size, int offset)
{
    ChunkedRequest* request = chunkedRequest(connection);
    // Not tested for null, because chunkWrite is installed only when the game gave a write
    // callback; chunkHeader relies on the same rule.
    request->callbacks.write(reinterpret_cast<const uint8_t*>(buffer), uint32_t(size), uint32_t(offset),
                             request->userdata);
    // Reports the whole chunk as taken, whatever the game did with it.
    return size;
}

void chunkHeader(HTTPConnection* connection, const char* key, const char* value)
{
    ChunkedRequest* request = chunkedRequest(connection);
    request->callbacks.header(key, value, request->userdata);
}

int chunkResponse(HTTPConnection* connection, int status, const char* data, size_t length, int)
{
    ChunkedRequest* request = chunkedRequest(connection);
    if (request == nullptr || request->callbacks.response == nullptr) return 0;
    const int n = clampLength(length);
    // The game answers yes or no, the layer wants a byte count: for 512 bytes any nonzero answer
    // gives 512, and 0 gives -1.
    return request->callbacks.response(status, reinterpret_cast<const uint8_t*>(data), n, request->userdata) != 0
               ? n
               : -1;
}

int chunkComplete(HTTPConnection* connection)
{
    ChunkedRequest* request = chunkedRequest(connection);
    if (request == nullptr) return 1;
    // Emptied before the game is called and the request freed, so a second completion finds null
    // and returns above.
    qv_http_setUserdata(connection, nullptr);
    if (request->callbacks.requestComplete != nullptr)
        request->callbacks.requestComplete(qv_http_getRepsonseStatus(connection), request->userdata);
    qv_free(request);
    return 1;
}

int qv_wifi_getchunked(const char* server, const char* path, const char*, size_t, const WifiChunkedCallbacks* callbacks,
                       void* userdata)
{
    auto* request = static_cast<ChunkedRequest*>(qv_calloc(1, sizeof(ChunkedRequest)));
    if (request == nullptr) return netErrToESPErr(kNetOutOfMemory);
    // A null struct leaves all four callbacks null from the calloc; the request then runs without
    // reporting anything.
    if (callbacks != nullptr) request->callbacks = *callbacks;
    request->userdata = userdata;
    // Write and header handlers are passed only when the game has a callback for them.
    // chunkComplete is always passed, since it is what frees the request after a successful start.
    const int result = qv_http_get_chunked(server, path, request->callbacks.write != nullptr ? chunkWrite : nullptr,
                                           request->callbacks.header != nullptr ? chunkHeader : nullptr,
                                           chunkResponse, chunkComplete, request);
    if (result != 0) qv_free(request);
    return netErrToESPErr(result);
}

}  // namespace

extern "C" {

int netErrToESPErr(int error)
{
    if (error == 0) return 0;
    // Codes from -1 to -17 only lose their sign, so -5 becomes 5. After that the timeout code
    // gives 8 and whatever is left gives 6.
    if (error >= -17 && error <= -1) return -error;
    if (error == kNetConnectionTimedOut) return 8;
    return 6;
}

const qv_scoreboards qv_scoreboards_ex = {
    .addScore = qv_scoreboards_addScore_ex,
    .getPersonalBest = qv_scoreboards_getPersonalBest_ex,
    .freeScore = qv_scoreboards_freeScore_ex,
    .getScoreboards = qv_scoreboards_getScoreboards_ex,
    .freeBoardsList = qv_scoreboards_freeBoardsList_ex,
    .getScores = qv_scoreboards_getScores_ex,
    .freeScoresList = qv_scoreboards_freeScoresList_ex,
};

// Not const, unlike the other tables: the three Wi-Fi entries are filled and cleared at run time
// and are null by default.
qv_network qv_network_ex = {
    .http = &httpFunctions,
    .tcp = &tcpFunctions,
    .getStatus = qv_network_getConnectionStatus,
    .setEnabled = qv_network_setEnabled,
    .wifiGet = nullptr,
    .wifiGetChunked = nullptr,
    .wifiPost = nullptr,
};

// Changes the shared table in place, so whoever already holds a pointer to it sees the new entries
// too. qv_removeOldWifiFunctions undoes it, or they would stay for the next game.
void qv_addOldWifiFunctions(void)
{
    qv_network_ex.wifiGet = qv_wifi_get;
    qv_network_ex.wifiGetChunked = qv_wifi_getchunked;
    qv_network_ex.wifiPost = qv_wifi_post;
}

void qv_removeOldWifiFunctions(void)
{
    qv_network_ex.wifiGet = nullptr;
    qv_network_ex.wifiGetChunked = nullptr;
    qv_network_ex.wifiPost = nullptr;
}

}  // extern "C"

extern "C" {

// Gives 1 when the connection was lent and 0 when it was refused and left as it was. Only a 1
// calls for the matching take-back.
int capi_http_lendToStream(HTTPConnection* connection) { return lendHTTP(connection); }
void capi_http_takeBackFromStream(HTTPConnection* connection) { takeBackHTTP(connection); }
int capi_tcp_lendToStream(TCPConnection* connection) { return lendTCP(connection); }
void capi_tcp_takeBackFromStream(TCPConnection* connection) { takeBackTCP(connection); }

void capi_network_forgetLentConnections(void)
{
    std::lock_guard<std::mutex> hold(lentLock);
    // Only the count is reset: records are neither put back into their slots nor freed. A
    // take-back that comes later finds no entry and just drops its reference.
    lentCount.store(0);
}

}  // extern "C"
