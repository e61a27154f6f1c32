/*
 * Carries the runtime's network calls over Asio sockets, with one worker thread that runs queued
 * steps in order, calls the runtime's tick and reads whatever arrived into ring buffers the
 * callers own. Connections sit in four numbered slots as shared pointers, so one that is being
 * used outlives its removal, and its closed hook runs when the last holder lets go. Incoming bytes
 * are announced by a further queued step. s_netThreadCS guards the pointer to the worker and is
 * taken before the worker's own mutex. Wi-Fi scanning and joining are simulated against a fixed
 * table, and a second thread keeps probing whether a host name resolves.
 */
#include "network_driver.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/mem.h"
#include "base/ringbuffer.h"
#include "base/runloop.h"
#include "system/settings.h"
#include "net/tcp.h"
#include "own_ports.h"
#include "platform/platform.h"

namespace {

// Slots are numbered 0 to 3, and the number is the handle qv_network_open gives out.
constexpr int kSlotCount = 4;
// At most this many of the slots may hold TLS connections at once; qv_network_open answers
// kNetBusy beyond it.
constexpr int kMaxTLSConnections = 2;
// Also bounds how late the loop sees things that do not wake the poll, such as room made in a full
// ring or a tick that has come due.
constexpr auto kIdleWait = std::chrono::milliseconds(10);
constexpr auto kProbeInterval = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

// --- Settings ---------------------------------------------------------------

std::mutex& settingsLock()
{
    static std::mutex lock;
    return lock;
}
// This and caFile are written and read under settingsLock, since the network and probe threads
// read them while another thread may set them.
std::string probeHost;
std::string caFile;

int connectTimeoutSetting()
{
    int ms = 0;
    qv_net_getTimeouts(&ms, nullptr, nullptr);
    return ms;
}
// The longest a write may wait for the peer to take more bytes.
int writeTimeoutSetting()
{
    int ms = 0;
    qv_net_getTimeouts(nullptr, nullptr, &ms);
    return ms;
}

// The runtime's tick (its response time-outs), called from the thread's loop.
std::atomic<QVNetworkCallback> tickCallback{nullptr};
// Stored before tickCallback and loaded after it, so the thread that sees a first callback also
// sees the userdata that goes with it.
std::atomic<void*> tickUserdata{nullptr};
constexpr auto kTickInterval = std::chrono::milliseconds(50);

// One row of the simulated scan. The strings are borrowed from accessPointNames or are literals,
// so a row frees nothing.
struct SimulatedAccessPoint {
    const char* name;
    int32_t rssi;
    int32_t channel;
    int32_t sectype;
    const char* password;
};

// The names live as long as the program: scan results point at them.
std::string accessPointNames[3] = {"Orion", "Vesta", "Lyrae"};
// Three named rows and a last one with a null name, which ends the list. A null name in row 0
// means the table is not filled yet.
SimulatedAccessPoint sim_accesspoints[4] = {};

// The setting comes in by reference so that the copy is made under the lock. Passing it by value
// would copy the string before the lock is held.
std::string settingString(const std::string& value)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    return value;
}

// Whether a connection to the address lands on this machine's loopback,
// where the simulator's own servers listen.
bool reachesThisMachine(const asio::ip::address& address)
{
    if (address.is_loopback() || address.is_unspecified()) return true;
    if (address.is_v6()) {
        const asio::ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped()) {
            const asio::ip::address_v4 v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
            return v4.is_loopback() || v4.is_unspecified();
        }
    }
    return false;
}

// --- One connection ---------------------------------------------------------

class NetworkConnection : public std::enable_shared_from_this<NetworkConnection> {
public:
    // The ring stays the caller's and must outlive the connection. It is emptied here, so bytes
    // left from an earlier connection are not read as part of this one.
    explicit NetworkConnection(RingBuffer* ring) : ring_(ring) { RingBuffer_reset(ring_); }

    // Runs on whichever thread drops the last shared pointer. The hook is copied under the lock
    // and called after it is released, so it may call back into the driver. An attempt that failed
    // in Connect has no hook set yet and reports only through its return value.
    ~NetworkConnection()
    {
        asio::error_code ignored;
        if (socket_ != nullptr) socket_->close(ignored);
        QVNetworkCallback closed;
        void* userdata;
        {
            std::lock_guard<std::recursive_mutex> guard(callbackLock_);
            closed = closedCallback_;
            userdata = closedUserdata_;
        }
        if (closed != nullptr) closed(userdata);
    }

