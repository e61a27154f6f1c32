/*
 * Builds a query record for a host, links it into a queue and lets the network thread drive it
 * through callbacks. A queueing function hangs a context on the query's userdata and calls
 * enqueue, which starts the query at once if the queue was empty. Body bytes then reach
 * collectBody or downloadData, the completion reports to the caller and frees the context, and
 * queryFinished unlinks the query and starts the next. The queue, the host settings and the
 * current download have a lock apiece, since the game thread and the network thread both touch
 * them. Callbacks and userdata must be set before enqueue, because the query may run before that
 * call returns.
 */
#include "net/simple_http.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <new>

#include "base/filesys.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// The queue: the running query (head), the last one (tail) and whether a
// query runs. The caller's thread appends, the network thread advances.
std::mutex& queueLock()
{
    // A function-local static is built on its first use, so the lock is ready whatever order the
    // program's files are initialised in.
    static std::mutex lock;
    return lock;
}
// Both pointers are null when the queue is empty and both are set otherwise; the queries between
// them are linked through nextQuery.
HTTPConnection* queueHead = nullptr;
HTTPConnection* queueTail = nullptr;
// Written under queueLock but atomic, so that qv_http_isDownloading can read it without taking the
// lock.
std::atomic<int> queueBusy{0};

// Host names are at most 253 characters; longer settings are cut there.
constexpr size_t kHostNameSize = 256;

std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}
// Both settings are guarded by settingsLock. makerDomain is matched as the ending of a name,
// crashDataHost as a whole name.
char makerDomain[kHostNameSize];
char crashDataHost[kHostNameSize];

// Null clears the setting. A value of 256 characters or more keeps its first 255, followed by the
// terminator.
void copySetting(char* setting, const char* value)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    snprintf(setting, kHostNameSize, "%s", value != nullptr ? value : "");
}

// "name:port" splits into the name and the port; any other text is a name
// alone (port 0). False when the name does not fit.
bool splitHost(const char* host, char* name, int* port)
{
    *port = 0;
    // Null counts as an empty name, which still splits successfully; trustedName and
    // qv_http_isServiceHost turn an empty name down themselves.
    if (host == nullptr) host = "";
    size_t length = strlen(host);
    if (length >= kHostNameSize) return false;
    memcpy(name, host, length + 1);
    char* colon = strrchr(name, ':');
    // Nothing after the colon, or more than five characters, leaves the text whole as a name. The
    // limit of five also keeps the sum below at 99999 or less, so it cannot overflow.
    if (colon == nullptr || colon[1] == 0 || strlen(colon + 1) > 5) return true;
    int value = 0;
    for (const char* p = colon + 1; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return true;
        value = value * 10 + (*p - '0');
    }
    // "host:8080" gives the name "host" and port 8080, while "host:0" and "host:70000" stay whole
    // with port 0.
    if (value < 1 || value > 65535) return true;
    *port = value;
    *colon = 0;
    return true;
}

// A name longer than "." + domain that ends in "." + domain.
bool inDomain(const char* name, const char* domain)
{
    // With the name "api.maker" (9) and the domain "maker" (5), the dot is looked for at index 3
    // and the comparison starts at index 4. The bare domain "maker" fails the length test, and so
    // does ".maker".
    size_t n = strlen(name), d = strlen(domain);
    if (d == 0 || n <= d + 1) return false;
    return name[n - d - 1] == '.' && strcasecmp(name + n - d, domain) == 0;
}

// Expects a name already freed of its port by splitHost. The answer decides in newQuery whether a
// request takes TLS, so a host added here changes both its port and its transport.
bool trustedName(const char* name)
{
    if (name[0] == 0) return false;
    if (vesk_isServiceDomainHost(name)) return true;
    std::lock_guard<std::mutex> guard(settingsLock());
    if (inDomain(name, makerDomain)) return true;
    return crashDataHost[0] != 0 && strcasecmp(name, crashDataHost) == 0;
}

void queryFinished(HTTPConnection* query);

