// What a game meets on quorvane.network when a response is kept alive,
// queued behind another, malformed, redirected to an IPv6 literal or never
// comes, and when a TCP peer sends and closes at once or never reads.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "loopback_servers.h"
#include "net_game_fixture.h"

namespace {

class HTTPFaults : public NetGame {
protected:
    // The game's request on c: its complete callback leaves
    // "status|error|first read|second read" in result (a read that fails
    // shows as "nil:" and its text).
    void request(int serverPort, const std::string& path)
    {
        ASSERT_EQ(run("result = nil c = quorvane.network.http.new('127.0.0.1', " + port(serverPort) + ") "
                      "c:setRequestCompleteCallback(function(x) "
                      "  local function r() local d, m = x:read() if d == nil then return 'nil:' .. tostring(m) end return d end "
                      "  local e = tostring(x:getError()) "
                      "  local a = r() local b = r() "
                      "  result = x:getResponseStatus() .. '|' .. e .. '|' .. a .. '|' .. b end) "
                      "assert(c:get('" + path + "'))"),
                  "");
    }
};

using qvtest::readRequestHead;

void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

void holdUntilEnd(const std::atomic<bool>& ending)
{
    while (!ending.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(HTTPFaults, KeptAliveBodyCompletesWithTheGamesLastRead)
{
    // The server keeps the connection open: only the game's reads bring
    // the body to its end.
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3000\r\n\r\n"};
    for (int i = 0; i < 3; ++i) pieces.push_back(std::string(1000, char('a' + i)));
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces, false, 20}; });
    ASSERT_EQ(run("got = '' complete = 0 "
                  "c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") c:setKeepAlive(true) "
                  "c:setRequestCallback(function(x) local d = x:read() if d then got = got .. d end end) "
                  "c:setRequestCompleteCallback(function() complete = complete + 1 completeAt = #got end) "
                  "assert(c:get('/kept'))"),
              "");
    ASSERT_TRUE(frameUntil("complete == 1", 10)) << eval("#got");
    EXPECT_EQ(eval("completeAt"), "3000");
    EXPECT_EQ(eval("got:sub(1, 1) .. got:sub(-1)"), "ac");
    idle(50);
    EXPECT_EQ(eval("complete"), "1");
}

TEST_F(HTTPFaults, QueuedRequestsOnOneConnectionEachGetTheirOwnResponse)
{
    qvtest::RawServer server([](const std::string&, int, int index) {
        const std::string status = index == 0 ? "201 Created" : "202 Accepted";
        const std::string body = index == 0 ? "first-body" : "second";
        return qvtest::RawAnswer{{"HTTP/1.1 " + status + "\r\nConnection: keep-alive\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body},
                                 index == 1, 2};
    });
    struct Case {
        const char* readFirst;  // Lua condition: does the callback read the first body?
        const char* log;
    };
    const Case cases[] = {
        {"true", "201=first-body,202=second"},
        {"false", "201,202=second"},  // the unread first body is dropped, not parsed
    };
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readFirst);
        ASSERT_EQ(run(std::string("log = {} readFirst = ") + c.readFirst + " "
                      "c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") c:setKeepAlive(true) "
                      "c:setRequestCompleteCallback(function(x) local s = x:getResponseStatus() "
                      "  if readFirst or s ~= 201 then log[#log + 1] = s .. '=' .. tostring(x:read()) "
                      "  else log[#log + 1] = tostring(s) end end) "
                      "assert(c:get('/one')) assert(c:get('/two'))"),
                  "");
        ASSERT_TRUE(frameUntil("#log == 2", 10)) << eval("table.concat(log, ',')");
        EXPECT_EQ(eval("table.concat(log, ',')"), c.log);
        EXPECT_EQ(eval("c:getError()"), "nil");
        // Both went out on the one socket.
        EXPECT_EQ(server.connections(), ++connections);
        ASSERT_EQ(run("c:close() c = nil"), "");
    }
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HTTPFaults, ParserErrorsReachTheGameAsErrorsWithoutStrayBytes)
{
    struct Case {
        const char* name;
        std::string answer;
        const char* result;
    };
    const Case cases[] = {
        {"not HTTP", "SSH-2.0-hello\r\n\r\nrest of it", "0|Bad response|nil:Bad response|nil:Bad response"},
        {"header line over the limit", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'h') + "\r\n\r\nbody",
         "200|Bad response|nil:Bad response|nil:Bad response"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nbody",
         "200|Bad response|nil:Bad response|nil:Bad response"},
        {"length with a fraction", "HTTP/1.1 200 OK\r\nContent-Length: 4.5\r\n\r\nbody",
         "200|Bad response|nil:Bad response|nil:Bad response"},
        {"nothing at all", "", "0|Connection closed|nil:Connection closed|nil:Connection closed"},
        {"bad chunk framing",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcdXY4\r\nefgh\r\n0\r\n\r\n",
         "200|nil|abcd|nil:Unexpected response"},
        {"read after the chunked end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
         "200|nil|abcd|nil:Connection closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::RawServer server([&](const std::string&, int, int) {
            qvtest::RawAnswer answer{{}, true, 0};
            if (!c.answer.empty()) answer.pieces.push_back(c.answer);
            return answer;
        });
        request(server.port(), "/");
        ASSERT_TRUE(frameUntil("result ~= nil", 10));
        EXPECT_EQ(eval("result"), c.result);
        ASSERT_EQ(run("c:close() c = nil"), "");
    }
}

