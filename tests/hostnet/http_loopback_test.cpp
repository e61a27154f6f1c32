/*
 * Runs the HTTP client against servers on the loopback interface that send chosen bytes, and
 * checks the status, error, body and callbacks that come out. make() opens a connection and hooks
 * up the callbacks, which run on the network thread and write into the fixture's Seen under its
 * lock. The test thread sends its requests, waits for the close and then compares. Tests that loop
 * must clear Seen and release the old connection before each make(), since TearDown releases only
 * the last one.
 */
#include <mutex>
#include <string>
#include <vector>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "system/account.h"
#include "loopback_servers.h"
#include "net/http.h"
#include "net_fixture.h"

namespace {

using qvtest::RawAnswer;
using qvtest::RawServer;
using qvtest::waitUntil;

// What the network thread's callbacks saw.
struct Seen {
    std::mutex lock;
    std::string body;
    int headersRead = 0;
    int completes = 0;
    bool closed = false;
    // Needed between rounds: a closed flag left from the last round would make waitClosed() return
    // at once, before the new answer has come.
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        body.clear();
        headersRead = completes = 0;
        closed = false;
    }
};
// The callbacks get the connection but no pointer of the test's own, so they find the running
// fixture's record through this global. SetUp points it at the new fixture each time.
Seen* seen = nullptr;

int collect(HTTPConnection*, int, const char* data, size_t length, int)
{
    std::lock_guard<std::mutex> guard(seen->lock);
    if (data != nullptr) seen->body.append(data, length);
    return static_cast<int>(length);
}
int completed(HTTPConnection*)
{
    std::lock_guard<std::mutex> guard(seen->lock);
    // Counts finished requests, not connections: two requests over one kept socket give 2 with a
    // single close.
    seen->completes++;
    return 1;
}
void closed(HTTPConnection*)
{
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->closed = true;
}

class HTTPLoopbackTest : public qvtest::NetworkFixture {
protected:
    void SetUp() override
    {
        NetworkFixture::SetUp();
        seen = &seen_;
        vesk_setServiceDomain("");
    }
    void TearDown() override
    {
        // The connection goes first, while the network set up by the base fixture is still there.
        if (http_ != nullptr) qv_http_release(http_);
        NetworkFixture::TearDown();
        vesk_setServiceDomain("");
        qv_setAccessToken(nullptr);
    }

    HTTPConnection* make(const char* host, int port, int tls, bool callback = true)
    {
        http_ = qv_http_new(host, port, tls);
        // With callback false no response callback is set, and the body stays in the connection
        // for qv_http_read to fetch.
        if (callback) qv_http_setResponseCallback(http_, collect);
        qv_http_setRequestCompleteCallback(http_, completed);
        qv_http_setConnectionClosedCallback(http_, closed);
        return http_;
    }
    // Tests read seen_ without its lock after this returns, which holds only as long as the close
    // is the last callback a connection makes.
    bool waitClosed()
    {
        return waitUntil([&] {
            std::lock_guard<std::mutex> guard(seen_.lock);
            return seen_.closed;
        });
    }

    Seen seen_;
    HTTPConnection* http_ = nullptr;
};

