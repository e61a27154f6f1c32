// The network and scoreboard tables as a C game sees them: the probe game
// talks to loopback servers through the host's network driver, and the test
// thread runs device frames (and with them the run loop) while it waits.
#include <chrono>
#include <thread>

#include "api/c/capi_types.h"
#include "api/gameapi.h"
#include "base/system_reads.h"
#include "loopback_servers.h"
#include "net/http.h"
#include "net/tcp.h"
#include "platform/network.h"
#include "qvfiles/qvfiles.h"
#include "substitute_service.h"
#include "system/account.h"
#include "probe_fixture.h"
#include "system/access.h"

namespace {

class ProbeNetwork : public ProbeGame {
protected:
    void SetUp() override
    {
        ProbeGame::SetUp();
        // Decided before any game runs: every game may use the network.
        qv_setDefaultAccess(kAccessAllowed);
    }

    void TearDown() override
    {
        ProbeGame::TearDown();
        qv_network_stop();
        qv_setDefaultAccess(kAccessAsk);
    }

    // Frames until the condition holds over the log (false after 20 s).
    template <typename Condition>
    static bool frameUntil(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            sim_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    static void idle(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            sim_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The probe's lines that start with the prefix, in order.
    static std::vector<std::string> linesFrom(const hosttest::LogCapture& log, const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& [level, text] : log.lines())
            if (text.rfind(prefix, 0) == 0) out.push_back(text);
        return out;
    }

    // Everything the probe logged but its frame lines, for failure messages.
    static std::string dump(const hosttest::LogCapture& log)
    {
        std::string out;
        for (const auto& [level, text] : log.lines())
            if (text != "update") out += text + "\n";
        return out;
    }

    static bool anyOffThread(const hosttest::LogCapture& log) { return !linesFrom(log, "offthread=").empty(); }
};

// Two responses on one kept-alive connection, each with its own header.
qvtest::RawAnswer keptAliveAnswer(int request)
{
    const std::string body = "reply" + std::to_string(request);
    return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Probe: " + std::to_string(request) +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
                             false, 2};
}

TEST(NetErrToESPErr, MapsNetworkErrorsToTheOlderWifiNumbers)
{
    const struct {
        int error;
        int expected;
    } cases[] = {{0, 0},   {-1, 1},  {-9, 9},  {-17, 17}, {-18, 8}, {-19, 6},
                 {-20, 6}, {-21, 6}, {-22, 6}, {-23, 6},  {5, 6}};
    for (const auto& c : cases) EXPECT_EQ(netErrToESPErr(c.error), c.expected) << c.error;
}

TEST_F(ProbeNetwork, KeptAliveConnectionDeliversEachResponsesHeadersOnceOnTheMainThread)
{
    qvtest::RawServer server([](const std::string&, int, int request) { return keptAliveAnswer(request); });
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", ("httpheaders:" + std::to_string(server.port())).c_str()), 0);
    auto r = results(log);
    EXPECT_EQ(r["http_new"], "ok");
    EXPECT_EQ(r["http_userdata"], "kept");
    EXPECT_EQ(r["http_get"], "0,0");
    ASSERT_TRUE(frameUntil([&] { return results(log)["complete"] == "2"; })) << dump(log);
    idle(100);
    EXPECT_EQ(linesFrom(log, "header "), (std::vector<std::string>{"header X-Probe: 0", "header X-Probe: 1"}));
    EXPECT_EQ(linesFrom(log, "headersreceived="),
              (std::vector<std::string>{"headersreceived=1", "headersreceived=2"}));
    EXPECT_EQ(results(log)["complete"], "2");
    EXPECT_FALSE(anyOffThread(log)) << linesFrom(log, "offthread=")[0];
    EXPECT_EQ(server.connections(), 1);
}

// Many headers arriving in pieces on a kept-alive connection while the game
// thread takes them: each reaches the game once, in order (the
// ThreadSanitizer run covers the hand-over between the threads).
TEST_F(ProbeNetwork, ManyHeadersOfKeptAliveResponsesReachTheGameOnceInOrder)
{
    constexpr int kHeaders = 120;
    qvtest::RawServer server([](const std::string&, int, int request) {
        qvtest::RawAnswer answer{{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"}, false, 1};
        for (int i = 0; i < kHeaders; i += 10) {
            std::string piece;
            for (int j = i; j < i + 10; ++j)
                piece += "X-H" + std::to_string(j) + ": " + std::to_string(request) + "\r\n";
            answer.pieces.push_back(piece);
        }
        answer.pieces.push_back("Content-Length: 2\r\n\r\nok");
        return answer;
    });
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", ("httpheaders:" + std::to_string(server.port())).c_str()), 0);
    ASSERT_TRUE(frameUntil([&] { return results(log)["complete"] == "2"; })) << dump(log);
    idle(100);
    std::vector<std::string> expected;
    for (int request = 0; request < 2; ++request)
        for (int i = 0; i < kHeaders; ++i)
            expected.push_back("header X-H" + std::to_string(i) + ": " + std::to_string(request));
    EXPECT_EQ(linesFrom(log, "header "), expected);
    EXPECT_FALSE(anyOffThread(log));
}

TEST_F(ProbeNetwork, OnlyAHeadersReceivedCallbackGetsOneCallPerResponseAndNoHeaders)
{
    qvtest::RawServer server([](const std::string&, int, int request) { return keptAliveAnswer(request); });
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", ("httpquiet:" + std::to_string(server.port())).c_str()), 0);
    ASSERT_TRUE(frameUntil([&] { return linesFrom(log, "headersreceived=").size() == 2; }));
    idle(100);
    EXPECT_EQ(linesFrom(log, "headersreceived=").size(), 2u);
    EXPECT_TRUE(linesFrom(log, "header ").empty());
    EXPECT_TRUE(linesFrom(log, "response ").empty());
    EXPECT_FALSE(anyOffThread(log));
}

TEST_F(ProbeNetwork, ResponseCallbackWaitsForTheGamesReadBeforeItRunsAgain)
{
    // A body in eight pieces well apart: without the pause every piece
    // would notify the game.
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n"};
    for (int i = 0; i < 8; ++i) pieces.push_back(std::string(500, char('a' + i)));
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces, true, 30}; });
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", ("http:" + std::to_string(server.port())).c_str()), 0);
    ASSERT_TRUE(frameUntil([&] { return !linesFrom(log, "complete=").empty(); }));
    idle(100);
    // The first response, up to its completion.
    int bytes = 0;
    bool readSinceNotice = true;
    for (const std::string& line : linesFrom(log, "")) {
        if (line == "complete=1") break;
        if (line.rfind("response ", 0) == 0) {
            EXPECT_TRUE(readSinceNotice) << "a second notice before the game read: " << line;
            readSinceNotice = false;
        } else if (line.rfind("read ", 0) == 0) {
            readSinceNotice = true;
            bytes += std::stoi(line.substr(5));
        }
    }
    EXPECT_GE(linesFrom(log, "response ").size(), 2u) << dump(log);
    EXPECT_EQ(bytes, 4000) << dump(log);
    EXPECT_FALSE(anyOffThread(log));
}

