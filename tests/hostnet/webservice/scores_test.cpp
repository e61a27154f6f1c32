// Scoreboards and the score caches on the disk, against the substitute
// service.
#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "base/filesys.h"
#include "base/runloop.h"
#include "endpoint_fixture.h"
#include "net/net.h"
#include "net/webservice/scores.h"

namespace {

using qvtest::text;

// Checks how scores travel between the game, the files under /Scores and the substitute service. A
// score being added is written to the board's ".local" file, which is emptied once the service
// takes or refuses it, while ".list" and "boards.json" keep answers for when the service cannot be
// reached. The callbacks flatten each answer into a line of text, and the helpers of ScoresTest
// wait for one more such line and return it, so the tests read like plain calls. The wall clock is
// set by the test, which makes the times in files and answers exact.
constexpr const char* kGame = "com.test.game";

// Gives lines such as "boards A=Alpha B=Beta @753315200", where the number after '@' is the list's
// time. A failure gives only "error: " and the message. The list is the callback's to free.
void boardsHeard(QVVESKBoardList* list, const char* message, void*)
{
    std::string entry;
    if (list != nullptr) {
        entry = "boards";
        for (uint32_t i = 0; i < list->count; ++i)
            entry += " " + text(list->boards[i].boardID) + "=" + text(list->boards[i].name);
        entry += " @" + std::to_string(list->lastUpdated);
        qv_freeBoardList(list);
    }
    qvtest::EndpointTest::reports->add(entry + (message != nullptr ? "error: " + std::string(message) : ""));
}

// Each score is written as rank/value/player, so "1/50/someone" is 50 points in first place. The
// own index stands before the scores, and the list is freed once its texts are copied.
void scoresHeard(QVVESKScoresList* list, const char* message, void*)
{
    std::string entry;
    if (list != nullptr) {
        entry = "scores " + text(list->boardID) + " own=" + std::to_string(list->ownIndex) + ":";
        for (uint32_t i = 0; i < list->count; ++i)
            entry += " " + std::to_string(list->scores[i].rank) + "/" + std::to_string(list->scores[i].value) + "/" +
                     text(list->scores[i].player);
        entry += " @" + std::to_string(list->lastUpdated);
        qv_freeQVVESKScoresList(list);
    }
    qvtest::EndpointTest::reports->add(entry + (message != nullptr ? "error: " + std::string(message) : ""));
}

// The '|' keeps the score and the message apart, since both can be missing: "score null|(null)" is
// an answer with neither a score nor an error.
void scoreHeard(QVVESKScore* score, const char* message, void*)
{
    std::string entry = "score ";
    if (score != nullptr)
        entry += text(score->boardID) + " " + std::to_string(score->rank) + "/" + std::to_string(score->value) + "/" +
                 text(score->player);
    else
        entry += "null";
    qv_freeQVVESKScore(score);
    qvtest::EndpointTest::reports->add(entry + "|" + text(message));
}

void cachedHeard(int done, const char* message)
{
    qvtest::EndpointTest::reports->add(std::to_string(done) + "|" + text(message));
}

class ScoresTest : public qvtest::EndpointTest {
protected:
    // The base fixture has already loaded its home game; this load makes kGame the running game,
    // and the service then gets two boards for it.
    void SetUp() override
    {
        EndpointTest::SetUp();
        loadGame(kGame);
        service.scoreboards(kGame, {{"A", "Alpha"}, {"B", "Beta"}});
    }
    std::string add(const char* game, const char* board, uint32_t value)
    {
        // The count is taken before the call, so a callback that runs inside the call, as for a
        // refused id, is counted as well. The other helpers below do the same.
        size_t before = reports->count();
        qv_addVESKScore(game, board, value, scoreHeard, nullptr);
        EXPECT_TRUE(waitReports(before + 1));
        return reports->last();
    }
    std::string boards(const char* game = kGame)
    {
        size_t before = reports->count();
        qv_getVESKBoardList(game, boardsHeard, nullptr);
        EXPECT_TRUE(waitReports(before + 1));
        return reports->last();
    }
    std::string scores(const char* board, const char* game = kGame)
    {
        size_t before = reports->count();
        qv_getVESKScores(game, board, scoresHeard, nullptr);
        EXPECT_TRUE(waitReports(before + 1));
        return reports->last();
    }
    std::string best(const char* board, const char* game = kGame)
    {
        size_t before = reports->count();
        qv_getVESKPersonalBest(game, board, scoreHeard, nullptr);
        EXPECT_TRUE(waitReports(before + 1));
        return reports->last();
    }
    // Runs the game thread's run loop for a while: what was going to happen
    // has happened.
    static void settle()
    {
        for (int i = 0; i < 300; ++i) {
            callRunloopCallbacks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Sends requests where the substitute service does not hear them. Setting the override to ""
    // leads them back, which TearDown also does.
    void unreachable() { qvtest::setServerOverride("127.0.0.1:1"); }
    // The time goes through the same file system and conversion as the game's files, so it can be
    // compared with the time a cached answer carries.
    uint32_t fileTime(const std::string& device)
    {
        SDFileStat st;
        EXPECT_EQ(quorvane_fs->stat(device.c_str(), &st), 0);
        return sd_fileStatToEpoch(&st);
    }
};

// One waiting score as the ".local" file writes it: a value of 10 added ten seconds after the
// fixed clock is {"value":10,"posted":1700000010}.
std::string entry(uint32_t value, int64_t posted)
{
    return "{\"value\":" + std::to_string(value) + ",\"posted\":" + std::to_string(posted) + "}";
}

TEST_F(ScoresTest, WaitingScoresAreKeptUntilTheServiceTakesOrRefusesThem)
{
    const std::string file = "/Scores/com.test.game/A.local";
    unreachable();
    for (uint32_t value : {10u, 20u, 30u}) {
        // The clock moves on by the value, so each waiting score has its own posting time and the
        // order in the file can be checked.
        qvtest::setWallClock(kClock + value);
        // rfind with position 0 tests only for the beginning, so the wording of the network error
        // after the '|' is left open.
        EXPECT_EQ(add(kGame, "A", value).rfind("score null|", 0), 0u);  // a failed upload keeps them
    }
    const std::string three =
        "[\n" + entry(10, kClock + 10) + ",\n" + entry(20, kClock + 20) + ",\n" + entry(30, kClock + 30) + "\n]";
    EXPECT_EQ(read(file), three);

    qvtest::setServerOverride("");

    // The next add sends all four; 201 empties the file.
    EXPECT_EQ(add(kGame, "A", 5), "score A 1/30/player-one|(null)");
    EXPECT_EQ(read(file), "");
    auto posts = requestsTo("games/com.test.game/boards/A/");
    ASSERT_EQ(posts.size(), 1u);  // the offline attempts reached nobody
    EXPECT_EQ(posts[0].method, "POST");
    // Dropping the last two characters, the line break and the ']', and adding ",\n" gives the
    // open list of three. The body must begin with exactly that, followed by the new score.
    EXPECT_EQ(posts[0].body.rfind(three.substr(0, three.size() - 2) + ",\n", 0), 0u) << posts[0].body;

    // 400: the service refused them; they are dropped with the message.
    service.route("POST", "games/com.test.game/boards/A/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{400, "{\"detail\":\"Score out of range.\"}"};
    });
    EXPECT_EQ(add(kGame, "A", 7), "score null|Score out of range.");
    EXPECT_EQ(read(file), "");
}

TEST_F(ScoresTest, AWaitingFileThatIsNotAListStartsAfresh)
{
    write("/Scores/com.test.game/B.local", "garbage");
    unreachable();
    add(kGame, "B", 3);
    // The unreadable text is replaced as a whole, and the new score becomes the first entry of a
    // proper list.
    EXPECT_EQ(read("/Scores/com.test.game/B.local"), "[\n" + entry(3, kClock) + "\n]");
}

TEST_F(ScoresTest, AScoreForAnotherGameGoesIntoThatGamesFolder)
{
    service.scoreboards("com.other", {{"A", "Alpha"}});
    EXPECT_EQ(add("com.other", "A", 9), "score A 1/9/player-one|(null)");
    // The upload succeeded, yet the file is still there: sending empties a waiting file and does
    // not remove it.
    EXPECT_TRUE(exists("/Scores/com.other/A.local"));
    EXPECT_FALSE(exists("/Scores/com.test.game/A.local"));
}

TEST_F(ScoresTest, ABoardListWithoutABoardDropsItsFiles)
{
    // A fresh list is stamped with the clock counted from the start of 2000 in UTC instead of
    // 1970: 1700000000 - 946684800 = 753315200.
    EXPECT_EQ(boards(), "boards A=Alpha B=Beta @" + std::to_string(kClock - 946684800));
    const std::string folder = "/Scores/com.test.game/";
    EXPECT_EQ(read(folder + "boards.json"), "[{\"board_id\":\"A\",\"name\":\"Alpha\"},{\"board_id\":\"B\",\"name\":\"Beta\"}]");
    // Both boards get a cached list and a waiting file. The other two names belong to no board and
    // have to outlive the cleanup.
    for (const char* name : {"A.list", "A.local", "B.list", "B.local", "notes", ".hidden"}) write(folder + name, "x");

    // The service now knows only board A, so the next list is what makes the files of B disappear.
    service.scoreboards(kGame, {{"A", "Alpha"}});
    EXPECT_EQ(boards(), "boards A=Alpha @" + std::to_string(kClock - 946684800));
    for (const char* kept : {"boards.json", "A.list", "A.local", "notes", ".hidden"})
        EXPECT_TRUE(exists(folder + kept)) << kept;
    EXPECT_FALSE(exists(folder + "B.list"));
    EXPECT_FALSE(exists(folder + "B.local"));
}

TEST_F(ScoresTest, CachesAnswerWhenTheServiceCannotBeReachedButNeverAfterA403)
{
    service.addScore(kGame, "A", "someone", 50);
    service.addScore(kGame, "A", "player-one", 20);
    setPlayer("player-one");
    // The own index counts from 0 while ranks count from 1, so player-one in second place has
    // index 1.
    const std::string live = "scores A own=1: 1/50/someone 2/20/player-one";
    EXPECT_EQ(scores("A"), live + " @" + std::to_string(kClock - 946684800));
    // This call is made for its side effect: it leaves the "boards.json" that the offline call
    // below answers from.
    boards();

    unreachable();
    // An answer from the cache carries the time of its file, not the current clock, so a game can
    // tell how old it is.
    const uint32_t listTime = fileTime("/Scores/com.test.game/A.list");
    EXPECT_EQ(scores("A"), live + " @" + std::to_string(listTime));
    EXPECT_EQ(boards(), "boards A=Alpha B=Beta @" + std::to_string(fileTime("/Scores/com.test.game/boards.json")));
    EXPECT_EQ(scores("B").rfind("error: Internal Error: ", 0), 0u);  // nothing cached for B

    qvtest::setServerOverride("");
    // The service is reachable again and refuses access. The list of A is still cached, but the
    // refusal has to reach the game in its place.
    service.route("GET", "games/com.test.game/boards/A/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{403, "{\"detail\":\"You do not have access to this board.\"}"};
    });
    EXPECT_EQ(scores("A"), "error: You do not have access to this board.");

