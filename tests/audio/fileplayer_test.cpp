// The file player on ".qva" files written by our file writer: exact frames
// at unity rate in every format, stop and play, seeks, loops, settings in
// seconds, fades, silent volumes, underruns, extension search, and files
// that are not what they claim.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fileplayer_fixture.h"
#include "qvfiles/qvfiles.h"

using namespace audiotest;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test writes a small file, plays it through the shared player in 256-frame blocks and
// compares the mix words with those expected. content() builds a file body together with its
// expected words, write() stores it on the temporary disk, and the fixture's run functions refill
// and mix until a block count or the stop. The usual order is setPath, then play, then rendering;
// stops and seeks come in between. The PCM tone changes from frame to frame, so a lost, repeated
// or shifted frame shows up as a difference. Callbacks report through global counters that SetUp
// clears.
int16_t tone(size_t i) { return static_cast<int16_t>(static_cast<int>((i * 37) % 20000) - 10000); }

// IMA ADPCM data in the block layout: block size word, then blocks with
// their predictors and step indexes, then nibbles.
Bytes adpcmData(int blocks, int blockSize, bool stereo)
{
    // The block size is stored low byte first, so 256 becomes the bytes 0 and 1.
    Bytes d = {static_cast<uint8_t>(blockSize & 0xFF), static_cast<uint8_t>(blockSize >> 8)};
    uint32_t seed = 7;
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            // Blocks and channels start from different predictors, so decoding with the header of
            // a neighbouring block or channel gives other samples. With 31 blocks the values run
            // from -2000 to 7050 and fit in 16 bits.
            int16_t predictor = static_cast<int16_t>(b * 300 - 2000 + c * 50);
            d.push_back(static_cast<uint8_t>(predictor & 0xFF));
            d.push_back(static_cast<uint8_t>((predictor >> 8) & 0xFF));
            d.push_back(static_cast<uint8_t>(20 + c));
            d.push_back(0);
        }
        // The header bytes written above count towards blockSize, so nibble data fills just the
        // remainder. This relies on ADPCM_headerSize being 4 for mono and 8 for stereo.
        for (int i = ADPCM_headerSize(stereo); i < blockSize; ++i) {
            // A fixed seed gives the same data on each run. The unsigned product wraps by design,
            // and the top byte is used because the low bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            d.push_back(static_cast<uint8_t>(seed >> 24));
        }
    }
    return d;
}

// The data of a ".qva" body and the mix words it must play as.
struct Content {
    Bytes body;
    std::vector<int32_t> left, right;
};

Content content(int format, size_t frames)
{
    Content c;
    if (format == kSoundADPCMMono || format == kSoundADPCMStereo) {
        const bool stereo = format == kSoundADPCMStereo;
        // For ADPCM, frames is only a size hint. 3000 asks for 31 blocks, and a mono block has 252
        // data bytes with two samples each, so the content is much longer; tests therefore measure
        // with c.left.size().
        c.body = adpcmData(static_cast<int>(frames / 100) + 1, 256, stereo);
        // The in-memory decoder is the reference.
        ADPCMState st;
        ADPCM_initWithData(&st, c.body.data(), static_cast<uint32_t>(c.body.size()), stereo);
        // The two bytes of the block size word are not sample data, so they are left out of the
        // offset.
        const int bytes = ADPCM_outputBytesAtDataOffset(&st, static_cast<int>(c.body.size()) - 2);
        std::vector<int16_t> pcm(static_cast<size_t>(bytes) / 2);
        int got = ADPCM_decode(&st, pcm.data(), bytes);
        // Keeps what the decoder really produced, so the expectation has no zero tail from the
        // buffer's estimated size.
        pcm.resize(static_cast<size_t>(got) / 2);
        for (size_t i = 0; i < pcm.size(); i += stereo ? 2 : 1) {
            c.left.push_back(pcm[i] * 256);
            c.right.push_back((stereo ? pcm[i + 1] : pcm[i]) * 256);
        }
        return c;
    }
    const bool stereo = (format & 1) != 0;
    for (size_t i = 0; i < frames; ++i) {
        // The right channel is the negated tone taken 11 frames ahead, so swapped or doubled
        // channels don't pass as correct.
        int16_t l = tone(i), r = static_cast<int16_t>(-tone(i + 11));
        if (format < 2) {
            int8_t l8 = static_cast<int8_t>(l >> 8), r8 = static_cast<int8_t>(r >> 8);
            c.body.push_back(static_cast<uint8_t>(l8));
            if (stereo) c.body.push_back(static_cast<uint8_t>(r8));
            // An 8-bit sample is scaled by 256 to 16 bits and by 256 again to a mix word. Frame 0
            // has the tone -10000, whose high byte is -40, so it must play as -2621440.
            c.left.push_back(l8 * 65536);
            c.right.push_back((stereo ? r8 : l8) * 65536);
        } else {
            for (int16_t v : stereo ? std::vector<int16_t>{l, r} : std::vector<int16_t>{l}) {
                c.body.push_back(static_cast<uint8_t>(v & 0xFF));
                c.body.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            }
            c.left.push_back(l * 256);
            // A mono sample is expected on both sides, so the right-hand words are checked for
            // mono files too.
            c.right.push_back((stereo ? r : l) * 256);
        }
    }
    return c;
}