// The game lets go of its connection while notices for it are still queued
// (in its response callback) or from its closed callback: the queued
// notices hold their own reference, so they still find the game's record
// (ASan reports any use after free).
TEST_F(ProbeNetwork, ReleasingTheConnectionInACallbackLeavesTheQueuedNoticesSound)
{
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"}, true, 2};
    });
    for (const char* group : {"httprelease1:", "httprelease2:"}) {
        makeProbe("/Games/Probe.qvx", "com.example.probe");
        hosttest::LogCapture log;
        ASSERT_EQ(load("/Games/Probe.qvx", (group + std::to_string(server.port())).c_str()), 0);
        ASSERT_TRUE(frameUntil([&] { return results(log).count("closed") && results(log).count("released"); }))
            << group << "\n" << dump(log);
        idle(100);
        EXPECT_EQ(linesFrom(log, "closed=").size(), 1u) << group;
        EXPECT_EQ(results(log)["closed"].substr(results(log)["closed"].find(',')), ",kept") << group;
        EXPECT_FALSE(anyOffThread(log)) << group;
    }
}

// A system game's older Wi-Fi requests: the simple ones hand over status,
// body, its length twice and the game's userdata; the chunked one calls the
// response, header and completion callbacks the game's record holds.
TEST_F(ProbeNetwork, SystemGameOlderWifiRequestsReachTheServer)
{
    qvtest::RawServer server([](const std::string& request, int, int) {
        std::string body = request.rfind("GET /get ", 0) == 0 ? "got" : request.rfind("POST", 0) == 0 ? "posted" : "chunks";
        return qvtest::RawAnswer{{"HTTP/1.1 201 Created\r\nX-Kind: " + body + "\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body},
                                 true, 2};
    });
    makeProbe("/System/Probe.qvx", "com.example.system");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/System/Probe.qvx", ("wifi:" + std::to_string(server.port())).c_str()), 0);
    EXPECT_EQ(results(log)["wifi_started"], "0,0,0");
    ASSERT_TRUE(frameUntil([&] {
        auto r = results(log);
        return r.count("wifi_get") && r.count("wifi_post") && r.count("chunk_complete");
    })) << dump(log);
    auto r = results(log);
    EXPECT_EQ(r["wifi_get"], "201,got,3,3,tag");
    EXPECT_EQ(r["wifi_post"], "201,posted,6,6,tag");
    EXPECT_EQ(r["chunk_header"], "X-Kind:chunks");
    EXPECT_EQ(r["chunk_complete"], "201,tag");
    EXPECT_EQ(r["chunk_response"].rfind("201,", 0), 0u) << r["chunk_response"];
    bool sawPostBody = false, sawHeader = false;
    for (const std::string& request : server.requests()) {
        if (request.rfind("POST /post ", 0) == 0) sawPostBody = request.find("\r\n\r\na=1&b=2") != std::string::npos;
        if (request.rfind("GET /get ", 0) == 0) sawHeader = request.find("X-Probe: yes\r\n") != std::string::npos;
    }
    EXPECT_TRUE(sawPostBody);
    EXPECT_TRUE(sawHeader);
}

// The chunked request's response callback: a game that takes the data gets
// every piece; one that answers 0 ends the request at the first; one without
// a response callback consumes nothing and still hears the request end.
TEST_F(ProbeNetwork, ChunkedWifiResponseThatTheGameRefusesEndsTheRequest)
{
    qvtest::RawServer server([](const std::string& request, int, int) {
        if (request.rfind("GET /chunked ", 0) != 0)
            return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true, 2};
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "abc", "def"}, true, 60};
    });
    const struct {
        const char* group;
        const char* responses;
    } cases[] = {{"wifi:", "2"}, {"wifistop:", "1"}, {"wifinoresp:", ""}};
    for (const auto& c : cases) {
        makeProbe("/System/Probe.qvx", "com.example.system");
        hosttest::LogCapture log;
        ASSERT_EQ(load("/System/Probe.qvx", (c.group + std::to_string(server.port())).c_str()), 0);
        ASSERT_TRUE(frameUntil([&] { return results(log).count("chunk_complete"); })) << c.group << dump(log);
        idle(200);
        EXPECT_EQ(results(log)["chunk_responses"], c.responses) << c.group << dump(log);
    }
}