// A fresh query record for the host ("name" or "name:port"). tls < 0 takes
// the host rule; else it is the choice, with forcedPort (0: its default).
HTTPConnection* newQuery(const char* host, int tls, int forcedPort)
{
    // A null result stands for an overlong host as well as for missing memory; the queueing
    // functions report both as kNetOutOfMemory.
    char name[kHostNameSize];
    int port = 0;
    if (!splitHost(host, name, &port)) return nullptr;
    if (tls < 0)
        tls = trustedName(name) ? 1 : 0;
    else if (forcedPort != 0)
        port = forcedPort;
    // Port 0 means that neither the host text nor forcedPort named one. A trusted "host:8443"
    // therefore gets TLS on 8443, and the same host without a port gets TLS on 443.
    if (port == 0) port = tls ? 443 : 80;
    void* memory = qv_calloc(1, sizeof(HTTPConnection));
    if (memory == nullptr) return nullptr;
    // The record has atomic members, so it is constructed in place on the zeroed block instead of
    // being used as raw memory.
    HTTPConnection* query = new (memory) HTTPConnection();
    qv_tcp_init(&query->tcp, name, port, tls);
    // qv_tcp_init copies the name and has no result of its own; a null host is the sign that the
    // copy found no memory.
    if (query->tcp.host == nullptr) {
        qv_http_release(query);
        return nullptr;
    }
    query->runtimeQuery = 1;
    // This hook is what moves the queue on. A query queued without it would end and leave those
    // behind it waiting.
    qv_http_setConnectionClosedCallback(query, queryFinished);
    return query;
}

void wipeAndFree(char* block, int length)
{
    if (block == nullptr) return;
    // The header block may carry the account token, so its bytes are cleared before the memory
    // goes back to the heap. A length of 0 skips the clearing but still frees the block.
    if (length > 0) qv_zeroize(block, static_cast<size_t>(length));
    qv_free(block);
}

// Puts the request into the query (the headers and body are copied, and
// the caller's blocks freed), then queues it: 0 behind another query, else
// the result of queueing its start. A query that cannot start is taken out
// of the queue again and released; its context is the caller's to free.
int enqueue(HTTPConnection* query, const char* method, const char* path, char* headers, int headersLength,
            char* body, int bodyLength)
{
    int prepared = qv_http_prepareRequest(query, method, path, headers, headersLength, body, bodyLength);
    // Both blocks are freed whether or not the preparation worked, so a caller must not touch them
    // after enqueue returns.
    wipeAndFree(headers, headersLength);
    qv_free(body);
    if (prepared != 0) {
        qv_http_release(query);
        return prepared;
    }
    std::unique_lock<std::mutex> guard(queueLock());
    // A query behind another is not started here; queryFinished starts it when the one before it
    // ends. Its result of 0 therefore says nothing yet about whether its start will work.
    if (queueTail != nullptr) {
        queueTail->nextQuery = query;
        queueTail = query;
        return 0;
    }
    queueHead = queueTail = query;
    queueBusy.store(1);
    // Started under the lock: the query cannot finish (and the next one be
    // appended to a finished tail) before the queue holds it.
    int started = qv_http_startRequest(query);
    if (started != 0) {
        queueHead = queueTail = nullptr;
        queueBusy.store(0);
        // The lock is not recursive and queryFinished takes it too, so it is dropped before the
        // query is released.
        guard.unlock();
        // With the hook cleared, the release below cannot lead into queryFinished, which would
        // release the record a second time.
        query->closedCallback = nullptr;
        qv_http_release(query);
    }
    return started;
}

// ---------------------------------------------------------------------------
// Collected bodies (GET, POST and the upload's answer).

enum { kCollect = 1, kUpload = 2 };

// Plain data from qv_calloc, so unused fields are zero. The query's userdata holds it until
// collectComplete frees it; if queueing fails, the function that made it frees it.
struct CollectContext {
    int kind;
    qv_simpleHTTPCallback callback;
    qv_uploadCallback uploadCallback;
    SDFileHandle* file;  // the upload's (not owned)
    int status;          // the last status seen (upload)
    // Null until the first bytes arrive, then ended by a zero byte after each piece. The capacity
    // counts that byte and the length does not.
    char* body;
    size_t length;
    size_t capacity;
    void* userdata;
};

