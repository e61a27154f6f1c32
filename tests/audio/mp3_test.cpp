// MP3 in the file player: the frame-size table, every fixture playing
// exactly what libmpg123 decodes from the file on its own, ID3v2 tags,
// seeks, a stream whose rate changes, frames pushed with no room, and the
// decoder entry points' refusals.
#include <gtest/gtest.h>

#include <mpg123.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileplayer_fixture.h"

using namespace audiotest;

namespace {

using Bytes = std::vector<uint8_t>;

std::string fixture(const std::string& name) { return std::string(QV_MP3_FIXTURES) + "/" + name; }

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The whole file decoded by libmpg123 alone (no gapless trimming, the info
// frame decoded like any other): interleaved samples, channels, rate.
struct Reference {
    std::vector<int16_t> samples;
    int channels = 0;
    long rate = 0;
    size_t frames() const { return channels > 0 ? samples.size() / (size_t)channels : 0; }
};

// The whole file as libmpg123 decodes it on its own with the given flags.
Reference decodeWithFlags(const std::string& path, long flags)
{
    Reference ref;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | flags, 0.0);
    if (mpg123_open(h, path.c_str()) == MPG123_OK) {
        int encoding = 0;
        mpg123_getformat(h, &ref.rate, &ref.channels, &encoding);
        unsigned char buf[16384];
        size_t done = 0;
        for (;;) {
            int r = mpg123_read(h, buf, sizeof buf, &done);
            const int16_t* s = reinterpret_cast<const int16_t*>(buf);
            ref.samples.insert(ref.samples.end(), s, s + done / 2);
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return ref;
}

Reference decodeAlone(const std::string& path) { return decodeWithFlags(path, MPG123_IGNORE_INFOFRAME); }

// The whole file as libmpg123 plays it on its own with gapless decoding:
// the Info frame read as metadata, the encoder's delay and padding gone.
Reference decodeGapless(const std::string& path) { return decodeWithFlags(path, MPG123_GAPLESS); }

// Frames of out (from frame at) that differ from the reference (from frame
// refAt) by more than one step of 16 bits, over count frames.
size_t mismatchesAgainst(const Played& out, size_t at, const Reference& ref, size_t refAt, size_t count)
{
    size_t bad = 0;
    const size_t ch = (size_t)ref.channels;
    for (size_t i = 0; i < count; ++i) {
        int32_t l = ref.samples[(refAt + i) * ch] * 256;
        int32_t r = ref.samples[(refAt + i) * ch + ch - 1] * 256;
        if (std::abs(out.left[at + i] - l) > 256 || std::abs(out.right[at + i] - r) > 256) ++bad;
    }
    return bad;
}

class MP3PlayerTest : public FilePlayerTest {
protected:
    void TearDown() override
    {
        FilePlayerTest::TearDown();
        SoundLib_setSampleRate(44100);
    }
    void copy(const std::string& name) { put(name, readAll(fixture(name))); }
};

TEST(MP3FrameSize, LayerThreeLengthsFromTheHeaderTables)
{
    struct Case {
        uint8_t b1, b2, b3;
        int length, stereo, rate, samples;
    };
    const Case cases[] = {
        {0xFB, 0x90, 0x00, 417, 1, 44100, 1152},   // MPEG-1, 128 kbit/s, 44.1 kHz
        {0xFB, 0x92, 0x00, 418, 1, 44100, 1152},   // padding
        {0xFB, 0x94, 0xC0, 384, 0, 48000, 1152},   // 48 kHz mono
        {0xF3, 0x80, 0x40, 208, 1, 22050, 576},    // MPEG-2, 64 kbit/s, 22.05 kHz
        {0xE3, 0x40, 0xC0, 208, 0, 11025, 576},    // MPEG-2.5, 32 kbit/s, 11.025 kHz
        {0xFD, 0x90, 0x00, 417, 1, 44100, 1152},   // Layer II: Layer III length, 1152 samples
        {0xFF, 0x90, 0x00, 417, 1, 44100, 384},    // Layer I
        {0xFB, 0x00, 0x00, -1, 0, 0, 0},           // free format
        {0xFB, 0xF0, 0x00, -1, 0, 0, 0},           // bit-rate index 15
        {0xFB, 0x9C, 0x00, -1, 0, 0, 0},           // rate index 3
        {0xF9, 0x90, 0x00, -1, 0, 0, 0},           // layer 00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.b1) << " " << int(c.b2));
        int stereo = -1, rate = -1, samples = -1;
        EXPECT_EQ(GetMP3FrameSize(c.b1, c.b2, c.b3, &stereo, &rate, &samples), c.length);
        EXPECT_EQ(GetMP3FrameSize(c.b1, c.b2, c.b3, nullptr, nullptr, nullptr), c.length);
        if (c.length > 0) {
            EXPECT_EQ(stereo, c.stereo);
            EXPECT_EQ(rate, c.rate);
            EXPECT_EQ(samples, c.samples);
        }
    }
}

TEST(MP3Decoder, HeaderRefusals)
{
    HMP3Decoder d = MP3InitDecoder();
    ASSERT_NE(d, nullptr);
    struct Case {
        Bytes bytes;
        int result;
    };
    Bytes good(417, 0);
    good[0] = 0xFF, good[1] = 0xFB, good[2] = 0x90, good[3] = 0x00;
    Bytes layer2 = good;
    layer2[1] = 0xFD;
    Bytes badSide = good;
    badSide[8] = 0xFF;  // big values above 288 in the first granule
    badSide[9] = 0xFF;
    Bytes freeNoNext = good;
    freeNoNext[2] = 0x00;
    const Case cases[] = {
        {good, 417 - 4 - 32}, {layer2, -6}, {Bytes(38, 0), -6}, {badSide, -7}, {freeNoNext, -3},
    };
    for (const Case& c : cases) {
        Bytes b = c.bytes;
        unsigned char* in = b.data();
        int left = static_cast<int>(b.size());
        int samples = 0;
        EXPECT_EQ(MP3DecodeHeader(d, &in, &left, &samples), c.result);
        if (c.result > 0) {
            EXPECT_EQ(samples, 2304);
            EXPECT_EQ(left, static_cast<int>(b.size()) - 36);
        }
    }
    EXPECT_EQ(MP3DecodeHeader(nullptr, nullptr, nullptr, nullptr), -5);
    // Main data missing: -1 and a silent frame.
    Bytes b = good;
    unsigned char* in = b.data();
    int left = 38;
    ASSERT_GT(MP3DecodeHeader(d, &in, &left, nullptr), 0);
    std::vector<int16_t> out(2304, 7);
    EXPECT_EQ(MP3DecodeFrame(d, &in, &left, out.data(), 0), -1);
    EXPECT_EQ(out[100], 0);
    MP3FreeDecoder(d);
}

const char* const kFixtures[] = {"tone-mono-44100.mp3", "tone-stereo-44100.mp3", "tone-mono-22050.mp3",
                                 "tone-stereo-22050.mp3", "tone-mono-11025.mp3", "tone-stereo-11025.mp3",
                                 "tagged.mp3"};

TEST_F(MP3PlayerTest, EachFixturePlaysWhatLibmpg123DecodesAlone)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        Reference ref = decodeAlone(fixture(name));
        ASSERT_GT(ref.frames(), 1000u);
        // Output at the file's rate: one output frame per decoded frame.
        SoundLib_setSampleRate(static_cast<uint32_t>(ref.rate));
        copy(name);
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        EXPECT_EQ(player.fileSampleRate, static_cast<uint32_t>(ref.rate));
        EXPECT_EQ((player.format & 1) + 1, ref.channels);
        Played out = runToEnd();
        ASSERT_FALSE(FilePlayer_isPlaying(&player));
        ASSERT_GE(out.frames(), ref.frames());
        size_t mismatches = 0;
        for (size_t i = 0; i < ref.frames(); ++i) {
            int32_t l = ref.samples[i * (size_t)ref.channels] * 256;
            int32_t r = ref.samples[i * (size_t)ref.channels + (size_t)ref.channels - 1] * 256;
            if (out.left[i] != l || out.right[i] != r) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
        for (size_t i = ref.frames(); i < out.frames(); ++i) ASSERT_EQ(out.left[i], 0) << i;
    }
}

TEST_F(MP3PlayerTest, TaggedFileStartsAfterTheTag)
{
    copy("tagged.mp3");
    ASSERT_EQ(FilePlayer_setPath(&player, "tagged.mp3"), 1);
    EXPECT_GT(FilePlayer_getLength(&player), 0u);
    ASSERT_NE(player.mp3, nullptr);
    EXPECT_EQ(player.mp3->dataStart, 310);
}

// Where in the reference the player's output continues: the frame index P
// such that out[k] == ref[P + k] for k from skip on, searched near target.
long matchPosition(const Played& out, const Reference& ref, long target, size_t skip)
{
    const size_t span = 300;
    for (long p = target - 3000; p <= target + 3000; ++p) {
        if (p < 0 || static_cast<size_t>(p) + skip + span > ref.frames() || skip + span > out.frames()) continue;
        bool same = true;
        for (size_t k = skip; k < skip + span && same; ++k)
            same = out.left[k] == ref.samples[(static_cast<size_t>(p) + k) * (size_t)ref.channels] * 256;
        if (same) return p;
    }
    return -1;
}

TEST_F(MP3PlayerTest, PlayAfterASeekResumesWithinAFrameOfTheTarget)
{
    for (const char* name : {"tone-stereo-44100.mp3", "free-stereo-44100.mp3"}) {
        Reference ref = decodeAlone(fixture(name));
        copy(name);
        for (long target : {5000L, 13000L, 20000L}) {
            SCOPED_TRACE(::testing::Message() << name << " " << target);
            ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
            ASSERT_EQ(FilePlayer_play(&player, 1), 1);
            run(3);
            FilePlayer_stop(&player);
            FilePlayer_setCurrentOffset(&player, static_cast<uint32_t>(target));
            ASSERT_EQ(FilePlayer_play(&player, 1), 1);
            Played out = run(20);
            // A few frames in, the reservoir, the overlap and the synthesis
            // history are back.
            long at = matchPosition(out, ref, target, 4 * 1152);
            ASSERT_GE(at, 0);
            EXPECT_LE(std::labs(at - target), 1152);
            FilePlayer_stop(&player);
        }
    }
}

const char* const kInfoFixtures[] = {"info-mono-44100.mp3", "info-stereo-44100.mp3", "info-mono-22050.mp3",
                                     "info-stereo-22050.mp3", "info-mono-11025.mp3", "info-stereo-11025.mp3"};

// A file with the encoder's Info frame has the length the gapless reference
// decodes, and plays exactly that: no frame of silence for the Info frame,
// the encoder's delay and padding trimmed.
TEST_F(MP3PlayerTest, InfoFrameGivesTheLengthAndAGaplessPlay)
{
    for (const char* name : kInfoFixtures) {
        SCOPED_TRACE(name);
        Reference ref = decodeGapless(fixture(name));
        ASSERT_GT(ref.frames(), 1000u);
        SoundLib_setSampleRate(static_cast<uint32_t>(ref.rate));
        copy(name);
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        EXPECT_EQ(FilePlayer_getLength(&player), ref.frames());
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played out = runToEnd();
        ASSERT_FALSE(FilePlayer_isPlaying(&player));
        ASSERT_GE(out.frames(), ref.frames());
        EXPECT_EQ(mismatchesAgainst(out, 0, ref, 0, ref.frames()), 0u);
        for (size_t i = ref.frames(); i < out.frames(); ++i) ASSERT_EQ(out.left[i], 0) << i;
    }
}

// Looped, the file's end runs straight into its start: three passes are
// the reference three times over, with nothing between them.
TEST_F(MP3PlayerTest, LoopedInfoFileHasNoGapAtTheSeam)
{
    for (const char* name : {"info-stereo-44100.mp3", "info-mono-22050.mp3"}) {
        SCOPED_TRACE(name);
        Reference ref = decodeGapless(fixture(name));
        SoundLib_setSampleRate(static_cast<uint32_t>(ref.rate));
        copy(name);
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        ASSERT_EQ(FilePlayer_play(&player, 3), 1);
        Played out = runToEnd();
        ASSERT_GE(out.frames(), 3 * ref.frames());
        for (size_t pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            // The first frames of a later pass are decoded again after the
            // seek; they come within a step of the reference too.
            EXPECT_EQ(mismatchesAgainst(out, pass * ref.frames(), ref, 0, ref.frames()), 0u);
        }
        for (size_t i = 3 * ref.frames(); i < out.frames(); ++i) ASSERT_EQ(out.left[i], 0) << i;
    }
}

// A seek in such a file lands on the asked frame: playing on from it gives
// the reference from that frame on, and the position reads it back.
TEST_F(MP3PlayerTest, SeekInAnInfoFileLandsOnTheAskedFrame)
{
    const char* name = "info-stereo-44100.mp3";
    Reference ref = decodeGapless(fixture(name));
    copy(name);
    for (uint32_t target : {0u, 1u, 5000u, 13001u, 20000u, 30000u}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        run(3);
        FilePlayer_stop(&player);
        FilePlayer_setCurrentOffset(&player, target);
        EXPECT_EQ(FilePlayer_getCurrentOffset(&player), static_cast<int>(target));
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played out = run(12);
        const size_t count = std::min<size_t>(out.frames(), ref.frames() - target);
        EXPECT_EQ(mismatchesAgainst(out, 0, ref, target, count), 0u);
        FilePlayer_stop(&player);
    }
}

// A free-format file: the first header finds the frame length from the
// next header, and the whole file plays.
TEST_F(MP3PlayerTest, FreeFormatFilePlaysToItsEnd)
{
    for (const char* name : {"free-mono-44100.mp3", "free-stereo-44100.mp3"}) {
        SCOPED_TRACE(name);
        Reference ref = decodeAlone(fixture(name));
        ASSERT_GT(ref.frames(), 20000u);
        copy(name);
        testing::internal::CaptureStdout();
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played out = runToEnd();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("mp3 err"), std::string::npos) << printed;
        ASSERT_GE(out.frames(), ref.frames());
        EXPECT_EQ(mismatchesAgainst(out, 0, ref, 0, ref.frames()), 0u);
    }
}

// Low-rate and cut-off files play without the refill talking about its
// recursion guard.
TEST_F(MP3PlayerTest, RefillGuardPrintsNothing)
{
    Bytes cut = readAll(fixture("tone-mono-11025.mp3"));
    cut.resize(cut.size() / 3 + 7);
    put("cut.mp3", cut);
    copy("tiny.mp3");
    copy("tone-mono-11025.mp3");
    for (const char* name : {"tiny.mp3", "tone-mono-11025.mp3", "cut.mp3"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStdout();
        ASSERT_EQ(FilePlayer_setPath(&player, name), 1);
        ASSERT_EQ(FilePlayer_play(&player, 4), 1);
        runToEnd();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("recursion"), std::string::npos) << printed;
    }
}

// A source over bytes held in memory, handing out at most chunk bytes a call.
struct MemorySource {
    Bytes bytes;
    size_t at = 0;
    int chunk = 1000;
    static int read(uint8_t* buffer, int length, void* userdata)
    {
        MemorySource* s = static_cast<MemorySource*>(userdata);
        size_t n = std::min<size_t>({static_cast<size_t>(length), static_cast<size_t>(s->chunk), s->bytes.size() - s->at});
        if (buffer != nullptr) std::memcpy(buffer, s->bytes.data() + s->at, n);
        s->at += n;
        return static_cast<int>(n);
    }
};

// The frames of an MP3 file, cut by their headers.
std::vector<Bytes> framesOf(const Bytes& file)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        int size = GetMP3FrameSize(file[at + 1], file[at + 2], file[at + 3], nullptr, nullptr, nullptr);
        if (file[at] != 0xFF || size <= 0 || at + (size_t)size > file.size()) break;
        frames.emplace_back(file.begin() + (long)at, file.begin() + (long)at + size);
        at += (size_t)size;
    }
    return frames;
}