TEST_F(HTTPLoopbackTest, Responses)
{
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string big(70000, 'b');  // more than the ring holds: it wraps
    struct Case {
        const char* name;
        // Written one after the other, so a status line, a header name or a line end can be split
        // between two reads.
        std::vector<std::string> pieces;
        int readBufferSize;
        int status;
        int error;
        std::string body;
    };
    // A response callback sees chunk framing as it came. Without a length the server's close is
    // the normal end, but 3 bytes of a promised 10 report kNetConnectionClosed and still deliver
    // "abc". 99999999999 is beyond the largest 32-bit int, 2147483647, and is refused. A Status
    // header overrides the status line, so 200 becomes 404.
    const std::vector<Case> cases = {
        {"identity", {head + "Content-Length: 5\r\n\r\nhello"}, 65536, 200, 0, "hello"},
        {"length 0", {head + "Content-Length: 0\r\n\r\n"}, 65536, 200, 0, ""},
        {"chunked (framing seen raw)", {head + "Transfer-Encoding: chunked\r\n\r\n", "4\r\nabcd\r\n", "0\r\n\r\n"},
         65536, 200, 0, "4\r\nabcd\r\n0\r\n\r\n"},
        {"split over reads", {"HTTP/1.1 20", "1 Created\r\nContent-Le", "ngth: 6\r", "\n\r\nab", "cdef"}, 65536,
         201, 0, "abcdef"},
        {"the ring wraps", {head + "Content-Length: 70000\r\n\r\n", big}, 1000, 200, 0, big},
        {"close-delimited", {head + "\r\n", "until ", "the end"}, 65536, 200, 0, "until the end"},
        {"short body", {head + "Content-Length: 10\r\n\r\nabc"}, 65536, 200, kNetConnectionClosed, "abc"},
        {"header over 4 KB", {head + "X-Big: " + std::string(5000, 'x') + "\r\n\r\n"}, 65536, 200,
         kNetBadResponse, ""},
        {"length beyond int", {head + "Content-Length: 99999999999\r\n\r\n"}, 65536, 200, kNetBadResponse, ""},
        {"status header", {"HTTP/1.1 200 OK\r\nStatus: 404\r\nContent-Length: 1\r\n\r\nx"}, 65536, 404, 0, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server([&](const std::string&, int, int) { return RawAnswer{c.pieces, true, 3}; });
        seen_.clear();
        if (http_ != nullptr) qv_http_release(http_);
        make("127.0.0.1", server.port(), 0);
        qv_http_setReadBufferSize(http_, c.readBufferSize);
        ASSERT_EQ(qv_http_requestPath(http_, "GET", "/x", nullptr, 0, nullptr, 0), 0);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(qv_http_getRepsonseStatus(http_), c.status);
        EXPECT_EQ(qv_http_getError(http_), c.error);
        EXPECT_EQ(seen_.body.size(), c.body.size());
        // Compared as a bool, so a mismatch in the 70000-byte case doesn't print both bodies; the
        // size check above gives the first hint.
        EXPECT_TRUE(seen_.body == c.body);
        // Failed answers complete exactly once too, just like good ones.
        EXPECT_EQ(seen_.completes, 1);
    }
}

TEST_F(HTTPLoopbackTest, OneByteWritesAndChunkedReads)
{
    std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    std::vector<std::string> pieces;
    // One piece per byte, so each line end, chunk size and chunk is split at every possible place.
    for (char ch : response) pieces.emplace_back(1, ch);
    RawServer server([&](const std::string&, int, int) { return RawAnswer{pieces, true, 1}; });
    make("127.0.0.1", server.port(), 0, false);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitClosed());
    char buffer[32];
    // qv_http_read removes the chunk framing: the chunks of 3 and 2 bytes come out as the 5 bytes
    // "abcde", where the callback in Responses got the raw text.
    EXPECT_EQ(qv_http_read(http_, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
}

TEST_F(HTTPLoopbackTest, RedirectsRepeatTheRequestAtTheNewPath)
{
    for (int status : {301, 302, 303, 307}) {
        SCOPED_TRACE(status);
        RawServer server([&](const std::string& request, int, int) {
            // The spaces around the path match it in the request line only, so the first request,
            // to /first, gets the redirect.
            if (request.find(" /next ") != std::string::npos)
                return RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}, true, 0};
            return RawAnswer{{"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: /next\r\n"
                              "Content-Length: 0\r\n\r\n"},
                             true, 0};
        });
        seen_.clear();
        if (http_ != nullptr) qv_http_release(http_);
        make("127.0.0.1", server.port(), 0);
        ASSERT_EQ(qv_http_requestPath(http_, "POST", "/first", nullptr, 0, "q=1", 3), 0);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(qv_http_getRepsonseStatus(http_), 200);
        EXPECT_EQ(seen_.body, "done");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The method and the body survive all four codes, 303 included, where many clients would
        // switch to GET. The 17 characters reach up to the "1" of the HTTP version.
        EXPECT_EQ(requests[1].substr(0, 17), "POST /next HTTP/1");
        EXPECT_EQ(requests[1].substr(requests[1].size() - 3), "q=1");
    }
}

