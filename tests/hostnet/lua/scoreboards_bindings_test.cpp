// quorvane.scoreboards against the substitute service: what the game's
// function receives for each kind of reply, one request per kind at a time,
// scores refused before they reach the service, and replies of an earlier
// game load.
#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "web_game_fixture.h"

namespace {

constexpr const char* kGame = "com.test.scores";

// The tests compare two records: the lines in `heard`, which show what reached the game, and the
// service's request list, which shows what was sent. Both are needed, because a call made while
// one of its kind is pending leaves no line.
class ScoreboardBindings : public qvtest::WebGameTest {
protected:
    void SetUp() override
    {
        WebGameTest::SetUp();
        service.scoreboards(kGame, {{"A", "Alpha"}, {"B", "Beta"}});
        loadGame(kGame);
    }
    size_t posts()
    {
        size_t n = 0;
        // Score lists are read with GET under this same prefix, so only the method tells an added
        // score from a read. Each comparison adds 0 or 1.
        for (const auto& request : requestsTo(std::string("games/") + kGame + "/boards/"))
            n += request.method == "POST";
        return n;
    }
    void setPlayer(const std::string& name)
    {
        const std::string path = disk.path() + "/System/Data/cachedAccountInfo.json";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the account code reads it. The name goes into the JSON unescaped and
        // must hold no quote or backslash.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "{\"username\":\"" << name << "\"}";
        qv_clearPlayerId();
        qv_loadPlayerId();
    }
};

TEST_F(ScoreboardBindings, NegativeScoreIsRefusedOnTheNextFrameWithoutARequest)
{
    ASSERT_EQ(run("quorvane.scoreboards.addScore('A', -5, record)"), "");
    EXPECT_EQ(heardCount(), 0u) << "the reply waits for the run loop";
    frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=ERROR,message=negative scores not allowed} nil"});
    // The refusal comes before both the network and the disk: no request of any method went out,
    // and the board's local score file was not made.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(disk.path() + "/Scores/" + kGame + "/A.local"));
}

TEST_F(ScoreboardBindings, ASecondAddBeforeTheReplySendsNothingAndIsNeverAnswered)
{
    // Both calls share one chunk, so the run loop cannot deliver the first reply between them and
    // the second call is sure to meet a pending request.
    ASSERT_EQ(run("quorvane.scoreboards.addScore('A', 10, record) "
                  "quorvane.scoreboards.addScore('A', 20, function(...) heard[#heard + 1] = 'second' end)"),
              "");
    ASSERT_TRUE(waitHeard(1));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=OK} {boardid=A,player=player-one,rank=1,value=10}"});
    EXPECT_EQ(posts(), 1u);
}

TEST_F(ScoreboardBindings, AnAddWithoutCallbackIsSentAndItsReplyFreesTheKind)
{
    ASSERT_EQ(run("quorvane.scoreboards.addScore('A', 10)"), "");
    ASSERT_TRUE(qvtest::waitUntil([&] { return posts() == 1; }));
    // Asked again and again: refused while the first is out, sent once its
    // (unheard) reply has come back.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        // EXPECT is used because ASSERT cannot stand in a lambda that returns bool. waitUntil runs
        // the run loop between tries, which is what delivers the unheard reply. A refused try
        // gives "" too, so only the POST count tells when 11 was accepted.
        EXPECT_EQ(run("quorvane.scoreboards.addScore('A', 11, record)"), "");
        return posts() == 2;
    }));
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=OK} {boardid=A,player=player-one,rank=1,value=11}"});
}

TEST_F(ScoreboardBindings, ArgumentsThatAreNotABoardIdOrAnIntegerRaise)
{
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"addScore(1, 10, record)", "string expected"},
        {"addScore('A', 1.5, record)", "number has no integer representation"},
        {"addScore('A', 'ten', record)", "number expected"},
        {"getScores(nil, record)", "string expected"},
        {"getPersonalBest({}, record)", "string expected"},
    };
    for (const Case& c : cases) {
        const std::string error = run(std::string("quorvane.scoreboards.") + c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    // None of them left a request pending.
    ASSERT_EQ(run("quorvane.scoreboards.addScore('A', 3, record)"), "");
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(posts(), 1u);
}

TEST_F(ScoreboardBindings, EachKindOfReplyReachesTheGameAsStatusAndResult)
{
    // The rival's 50 goes straight into the service. The first case then adds 70 for player-one,
    // and the later ranks 1 and 2 and the personal best of 70 rest on it, so the order of the
    // cases matters.
    service.addScore(kGame, "A", "rival", 50);
    // The two routes fail in different ways: a success status with a body that isn't JSON gives
    // the game a general message, while an error status with a detail text gives it that text.
    service.route("POST", std::string("games/") + kGame + "/boards/Garbled/",
                  [](const qvtest::RecordedRequest&) { return qvtest::ServiceAnswer{201, "not json"}; });
    service.route("POST", std::string("games/") + kGame + "/boards/Full/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{400, "{\"detail\":\"Board is full.\"}"};
    });
    // The wall clock is fixed at 1700000000, so the list replies carry 1700000000 - 946684800 =
    // 753315200, in seconds since 2000.
    const std::string updated = std::to_string(kDeviceClock);
    struct Case {
        const char* call;
        bool player;  // the account's player name is known
        std::string reply;
    } cases[] = {
        // add score: record, error text, neither
        {"addScore('A', 70, record)", false, "{code=OK} {boardid=A,player=player-one,rank=1,value=70}"},
        {"addScore('Full', 5, record)", false, "{code=ERROR,message=Board is full.} nil"},
        {"addScore('Garbled', 5, record)", false, "{code=ERROR,message=Error adding score} nil"},
        // personal best: record, error text, neither
        {"getPersonalBest('A', record)", true, "{code=OK} {boardid=A,player=player-one,rank=1,value=70}"},
        {"getPersonalBest('A', record)", false, "{code=ERROR,message=Player not registered} nil"},
        {"getPersonalBest('B', record)", true, "{code=ERROR,message=No personal best} nil"},
        // board list and score list: record, error text
        {"getScoreboards(record)", false,
         "{code=OK} {boards={{boardID=A,name=Alpha},{boardID=B,name=Beta}},lastUpdated=" + updated + "}"},
        {"getScores('A', record)", false,
         "{code=OK} {lastUpdated=" + updated +
             ",scores={{player=player-one,rank=1,value=70},{player=rival,rank=2,value=50}}}"},
        {"getScores('Z', record)", false, "{code=ERROR,message=Not found.} nil"},
    };
    for (const Case& c : cases) {
        if (c.player)
            setPlayer(qvtest::SubstituteService::kPlayer);
        else
            qv_clearPlayerId();
        ASSERT_EQ(run("heard = {} quorvane.scoreboards." + std::string(c.call)), "") << c.call;
        ASSERT_TRUE(waitHeard(1)) << c.call;
        EXPECT_EQ(heard(), std::vector<std::string>{c.reply}) << c.call;
    }
}