// The service is not reachable here, so the board's cached list answers:
// a 30100 game reads its entries 24 bytes apart (the last 8 zero), every
// later one 16. The probe frees the list it got (each name once, or ASan
// reports it).
TEST_F(ProbeNetwork, ScoresListEntriesFollowTheGamesVersion)
{
    const struct {
        int qvxversion;
        const char* group;
    } cases[] = {{30100, "scores24:top"}, {30101, "scores:top"}};
    for (const auto& c : cases) {
        makeProbe("/Games/Probe.qvx", "com.example.probe", c.qvxversion);
        hosttest::makeFolder(disk + "/Scores/com.example.probe");
        hosttest::writeFile(disk + "/Scores/com.example.probe/top.list",
                            "[{\"rank\":1,\"value\":90,\"player\":\"ann\"},"
                            "{\"rank\":2,\"value\":70,\"player\":\"bob\"},"
                            "{\"rank\":3,\"value\":50,\"player\":\"cy\"}]");
        hosttest::LogCapture log;
        ASSERT_EQ(load("/Games/Probe.qvx", c.group), 0);
        EXPECT_EQ(results(log)["scores_started"], "1,1,1");
        EXPECT_TRUE(linesFrom(log, "scores=").empty()) << "only on a later frame";
        ASSERT_TRUE(frameUntil([&] { return !linesFrom(log, "scores=").empty(); })) << dump(log);
        EXPECT_EQ(results(log)["scores"], "3,1:90:ann:0;2:70:bob:0;3:50:cy:0;,(null)") << c.qvxversion;
        EXPECT_FALSE(anyOffThread(log));
    }
}

