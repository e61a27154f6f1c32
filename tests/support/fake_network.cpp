/*
 * Keeps one process-wide state behind two sets of functions: the driver calls the game code makes,
 * and the qvtest calls with which a test plays the network's part. A driver call notes its
 * arguments, then returns a preset answer or stores a callback or step; the matching test call
 * later takes that out and runs it on the caller's thread. Outgoing bytes collect in a slot's sent
 * text, incoming ones go through the ring buffer handed over at open. Nothing here locks, so both
 * sides must not run at the same time.
 */
#include "fake_network.h"

#include <deque>
#include <string.h>
#include <utility>

#include "base/mem.h"
#include "base/ringbuffer.h"
#include "net/tcp.h"
#include "platform/network.h"

namespace {

struct FakeState {
    qvtest::FakeSlot slots[4];
    qvtest::FakeNetworkAnswers answers;
    std::deque<std::pair<QVNetworkStep, void*>> steps;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> opens;
    // A disconnect clears this and only resetNetwork sets it again; finishConnect reports its
    // result without touching it.
    int connectedToAP = 1;
    qvtest::FakeWifi wifi;
    QVScanCallback scanCallback = nullptr;
    void* scanUserdata = nullptr;
    QVConnectCallback connectCallback = nullptr;
    // Backs the name pointers in the last scan's list. They hold until another scan is finished
    // with a list or the state is reset.
    std::vector<std::string> scanNames;
};

FakeState& fake()
{
    static FakeState state;
    return state;
}

bool validSlot(int slot) { return slot >= 0 && slot < 4; }

// Copies the callback out and empties the slot before calling it, so the callback finds the slot
// free and may open it again. Only the opens count survives: a test that wants the sent bytes must
// read them before the close.
void closeSlot(int slot)
{
    qvtest::FakeSlot& s = fake().slots[slot];
    void (*closed)(void*) = s.closedCallback;
    void* userdata = s.closedUserdata;
    int opens = s.opens;
    s = qvtest::FakeSlot();
    s.opens = opens;
    if (closed != nullptr) closed(userdata);
}

}  // namespace

namespace qvtest {

// Drops waiting steps, callbacks and open slots without calling anything. The same object is
// assigned over, so references from fakeSlot or networkAnswers stay valid.
void resetNetwork() { fake() = FakeState(); }
const FakeWifi& fakeWifi() { return fake().wifi; }

bool finishScan(const std::vector<std::string>& names, bool nullResult)
{
    QVScanCallback callback = fake().scanCallback;
    if (callback == nullptr) return false;
    // Cleared before the call, so that a new scan started inside the callback is not wiped
    // afterwards.
    fake().scanCallback = nullptr;
    QVAccessPointInfo* list = nullptr;
    if (!nullResult) {
        fake().scanNames = names;  // the names belong to the driver
        // The spare entry keeps the request above zero for an empty name list, which stays
        // distinct from nullResult. The array is not freed here.
        list = static_cast<QVAccessPointInfo*>(qv_calloc(names.size() + 1, sizeof(QVAccessPointInfo)));
        for (size_t i = 0; i < names.size(); ++i)
            list[i] = {fake().scanNames[i].c_str(), -40 - int(i), int(i) + 1, 2};
    }
    callback(list, fake().scanUserdata);
    return true;
}

bool finishConnect(int connected)
{
    QVConnectCallback callback = fake().connectCallback;
    if (callback == nullptr) return false;
    fake().connectCallback = nullptr;
    callback(connected);
    return true;
}
FakeNetworkAnswers& networkAnswers() { return fake().answers; }
FakeSlot& fakeSlot(int slot) { return fake().slots[slot]; }
size_t queuedSteps() { return fake().steps.size(); }

void runSteps()
{
    while (!fake().steps.empty()) {
        // Taken off the queue before it runs, because the step may queue more steps or call
        // qv_network_stop, which clears the queue.
        auto step = fake().steps.front();
        fake().steps.pop_front();
        step.first(step.second);
    }
}

std::string deliver(int slot, const std::string& bytes)
{
    FakeSlot& s = fake().slots[slot];
    if (!s.open || s.ring == nullptr) return bytes;
    // If 10 bytes come and 6 fit, the last 4 are returned for a later delivery. The callback runs
    // even when nothing fitted.
    int stored = RingBuffer_addData(s.ring, bytes.data(), static_cast<int>(bytes.size()));
    if (s.dataCallback != nullptr) s.dataCallback(s.dataUserdata);
    return bytes.substr(static_cast<size_t>(stored));
}

void peerClose(int slot)
{
    if (fake().slots[slot].open) closeSlot(slot);
}

int starts() { return fake().starts; }
int stops() { return fake().stops; }
const std::vector<std::string>& opens() { return fake().opens; }

}  // namespace qvtest