TEST_F(HTTPFaults, RedirectLimitEndsWithAnError)
{
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"}, true, 0};
    });
    request(server.port(), "/");
    ASSERT_TRUE(frameUntil("result ~= nil", 10));
    EXPECT_EQ(eval("result:match('^[^|]*|[^|]*')"), "302|Error response");
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(HTTPFaults, RedirectToAnIPv6LiteralIsFollowed)
{
    std::mutex lock;
    std::string seenHead;
    qvtest::SocketServer v6(
        [&](int fd, const std::atomic<bool>& ending) {
            std::string head;
            if (!readRequestHead(fd, ending, &head)) return;
            {
                std::lock_guard<std::mutex> guard(lock);
                seenHead = head;
            }
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6");
        },
        true);
    const std::string location = "http://[::1]:" + std::to_string(v6.port()) + "/six";
    qvtest::RawServer server([&](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"}, true,
                                 0};
    });
    request(server.port(), "/four");
    ASSERT_TRUE(frameUntil("result ~= nil", 10));
    EXPECT_EQ(eval("result"), "200|nil|v6|nil:Connection closed");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seenHead.substr(0, seenHead.find("\r\n")), "GET /six HTTP/1.1");
    EXPECT_NE(seenHead.find("\r\nHost: [::1]\r\n"), std::string::npos) << seenHead;
}

TEST_F(HTTPFaults, AServerThatNeverAnswersTimesOut)
{
    qvtest::SocketServer server([](int fd, const std::atomic<bool>& ending) {
        if (readRequestHead(fd, ending)) holdUntilEnd(ending);
    });
    // Frames move the test clock on: two seconds of it is some 60 frames.
    qv_net_setTimeouts(0, 2000, 2000);
    request(server.port(), "/hang");
    ASSERT_TRUE(frameUntil("result ~= nil", 10));
    EXPECT_EQ(eval("result"), "0|Read timeout|nil:Read timeout|nil:Read timeout");
}

TEST_F(HTTPFaults, AShorterTimeOutReachesAWaitAlreadyRunning)
{
    auto asked = std::make_shared<std::atomic<bool>>(false);
    qvtest::SocketServer server([asked](int fd, const std::atomic<bool>& ending) {
        if (!readRequestHead(fd, ending)) return;
        asked->store(true);
        holdUntilEnd(ending);
    });
    qv_net_setTimeouts(0, kLongTimeout, kLongTimeout);
    request(server.port(), "/hang");
    ASSERT_TRUE(frameUntil([&] { return asked->load(); }, 20));
    // Two seconds of the test clock from here is some 60 frames.
    qv_net_setTimeouts(0, 2000, 2000);
    ASSERT_TRUE(frameUntil("result ~= nil", 20));
    EXPECT_EQ(eval("result"), "0|Read timeout|nil:Read timeout|nil:Read timeout");
}

