// The stream player over fixture ".qws" streams: the parser's packets,
// resynchronisation and full queue, pieces of any size, due frames and key
// frames, metadata, the file source with audio, and the HTTP response step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/fileplayer.h"
#include "audio/mp3stream.h"
#include "audio/streamfeed.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "gfx/streamplayer.h"
#include "net/generation.h"
#include "net/http.h"
#include "net/tcp.h"
#include "platform/platform.h"
#include "platform_double.h"
#include "stream_fixture.h"
#include "temp_dir.h"

using streamtest::Bytes;
using streamtest::FrameType;

// The stream player's copy of the declarations matches the layers'.
static_assert(std::is_same_v<decltype(&FilePlayer_newStreamFed), FilePlayer* (*)(void)>);
static_assert(std::is_same_v<decltype(&qv_http_getGeneration), uint32_t (*)(HTTPConnection*)>);
static_assert(std::is_same_v<decltype(&qv_tcp_setDataAvailableCallback),
                             void (*)(TCPConnection*, TCPDataCallback, void*)>);
static_assert(std::is_same_v<decltype(&FilePlayer_addMP3FrameFromRingBuffer), int (*)(FilePlayer*, RingBuffer*, int)>);

namespace {

std::string fixture(const std::string& name) { return std::string(QV_MP3_FIXTURES) + "/" + name; }

// The metadata callback is a plain function with no context argument, so what it receives goes
// into this one list. SetUp empties it, and a test that plays two players has to clear it itself.
std::vector<std::string> seenMetadata;

// Reads exactly the given length out of the ring view and keeps each block as one string, so a
// test can compare both the contents and the order of arrival.
void recordMetadata(LCDStreamPlayer*, RingBuffer* view, int length)
{
    std::string text(size_t(length), '\0');
    RingBuffer_readData(view, text.data(), length);
    seenMetadata.push_back(text);
}

// Owns one player per test. A test may free it and put another in its place, or leave null there,
// because TearDown works on whatever the pointer holds at the end.
class StreamPlayer : public audiotest::AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        // The runtime clock counts from its first reading.
        qv_getCurrentTimeMillis();
        // Moves the clock off zero, so that a start time taken from it (5000) can be told from one
        // that was never set (0).
        qvtest::advanceMillis(5000);
        seenMetadata.clear();
        player = newLCDStreamPlayer();
        ASSERT_NE(player, nullptr);
        LCDStreamPlayer_setMetadataCallback(player, recordMetadata);
    }
    void TearDown() override
    {
        // Null when a test has already freed its player, as the HTTP test does, or when SetUp
        // could not create one.
        if (player != nullptr) {
            LCDStreamPlayer_deinit(player);
            // Deinit releases what the player holds but not the struct itself, so each player
            // needs both calls, in this order.
            qv_free(player);
        }
        AudioTest::TearDown();
    }
    // Returns how many bytes the player took. This can be fewer than offered, and the caller must
    // then offer the rest again.
    int add(const Bytes& bytes) { return LCDStreamPlayer_addData(player, bytes.data(), int(bytes.size())); }

    LCDStreamPlayer* player = nullptr;
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) streamtest::append(out, p);
    return out;
}

// A key frame's payload is the whole image deflated, whereas a delta's is XORed onto the picture
// before it. The same deflated image can therefore serve as either, with different results.
Bytes keyFrame(int f) { return qvfiles::streamVideoPacket(FrameType::Key, qvfiles::deflateBytes(streamtest::image(f))); }