// The callbacks are plain functions that ignore their user pointer, so the counts live in globals.
// A test that loops over several files resets them itself.
int finishes = 0;
void countFinish(SoundSource*, void*) { ++finishes; }
int loops = 0;
void countLoop(SoundSource*, void*) { ++loops; }
int fades = 0;
void countFade(FilePlayer*, void*) { ++fades; }

class QvaPlayerTest : public FilePlayerTest {
protected:
    void SetUp() override
    {
        FilePlayerTest::SetUp();
        finishes = loops = fades = 0;
        // This has to come after the base SetUp, which initialises the player; the underrun test
        // registers it again after its own init for the same reason.
        SoundSource_setCompletionCallback(&player.source, countFinish, nullptr);
    }
    Content write(const std::string& name, int format, size_t frames = 3000, uint32_t rate = 44100)
    {
        Content c = content(format, frames);
        put(name, qvfiles::audioFile(format, rate, c.body, false));
        return c;
    }
};

const int kFormats[] = {kSound8bitMono, kSound8bitStereo, kSound16bitMono, kSound16bitStereo, kSoundADPCMMono,
                        kSoundADPCMStereo};

TEST_F(QvaPlayerTest, EveryFormatPlaysItsFramesExactlyThenFinishes)
{
    for (int format : kFormats) {
        SCOPED_TRACE(format);
        // SetUp runs once for the whole loop, so the count is cleared for each format.
        finishes = 0;
        Content c = write("a.qva", format);
        ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        EXPECT_EQ(FilePlayer_getLength(&player), c.left.size());
        Played out = runToEnd();
        ASSERT_FALSE(FilePlayer_isPlaying(&player));
        // The comparisons below form iterators at c.left.size(), which would run past the end of a
        // shorter output.
        ASSERT_GE(out.frames(), c.left.size());
        EXPECT_EQ(std::vector<int32_t>(out.left.begin(), out.left.begin() + c.left.size()), c.left);
        EXPECT_EQ(std::vector<int32_t>(out.right.begin(), out.right.begin() + c.right.size()), c.right);
        // The player stops inside a block and the rest of it must be silent: 3000 PCM frames take
        // 12 blocks, leaving 72 zero frames.
        for (size_t i = c.left.size(); i < out.frames(); ++i) ASSERT_EQ(out.left[i], 0) << i;
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(FilePlayer_didUnderrun(&player), 0);  // the end is no underrun
    }
}