TEST_F(HTTPFaults, AGameThatReadsLateIsNotTimedOut)
{
    // The body fills the read buffer; the driver waits for the game, and
    // that wait is no pause of the server's.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
    const std::string body(200000, 'r');
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{{head, body}, true, 0}; });
    // The buffer fills as fast as the machine lets it, under time-outs no
    // frame count reaches; the short idle time-out starts once the driver
    // is waiting for the game alone.
    qv_net_setTimeouts(0, 600000, 600000);
    ASSERT_EQ(run("got = 0 c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setRequestCompleteCallback(function() complete = true end) assert(c:get('/big'))"),
              "");
    // Past half the 64 KiB read buffer the driver waits for the game.
    ASSERT_TRUE(frameUntil("c:getBytesAvailable() >= 32768", 60)) << eval("c:getBytesAvailable()");
    qv_net_setTimeouts(0, 2000, 2000);
    for (int i = 0; i < 300; ++i) frame();  // ten seconds of the test clock
    // The rest of the body comes as fast as the machine lets it while each
    // frame moves the test clock on: a busy machine must not read as an
    // idle server, so the reading phase gets time-outs no frame count
    // reaches, which the wait already running takes up.
    qv_net_setTimeouts(0, 600000, 600000);
    ASSERT_TRUE(frameUntil([&] {
        run("local d, n = c:read() if d then got = got + n end");
        return eval("got == 200000 and complete == true") == "true";
    }, 60)) << eval("got") << " " << eval("c:getError()");
    EXPECT_EQ(eval("c:getError()"), "nil");
}

class TCPFaults : public NetGame {};

TEST_F(TCPFaults, PeerThatSendsAndClosesAtOnceIsOpenThenReadThenClosed)
{
    qvtest::SocketServer server([](int fd, const std::atomic<bool>&) { sendAll(fd, "hello"); });
    ASSERT_EQ(run("log = '' t = quorvane.network.tcp.new('127.0.0.1', " + port(server.port()) + ") "
                  "t:setConnectionClosedCallback(function() log = log .. 'closed:' .. tostring(t:read()) .. ';' end) "
                  "assert(t:open(function(ok, err) log = log .. 'open:' .. tostring(ok) .. ':' .. tostring(err) .. ';' end))"),
              "");
    ASSERT_TRUE(frameUntil("log:find('closed') ~= nil", 10)) << eval("log");
    idle(50);
    EXPECT_EQ(eval("log"), "open:true:nil;closed:hello;");
    EXPECT_EQ(eval("select(2, t:read())"), "Connection closed");
}

TEST_F(TCPFaults, PeerThatNeverReadsGetsWriteBusyThenAWriteTimeout)
{
    qvtest::SocketServer server([](int, const std::atomic<bool>& ending) { holdUntilEnd(ending); });
    ASSERT_EQ(run("closed = false t = quorvane.network.tcp.new('127.0.0.1', " + port(server.port()) + ") "
                  "t:setConnectionClosedCallback(function() closed = true end) "
                  "assert(t:open(function(ok) opened = ok end))"),
              "");
    ASSERT_TRUE(frameUntil("opened ~= nil", 10));
    ASSERT_EQ(eval("opened"), "true");
    // A peer that takes nothing for the idle time-out ends the connection.
    qv_net_setTimeouts(0, 0, 300);
    ASSERT_EQ(run("chunk = string.rep('x', 65536) total = 0 busy = 0 maxPending = 0"), "");
    // The kernel takes some megabytes; past them at most 1 MiB waits in the
    // host, and the game is told to hold back, until the write times out.
    ASSERT_TRUE(frameUntil([&] {
        run("for i = 1, 32 do local ok, e = t:write(chunk) "
            "  maxPending = math.max(maxPending, t:getSentBytesPending()) "
            "  if ok then total = total + #chunk elseif e == 'Write busy' then busy = busy + 1 break "
            "  else other = e break end end");
        return eval("closed or total > 512 * 1048576") == "true";
    }, 20)) << eval("total") << " " << eval("busy");
    EXPECT_GT(std::stoi(eval("busy")), 0);
    EXPECT_EQ(eval("maxPending <= 1048576"), "true") << eval("maxPending");
    EXPECT_EQ(eval("t:getError()"), "Write timeout");
    EXPECT_EQ(eval("select(2, t:write('x'))"), "Connection closed");
}

}  // namespace
