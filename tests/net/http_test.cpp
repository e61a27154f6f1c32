/*
 * Drives HTTP connections over a faked network and checks the bytes they send, how they take
 * replies, and how URLs are split. A test typically makes a connection, queues a request and runs
 * the steps, which open a fake slot and fill its sent bytes. It then feeds a reply with deliver
 * and looks at the callbacks' log or at what qv_http_read returns. The log is one global, emptied
 * before each test. A connection that is still open is closed, the steps run once more, and only
 * then is it released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/access.h"
#include "system/account.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "fake_network.h"
#include "net/http.h"
#include "platform_double.h"

namespace {

// The callbacks are plain functions, so they leave what they saw in a global. The log keeps the
// order across both callbacks, and the body joins the pieces of data.
struct Events {
    std::vector<std::string> log;
    std::string body;
};
Events events;

int recordComplete(HTTPConnection* connection)
{
    // The entry holds the status and then the error, so "complete 200 0" is a 200 reply without an
    // error.
    events.log.push_back("complete " + std::to_string(qv_http_getRepsonseStatus(connection)) + " " +
                         std::to_string(qv_http_getError(connection)));
    return 1;
}
int recordBody(HTTPConnection*, int, const char* data, size_t length, int)
{
    // A call without data is logged as "data 0 null", which tells it apart from a piece of the
    // body. The null pointer must not reach append.
    events.log.push_back("data " + std::to_string(length) + (data == nullptr ? " null" : ""));
    if (data != nullptr) events.body.append(data, length);
    // Returning the full length reports the whole piece as taken.
    return static_cast<int>(length);
}

class HTTPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetNetwork();
        events = Events();
        vesk_setServiceDomain("");
    }
    void TearDown() override
    {
        // Work still queued runs before the network stops and the callbacks are cleared. The
        // domain and the token are global, so they are emptied here to keep them out of the next
        // test.
        qvtest::runSteps();
        qv_network_stop();
        qvtest::resetNetwork();
        qv_clearRunloopCallbacks();
        vesk_setServiceDomain("");
        qv_setAccessToken(nullptr);
    }

    // Port 0 leaves the choice to the connection: 80 for plain HTTP and 443 with TLS. Only the
    // completion callback is set, and tests that want the body add their own.
    HTTPConnection* connection(const char* host = "example.org", int port = 0, int tls = 0)
    {
        HTTPConnection* c = qv_http_new(host, port, tls);
        qv_http_setRequestCompleteCallback(c, recordComplete);
        return c;
    }
};

TEST_F(HTTPTest, RequestBytes)
{
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* headers;
        const char* body;
        bool keepAlive;
        int rangeEnd;
        const char* expected;
    };
    // The whole request is compared, so an extra header or another order fails. An empty path is
    // sent as "/". The GET on a kept connection says keep-alive, while the POST on one carries a
    // Content-Length and no Connection line.
    const Case cases[] = {
        {"GET, no body, no keep-alive", "GET", "/a?b=1", "X-One: 1\r\n", nullptr, false, 0,
         "GET /a?b=1 HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Quorvane/Sim\r\nX-One: 1\r\n"
         "Connection: close\r\n\r\n"},
        {"keep-alive, empty path", "GET", "", nullptr, nullptr, true, 0,
         "GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Quorvane/Sim\r\nConnection: keep-alive\r\n\r\n"},
        {"POST with a body", "POST", "/p", nullptr, "abc", true, 0,
         "POST /p HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Quorvane/Sim\r\nContent-Length: 3\r\n\r\nabc"},
        {"byte range", "GET", "/r", nullptr, nullptr, false, 99,
         "GET /r HTTP/1.1\r\nHost: example.org\r\nUser-Agent: Quorvane/Sim\r\nConnection: close\r\n"
         "Range: bytes=10-99\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh network for each row, so the request is found in slot 0.
        qvtest::resetNetwork();
        HTTPConnection* http = connection();
        qv_http_setKeepAlive(http, c.keepAlive);
        // A rangeEnd of 0 means no range. The start is fixed at 10, so 99 gives "bytes=10-99".
        if (c.rangeEnd > 0) qv_http_setByteRange(http, 10, c.rangeEnd);
        ASSERT_EQ(qv_http_requestPath(http, c.method, c.path, c.headers, c.headers ? int(strlen(c.headers)) : 0,
                                      c.body, c.body ? int(strlen(c.body)) : 0),
                  0);
        qvtest::runSteps();
        EXPECT_EQ(qvtest::fakeSlot(0).sent, c.expected);
        EXPECT_EQ(qvtest::opens().back(), "example.org:80");
        qv_http_close(http);
        qvtest::runSteps();
        qv_http_release(http);
    }
}

TEST_F(HTTPTest, ARangeGoesOutOnce)
{
    HTTPConnection* http = connection();
    // The connection has to stay open for both requests to end up in the same slot.
    qv_http_setKeepAlive(http, 1);
    qv_http_setByteRange(http, 0, 9);
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/one", nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/two", nullptr, 0, nullptr, 0), 0);  // pending
    qvtest::runSteps();
    // A length of 0 ends the first reply at once, and that lets the pending request go out on the
    // kept socket.
    qvtest::deliver(0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    // This refers to the slot's own text, which now holds both requests one after the other.
    // Cutting it at "GET /two" shows that the range set before the first request did not carry
    // over.
    const std::string& sent = qvtest::fakeSlot(0).sent;
    size_t second = sent.find("GET /two");
    ASSERT_NE(second, std::string::npos);  // the same socket carried it
    EXPECT_NE(sent.substr(0, second).find("Range: bytes=0-9\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(second).find("Range:"), std::string::npos);
    qv_http_close(http);
    qvtest::runSteps();
    qv_http_release(http);
}

TEST_F(HTTPTest, AThirdRequestIsBusy)
{
    HTTPConnection* http = connection();
    // No steps run between these calls, so the first request cannot have finished. One request is
    // current, one waits, and there is no place for a third.
    EXPECT_EQ(qv_http_requestPath(http, "GET", "/1", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(qv_http_requestPath(http, "GET", "/2", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(qv_http_requestPath(http, "GET", "/3", nullptr, 0, nullptr, 0), kNetBusy);
    qv_http_close(http);
    qvtest::runSteps();
    qv_http_release(http);
}

TEST_F(HTTPTest, NewNeedsPermissionUnlessSystemGame)
{
    qvtest::setSystemGame(false);
    // Without permission there is no connection at all, so a caller has to check for null before
    // anything else.
    EXPECT_EQ(qv_http_new("example.org", 80, 0), nullptr);
    qvtest::setSystemGame(true);
    HTTPConnection* http = qv_http_new("example.org", 0, 1);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->tcp.port, 443);
    qv_http_release(http);
}

TEST_F(HTTPTest, TheTokenGoesOnlyOverTLSToTheServiceAndOnlyOnce)
{
    vesk_setServiceDomain("service.test");
    qv_setAccessToken("sekrit");
    struct Case {
        const char* name;
        const char* host;
        int tls;
        bool systemGame;
        const char* path;
        const char* headers;
        bool expectToken;
    };
    // The first two rows send the token, and each later one breaks a single condition.
    // "evilservice.test" ends in "service.test" but with no dot before it, so comparing only the
    // ending would let it through. In the last row the caller's own authorization header wins,
    // although it is written in lower case.
    const Case cases[] = {
        {"system game, service, TLS", "api.service.test", 1, true, "/api/v2/x", nullptr, true},
        {"the domain itself", "service.test", 1, true, "/api/v2/x", nullptr, true},
        {"plain HTTP", "service.test", 0, true, "/api/v2/x", nullptr, false},
        {"other host", "evilservice.test", 1, true, "/api/v2/x", nullptr, false},
        {"not an api path", "service.test", 1, true, "/web", nullptr, false},
        {"an ordinary game", "service.test", 1, false, "/api/v2/x", nullptr, false},
        {"own authorization, any case", "service.test", 1, true, "/api/v2/x", "authorization: Basic x\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::resetNetwork();
        qvtest::setSystemGame(true);
        // Access is allowed while the role is still that of a system game, and the row's role
        // comes after. Without it the ordinary game would get no connection, and the row could not
        // show that the token stays out.
        qv_setDefaultAccess(kAccessAllowed);
        qvtest::setSystemGame(c.systemGame);
        HTTPConnection* http = connection(c.host, 0, c.tls);
        ASSERT_NE(http, nullptr);
        ASSERT_EQ(qv_http_requestPath(http, "GET", c.path, c.headers, c.headers ? int(strlen(c.headers)) : 0,
                                      nullptr, 0),
                  0);
        qvtest::runSteps();
        const std::string& sent = qvtest::fakeSlot(0).sent;
        // Both sides are booleans, so the text sent is printed to show what went wrong when they
        // differ.
        EXPECT_EQ(sent.find("Authorization: Token sekrit\r\n") != std::string::npos, c.expectToken) << sent;
        qv_http_close(http);
        qvtest::runSteps();
        qv_http_release(http);
    }
    qvtest::setSystemGame(true);
    qv_setDefaultAccess(0);
}

TEST_F(HTTPTest, EmptyLengthCallsTheResponseCallbackOnceWithNoData)
{
    HTTPConnection* http = connection();
    qv_http_setResponseCallback(http, recordBody);
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/", nullptr, 0, nullptr, 0), 0);
    qvtest::runSteps();
    qvtest::deliver(0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    qvtest::runSteps();
    // The response callback still runs once for an empty body, with length 0 and a null pointer,
    // and it runs before completion is reported.
    EXPECT_EQ(events.log, (std::vector<std::string>{"data 0 null", "complete 200 0"}));
    qv_http_release(http);
}

TEST_F(HTTPTest, ARedirectToABarePathReconnectsToTheSameServer)
{
    // A port other than the default shows whether the redirect keeps it. Falling back to 80 would
    // fail the check on the second open.
    HTTPConnection* http = connection("example.org", 8080, 0);
    qv_http_setResponseCallback(http, recordBody);
    ASSERT_EQ(qv_http_requestPath(http, "PUT", "/old", nullptr, 0, "xy", 2), 0);
    qvtest::runSteps();
    qvtest::deliver(0, "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
    qvtest::runSteps();
    ASSERT_EQ(qvtest::opens().size(), 2u);
    EXPECT_EQ(qvtest::opens()[1], "example.org:8080");
    // The new socket need not be in slot 0, so its number is read from the connection. A negative
    // handle means that none is open and must not be used as an index.
    int slot = http->tcp.handle.load();
    ASSERT_GE(slot, 0);
    // These 21 characters reach into the Host line, so the method, the new path and the end of the
    // request line are all compared. The 302 leaves the PUT as it is, and the body "xy" is sent a
    // second time.
    EXPECT_EQ(qvtest::fakeSlot(slot).sent.substr(0, 21), "PUT /new HTTP/1.1\r\nHo");
    EXPECT_NE(qvtest::fakeSlot(slot).sent.find("\r\n\r\nxy"), std::string::npos);
    qvtest::deliver(slot, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    qvtest::runSteps();
    EXPECT_EQ(events.body, "ok");
    EXPECT_EQ(events.log.back(), "complete 200 0");
    qv_http_release(http);
}

TEST_F(HTTPTest, ChunkedBodyThroughRead)
{
    // Each case: the first read's result and bytes, then the next read's
    // result. A framing error hands out the good chunks before it, then
    // only the error; a read after the body's end finds the connection
    // closed.
    struct Case {
        const char* name;
        const char* body;
        int expectedResult;
        const char* expectedBytes;
        int nextResult;
    };
    // In "two chunks" 2 and 3 bytes join to 5, and the ";x=y" after the size is skipped. The size
    // 80000000 is hexadecimal for 2147483648, one more than a 32-bit int holds. A lone "4" has no
    // line end yet, so it is no error: both reads return 0 and the connection waits for more.
    const Case cases[] = {
        {"one chunk", "4\r\nabcd\r\n0\r\n\r\n", 4, "abcd", kNetConnectionClosed},
        {"two chunks", "2\r\nab\r\n3;x=y\r\ncde\r\n0\r\n\r\n", 5, "abcde", kNetConnectionClosed},
        {"trailer lines", "1\r\nq\r\n0\r\nX-Sum: 1\r\n\r\n", 1, "q", kNetConnectionClosed},
        {"bad CRLF after the chunk", "4\r\nabcdXY2\r\nzz\r\n0\r\n\r\n", 4, "abcd", kNetUnexpectedResponse},
        {"not a size", "zz\r\nabcd\r\n", kNetUnexpectedResponse, "", kNetUnexpectedResponse},
        {"size with junk", "4x\r\nabcd\r\n", kNetUnexpectedResponse, "", kNetUnexpectedResponse},
        {"size beyond int", "80000000\r\nab\r\n", kNetUnexpectedResponse, "", kNetUnexpectedResponse},
        {"size line cut short", "4", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::resetNetwork();
        HTTPConnection* http = connection();
        ASSERT_EQ(qv_http_requestPath(http, "GET", "/", nullptr, 0, nullptr, 0), 0);
        qvtest::runSteps();
        qvtest::deliver(0, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body);
        // The buffer is larger than any body in the table, so one read can take all the good
        // chunks and the next one shows only what follows them.
        char buffer[64] = {};
        int got = qv_http_read(http, buffer, sizeof buffer);
        EXPECT_EQ(got, c.expectedResult);
        if (got > 0) {
            EXPECT_EQ(std::string(buffer, size_t(got)), c.expectedBytes);
            int read = 0, total = 0;
            qv_http_getProgress(http, &read, &total);
            // A chunked reply announces no length, so the total is what has been decoded so far, 5
            // for "two chunks".
            EXPECT_EQ(total, got);
        }
        EXPECT_EQ(qv_http_read(http, buffer, sizeof buffer), c.nextResult);
        qv_http_close(http);
        qvtest::runSteps();
        qv_http_release(http);
    }
}

TEST_F(HTTPTest, URLParse)
{
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* path;
        int port;
        int tls;
    };
    // A text without a scheme is taken as https with port 443, so "relative" is a host, while a
    // leading slash means a path with a null host. A colon after the first slash belongs to the
    // path, as in "/a:b". A port needs digits and nothing else, and 70000 is above the limit of
    // 65535. The brackets of an IPv6 host are removed, and only a slash, a port or the end may
    // follow them.
    const Case cases[] = {
        {"https://example.org/a/b?c", true, "example.org", "/a/b?c", 443, 1},
        {"http://example.org", true, "example.org", "/", 80, 0},
        {"HTTP://example.org:8080/x", true, "example.org", "/x", 8080, 0},
        {"example.org/x", true, "example.org", "/x", 443, 1},
        {"/only/a/path", true, nullptr, "/only/a/path", 443, 1},
        {"http://host/a:b", true, "host", "/a:b", 80, 0},
        {"ftp://example.org/", false, nullptr, nullptr, 0, 0},
        {"http://example.org:/x", false, nullptr, nullptr, 0, 0},
        {"http://example.org:80x/", false, nullptr, nullptr, 0, 0},
        {"http://example.org:70000/", false, nullptr, nullptr, 0, 0},
        {"http:///x", false, nullptr, nullptr, 0, 0},
        {"relative", true, "relative", "/", 443, 1},
        {"http://[::1]:8080/six", true, "::1", "/six", 8080, 0},
        {"https://[2001:db8::7]/", true, "2001:db8::7", "/", 443, 1},
        {"http://[::1]", true, "::1", "/", 80, 0},
        {"http://[::1]x/", false, nullptr, nullptr, 0, 0},
        {"http://[::1/x]", false, nullptr, nullptr, 0, 0},
        {"http://[]:80/", false, nullptr, nullptr, 0, 0},
        // Brackets hold an IPv6 address and nothing else.
        {"http://[U5h:]/x", false, nullptr, nullptr, 0, 0},
        {"http://[evil.test]/", false, nullptr, nullptr, 0, 0},
        {"http://[::1\r\nX: y]/", false, nullptr, nullptr, 0, 0},
        {"http://[::ffff:127.0.0.1]/", true, "::ffff:127.0.0.1", "/", 80, 0},
        {"", false, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        URLParts* parts = qv_url_parse(c.text);
        ASSERT_EQ(parts != nullptr, c.ok);
        // A text that is refused gives null, so there are no parts to compare or free.
        if (parts == nullptr) continue;
        // EXPECT_STREQ treats a null pointer as equal only to another null, which is what the row
        // without a host relies on.
        EXPECT_STREQ(parts->host, c.host);
        EXPECT_STREQ(parts->path, c.path);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->tls, c.tls);
        qv_url_free(parts);
    }
}

}  // namespace