    // 0, -18 when no connection (with its TLS session) came about within the
    // time-out, or -21 when it failed.
    int Connect(const std::string& host, int port, bool tls, int timeoutMs, const std::atomic<bool>& abandon)
    {
        tls_ = tls;
        try {
            asio::ip::tcp::resolver resolver(io_);
            // The port is cut to 16 bits before the lookup, so 65616 becomes 80. The own-port
            // check below reads the port from the resolved endpoints and therefore judges the
            // number that is really used.
            auto endpoints = resolver.resolve(host, std::to_string(static_cast<uint16_t>(port)));
            // A game never reaches the simulator's own servers on this
            // machine (the debugger's port among them).
            for (const auto& entry : endpoints)
                if (reachesThisMachine(entry.endpoint().address()) && qvhost_isOwnPort(entry.endpoint().port()))
                    return fail();
            if (tls) {
                context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
                context_->set_default_verify_paths();
                std::string extra = settingString(caFile);
                if (!extra.empty()) context_->load_verify_file(extra);
                context_->set_verify_mode(asio::ssl::verify_peer);
                stream_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(io_, *context_);
                // From here on socket_ is the TCP socket under the TLS stream, so connecting,
                // cancelling and closing need no separate TLS path.
                socket_ = &stream_->next_layer();
                SSL* ssl = stream_->native_handle();
                // The name goes out for the server to pick its certificate,
                // and the certificate must be for that name.
                if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1)
                    return fail();
            } else {
                plain_ = std::make_unique<asio::ip::tcp::socket>(io_);
                socket_ = plain_.get();
            }

            // The caller can shorten the configured time-out but not lengthen it: with a setting
            // of 10000, a request for 5000 gives 5000, while 20000 or 0 gives 10000. The deadline
            // is fixed once, after the name lookup, and the TCP connect and TLS handshake share
            // it.
            int limit = connectTimeoutSetting();
            if (timeoutMs > 0 && timeoutMs < limit) limit = timeoutMs;
            const auto deadline = Clock::now() + std::chrono::milliseconds(limit);
            // would_block stands for "not finished". The handler overwrites it with the real
            // outcome, which is what runUntil watches for.
            asio::error_code result = asio::error::would_block;
            asio::async_connect(*socket_, endpoints,
                                [&](const asio::error_code& ec, const asio::ip::tcp::endpoint&) { result = ec; });
            // Giving up because the driver is stopping is reported as a failed connection (-21);
            // only a deadline that really passed gives the time-out (-18).
            if (!runUntil(result, deadline, abandon)) return fail(!abandon.load());
            if (result) return fail();
            if (tls) {
                result = asio::error::would_block;
                stream_->async_handshake(asio::ssl::stream_base::client,
                                         [&](const asio::error_code& ec) { result = ec; });
                if (!runUntil(result, deadline, abandon)) return fail(!abandon.load());
                if (result) return fail();
            }
            socket_->set_option(asio::ip::tcp::no_delay(true));
            // The worker serves all slots in turn, so a read must return would_block instead of
            // waiting on one quiet peer.
            socket_->non_blocking(true);
            connected_ = true;
            return 0;
        } catch (const std::exception&) {
            return fail();
        }
    }

    // Bytes read, 0 for nothing yet, -1 when the peer ended the connection.
    int ReadAvailableData()
    {
        if (!connected_) return 0;
        std::lock_guard<std::recursive_mutex> guard(readLock_);
        int size = RingBuffer_getSize(ring_);
        // Reads only once at least half the ring is free: a ring of 1000 bytes with 499 free is
        // left alone, with 500 free it is filled further. Unread bytes stay in the socket
        // meanwhile, and TCP slows the sender down.
        if (RingBuffer_getFreeSpace(ring_) < size / 2) return 0;
        int room = RingBuffer_getInputAvailableSize(ring_);
        if (room <= 0) return 0;
        asio::error_code ec;
        auto buffer = asio::buffer(RingBuffer_getInputPointer(ring_), static_cast<size_t>(room));
        size_t got = tls_ ? stream_->read_some(buffer, ec) : plain_->read_some(buffer, ec);
        // Bytes are delivered even if the same read also set an error; a lasting error shows up
        // again on the next read, after these bytes were counted.
        if (got > 0) {
            RingBuffer_moveInputPointer(ring_, static_cast<int>(got));
            return static_cast<int>(got);
        }
        if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted)
            return 0;
        return -1;  // end of stream, reset, broken pipe, TLS failure
    }

    // Whether a read could make progress now (room for it in the ring).
    bool WantsInput() const
    {
        // Must stay the same test as in ReadAvailableData. If the poll watched a socket whose ring
        // is too full to read, it would return at once each time and the loop would spin.
        return connected_ && RingBuffer_getFreeSpace(ring_) >= RingBuffer_getSize(ring_) / 2;
    }
    int NativeHandle() { return connected_ ? static_cast<int>(socket_->native_handle()) : -1; }

    // The length, -3, or -5 when the peer took nothing for the write
    // time-out. Waits for the socket to take the bytes, as long as it takes
    // some now and then.
    int Write(const void* data, size_t length, const std::atomic<bool>& abandon)
    {
        if (length == 0) return 0;
        if (!connected_) return kNetWriteError;
        const char* bytes = static_cast<const char*>(data);
        size_t written = 0;
        while (written < length) {
            // Each turn starts one partial write with a fresh result, and would_block again marks
            // it as pending. The next turn begins after the bytes the last one took.
            asio::error_code result = asio::error::would_block;
            size_t took = 0;
            auto buffer = asio::buffer(bytes + written, length - written);
            // Captures locals by reference, so Write must not return while this handler can still
            // run.
            auto done = [&](const asio::error_code& ec, size_t n) {
                result = ec;
                took = n;
            };
            if (tls_)
                stream_->async_write_some(buffer, done);
            else
                plain_->async_write_some(buffer, done);
            // The time-out is read as the wait goes on, so a change of the
            // setting reaches a write that is already waiting.
            const auto since = Clock::now();
            // The clock started just above covers one partial write only, so each chunk the peer
            // takes restarts the time-out. With a setting of 5000 a slow peer may take minutes in
            // total, provided no single wait reaches 5 seconds.
            io_.restart();
            while (result == asio::error::would_block) {
                const bool stalled = Clock::now() - since >= std::chrono::milliseconds(writeTimeoutSetting());
                if (abandon.load() || stalled) {
                    asio::error_code ignored;
                    // Cancelling only schedules the handler. Running the context until it has no
                    // work left lets the handler finish while result, took and the caller's bytes
                    // still exist.
                    socket_->cancel(ignored);
                    io_.restart();
                    io_.run();
                    // A stop that coincides with a stall counts as a write error, so
                    // qv_network_send does not go on to close the slot as it does after a
                    // time-out.
                    return stalled && !abandon.load() ? kNetWriteTimeout : kNetWriteError;
                }
                // The short slice is how often a stop or a changed time-out is noticed. A context
                // that ran out of work counts as stopped and would do nothing until restarted.
                io_.run_for(std::chrono::milliseconds(20));
                if (io_.stopped()) io_.restart();
            }
            if (result) return kNetWriteError;
            written += took;
        }
        return static_cast<int>(length);
    }

    bool IsTLS() const { return tls_; }

    // The callback is stored before the missed flag is tested, and the announcement goes through
    // the queue, so the new callback runs as a step of the network thread and not inside this
    // call.
    void SetDataAvailableCallback(QVNetworkCallback callback, void* userdata)
    {
        {
            std::lock_guard<std::recursive_mutex> guard(callbackLock_);
            dataCallback_ = callback;
            dataUserdata_ = userdata;
        }
        // Bytes that came before the callback are announced now.
        if (callback != nullptr && missedNotify_.exchange(false)) NotifyIncomingData();
    }
    // Replaces any earlier hook. The destructor reads the pair under the same lock, so callback
    // and userdata match.
    void SetClosedCallback(QVNetworkCallback callback, void* userdata)
    {
        std::lock_guard<std::recursive_mutex> guard(callbackLock_);
        closedCallback_ = callback;
        closedUserdata_ = userdata;
    }

    void NotifyIncomingData();
    // The queued half of NotifyIncomingData. With no callback set, the notice is remembered in
    // missedNotify_ for SetDataAvailableCallback to pick up.
    void SendNotify()
    {
        QVNetworkCallback callback;
        void* userdata;
        {
            std::lock_guard<std::recursive_mutex> guard(callbackLock_);
            callback = dataCallback_;
            userdata = dataUserdata_;
        }
        // Cleared before the callback runs, so bytes that arrive while it works can queue another
        // notice. Clearing it afterwards could lose that notice.
        notifyPending_.store(false);
        if (callback != nullptr)
            callback(userdata);
        else
            missedNotify_.store(true);
    }