TEST_F(StreamPlayer, PacketsAndResynchronisation)
{
    const Bytes timing100 = qvfiles::streamTimingPacket(100);
    const Bytes meta = qvfiles::streamMetadataPacket(streamtest::text("hi"));
    // Each case gives the bytes for one call and the state expected afterwards. Stream time is in
    // microseconds, so a timing packet of 100 ms gives 100000. In the second case 0x03 0xE9 is
    // 1001, just over the limit.
    struct Case {
        const char* name;
        Bytes bytes;
        int queued;
        int streamTime;
        bool startSet;
        int state;
    } cases[] = {
        {"bytes before the first sync are skipped", cat({{1, 2, 3, 0xFE}, timing100}), 0, 100000, true, kStreamSeekSync},
        {"a timing value above 1000 resynchronises", cat({timing100, meta, {0xFF, 0xD0, 0x03, 0xE9}}), 0, 0, true,
         kStreamSeekSync},
        {"a payload followed by another byte drops the queue", cat({timing100, meta, meta, {0x00}}), 0, 0, true,
         kStreamSeekSync},
        {"an unknown tag resynchronises", cat({meta, {0xFF, 0x12, 0, 0}}), 0, 0, false, kStreamSeekSync},
        {"queued packets wait for their sync byte", cat({meta, meta}), 2, 0, false, kStreamHeader},
        {"a bad MP3 header resynchronises", cat({meta, {0xFF, 0xFF, 0xF0, 0}}), 0, 0, false, kStreamSeekSync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh player, since the queue, the times and the parser state carry
        // over from one call to the next.
        LCDStreamPlayer_deinit(player);
        qv_free(player);
        player = newLCDStreamPlayer();
        // Bytes that are skipped or thrown away while resynchronising still count as taken. Only a
        // refusal gives a smaller number.
        EXPECT_EQ(add(c.bytes), int(c.bytes.size()));
        EXPECT_EQ(LCDStreamPlayer_getBytesRead(player), int(c.bytes.size()));
        EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), c.queued);
        EXPECT_EQ(player->streamTime, c.streamTime);
        // A resynchronisation sets the stream time back to 0 but keeps the start time, so the
        // second and third cases expect 5000 beside a stream time of 0.
        EXPECT_EQ(player->startTime, c.startSet ? 5000 : 0);
        EXPECT_EQ(player->state, c.state);
        // Dropping the queue must also drop the payloads in the ring. Bytes left behind would be
        // read as the payload of the next packet queued.
        if (c.queued == 0) {
            EXPECT_EQ(RingBuffer_getBytesAvailable(&player->ring), 0);
        }
    }
}

TEST_F(StreamPlayer, EmptyPacketEndsTheCallAndTheRestIsOfferedAgain)
{
    const Bytes meta = qvfiles::streamMetadataPacket(streamtest::text("x"));
    const Bytes bytes = cat({meta, qvfiles::streamEmptyPacket(), meta});
    // The empty packet's sync byte is the one after the first payload.
    EXPECT_EQ(add(bytes), int(meta.size() + 4));
    // Only the first metadata block is queued. The call ended at the empty packet, although the
    // queue had room for more.
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 1);
    // Starts at the first byte not taken. Offering the whole buffer again would queue the first
    // block twice.
    const Bytes rest(bytes.begin() + long(meta.size() + 4), bytes.end());
    EXPECT_EQ(add(rest), int(rest.size()));
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 2);
}

TEST_F(StreamPlayer, FullQueueTakesNothingAndUpdateStartsTheAudio)
{
    std::vector<Bytes> audio = streamtest::mp3Frames(streamtest::readFile(fixture("tone-stereo-44100.mp3")));
    ASSERT_GT(audio.size(), 4u);
    Bytes bytes = cat({audio[1], audio[2]});
    const Bytes meta = qvfiles::streamMetadataPacket(streamtest::text("m"));
    // 130 blocks are three more than the queue holds, so the call has to stop at a packet boundary
    // with three blocks untouched.
    for (int i = 0; i < 130; ++i) streamtest::append(bytes, meta);
    const int took = add(bytes);
    EXPECT_EQ(took, int(audio[1].size() + audio[2].size() + 127 * meta.size()));
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 127);
    EXPECT_GT(player->streamTime, 0);  // two frames of audio went to the player
    // With the queue full even the first byte is refused, so nothing is lost as long as the caller
    // keeps the rest.
    EXPECT_EQ(add(Bytes(bytes.begin() + took, bytes.end())), 0);
    EXPECT_FALSE(FilePlayer_isPlaying(LCDStreamPlayer_getFilePlayer(player)));
    // Adding data only fills the audio player. It is the update that starts it, hence the check on
    // either side of this call.
    LCDStreamPlayer_update(player);
    EXPECT_TRUE(FilePlayer_isPlaying(LCDStreamPlayer_getFilePlayer(player)));
}