// The scoreboard table against the substitute web service: the board list,
// the personal best of the account's player and an added score reach the
// game as the header's records, on the game's thread.
TEST_F(ProbeNetwork, ScoreboardsReachTheWebService)
{
    qvtest::SubstituteService service;
    service.scoreboards("com.example.probe", {{"top", "Top Scores"}, {"daily", "Daily"}});
    service.addScore("com.example.probe", "top", qvtest::SubstituteService::kPlayer, 70);
    service.addScore("com.example.probe", "top", "rival", 90);
    service.install();
    qv_setSerialNumber("QV01-000001");
    qv_setAccessToken("device-token-1");
    hosttest::makeFolder(disk + "/System/Data");
    hosttest::writeFile(disk + "/System/Data/cachedAccountInfo.json",
                        std::string("{\"username\":\"") + qvtest::SubstituteService::kPlayer + "\"}");
    qv_clearPlayerId();
    qv_loadPlayerId();
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "scoresvc:top"), 0);
    EXPECT_EQ(results(log)["service_started"], "1,1");
    const bool answered = frameUntil([&] { return results(log).count("added") != 0; });
    auto r = results(log);
    qvtest::SubstituteService::uninstall();
    qv_setAccessToken(nullptr);
    qv_clearPlayerId();
    ASSERT_TRUE(answered) << dump(log);
    EXPECT_EQ(r["boardlist"], "top:Top Scores;daily:Daily;,(null)");
    EXPECT_EQ(r["best"], std::string("2:70:") + qvtest::SubstituteService::kPlayer + ":top,(null)");
    EXPECT_EQ(r["add_started"], "1");
    EXPECT_EQ(r["added"], std::string("3:42:") + qvtest::SubstituteService::kPlayer + ":top,(null)");
    EXPECT_FALSE(anyOffThread(log));
    ASSERT_FALSE(service.requestsTo("games/com.example.probe/boards/top/").empty());
    for (const qvtest::RecordedRequest& request : service.requests())
        EXPECT_TRUE(service.authorized(request)) << request.method << " " << request.path;
}

// The video-stream table over the game's own HTTP connection: the stream
// takes the response and draws its frame; meanwhile the connection's C
// callbacks stay quiet (the header callback hears nothing) and its userdata
// reads null; freeing the stream gives both back to the game.
TEST_F(ProbeNetwork, AVideoStreamPlaysTheGamesHTTPConnectionAndGivesItBack)
{
    qvfiles::Bytes image(size_t(50) * 240, 0xFF);
    for (int y = 36; y < 44; ++y) std::fill_n(image.begin() + y * 50, 50, 0);
    qvfiles::Bytes stream = qvfiles::streamTimingPacket(0);
    const qvfiles::Bytes frame = qvfiles::streamVideoPacket(qvfiles::FrameType::Key, qvfiles::deflateBytes(image));
    stream.insert(stream.end(), frame.begin(), frame.end());
    const std::string body(stream.begin(), stream.end());
    qvtest::RawServer server([body](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nX-Stream: 1\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\n\r\n" + body},
                                 false, 2};
    });
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", ("streamhttp:" + std::to_string(server.port())).c_str()), 0);
    auto r = results(log);
    EXPECT_EQ(r["streamhttp_get"], "0");
    EXPECT_EQ(r["streamhttp_lent"], "null");
    ASSERT_TRUE(frameUntil([&] { return results(log).count("streamhttp_released") != 0; })) << dump(log);
    r = results(log);
    EXPECT_EQ(r["streamread"], std::to_string(body.size()));
    EXPECT_EQ(r["streamframe"], "1:0,0") << "white above the bar, black on it; no header reached the game";
    EXPECT_EQ(r["streamhttp_back"], "kept");
    EXPECT_EQ(r.count("streamclosed") == 0 || r["streamclosed"] == "kept", true) << r["streamclosed"];
    EXPECT_FALSE(anyOffThread(log));
}

