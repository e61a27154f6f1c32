/*
 * Keeps reference-counted TCP connection records and hands their blocking work to the network
 * thread. Opening, sending and closing each pack an item that holds a reference to the record,
 * queue it with qv_network_runCommand and let a step function carry it out. The open result
 * returns through the run loop, while received bytes wait in a ring buffer that the driver fills
 * and the read functions empty. Open records are linked in a list and unused buffers in a pool,
 * both under one recursive lock. The same code switches the network on and off, holds the timeout
 * settings and turns error codes into text.
 */
#include "net/tcp.h"

#include <limits.h>
#include <string.h>

#include <mutex>
#include <new>

#include "base/system_reads.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "net/http.h"
#include "platform/network.h"
#include "platform/platform.h"

namespace {

// The ring must stay the first member, because giveBack turns its address back into that of the
// entry. The link has a meaning only while the entry lies in the pool.
struct PooledBuffer {
    RingBuffer ring;
    PooledBuffer* next;
};

// The open-connection list and the buffer pool. Made on first use.
std::recursive_mutex& moduleLock()
{
    // Recursive because qv_tcp_resetConnections calls the closed callbacks with the lock held, and
    // such a callback may close a connection, which takes the lock again on the same thread.
    static std::recursive_mutex lock;
    return lock;
}

TCPConnection* openList = nullptr;
PooledBuffer* pool = nullptr;
// These values are set on one thread and read on another without the module lock, hence the
// atomics.
std::atomic<QVNetworkEnabledCallback> enableCallback{nullptr};
// Times in milliseconds, handed out by qv_net_getTimeouts. qv_tcp_init does not read them; it
// gives a connection its own shorter values.
std::atomic<int> connectTimeoutSetting{30000};
std::atomic<int> firstByteTimeoutSetting{30000};
std::atomic<int> idleTimeoutSetting{30000};
// The run loop generation of the latest qv_network_setEnabled call; the result is posted for that
// generation, not for the one current when the step runs.
std::atomic<uint32_t> enableGeneration{0};

// Walks to the end of the list and appends there. A record already listed is left as it is, since
// linking it twice would corrupt the chain.
void listConnection(TCPConnection* connection)
{
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    TCPConnection** link = &openList;
    while (*link != nullptr) {
        if (*link == connection) return;
        link = &(*link)->next;
    }
    connection->next = nullptr;
    *link = connection;
}

// Does nothing for a record that is not listed, so the close, the closed hook and the deinit can
// each call it without checking. Following the address of the link lets the first entry be removed
// like the others.
void unlistConnection(TCPConnection* connection)
{
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    for (TCPConnection** link = &openList; *link != nullptr; link = &(*link)->next) {
        if (*link == connection) {
            *link = connection->next;
            connection->next = nullptr;
            return;
        }
    }
}

// A pool entry starts with its ring buffer, so the buffer's address is the
// entry's.
void giveBack(RingBuffer* ring)
{
    if (ring == nullptr) return;
    PooledBuffer* entry = reinterpret_cast<PooledBuffer*>(ring);
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    // The buffer goes back with its size and its old contents; qv_tcp_takeReadBuffer resets it
    // before the next use.
    entry->next = pool;
    pool = entry;
}

// The driver's closed hook: the socket ended, whoever closed it.
void tcpChannelClosed(void* userdata)
{
    TCPConnection* connection = static_cast<TCPConnection*>(userdata);
    // Cleared before the callback, so that code running in it already sees the connection as
    // closed. The read buffer stays, and bytes that arrived earlier can still be read.
    connection->handle.store(-1);
    connection->slot.store(-1);
    connection->sentBytesPending.store(0);
    if (connection->closedCallback != nullptr) connection->closedCallback(connection->closedUserdata);
    unlistConnection(connection);
}

// Carries one open request to the network thread and its result back. It owns a reference, so the
// record stays alive even if the game lets go of it in between.
struct OpenItem {
    TCPConnection* connection;
    TCPConnectionCallback callback;
    void* userdata;
    int result;
    uint32_t generation;
};

int callOpenCallback(void* data)
{
    OpenItem* item = static_cast<OpenItem*>(data);
    if (item->callback != nullptr) item->callback(item->connection, item->result, item->userdata);
    // The reference is dropped after the callback, which may therefore release the game's own
    // reference without the record vanishing under it.
    qv_tcp_release(item->connection);
    qv_free(item);
    return 0;
}

void tcpOpenStep(void* data)
{
    OpenItem* item = static_cast<OpenItem*>(data);
    TCPConnection* connection = item->connection;
    item->result = 0;
    // The buffer comes first because the driver is given it when the connection opens, to put the
    // received bytes in.
    if (!qv_tcp_takeReadBuffer(connection)) {
        item->result = kNetOutOfMemory;
    } else {
        int started = qv_network_start();
        if (started != 0) {
            item->result = started;
        } else {
            int handle = qv_network_open(nullptr, connection->host, connection->port, connection->tls,
                                         connection->connectTimeout, connection->readBuffer.load());
            // A negative handle is itself the error code and becomes the result passed to the
            // callback.
            if (handle < 0)
                item->result = handle;
            else
                qv_tcp_didOpen(connection, handle);
        }
    }
    // A result for an earlier game is dropped with its item (its memory goes
    // with that game's heap).
    if (!addRunloopCallbackForGeneration(item->generation, callOpenCallback, item)) {
        qv_tcp_release(connection);
        qv_free(item);
    }
}

// The header and the bytes share one block: item + 1 is the first byte to send, and one free
// releases both.
struct SendItem {
    TCPConnection* connection;
    size_t length;
    // the bytes follow
};

void tcpSendStep(void* data)
{
    SendItem* item = static_cast<SendItem*>(data);
    TCPConnection* connection = item->connection;
    // Read again here, since the connection may have closed after the send was queued; the bytes
    // are then dropped with kNetConnectionClosed.
    int handle = connection->handle.load();
    int written = handle >= 0 ? qv_network_send(handle, item + 1, item->length) : kNetConnectionClosed;
    if (written > 0) {
        connection->sentBytesPending.fetch_sub(written);
    } else if (written < 0) {
        // The writes queued behind a failed one find the connection gone:
        // the failure that ended it stays the one reported.
        if (written == kNetConnectionClosed) {
            int none = 0;
            // Stores the code only over a 0, so an earlier error survives.
            connection->error.compare_exchange_strong(none, written);
        } else {
            connection->error.store(written);
        }
    }
    // May drop the last reference, in which case the record is torn down here on the network
    // thread.
    qv_tcp_release(connection);
    qv_free(item);
}

// A close the game asked for. It holds a reference, so the record outlives
// anything the network thread still does with it, and the read buffer it
// carries goes back to the pool only once the driver has let go of the slot.
struct CloseItem {
    TCPConnection* connection;
    // -1 when the connection had no open handle and just its buffer has to go back.
    int handle;
    RingBuffer* buffer;
};

void tcpCloseStep(void* data)
{
    CloseItem* item = static_cast<CloseItem*>(data);
    // The slot may have ended (and been given to another connection) since
    // the game asked: only a slot this record still holds is closed.
    if (item->handle >= 0 && item->connection->slot.load() == item->handle) {
        // The data callback is removed before the close, so it cannot run with userdata the game
        // has already given up.
        qv_network_setDataAvailableCallback(item->handle, nullptr, nullptr);
        qv_network_close(item->handle);
    }
    giveBack(item->buffer);
    qv_tcp_release(item->connection);
    qv_free(item);
}

void callEnableCallback(intptr_t result)
{
    // Loaded when the result is delivered, so a callback set by a later qv_network_setEnabled
    // takes the place of the earlier one.
    QVNetworkEnabledCallback callback = enableCallback.load();
    if (callback != nullptr) callback(static_cast<int>(result));
}

void setEnabledStep(void* data)
{
    // The flag travels in the pointer value itself, so the step has nothing to free. Switching off
    // reports no result to the callback.
    int enable = static_cast<int>(reinterpret_cast<intptr_t>(data));
    if (enable != 0) {
        int result = qv_network_start();
        if (enableCallback.load() != nullptr)
            addRunloopIntCallbackForGeneration(enableGeneration.load(), callEnableCallback, result);
    } else {
        qv_network_stop();
    }
}

bool mayUseNetwork(const char* host, int port)
{
    // System games skip the access check. For other games any answer except kAccessAllowed refuses
    // the connection.
    return qv_isSystemGame() || qv_checkAccess(kAccessNetwork, host, port) == kAccessAllowed;
}

}  // namespace