TEST_F(StreamPlayer, OneBytePerCallGivesTheSameQueueAndFrames)
{
    std::vector<Bytes> audio = streamtest::mp3Frames(streamtest::readFile(fixture("tone-stereo-44100.mp3")));
    ASSERT_GE(audio.size(), size_t(3 * streamtest::kVideoFrames + 3));
    streamtest::Stream s = streamtest::audioVideoStream(audio);
    // Belongs to this test and not to the fixture, so it is freed at the end of the test.
    LCDStreamPlayer* bytewise = newLCDStreamPlayer();
    ASSERT_NE(bytewise, nullptr);
    EXPECT_EQ(add(s.bytes), int(s.bytes.size()));
    // Every header, payload and MP3 frame is split at every possible place here, and each single
    // byte must be taken at once.
    for (size_t i = 0; i < s.bytes.size(); ++i) ASSERT_EQ(LCDStreamPlayer_addData(bytewise, &s.bytes[i], 1), 1);

    // 6 video frames and 2 metadata blocks make 8 packets. The MP3 frames go to the audio player
    // and take no place in the queue.
    const int packets = streamtest::kVideoFrames + 2;  // and 2 metadata blocks
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(bytewise), packets);
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(bytewise), LCDStreamPlayer_getBufferedFrameCount(player));
    EXPECT_EQ(bytewise->streamTime, player->streamTime);
    EXPECT_EQ(bytewise->state, player->state);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&bytewise->ring), RingBuffer_getBytesAvailable(&player->ring));
    // No update has run yet, so both queues still begin at slot 0 and can be compared slot by
    // slot.
    for (int k = 0; k < packets; ++k) {
        EXPECT_EQ(bytewise->queue[k].word, player->queue[k].word) << k;
        EXPECT_EQ(bytewise->queue[k].due, player->queue[k].due) << k;
    }
    // The same video from both.
    seenMetadata.clear();
    // All the bytes are in already, so there is no source to pump and play goes straight on to the
    // audio.
    streamtest::Playback whole = streamtest::play(player, s.bytes.size(), streamtest::kVideoFrames, [] {});
    LCDStreamPlayer_setMetadataCallback(bytewise, recordMetadata);
    streamtest::Playback pieces = streamtest::play(bytewise, s.bytes.size(), streamtest::kVideoFrames, [] {});
    EXPECT_EQ(whole.framesTaken, streamtest::kVideoFrames);
    EXPECT_EQ(pieces.frames, whole.frames);
    LCDStreamPlayer_deinit(bytewise);
    qv_free(bytewise);
}

TEST_F(StreamPlayer, DueKeyFramesDecodeFromTheLastAndMetadataStillArrives)
{
    // A corrupt delta before the second key frame: decoding it would leave
    // an error in the video player.
    const Bytes corrupt = qvfiles::streamVideoPacket(FrameType::Delta, {1, 2, 3, 4, 5});
    const Bytes stream = cat({qvfiles::streamTimingPacket(0), qvfiles::streamMetadataPacket(streamtest::text("A")),
                              keyFrame(0), corrupt, qvfiles::streamMetadataPacket(streamtest::text("B")), keyFrame(2),
                              qvfiles::streamVideoPacket(FrameType::Delta,
                                                         qvfiles::deflateBytes(streamtest::image(2))),
                              qvfiles::streamTimingPacket(100), keyFrame(4)});
    EXPECT_EQ(add(stream), int(stream.size()));
    // Two metadata blocks and five video packets. The two timing packets only set the stream time
    // and are not queued.
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 7);
    LCDStreamPlayer_update(player);
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), seenMetadata);
    LCDVideoPlayer* video = LCDStreamPlayer_getVideoPlayer(player);
    EXPECT_EQ(video->error, nullptr);
    // Four video packets were due, and all of them count as frames, including the first key frame
    // and the corrupt delta that were passed over without decoding.
    EXPECT_EQ(video->currentFrame, 4);
    // Key frame 2, then the delta that XORs image 2 onto it: all black.
    EXPECT_EQ(qvfiles::packedRows(LCDVideoPlayer_getContext(video)), Bytes(50 * 240, 0));
    // The last key frame is left, because the second timing packet made it due 100 ms after the
    // start.
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 1);

    // One millisecond short of the due time, so the picture must stay. The next millisecond makes
    // the frame due exactly.
    qvtest::advanceMillis(99);
    LCDStreamPlayer_update(player);
    EXPECT_EQ(video->currentFrame, 4);
    qvtest::advanceMillis(1);
    LCDStreamPlayer_update(player);
    EXPECT_EQ(video->currentFrame, 5);
    EXPECT_EQ(qvfiles::packedRows(LCDVideoPlayer_getContext(video)), streamtest::image(4));
    // The payloads of frames that were passed over must leave the ring too, or the later packets
    // would read the wrong bytes.
    EXPECT_EQ(RingBuffer_getBytesAvailable(&player->ring), 0);
}