// The system table's server time from the substitute service over TLS with
// the token, on a later frame; a request of one game never reaches the
// next one: the load clears the callback and the pending answer is dropped.
TEST_F(ProbeNetwork, ServerTimeComesFromTheWebServiceThroughTheRunLoop)
{
    qvtest::SubstituteService service;
    service.install();
    qv_setAccessToken("device-token-1");
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
    static std::vector<std::string> answers;
    answers.clear();
    auto callback = [](const char* time, const char* error) {
        answers.push_back(std::string(time ? time : "(null)") + "|" + (error ? error : "(null)"));
    };
    qv_capi->system->getServerTime(callback);
    EXPECT_TRUE(answers.empty()) << "only on a later frame";
    const bool answered = frameUntil([] { return !answers.empty(); });

    qv_capi->system->getServerTime(callback);
    ASSERT_TRUE(frameUntil([&] { return service.requestsTo("device/utctime/").size() == 2; }));
    ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
    // The queue answers in order: once the new game's answer is in, the
    // earlier load's has come and gone.
    qv_capi->system->getServerTime(callback);
    const bool answeredAgain = frameUntil([] { return answers.size() >= 2; });
    qvtest::SubstituteService::uninstall();
    qv_setAccessToken(nullptr);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(answeredAgain);
    const std::string time = std::string(qvtest::SubstituteService::kServerTime) + "|(null)";
    EXPECT_EQ(answers, (std::vector<std::string>{time, time})) << "the earlier load's answer is dropped";
    auto requests = service.requestsTo("device/utctime/");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(service.authorized(requests[0]));
}

// A board id the web-service client refuses still ends in the game's
// callback, with the error text, on a later frame; so does the board list.
TEST_F(ProbeNetwork, RefusedScoreRequestsStillCallBackOnALaterFrame)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "scores:top"), 0);
    EXPECT_TRUE(linesFrom(log, "refused=").empty());
    ASSERT_TRUE(frameUntil([&] {
        auto r = results(log);
        return r.count("refused") && r.count("boards") && r.count("scores");
    })) << dump(log);
    auto r = results(log);
    EXPECT_EQ(r["refused"].rfind("null,", 0), 0u) << r["refused"];
    EXPECT_NE(r["refused"], "null,(null)") << "the callback carries the error text";
    EXPECT_EQ(r["boards"].rfind("null,", 0), 0u) << "no service and no cached boards: " << r["boards"];
    EXPECT_FALSE(anyOffThread(log));
}

// Answers to a game's requests never reach the next game loaded.
TEST_F(ProbeNetwork, ScoreAnswersOfAnEarlierLoadAreDropped)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    makeProbe("/Games/Other.qvx", "com.example.other");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/Games/Probe.qvx", "scores:top"), 0);
    ASSERT_EQ(load("/Games/Other.qvx", "events"), 0);
    idle(300);
    EXPECT_TRUE(linesFrom(log, "scores=").empty()) << dump(log);
    EXPECT_TRUE(linesFrom(log, "refused=").empty());
    EXPECT_TRUE(linesFrom(log, "boards=").empty());
}

// Slots 4 to 6 of the network table are there while a system game runs and
// null again for the next game.
TEST_F(ProbeNetwork, OlderWifiSlotsFollowTheRunningGame)
{
    makeProbe("/System/Probe.qvx", "com.example.system");
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    hosttest::LogCapture log;
    ASSERT_EQ(load("/System/Probe.qvx", "events"), 0);
    qv_keyPressed('w');
    EXPECT_EQ(results(log)["wifi"], "set,set,set");
    ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
    qv_keyPressed('w');
    EXPECT_EQ(results(log)["wifi"], "null,null,null");
}

// A connection whose pending count went below 0 reports none pending.
TEST_F(ProbeNetwork, NegativeSentBytesPendingReadsAsZero)
{
    makeProbe("/Games/Probe.qvx", "com.example.probe");
    ASSERT_EQ(load("/Games/Probe.qvx", "events"), 0);
    const qv_tcp* tcp = qv_capi->network->tcp;
    TCPConnection* connection = tcp->newConnection("127.0.0.1", 9, 0);
    ASSERT_NE(connection, nullptr);
    const int pending[][2] = {{-5, 0}, {0, 0}, {12, 12}};
    for (const auto& p : pending) {
        connection->sentBytesPending.store(p[0]);
        EXPECT_EQ(tcp->getSentBytesPending(connection), p[1]) << p[0];
    }
    int mine = 0;
    tcp->setUserdata(connection, &mine);
    EXPECT_EQ(tcp->getUserdata(connection), &mine);
    tcp->release(connection);
}

}  // namespace