TEST_F(QvaPlayerTest, StopThenPlayResumesAtTheSameFrame)
{
    for (int format : {kSound16bitStereo, kSoundADPCMMono}) {
        SCOPED_TRACE(format);
        Content c = write("a.qva", format);
        ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played first = run(3);
        FilePlayer_stop(&player);
        // The offset counts frames that were rendered, 768 here, and not data that was merely read
        // ahead into the buffer.
        EXPECT_EQ(FilePlayer_getCurrentOffset(&player), 3 * 256);
        Played gap = run(2);  // stopped: silence, nothing consumed
        for (int32_t v : gap.left) ASSERT_EQ(v, 0);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played rest = runToEnd();
        // The silent gap is left out of the join, so the two parts must meet without a lost or
        // repeated frame. The size limit cuts the padding of the last block.
        EXPECT_EQ(firstDifference(joined({&first, &rest}, c.left.size()), c.left), -1);
    }
}

TEST_F(QvaPlayerTest, SeekToZeroAfterStopStartsAtTheBeginning)
{
    for (int format : {kSound8bitMono, kSound16bitMono, kSoundADPCMStereo}) {
        SCOPED_TRACE(format);
        Content c = write("a.qva", format);
        ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        // Five blocks move the file position and the buffer well past the start, so leftovers of
        // either would show after the seek.
        run(5);
        FilePlayer_stop(&player);
        FilePlayer_setCurrentOffset(&player, 0);
        EXPECT_EQ(FilePlayer_getCurrentOffset(&player), 0);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        Played again = runToEnd();
        EXPECT_EQ(joined({&again}, c.left.size()), c.left);
    }
}

TEST_F(QvaPlayerTest, SeekIntoAnAdpcmBlockStartsAtThatFrame)
{
    Content c = write("a.qva", kSoundADPCMMono);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    // Frame 1234 lies inside the third block, as a mono block holds about 500 samples. ADPCM
    // samples depend on those before them, so the player has to decode from that block's header
    // and drop the frames before the target.
    FilePlayer_setCurrentOffset(&player, 1234);
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);
    Played out = runToEnd();
    std::vector<int32_t> expected(c.left.begin() + 1234, c.left.end());
    EXPECT_EQ(firstDifference(joined({&out}, expected.size()), expected), -1);
}

TEST_F(QvaPlayerTest, LoopRangeWithRepeatThreeRunsOnToTheEndOnTheLastPass)
{
    Content c = write("a.qva", kSound16bitMono, 2000);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    FilePlayer_setLoopRange(&player, 500, 1000);
    FilePlayer_setLoopCallback(&player, countLoop, nullptr);
    ASSERT_EQ(FilePlayer_play(&player, 3), 1);
    Played out = runToEnd();
    // The three passes are frames 0 to 999, 500 to 999 and 500 to 1999, 3000 frames in all. The
    // last pass ignores the loop end, so there are just two jumps back and the loop callback runs
    // twice.
    std::vector<int32_t> expected(c.left.begin(), c.left.begin() + 1000);
    expected.insert(expected.end(), c.left.begin() + 500, c.left.begin() + 1000);
    expected.insert(expected.end(), c.left.begin() + 500, c.left.end());
    EXPECT_EQ(firstDifference(joined({&out}, expected.size()), expected), -1);
    EXPECT_EQ(loops, 2);
    EXPECT_EQ(finishes, 1);

    // An end not above the start loops the whole data.
    FilePlayer_setLoopRange(&player, 700, 700);
    EXPECT_EQ(player.loopEnd, 0u);
    // Loop points are kept in bytes: frame 700 of 16-bit mono is byte 1400. An end of 0 stands for
    // the end of the data.
    EXPECT_EQ(player.loopStart, 1400u);
}

TEST_F(QvaPlayerTest, LoopAndStartInSecondsApplyOnceTheRateIsKnown)
{
    Content c = write("a.qva", kSound16bitMono, 2000);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    FilePlayer_setLoopRangeSeconds(&player, 0.01f, 0.02f);  // frames 441 .. 882
    // 0.005 s at 44100 Hz is 220.5 frames, cut down to 220.
    FilePlayer_setCurrentOffsetSeconds(&player, 0.005f);    // frame 220
    ASSERT_EQ(FilePlayer_play(&player, 2), 1);
    // play() opens the file and learns its rate, so the seconds can be checked as byte offsets
    // only after it, at two bytes per 16-bit mono frame.
    EXPECT_EQ(player.loopStart, 441u * 2);
    EXPECT_EQ(player.loopEnd, 882u * 2);
    Played out = runToEnd();
    std::vector<int32_t> expected(c.left.begin() + 220, c.left.begin() + 882);
    // The second and last pass starts at the loop start, not at the initial offset 220, and runs
    // on to the end.
    expected.insert(expected.end(), c.left.begin() + 441, c.left.end());
    EXPECT_EQ(joined({&out}, expected.size()), expected);
}