// A failed list has nothing to free: no null check stops the game, which
// runs on and may ask again.
TEST_F(ScoreboardBindings, TheBoardListOfAGameWithoutBoardsIsAnError)
{
    loadGame("com.test.unknown");
    qvtest::clearNullChecks();
    const int pausesBefore = qvtest::pauseRequests();
    ASSERT_EQ(run("quorvane.scoreboards.getScoreboards(record)"), "");
    ASSERT_TRUE(waitHeard(1));
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=ERROR,message=Not found.} nil"});
    EXPECT_EQ(requestsTo("games/com.test.unknown/boards/").size(), 1u);
    frame();
    ASSERT_EQ(run("quorvane.scoreboards.getScoreboards(record)"), "");
    ASSERT_TRUE(waitHeard(2));
    // The streamed text is evaluated only when the check fails, so element 0 is not read from an
    // empty list.
    EXPECT_TRUE(qvtest::nullChecks().empty()) << qvtest::nullChecks()[0].function;
    EXPECT_EQ(qvtest::pauseRequests(), pausesBefore);
    EXPECT_EQ(qv_getError(), nullptr);
}

TEST_F(ScoreboardBindings, TheCallbackMayStartTheNextRequestOfItsKind)
{
    // The inner request is accepted only if the kind is freed before the callback is called.
    // Otherwise it would be refused in silence and the second line would not come.
    ASSERT_EQ(run("quorvane.scoreboards.getScores('A', function(...) record(...) "
                  "quorvane.scoreboards.getScores('B', record) end)"),
              "");
    ASSERT_TRUE(waitHeard(2));
    EXPECT_EQ(heard(), (std::vector<std::string>{"{code=OK} {lastUpdated=" + std::to_string(kDeviceClock) +
                                                     ",scores={}}",
                                                 "{code=OK} {lastUpdated=" + std::to_string(kDeviceClock) +
                                                     ",scores={}}"}));
    // Both boards are empty and give equal lines, so the path is what proves that board B was
    // asked.
    EXPECT_EQ(requestsTo(std::string("games/") + kGame + "/boards/B/").size(), 1u);
}

TEST_F(ScoreboardBindings, AnErrorInTheCallbackBecomesTheRuntimeError)
{
    // A negative score gets its reply on the next frame without the network, so the failing
    // callback runs at a known moment. The call itself still returns without an error.
    ASSERT_EQ(run("quorvane.scoreboards.addScore('A', -1, function() error('callback broke') end)"), "");
    frame();
    ASSERT_NE(qv_getError(), nullptr);
    EXPECT_NE(std::string(qv_getError()).find("callback broke"), std::string::npos);
}

TEST_F(ScoreboardBindings, AReplyOfTheLastLoadIsDroppedAndTheNewGameAsksAtOnce)
{
    // Shared with the server's thread: the dropped first answer may still be
    // on its way out after the test's own frame is gone.
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<int> asked{0};
    };
    auto held = std::make_shared<Held>();
    std::atomic<bool>& release = held->release;
    std::atomic<int>& asked = held->asked;
    service.route("GET", std::string("games/") + kGame + "/boards/Slow/", [held](const qvtest::RecordedRequest&) {
        // Only request 1 waits for the release. The number also becomes the score's value, so the
        // line the game records tells which of the two requests was answered.
        int n = ++held->asked;
        while (n == 1 && !held->release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return qvtest::ServiceAnswer{200, "[{\"rank\":1,\"value\":" + std::to_string(n) + ",\"player\":\"p\"}]"};
    });
    ASSERT_EQ(run("quorvane.scoreboards.getScores('Slow', record)"), "");
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 1; }));
    loadGame(kGame);
    ASSERT_EQ(run("quorvane.scoreboards.getScores('Slow', record)"), "");
    // Released only after the new game has asked, so the old reply comes back at a time when it
    // could be mistaken for the answer to the new request.
    release = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked == 2; }));
    ASSERT_TRUE(waitHeard(1));
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(heard(), std::vector<std::string>{"{code=OK} {lastUpdated=" + std::to_string(kDeviceClock) +
                                                ",scores={{player=p,rank=1,value=2}}}"});
}

}  // namespace
