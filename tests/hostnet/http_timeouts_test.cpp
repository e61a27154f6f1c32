// The response and connect time-outs of the HTTP client over the host's
// driver: a server that accepts and never answers, one that stops midway
// through a body, one that never finishes a TLS handshake; and the requests
// queued behind a hung one, on its connection and in the runtime's request
// queue. The response time-outs run on the test clock, which the tests move
// on while they wait.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "net/http.h"
#include "net/simple_http.h"
#include "net_fixture.h"

namespace {

using qvtest::waitUntil;

using qvtest::readRequestHead;

void sendText(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

void holdUntilEnd(const std::atomic<bool>& ending)
{
    while (!ending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A server whose first connection reads the request and then says nothing
// (or only the given start of an answer); later connections answer "ok".
qvtest::SocketServer::Handler firstHangs(std::atomic<int>* count, std::string start = "")
{
    return [count, start](int fd, const std::atomic<bool>& ending) {
        const int index = count->fetch_add(1);
        if (!readRequestHead(fd, ending)) return;
        if (index > 0) {
            sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            return;
        }
        if (!start.empty()) sendText(fd, start);
        holdUntilEnd(ending);
    };
}

struct Ends {
    std::mutex lock;
    std::vector<std::string> seen;  // "status error" per completion
    std::string body;
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
};
Ends* ends = nullptr;

int collect(HTTPConnection*, int, const char* data, size_t length, int)
{
    std::lock_guard<std::mutex> guard(ends->lock);
    if (data != nullptr) ends->body.append(data, length);
    return static_cast<int>(length);
}
int completed(HTTPConnection* connection)
{
    std::lock_guard<std::mutex> guard(ends->lock);
    ends->seen.push_back(std::to_string(qv_http_getRepsonseStatus(connection)) + " " +
                         netError(qv_http_getError(connection)));
    return 1;
}
void answered(int status, const char* body, size_t length, void*)
{
    std::lock_guard<std::mutex> guard(ends->lock);
    ends->seen.push_back(std::to_string(status) + " " + (body != nullptr ? std::string(body, length) : "(null)"));
}

class HTTPTimeoutTest : public qvtest::NetworkFixture {
protected:
    void SetUp() override
    {
        NetworkFixture::SetUp();
        ends = &ends_;
        qv_net_setTimeouts(30000, 1000, 1000);
    }
    void TearDown() override
    {
        if (http_ != nullptr) qv_http_release(http_);
        NetworkFixture::TearDown();
        qv_net_setTimeouts(30000, 30000, 30000);
    }
    HTTPConnection* make(int port, int tls = 0)
    {
        http_ = qv_http_new("127.0.0.1", port, tls);
        qv_http_setResponseCallback(http_, collect);
        qv_http_setRequestCompleteCallback(http_, completed);
        return http_;
    }
    // Moves the test clock on while waiting for n completions.
    bool waitMovingTheClock(size_t n)
    {
        return waitUntil([&] {
            qvtest::advanceMillis(20);
            return ends_.count() >= n;
        });
    }

    Ends ends_;
    HTTPConnection* http_ = nullptr;
};

TEST_F(HTTPTimeoutTest, NoFirstByteEndsTheRequestAndTheOneBehindItGoesOutOnANewSocket)
{
    std::atomic<int> count{0};
    qvtest::SocketServer server(firstHangs(&count));
    make(server.port());
    qv_http_setKeepAlive(http_, 1);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/a", nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/b", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitMovingTheClock(1));
    ASSERT_TRUE(waitUntil([&] { return ends_.count() >= 2; }));
    std::lock_guard<std::mutex> guard(ends_.lock);
    EXPECT_EQ(ends_.seen[0], "0 Read timeout");
    EXPECT_EQ(ends_.seen[1], "200 OK");
    EXPECT_EQ(ends_.body, "ok");
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(HTTPTimeoutTest, APauseInTheBodyEndsTheRequestWithWhatCame)
{
    std::atomic<int> count{0};
    qvtest::SocketServer server(firstHangs(&count, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"));
    make(server.port());
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/slow", nullptr, 0, nullptr, 0), 0);
    // The head and the first bytes come; the clock only runs after them.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(ends_.lock);
        return ends_.body == "partial";
    }));
    ASSERT_TRUE(waitMovingTheClock(1));
    std::lock_guard<std::mutex> guard(ends_.lock);
    EXPECT_EQ(ends_.seen[0], "200 Read timeout");
    EXPECT_EQ(ends_.body, "partial");
}

TEST_F(HTTPTimeoutTest, TheRequestQueueMovesOnPastAHungRequest)
{
    std::atomic<int> count{0};
    qvtest::SocketServer hung(firstHangs(&count));
    qvtest::RawServer good([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"}, true, 0};
    });
    const std::string hungHost = "127.0.0.1:" + std::to_string(hung.port());
    const std::string goodHost = "127.0.0.1:" + std::to_string(good.port());
    ASSERT_EQ(qv_http_get(hungHost.c_str(), "/hang", nullptr, 0, answered, nullptr), 0);
    ASSERT_EQ(qv_http_get(goodHost.c_str(), "/next", nullptr, 0, answered, nullptr), 0);
    ASSERT_TRUE(waitMovingTheClock(1));
    ASSERT_TRUE(waitUntil([&] { return ends_.count() >= 2; }));
    std::lock_guard<std::mutex> guard(ends_.lock);
    EXPECT_EQ(ends_.seen[0], "0 (null)");
    EXPECT_EQ(ends_.seen[1], "200 next");
}

TEST_F(HTTPTimeoutTest, ATLSHandshakeThatNeverEndsTimesOutTheConnect)
{
    // Accepts, reads the client's hello, answers nothing. The connect
    // time-out runs on the real clock.
    qvtest::SocketServer server([](int fd, const std::atomic<bool>& ending) {
        char buffer[4096];
        while (!ending.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && read(fd, buffer, sizeof buffer) <= 0) return;
        }
    });
    qv_net_setTimeouts(300, 0, 0);
    make(server.port(), 1);
    // The request queued behind the first is tried in its turn, and the
    // connection takes new requests afterwards.
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/1", nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/2", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return ends_.count() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return http_->state.load() == kHTTPIdle; }));
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/3", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return ends_.count() >= 3; }));
    std::lock_guard<std::mutex> guard(ends_.lock);
    EXPECT_EQ(ends_.seen, std::vector<std::string>(3, "0 Connection timed out"));
    EXPECT_EQ(server.connections(), 3);
}

}  // namespace