TEST_F(QvaPlayerTest, FadeCallsItsCallbackOnceAndSetVolumeCancelsIt)
{
    write("a.qva", kSound16bitMono, 20000);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    ASSERT_EQ(FilePlayer_play(&player, 0), 1);
    // 600 frames end 88 frames into the third block, so the fade must reach zero in mid-block and
    // not at a block boundary.
    FilePlayer_fadeVolume(&player, 600, countFade, nullptr, 0.0f, 0.0f);
    Played out = run(8);
    EXPECT_EQ(fades, 1);
    EXPECT_EQ(player.source.leftVolume, 0.0f);
    for (size_t i = 600; i < out.frames(); ++i) ASSERT_EQ(out.left[i], 0) << i;
    // Shows that the fade begins from an audible level, since the zero check alone would also pass
    // on a player that was silent from the start.
    EXPECT_NE(out.left[10], 0);

    FilePlayer_setVolume(&player, 1.0f, 1.0f);
    FilePlayer_fadeVolume(&player, 600, countFade, nullptr, 0.2f, 0.2f);
    run(1);
    // Only 256 of the 600 fade frames have passed here. The new volume must hold instead of moving
    // on to 0.2, and the dropped fade must not call back, so the count stays at 1.
    FilePlayer_setVolume(&player, 0.5f, 0.5f);
    run(6);
    EXPECT_EQ(fades, 1);
    EXPECT_EQ(player.source.leftVolume, 0.5f);
}

TEST_F(QvaPlayerTest, SilentVolumesConsumeNothing)
{
    Content c = write("a.qva", kSound16bitMono);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    FilePlayer_setVolume(&player, 0.0f, 0.0f);
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);
    Played silent = run(6);
    for (int32_t v : silent.left) ASSERT_EQ(v, 0);
    // A player with both volumes at zero stands still instead of running on unheard, so raising
    // the volume later starts at frame 0.
    EXPECT_EQ(FilePlayer_getCurrentOffset(&player), 0);
    FilePlayer_setVolume(&player, 1.0f, 1.0f);
    Played out = runToEnd();
    EXPECT_EQ(joined({&out}, c.left.size()), c.left);
}

// A stream source that delivers zero bytes on each call, which leaves the player without data from
// the first block on.
int nothing(uint8_t*, int, void*) { return 0; }

TEST_F(QvaPlayerTest, UnderrunStopsOnlyWithStopOnUnderflow)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        // A fresh player for each pass keeps the stop setting and the underrun flag of the
        // previous one out. The fixture's refCount and the completion callback have to be set
        // again afterwards.
        FilePlayer_deinit(&player);
        FilePlayer_init(&player);
        player.source.refCount = -1;
        SoundSource_setCompletionCallback(&player.source, countFinish, nullptr);
        finishes = 0;
        FilePlayer_setMP3StreamSource(&player, nothing, nullptr, 11025);
        FilePlayer_setStopOnUnderflow(&player, stop ? 1 : 0);
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        run(2);
        // Without the setting the player stays active through the underrun and doesn't report
        // completion; with it, the underrun counts as the end and the callback runs once.
        EXPECT_EQ(FilePlayer_isPlaying(&player), stop ? 0 : 1);
        EXPECT_EQ(finishes, stop ? 1 : 0);
        EXPECT_EQ(FilePlayer_didUnderrun(&player), 1);
        EXPECT_EQ(FilePlayer_didUnderrun(&player), 0);  // read and cleared
        FilePlayer_stop(&player);
    }
}