// Returns the number of bytes taken, or -1 when the context is gone or memory runs out. A call
// without data still records the status.
int collectBody(HTTPConnection* query, int status, const char* data, size_t length, int contentLength)
{
    CollectContext* context = static_cast<CollectContext*>(qv_http_getUserdata(query));
    if (context == nullptr) return -1;
    context->status = status;
    if (data == nullptr || length == 0) return 0;
    size_t need = context->length + length + 1;
    // An announced length reserves the whole body at the first piece: with 1000 announced and 200
    // arriving, the need of 201 becomes 1001 and the later pieces fit without growing. With no
    // length announced, pieces of 200 and 300 grow the block to 201 and then to 501.
    if (contentLength > 0 && need < static_cast<size_t>(contentLength) + 1) need = static_cast<size_t>(contentLength) + 1;
    if (need > context->capacity) {
        char* grown = static_cast<char*>(qv_realloc(context->body, need));
        // A failed realloc leaves the old block in place, still owned by the context and freed
        // along with it.
        if (grown == nullptr) return -1;
        context->body = grown;
        context->capacity = need;
    }
    memcpy(context->body + context->length, data, length);
    context->length += length;
    context->body[context->length] = 0;
    return static_cast<int>(length);
}

// The upload's file and the userdata belong to the caller and are left alone.
void freeCollect(CollectContext* context)
{
    qv_free(context->body);
    qv_free(context);
}

int collectComplete(HTTPConnection* query)
{
    CollectContext* context = static_cast<CollectContext*>(qv_http_getUserdata(query));
    if (context == nullptr) return 1;
    // Cleared before the report, so that queryFinished, which looks for leftover userdata, does
    // not report the request a second time.
    qv_http_setUserdata(query, nullptr);
    int status = qv_http_getRepsonseStatus(query);
    // A request that ended without a status reports no body, even if some bytes had been
    // collected.
    const char* body = status != 0 ? context->body : nullptr;
    size_t length = body != nullptr ? context->length : 0;
    if (context->kind == kUpload) {
        if (context->uploadCallback != nullptr)
            context->uploadCallback(query, status, body, length, context->userdata);
    } else if (context->callback != nullptr) {
        // The body is freed right after this call, so a callback that needs it later must copy it.
        context->callback(status, body, length, context->userdata);
    }
    freeCollect(context);
    // 1 means the request is finished. queryFinished reads 0 as a restart and keeps the query in
    // the queue.
    return 1;
}

int uploadProvider(HTTPConnection* query, char* buffer, int size, int)
{
    CollectContext* context = static_cast<CollectContext*>(qv_http_getUserdata(query));
    if (context == nullptr || context->file == nullptr) return -1;
    // One call hands over at most 4096 bytes. Reading moves the file's position on, so the next
    // call continues where this one stopped.
    int want = size < 4096 ? size : 4096;
    return sd_read(context->file, buffer, static_cast<uint32_t>(want));
}

// ---------------------------------------------------------------------------
// Downloads.

struct QVDownloadContext {
    // Made by startDownload and then used by the callbacks on the network thread. The atomic
    // fields are those that the progress and cancel functions also reach from another thread; the
    // plain ones have no such reader.
    HTTPConnection* query;
    qv_downloadCallback callback;
    void* userdata;
    // The lengths count the running response alone: the bytes it announced and the bytes it
    // delivered. The part of the file before it is in startOffset.
    std::atomic<int> expectedLength;
    std::atomic<int> receivedBytes;
    std::atomic<int> startOffset;
    std::atomic<int> cancelled;
    SDFileHandle* file;
    // The value receivedBytes had at the last flush, not a time.
    int lastFlush;
    uint32_t startTime;
    uint8_t started;      // body bytes of this response arrived
    uint8_t rangeSent;    // the running request asked for a byte range
    uint8_t restarted;    // a 416 restarted it once already
};

// Guards the lifetime of the current download as well as the pointer: freeDownload clears the
// pointer under this lock before it frees the record, so a holder of the lock can use the record
// without it vanishing.
std::mutex& downloadLock()
{
    static std::mutex lock;
    return lock;
}
// Set when downloadData first runs for a download, not when it is queued. Until then the progress
// function reports 0 and a cancel finds nothing to mark.
QVDownloadContext* currentDownload = nullptr;

// 131072 bytes; once more than this has arrived since the last flush, the file is flushed, which
// bounds what an abrupt end can lose.
constexpr int kFlushInterval = 0x20000;

