// How long a connection lives for a game: through a request the game no
// longer refers to, not into the next game, and as the source of a file
// player.
#include <fstream>
#include <iterator>

#include "loopback_servers.h"
#include "net_game_fixture.h"

namespace {

// Runs connections against local servers whose answers are cut into pieces or held back, so that a
// collection, a reload or a playback falls in the middle of a request. The tests step the game
// with frameUntil or idle and read the outcome from Lua globals.
class ConnectionLifetime : public NetGame {};

TEST_F(ConnectionLifetime, DroppedObjectLivesUntilItsRequestEnds)
{
    qvtest::RawServer server([](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "ab", "cd", "ef"}, true, 60};
    });
    // The weak value does not keep the connection alive, and the callback takes it as x instead of
    // capturing c, so after the do block the game's own code holds no reference to it.
    ASSERT_EQ(run("weak = setmetatable({}, {__mode = 'v'}) "
                  "do local c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "  weak.c = c "
                  "  c:setRequestCompleteCallback(function(x) completed = x:getResponseStatus() end) "
                  "  assert(c:get('/slow')) end "
                  "collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(eval("weak.c ~= nil"), "true");
    ASSERT_TRUE(frameUntil("completed ~= nil"));
    EXPECT_EQ(eval("completed"), "200");
    // Once the connection has closed nothing holds the object any more.
    ASSERT_TRUE(frameUntil([&] {
        // Collects again on every poll, since the object may be let go some frames after the
        // complete callback.
        run("collectgarbage() collectgarbage()");
        return eval("weak.c") == "nil";
    }));
}

TEST_F(ConnectionLifetime, ReloadMidRequestDeliversNothingToTheNextGame)
{
    // Holds the answer back until the reload is done. It is declared before the server and so
    // destroyed after it, which keeps the handler's reference valid.
    std::atomic<bool> release{false};
    qvtest::RawServer server([&](const std::string&, int, int) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return qvtest::RawAnswer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"}, true, 20};
    });
    const std::string code = "c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) +
                             ") "
                             "c:setRequestCallback(function() calls = (calls or 0) + 1 end) "
                             "c:setHeadersReadCallback(function() calls = (calls or 0) + 1 end) "
                             "c:setRequestCompleteCallback(function() calls = (calls or 0) + 1 end) "
                             "c:setConnectionClosedCallback(function() calls = (calls or 0) + 1 end) "
                             "assert(c:get('/held'))";
    ASSERT_EQ(run(code), "");
    // Without this wait the reload could come before the request had reached the server.
    ASSERT_TRUE(frameUntil([&] { return server.requests().size() == 1; }));
    load();
    // The new game makes a connection of its own, which gets the same
    // callbacks' names; only the answers to its own request may reach it.
    ASSERT_EQ(run("calls = 0"), "");
    release = true;
    idle(400);
    EXPECT_EQ(eval("calls"), "0");
    EXPECT_EQ(error(), "(none)");
}

TEST_F(ConnectionLifetime, FilePlayerPlaysTheServedFile)
{
    std::ifstream in(std::string(QV_MP3_FIXTURES) + "/tone-stereo-44100.mp3", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The streamed half waits for more than 4000 available bytes, which a shorter file could never
    // supply.
    ASSERT_GT(file.size(), 4000u);
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n"};
    for (size_t at = 0; at < file.size(); at += 1500) pieces.push_back(file.substr(at, 1500));
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces, true, 1}; });
    std::filesystem::create_directories(disk.path() + "/Games/Net.qvx");
    std::ofstream(disk.path() + "/Games/Net.qvx/tone.mp3", std::ios::binary) << file;

    // The same file from the disk, for what its frames sound like.
    auto renderLeft = [&](const std::string& make, size_t frames) {
        SoundLib_reset();
        EXPECT_EQ(run(make + " assert(fp:play())"), "");
        std::vector<int32_t> left, mix(512);
        for (int b = 0; b < 6000 && left.size() < frames; ++b) {
            std::fill(mix.begin(), mix.end(), 0);
            SoundLib_update();
            SoundLib_render(mix.data(), 256);
            // The two channels are interleaved, so the left sample of frame i is at 2 * i. Zeros
            // before the first sound are dropped, so a late start does not matter, but later ones
            // are kept: 0, 0, 5, 0, 7 gives 5, 0, 7. A gap in the stream would therefore show in
            // the comparison.
            for (int i = 0; i < 256; ++i)
                if (mix[2 * size_t(i)] != 0 || !left.empty()) left.push_back(mix[2 * size_t(i)]);
            // A game frame after each block, with a short real sleep, gives the server's thread
            // time to deliver while the player runs.
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        run("fp:stop() fp = nil collectgarbage()");
        // Samples are added a block at a time, and 8000 is no multiple of 256, so the surplus is
        // cut to compare equal lengths.
        if (left.size() > frames) left.resize(frames);
        return left;
    };
    const std::vector<int32_t> local = renderLeft("fp = quorvane.sound.fileplayer.new('tone.mp3')", 8000);
    ASSERT_EQ(local.size(), 8000u);
    ASSERT_EQ(run("c = quorvane.network.http.new('127.0.0.1', " + port(server.port()) + ") "
                  "c:setReadBufferSize(131072) assert(c:get('/tone.mp3'))"),
              "");
    ASSERT_TRUE(frameUntil("c:getBytesAvailable() > 4000"));
    const std::vector<int32_t> streamed = renderLeft("fp = quorvane.sound.fileplayer.new(c, 11025)", 8000);
    ASSERT_EQ(streamed.size(), 8000u);
    EXPECT_EQ(streamed, local);
    // Another class's object is no HTTP source.
    EXPECT_NE(run("quorvane.sound.fileplayer.new(quorvane.network.tcp.new('127.0.0.1', 1))").find("string expected"),
              std::string::npos);
}

}  // namespace