extern "C" {

// Sets up memory the caller provides, with one reference held by the caller. The host is copied
// and is left null when the copy fails, which newQuery checks for.
void qv_tcp_init(TCPConnection* connection, const char* host, int port, int tls)
{
    if (connection == nullptr) return;
    // The fields include atomics, so the object is constructed in place before they are assigned.
    new (connection) TCPConnection();
    connection->next = nullptr;
    connection->host = qv_strdup(host);
    connection->port = port;
    connection->tls = tls ? 1 : 0;
    connection->userdata = nullptr;
    connection->connectTimeout = 5000;
    // Limits in milliseconds how long qv_tcp_read may spend copying; the connect timeout above is
    // passed to the driver by the open.
    connection->readTimeout = 1000;
    connection->error.store(0);
    connection->sentBytesPending.store(0);
    connection->closedLocally.store(0);
    connection->closedCallback = nullptr;
    connection->closedUserdata = nullptr;
    connection->refcount.store(1);
    connection->handle.store(-1);
    // 64 KiB. The buffer itself is taken when the connection opens, so a change before that costs
    // nothing.
    connection->readBufferSize = 65536;
    connection->readBuffer.store(nullptr);
    connection->generation = 0;
    connection->slot.store(-1);
}

TCPConnection* qv_tcp_new(const char* host, int port, int tls)
{
    void* memory = qv_calloc(1, sizeof(TCPConnection));
    if (memory == nullptr) return nullptr;
    TCPConnection* connection = static_cast<TCPConnection*>(memory);
    qv_tcp_init(connection, host, port, tls);
    return connection;
}

void qv_tcp_deinit(TCPConnection* connection)
{
    if (connection == nullptr) return;
    // The handle is merely forgotten, not closed; qv_tcp_release therefore closes an open
    // connection before it comes here.
    connection->handle.store(-1);
    unlistConnection(connection);
    // The exchange leaves null behind, so the same buffer cannot enter the pool twice.
    giveBack(connection->readBuffer.exchange(nullptr));
    qv_free(connection->host);
    connection->host = nullptr;
}

TCPConnection* qv_tcp_retain(TCPConnection* connection)
{
    if (connection != nullptr) connection->refcount.fetch_add(1);
    return connection;
}

void qv_tcp_release(TCPConnection* connection)
{
    if (connection == nullptr) return;
    // fetch_sub returns the count from before, so 1 means that this was the last reference.
    if (connection->refcount.fetch_sub(1) != 1) return;
    if (connection->handle.load() >= 0) {
        // The close holds the record until the network thread has run it;
        // its release frees the record then.
        connection->refcount.store(1);
        qv_tcp_close(connection);
        // The count is set back to 1 and the close takes a second reference, so this drop sees 2
        // and returns; the close step's release then goes from 1 to 0 and frees the record. If the
        // close could not be queued, the count is 1 here and the record is freed at once.
        if (connection->refcount.fetch_sub(1) != 1) return;
    }
    qv_tcp_deinit(connection);
    qv_free(connection);
}

// 0 means the open is queued and its outcome will come to the callback. With another result
// nothing was queued and the callback is not called.
int qv_tcp_open(TCPConnection* connection, TCPConnectionCallback openCallback, void* userdata)
{
    if (connection == nullptr) return kNetConnectionFailed;
    if (!mayUseNetwork(connection->host, connection->port)) return kNetPermissionDenied;
    OpenItem* item = static_cast<OpenItem*>(qv_malloc(sizeof(OpenItem)));
    if (item == nullptr) return kNetOutOfMemory;
    // Allows a record to be opened again after qv_tcp_close had marked it.
    connection->closedLocally.store(0);
    connection->generation = qv_runloopGeneration();
    item->connection = qv_tcp_retain(connection);
    item->callback = openCallback;
    item->userdata = userdata;
    item->result = 0;
    item->generation = connection->generation;
    int queued = qv_network_runCommand(tcpOpenStep, item);
    if (queued != 0) {
        // The step will not run, so the reference taken for it is given back here.
        qv_tcp_release(connection);
        qv_free(item);
    }
    return queued;
}

void qv_tcp_close(TCPConnection* connection)
{
    if (connection == nullptr) return;
    connection->closedLocally.store(1);
    connection->sentBytesPending.store(0);
    // Taking the buffer and the handle by exchange makes the close take effect for the game at
    // once. A second close finds null and -1 and returns without queueing anything.
    RingBuffer* buffer = connection->readBuffer.exchange(nullptr);
    int handle = connection->handle.exchange(-1);
    unlistConnection(connection);
    if (handle < 0 && buffer == nullptr) return;
    CloseItem* item = static_cast<CloseItem*>(qv_malloc(sizeof(CloseItem)));
    if (item != nullptr) {
        item->connection = qv_tcp_retain(connection);
        item->handle = handle;
        item->buffer = buffer;
        // Once queued, the item owns the reference and the buffer, and tcpCloseStep gives both
        // back.
        if (qv_network_runCommand(tcpCloseStep, item) == 0) return;
        qv_tcp_release(connection);
        qv_free(item);
    }
    // No network thread (it has stopped, and its slots with it), or no
    // memory for the step: the buffer is nobody else's any more.
    giveBack(buffer);
}

void qv_tcp_setConnectionClosedCallback(TCPConnection* connection, TCPClosedCallback callback, void* userdata)
{
    if (connection == nullptr) return;
    connection->closedCallback = callback;
    connection->closedUserdata = userdata;
    // Before the open there is no handle to register with; the fields are kept and qv_tcp_didOpen
    // registers the hook then.
    int handle = connection->handle.load();
    if (handle >= 0) qv_network_setClosedCallback(handle, tcpChannelClosed, connection);
}

void qv_tcp_setDataAvailableCallback(TCPConnection* connection, TCPDataCallback callback, void* userdata)
{
    if (connection == nullptr) return;
    // Unlike the closed callback this one is not stored in the record, so it has to be set after
    // the connection has opened.
    int handle = connection->handle.load();
    if (handle >= 0) qv_network_setDataAvailableCallback(handle, callback, userdata);
}

void* qv_tcp_getUserdata(TCPConnection* connection) { return connection ? connection->userdata : nullptr; }
void qv_tcp_setUserdata(TCPConnection* connection, void* userdata)
{
    if (connection != nullptr) connection->userdata = userdata;
}
// Read when the open step runs; changing it later does not affect an open under way in the driver.
void qv_tcp_setConnectTimeout(TCPConnection* connection, int ms)
{
    if (connection != nullptr) connection->connectTimeout = ms;
}
void qv_tcp_setReadTimeout(TCPConnection* connection, int ms)
{
    if (connection != nullptr) connection->readTimeout = ms;
}

// Without a buffer the size is just noted for qv_tcp_takeReadBuffer and the result is 0. A buffer
// already held is resized at once and the result of that is returned.
int qv_tcp_setReadBufferSize(TCPConnection* connection, int size)
{
    if (connection == nullptr) return 0;
    connection->readBufferSize = size;
    RingBuffer* buffer = connection->readBuffer.load();
    if (buffer == nullptr) return 0;
    return RingBuffer_setSize(buffer, size, 1);
}

int qv_tcp_getError(TCPConnection* connection) { return connection ? connection->error.load() : 0; }
int qv_tcp_getSentBytesPending(TCPConnection* connection)
{
    return connection ? connection->sentBytesPending.load() : 0;
}

size_t qv_tcp_getBytesAvailable(TCPConnection* connection)
{
    if (connection == nullptr) return 0;
    RingBuffer* buffer = connection->readBuffer.load();
    return buffer != nullptr ? static_cast<size_t>(RingBuffer_getBytesAvailable(buffer)) : 0;
}

int qv_tcp_read(TCPConnection* connection, void* buffer, size_t length)
{
    if (connection == nullptr) return kNetConnectionClosed;
    RingBuffer* ring = connection->readBuffer.load();
    int waiting = ring != nullptr ? RingBuffer_getBytesAvailable(ring) : 0;
    bool open = connection->handle.load() >= 0;
    // An empty buffer gives 0 while the connection is open and kNetConnectionClosed afterwards.
    // Waiting bytes come first, so data that arrived before the peer closed is still delivered.
    if (waiting == 0) return open ? 0 : kNetConnectionClosed;
    // Asking for 100 bytes with 40 waiting reads 40; the call does not wait for more to arrive.
    int n = length < static_cast<size_t>(waiting) ? static_cast<int>(length) : waiting;
    int copied = 0;
    // A null buffer discards the bytes instead of copying them, and they count as read.
    if (buffer == nullptr) {
        RingBuffer_moveOutputPointer(ring, n);
        copied = n;
    } else {
        uint32_t start = qv_getCurrentTimeMillis();
        uint8_t* out = static_cast<uint8_t*>(buffer);
        while (copied < n) {
            int got = RingBuffer_readData(ring, out + copied, n - copied);
            if (got <= 0) break;
            copied += got;
            // Checked after a piece has been copied, so a slow read still returns what it has. The
            // unsigned difference survives a wrap of the clock.
            if (copied < n && qv_getCurrentTimeMillis() - start > static_cast<uint32_t>(connection->readTimeout))
                break;
        }
    }
    // Reading made room in the buffer, so the driver gets the chance to go on receiving.
    if (open) qv_network_resumeIfNeeded();
    return copied;
}

// The result is the number of bytes accepted into the queue, not written. A failure while writing
// shows later in qv_tcp_getError.
int qv_tcp_send(TCPConnection* connection, const void* data, size_t length)
{
    if (connection == nullptr || connection->handle.load() < 0) return kNetConnectionClosed;
    // The pending count and the result are ints, so a longer block could not be counted.
    if (length > static_cast<size_t>(INT_MAX)) return kNetWriteError;
    if (length > 0 && data == nullptr) return kNetWriteError;
    // A peer that does not read must not make the queue grow without end.
    int unwritten = connection->sentBytesPending.load();
    // With a limit of 1000 and 900 bytes pending, 100 more are accepted and 101 are refused. When
    // nothing is pending the limit is not applied, so a single block larger than it can still be
    // sent.
    if (unwritten > 0 && static_cast<size_t>(unwritten) + length > static_cast<size_t>(kTCPSendQueueLimit))
        return kNetWriteBusy;
    SendItem* item = static_cast<SendItem*>(qv_malloc(sizeof(SendItem) + length));
    if (item == nullptr) return kNetOutOfMemory;
    item->connection = qv_tcp_retain(connection);
    item->length = length;
    // The bytes are copied into the item, so the caller may reuse its buffer as soon as the call
    // returns.
    if (length > 0) memcpy(item + 1, data, length);
    // Counted before the step can run and subtract it.
    connection->sentBytesPending.fetch_add(static_cast<int>(length));
    int queued = qv_network_runCommand(tcpSendStep, item);
    if (queued != 0) {
        connection->sentBytesPending.fetch_sub(static_cast<int>(length));
        qv_tcp_release(connection);
        qv_free(item);
        return queued;
    }
    return static_cast<int>(length);
}

int qv_tcp_findByte(TCPConnection* connection, uint8_t byte)
{
    RingBuffer* ring = connection ? connection->readBuffer.load() : nullptr;
    return ring != nullptr ? RingBuffer_findByte(ring, byte) : -1;
}

// Gives direct access to waiting bytes without a copy: read up to
// qv_tcp_getContiguousBytesAvailable bytes from here, then pass the number used to
// qv_tcp_consumeOutput. Closing the connection gives the buffer away, so the pointer must not be
// kept past that.
uint8_t* qv_tcp_getReadPointer(TCPConnection* connection)
{
    RingBuffer* ring = connection ? connection->readBuffer.load() : nullptr;
    return ring != nullptr ? RingBuffer_getOutputPointer(ring) : nullptr;
}

// Can be less than qv_tcp_getBytesAvailable when the data wraps round the end of the ring; the
// rest becomes reachable after the first part is consumed.
int qv_tcp_getContiguousBytesAvailable(TCPConnection* connection)
{
    RingBuffer* ring = connection ? connection->readBuffer.load() : nullptr;
    return ring != nullptr ? RingBuffer_getOutputAvailableSize(ring) : 0;
}

void qv_tcp_consumeOutput(TCPConnection* connection, int n)
{
    RingBuffer* ring = connection ? connection->readBuffer.load() : nullptr;
    if (ring == nullptr || n <= 0) return;
    int waiting = RingBuffer_getBytesAvailable(ring);
    // Limited to what is waiting, so too large a number empties the buffer instead of moving the
    // pointer past the data.
    RingBuffer_moveOutputPointer(ring, n < waiting ? n : waiting);
    if (connection->handle.load() >= 0) qv_network_resumeIfNeeded();
}

int qv_tcp_closeFromNetworkTask(TCPConnection* connection)
{
    // After a close by the game the queued tcpCloseStep ends the slot, so nothing is done here.
    if (connection == nullptr || connection->closedLocally.load()) return 0;
    int handle = connection->handle.load();
    return handle >= 0 ? qv_network_close(handle) : 0;
}

int qv_tcp_takeReadBuffer(TCPConnection* connection)
{
    // A buffer the record still holds from before is kept, together with its contents.
    if (connection->readBuffer.load() != nullptr) return 1;
    PooledBuffer* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(moduleLock());
        for (PooledBuffer** link = &pool; *link != nullptr; link = &(*link)->next) {
            // Sizes must match exactly. If no entry fits, a new buffer is made and the others stay
            // in the pool.
            if (RingBuffer_getSize(&(*link)->ring) == connection->readBufferSize) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found != nullptr) {
        // Bytes left by the connection that used it before must not appear as data of this one.
        // The entry is already out of the pool, so no lock is needed.
        RingBuffer_reset(&found->ring);
    } else {
        found = static_cast<PooledBuffer*>(qv_malloc(sizeof(PooledBuffer)));
        if (found == nullptr) return 0;
        RingBuffer_init(&found->ring);
        found->next = nullptr;
        if (!RingBuffer_setSize(&found->ring, connection->readBufferSize, 1)) {
            qv_free(found);
            return 0;
        }
    }
    connection->readBuffer.store(&found->ring);
    return 1;
}

void qv_tcp_didOpen(TCPConnection* connection, int handle)
{
    connection->handle.store(handle);
    // Both fields hold the same number at first. qv_tcp_close clears the handle at once, while the
    // slot stays until the driver has ended it; tcpCloseStep compares the two to see whether the
    // number still belongs to this record.
    connection->slot.store(handle);
    listConnection(connection);
    qv_network_setClosedCallback(handle, tcpChannelClosed, connection);
}

void qv_tcp_resetConnections(void)
{
    PooledBuffer* detached = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(moduleLock());
        TCPConnection* connection = openList;
        // The list is detached before the walk, so a callback that unlists a connection does not
        // disturb it.
        openList = nullptr;
        while (connection != nullptr) {
            // The next record is read first, because the link is cleared and the callback may
            // change this one.
            TCPConnection* next = connection->next;
            connection->next = nullptr;
            connection->handle.store(-1);
            connection->slot.store(-1);
            connection->sentBytesPending.store(0);
            if (connection->closedCallback != nullptr) connection->closedCallback(connection->closedUserdata);
            connection = next;
        }
        // The pool is unhooked under the lock and freed after it. Buffers still held by
        // connections are not in it and are left alone.
        detached = pool;
        pool = nullptr;
    }
    while (detached != nullptr) {
        PooledBuffer* next = detached->next;
        RingBuffer_deinit(&detached->ring);
        qv_free(detached);
        detached = next;
    }
    // Comes after the closed callbacks, so the HTTP queue ends up empty whatever they did to it.
    qv_http_resetState();
}

