// quorvane.network over the fake network driver, where the driver's side is
// visible: which host, port and TLS flag the connection forms open, the
// network start result that setEnabled reports, and the status.
#include <gtest/gtest.h>

#include "lua_netfake_fixture.h"

namespace {

// Checks what the Lua network functions pass to the driver and what they make of its answers,
// using a fake driver without sockets. Nothing moves by itself: a Lua call queues work, and
// settle() runs the driver's steps and then the run loop that delivers the callbacks. The tests
// set the fake's answers before the Lua call, and read opens() or Lua globals afterwards.
class NetworkArguments : public LuaNetFakeFixture {};

TEST_F(NetworkArguments, ConnectionFormsOpenTheirHostPortAndTLS)
{
    struct Case {
        const char* make;
        const char* start;
        const char* opened;
    };
    // A third argument of true selects TLS for tcp and http, while https uses it even when given
    // false. A port that is not a number opens as port 0.
    const Case cases[] = {
        {"quorvane.network.tcp.new('a.example', 80, 'to play')", "t:open(function(ok) opened = ok end)",
         "a.example:80"},
        {"quorvane.network.tcp.new('a.example', 443, true, 'to play')", "t:open(function(ok) opened = ok end)",
         "a.example:443 tls"},
        {"quorvane.network.tcp.new('a.example', 'x')", "t:open(function(ok) opened = ok end)", "a.example:0"},
        {"quorvane.network.http.new('a.example', 8080, true, 'to play')", "t:get('/')", "a.example:8080 tls"},
        {"quorvane.network.http.new('a.example', 8080)", "t:get('/')", "a.example:8080"},
        {"quorvane.network.https.new('a.example', 8443)", "t:get('/')", "a.example:8443 tls"},
        {"quorvane.network.https.new('a.example', 8443, false)", "t:get('/')", "a.example:8443 tls"},
    };
    // The fake's list of opens grows across the cases, so the size check also proves that a case
    // opened exactly one connection.
    size_t seen = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("t = ") + c.make + " assert(" + c.start + ")"), "") << c.make;
        settle();
        ASSERT_EQ(qvtest::opens().size(), seen + 1) << c.make;
        EXPECT_EQ(qvtest::opens()[seen++], c.opened) << c.make;
        ASSERT_EQ(run("t:close() t = nil"), "");
        settle();
    }
    // Only the tcp cases set this global, through their open callbacks.
    EXPECT_EQ(eval("opened"), "true");
}

TEST_F(NetworkArguments, SetEnabledCallsBackOnceWithTheStartResult)
{
    struct Case {
        int start;
        const char* got;
    };
    for (const Case& c : {Case{0, "nil"}, Case{-16, "Not connected to access point"}}) {
        qvtest::networkAnswers().startResult = c.start;
        ASSERT_EQ(run("calls = 0 quorvane.network.setEnabled(true, function(e) calls = calls + 1 got = e end)"), "");
        settle();
        // A second round would deliver a repeated callback, which the count of 1 rules out.
        settle();
        EXPECT_EQ(eval("calls"), "1") << c.start;
        EXPECT_EQ(eval("got"), c.got) << c.start;
    }
    // Without a function nothing is called.
    ASSERT_EQ(run("calls = 0 quorvane.network.setEnabled(true)"), "");
    settle();
    EXPECT_EQ(eval("calls"), "0");
}

TEST_F(NetworkArguments, StatusIsTheDriversConnectionStatus)
{
    // The status is read from the driver at the time of the call, so no settle() is needed.
    for (int status : {0, 1, 2}) {
        qvtest::networkAnswers().connectionStatus = status;
        EXPECT_EQ(eval("quorvane.network.getStatus()"), std::to_string(status));
    }
    // Joined in this order, the constants must be 0, 1 and 2, the same values the loop above feeds
    // in.
    EXPECT_EQ(eval("quorvane.network.kStatusNotConnected .. quorvane.network.kStatusConnected .. "
                   "quorvane.network.kStatusNotAvailable"),
              "012");
}

}  // namespace