TEST_F(StreamPlayer, AFrameThatFailsToDecodeLeavesItsErrorAndTheRingInStep)
{
    const Bytes stream = cat({qvfiles::streamTimingPacket(0), qvfiles::streamVideoPacket(FrameType::Key, {9, 9, 9}),
                              qvfiles::streamMetadataPacket(streamtest::text("after"))});
    add(stream);
    LCDStreamPlayer_update(player);
    EXPECT_NE(LCDStreamPlayer_getVideoPlayer(player)->error, nullptr);
    EXPECT_EQ((std::vector<std::string>{"after"}), seenMetadata);
    // The failed payload was removed in full however far decoding got, which is why the metadata
    // behind it could be read correctly.
    EXPECT_EQ(RingBuffer_getBytesAvailable(&player->ring), 0);
}

TEST_F(StreamPlayer, FileSourcePlaysVideoInStepWithTheAudio)
{
    std::vector<Bytes> audio = streamtest::mp3Frames(streamtest::readFile(fixture("tone-stereo-44100.mp3")));
    streamtest::Stream s = streamtest::audioVideoStream(audio);
    qvtest::TempDir disk;
    qvtest::useDiskFolder(disk.path());
    ASSERT_TRUE(qvfiles::writeFile(disk.path() + "/intro.qws", s.bytes));
    SDFileHandle* file = sd_open("/intro.qws", kSDOpenRead | kSDOpenRaw);
    ASSERT_NE(file, nullptr);
    // From here the updates inside play read the file themselves, so the pump passed to it does
    // nothing. The test keeps the handle and closes it after playing.
    LCDStreamPlayer_setFile(player, file);
    streamtest::Playback p = streamtest::play(player, s.bytes.size(), streamtest::kVideoFrames, [] {});
    sd_close(file);
    EXPECT_EQ(s.metadata, seenMetadata);
    EXPECT_EQ(p.framesTaken, streamtest::kVideoFrames);
    EXPECT_EQ(p.frames, s.images);  // one frame per update, in order
    size_t sounding = 0;
    for (int32_t v : p.audio) sounding += v != 0;
    // More than 11025 samples that are not zero, a quarter of a second at 44100 Hz, so a run that
    // played silence cannot pass.
    EXPECT_GT(sounding, 44100u / 4);
}

// The left channel a player renders until it stops, from its first
// sounding sample.
std::vector<int32_t> renderUntilStopped(FilePlayer* audio, std::vector<int32_t> out = {})
{
    // The block limit ends the loop if the player never stops.
    for (int b = 0; b < 4000 && FilePlayer_isPlaying(audio); ++b) {
        audiotest::Render r = audiotest::renderBlocks(1);
        // Zeros are dropped only until the first sounding sample, so renders that start with
        // different amounts of silence still line up. Later zeros are kept, and so are all samples
        // when the list passed in already has some.
        for (size_t k = 0; k < r.frames(); ++k)
            if (!out.empty() || r.left(k) != 0) out.push_back(r.left(k));
    }
    return out;
}