    // A board list that does not decode is a failure like the others.
    service.route("GET", "games/com.test.game/boards/", [](const qvtest::RecordedRequest&) {
        // The status is 200 but the text breaks off, and the cached list must still be the answer,
        // stamped with its file's time.
        return qvtest::ServiceAnswer{200, "[{\"board_id\":"};
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(boards(), "boards A=Alpha B=Beta @" + std::to_string(fileTime("/Scores/com.test.game/boards.json")));
    testing::internal::GetCapturedStdout();
}

TEST_F(ScoresTest, PersonalBest)
{
    // Without a known player name there is nobody to look for, so the call fails before any
    // request.
    EXPECT_EQ(best("A"), "score null|Player not registered");
    EXPECT_TRUE(service.requests().empty());

    setPlayer("player-one");
    service.addScore(kGame, "A", "someone", 50);
    service.addScore(kGame, "A", "player-one", 20);
    // The first call fetches the whole board and caches it, and picks the player's entry out of
    // it. The request count therefore stays at 1 when the call is repeated.
    EXPECT_EQ(best("A"), "score A 2/20/player-one|(null)");
    EXPECT_EQ(requestsTo("games/").size(), 1u);
    // From the board's cache now, without a request.
    EXPECT_EQ(best("A"), "score A 2/20/player-one|(null)");
    EXPECT_EQ(requestsTo("games/").size(), 1u);
    // Not on the board: no score and no message.
    EXPECT_EQ(best("B"), "score null|(null)");
}

TEST_F(ScoresTest, APathTooLongForTheCacheWritesNothing)
{
    // "/Scores/<id>/" fits, "/Scores/<id>/A.local" (64 characters) does not.
    const std::string id(64 - 16, 'g');
    ASSERT_EQ(("/Scores/" + id + "/A.local").size(), 64u);
    auto before = snapshot();
    EXPECT_EQ(add(id.c_str(), "A", 1), "score null|Failed to access score cache");
    auto after = snapshot();
    after.erase("/Scores/" + id);  // the game's folder is made first
    after.erase("/Scores");
    // Apart from the folders just removed from the second snapshot, the disk must be as it was, so
    // no file was left behind half written.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ScoresTest, HostileIdsChangeNoPathAndTouchNothingOutsideTheirFolder)
{
    // These two files give a path that leaves its folder something to damage, which the comparison
    // of snapshots would show.
    write("/System/keep.txt", "system file");
    write("/Scores/a/b.local", "[\n" + entry(1, 1) + "\n]");
    setPlayer("player-one");
    // The literal with \x01 is split because a hex escape takes in all hex digits that follow, and
    // the 'b' would become part of it. The empty id is in the list as well.
    const std::string hostile[] = {"..", ".", "../System", "a/b", "a\\b", std::string("a\x01" "b"), "a\nb", ""};
    const auto before = snapshot();
    for (const std::string& id : hostile) {
        SCOPED_TRACE(id);
        const char* bad = id.c_str();
        // Each id is tried as a game and as a board. Lookups and additions fail with different
        // messages, and both report through the callback like any other failure.
        EXPECT_EQ(boards(bad), "error: Failed to access score cache");
        EXPECT_EQ(scores("A", bad), "error: Failed to access score cache");
        EXPECT_EQ(scores(bad), "error: Failed to access score cache");
        EXPECT_EQ(add(bad, "A", 1), "score null|Failed to add score");
        EXPECT_EQ(add(kGame, bad, 1), "score null|Failed to add score");
        EXPECT_EQ(best(bad), "score null|Failed to access score cache");
        EXPECT_EQ(best("A", bad), "score null|Failed to access score cache");
        testing::internal::CaptureStdout();
        qv_deleteVESKScores(bad);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to delete scores for " + id + "\n");
        // False means that no upload run was started.
        EXPECT_FALSE(qv_sendCachedVESKGameScores(bad, cachedHeard));
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(service.requests().empty());

    // Ids the validator takes are encoded: the path keeps its shape.
    service.route("GET", "games/odd?id#x%/boards/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{200, "[]"};
    });
    EXPECT_EQ(boards("odd?id#x%"), "boards @" + std::to_string(kClock - 946684800));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].path, "/api/v2/games/odd%3fid%23x%25/boards/");

    // Board ids from the service name no files: only the game's own
    // "boards.json" changes.
    service.route("GET", "games/com.test.game/boards/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{
            200, "[{\"board_id\":\"../System\",\"name\":\"x\"},{\"board_id\":\"..\",\"name\":\"y\"},"
                 "{\"board_id\":\"a/b\",\"name\":\"z\"}]"};
    });
    write("/Scores/com.test.game/A.local", "waiting");
    auto expected = snapshot();
    EXPECT_EQ(boards(), "boards ../System=x ..=y a/b=z @" + std::to_string(kClock - 946684800));
    auto after = snapshot();
    // The result of 1 proves that the list was written, although none of its board ids could name
    // a file.
    EXPECT_EQ(after.erase("/Scores/com.test.game/boards.json"), 1u);
    expected.erase("/Scores/com.test.game/A.local");  // no board begins with "A"
    expected.erase("/Scores/com.test.game/boards.json");
    // With the two expected changes taken out of both sides, every other file must match byte for
    // byte.
    EXPECT_EQ(after, expected);
}

