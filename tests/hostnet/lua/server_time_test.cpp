// quorvane.getServerTime against the substitute service over TLS: the
// service's time as an integer, the service's refusal as the error text, and
// no request at all without a stored token.
#include "web_game_fixture.h"

namespace {

class ServerTime : public qvtest::WebGameTest {
protected:
    void SetUp() override
    {
        WebGameTest::SetUp();
        loadGame("com.test.clock");
    }
};

TEST_F(ServerTime, TheServiceTimeReachesTheGameAsAnInteger)
{
    ASSERT_EQ(run("quorvane.getServerTime(record)"), "");
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(heard(), std::vector<std::string>{"1714979289"});
    ASSERT_EQ(run("heard = {} quorvane.getServerTime(function(t) record(math.type(t)) end)"), "");
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(heard(), std::vector<std::string>{"integer"});
    auto requests = requestsTo("device/utctime/");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Token device-token-1");
}

TEST_F(ServerTime, AnswersWithoutATimeGiveNilAndTheMessage)
{
    qv_setAccessToken("stale-token");
    ASSERT_EQ(run("quorvane.getServerTime(record)"), "");
    ASSERT_TRUE(waitHeard(1));
    qv_setAccessToken(nullptr);
    ASSERT_EQ(run("quorvane.getServerTime(record)"), "");
    ASSERT_TRUE(waitHeard(2));
    EXPECT_EQ(heard(), (std::vector<std::string>{"nil Invalid token.", "nil Internal Error: -20"}));
    EXPECT_EQ(requestsTo("device/utctime/").size(), 1u) << "none goes out without a token";
}

}  // namespace