TEST_F(QvaPlayerTest, PathWithoutExtensionFindsQvaThenMp3)
{
    // Zero bytes are enough here, because setPath picks the file without parsing its MP3 data.
    Bytes mp3(64, 0);
    write("a.qva", kSound16bitMono);
    put("b.mp3", mp3);
    write("c.qva", kSound16bitMono);
    put("c.mp3", mp3);
    // 15 bytes is one short of the 16-byte header, so setPath itself refuses the file; a 16-byte
    // file gets as far as play().
    put("small.qva", Bytes(15, 1));
    struct Case {
        const char* given;
        int result;
        const char* chosen;
        const char* error;
    };
    const Case cases[] = {
        {"a", 1, "a.qva", nullptr},
        {"b", 1, "b.mp3", nullptr},
        {"c", 1, "c.qva", nullptr},
        {"c.mp3", 1, "c.mp3", nullptr},
        {"missing", 0, nullptr, "No such file"},
        {"small", 0, nullptr, "file too small"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.given);
        // Clears the error of the previous case so that it can't be taken for this one's.
        SoundLib_setError(nullptr);
        EXPECT_EQ(FilePlayer_setPath(&player, k.given), k.result);
        if (k.chosen != nullptr) {
            EXPECT_STREQ(player.path, k.chosen);
        }
        if (k.error != nullptr) {
            EXPECT_STREQ(SoundLib_getError(), k.error);
        }
    }
}

TEST_F(QvaPlayerTest, PlayingPlayerRefusesANewPath)
{
    write("a.qva", kSound16bitMono);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);
    EXPECT_EQ(FilePlayer_setPath(&player, "a.qva"), 0);
    EXPECT_STREQ(SoundLib_getError(), "file already playing");
    // The buffer is in use while playing, so resizing it is refused with a message of its own.
    EXPECT_EQ(FilePlayer_setBufferSize(&player, 1, 0.5f), 0);
    EXPECT_STREQ(SoundLib_getError(), "Can't change buffer size while fileplayer is playing");
}

// Files that are not what they claim: each is refused with its error, or
// plays out to an end without stalling the render.
TEST_F(QvaPlayerTest, BadFilesGetTheirErrorNeverAStall)
{
    // An empty body leaves just the 16-byte header, to which the cases append or in which they
    // change bytes.
    auto header = [](int format, uint32_t rate) { return qvfiles::audioFile(format, rate, {}, false); };
    struct Case {
        std::string name;
        Bytes bytes;
        const char* error;  // null: opens, then must end by itself
    };
    // The broken files fail at different stages. "noblock" has one byte where the block size needs
    // two, "tinyblocks" declares blocks of 2 bytes, less than a block header, and "odd" ends 3
    // bytes into a 4-byte stereo frame. The tag in "tagpastend" claims 268435455 bytes (four 7-bit
    // groups of ones) in a 600-byte file.
    std::vector<Case> cases = {
        {"short.qva", Bytes(16, 'x'), "couldn't read header"},
        {"magic.qva", [&] { Bytes b = header(2, 44100); b[3] = 'X'; b.resize(40, 0); return b; }(),
         "couldn't read header"},
        {"norate.qva", [&] { Bytes b = header(2, 0); b.resize(40, 0); return b; }(), "couldn't read header"},
        {"noblock.qva", [&] { Bytes b = header(4, 44100); b.push_back(9); return b; }(), "couldn't read block size"},
        {"tinyblocks.qva", [&] { Bytes b = header(4, 44100); for (int i = 0; i < 60; ++i) b.push_back(i == 0 ? 2 : (i == 1 ? 0 : 0x33)); return b; }(),
         nullptr},
        {"badindex.qva", [&] { Bytes b = header(4, 44100); Bytes d = adpcmData(4, 64, false); d[5] = 99; b.insert(b.end(), d.begin(), d.end()); return b; }(),
         nullptr},
        {"odd.qva", [&] { Bytes b = header(3, 44100); b.resize(16 + 4 * 300 + 3, 0x11); return b; }(), nullptr},
        {"garbage.mp3", Bytes(5000, 0x55), "couldn't find mp3 data"},
        {"tagpastend.mp3", [] { Bytes b = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}; b.resize(600, 0xFF); return b; }(),
         "couldn't find mp3 data"},
        {"freeformat.mp3", [] {
             // Free-format frames 2100 bytes apart: longer than the window.
             Bytes b;
             for (int f = 0; f < 4; ++f) {
                 Bytes frame(2100, 0);
                 // The third byte holds the bitrate index, and index 0 marks a free-format frame,
                 // whose length can't be computed from the header and has to be found by searching
                 // for the next one.
                 frame[0] = 0xFF; frame[1] = 0xFB; frame[2] = 0x00; frame[3] = 0xC0;
                 b.insert(b.end(), frame.begin(), frame.end());
             }
             return b;
         }(), "couldn't find mp3 data"},
    };
    // Formats 0 to 5 are the valid ones, so this covers the rest of the byte's range.
    for (int format = 6; format <= 255; ++format) {
        Bytes b = header(2, 44100);
        b[15] = static_cast<uint8_t>(format);  // the writer keeps six bits
        b.resize(64, 0);
        cases.push_back({"format" + std::to_string(format) + ".qva", b, "couldn't read header"});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put(k.name, k.bytes);
        // The files are at least 16 bytes long, so setPath accepts them and their errors come from
        // play().
        ASSERT_EQ(FilePlayer_setPath(&player, k.name.c_str()), 1);
        SoundLib_setError(nullptr);
        if (k.error != nullptr) {
            EXPECT_EQ(FilePlayer_play(&player, 1), 0);
            EXPECT_STREQ(SoundLib_getError(), k.error);
            // A refused play must not leave the file open.
            EXPECT_EQ(player.file, nullptr);
            continue;
        }
        ASSERT_EQ(FilePlayer_play(&player, 1), 1);
        // The block limit keeps a player that doesn't finish from hanging the test; the check
        // below then fails instead.
        runToEnd(100);
        EXPECT_FALSE(FilePlayer_isPlaying(&player));
    }
}