private:
    // Shared way out of Connect: logs, closes the socket and returns the error code. The context
    // is run once more so that handlers aborted by the close are finished before Connect's locals
    // go away.
    int fail(bool timedOut = false)
    {
        logToConsole(timedOut ? "Network connection timed out." : "Network connection failed.");
        asio::error_code ignored;
        if (socket_ != nullptr) socket_->close(ignored);
        io_.restart();
        io_.run();
        return timedOut ? kNetConnectionTimedOut : kNetConnectionFailed;
    }

    // Runs the connection's operations until the result is in, the deadline
    // passes or the driver is stopping; false when it gave up (the
    // operation is cancelled).
    bool runUntil(asio::error_code& result, Clock::time_point deadline, const std::atomic<bool>& abandon)
    {
        io_.restart();
        while (result == asio::error::would_block) {
            if (abandon.load() || Clock::now() >= deadline) {
                asio::error_code ignored;
                // The handler refers to the caller's result, so the cancelled operation is run to
                // its end before returning.
                socket_->cancel(ignored);
                io_.restart();
                io_.run();
                return false;
            }
            auto slice = std::chrono::milliseconds(50);
            if (deadline != Clock::time_point::max()) {
                // The wait shrinks near the deadline: with 20 ms left it is 21 ms instead of 50.
                // The extra millisecond makes up for the rounding down, which would otherwise turn
                // the last fraction into waits of zero length.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left < slice) slice = left + std::chrono::milliseconds(1);
            }
            io_.run_for(slice);
            if (io_.stopped()) io_.restart();
        }
        return true;
    }

    RingBuffer* ring_;
    // Members are destroyed from the last to the first, so the sockets go before the TLS context
    // and the I/O context they use. Keep this order when adding members.
    asio::io_context io_;
    std::unique_ptr<asio::ssl::context> context_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> stream_;
    std::unique_ptr<asio::ip::tcp::socket> plain_;
    // Points into stream_ or plain_ and owns nothing; null until Connect has chosen one of them.
    asio::ip::tcp::socket* socket_ = nullptr;
    bool tls_ = false;
    bool connected_ = false;
    std::recursive_mutex readLock_;
    std::recursive_mutex callbackLock_;
    QVNetworkCallback dataCallback_ = nullptr;
    void* dataUserdata_ = nullptr;
    QVNetworkCallback closedCallback_ = nullptr;
    void* closedUserdata_ = nullptr;
    // True while a notice for this connection is queued. Many reads before the step runs then cost
    // one queue entry.
    std::atomic<bool> notifyPending_{false};
    // True when a notice found no callback to call.
    std::atomic<bool> missedNotify_{false};

    friend class NetworkCommandThread;
};

