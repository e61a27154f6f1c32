// quorvane.network.tcp against the loopback servers: a plain echo of 1 MB
// in pieces, a TLS stream to the HTTPS server, HTTPS requests, open results
// and the closed callback.
#include <httplib.h>

#include "loopback_servers.h"
#include "net_game_fixture.h"

namespace {

// Tests TCP connection objects from Lua against two kinds of loopback server. The plain tests use
// a RawServer, or a port where a connection is refused; the TLS tests share a fixture that runs an
// httplib server with a certificate made for the test. Opening is asynchronous: open() returns at
// once and its callback stores the outcome in Lua globals, so the tests run frames until those are
// set before they go on. Incoming data is polled by a Lua chunk that runs inside the wait
// condition, once per frame.
class TCPStreams : public NetGame {};

TEST_F(TCPStreams, PlainEchoOfOneMegabyteInPieces)
{
    // The scripted server answers a "Content-Length" head with the body.
    qvtest::RawServer server([](const std::string& request, int, int) {
        // The offset of 4 skips the blank line that ends the head, so only the body is echoed.
        const std::string body = request.substr(request.find("\r\n\r\n") + 4);
        qvtest::RawAnswer answer{{}, true, 1};
        // The 1048576 bytes go back as 21 pieces: twenty of 50000 and a last one of 48576.
        for (size_t at = 0; at < body.size(); at += 50000) answer.pieces.push_back(body.substr(at, 50000));
        return answer;
    });
    // Must equal the 16 blocks of 65536 bytes that the Lua code builds below, since it goes out as
    // the Content-Length.
    const int size = 1 << 20;
    ASSERT_EQ(run("closed = 0 got = {} n = 0 "
                  "t = quorvane.network.tcp.new('127.0.0.1', " + port(server.port()) + ", 'to echo') "
                  "t:setConnectionClosedCallback(function() closed = closed + 1 end) "
                  "started = t:open(function(ok, err) opened, openError = ok, err end)"),
              "");
    EXPECT_EQ(eval("started"), "true");
    ASSERT_TRUE(frameUntil("opened ~= nil"));
    EXPECT_EQ(eval("opened"), "true");
    EXPECT_EQ(eval("openError"), "nil");
    // The game writes what the connection takes, and holds back a piece
    // the host has no room for ("Write busy") until a later frame.
    ASSERT_EQ(run("parts = {} "
                  "for i = 0, 15 do parts[#parts + 1] = string.rep(string.char(65 + i), 65536) end "
                  "sent = table.concat(parts) part = 1 "
                  "assert(t:write('ECHO\\r\\nContent-Length: " + std::to_string(size) + "\\r\\n\\r\\n'))"),
              "");
    // A refused block leaves part unchanged, so the next frame offers the same block again.
    // Another write error trips the Lua assert, but run()'s message is dropped here, so it shows
    // up as a time-out with n and part printed.
    ASSERT_TRUE(frameUntil([&] {
        run("while part <= #parts do local ok, e = t:write(parts[part]) "
            "  if not ok then assert(e == 'Write busy', e) break end part = part + 1 end "
            "local d, c = t:read() if d ~= nil and c > 0 then got[#got + 1] = d n = n + c end");
        return eval("n") == std::to_string(size);
    })) << eval("n") << " " << eval("part");
    // The blocks hold the letters A to P, so lost, repeated or swapped blocks fail here even when
    // the byte count is right.
    EXPECT_EQ(eval("table.concat(got) == sent"), "true");
    EXPECT_EQ(eval("#got > 1"), "true");
    ASSERT_TRUE(frameUntil("closed == 1"));
    idle(100);
    EXPECT_EQ(eval("closed"), "1");
    EXPECT_EQ(eval("select(2, t:read())"), "Connection closed");
}

TEST_F(TCPStreams, RefusedPortOpensWithFalseAndItsText)
{
    // Relies on nothing listening on port 1 of the loopback address.
    ASSERT_EQ(run("t = quorvane.network.tcp.new('127.0.0.1', 1) "
                  "assert(t:open(function(ok, err) opened, openError = ok, err end))"),
              "");
    ASSERT_TRUE(frameUntil("opened ~= nil"));
    EXPECT_EQ(eval("opened"), "false");
    EXPECT_EQ(eval("openError"), "Connection failed");
    // Writing to a connection that failed to open returns false, while a wrong argument type to
    // open() raises an error.
    EXPECT_EQ(eval("t:write('x')"), "false");
    EXPECT_NE(run("t:open(5)").find("function expected"), std::string::npos);
    // A connection that did not open is not held for a close that never comes.
    ASSERT_EQ(run("weak = setmetatable({t = t}, {__mode = 'v'}) t = nil collectgarbage() collectgarbage()"), "");
    // The table refers to the object weakly, so nil means nothing else kept it alive after the
    // collections.
    EXPECT_EQ(eval("weak.t"), "nil");
}

class TLSStreams : public NetGame {
protected:
    void SetUp() override
    {
        NetGame::SetUp();
        certificate = qvtest::makeCertificate("localhost");
        // The server gets a pointer to the certificate member, which is declared before it and so
        // outlives it.
        server = std::make_unique<qvtest::LoopbackHTTPServer>(&certificate);
        // The route is registered before start(), so it is in place for the first connection.
        server->server().Get("/tls", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secret-body", "text/plain");
        });
        server->start();
    }
    void TearDown() override
    {
        server->stop();
        NetGame::TearDown();
    }
    qvtest::TestCertificate certificate;
    std::unique_ptr<qvtest::LoopbackHTTPServer> server;
};