TEST_F(StreamPlayer, AFrameTheFullAudioPlayerRefusedGoesOnWhereItStopped)
{
    std::vector<Bytes> audio = streamtest::mp3Frames(streamtest::readFile(fixture("tone-stereo-44100.mp3")));
    Bytes bytes;
    // Frame 0 is left out, so the stream holds one frame fewer than the file. The stream time
    // expected below counts the same way.
    for (size_t k = 1; k < audio.size(); ++k) streamtest::append(bytes, audio[k]);
    bytes.push_back(0xFF);  // the stream goes on: the last frame is complete

    // What the whole stream plays with room for all of it.
    ASSERT_EQ(add(bytes), int(bytes.size()));
    FilePlayer_play(LCDStreamPlayer_getFilePlayer(player), 0);
    const std::vector<int32_t> reference = renderUntilStopped(LCDStreamPlayer_getFilePlayer(player));
    ASSERT_GT(reference.size(), 20000u);
    LCDStreamPlayer_deinit(player);
    qv_free(player);

    // Half a second of audio buffer: fewer frames than the stream has, so
    // frames wait for the render to make room.
    player = newLCDStreamPlayer();
    LCDStreamPlayer_setBufferSize(player, kStreamRingSize, 0.5f);
    FilePlayer* small = LCDStreamPlayer_getFilePlayer(player);
    int taken = add(bytes);
    ASSERT_LT(taken, int(bytes.size()));
    // The parser stopped with a whole MP3 frame in hand that the audio player had no room for, and
    // not because of a full queue.
    EXPECT_EQ(player->state, kStreamAudioFrameComplete);
    std::vector<int32_t> out;
    for (int i = 0; i < 400 && taken < int(bytes.size()); ++i) {
        // The player stops when it runs out of audio. It has to be started again, or the render
        // would free no room and the remaining bytes would never be taken.
        if (!FilePlayer_isPlaying(small)) FilePlayer_play(small, 0);
        audiotest::Render r = audiotest::renderBlocks(1);
        for (size_t k = 0; k < r.frames(); ++k)
            if (!out.empty() || r.left(k) != 0) out.push_back(r.left(k));
        // Offers only what is left after each rendered block. The result may be 0 while the audio
        // buffer is still full.
        taken += LCDStreamPlayer_addData(player, bytes.data() + taken, int(bytes.size()) - taken);
    }
    ASSERT_EQ(taken, int(bytes.size()));
    // A frame of 1152 samples at 44100 Hz lasts 26122 microseconds after integer division. The
    // rounding happens per frame, so the total is a multiple of 26122.
    EXPECT_EQ(player->streamTime, int(audio.size() - 1) * (1152 * 1000000 / 44100));
    // Passing in the samples so far joins both parts into one list, with no silence trimmed at the
    // seam.
    out = renderUntilStopped(small, out);
    // The same samples: every refused frame went on from where it stopped.
    EXPECT_EQ(out.size(), reference.size());
    // Compared as a plain condition, so that a failure does not print thousands of samples.
    EXPECT_TRUE(out == reference);
}

TEST_F(StreamPlayer, HTTPStatusOtherThan200AddsNothing)
{
    // The response step is called directly below, so no server has to answer on this port.
    HTTPConnection* http = qv_http_new("127.0.0.1", 1, 0);
    LCDStreamPlayer_setHTTPConnection(player, http);
    const Bytes meta = qvfiles::streamMetadataPacket(streamtest::text("m"));
    const char* data = reinterpret_cast<const char*>(meta.data());
    // A refused status returns -1, which differs from the 0 returned when there is no player to
    // take the data.
    EXPECT_EQ(streamResponseCallback(http, 404, data, meta.size()), -1);
    EXPECT_EQ(LCDStreamPlayer_getBytesRead(player), 0);
    EXPECT_EQ(streamResponseCallback(http, 200, data, meta.size()), int(meta.size()));
    EXPECT_EQ(LCDStreamPlayer_getBufferedFrameCount(player), 1);
    LCDStreamPlayer_deinit(player);
    qv_free(player);
    // Keeps TearDown from freeing the player a second time.
    player = nullptr;
    // The player let go of the connection: a late step finds no player.
    EXPECT_EQ(qv_http_getUserdata(http), nullptr);
    EXPECT_EQ(streamResponseCallback(http, 200, data, meta.size()), 0);
    // The test's own reference kept the connection alive after the player was gone, which the late
    // call above depends on.
    qv_http_release(http);
}

TEST_F(StreamPlayer, AudioPlayerIsFedByItsOwner)
{
    FilePlayer* audio = LCDStreamPlayer_getFilePlayer(player);
    EXPECT_TRUE(audio->playerFlags & kFilePlayerFedByOwner);
    // This flag is what lets the loops that wait for the player to stop come to an end once the
    // stream's audio has been played.
    EXPECT_TRUE(audio->playerFlags & kFilePlayerStopOnUnderflow);
    EXPECT_EQ(audio->format, kSound16bitStereo);
    std::vector<Bytes> mono = streamtest::mp3Frames(streamtest::readFile(fixture("tone-mono-44100.mp3")));
    add(cat({mono[1], mono[2]}));
    // The player starts out as stereo and takes its format from the MP3 frames it is given, so
    // mono frames switch it.
    EXPECT_EQ(audio->format, kSound16bitMono);
    EXPECT_GT(player->streamTime, 0);
}

}  // namespace