// --- The worker thread ------------------------------------------------------

class NetworkCommandThread {
public:
    // An eventfd keeps its count until read, so a wake that comes just before the poll is not
    // lost. It must not block, because IdleWait reads it even when nobody wrote.
    NetworkCommandThread() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~NetworkCommandThread()
    {
        if (wake_ >= 0) close(wake_);
    }

    // False when the eventfd or the thread could not be made. The object then has no thread to
    // join and can simply be deleted.
    bool Start()
    {
        if (wake_ < 0) return false;
        try {
            thread_ = std::thread([this] { Entry(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Steps run in the order they were added. A null step queues nothing and only wakes the loop;
    // once the end is requested, nothing more is accepted and the caller keeps its data.
    bool AddWork(QVNetworkStep step, void* data)
    {
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (ending_.load()) return false;
            if (step != nullptr) work_.emplace_back(step, data);
        }
        Wake();
        return true;
    }

    // Drops the steps without calling them, so whatever their data points to is not released here.
    void CancelPendingWork()
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        work_.clear();
    }

    int IndexOfChannelWithConnection(const NetworkConnection* connection)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (int i = 0; i < kSlotCount; ++i)
            if (slots_[i].get() == connection) return i;
        return -1;
    }
    // Returns a holder of its own, so the connection survives if another thread empties the slot
    // during use. A number outside 0 to 3 gives null.
    std::shared_ptr<NetworkConnection> ConnectionWithID(int slot)
    {
        if (slot < 0 || slot >= kSlotCount) return nullptr;
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return slots_[slot];
    }
    void AddConnection(int slot, std::shared_ptr<NetworkConnection> connection)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        slots_[slot] = std::move(connection);
    }
    // The caller lets go of the returned holder outside the lock, which may
    // destroy the connection (and call its closed hook).
    std::shared_ptr<NetworkConnection> RemoveSlot(int slot)
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        return std::move(slots_[slot]);
    }
    int LowestFreeSlot()
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        for (int i = 0; i < kSlotCount; ++i)
            if (!slots_[i]) return i;
        return -1;
    }
    int SSLConnectionCount()
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        int count = 0;
        for (auto& slot : slots_)
            if (slot && slot->IsTLS()) ++count;
        return count;
    }

    // Bytes read over all slots in one pass.
    int ReadConnections();

    // Only asks; it does not wait. Connect and Write watch the same flag, so a step stuck in
    // either gives up within about one wait slice.
    void RequestEnd()
    {
        ending_.store(true);
        Wake();
    }
    const std::atomic<bool>& Ending() const { return ending_; }
    bool IsCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::thread& Thread() { return thread_; }

private:
    void Entry();
    void Wake()
    {
        uint64_t one = 1;
        // The result can be ignored: the write fails only when the counter is full, and a full
        // counter wakes the poll just as well.
        ssize_t ignored = write(wake_, &one, sizeof one);
        (void)ignored;
    }
    // Sleeps up to the idle time, woken early by queued work or a socket
    // with bytes to read.
    void IdleWait();

    // This queue and the slots below are guarded by mutex_, which is released before steps or
    // hooks are called.
    std::deque<std::pair<QVNetworkStep, void*>> work_;
    std::recursive_mutex mutex_;
    std::shared_ptr<NetworkConnection> slots_[kSlotCount];
    std::atomic<bool> ending_{false};
    int wake_;
    std::thread thread_;
};

// Driver state.
std::recursive_mutex s_netThreadCS;
// The _any kind is needed because the lock is a recursive mutex, which std::condition_variable
// does not accept.
std::condition_variable_any s_threadGone;
// Read and changed under s_netThreadCS. The thread clears it itself as its last act, which is what
// qv_network_stop waits for.
NetworkCommandThread* _netThread = nullptr;
// Set by qv_network_start and cleared by qv_network_stop. While it is set, qv_network_runCommand
// makes no new thread.
std::atomic<bool> _networkRunning{false};
// Set while qv_network_stop runs: the closed hooks it sets off must not
// queue steps or start a new network thread, whose steps would run on the
// records of a game that is being unloaded.
std::atomic<bool> _networkStopping{false};
std::atomic<int> connectedToAP{0};
// Tells the thread's Entry that the stop came from one of its own steps, so it has to do the
// cleaning up and delete itself.
std::atomic<bool> stopFromNetworkThread{false};

