// quorvane.network.http requests as a loopback server sees them, and how a
// game reads the responses: one request callback until read, the
// headers-read and complete callbacks once per response, saved headers.
#include <vector>

#include "loopback_servers.h"
#include "net_game_fixture.h"

namespace {

// Drives HTTP connection objects from Lua against scripted loopback servers and checks both ends
// of the exchange. Apart from the last test, a RawServer is built first, because its port goes
// into the Lua code that creates the connection. Its handler returns raw response text with a
// handwritten Content-Length, which lets one test announce more than it sends. The Lua callbacks
// leave their results in globals of the game state; the tests run frames until a condition holds
// and then read those globals with eval().
qvtest::RawAnswer ok(bool close = true) { return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, close, 2}; }

class HTTPRequests : public NetGame {};

// What follows the request line and the client's own Host and User-Agent
// lines.
std::string afterHost(const std::string& request)
{
    // A request without a User-Agent line comes back whole, so the failed comparison prints all of
    // it. Otherwise the text starts two characters past the CRLF that ends that line: a plain GET
    // leaves "Connection: close\r\n\r\n".
    const size_t agent = request.find("User-Agent: ");
    if (agent == std::string::npos) return request;
    return request.substr(request.find("\r\n", agent) + 2);
}

TEST_F(HTTPRequests, RequestBytesAsTheServerSawThem)
{
    qvtest::RawServer server([](const std::string&, int, int) { return ok(); });
    struct Case {
        const char* call;
        const char* requestLine;
        const char* rest;
    };
    // With two arguments the second string of post is the body; with three it is the headers,
    // given as a list, a keyed table or one string. A header string that already ends in a line
    // break goes out with its bare \n unchanged and gets no CRLF added. Requests with a body carry
    // Content-Length, those without carry Connection: close.
    const Case cases[] = {
        {"c:post('/p', 'body')", "POST /p HTTP/1.1", "Content-Length: 4\r\n\r\nbody"},
        {"c:post('/p', {'X: 1'}, 'body')", "POST /p HTTP/1.1", "X: 1\r\nContent-Length: 4\r\n\r\nbody"},
        {"c:post('/p', {['X-A'] = 1}, 'b')", "POST /p HTTP/1.1", "X-A: 1\r\nContent-Length: 1\r\n\r\nb"},
        {"c:post('/p', 'X: 1', 'b')", "POST /p HTTP/1.1", "X: 1\r\nContent-Length: 1\r\n\r\nb"},
        {"c:post('/p', 'X: 1\\nY: 2\\n', 'b')", "POST /p HTTP/1.1", "X: 1\nY: 2\nContent-Length: 1\r\n\r\nb"},
        {"c:get('/g', {'A: b', 'C: d'})", "GET /g HTTP/1.1", "A: b\r\nC: d\r\nConnection: close\r\n\r\n"},
        {"c:get('/g')", "GET /g HTTP/1.1", "Connection: close\r\n\r\n"},
        {"c:query('PUT', '/q', {'K: v'}, 'data')", "PUT /q HTTP/1.1", "K: v\r\nContent-Length: 4\r\n\r\ndata"},
    };
    // The server keeps the requests of all cases in one list, so this index marks the first one
    // not yet compared.
    size_t seen = 0;
    for (const Case& c : cases) {
        // The result of the call lands in the Lua global ok, which has nothing to do with the C++
        // helper of that name.
        ASSERT_EQ(run("c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") ok = " + c.call),
                  "")
            << c.call;
        EXPECT_EQ(eval("ok"), "true") << c.call;
        ASSERT_TRUE(frameUntil([&] { return server.requests().size() > seen; })) << c.call;
        const std::string request = server.requests()[seen++];
        EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine) << c.call;
        EXPECT_EQ(afterHost(request), c.rest) << c.call;
        // Dropping the object here makes the next case start on a new connection.
        ASSERT_EQ(run("c:close() c = nil"), "");
    }
}

