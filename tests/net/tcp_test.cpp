/*
 * Drives TCP connections through a fake driver and checks opening, reading, sending, closing,
 * buffer reuse and reset. Work passes two queues: a call queues steps that runSteps carries out in
 * place of the network thread, and an open's result then waits for callRunloopCallbacks. The
 * closed callback needs no run loop pass. A test must release each connection it creates, and
 * releasing an open one queues its close. Permissions, the system-game flag and the fake's answers
 * are shared by all tests, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/access.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "net/tcp.h"
#include "platform_double.h"

namespace {

struct OpenResult {
    TCPConnection* connection = nullptr;
    // Starts at 1, so an open that never called back cannot pass for a success, which is 0.
    int error = 1;
    int calls = 0;
};

// Counts its calls, because several tests depend on the callback coming exactly once or not at
// all.
void recordOpen(TCPConnection* connection, int error, void* userdata)
{
    auto* result = static_cast<OpenResult*>(userdata);
    result->connection = connection;
    result->error = error;
    result->calls++;
}

void countClosed(void* userdata) { ++*static_cast<int*>(userdata); }

class TCPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetNetwork();
        qv_clearAccessControl();
    }
    void TearDown() override
    {
        qvtest::runSteps();
        qv_network_stop();
        qvtest::resetNetwork();
        qv_clearRunloopCallbacks();
        // The permission test changes the flag and the default access, so both are put back here
        // for the next test.
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(0);
    }

    // Opens through the fake driver; the open's result comes through the run
    // loop.
    TCPConnection* openConnection(const char* host = "example.org", int port = 7000, OpenResult* result = nullptr)
    {
        // Takes the result when the caller does not want it. Being static, it outlives this
        // function, so the pointer given to the open stays valid.
        static OpenResult scratch;
        if (result == nullptr) result = &scratch;
        *result = OpenResult();
        TCPConnection* connection = qv_tcp_new(host, port, 0);
        EXPECT_EQ(qv_tcp_open(connection, recordOpen, result), 0);
        // The steps carry out the open and post its result; the run loop pass after them delivers
        // it. Without both, the callback has not been called yet.
        qvtest::runSteps();
        callRunloopCallbacks();
        // A failed open calls back once as well, so the error is left for the caller to check. The
        // caller also has to release the returned connection.
        EXPECT_EQ(result->calls, 1);
        return connection;
    }
};

TEST_F(TCPTest, OpenNeedsPermissionUnlessSystemGame)
{
    qvtest::setSystemGame(false);
    OpenResult result;
    TCPConnection* connection = qv_tcp_new("example.org", 7000, 0);
    // A refusal is returned at once. It does not come through the callback, and no connection is
    // attempted.
    EXPECT_EQ(qv_tcp_open(connection, recordOpen, &result), kNetPermissionDenied);
    qvtest::runSteps();
    callRunloopCallbacks();
    EXPECT_EQ(result.calls, 0);
    EXPECT_TRUE(qvtest::opens().empty());

    qvtest::setSystemGame(true);
    // Here and in TearDown the default access is changed only while the system-game flag is set.
    // The flag is then dropped again, so the open below depends on the permission.
    qv_setDefaultAccess(kAccessAllowed);
    qvtest::setSystemGame(false);
    // The connection refused above is used again: a refusal leaves it able to open later.
    EXPECT_EQ(qv_tcp_open(connection, recordOpen, &result), 0);
    qvtest::runSteps();
    callRunloopCallbacks();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(result.error, 0);
    qv_tcp_release(connection);
}

TEST_F(TCPTest, OpenFailuresReachTheCallback)
{
    struct Case {
        const char* name;
        // The first two are the fake's answers for starting the network and for connecting. A
        // failure at either stage must reach the callback with its own code.
        int startResult, openResult, expected;
    };
    const Case cases[] = {
        {"start fails", -16, 0, -16},
        {"driver busy", 0, kNetBusy, kNetBusy},
        {"connect fails", 0, kNetConnectionFailed, kNetConnectionFailed},
        {"unreachable", 0, kNetNotConnectedToAP, kNetNotConnectedToAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::resetNetwork();
        // Set after the reset, so that the reset cannot overwrite them.
        qvtest::networkAnswers().startResult = c.startResult;
        qvtest::networkAnswers().openResult = c.openResult;
        OpenResult result;
        TCPConnection* connection = openConnection("example.org", 7000, &result);
        EXPECT_EQ(result.error, c.expected);
        // -1 marks a connection that holds no driver slot.
        EXPECT_EQ(connection->handle.load(), -1);
        EXPECT_EQ(qv_tcp_openConnectionCount(), 0);
        qv_tcp_release(connection);
    }
}

TEST_F(TCPTest, QueueFailureIsReturnedAndNoCallbackComes)
{
    qvtest::networkAnswers().queueResult = -1;
    OpenResult result;
    TCPConnection* connection = qv_tcp_new("example.org", 7000, 0);
    // With no step queued there is nobody to call back later, so the return value is the only
    // report of this failure.
    EXPECT_EQ(qv_tcp_open(connection, recordOpen, &result), -1);
    callRunloopCallbacks();
    EXPECT_EQ(result.calls, 0);
    qv_tcp_release(connection);
}

TEST_F(TCPTest, OpenResultOfAnEarlierLoadIsDropped)
{
    OpenResult result;
    TCPConnection* connection = qv_tcp_new("example.org", 7000, 0);
    qv_tcp_retain(connection);
    ASSERT_EQ(qv_tcp_open(connection, recordOpen, &result), 0);
    // The open was asked for before this call and its steps run after it, so its result belongs to
    // the earlier load and must not be delivered.
    qv_clearRunloopCallbacks();  // a game load in between
    qvtest::runSteps();
    callRunloopCallbacks();
    EXPECT_EQ(result.calls, 0);
    // Dropping the result does not end the connection, so it still has to be closed.
    qv_tcp_close(connection);
    qvtest::runSteps();
    qv_tcp_release(connection);
}

TEST_F(TCPTest, ReadsWhatArrivedAndNeverWaits)
{
    TCPConnection* connection = openConnection();
    int slot = connection->handle.load();
    ASSERT_GE(slot, 0);
    char buffer[16] = {};
    // 0 means open with nothing buffered, while kNetConnectionClosed means closed and drained.
    // Code that polls depends on the difference.
    EXPECT_EQ(qv_tcp_read(connection, buffer, sizeof buffer), 0);  // open, nothing yet

    qvtest::deliver(slot, "0123456789");
    EXPECT_EQ(qv_tcp_getBytesAvailable(connection), 10u);
    // A null buffer skips bytes: 3 are dropped, so the next read starts at '3', and after its 4
    // bytes another 3 are left.
    EXPECT_EQ(qv_tcp_read(connection, nullptr, 3), 3);  // dropped
    EXPECT_EQ(qv_tcp_read(connection, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");

    // The peer ends the connection: what is buffered stays readable, then -19.
    int closed = 0;
    qv_tcp_setConnectionClosedCallback(connection, countClosed, &closed);
    qvtest::peerClose(slot);
    // The callback has run inside peerClose, with no step or run loop pass in between.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(connection->handle.load(), -1);
    EXPECT_EQ(qv_tcp_read(connection, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(qv_tcp_read(connection, buffer, sizeof buffer), kNetConnectionClosed);
    qv_tcp_release(connection);
}

TEST_F(TCPTest, SendCountsPendingBytesUntilWritten)
{
    TCPConnection* connection = openConnection();
    int slot = connection->handle.load();
    // Sending only queues the bytes and returns their number. They count as pending until a
    // network step has written them.
    EXPECT_EQ(qv_tcp_send(connection, "hello", 5), 5);
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 5);
    qvtest::runSteps();
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 0);
    EXPECT_EQ(qvtest::fakeSlot(slot).sent, "hello");

    // A failed write is kept as the error; its bytes stay counted.
    qvtest::networkAnswers().sendResult = kNetWriteError;
    // The call still returns 3, because the write fails later; the caller learns of it through the
    // connection's error.
    EXPECT_EQ(qv_tcp_send(connection, "abc", 3), 3);
    qvtest::runSteps();
    EXPECT_EQ(qv_tcp_getError(connection), kNetWriteError);
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 3);

    qv_tcp_close(connection);
    // Closing clears the count at once, before its step has run.
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 0);
    EXPECT_EQ(qv_tcp_send(connection, "x", 1), kNetConnectionClosed);
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 0);
    // On a closed connection the closed error comes before the size error that the same length
    // gives on an open one.
    EXPECT_EQ(qv_tcp_send(connection, "x", size_t(1) << 31), kNetConnectionClosed);
    qv_tcp_release(connection);
}

TEST_F(TCPTest, OversizedSendIsAWriteError)
{
    TCPConnection* connection = openConnection();
    // 2^31 is one more than a 32-bit int can hold. The text is far shorter than that, so the
    // length has to be refused before any data is copied or counted.
    EXPECT_EQ(qv_tcp_send(connection, "x", size_t(1) << 31), kNetWriteError);
    EXPECT_EQ(qv_tcp_getSentBytesPending(connection), 0);
    qv_tcp_release(connection);
}

TEST_F(TCPTest, ClosedBuffersArePooledBySize)
{
    TCPConnection* first = openConnection();
    // Remembered so that the same buffer can be recognised when another connection gets it.
    RingBuffer* firstBuffer = first->readBuffer.load();
    ASSERT_NE(firstBuffer, nullptr);
    qv_tcp_close(first);
    // The buffer goes back only once the driver has closed the slot.
    EXPECT_EQ(qv_tcp_pooledBufferCount(), 0);
    qvtest::runSteps();
    EXPECT_EQ(qv_tcp_pooledBufferCount(), 1);

    TCPConnection* second = openConnection("example.org", 7001);
    // A connection with the same buffer size takes the pooled buffer instead of a new one, which
    // empties the pool again.
    EXPECT_EQ(second->readBuffer.load(), firstBuffer);
    EXPECT_EQ(qv_tcp_pooledBufferCount(), 0);

    // Another size gets its own buffer.
    TCPConnection* third = qv_tcp_new("example.org", 7002, 0);
    EXPECT_FALSE(qv_tcp_setReadBufferSize(third, 1024));  // not open: only remembered
    OpenResult result;
    // Opened by hand and not with the helper, because the size has to be set between creating and
    // opening.
    ASSERT_EQ(qv_tcp_open(third, recordOpen, &result), 0);
    qvtest::runSteps();
    callRunloopCallbacks();
    EXPECT_NE(third->readBuffer.load(), firstBuffer);
    EXPECT_EQ(RingBuffer_getSize(third->readBuffer.load()), 1024);
    // On an open connection the buffer is changed at once, and the result is true.
    EXPECT_TRUE(qv_tcp_setReadBufferSize(third, 2048));
    EXPECT_EQ(RingBuffer_getSize(third->readBuffer.load()), 2048);

    qv_tcp_release(first);
    qv_tcp_release(second);
    qv_tcp_release(third);
}

TEST_F(TCPTest, ReleaseWhileACloseIsQueuedKeepsTheRecordUntilItRuns)
{
    TCPConnection* connection = openConnection();
    int slot = connection->handle.load();
    // Lives on the test's stack, so the queued close has to run before the test returns and not in
    // TearDown.
    int closed = 0;
    qv_tcp_setConnectionClosedCallback(connection, countClosed, &closed);
    qv_tcp_close(connection);
    qv_tcp_release(connection);  // the last reference the game had
    // The release adds no step of its own; the one waiting is the close.
    EXPECT_EQ(qvtest::queuedSteps(), 1u);
    // The close runs on the "network thread" after the release: the record
    // is still there for the driver's closed hook (ASan would see a freed
    // one).
    qvtest::runSteps();
    EXPECT_FALSE(qvtest::fakeSlot(slot).open);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(qv_tcp_pooledBufferCount(), 1);
}

TEST_F(TCPTest, ReleasingAnOpenConnectionClosesIt)
{
    TCPConnection* connection = openConnection();
    int slot = connection->handle.load();
    // Without an explicit close, dropping the last reference queues one, and the steps below carry
    // it out.
    qv_tcp_release(connection);
    qvtest::runSteps();
    EXPECT_FALSE(qvtest::fakeSlot(slot).open);
    EXPECT_EQ(qv_tcp_openConnectionCount(), 0);
}

TEST_F(TCPTest, AQueuedCloseLeavesASlotTheConnectionNoLongerHolds)
{
    TCPConnection* first = openConnection();
    int slot = first->handle.load();
    // Another connection's open waits in the queue; the peer ends the first
    // connection's slot, then the game closes the first connection.
    TCPConnection* second = qv_tcp_new("example.org", 7001, 0);
    OpenResult result;
    ASSERT_EQ(qv_tcp_open(second, recordOpen, &result), 0);
    // The order matters. The peer frees the slot, the waiting open takes it, and a close that went
    // by the old slot number would shut the second connection.
    qvtest::peerClose(slot);
    qv_tcp_close(first);
    qvtest::runSteps();
    callRunloopCallbacks();
    // The second connection got the freed slot, and the first one's close
    // left it alone.
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(second->handle.load(), slot);
    EXPECT_TRUE(qvtest::fakeSlot(slot).open);
    qv_tcp_release(first);
    qv_tcp_release(second);
}

TEST_F(TCPTest, ResetMarksEveryOpenConnectionClosed)
{
    int closed = 0;
    TCPConnection* connections[3];
    for (int i = 0; i < 3; ++i) {
        connections[i] = openConnection("example.org", 7000 + i);
        // All three share one counter, so 3 means that none was left out.
        qv_tcp_setConnectionClosedCallback(connections[i], countClosed, &closed);
    }
    EXPECT_EQ(qv_tcp_openConnectionCount(), 3);
    // The driver has let go of its slots (without calling their hooks), as
    // it has when its stop resets the runtime's connections.
    qvtest::resetNetwork();
    // Calls the closed callbacks and sets the handles to -1, but the test's references remain and
    // are released below.
    qv_tcp_resetConnections();
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(qv_tcp_openConnectionCount(), 0);
    for (TCPConnection* c : connections) {
        EXPECT_EQ(c->handle.load(), -1);
        qv_tcp_release(c);
    }
}

TEST_F(TCPTest, ErrorTexts)
{
    struct Case {
        int code;
        const char* text;
    };
    // A code without a text is shown by its last two digits and without its sign: 137 gives 37,
    // -23 gives 23 and 5 gives 05.
    const Case cases[] = {
        {0, "OK"},
        {-2, "Busy"},
        {-16, "Not connected to access point"},
        {-19, "Connection closed"},
        {-22, "Out of memory"},
        {1, "unknown error 01"},
        {5, "unknown error 05"},
        {137, "unknown error 37"},
        {-23, "unknown error 23"},
    };
    for (const Case& c : cases) EXPECT_STREQ(netError(c.code), c.text) << c.code;
}

// 99 stands for "not called". The callback gets no userdata, so its result has to live at file
// scope.
int enabledResult = 99;
void recordEnabled(int result) { enabledResult = result; }

TEST_F(TCPTest, EnablingTheNetworkPostsTheStartResult)
{
    enabledResult = 99;
    qvtest::networkAnswers().startResult = 0;
    EXPECT_EQ(qv_network_setEnabled(1, recordEnabled), 0);
    qvtest::runSteps();
    EXPECT_EQ(enabledResult, 99);  // only through the run loop
    callRunloopCallbacks();
    EXPECT_EQ(enabledResult, 0);

    enabledResult = 99;
    // Switching off stops the driver once and does not call back, so the marker stays at 99.
    EXPECT_EQ(qv_network_setEnabled(0, recordEnabled), 0);
    qvtest::runSteps();
    callRunloopCallbacks();
    EXPECT_EQ(enabledResult, 99);
    EXPECT_EQ(qvtest::stops(), 1);
}

}  // namespace