TEST_F(QvaPlayerTest, BufferLengthMustBeAPositiveFiniteSize)
{
    write("a.qva", kSound16bitStereo);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    // NaN passes a plain "not above zero" test, and infinity and 1e30 don't fit an integer byte
    // count, so rejecting only zero and negative lengths is not enough.
    for (float seconds : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          1e30f}) {
        SCOPED_TRACE(seconds);
        SoundLib_setError(nullptr);
        EXPECT_EQ(FilePlayer_setBufferSize(&player, 1, seconds), 0);
        EXPECT_STREQ(SoundLib_getError(), "Couldn't allocate buffer");
    }
    EXPECT_EQ(FilePlayer_setBufferSize(&player, 1, 0.1f), 1);
    // 0.1 s * 44100 frames * 4 bytes per 16-bit stereo frame = 17640 bytes.
    EXPECT_EQ(RingBuffer_getSize(&player.ring), 17640);
}

TEST_F(QvaPlayerTest, RateDoublesTheStepAndPlayTimeCountsSourceTime)
{
    write("a.qva", kSound16bitMono, 20000, 22050);
    ASSERT_EQ(FilePlayer_setPath(&player, "a.qva"), 1);
    ASSERT_EQ(FilePlayer_play(&player, 1), 1);
    // The step is a 16.16 fixed-point count of source frames per output frame: 22050 / 44100 =
    // 0.5, or 0x8000. Rate 2 makes it exactly 1.0.
    EXPECT_EQ(player.step, 0x8000u);
    FilePlayer_setRate(&player, 2.0f);
    EXPECT_EQ(player.step, 0x10000u);
    run(4);
    // Four blocks consume 1024 source frames at 22050 Hz, which last as long as 2048 frames at the
    // output rate, and that is the unit reported.
    EXPECT_EQ(FilePlayer_getPlayTime(&player), 4u * 256u * 2u);
    // A quarter second of output-rate bytes holds half a second at 22.05 kHz.
    EXPECT_NEAR(FilePlayer_getBufferSeconds(&player), 0.5f, 0.02f);
}

}  // namespace