int downloadData(HTTPConnection* query, int status, const char* data, size_t length, int contentLength)
{
    QVDownloadContext* context = static_cast<QVDownloadContext*>(qv_http_getUserdata(query));
    if (context == nullptr) return -1;
    {
        std::lock_guard<std::mutex> guard(downloadLock());
        currentDownload = context;
    }
    // This is where a cancel takes effect: the flag set on another thread is seen at the next
    // call, and -1 refuses the data.
    if (context->cancelled.load()) return -1;
    if (data == nullptr || length == 0) return 0;
    // Only a successful answer is the file's content: an error page is read
    // and dropped.
    if (status < 200 || status > 299) return static_cast<int>(length);
    if (!context->started) {
        context->started = 1;
        context->startTime = qv_getCurrentTimeMillis();
        // A whole body where a range was asked for replaces the file.
        if (status != 206 && context->rangeSent) {
            sd_truncate(context->file, 0);
            sd_seek(context->file, 0, 0);
            // The body now starts at the beginning of the file, so the old offset must not be
            // added to the size or the progress any more.
            context->startOffset.store(0);
        }
    }
    context->receivedBytes.fetch_add(static_cast<int>(length));
    context->expectedLength.store(contentLength);
    int written = sd_write(context->file, data, static_cast<uint32_t>(length));
    if (written != static_cast<int>(length)) sd_seterr();
    if (context->receivedBytes.load() - context->lastFlush > kFlushInterval) {
        sd_flush(context->file);
        context->lastFlush = context->receivedBytes.load();
    }
    return static_cast<int>(length);
}

void freeDownload(QVDownloadContext* context)
{
    {
        // The pointer is compared first, because another download may have become the current one.
        std::lock_guard<std::mutex> guard(downloadLock());
        if (currentDownload == context) currentDownload = nullptr;
    }
    // The record was built with placement new, so its destructor is called by hand before the
    // block is freed.
    context->~QVDownloadContext();
    qv_free(context);
}

// Range is the one header a download passes, so the whole block can go; the repeated request then
// asks for the complete file.
void dropRangeHeader(HTTPConnection* query)
{
    if (query->current.headers != nullptr) {
        qv_zeroize(query->current.headers, static_cast<size_t>(query->current.headersLength));
        qv_free(query->current.headers);
    }
    query->current.headers = nullptr;
    query->current.headersLength = 0;
}

// Returns 0 when the request was started again, in which case the context and its file stay in use
// for the second response; else 1, with both gone.
int downloadComplete(HTTPConnection* query)
{
    QVDownloadContext* context = static_cast<QVDownloadContext*>(qv_http_getUserdata(query));
    if (context == nullptr) return 1;
    int status = qv_http_getRepsonseStatus(query);
    int received = context->receivedBytes.load();
    printf("GET returned status %d total %d bytes\n", status, received);
    // 416 says the range lies outside the server's file. With 500 bytes here the request starts at
    // 484, which fails if the file there now has 400. The restarted flag allows one new attempt,
    // so a server that repeats the answer cannot cause a loop.
    if (status == 416 && !context->restarted && !context->cancelled.load()) {
        context->restarted = 1;
        qv_http_resetConnection(query);
        printf("Invalid download range, restarting\n");
        sd_truncate(context->file, 0);
        sd_seek(context->file, 0, 0);
        // The counters go back to their starting values, so the second response is measured and
        // flushed like a fresh download.
        context->receivedBytes.store(0);
        context->expectedLength.store(0);
        context->startOffset.store(0);
        context->lastFlush = 0;
        context->started = 0;
        context->rangeSent = 0;
        dropRangeHeader(query);
        // If the restart fails, control falls through to the normal end and the callback gets
        // status 416 with size 0.
        if (qv_http_restartRequest(query) == 0) return 0;
    }
    qv_http_setUserdata(query, nullptr);
    // Closed before the callback runs, so that the callback can open or move the finished file.
    sd_close(context->file);
    context->file = nullptr;
    if (context->started) {
        // Unsigned subtraction stays right when the millisecond clock wraps. Bytes per millisecond
        // equal thousands of bytes per second, so 131072 bytes in 100 ms print as 1310.72; an
        // elapsed time of 0 is skipped to avoid the division.
        uint32_t elapsed = qv_getCurrentTimeMillis() - context->startTime;
        if (elapsed != 0) printf("  in %u ms @ %.02f KB/s\n", elapsed, static_cast<double>(received) / elapsed);
    }
    if (context->callback != nullptr) {
        int size = 0;
        if (status >= 200 && status <= 299) {
            // Resuming at offset 84 of a 1000-byte file, the server announces 916 bytes, and 84 +
            // 916 gives the whole size.
            int expected = context->expectedLength.load();
            // Without an announced length the bytes received are the body.
            size = context->startOffset.load() + (expected > 0 ? expected : received);
        }
        context->callback(size, status, context->userdata);
    }
    freeDownload(context);
    return 1;
}

