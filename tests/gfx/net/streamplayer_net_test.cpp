// One ".qws" stream played from a file, from an HTTP response of a
// loopback server and from a raw TCP connection, through the runtime's HTTP
// and TCP clients on the host's network driver: the same video frames and
// the same audio from all three. The test thread is the game thread (it
// runs the run loop and the mixer's blocks).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/streamplayer.h"
#include "loopback_servers.h"
#include "net/http.h"
#include "net/tcp.h"
#include "net_fixture.h"
#include "stream_fixture.h"
#include "temp_dir.h"

namespace {

using streamtest::Bytes;

std::string fixture(const std::string& name) { return std::string(QV_MP3_FIXTURES) + "/" + name; }

// Handed to streamtest::play so that the run loop turns during network playback. Playing from a
// file needs none of this, so fromFile passes an empty function.
void pump() { callRunloopCallbacks(); }

// The answer's pieces: the bytes cut every 1,500.
std::vector<std::string> pieces(const std::string& head, const Bytes& bytes)
{
    // The head travels as a piece of its own. An empty one is left out, so a raw TCP answer begins
    // directly with stream bytes.
    std::vector<std::string> out;
    if (!head.empty()) out.push_back(head);
    // The last piece takes what is left: 3,200 bytes give 1,500, 1,500 and 200. No bytes give no
    // piece.
    for (size_t at = 0; at < bytes.size(); at += 1500)
        out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + at, std::min<size_t>(1500, bytes.size() - at));
    return out;
}

// Holds one generated stream and the player that receives it over the network. A test connects the
// player, calls play() and hands the result to expectSameAsFile, which plays the same bytes from
// disk for comparison.
class StreamNetwork : public qvtest::NetworkFixture {
protected:
    void SetUp() override
    {
        NetworkFixture::SetUp();
        SoundLib_init();
        SoundLib_setHooks(nullptr);
        // Audio is compared sample by sample, so network and file playback must be mixed at the
        // same rate.
        SoundLib_setSampleRate(44100);
        SoundLib_reset();
        stream = streamtest::audioVideoStream(
            streamtest::mp3Frames(streamtest::readFile(fixture("tone-stereo-44100.mp3"))));
        player = newLCDStreamPlayer();
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed before there was a player. Otherwise the player
        // goes first, while the sound library and the network are still up.
        if (player != nullptr) {
            LCDStreamPlayer_deinit(player);
            qv_free(player);
        }
        SoundLib_reset();
        NetworkFixture::TearDown();
    }
    streamtest::Playback play() { return streamtest::play(player, stream.bytes.size(), streamtest::kVideoFrames, pump); }

    // The same stream from a file, with a player of its own.
    streamtest::Playback fromFile()
    {
        qvtest::TempDir disk;
        qvtest::useDiskFolder(disk.path());
        EXPECT_TRUE(qvfiles::writeFile(disk.path() + "/s.qws", stream.bytes));
        SDFileHandle* file = sd_open("/s.qws", kSDOpenRead | kSDOpenRaw);
        EXPECT_NE(file, nullptr);
        LCDStreamPlayer* own = newLCDStreamPlayer();
        LCDStreamPlayer_setFile(own, file);
        streamtest::Playback p = streamtest::play(own, stream.bytes.size(), streamtest::kVideoFrames, [] {});
        // The player reads from the file, so it is shut down before the file is closed. Closing
        // stays with the caller.
        LCDStreamPlayer_deinit(own);
        qv_free(own);
        sd_close(file);
        return p;
    }

    void expectSameAsFile(const streamtest::Playback& got)
    {
        // The reference is itself checked against the frame count and the generated images, so two
        // playbacks that are wrong in the same way do not pass. Its audio has no such outside
        // check.
        streamtest::Playback reference = fromFile();
        EXPECT_EQ(reference.framesTaken, streamtest::kVideoFrames);
        EXPECT_EQ(reference.frames, stream.images);
        EXPECT_EQ(got.framesTaken, streamtest::kVideoFrames);
        EXPECT_TRUE(got.frames == reference.frames);
        // Compared separately so that a failure shows both lengths.
        EXPECT_EQ(got.audio.size(), reference.audio.size());
        EXPECT_TRUE(got.audio == reference.audio);
    }