TEST_F(ScoresTest, TheGameLoadUploadsTheGamesWaitingFilesInOrderAndStopsAtAnError)
{
    struct Case {
        const char* name;
        int statusOfA;
        std::vector<std::string> posted;
        bool emptiedB;
    };
    // In the second row the service fails on A, so B must not be sent and its file keeps its
    // score.
    const Case cases[] = {
        {"all sent", 201, {"A", "B"}, true},
        {"stops at A", 500, {"A"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.route("POST", "games/com.test.game/boards/A/", [c](const qvtest::RecordedRequest&) {
            return qvtest::ServiceAnswer{c.statusOfA, c.statusOfA == 201
                                                          ? "{\"player\":\"p\",\"value\":1,\"rank\":1}"
                                                          : "{\"detail\":\"Try later.\"}"};
        });
        // The files are written anew for each row, because a successful run empties them.
        write("/Scores/com.test.game/A.local", "[\n" + entry(1, 1) + "\n]");
        write("/Scores/com.test.game/B.local", "[\n" + entry(2, 2) + "\n]");
        write("/Scores/com.test.game/C.local", "");                       // nothing waiting
        write("/Scores/com.other/A.local", "[\n" + entry(3, 3) + "\n]");  // another game's
        // The service keeps the requests of earlier rows, so this row's begin at this index.
        size_t before = service.requests().size();
        testing::internal::CaptureStdout();
        loadGame(kGame);  // the loader's call, without a callback
        std::vector<std::string> posted;
        EXPECT_TRUE(qvtest::waitUntil([&] {
            // The list is rebuilt at every poll, so the earlier poll's letters have to go first.
            posted.clear();
            auto all = service.requests();
            for (size_t i = before; i < all.size(); ++i)
                posted.push_back(all[i].path.substr(std::string("/api/v2/games/com.test.game/boards/").size(), 1));
            // In the second row this can hold as soon as A has been posted. The settling
            // afterwards leaves time for a wrong request for B to appear, which the comparison of
            // the posted boards would then catch.
            return posted.size() >= c.posted.size() && read("/Scores/com.test.game/B.local").empty() == c.emptiedB;
        }));
        settle();
        qv_loadQVX(nullptr, nullptr);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(posted, c.posted);
        // This run has no callback to tell, so the service's message is printed.
        if (c.statusOfA != 201) EXPECT_NE(printed.find("Try later.\n"), std::string::npos) << printed;
        EXPECT_FALSE(read("/Scores/com.other/A.local").empty());
    }
}

TEST_F(ScoresTest, TheUploadRunReportsToItsCallback)
{
    write("/Scores/com.test.game/A.local", "[\n" + entry(1, 1) + "\n]");
    write("/Scores/com.other/A.local", "[\n" + entry(3, 3) + "\n]");
    service.scoreboards("com.other", {{"A", "Alpha"}});
    EXPECT_FALSE(qv_sendCachedVESKGameScores("com.none", cachedHeard));
    // A null game id covers the folders of all games, and the whole run makes a single report: 1
    // for done, with no message.
    EXPECT_TRUE(qv_sendCachedVESKGameScores(nullptr, cachedHeard));  // every game's folder
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports->last(), "1|(null)");
    EXPECT_EQ(read("/Scores/com.other/A.local"), "");
    EXPECT_EQ(read("/Scores/com.test.game/A.local"), "");

    write("/Scores/com.test.game/A.local", "[\n" + entry(1, 1) + "\n]");
    service.route("POST", "games/com.test.game/boards/A/", [](const qvtest::RecordedRequest&) {
        return qvtest::ServiceAnswer{503, "{\"detail\":\"Down for maintenance.\"}"};
    });
    EXPECT_TRUE(qv_sendCachedVESKGameScores(kGame, cachedHeard));
    ASSERT_TRUE(waitReports(2));
    // A failed run reports 0 with the service's own text.
    EXPECT_EQ(reports->last(), "0|Down for maintenance.");

    // The game library deletes a game's scores with its data.
    qv_deleteVESKScores(kGame);
    EXPECT_FALSE(exists("/Scores/com.test.game"));
    // The other game's file was emptied by the first run but still exists, and the deletion must
    // not reach it.
    EXPECT_TRUE(exists("/Scores/com.other/A.local"));
}

TEST_F(ScoresTest, AnAnswerToAnEarlierLoadCallsNoCallback)
{
    // The answer is held until the callbacks have been cleared. The flag is
    // shared with the server's thread, which may still answer a request
    // after the test's own frame is gone.
    auto cleared = std::make_shared<std::atomic<bool>>(false);
    // The handler waits for the flag before answering. Request, clearing and release therefore
    // happen in that order, and the answer cannot overtake the clearing.
    service.route("GET", "games/com.test.game/boards/", [cleared](const qvtest::RecordedRequest&) {
        qvtest::waitUntil([&] { return cleared->load(); });
        return qvtest::ServiceAnswer{200, "[{\"board_id\":\"A\",\"name\":\"Alpha\"}]"};
    });
    qv_getVESKBoardList(kGame, boardsHeard, nullptr);
    qv_clearRunloopCallbacks();  // what a game load does
    cleared->store(true);
    // The answer is still written to the cache although its callback is gone. The file also shows
    // that the answer has arrived, so the count of 0 below is not just an early look.
    EXPECT_TRUE(qvtest::waitUntil([&] { return exists("/Scores/com.test.game/boards.json"); }));
    settle();
    EXPECT_EQ(reports->count(), 0u);
}

TEST_F(ScoresTest, AnswerDecoders)
{
    // A list that does not decode is no list; a score list keeps what came
    // before the error; a posted score must decode whole.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qv_vesk_parseBoardList("[{\"board_id\":\"A\",\"name\":"), nullptr);
    QVVESKScoresList* partial = qv_vesk_parseScoresList("[{\"rank\":1,\"value\":5,\"player\":\"p\"},{\"rank\":");
    EXPECT_EQ(qv_vesk_parsePostedScore("{\"player\":\"p\",\"value\":"), nullptr);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(partial, nullptr);
    // At least one, since the test leaves open whether the entry that breaks off is counted; only
    // the first entry is checked.
    ASSERT_GE(partial->count, 1u);
    EXPECT_EQ(partial->scores[0].value, 5);
    EXPECT_EQ(text(partial->scores[0].player), "p");
    qv_freeQVVESKScoresList(partial);
    EXPECT_NE(printed.find("/boards/"), std::string::npos);
    EXPECT_NE(printed.find("VESK Error listing scores: "), std::string::npos);
    EXPECT_NE(printed.find("VESK Error adding a score: "), std::string::npos);

    // Members of other kinds and names are ignored; the posted score is read
    // at depth 1 or 2.
    QVVESKBoardList* list = qv_vesk_parseBoardList("[{\"board_id\":7,\"name\":\"n\",\"x\":\"y\"},{\"board_id\":\"B\"}]");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2u);
    // The number 7 is not taken as a board id, so the id stays null, but the entry itself still
    // counts.
    EXPECT_EQ(list->boards[0].boardID, nullptr);
    EXPECT_EQ(text(list->boards[1].boardID), "B");
    qv_freeBoardList(list);
    // The score sits one level down here, inside a "score" member, and is found there just the
    // same.
    QVVESKScore* nested = qv_vesk_parsePostedScore("{\"score\":{\"player\":\"p\",\"value\":3,\"rank\":2}}");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->rank, 2);
    EXPECT_EQ(nested->value, 3);
    qv_freeQVVESKScore(nested);
}

}  // namespace