TEST_F(HTTPRequests, LineBreaksInPathMethodOrHeaderTableAreRefusedUnsent)
{
    qvtest::RawServer server([](const std::string&, int, int) { return ok(); });
    ASSERT_EQ(run("c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ")"), "");
    // The doubled backslashes leave the escapes to Lua. That matters for \0: the C string holds a
    // backslash and a digit, so it is not cut short, and Lua turns them into the zero byte before
    // the b.
    for (const char* call : {
             "c:get('/a\\r\\nX: y')",
             "c:get('/a\\n')",
             "c:get('/a\\0b')",
             "c:post('/a', {'X: 1\\r\\nY: 2'}, 'b')",
             "c:post('/a', {['X\\n'] = 'v'}, 'b')",
             "c:post('/a', {X = 'v\\r'}, 'b')",
             "c:query('GET / HTTP/1.1\\r\\n', '/a')",
         }) {
        EXPECT_NE(run(call).find("invalid characters in request"), std::string::npos) << call;
    }
    // A wrong header type and a missing path raise argument errors of their own, before any check
    // of characters.
    EXPECT_NE(run("c:get('/a', 5)").find("string or table"), std::string::npos);
    EXPECT_NE(run("c:get()").find("bad argument"), std::string::npos);
    // The frames give a request that was queued by mistake time to reach the server; without them
    // the zero counts would prove little.
    idle(100);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HTTPRequests, ReadTakesAtMost64KiBAndCountsBelowOneReadWhatIsThere)
{
    // Declared before the server, so it is destroyed after the server whose handler captures it by
    // reference.
    const std::string body(100000, 'z');
    qvtest::RawServer server([&](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", body}, true, 2};
    });
    // The buffer of 262144 bytes is larger than the body, so all 100000 bytes can wait unread, as
    // the condition below requires.
    ASSERT_EQ(run("c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setReadBufferSize(262144) "
                  "c:setRequestCompleteCallback(function() complete = true end) "
                  "assert(c:get('/big'))"),
              "");
    ASSERT_TRUE(frameUntil("complete == true and c:getBytesAvailable() == 100000")) << eval("c:getBytesAvailable()");
    // The first read stops at 65536 bytes although more is waiting. The next one, with a count
    // below one, takes the remaining 100000 - 65536 = 34464, and the third finds nothing and
    // reports the closed connection.
    EXPECT_EQ(eval("(function() local d, n = c:read() return tostring(d and #d) .. ' ' .. tostring(n) end)()"), "65536 65536");
    EXPECT_EQ(eval("(function() local d, n = c:read(-5) return #d .. ' ' .. n end)()"), "34464 34464");
    EXPECT_EQ(eval("select(2, c:read(10))"), "Connection closed");
    // Progress counts what was received, so emptying the buffer does not lower it.
    EXPECT_EQ(eval("select(1, c:getProgress())"), "100000");
}

TEST_F(HTTPRequests, RequestCallbackWaitsForReadBeforeItRunsAgain)
{
    // The head comes first, then eight pieces of 500 bytes that add up to the announced 4000. Each
    // piece has its own letter, a to h, so the order can be checked at the end.
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n"};
    for (int i = 0; i < 8; ++i) pieces.push_back(std::string(500, char('a' + i)));
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces, true, 40}; });
    ASSERT_EQ(run("calls = 0 got = '' "
                  "c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setRequestCallback(function(x) calls = calls + 1 seen = x end) "
                  "assert(c:get('/slow'))"),
              "");
    ASSERT_TRUE(frameUntil("calls == 1"));
    EXPECT_EQ(eval("seen == c"), "true");
    // More pieces arrive; the callback stays quiet until the game reads.
    ASSERT_TRUE(frameUntil("c:getBytesAvailable() >= 1500"));
    // At least three body pieces are in by now, yet the count has not moved past the first call.
    EXPECT_EQ(eval("calls"), "1");
    ASSERT_EQ(run("got = got .. c:read()"), "");
    ASSERT_TRUE(frameUntil("calls == 2"));
    // The game reads on each call until the body is in.
    ASSERT_EQ(run("c:setRequestCallback(function(x) calls = calls + 1 got = got .. x:read() end)"), "");
    // Both this condition and the new callback append to got, and a read removes what it returns,
    // so no byte is added twice. If a read gives nil, the concatenation raises an error that run()
    // returns unused, and got keeps its value.
    ASSERT_TRUE(frameUntil([&] {
        run("got = got .. c:read()");
        return eval("#got") == "4000";
    }));
    EXPECT_EQ(eval("got:sub(1, 1) .. got:sub(-1)"), "ah");
}

TEST_F(HTTPRequests, KeptAliveConnectionCallsBackOncePerResponse)
{
    // The second request waits behind the first and goes out on the same
    // connection once the first response is in.
    qvtest::RawServer server([](const std::string&, int, int request) {
        // The handler's request number goes into the body so that the read at the end can tell the
        // responses apart.
        const std::string body = "reply" + std::to_string(request);
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Test: yes\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body},
                                 false, 2};
    });
    // Both gets are issued before a frame runs, so the second is made while the first has no
    // response yet.
    ASSERT_EQ(run("headers, complete = 0, 0 "
                  "c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setKeepAlive(true) "
                  "c:setHeadersReadCallback(function() headers = headers + 1 end) "
                  "c:setRequestCompleteCallback(function(x) complete = complete + 1 end) "
                  "assert(c:getResponseHeaders() == nil) "
                  "assert(c:get('/one')) assert(c:get('/two'))"),
              "");
    ASSERT_TRUE(frameUntil("complete == 2"));
    // The wait above ends as soon as the count is 2; these extra frames would let a surplus
    // callback show up.
    idle(100);
    EXPECT_EQ(eval("headers .. ' ' .. complete"), "2 2");
    EXPECT_EQ(eval("c:read()"), "reply1");
    EXPECT_EQ(eval("c:getResponseHeaders()['X-Test']"), "yes");
    EXPECT_EQ(eval("c:isAlive()"), "true");
    // Two requests over one accepted connection show that it was reused.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HTTPRequests, ClosedConnectionGivesItsErrorAndClosedCallback)
{
    // The head announces 50 bytes, but only the five of "short" follow before the server closes,
    // so the response can never be complete.
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"}, true, 2};
    });
    ASSERT_EQ(run("closed = 0 c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setConnectionClosedCallback(function(x) closed = closed + 1 end) "
                  "assert(c:get('/cut'))"),
              "");
    ASSERT_TRUE(frameUntil("closed == 1"));
    idle(100);
    EXPECT_EQ(eval("closed"), "1");
    EXPECT_EQ(eval("c:getError()"), "Connection closed");
    EXPECT_EQ(eval("c:isAlive()"), "false");
}

}  // namespace

namespace {

// A failure may show in either of two ways: get returns false with its text, or the complete
// callback runs and stores the error in done. The wait and the check accept both, and the text
// must be the same.
TEST_F(HTTPRequests, ConnectionWithoutAServerFailsWithItsError)
{
    ASSERT_EQ(run("c = quorvane.network.http.new() "
                  "c:setRequestCompleteCallback(function(x) done = x:getError() end) "
                  "ok, err = c:get('/')"),
              "");
    ASSERT_TRUE(frameUntil("done ~= nil or ok == false")) << eval("err");
    EXPECT_EQ(eval("done or err"), "Connection failed");
}

}  // namespace