int qv_network_setEnabled(int enable, QVNetworkEnabledCallback callback)
{
    // The callback and the generation are stored before the command is queued, because the network
    // thread may run it immediately.
    enableCallback.store(callback);
    enableGeneration.store(qv_runloopGeneration());
    return qv_network_runCommand(setEnabledStep, reinterpret_cast<void*>(static_cast<intptr_t>(enable)));
}

const char* netError(int code)
{
    static const char* const texts[] = {
        "OK", "No device", "Busy", "Write error", "Write busy", "Write timeout", "Read error",
        "Read busy", "Read timeout", "Read overflow", "Frame error", "Bad response", "Error response",
        "Reset timeout", "Buffer too small", "Unexpected response", "Not connected to access point",
        "Not implemented", "Connection timed out", "Connection closed", "Permission denied",
        "Connection failed", "Out of memory",
    };
    // The table has 23 texts, for 0 down to -22, and the negated code is the index: -19 gives
    // "Connection closed". Positive codes take the fallback text.
    if (code <= 0 && code >= -22) return texts[-code];
    // One buffer per thread: the network thread's texts never overwrite the
    // game's.
    static thread_local char fallback[] = "unknown error xx";
    // Negating as unsigned also works for the smallest int, whose positive value does not fit in
    // an int.
    unsigned magnitude = code < 0 ? 0u - static_cast<unsigned>(code) : static_cast<unsigned>(code);
    // Positions 14 and 15 are the two x characters. They take the last two digits, so 5 ends in
    // "05" and -123 in "23".
    fallback[14] = static_cast<char>('0' + (magnitude / 10) % 10);
    fallback[15] = static_cast<char>('0' + magnitude % 10);
    // The text stays valid until the next unknown code on the same thread overwrites it.
    return fallback;
}

