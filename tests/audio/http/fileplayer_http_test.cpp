// A file player streaming an MP3 file from a loopback HTTP server through
// the runtime's HTTP client on the host's network driver; the test thread
// runs the mixer's blocks as the audio thread does.
#include <gtest/gtest.h>

#include <mpg123.h>

#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "audio/audio.h"
#include "audio/http_reads.h"
#include "loopback_servers.h"
#include "net/http.h"
#include "net_fixture.h"

namespace {

// The file player's copy of the HTTP declarations matches the client's.
static_assert(std::is_same_v<decltype(&qv_http_read), int (*)(HTTPConnection*, void*, size_t)>);
static_assert(std::is_same_v<decltype(&qv_http_getBytesAvailable), size_t (*)(HTTPConnection*)>);

std::string fixture(const std::string& name) { return std::string(QV_MP3_FIXTURES) + "/" + name; }

class FilePlayerHTTPTest : public qvtest::NetworkFixture {};

TEST_F(FilePlayerHTTPTest, StreamFromTheLoopbackServerPlays)
{
    std::ifstream in(fixture("tone-stereo-44100.mp3"), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 4000u);
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n"};
    for (size_t at = 0; at < file.size(); at += 1500) pieces.push_back(file.substr(at, 1500));
    qvtest::RawServer server([&](const std::string&, int, int) { return qvtest::RawAnswer{pieces, true, 2}; });

    // What libmpg123 alone makes of the file.
    std::vector<int16_t> reference;
    {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0.0);
        ASSERT_EQ(mpg123_open(h, fixture("tone-stereo-44100.mp3").c_str()), MPG123_OK);
        unsigned char buf[8192];
        size_t done = 0;
        int r;
        do {
            r = mpg123_read(h, buf, sizeof buf, &done);
            reference.insert(reference.end(), reinterpret_cast<int16_t*>(buf), reinterpret_cast<int16_t*>(buf) + done / 2);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_delete(h);
    }

    SoundLib_init();
    SoundLib_setHooks(nullptr);
    SoundLib_setSampleRate(44100);
    SoundLib_reset();
    HTTPConnection* http = qv_http_new("127.0.0.1", server.port(), 0);
    ASSERT_EQ(qv_http_requestPath(http, "GET", "/tone.mp3", nullptr, 0, nullptr, 0), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qv_http_getBytesAvailable(http) > 0; }));

    FilePlayer player;
    FilePlayer_init(&player);
    player.source.refCount = -1;
    FilePlayer_setHTTPConnection(&player, http, 44100 / 4);
    qv_http_release(http);  // the player holds it
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);

    std::vector<int32_t> left;
    std::vector<int32_t> mix(512);
    const size_t want = reference.size() / 2;
    for (int b = 0; b < 4000 && left.size() < want; ++b) {
        std::fill(mix.begin(), mix.end(), 0);
        SoundLib_update();
        SoundLib_render(mix.data(), 256);
        // Blocks that found nothing buffered yet are skipped (underruns).
        for (int i = 0; i < 256; ++i)
            if (mix[2 * static_cast<size_t>(i)] != 0 || !left.empty()) left.push_back(mix[2 * static_cast<size_t>(i)]);
        callRunloopCallbacks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(left.size(), want / 2);
    // The first sounding frame of the reference lines up with the first of
    // the player; from there the samples are the same.
    size_t first = 0;
    while (first < want && reference[2 * first] == 0) ++first;
    size_t same = 0, compared = 0;
    for (size_t k = 0; k + first < want && k < left.size() && compared < 8000; ++k, ++compared)
        if (left[k] == reference[2 * (k + first)] * 256) ++same;
    EXPECT_EQ(same, compared);
    FilePlayer_stop(&player);
    FilePlayer_deinit(&player);
    SoundLib_reset();
}

}  // namespace