std::mutex& wifiLock()
{
    static std::mutex lock;
    return lock;
}
QVScanCallback scanCallback = nullptr;
QVConnectCallback wifiAPConnectCallback = nullptr;
// Heap copies of the requested name and password, guarded by wifiLock. _connectToAP takes them
// over and frees them.
char* apssid = nullptr;
char* appass = nullptr;

std::shared_ptr<NetworkConnection> connectionInSlot(int slot)
{
    std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
    return _netThread != nullptr ? _netThread->ConnectionWithID(slot) : nullptr;
}

// The data is the slot number itself and not a pointer, so a connection that closed after the step
// was queued is found missing instead of being touched.
void _sendNotify(void* data)
{
    int slot = static_cast<int>(reinterpret_cast<intptr_t>(data));
    std::shared_ptr<NetworkConnection> connection = connectionInSlot(slot);
    if (connection) connection->SendNotify();
}

void NetworkConnection::NotifyIncomingData()
{
    // The first caller sets the flag and queues the step; later ones return here. If the step
    // cannot be queued, the flag is cleared again so that later bytes can still be announced.
    if (notifyPending_.exchange(true)) return;
    std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
    int slot = _netThread != nullptr ? _netThread->IndexOfChannelWithConnection(this) : -1;
    if (slot < 0 || !_netThread->AddWork(_sendNotify, reinterpret_cast<void*>(static_cast<intptr_t>(slot))))
        notifyPending_.store(false);
}

// Gives each slot one read per pass, so a busy connection cannot starve the others. A positive
// total makes the loop look again without sleeping.
int NetworkCommandThread::ReadConnections()
{
    int total = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        std::shared_ptr<NetworkConnection> connection = ConnectionWithID(i);
        if (!connection) continue;
        int got = connection->ReadAvailableData();
        if (got > 0) {
            total += got;
            connection->NotifyIncomingData();
        } else if (got < 0) {
            // The slot is looked up again because it may have been emptied since the holder was
            // taken. That holder keeps the connection alive through the close, so the closed hook
            // runs at the end of this turn if nobody else holds it.
            int slot = IndexOfChannelWithConnection(connection.get());
            if (slot >= 0) qv_network_close(slot);
            total += 1;  // something happened: look again before sleeping
        }
    }
    return total;
}

void NetworkCommandThread::IdleWait()
{
    std::vector<pollfd> fds;
    // Always watched, even with no connection open, so that Wake can end the sleep.
    fds.push_back({wake_, POLLIN, 0});
    for (int i = 0; i < kSlotCount; ++i) {
        std::shared_ptr<NetworkConnection> connection = ConnectionWithID(i);
        if (connection && connection->WantsInput()) fds.push_back({connection->NativeHandle(), POLLIN, 0});
    }
    poll(fds.data(), fds.size(), static_cast<int>(kIdleWait.count()));
    uint64_t drained;
    // Resets the counter to zero; left as it was, it would make the next poll return at once. With
    // no wake pending, the read fails without waiting.
    ssize_t ignored = read(wake_, &drained, sizeof drained);
    (void)ignored;
}

void NetworkCommandThread::Entry()
{
    // Linux keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), "Network Command");
    Clock::time_point lastTick = Clock::now();
    // Each turn runs a due tick and then at most one step, and sockets are read only when no step
    // is queued. Ticks and steps share this thread, so a long step delays the next tick instead of
    // overlapping it.
    while (!ending_.load()) {
        if (Clock::now() - lastTick >= kTickInterval) {
            lastTick = Clock::now();
            if (QVNetworkCallback tick = tickCallback.load()) tick(tickUserdata.load());
        }
        std::pair<QVNetworkStep, void*> step{nullptr, nullptr};
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            if (!work_.empty()) {
                step = work_.front();
                work_.pop_front();
            }
        }
        if (step.first != nullptr) {
            step.first(step.second);
            continue;
        }
        if (ReadConnections() > 0) continue;
        bool idle;
        {
            std::lock_guard<std::recursive_mutex> guard(mutex_);
            idle = work_.empty();
        }
        if (idle && !ending_.load()) IdleWait();
    }

    // A stop asked for by a step of this thread: its slots go here, then the
    // runtime's connections are reset, as a stop from outside does.
    bool selfStop = stopFromNetworkThread.exchange(false);
    // The holders are moved out first and released after the queue is emptied, so closed hooks run
    // without the worker's mutex held.
    std::shared_ptr<NetworkConnection> removed[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) removed[i] = RemoveSlot(i);
    CancelPendingWork();
    for (auto& connection : removed) connection.reset();
    if (selfStop) qv_tcp_resetConnections();

    // The lock is global, so it can still be released after the object deletes itself below. A
    // waiter in qv_network_stop cannot go on to join and delete before it is released.
    std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
    if (_netThread == this) _netThread = nullptr;
    s_threadGone.notify_all();
    if (selfStop) {
        // A thread cannot join itself, and destroying a std::thread that is still joinable ends
        // the program, so it is detached before the delete.
        thread_.detach();
        delete this;
    }
}