// Takes over the query: it is released on each failing path, here or in enqueue, and the callback
// is not called for a download that did not start.
int startDownload(HTTPConnection* query, const char* path, const char* localPath, qv_downloadCallback callback,
                  void* userdata)
{
    // The append mode is tried first because the resume below takes the file's position after
    // opening as the size of what is already there.
    SDFileHandle* file = sd_open(localPath, kSDOpenAppend);
    if (file == nullptr) file = sd_open(localPath, kSDOpenWrite);
    if (file == nullptr) {
        printf("Failed to open %s: %s\n", localPath != nullptr ? localPath : "(null)", sd_geterr());
        qv_http_release(query);
        return -14;
    }
    void* memory = qv_calloc(1, sizeof(QVDownloadContext));
    if (memory == nullptr) {
        sd_close(file);
        qv_http_release(query);
        return kNetOutOfMemory;
    }
    QVDownloadContext* context = new (memory) QVDownloadContext();
    context->query = query;
    context->callback = callback;
    context->userdata = userdata;
    context->file = file;

    char* headers = nullptr;
    int size = sd_tell(file);
    if (size > 0) {
        // 100 bytes give a start of 84 and 17 give 1; with 16 or fewer the file is fetched from 0.
        // The seek moves back to the same place, so the repeated bytes overwrite themselves.
        int start = size >= 17 ? size - 16 : 0;
        printf("Position %d -> StartSize %d\n", size, start);
        sd_seek(file, start, 0);
        context->startOffset.store(start);
        qv_asprintf(&headers, "Range: bytes=%d-\r\n", start);
        context->rangeSent = headers != nullptr;
        printf("Resuming download at offset %d\n", start);
    }
    qv_http_setUserdata(query, context);
    qv_http_setResponseCallback(query, downloadData);
    qv_http_setRequestCompleteCallback(query, downloadComplete);
    int headersLength = headers != nullptr ? static_cast<int>(strlen(headers)) : 0;
    int queued = enqueue(query, "GET", path, headers, headersLength, nullptr, 0);
    if (queued != 0) {
        // The query is already released by enqueue. No data has arrived, so currentDownload does
        // not point to this context and it can be destroyed directly.
        sd_close(file);
        context->~QVDownloadContext();
        qv_free(context);
    }
    return queued;
}

void queryFinished(HTTPConnection* query)
{
    // A request of the queue's own kinds whose end came without its
    // completion still reports (as a request that got no response).
    if (qv_http_getUserdata(query) != nullptr &&
        (query->requestCompleteCallback == collectComplete || query->requestCompleteCallback == downloadComplete)) {
        // After a restart the query is still running and still the head of the queue; this
        // function is called again when it really ends.
        if (query->requestCompleteCallback.load()(query) == 0) return;  // restarted
    }
    {
        std::lock_guard<std::mutex> guard(queueLock());
        // Read under the lock, because until then the game thread may still append a query behind
        // this one.
        HTTPConnection* next = query->nextQuery;
        query->nextQuery = nullptr;
        query->closedCallback = nullptr;
        // A query a reset forgot leaves the queue as it is now.
        if (queueHead == query) {
            queueBusy.store(0);
            queueHead = next;
            if (next == nullptr) {
                queueTail = nullptr;
            } else {
                queueBusy.store(1);
                // Started with the lock held, for the same reason as in enqueue.
                int started = qv_http_startRequest(next);
                if (started != 0) {
                    queueBusy.store(0);
                    printf("error running query: %s\n", netError(started));
                }
            }
        }
    }
    // Done after the lock is dropped. Nothing may touch the query from here on.
    qv_http_release(query);
}

}  // namespace

namespace {

int queueCollected(const char* method, const char* host, const char* path, char* headers, int headersLength,
                   char* body, int bodyLength, qv_simpleHTTPCallback callback, void* userdata)
{
    HTTPConnection* query = newQuery(host, -1, 0);
    CollectContext* context = static_cast<CollectContext*>(qv_calloc(1, sizeof(CollectContext)));
    // The header block and body are used up on this path too, so callers have one rule: they never
    // free them after the call.
    if (query == nullptr || context == nullptr) {
        qv_http_release(query);
        qv_free(context);
        wipeAndFree(headers, headersLength);
        qv_free(body);
        return kNetOutOfMemory;
    }
    context->kind = kCollect;
    context->callback = callback;
    context->userdata = userdata;
    qv_http_setUserdata(query, context);
    qv_http_setResponseCallback(query, collectBody);
    qv_http_setRequestCompleteCallback(query, collectComplete);
    int queued = enqueue(query, method, path, headers, headersLength, body, bodyLength);
    // enqueue has released the query by now but leaves its context, which no callback will see any
    // more.
    if (queued != 0) freeCollect(context);
    return queued;
}

}  // namespace