TEST_F(HTTPLoopbackTest, RedirectsStopAfterTen)
{
    RawServer server([](const std::string&, int, int) {
        return RawAnswer{{"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"}, true, 0};
    });
    make("127.0.0.1", server.port(), 0);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(server.requests().size(), 11u);  // the first and ten redirects
    // Once the limit is reached, the last 302 is handed over as the answer itself, and the whole
    // chain counts as one completed request.
    EXPECT_EQ(qv_http_getRepsonseStatus(http_), 302);
    EXPECT_EQ(seen_.completes, 1);
}

TEST_F(HTTPLoopbackTest, KeepAliveCarriesThePendingRequestOnTheSameSocket)
{
    // index counts the requests on a socket from 0, so the server keeps it open after the first
    // answer and closes it after the second. That close is what waitClosed() waits for.
    RawServer server([](const std::string& request, int, int index) {
        std::string body = request.find(" /b ") != std::string::npos ? "BB" : "A";
        return RawAnswer{{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body},
                         index == 1, 0};
    });
    make("127.0.0.1", server.port(), 0);
    qv_http_setKeepAlive(http_, 1);
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/a", nullptr, 0, nullptr, 0), 0);
    // Sent without waiting for the first answer, so it has to queue on the connection. The body
    // "ABB" shows both the order and that neither answer was lost.
    ASSERT_EQ(qv_http_requestPath(http_, "GET", "/b", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(seen_.body, "ABB");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(seen_.completes, 2);
}

TEST_F(HTTPLoopbackTest, ACrossHostHopCarriesNoCredentials)
{
    RawServer other([](const std::string&, int, int) {
        return RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true, 0};
    });
    // The certificate is made out to "localhost" and given to the client as its CA file below, so
    // the TLS connection to the first server can be verified.
    qvtest::TestCertificate certificate = qvtest::makeCertificate("localhost");
    qvtest::LoopbackHTTPServer service(&certificate);
    std::mutex lock;
    std::vector<std::string> authorizations;
    service.server().Get("/api/start", [&](const httplib::Request& request, httplib::Response& response) {
        // The handler runs on the server's thread, so the vector needs the lock here and when it
        // is copied below.
        std::lock_guard<std::mutex> guard(lock);
        authorizations.push_back(request.get_header_value("Authorization"));
        response.status = 302;
        response.set_header("Location", "http://127.0.0.1:" + std::to_string(other.port()) + "/api/next");
    });
    service.start();
    qvhost::setNetworkCAFile(certificate.certificateFile);
    vesk_setServiceDomain("localhost");
    qv_setAccessToken("tok-123");

    // The first round passes no headers, so the client adds the token itself. In the second the
    // caller's Authorization header takes the token's place. The cast gives both elements one
    // type, which the braced list needs.
    for (const char* headers : {static_cast<const char*>(nullptr), "Authorization: Basic dXNlcg==\r\n"}) {
        SCOPED_TRACE(headers ? "own header" : "token");
        seen_.clear();
        if (http_ != nullptr) qv_http_release(http_);
        make("localhost", service.port(), 1);
        ASSERT_EQ(qv_http_requestPath(http_, "GET", "/api/start", headers, headers ? int(strlen(headers)) : 0,
                                      nullptr, 0),
                  0);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(seen_.body, "ok");
    }
    std::vector<std::string> sent;
    {
        std::lock_guard<std::mutex> guard(lock);
        sent = authorizations;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "Token tok-123");
    EXPECT_EQ(sent[1], "Basic dXNlcg==");
    auto hops = other.requests();
    ASSERT_EQ(hops.size(), 2u);
    // Checks both hops for the header's name and for the token's text, so the token would be found
    // under another header or in the path as well.
    for (const std::string& hop : hops) {
        EXPECT_EQ(hop.find("Authorization"), std::string::npos) << hop;
        EXPECT_EQ(hop.find("tok-123"), std::string::npos) << hop;
    }
}

}  // namespace