// --- The internet probe -----------------------------------------------------

class Prober {
public:
    ~Prober() { Shutdown(); }

    // Answers from the last finished probe without waiting for a lookup. The first call starts the
    // thread and normally returns 0, the value held until a probe has failed.
    int Unavailable()
    {
        EnsureRunning();
        return unavailable_.load();
    }

    // Looks the name up on the calling thread, which waits as long as the resolver does.
    void Refresh() { unavailable_.store(LookUp() ? 0 : 1); }

    // The join happens without the lock, because the probe thread needs it to see ending_. The
    // flag is reset afterwards so that a later Unavailable can start a new thread.
    void Shutdown()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!thread_.joinable()) return;
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
        std::lock_guard<std::mutex> guard(lock_);
        ending_ = false;
    }

    // True when the probe host resolves (or no probe host is set).
    static bool LookUp()
    {
        std::string host = settingString(probeHost);
        if (host.empty()) return true;
        try {
            asio::io_context io;
            asio::ip::tcp::resolver resolver(io);
            return !resolver.resolve(host, "80").empty();
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    void EnsureRunning()
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_.joinable()) return;
        thread_ = std::thread([this] {
            // The lock is dropped during the lookup, so Unavailable and Shutdown do not wait for
            // the resolver to take it. ending_ is tested again with the lock held before the next
            // round.
            std::unique_lock<std::mutex> guard(lock_);
            while (!ending_) {
                guard.unlock();
                Refresh();
                guard.lock();
                // Testing ending_ in the wait means a shutdown requested during the lookup is seen
                // at once, not after two seconds.
                changed_.wait_for(guard, kProbeInterval, [this] { return ending_; });
            }
        });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    bool ending_ = false;
    std::atomic<int> unavailable_{0};
};

Prober& prober()
{
    static Prober instance;
    return instance;
}

// The table is filled once, at the latest by the first scan or connect.
void ensureAccessPoints()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Rows already filled by setSimulatedAccessPointNames are kept.
        if (sim_accesspoints[0].name == nullptr) qvhost::CreateInternalAccessPoints();
    });
}

// Runs as a step, so other steps and reads wait during the two seconds. The callback is checked
// before the delay, to skip a pointless wait, and again after it.
void fakeScan(void* userdata)
{
    ensureAccessPoints();
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        if (scanCallback == nullptr) return;
    }
    delay(2000);
    QVScanCallback callback;
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        callback = scanCallback;
    }
    if (callback == nullptr) return;  // forgotten by a stop meanwhile
    // The array passes to the callback and is not freed here. It has four entries, the last with a
    // null ssid, and the names in it are borrowed from the table.
    auto* list = static_cast<QVAccessPointInfo*>(qv_malloc(sizeof(QVAccessPointInfo) * 4));
    if (list == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        list[i].ssid = sim_accesspoints[i].name;
        list[i].rssi = sim_accesspoints[i].rssi;
        list[i].channel = sim_accesspoints[i].channel;
        list[i].sectype = sim_accesspoints[i].sectype;
    }
    callback(list, userdata);
}

// The stored access points are the runtime's: they change on the game
// thread.
struct StoredAccessPoint {
    char* ssid;
    char* password;
};

// Runs on the game thread and owns the record. The password is wiped before its memory goes back
// to the heap.
int storeAccessPoint(void* data)
{
    auto* stored = static_cast<StoredAccessPoint*>(data);
    int index = qv_addAccessPoint(stored->ssid, stored->password);
    if (index >= 0) qv_setFirstAccessPoint(index);
    qv_flushSettings();
    qv_zeroize(stored->password, strlen(stored->password));
    free(stored->ssid);
    free(stored->password);
    delete stored;
    return 0;
}

// The simulated join, run as a step. Moving the strings out under the lock makes them this step's
// own, so a new request cannot free them while they are compared.
void _connectToAP(void*)
{
    ensureAccessPoints();
    delay(3000);
    char* ssid;
    char* password;
    QVConnectCallback callback;
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        ssid = apssid;
        password = appass;
        callback = wifiAPConnectCallback;
        apssid = nullptr;
        appass = nullptr;
    }
    // Becomes 1 only for an exact, case-sensitive match of both strings: with the default names,
    // "Orion" needs the password "Orion", and "orion" fails. A null name or password matches no
    // row.
    int report = 0;
    if (ssid != nullptr && password != nullptr) {
        for (int i = 0; i < 4; ++i) {
            const SimulatedAccessPoint& row = sim_accesspoints[i];
            if (row.name != nullptr && strcmp(row.name, ssid) == 0 && row.password != nullptr &&
                strcmp(row.password, password) == 0) {
                report = 1;
                break;
            }
        }
    }
    connectedToAP.store(report);
    if (report) {
        // The settings step gets copies of its own because the originals are freed below, before
        // it may have run. If it cannot be queued, the record is released here.
        auto* stored = new StoredAccessPoint{strdup(ssid), strdup(password)};
        if (stored->ssid == nullptr || stored->password == nullptr ||
            !addRunloopCallbackForGeneration(qv_runloopGeneration(), storeAccessPoint, stored)) {
            free(stored->ssid);
            free(stored->password);
            delete stored;
        }
    }
    if (password != nullptr) qv_zeroize(password, strlen(password));
    free(ssid);
    free(password);
    // Called last and without a lock held, so the callback already sees the new connection state
    // and may start another request.
    if (callback != nullptr) callback(report);
}

}  // namespace