// A value of zero or less leaves that setting unchanged, so one timeout can be set without knowing
// the others.
void qv_net_setTimeouts(int connectMs, int firstByteMs, int idleMs)
{
    if (connectMs > 0) connectTimeoutSetting.store(connectMs);
    if (firstByteMs > 0) firstByteTimeoutSetting.store(firstByteMs);
    if (idleMs > 0) idleTimeoutSetting.store(idleMs);
}

void qv_net_getTimeouts(int* connectMs, int* firstByteMs, int* idleMs)
{
    if (connectMs != nullptr) *connectMs = connectTimeoutSetting.load();
    if (firstByteMs != nullptr) *firstByteMs = firstByteTimeoutSetting.load();
    if (idleMs != nullptr) *idleMs = idleTimeoutSetting.load();
}

// Counts the buffers waiting for reuse; those held by connections are not included.
int qv_tcp_pooledBufferCount(void)
{
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    int count = 0;
    for (PooledBuffer* entry = pool; entry != nullptr; entry = entry->next) ++count;
    return count;
}

// Counts records from qv_tcp_didOpen until their close, their closed hook or a reset takes them
// off the list.
int qv_tcp_openConnectionCount(void)
{
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    int count = 0;
    for (TCPConnection* c = openList; c != nullptr; c = c->next) ++count;
    return count;
}

}  // extern "C"