TEST_F(TLSStreams, TLSFormTalksToTheHTTPSServer)
{
    // The CA file is set before the connection is made. The certificate is issued for localhost,
    // so the Lua code connects by that name instead of 127.0.0.1.
    qvhost::setNetworkCAFile(certificate.certificateFile);
    // The request is written from the open callback, since the connection takes data only once it
    // is open.
    ASSERT_EQ(run("got = '' t = quorvane.network.tcp.new('localhost', " + port(server->port()) + ", true, 'why') "
                  "assert(t:open(function(ok) opened = ok "
                  "  t:write('GET /tls HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n') end))"),
              "");
    // The last argument of find asks for a plain search; as a Lua pattern the hyphen in
    // "secret-body" would be a repetition sign.
    ASSERT_TRUE(frameUntil([&] {
        run("local d = t:read() if d then got = got .. d end");
        return eval("got:find('secret-body', 1, true) ~= nil") == "true";
    })) << eval("got");
    EXPECT_EQ(eval("opened"), "true");
}

TEST_F(TLSStreams, HTTPSRequestIsVerifiedAgainstTheTrustedCertificate)
{
    qvhost::setNetworkCAFile(certificate.certificateFile);
    ASSERT_EQ(run("c = quorvane.network.https.new('localhost', " + port(server->port()) + ") "
                  "c:setRequestCompleteCallback(function() done = true body = c:read() end) "
                  "assert(c:get('/tls'))"),
              "");
    ASSERT_TRUE(frameUntil("done == true")) << eval("c:getError()");
    EXPECT_EQ(eval("body"), "secret-body");
    EXPECT_EQ(eval("c:getResponseStatus()"), "200");

    // Without the certificate trusted the handshake fails: no body.
    qvhost::setNetworkCAFile("");
    // Both globals are cleared first, or the results of the trusted request would satisfy the wait
    // and the checks below.
    ASSERT_EQ(run("done = nil body = nil c = quorvane.network.https.new('localhost', " + port(server->port()) +
                  ") c:setRequestCompleteCallback(function() done = true body = c:read() end) "
                  "assert(c:get('/tls'))"),
              "");
    // The complete callback also runs for a request that failed, which is what ends this wait.
    ASSERT_TRUE(frameUntil("done == true"));
    EXPECT_EQ(eval("body ~= 'secret-body'"), "true");
    EXPECT_EQ(eval("c:getError() ~= nil"), "true");
}

}  // namespace