TEST_F(MP3PlayerTest, StreamWhoseRateChangesPlaysEachPartAtItsRate)
{
    Reference first = decodeAlone(fixture("tone-stereo-44100.mp3"));
    MemorySource source;
    source.bytes = readAll(fixture("ratechange.mp3"));
    std::vector<Bytes> frames = framesOf(source.bytes);
    int fast = 0, slow = 0;
    for (const Bytes& f : frames) (((f[1] >> 3) & 3) == 3 ? fast : slow)++;
    ASSERT_GT(fast, 5);
    ASSERT_GT(slow, 5);

    source.chunk = 333;  // partial reads everywhere
    FilePlayer_setMP3StreamSource(&player, MemorySource::read, &source, 44100 / 4);
    EXPECT_EQ(player.fileSampleRate, 44100u);
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);
    Played out;
    bool changed = false;
    size_t changeFrame = 0;
    for (int b = 0; b < 600; ++b) {
        const size_t before = out.frames();
        block(out);
        if (!changed && player.fileSampleRate == 22050) {
            changed = true;
            changeFrame = before;
        }
    }
    ASSERT_TRUE(changed);
    // The 44.1 kHz part at one output frame per frame, the 22.05 kHz part
    // at two.
    EXPECT_NEAR(static_cast<double>(changeFrame), fast * 1152.0, 1152.0);
    size_t sounding = out.frames();
    while (sounding > 0 && out.left[sounding - 1] == 0) --sounding;
    EXPECT_NEAR(static_cast<double>(sounding), fast * 1152.0 + slow * 576.0 * 2.0, 2 * 1152.0);
    EXPECT_EQ(player.step, 0x8000u);
    (void)first;
}