extern "C" {

int qv_network_runCommand(QVNetworkStep step, void* data)
{
    // A preset refusal comes back before the step is stored, so that step never runs. A null step
    // is accepted but not queued.
    if (fake().answers.queueResult != 0) return fake().answers.queueResult;
    if (step != nullptr) fake().steps.emplace_back(step, data);
    return 0;
}

int qv_network_start(void)
{
    fake().starts++;
    return fake().answers.startResult;
}

void qv_network_stop(void)
{
    fake().stops++;
    // Waiting steps are dropped before the slots close, so a step queued by a closed callback
    // stays in the queue.
    fake().steps.clear();
    for (int i = 0; i < 4; ++i)
        if (fake().slots[i].open) closeSlot(i);
    qv_tcp_resetConnections();
}

void qv_network_inactivity_timeout(void) { qv_network_stop(); }

int qv_network_open(void*, const char* host, int port, int tls, int connectTimeoutMs, struct RingBuffer* readBuffer)
{
    // Logged before the preset answer is looked at, so refused opens are listed too. Host
    // "a.test", port 443 and TLS give "a.test:443 tls".
    fake().opens.push_back(std::string(host ? host : "") + ":" + std::to_string(port) + (tls ? " tls" : ""));
    if (fake().answers.openResult < 0) return fake().answers.openResult;
    for (int i = 0; i < 4; ++i) {
        qvtest::FakeSlot& s = fake().slots[i];
        if (s.open) continue;
        s.open = true;
        s.host = host ? host : "";
        s.port = port;
        s.tls = tls != 0;
        s.connectTimeout = connectTimeoutMs;
        s.ring = readBuffer;
        s.sent.clear();
        s.opens++;
        // Bytes left in the buffer from earlier use must not look like the new connection's data.
        RingBuffer_reset(readBuffer);
        return i;
    }
    return kNetBusy;
}

int qv_network_send(int slot, const void* data, size_t length)
{
    if (!validSlot(slot) || !fake().slots[slot].open) return kNetConnectionClosed;
    if (fake().answers.sendResult < 0) return fake().answers.sendResult;
    fake().slots[slot].sent.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
}

int qv_network_close(int slot)
{
    if (!validSlot(slot) || !fake().slots[slot].open) return kNetConnectionClosed;
    closeSlot(slot);
    return 0;
}

void qv_network_setDataAvailableCallback(int slot, QVNetworkCallback callback, void* userdata)
{
    if (!validSlot(slot) || !fake().slots[slot].open) return;
    fake().slots[slot].dataCallback = callback;
    fake().slots[slot].dataUserdata = userdata;
}

void qv_network_setClosedCallback(int slot, QVNetworkCallback callback, void* userdata)
{
    if (!validSlot(slot) || !fake().slots[slot].open) return;
    fake().slots[slot].closedCallback = callback;
    fake().slots[slot].closedUserdata = userdata;
}

int qv_network_isUnavailable(void) { return fake().answers.connectionStatus == 2 ? 1 : 0; }
int qv_network_getConnectionStatus(void) { return fake().answers.connectionStatus; }
int qv_network_isConnectedToAP(void) { return fake().connectedToAP; }
const char* qv_network_getIPAddress(void) { return "0.0.0.0"; }
const char* qv_network_getMACAddress(void) { return "00:00:00:00:00:00"; }
void qv_network_ntp_sync(void) {}
void qv_network_resumeIfNeeded(void) {}
// Nothing here runs on its own: the fake ticks never.
void qv_network_setTickCallback(QVNetworkCallback, void*) {}
int qv_network_scan(int maxCount, QVScanCallback callback, void* userdata)
{
    // Counted even when the scan is refused; a refusal leaves an earlier pending callback in
    // place.
    fake().wifi.scans++;
    fake().wifi.lastScanCount = maxCount;
    if (fake().answers.scanResult != 0) return fake().answers.scanResult;
    fake().scanCallback = callback;
    fake().scanUserdata = userdata;
    return 0;
}
int qv_network_connectToAP(const char* ssid, const char* password, QVConnectCallback callback)
{
    fake().wifi.connects++;
    fake().wifi.lastSSID = ssid != nullptr ? ssid : "";
    fake().wifi.lastPasswordGiven = password != nullptr && password[0] != '\0';
    if (fake().answers.connectResult != 0) return fake().answers.connectResult;
    fake().connectCallback = callback;
    return 0;
}
int qv_network_disconnectFromAP(void)
{
    fake().wifi.disconnects++;
    fake().connectedToAP = 0;
    return 0;
}
void qv_network_debuglog(int, const char*, ...) {}

}  // extern "C"
