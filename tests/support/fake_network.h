// A fake network driver: the platform's qv_network_ functions over four
// in-memory slots. Steps queued with qv_network_runCommand wait until the
// test runs them (runSteps), on the test's own thread; bytes "arrive" when
// the test delivers them into a slot, and the slot's data callback runs at
// once. Reset by resetNetwork (the platform double's reset does not touch it).
#ifndef QV_TESTS_FAKE_NETWORK_H
#define QV_TESTS_FAKE_NETWORK_H

#include <string>
#include <vector>

struct RingBuffer;

namespace qvtest {

struct FakeSlot {
    bool open = false;
    std::string host;
    int port = 0;
    bool tls = false;
    int connectTimeout = 0;
    RingBuffer* ring = nullptr;
    void (*dataCallback)(void*) = nullptr;
    void* dataUserdata = nullptr;
    void (*closedCallback)(void*) = nullptr;
    void* closedUserdata = nullptr;
    std::string sent;   // every byte written to this slot since it opened
    int opens = 0;      // times this slot was opened since the reset
};

struct FakeNetworkAnswers {
    int queueResult = 0;     // qv_network_runCommand: 0 queues, else returned
    int startResult = 0;     // qv_network_start
    int openResult = 0;      // 0: the lowest free slot; negative: that error
    int sendResult = 0;      // 0: the length; negative: that error
    int connectionStatus = 2;
    int scanResult = 0;      // qv_network_scan: 0 starts a scan, else returned
    int connectResult = 0;   // qv_network_connectToAP: 0 starts, else returned
};

// The last Wi-Fi requests and their answers. A scan or connect waits until
// the test finishes it, as the driver's network thread would.
struct FakeWifi {
    int scans = 0;
    int lastScanCount = -1;
    int connects = 0;
    std::string lastSSID;
    bool lastPasswordGiven = false;  // the password itself is not kept
    int disconnects = 0;
};
const FakeWifi& fakeWifi();
// Answers the pending scan with these names (rssi -40 - i, channel i + 1,
// sectype 2) in one game-heap array, or with null when nullResult is set.
// False when no scan is pending.
bool finishScan(const std::vector<std::string>& names, bool nullResult = false);
bool finishConnect(int connected);

void resetNetwork();
FakeNetworkAnswers& networkAnswers();
FakeSlot& fakeSlot(int slot);
// Steps waiting to run.
size_t queuedSteps();
// Runs queued steps in order, including those they queue, until none waits.
void runSteps();
// Puts as many of the bytes as fit into the slot's ring buffer (the rest is
// returned) and calls its data callback.
std::string deliver(int slot, const std::string& bytes);
// The peer ends the connection: the slot empties and its closed callback runs.
void peerClose(int slot);
int starts();
int stops();
// Every qv_network_open call, in order: "host:port" plus " tls" for TLS.
const std::vector<std::string>& opens();

}  // namespace qvtest

#endif