TEST_F(MP3PlayerTest, PushedFramesSecondPendingRateChangeAndNoRoomAnswerMinus15)
{
    std::vector<Bytes> fast = framesOf(readAll(fixture("tone-stereo-44100.mp3")));
    std::vector<Bytes> slow = framesOf(readAll(fixture("tone-stereo-22050.mp3")));
    RingBuffer ring;
    RingBuffer_init(&ring);
    ASSERT_TRUE(RingBuffer_setSize(&ring, 8192, 4));
    auto push = [&](const Bytes& frame) {
        EXPECT_EQ(RingBuffer_addData(&ring, frame.data(), static_cast<int>(frame.size())), static_cast<int>(frame.size()));
        return FilePlayer_addMP3FrameFromRingBuffer(&player, &ring, static_cast<int>(frame.size()));
    };
    player.playerFlags |= kFilePlayerFedByOwner;
    EXPECT_EQ(push(fast[0]), 1152 * 1000000 / 44100);
    EXPECT_EQ(push(fast[1]), 1152 * 1000000 / 44100);
    EXPECT_EQ(push(slow[0]), 576 * 1000000 / 22050);  // the change is pending
    EXPECT_EQ(push(fast[2]), -15);                     // a second one is not taken
    EXPECT_GE(player.mp3->held, 38);
    EXPECT_EQ(player.mp3->window[0], 0xFF);
    RingBuffer_reset(&ring);
    FilePlayer_deinit(&player);

    // No room: the frame's header stays for the next call.
    FilePlayer_init(&player);
    player.source.refCount = -1;
    player.playerFlags |= kFilePlayerFedByOwner;
    int result = 0;
    size_t i = 0;
    for (; i < fast.size(); ++i) {
        result = push(fast[i]);
        if (result < 0) break;
    }
    ASSERT_EQ(result, -15);
    EXPECT_TRUE(FilePlayer_isPlaying(&player));  // started when half full
    EXPECT_EQ(player.mp3->held, 38);
    EXPECT_EQ(std::memcmp(player.mp3->window, fast[i].data(), 38), 0);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&ring), static_cast<int>(fast[i].size()) - 38);
    run(10);  // the render makes room
    EXPECT_EQ(FilePlayer_addMP3FrameFromRingBuffer(&player, &ring, static_cast<int>(fast[i].size())),
              1152 * 1000000 / 44100);
    EXPECT_EQ(RingBuffer_getBytesAvailable(&ring), 0);
    RingBuffer_deinit(&ring);
}

}  // namespace