    streamtest::Stream stream;
    LCDStreamPlayer* player = nullptr;
};

TEST_F(StreamNetwork, HTTPResponseGivesTheFileStreamsFramesAndAudio)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stream.bytes.size()) + "\r\n\r\n";
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces(head, stream.bytes), true, 2}; });
    HTTPConnection* http = qv_http_new("127.0.0.1", server.port(), 0);
    LCDStreamPlayer_setHTTPConnection(player, http);
    qv_http_release(http);  // the player holds it
    // Sent only after the player has the connection, so the player is in place before any answer
    // arrives. The pointer stays usable after the release above because of the player's own hold.
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/s.qws", nullptr, 0, nullptr, 0), 0);
    streamtest::Playback got = play();
    // Counts the body alone, without the response head.
    EXPECT_EQ(LCDStreamPlayer_getBytesRead(player), int(stream.bytes.size()));
    expectSameAsFile(got);
}

TEST_F(StreamNetwork, TCPConnectionGivesTheFileStreamsFramesAndAudio)
{
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces("", stream.bytes), true, 2}; });
    TCPConnection* tcp = qv_tcp_new("127.0.0.1", server.port(), 0);
    // 1 stands for no answer yet. The callback replaces it with the error code, 0 on success, and
    // the test polls it.
    std::atomic<int> opened{1};
    ASSERT_EQ(qv_tcp_open(
                  tcp, [](TCPConnection*, int error, void* result) { static_cast<std::atomic<int>*>(result)->store(error); },
                  &opened),
              0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return opened.load() != 1; }));
    // The wait above fails on a timeout, this check on a refused connection.
    ASSERT_EQ(opened.load(), 0);
    // The player gets the connection before the request goes out, so the stream's first bytes
    // cannot come too early for it.
    LCDStreamPlayer_setTCPConnection(player, tcp);
    qv_tcp_release(tcp);
    const char request[] = "PLAY\r\n\r\n";
    // The length leaves out the string's closing zero byte.
    ASSERT_GE(qv_tcp_send(tcp, request, sizeof request - 1), 0);
    streamtest::Playback got = play();
    EXPECT_EQ(player->tcpReadError, 0);
    EXPECT_EQ(LCDStreamPlayer_getBytesRead(player), int(stream.bytes.size()));
    expectSameAsFile(got);
}

TEST_F(StreamNetwork, HTTPErrorStatusAddsNothing)
{
    // The error body is the start of the real stream, so a player that ignored the status would
    // have valid data to read.
    const std::string body(reinterpret_cast<const char*>(stream.bytes.data()), 600);
    qvtest::RawServer server([&](const std::string&, int, int) {
        return qvtest::RawAnswer{{"HTTP/1.1 404 Not Found\r\nContent-Length: 600\r\n\r\n", body}, true, 2};
    });
    HTTPConnection* http = qv_http_new("127.0.0.1", server.port(), 0);
    LCDStreamPlayer_setHTTPConnection(player, http);
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/s.qws", nullptr, 0, nullptr, 0), 0);
    // All 600 bytes must be waiting first. Otherwise the zero counts below could just mean that
    // nothing had arrived.
    ASSERT_TRUE(qvtest::waitUntil([&] { return qv_http_getBytesAvailable(http) == 600; }));
    // Gives the player twenty chances to take the data, each after a turn of the run loop.
    for (int i = 0; i < 20; ++i) {
        pump();
        LCDStreamPlayer_update(player);
    }
    EXPECT_EQ(qv_http_getRepsonseStatus(http), 404);
    EXPECT_EQ(LCDStreamPlayer_getBytesRead(player), 0);
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 0);
    // Released last here, since the test still asks the connection for its status.
    qv_http_release(http);
}

}  // namespace