extern "C" {

int qv_http_get(const char* host, const char* path, char* headers, int headersLength, qv_simpleHTTPCallback callback,
                void* userdata)
{
    return queueCollected("GET", host, path, headers, headersLength, nullptr, 0, callback, userdata);
}

int qv_http_post(const char* host, const char* path, char* headers, int headersLength, char* body, int bodyLength,
                 qv_simpleHTTPCallback callback, void* userdata)
{
    return queueCollected("POST", host, path, headers, headersLength, body, bodyLength, callback, userdata);
}

// The caller's own userdata sits directly on the query. queryFinished makes up a missing
// completion just for collectComplete and downloadComplete, so it does not do so for these
// callbacks.
int qv_http_get_chunked(const char* host, const char* path, qv_httpBodyProvider bodyProvider,
                        qv_httpHeaderCallback headerCallback, qv_httpResponseCallback responseCallback,
                        qv_httpRequestCompleteCallback completeCallback, void* userdata)
{
    HTTPConnection* query = newQuery(host, -1, 0);
    if (query == nullptr) return kNetOutOfMemory;
    qv_http_setBodyProvider(query, bodyProvider);
    qv_http_setHeaderCallback(query, headerCallback);
    qv_http_setResponseCallback(query, responseCallback);
    qv_http_setRequestCompleteCallback(query, completeCallback);
    qv_http_setUserdata(query, userdata);
    return enqueue(query, "GET", path, nullptr, 0, nullptr, 0);
}

int qv_http_post_chunked(const char* host, const char* path, char* headers, int headersLength, int bodyLength,
                         qv_httpBodyProvider bodyProvider, qv_httpResponseCallback responseCallback,
                         qv_httpRequestCompleteCallback completeCallback, void* userdata)
{
    HTTPConnection* query = newQuery(host, -1, 0);
    if (query == nullptr) {
        wipeAndFree(headers, headersLength);
        return kNetOutOfMemory;
    }
    qv_http_setBodyProvider(query, bodyProvider);
    qv_http_setResponseCallback(query, responseCallback);
    qv_http_setRequestCompleteCallback(query, completeCallback);
    qv_http_setUserdata(query, userdata);
    // The length goes out without a body block; the bytes themselves come from the body provider
    // while the request is being sent.
    return enqueue(query, "POST", path, headers, headersLength, nullptr, bodyLength);
}

int qv_http_uploadFile(const char* host, const char* path, char* headers, int headersLength, SDFileHandle* file,
                       qv_uploadCallback callback, void* userdata)
{
    // Stays -1 for a null file or one that cannot be measured, which later selects kNetWriteError.
    int length = -1;
    if (file != nullptr) {
        int position = sd_tell(file);
        if (position >= 0 && sd_seek(file, 0, 2) == 0) {
            int end = sd_tell(file);
            // The position must be restored, since uploadProvider reads from it. A file standing
            // at 100 with its end at 1100 uploads 1000 bytes.
            if (sd_seek(file, position, 0) == 0 && end >= position) length = end - position;
        }
    }
    HTTPConnection* query = length >= 0 ? newQuery(host, -1, 0) : nullptr;
    CollectContext* context =
        query != nullptr ? static_cast<CollectContext*>(qv_calloc(1, sizeof(CollectContext))) : nullptr;
    // The query is made only with a valid length, and the context only with a query, so this one
    // test catches the failure of all three steps.
    if (context == nullptr) {
        qv_http_release(query);
        wipeAndFree(headers, headersLength);
        return length < 0 ? kNetWriteError : kNetOutOfMemory;
    }
    context->kind = kUpload;
    context->uploadCallback = callback;
    context->file = file;
    context->userdata = userdata;
    qv_http_setUserdata(query, context);
    qv_http_setBodyProvider(query, uploadProvider);
    qv_http_setResponseCallback(query, collectBody);
    qv_http_setRequestCompleteCallback(query, collectComplete);
    int queued = enqueue(query, "POST", path, headers, headersLength, nullptr, length);
    if (queued != 0) freeCollect(context);
    return queued;
}

int qv_http_downloadFile(const char* host, const char* path, const char* localPath, qv_downloadCallback callback,
                         void* userdata)
{
    HTTPConnection* query = newQuery(host, -1, 0);
    if (query == nullptr) return kNetOutOfMemory;
    return startDownload(query, path, localPath, callback, userdata);
}

int qv_http_downloadURL(const char* url, const char* localPath, qv_downloadCallback callback, void* userdata)
{
    // The checks up to the length of the host part come before anything is allocated or opened, so
    // a refused URL leaves nothing to clean up and no callback is called.
    if (url == nullptr) return kNetConnectionFailed;
    bool https = strncasecmp(url, "https://", 8) == 0;
    bool http = strncasecmp(url, "http://", 7) == 0;
    if (!https && !http) return kNetConnectionFailed;
    const char* authority = url + (https ? 8 : 7);
    const char* slash = strchr(authority, '/');
    // The host part ends at the first slash: "host:8443/a/b" splits into "host:8443" and "/a/b".
    // With no slash the path is "/".
    size_t authorityLength = slash != nullptr ? static_cast<size_t>(slash - authority) : strlen(authority);
    if (authorityLength == 0) return kNetConnectionFailed;
    if (authorityLength >= kHostNameSize) return kNetConnectionFailed;
    char host[kHostNameSize];
    memcpy(host, authority, authorityLength);
    host[authorityLength] = 0;
    const char* path = slash != nullptr ? slash : "/";
    HTTPConnection* query = nullptr;
    if (https) {
        char name[kHostNameSize];
        int port = 0;
        // The result can be ignored because the length was checked above. A port of 0 passed on
        // from here makes newQuery use 443.
        splitHost(host, name, &port);
        query = newQuery(name, 1, port);
    } else {
        query = newQuery(host, -1, 0);
    }
    if (query == nullptr) return kNetOutOfMemory;
    return startDownload(query, path, localPath, callback, userdata);
}

int qv_http_getDownloadProgress(int* total)
{
    std::lock_guard<std::mutex> guard(downloadLock());
    QVDownloadContext* context = currentDownload;
    if (context == nullptr) {
        if (total != nullptr) *total = 0;
        return 0;
    }
    int expected = context->expectedLength.load();
    int received = context->receivedBytes.load();
    int start = context->startOffset.load();
    // With 84 bytes kept, 916 announced and 100 received, this returns 184 of 1000.
    if (expected > 0) {
        if (total != nullptr) *total = start + expected;
        return start + received;
    }
    // Without an announced length the total is zero or less, which a caller must take as unknown,
    // and the kept bytes are not counted.
    if (total != nullptr) *total = expected;
    return received;
}

// Sets a flag and returns without waiting. The flag also stops downloadComplete from restarting
// after a 416.
void qv_http_cancelDownload(void)
{
    std::lock_guard<std::mutex> guard(downloadLock());
    if (currentDownload != nullptr) currentDownload->cancelled.store(1);
}

// Tells whether the queue is running a query of whatever kind, not just a download.
int qv_http_isDownloading(void) { return queueBusy.load(); }

// The running query is forgotten, not released: its own queryFinished still does that and, no
// longer finding it at the head, leaves a newer queue alone.
void qv_http_resetState(void)
{
    std::lock_guard<std::mutex> guard(queueLock());
    queueTail = nullptr;
    queueHead = nullptr;
    queueBusy.store(0);
}

void qv_http_setMakerDomain(const char* domain) { copySetting(makerDomain, domain); }

void qv_http_setCrashDataHost(const char* host) { copySetting(crashDataHost, host); }

int qv_http_isTrustedHost(const char* host)
{
    char name[kHostNameSize];
    int port = 0;
    // A host too long to split is not trusted. The && binds tighter than the ?:, so both tests
    // must hold for a 1.
    return splitHost(host, name, &port) && trustedName(name) ? 1 : 0;
}

int qv_http_isServiceHost(const char* host)
{
    char name[kHostNameSize];
    int port = 0;
    return splitHost(host, name, &port) && name[0] != 0 && vesk_isServiceDomainHost(name) ? 1 : 0;
}

}  // extern "C"
