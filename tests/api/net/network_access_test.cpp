// The game's network permission in front of the HTTP and TCP classes:
// stored answers, the prompt that suspends quorvane.update until the user
// presses the alert's button, and the refusal where no yield is possible.
#include "api/gameapi.h"
#include "loopback_servers.h"
#include "net_game_fixture.h"
#include "system/buttons.h"

namespace {

class NetworkAccess : public NetGame {
protected:
    // Lets the alert appear, then presses OK (right, then A) or
    // "No thanks" (left, then A).
    void answerAlert(bool allow)
    {
        for (int i = 0; i < 20; ++i) frame();
        buttonDown(allow ? kButtonRight : kButtonLeft);
        buttonUp(allow ? kButtonRight : kButtonLeft);
        frame();
        buttonDown(kButtonA);
        buttonUp(kButtonA);
        for (int i = 0; i < 40; ++i) frame();
    }
};

TEST_F(NetworkAccess, StoredDecisionAnswersAtOnce)
{
    struct Case {
        int decision;
        const char* access;
        const char* made;
    };
    for (const Case& c : {Case{kAccessAllowed, "true", "true"}, Case{kAccessDenied, "false", "false"}}) {
        setAccess(c.decision);
        load();
        for (const char* cls : {"http", "tcp"}) {
            const std::string prefix = std::string("quorvane.network.") + cls;
            EXPECT_EQ(eval(prefix + ".requestAccess('127.0.0.1', 80, 'to test')"), c.access) << cls;
            EXPECT_EQ(eval(prefix + ".new('127.0.0.1', 80, 'to test') ~= nil"), c.made) << cls;
        }
        EXPECT_EQ(eval("quorvane.network.https.new('localhost', 443) ~= nil"), c.made);
    }
}

TEST_F(NetworkAccess, PromptInsideUpdateYieldsAndContinuesWithTheAnswer)
{
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"}, true, 2};
    });
    setAccess(kAccessAsk);
    load();
    runInUpdate("c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) +
                ", false, 'to test') after = true");
    EXPECT_EQ(eval("after"), "nil");
    answerAlert(true);
    ASSERT_TRUE(frameUntil("after == true")) << error();
    EXPECT_EQ(eval("c ~= nil"), "true");
    // The answer was stored: no second prompt, and the request goes out.
    EXPECT_EQ(eval("quorvane.network.http.requestAccess('127.0.0.1')"), "true");
    ASSERT_EQ(run("assert(c:get('/'))"), "");
    ASSERT_TRUE(frameUntil([&] { return server.requests().size() == 1; }));
}

TEST_F(NetworkAccess, PromptAnsweredNoGivesNilAndFalse)
{
    setAccess(kAccessAsk);
    load();
    runInUpdate("t = quorvane.network.tcp.new('127.0.0.1', 9, 'to test') after = true");
    answerAlert(false);
    ASSERT_TRUE(frameUntil("after == true")) << error();
    EXPECT_EQ(eval("t"), "nil");
    EXPECT_EQ(eval("quorvane.network.tcp.requestAccess('127.0.0.1', 9)"), "false");
    EXPECT_EQ(eval("quorvane.network.http.new('127.0.0.1', 9)"), "nil");
}

TEST_F(NetworkAccess, RequestAccessPromptYieldsForTheAnswer)
{
    setAccess(kAccessAsk);
    load();
    runInUpdate("granted = quorvane.network.http.requestAccess('127.0.0.1', 80, false, 'to test')");
    EXPECT_EQ(eval("granted"), "nil");
    answerAlert(true);
    ASSERT_TRUE(frameUntil("granted ~= nil")) << error();
    EXPECT_EQ(eval("granted"), "true");
}

TEST_F(NetworkAccess, PromptFromAHandlerThatCannotYieldIsAnError)
{
    setAccess(kAccessAsk);
    load();
    ASSERT_EQ(run("function quorvane.AButtonDown() c = quorvane.network.http.new('127.0.0.1', 80) end"), "");
    EXPECT_EQ(lua_callInputHandler(L, "AButtonDown", 0), 2);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "Network access must be requested from quorvane.update()");
    lua_settop(L, 0);
    EXPECT_EQ(eval("c"), "nil");
    // The question is still asked; its answer reaches no one.
    answerAlert(true);
    EXPECT_EQ(eval("c"), "nil");
}

}  // namespace