namespace qvhost {

// Takes effect at the next lookup. An empty name turns the probe off, and the network then counts
// as available.
void setNetworkProbeHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    probeHost = host;
}

// Read at each TLS connect, so open connections keep what they started with. The file adds to the
// system's default certificates.
void setNetworkCAFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(settingsLock());
    caFile = path;
}

std::string networkCAFile() { return settingString(caFile); }


// Assigning a string may move its characters, so the rows are rebuilt at once to point at the new
// ones.
void setSimulatedAccessPointNames(const std::string& first, const std::string& second, const std::string& third)
{
    accessPointNames[0] = first;
    accessPointNames[1] = second;
    accessPointNames[2] = third;
    CreateInternalAccessPoints();
}

void CreateInternalAccessPoints()
{
    sim_accesspoints[0] = {accessPointNames[0].c_str(), -74, 11, 3, accessPointNames[0].c_str()};
    sim_accesspoints[1] = {accessPointNames[1].c_str(), -88, 6, 4, accessPointNames[1].c_str()};
    sim_accesspoints[2] = {accessPointNames[2].c_str(), -91, 4, 1, ""};
    sim_accesspoints[3] = {nullptr, 0, 0, 0, nullptr};
}

void refreshNetworkProbe() { prober().Refresh(); }
void shutdownNetworkProbe() { prober().Shutdown(); }

}  // namespace qvhost

extern "C" {

// Queues a step, making the thread on first use. 0 means the step was accepted, not that it has
// run; after -1 it will not run and its data stays with the caller.
int qv_network_runCommand(QVNetworkStep step, void* data)
{
    std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
    if (_networkStopping.load()) return -1;
    if (_netThread == nullptr && !_networkRunning.load()) {
        // Writes to a peer that has gone must fail, not end the program.
        signal(SIGPIPE, SIG_IGN);
        auto* thread = new NetworkCommandThread();
        if (!thread->Start()) {
            logToConsole("Can't create network thread!");
            delete thread;
            return -1;
        }
        _netThread = thread;
    }
    if (_netThread == nullptr) return -1;
    return _netThread->AddWork(step, data) ? 0 : -1;
}

// Waits three seconds only when not yet joined to an access point. A repeated start returns at
// once.
int qv_network_start(void)
{
    if (connectedToAP.load() == 0) {
        delay(3000);
        connectedToAP.store(1);
    }
    _networkRunning.store(true);
    return 0;
}

// Ends the thread, closes the connections and then resets the runtime's records. Called from
// outside it waits for the thread; called from a step it only leaves a request, and Entry does the
// rest once that step returns.
void qv_network_stop(void)
{
    // Clears the flag on each way out, the early returns included.
    struct Stopping {
        Stopping() { _networkStopping.store(true); }
        ~Stopping() { _networkStopping.store(false); }
    } stopping;
    _networkRunning.store(false);
    connectedToAP.store(0);
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        scanCallback = nullptr;
    }
    NetworkCommandThread* thread;
    std::shared_ptr<NetworkConnection> removed[kSlotCount];
    {
        std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
        thread = _netThread;
        if (thread == nullptr) {
            // Nothing runs, but the runtime's records still hear of it.
        } else {
            // The end is requested before the queue and slots are emptied, so no step can be added
            // in between.
            thread->RequestEnd();
            thread->CancelPendingWork();
            for (int i = 0; i < kSlotCount; ++i) removed[i] = thread->RemoveSlot(i);
        }
    }
    // Closed hooks run as the last holders let go.
    for (auto& connection : removed) connection.reset();
    if (thread == nullptr) {
        qv_tcp_resetConnections();
        return;
    }
    if (thread->IsCurrentThread()) {
        // The step that asked ends first; the thread then finishes itself.
        stopFromNetworkThread.store(true);
        return;
    }
    {
        std::unique_lock<std::recursive_mutex> guard(s_netThreadCS);
        // Waiting releases the lock, which the thread needs in order to clear the pointer. The
        // thread is joined next because it still has to leave Entry.
        s_threadGone.wait(guard, [thread] { return _netThread != thread; });
    }
    if (thread->Thread().joinable()) thread->Thread().join();
    delete thread;
    // Comes after the join, so no step or tick can still be using the records.
    qv_tcp_resetConnections();
}

void qv_network_inactivity_timeout(void) { qv_network_stop(); }

