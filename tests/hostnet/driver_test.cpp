/*
 * Runs the network driver against servers on this machine and checks its result codes, callbacks
 * and simulated access points. A test opens a slot through the fixture, which starts the driver,
 * connects and sets the callbacks on the network thread; received bytes land in a ring buffer that
 * the test empties, and closes are counted in shared atomics. Results that arrive later are
 * awaited with waitUntil. Rings must stay alive as long as the slot that fills them, and the
 * access point must be connected before a slot can send.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <string.h>

#include "base/mem.h"
#include "base/ringbuffer.h"
#include "system/settings.h"
#include "loopback_servers.h"
#include "net/tcp.h"
#include "net_fixture.h"
#include "own_ports.h"

namespace {

using qvtest::onNetworkThread;
using qvtest::waitUntil;

// Ties the buffer's storage to a scope. The driver is given the address of the inner buffer, so a
// Ring must not go away while an open slot still uses it.
struct Ring {
    RingBuffer ring;
    Ring(int size = 4096)
    {
        RingBuffer_init(&ring);
        RingBuffer_setSize(&ring, size, 1);
    }
    ~Ring() { RingBuffer_deinit(&ring); }
    // Empties the buffer: the string is sized to what is available now, so a second call returns
    // only bytes that came in between.
    std::string take()
    {
        std::string out(size_t(RingBuffer_getBytesAvailable(&ring)), '\0');
        RingBuffer_readData(&ring, out.data(), int(out.size()));
        return out;
    }
};

// Atomic because the test polls the counts while the driver's callbacks raise them.
std::atomic<int> dataCalls{0};
std::atomic<int> closedCalls{0};
void onData(void*) { dataCalls++; }
void onClosed(void*) { closedCalls++; }

class DriverTest : public qvtest::NetworkFixture {
protected:
    void SetUp() override
    {
        NetworkFixture::SetUp();
        // The counters belong to the file and not to the fixture, so they would carry over from
        // the test before.
        dataCalls = 0;
        closedCalls = 0;
    }

    // Returns the slot, or the driver's negative error code, in which case no callbacks are set.
    // The start value -100 keeps a call that never ran from passing for slot 0.
    int open(const std::string& host, int port, bool tls, Ring& ring)
    {
        int slot = -100;
        onNetworkThread([&] {
            qv_network_start();
            slot = qv_network_open(nullptr, host.c_str(), port, tls, 5000, &ring.ring);
            if (slot >= 0) {
                qv_network_setDataAvailableCallback(slot, onData, nullptr);
                qv_network_setClosedCallback(slot, onClosed, nullptr);
            }
        });
        return slot;
    }
    // Rings outlive the driver's slots: the fixture's stop comes first.
    Ring rings[6];

    // Returns the number of bytes sent or a negative error code.
    int send(int slot, const std::string& bytes)
    {
        int result = 0;
        onNetworkThread([&] { result = qv_network_send(slot, bytes.data(), bytes.size()); });
        return result;
    }
};

TEST_F(DriverTest, PlainRoundTripAndPeerClose)
{
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"hel", "lo"}, true, 5};
    });
    Ring& ring = rings[0];
    int slot = open("127.0.0.1", server.port(), false, ring);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(send(slot, ""), 0);
    EXPECT_EQ(send(slot, "GET / HTTP/1.1\r\n\r\n"), 18);
    std::string got;
    // Waits for the close and not for data, because the answer comes in two pieces and only at the
    // close are both sure to be in the ring. The pieces may share one data callback, so at least 1
    // is expected.
    ASSERT_TRUE(waitUntil([&] { return closedCalls.load() == 1; }));
    got = ring.take();
    EXPECT_EQ(got, "hello");
    EXPECT_GE(dataCalls.load(), 1);
    EXPECT_EQ(server.requests().at(0), "GET / HTTP/1.1\r\n\r\n");
    // The peer's close emptied the slot once; closing it again is -19.
    int closed = 0;
    // This close reports an error and does not run the closed callback a second time.
    onNetworkThread([&] { closed = qv_network_close(slot); });
    EXPECT_EQ(closed, kNetConnectionClosed);
    EXPECT_EQ(closedCalls.load(), 1);
}

TEST_F(DriverTest, TLSRoundTripWithTheTrustedCertificate)
{
    qvtest::TestCertificate certificate = qvtest::makeCertificate("localhost");
    qvtest::LoopbackHTTPServer server(&certificate);
    server.server().Get("/hi", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("secure", "text/plain");
    });
    server.start();
    // The certificate is made for this test, so it has to be named as trusted before the open,
    // which already does the handshake.
    qvhost::setNetworkCAFile(certificate.certificateFile);
    Ring& ring = rings[0];
    int slot = open("localhost", server.port(), true, ring);
    ASSERT_GE(slot, 0);
    // A quiet spell after the handshake (the server's session tickets come
    // in then) leaves the connection open for the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asking the server to close after its answer brings the closed callback that the next line
    // waits for.
    EXPECT_GT(send(slot, "GET /hi HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"), 0);
    ASSERT_TRUE(waitUntil([&] { return closedCalls.load() == 1; }));
    std::string got = ring.take();
    EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(got.find("secure"), std::string::npos);
}

TEST_F(DriverTest, TLSRefusesAnUntrustedOrMisnamedCertificate)
{
    struct Case {
        const char* name;
        const char* certificateName;
        bool trust;
    };
    // Each case has a single defect: the first certificate is trusted but names another host, the
    // second names the right host but is not trusted. Either one makes the open itself fail.
    const Case cases[] = {
        {"for another name", "other.test", true},
        {"not trusted", "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TestCertificate certificate = qvtest::makeCertificate(c.certificateName);
        qvtest::LoopbackHTTPServer server(&certificate);
        server.start();
        qvhost::setNetworkCAFile(c.trust ? certificate.certificateFile : "");
        Ring ring;
        EXPECT_EQ(open("localhost", server.port(), true, ring), kNetConnectionFailed);
        EXPECT_EQ(closedCalls.load(), 0);
    }
}

TEST_F(DriverTest, SlotsAreLimitedToFourAndTLSToTwo)
{
    qvtest::RawServer raw([](const std::string&, int, int) { return qvtest::RawAnswer{{}, true, 0}; });
    qvtest::TestCertificate certificate = qvtest::makeCertificate("localhost");
    qvtest::LoopbackHTTPServer secure(&certificate);
    secure.server().set_read_timeout(30, 0);  // the idle TLS connections stay open
    secure.server().set_keep_alive_timeout(30);
    secure.start();
    qvhost::setNetworkCAFile(certificate.certificateFile);

    EXPECT_EQ(open("localhost", secure.port(), true, rings[0]), 0);
    EXPECT_EQ(open("localhost", secure.port(), true, rings[1]), 1);
    // Slots 2 and 3 are still free here, so it is the TLS limit that refuses; the two plain
    // connections below then take them, and the fifth meets the slot limit.
    EXPECT_EQ(open("localhost", secure.port(), true, rings[2]), kNetBusy);  // a third TLS one
    EXPECT_EQ(open("127.0.0.1", raw.port(), false, rings[3]), 2);           // plain still opens
    EXPECT_EQ(open("127.0.0.1", raw.port(), false, rings[4]), 3);
    EXPECT_EQ(open("127.0.0.1", raw.port(), false, rings[5]), kNetBusy);    // a fifth one
    qv_network_stop();  // the servers see their clients go before they stop
}

TEST_F(DriverTest, AnUnreachableProbeHostRefusesEveryOpen)
{
    qvtest::RawServer raw([](const std::string&, int, int) { return qvtest::RawAnswer{{}, true, 0}; });
    // Names under "invalid" are reserved and do not resolve, so the probe fails without depending
    // on any real host.
    qvhost::setNetworkProbeHost("probe.invalid");
    Ring& ring = rings[0];
    EXPECT_EQ(open("127.0.0.1", raw.port(), false, ring), kNetNotConnectedToAP);
    // The open was refused before a connection to the server was tried, although that server was
    // reachable.
    EXPECT_EQ(raw.connections(), 0);
    qvhost::refreshNetworkProbe();
    EXPECT_EQ(qv_network_isUnavailable(), 1);
    EXPECT_EQ(qv_network_getConnectionStatus(), 2);
    // An empty name lifts the block: after the refresh the network counts as available again.
    qvhost::setNetworkProbeHost("");
    qvhost::refreshNetworkProbe();
    EXPECT_EQ(qv_network_isUnavailable(), 0);
}

TEST_F(DriverTest, SendNeedsTheAccessPoint)
{
    qvtest::RawServer raw([](const std::string&, int, int) { return qvtest::RawAnswer{{}, false, 0}; });
    Ring& ring = rings[0];
    int slot = open("127.0.0.1", raw.port(), false, ring);
    ASSERT_GE(slot, 0);
    qv_network_disconnectFromAP();
    EXPECT_EQ(send(slot, "x"), kNetNotConnectedToAP);
    // Slot 3 was never opened, yet the missing access point is reported first; only after the
    // start below does the same call say that the connection is closed.
    EXPECT_EQ(send(3, "x"), kNetNotConnectedToAP);
    onNetworkThread([] { qv_network_start(); });
    EXPECT_EQ(send(3, "x"), kNetConnectionClosed);
    // The slot opened before the disconnect is still usable once the access point is back.
    EXPECT_EQ(send(slot, "x"), 1);
}

TEST_F(DriverTest, AConnectionRefusedIsAFailedConnection)
{
    int port;
    {
        // The server ends with this block, which leaves a port number that nothing listens on.
        qvtest::RawServer gone([](const std::string&, int, int) { return qvtest::RawAnswer{}; });
        port = gone.port();
    }
    Ring& ring = rings[0];
    EXPECT_EQ(open("127.0.0.1", port, false, ring), kNetConnectionFailed);
}

// A game's connection never reaches a port the simulator's own servers
// listen on, by any name of this machine; the same server is reachable
// once the port is no longer the simulator's.
TEST_F(DriverTest, TheSimulatorsOwnPortsAreRefused)
{
    qvtest::RawServer server([](const std::string&, int, int) { return qvtest::RawAnswer{{"hi"}, true, 0}; });
    const uint16_t port = uint16_t(server.port());
    qvhost_addOwnPort(port);
    // Covers the usual loopback address and name, another loopback address, the unspecified
    // address and an IPv4 address mapped into IPv6. A check of the host's text alone would let
    // some of them through.
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.2", "0.0.0.0", "::ffff:127.0.0.1"})
        EXPECT_EQ(open(host, port, false, rings[0]), kNetConnectionFailed) << host;
    EXPECT_EQ(server.connections(), 0);
    qvhost_removeOwnPort(port);
    const int slot = open("127.0.0.1", port, false, rings[1]);
    EXPECT_GE(slot, 0);
    // The server closes after its answer, so the slot may be closed already; the result is
    // therefore not checked.
    if (slot >= 0) onNetworkThread([&] { qv_network_close(slot); });
}

TEST_F(DriverTest, TheFirstStartWaitsForTheAccessPoint)
{
    qv_network_stop();  // connectedToAP is 0 after a stop
    uint32_t before = qv_getCurrentTimeMillis();
    onNetworkThread([] { qv_network_start(); });
    // Compared exactly, so the wait has to be the only thing that moves this clock; the second
    // start finds the access point connected and adds nothing.
    EXPECT_EQ(qv_getCurrentTimeMillis() - before, 3000u);
    before = qv_getCurrentTimeMillis();
    onNetworkThread([] { qv_network_start(); });
    EXPECT_EQ(qv_getCurrentTimeMillis() - before, 0u);
    EXPECT_EQ(qv_network_isConnectedToAP(), 1);
}

// Filled by the scan callback while the test polls it, hence the lock. The test reads the lists
// without it only after it has seen done set.
struct ScanResult {
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<int> values;
    bool done = false;
};

// Walks the list to the entry without a name, which is recorded as "(end)" so that the test also
// sees the terminator. The callback owns the list and frees it, and done is set last, when both
// vectors are complete.
void recordScan(QVAccessPointInfo* list, void* userdata)
{
    auto* result = static_cast<ScanResult*>(userdata);
    std::lock_guard<std::mutex> guard(result->lock);
    for (QVAccessPointInfo* p = list;; ++p) {
        result->names.push_back(p->ssid != nullptr ? p->ssid : "(end)");
        if (p->ssid == nullptr) break;
        result->values.insert(result->values.end(), {p->rssi, p->channel, p->sectype});
    }
    qv_free(list);
    result->done = true;
}

TEST_F(DriverTest, ScanReportsTheSimulatedAccessPointsAfterTwoSeconds)
{
    qvhost::setSimulatedAccessPointNames("Alpha", "Bravo", "Cosmo");
    ScanResult result;
    uint32_t before = qv_getCurrentTimeMillis();
    // The call returns at once and the callback writes into a local variable later, so the test
    // has to wait for it before it ends.
    EXPECT_EQ(qv_network_scan(15, recordScan, &result), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(result.lock);
        return result.done;
    }));
    EXPECT_GE(qv_getCurrentTimeMillis() - before, 2000u);
    EXPECT_EQ(result.names, (std::vector<std::string>{"Alpha", "Bravo", "Cosmo", "(end)"}));
    // Three values per access point in the order signal, channel, security type: Alpha has -74, 11
    // and 3.
    EXPECT_EQ(result.values, (std::vector<int>{-74, 11, 3, -88, 6, 4, -91, 4, 1}));
}

// -1 stands for no report yet, as the callback itself gives 0 or 1.
std::atomic<int> connectReport{-1};
void recordConnect(int connected) { connectReport = connected; }

TEST_F(DriverTest, ConnectingChecksTheAccessPointsPassword)
{
    qvhost::setSimulatedAccessPointNames("Alpha", "Bravo", "Cosmo");
    struct Case {
        const char* ssid;
        const char* password;
        int expected;
    };
    // Cosmo is open and refuses a password, while Alpha wants its own name as the password; Bravo
    // does not accept Alpha's, and an unknown name fails.
    const Case cases[] = {
        {"Cosmo", "", 1}, {"Cosmo", "x", 0}, {"Alpha", "Alpha", 1}, {"Alpha", "", 0}, {"Bravo", "Alpha", 0},
        {"Nobody", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ssid) + "/" + c.password);
        // Without the reset, the wait below would be satisfied by the report of the case before.
        connectReport = -1;
        uint32_t before = qv_getCurrentTimeMillis();
        // 0 says only that the attempt began, also for a wrong password; the outcome comes through
        // the callback after the same 3000 ms either way.
        EXPECT_EQ(qv_network_connectToAP(c.ssid, c.password, recordConnect), 0);
        ASSERT_TRUE(waitUntil([] { return connectReport.load() != -1; }));
        EXPECT_EQ(connectReport.load(), c.expected);
        EXPECT_EQ(qv_getCurrentTimeMillis() - before, 3000u);
        EXPECT_EQ(qv_network_isConnectedToAP(), c.expected);
        // The latest successful connection moves to the front of the stored list: Cosmo is first
        // after its case, then Alpha takes its place.
        if (c.expected == 1) {
            // The stored list changes on the game thread, through the run loop.
            ASSERT_TRUE(waitUntil([&] {
                return qv_getAccessPointCount() > 0 && strcmp(qv_getAccessPointSSID(0), c.ssid) == 0;
            }));
        }
    }
}

}  // namespace