// Returns a slot from 0 to 3 or a negative code, and blocks during the lookup and connect. The
// thread pointer is used after the lock is released, so the thread must outlive the call, as it
// does when this runs as one of its steps.
int qv_network_open(void*, const char* host, int port, int tls, int connectTimeoutMs, struct RingBuffer* readBuffer)
{
    if (host == nullptr || readBuffer == nullptr) return kNetConnectionFailed;
    if (!Prober::LookUp()) return kNetNotConnectedToAP;
    NetworkCommandThread* thread;
    {
        std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
        thread = _netThread;
    }
    if (thread == nullptr) return kNetConnectionFailed;
    int slot = thread->LowestFreeSlot();
    if (slot < 0) return kNetBusy;
    if (tls && thread->SSLConnectionCount() >= kMaxTLSConnections) return kNetBusy;
    auto connection = std::make_shared<NetworkConnection>(readBuffer);
    int connected = connection->Connect(host, port, tls != 0, connectTimeoutMs, thread->Ending());
    if (connected != 0) return connected;
    // The slot is filled only after the connect succeeded, so the read loop does not meet a
    // half-open connection.
    thread->AddConnection(slot, std::move(connection));
    return slot;
}

int qv_network_send(int slot, const void* data, size_t length)
{
    if (connectedToAP.load() != 1) return kNetNotConnectedToAP;
    // The count of bytes is returned as an int, so a larger length could not be reported.
    if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return kNetWriteError;
    std::shared_ptr<NetworkConnection> connection = connectionInSlot(slot);
    if (!connection) return kNetConnectionClosed;
    NetworkCommandThread* thread;
    {
        std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
        thread = _netThread;
    }
    // Stands in for the stop flag when the thread has gone; static, so the reference stays valid
    // throughout the write.
    static const std::atomic<bool> never{false};
    int written = connection->Write(data, length, thread != nullptr ? thread->Ending() : never);
    // A peer that stopped taking bytes midway leaves a stream nothing more
    // can be written to: the connection ends (its closed hook runs when
    // this holder lets go).
    if (written == kNetWriteTimeout) qv_network_close(slot);
    return written;
}

// Empties the slot under the lock but lets go of the connection after it, since that may run the
// closed hook. If another call still holds the connection, the hook waits for that holder.
int qv_network_close(int slot)
{
    std::shared_ptr<NetworkConnection> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(s_netThreadCS);
        if (_netThread == nullptr || !_netThread->ConnectionWithID(slot)) return kNetConnectionClosed;
        removed = _netThread->RemoveSlot(slot);
    }
    removed.reset();
    return 0;
}

void qv_network_setDataAvailableCallback(int slot, QVNetworkCallback callback, void* userdata)
{
    std::shared_ptr<NetworkConnection> connection = connectionInSlot(slot);
    if (connection) connection->SetDataAvailableCallback(callback, userdata);
}

void qv_network_setClosedCallback(int slot, QVNetworkCallback callback, void* userdata)
{
    std::shared_ptr<NetworkConnection> connection = connectionInSlot(slot);
    if (connection) connection->SetClosedCallback(callback, userdata);
}

void qv_network_setTickCallback(QVNetworkCallback callback, void* userdata)
{
    // The userdata goes first, because the network thread may call the tick as soon as the
    // callback is stored.
    tickUserdata.store(userdata);
    tickCallback.store(callback);
}

int qv_network_isUnavailable(void) { return prober().Unavailable(); }

// 2 when the probe host did not resolve, whatever the Wi-Fi state; otherwise 1 when joined and 0
// when not.
int qv_network_getConnectionStatus(void) { return qv_network_isUnavailable() == 1 ? 2 : connectedToAP.load(); }

int qv_network_isConnectedToAP(void) { return connectedToAP.load(); }
const char* qv_network_getIPAddress(void) { return "0.0.0.0"; }
const char* qv_network_getMACAddress(void) { return "00:00:00:00:00:00"; }
void qv_network_ntp_sync(void) {}
void qv_network_resumeIfNeeded(void) {}

// The callback is stored before the step is queued, since fakeScan returns without a result when
// it finds none.
int qv_network_scan(int, QVScanCallback callback, void* userdata)
{
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        scanCallback = callback;
    }
    qv_network_runCommand(fakeScan, userdata);
    return 0;
}

// Copies both strings, so the caller may free its own at once. A pair still waiting from an
// earlier request is replaced, its password wiped first.
int qv_network_connectToAP(const char* ssid, const char* password, QVConnectCallback callback)
{
    {
        std::lock_guard<std::mutex> guard(wifiLock());
        wifiAPConnectCallback = callback;
        free(apssid);
        if (appass != nullptr) qv_zeroize(appass, strlen(appass));
        free(appass);
        apssid = ssid != nullptr ? strdup(ssid) : nullptr;
        appass = password != nullptr ? strdup(password) : nullptr;
    }
    return qv_network_runCommand(_connectToAP, nullptr);
}

int qv_network_disconnectFromAP(void)
{
    connectedToAP.store(0);
    return 0;
}

void qv_network_debuglog(int level, const char* format, ...)
{
    // Prints levels of 0 and below and drops the rest.
    if (level > 0 || format == nullptr) return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

}  // extern "C"
