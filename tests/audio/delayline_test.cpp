// Delay lines and taps: echoes with and without feedback, the silence tail,
// growing and shrinking, short lines, and what taps read.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "audio/fixedpoint.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Feeds known samples through delay lines and taps and compares the output frame by frame. A line
// is a ring buffer: the frame at writePosition is the oldest and the next to play. Some tests
// render a line as an effect behind a source. Others fill the buffers and set writePosition by
// hand, so that a tap's read position can be told from the sample values. Ramps that grow by 16 a
// frame serve for this, with the right side as the negative of the left. Lines, taps and channels
// are locals, so tests that register them with the mixer take them out again before they go.
class DelayLineTest : public AudioTest {};

struct ImpulseCase {
    float feedback;
    std::map<size_t, int32_t> nonZero;  // every other frame is 0
};

// The impulse is 1048576 and the mix one half, so the dry part is 524288 at frame 0 and the first
// echo 524288 at 4410. Feedback 0.5 then halves each echo: 262144, 131072, 65536. A fifth would
// fall on frame 22050, past the 18176 rendered.
TEST_F(DelayLineTest, ImpulseEchoes)
{
    const ImpulseCase cases[] = {
        {0.0f, {{0, 524288}, {4410, 524288}}},
        {0.5f, {{0, 524288}, {4410, 524288}, {8820, 262144}, {13230, 131072}, {17640, 65536}}},
        {-1.0f, {{0, 524288}, {4410, 524288}}},  // negative feedback is none
    };
    for (const ImpulseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "feedback " << c.feedback);
        DelayLine line;
        ASSERT_EQ(DelayLine_init(&line, 4410, 0), 1);
        SoundEffect_setMix(&line.head, 0.5f);
        DelayLine_setFeedback(&line, c.feedback);
        std::vector<int32_t> in(18176, 0);
        in[0] = 1 << 20;
        BufferSource src;
        initBufferSource(&src, in);
        Render r = renderEffect(&line.head, &src.head, 18176 / 256);
        for (size_t i = 0; i < r.frames(); ++i) {
            // Frames absent from the map must be exactly 0, which also catches an echo one frame
            // early or late.
            auto it = c.nonZero.find(i);
            ASSERT_EQ(r.left(i), it == c.nonZero.end() ? 0 : it->second) << "frame " << i;
        }
        DelayLine_deinit(&line);
    }
}

TEST_F(DelayLineTest, KeepsSoundingOneLengthAfterTheInputStops)
{
    DelayLine line;
    DelayLine_init(&line, 1000, 0);
    BufferSource src;
    initBufferSource(&src, std::vector<int32_t>(256, 4096));
    Render r = renderEffect(&line.head, &src.head, 8);
    // The input fills block 0, so its last echo is frame 1255, in the fifth block (1024 to 1279).
    // Hence five ones, and zeros from the sixth block on.
    EXPECT_EQ(r.results, (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0}));
    // The frames come back one length later, inside the tail.
    EXPECT_EQ(r.left(999), 0);
    EXPECT_EQ(r.left(1000), 4096);
    EXPECT_EQ(r.left(1255), 4096);
    EXPECT_EQ(r.left(1256), 0);
    DelayLine_deinit(&line);
}

// Lists the left buffer in the order it will be played, starting at writePosition and wrapping.
// Resizing may move the frames and the write position, so tests compare this order and not raw
// indexes.
std::vector<int32_t> readingOrder(const DelayLine& line)
{
    std::vector<int32_t> v;
    for (int i = 0; i < line.length; ++i) v.push_back(line.left[(line.writePosition + i) % line.length]);
    return v;
}

TEST_F(DelayLineTest, GrowingPlaysOldFramesThenSilenceThenNewInput)
{
    DelayLine line;
    DelayLine_init(&line, 1000, 0);
    std::vector<int32_t> in;
    // The first 1100 frames are positive and the rest negative, so old and new input cannot be
    // confused in the output.
    for (int i = 0; i < 1100; ++i) in.push_back((i + 1) * 16);
    for (int j = 0; j < 3000; ++j) in.push_back(-(j + 1) * 16);
    BufferSource src;
    initBufferSource(&src, in);
    SoundLib_addSource(&src.head);
    SoundLib_addEffect(&line.head);
    // 11 blocks of 100 frames write 1100 frames into a line of 1000. The write position wraps to
    // 100 and the buffer holds in[100] to in[1099].
    renderBlocks(11, 100);
    ASSERT_EQ(line.writePosition, 100);
    ASSERT_EQ(DelayLine_setLength(&line, 2000), 1);
    // Growing puts the oldest frame at index 0, with the 1000 added silent frames after the old
    // ones. Without that reordering the silence would cut into the old frames.
    EXPECT_EQ(line.writePosition, 0);
    Render r = renderBlocks(30, 100);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(r.left(i), in[100 + i]) << "old frame " << i;
    for (size_t i = 1000; i < 2000; ++i) ASSERT_EQ(r.left(i), 0) << "frame " << i;
    for (size_t i = 2000; i < 3000; ++i) ASSERT_EQ(r.left(i), in[1100 + i - 2000]) << "frame " << i;
    // The mixer still refers to both locals, so they are taken out before the line's buffers are
    // released.
    SoundLib_removeEffect(&line.head);
    SoundLib_removeSource(&src.head);
    DelayLine_deinit(&line);
}

struct ShrinkCase {
    int oldLength, newLength, writePosition;
};

// Shrinking keeps the oldest frames and drops the newest. From 8 to 3 with the write position at
// 7, the order is 128, 16, 32, 48 and so on, and 128, 16, 32 remain.
TEST_F(DelayLineTest, ShrinkingKeepsTheFramesDueNextInOrder)
{
    // The write position lies at 0, below, above and exactly at the new length. At 700 the 500
    // kept frames wrap round the end of the old buffer: 700 to 999, then 0 to 199.
    const ShrinkCase cases[] = {{1000, 500, 0},   {1000, 500, 300}, {1000, 500, 700}, {1000, 500, 500},
                                {1000, 999, 999}, {10, 1, 5},       {8, 3, 7},        {2, 1, 1}};
    for (const ShrinkCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.oldLength << " -> " << c.newLength << " at " << c.writePosition);
        DelayLine line;
        DelayLine_init(&line, c.oldLength, 1);
        for (int i = 0; i < c.oldLength; ++i) {
            line.left[i] = (i + 1) * 16;
            line.right[i] = -(i + 1) * 16;
        }
        line.writePosition = c.writePosition;
        std::vector<int32_t> before = readingOrder(line);
        ASSERT_EQ(DelayLine_setLength(&line, c.newLength), 1);
        EXPECT_EQ(line.length, c.newLength);
        std::vector<int32_t> after = readingOrder(line);
        EXPECT_EQ(after, std::vector<int32_t>(before.begin(), before.begin() + c.newLength));
        // The right buffer was filled with the negated left, so it must have moved by the same
        // amount to match here.
        for (int i = 0; i < c.newLength; ++i)
            EXPECT_EQ(line.right[(line.writePosition + i) % c.newLength], -before[static_cast<size_t>(i)]);

        // The next block of a wet line plays them.
        std::vector<int32_t> l(static_cast<size_t>(c.newLength), 0), r(l);
        // Rendering exactly newLength frames of silence plays the whole buffer once. It also
        // overwrites the buffer, so it comes after the checks on the contents.
        line.head.render(&line.head, l.data(), r.data(), c.newLength, 1);
        EXPECT_EQ(l, after);
        DelayLine_deinit(&line);
    }
}

// With a line shorter than the block, part of the output is input from the same block. At length 1
// each frame plays the one just before it, so the line cannot read a whole block first and write
// it afterwards.
TEST_F(DelayLineTest, LinesShorterThanABlockWrapPerFrame)
{
    std::vector<int32_t> in;
    // 37 and 1000 share no factor, so the values repeat only after 1000 frames and a delay that is
    // a few frames off shows up.
    for (int i = 0; i < 1024; ++i) in.push_back(((i * 37) % 1000 - 500) * 16);
    for (int length = 1; length <= 255; ++length) {
        SCOPED_TRACE(length);
        DelayLine line;
        ASSERT_EQ(DelayLine_init(&line, length, 1), 1);
        BufferSource src;
        initBufferSource(&src, in);
        Render r = renderEffect(&line.head, &src.head, 4);
        for (size_t i = 0; i < in.size(); ++i) {
            // No mix is set here and the output is the delayed input alone, so the first length
            // frames are 0.
            int32_t want = i >= static_cast<size_t>(length) ? in[i - static_cast<size_t>(length)] : 0;
            ASSERT_EQ(r.left(i), want) << "frame " << i;
            ASSERT_EQ(r.right(i), want) << "frame " << i;
        }
        // With feedback and odd block sizes too (ASan watches the indexes).
        DelayLine_setFeedback(&line, 0.75f);
        // The source is set up again to play from its first frame. Nine blocks of 113 are 1017
        // frames, within the 1024 of input.
        initBufferSource(&src, in);
        renderEffect(&line.head, &src.head, 9, 113);
        DelayLine_deinit(&line);
    }
}

TEST_F(DelayLineTest, LengthsOfZeroAndBelowAreRefused)
{
    for (int length : {0, -1, -1000000}) {
        DelayLine line;
        EXPECT_EQ(DelayLine_init(&line, length, 1), 0);
        EXPECT_EQ(line.left, nullptr);
        std::vector<int32_t> buf(256, 1600);
        // A refused line has no buffers, and its render returns 0.
        EXPECT_EQ(line.head.render(&line.head, buf.data(), buf.data(), 256, 1), 0);
        EXPECT_EQ(DelayLine_setLength(&line, length), length == 0 ? 1 : 0);  // 0 is the current length
        // A later valid length gives the line its buffers.
        EXPECT_EQ(DelayLine_setLength(&line, 64), 1);
        // The stereo choice made in the refused DelayLine_init still counts, as both buffers
        // appear.
        ASSERT_NE(line.left, nullptr);
        ASSERT_NE(line.right, nullptr);
        EXPECT_EQ(DelayLine_setLength(&line, -5), 0);
        // A refused change leaves the line at its old length, still usable.
        EXPECT_EQ(line.length, 64);
        DelayLine_deinit(&line);
    }
}

// A line outside any channel with known buffer contents, and a tap reading it.
struct TapFixture {
    DelayLine line;
    DelayLineTap tap;
    // The contents are written straight into the buffers, so the write position stays where the
    // test puts it. Left frame i holds (i + 1) * 16 and right the negative, so one sample tells
    // both its index and its side.
    TapFixture(int length, bool stereo, int delay)
    {
        DelayLine_init(&line, length, stereo ? 1 : 0);
        for (int i = 0; i < length; ++i) {
            line.left[i] = (i + 1) * 16;
            if (stereo) line.right[i] = -(i + 1) * 16;
        }
        DelayLineTap_init(&tap, &line, delay);
    }
    ~TapFixture() { DelayLine_deinit(&line); }
    // Takes a running read position and wraps it, so at(900 + 100) is frame 0 of a line of 1000.
    int32_t at(size_t k) const { return line.left[k % static_cast<size_t>(line.length)]; }
};

TEST_F(DelayLineTest, TapReadsAtItsDelayAndCrossfadesToANewOne)
{
    TapFixture f(1000, false, 100);
    f.line.writePosition = 0;
    Render r = renderEffect(nullptr, &f.tap.head, 1);
    // With the write position at 0, a delay of 100 starts the read at 1000 - 100 = 900. It wraps
    // to frame 0 after 100 frames.
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(r.left(i), f.at(900 + i));

    // The line is not rendered in between, so the write position stays at 0 and the new delay
    // reads from 800 while the old one still reads from 900.
    DelayLineTap_setDelay(&f.tap, 200);
    r = renderEffect(nullptr, &f.tap.head, 1);
    const int64_t g = 0x10000000;
    for (size_t i = 0; i < 256; ++i) {
        // The gains cross over the block: at frame 0 the old read has all of g, at 128 both have
        // half. At 255 the new one has 255/256, so it first plays alone in the next block.
        int32_t down = static_cast<int32_t>(g - g * static_cast<int64_t>(i) / 256);
        int32_t up = static_cast<int32_t>(g * static_cast<int64_t>(i) / 256);
        int32_t want = qv_mixGain(qv_mixGain(0, f.at(900 + i), down), f.at(800 + i), up);
        ASSERT_EQ(r.left(i), want) << "frame " << i;
    }
    EXPECT_EQ(r.left(0), f.line.left[900]);  // all old at the start
    EXPECT_EQ(f.tap.lastDelay, 200);
    r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(r.left(0), f.line.left[800]);
}

// The longest delay is one frame less than the line: 1000 is refused and leaves 10 in place, 999
// is taken.
TEST_F(DelayLineTest, TapDelayOfTheLineLengthIsRefused)
{
    TapFixture f(1000, false, 10);
    DelayLineTap_setDelay(&f.tap, 1000);
    EXPECT_EQ(f.tap.delay, 10);
    DelayLineTap_setDelay(&f.tap, 999);
    EXPECT_EQ(f.tap.delay, 999);
}

TEST_F(DelayLineTest, TapOnAStereoLineFedMonoReadsTheLeftBufferForBoth)
{
    TapFixture f(512, true, 0);
    EXPECT_NE(f.tap.head.flags & kSourceStereo, 0);
    // A mono block (no right buffer) marks the line's input as mono.
    std::vector<int32_t> mono(256, 0);
    f.line.head.render(&f.line.head, mono.data(), nullptr, 256, 1);
    // The mono block wrote zeros over [0, 256); the reads below start at 256.
    Render r = renderEffect(nullptr, &f.tap.head, 1);
    // The right buffer still holds negated values here, so a tap reading it for the right output
    // would give the wrong sign.
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(r.left(i), f.line.left[256 + i]);
        ASSERT_EQ(r.right(i), f.line.left[256 + i]);
    }
    // Stereo input: the right output reads the right buffer; flipped, the sides swap.
    std::vector<int32_t> l(256, 0), rr(256, 0);
    f.line.head.render(&f.line.head, l.data(), rr.data(), 256, 1);
    // Two blocks of 256 fill the 512 frames and bring the write position back to 0. Delay 0
    // therefore starts the next read at frame 0, where the marks go.
    ASSERT_EQ(f.line.writePosition, 0);
    f.line.left[0] = 160;
    f.line.right[0] = -160;
    r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(r.left(0), 160);
    EXPECT_EQ(r.right(0), -160);
    DelayLineTap_setFlipChannels(&f.tap, 1);
    r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(r.left(0), -160);
    EXPECT_EQ(r.right(0), 160);
}

TEST_F(DelayLineTest, TapStopsWithItsSilentLine)
{
    TapFixture f(100, false, 10);
    // The counter stands one past the line's length of 100. The buffer still holds non-zero
    // frames, so the silent result comes from the counter and not from the contents.
    f.line.silenceCounter = 101;
    Render r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(r.results[0], 0);
    EXPECT_EQ(r.left(0), 0);
}

// The modulator adds seconds to the set delay. 100 + 44100 is held at 999, the last valid delay,
// and 100 - 44100 at 0.
TEST_F(DelayLineTest, ModulatedDelayIsClampedIntoTheLine)
{
    TapFixture f(1000, false, 100);
    ValueSignal mod;
    initValueSignal(&mod, 1.0f);  // +44100 frames
    DelayLineTap_setDelayModulator(&f.tap, &mod.signal);
    EXPECT_EQ(DelayLineTap_getDelayModulator(&f.tap), &mod.signal);
    renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(f.tap.lastDelay, 999);
    mod.set(-1.0f);
    renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(f.tap.lastDelay, 0);
}

TEST_F(DelayLineTest, SmoothModulationMovesTheReadLinearly)
{
    TapFixture f(4000, false, 1000);
    ValueSignal mod;
    initValueSignal(&mod, 0.0f);
    // With this flag the tap slides its read from the old delay to the new one across the block,
    // in place of the crossfade.
    mod.signal.v.flags |= kSignalSmooth;
    DelayLineTap_setDelayModulator(&f.tap, &mod.signal);
    f.line.writePosition = 2000;
    Render r = renderEffect(nullptr, &f.tap.head, 1);  // D = D' = 1000
    EXPECT_EQ(r.left(0), f.line.left[1000]);
    // The line advances as if it had rendered the block.
    f.line.writePosition = 2256;
    // The read starts at 2256 - 1000 = 1256 and ends at 2256 + 256 - 1128 = 1384: 128 frames
    // spread over 256, so half speed.
    mod.set(128.0f / 44100.0f);  // D' = 1128: the read covers 128 frames in 256
    r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(f.tap.lastDelay, 1128);
    EXPECT_EQ(r.left(0), f.line.left[1256]);
    // At half speed even output frames land on whole buffer frames, i / 2 past the start. The
    // tolerance of 16 is one buffer frame.
    for (size_t i = 0; i < 256; i += 2) {
        // Buffer values grow by 16 per frame, so the read position shows directly.
        int32_t v = r.left(i);
        EXPECT_NEAR(v, f.line.left[1256 + i / 2], 16) << "frame " << i;
    }
    // Next block starts where the delay now places it.
    f.line.writePosition = 2512;
    r = renderEffect(nullptr, &f.tap.head, 1);
    // 2512 - 1128 = 1384, just where the last block's read ended, so the sound runs on without a
    // jump.
    EXPECT_NEAR(r.left(0), f.line.left[2512 - 1128], 16);
    // A read that would move backwards skips the block.
    f.line.writePosition = 2768;
    // The delay would go from 1128 to 2000, so the read would run from 2768 - 1128 = 1640 back to
    // 3024 - 2000 = 1024. Nothing is rendered, but lastDelay still takes the new value for the
    // next block to start from.
    mod.set(1000.0f / 44100.0f);
    r = renderEffect(nullptr, &f.tap.head, 1);
    EXPECT_EQ(r.results[0], 0);
    EXPECT_EQ(f.tap.lastDelay, 2000);
}

// An impulse through a line in one channel and a tap on it in another: the
// echo comes exactly delay frames after the impulse, whichever channel the
// mixer meets first, for delays under a block, around it and up to the
// line's length, on lines longer and shorter than a block.
TEST_F(DelayLineTest, TapEchoesAtItsDelayInEitherChannelOrder)
{
    struct Case {
        int length;
        std::vector<int> delays;
    };
    const Case cases[] = {
        {12000, {1, 100, 132, 255, 256, 257, 1000, 11025, 11999}},
        {300, {1, 44, 200, 256, 299}},
        {100, {1, 50, 99}},
    };
    const int32_t impulse = 1 << 20;
    for (const Case& c : cases) {
        for (int delay : c.delays) {
            for (bool tapFirst : {false, true}) {
                // 1000 is frame 232 of its block and 1279 the last frame of its block, so with
                // short delays the echo falls in the same block or the next.
                for (size_t at : {size_t(1000), size_t(1279)}) {
                    SCOPED_TRACE(::testing::Message() << "length " << c.length << " delay " << delay
                                                      << (tapFirst ? " tap first" : " line first") << " at " << at);
                    SoundLib_reset();
                    DelayLine line;
                    ASSERT_EQ(DelayLine_init(&line, c.length, 0), 1);
                    // Mix 0 removes the line's own echo from the output while its buffer is still
                    // fed, so the echo heard is the tap's.
                    SoundEffect_setMix(&line.head, 0.0f);  // the line's channel plays its input dry
                    DelayLineTap tap;
                    DelayLineTap_init(&tap, &line, delay);
                    tap.head.refCount = -1;
                    // The input lasts beyond the latest echo, at + length - 1, with 512 more
                    // silent frames in which a stray second echo would show.
                    std::vector<int32_t> in(at + 1 + static_cast<size_t>(c.length) + 512, 0);
                    in[at] = impulse;
                    BufferSource src;
                    initBufferSource(&src, in);
                    SoundChannel other;
                    SoundChannel_init(&other);
                    ASSERT_EQ(SoundLib_addChannel(&other), 1);
                    SoundChannel* lineChannel = tapFirst ? &other : SoundLib_getDefaultChannel();
                    SoundChannel* tapChannel = tapFirst ? SoundLib_getDefaultChannel() : &other;
                    SoundChannel_addSource(lineChannel, &src.head);
                    SoundChannel_addEffect(lineChannel, &line.head);
                    SoundChannel_addSource(tapChannel, &tap.head);

                    Render r = renderBlocks(static_cast<int>(in.size() / 256) + 1);
                    for (size_t i = 0; i < r.frames(); ++i) {
                        int32_t want = 0;
                        if (i == at) want = impulse;
                        if (i == at + static_cast<size_t>(delay)) want += impulse;
                        ASSERT_EQ(r.left(i), want) << "frame " << i;
                    }
                    // Sources, effect and channel are locals of this round and are taken out
                    // before the line's buffers go.
                    SoundChannel_removeEffect(lineChannel, &line.head);
                    SoundChannel_removeSource(lineChannel, &src.head);
                    SoundChannel_removeSource(tapChannel, &tap.head);
                    SoundLib_removeChannel(&other);
                    DelayLine_deinit(&line);
                }
            }
        }
    }
}

// A modulated tap moves its read across the block from the line's block
// start too: with the line rendered first, the echo of a steady ramp lands
// where the delay puts it.
TEST_F(DelayLineTest, ChangedDelayCrossfadesBetweenReadsOfTheSameBlockStart)
{
    for (bool tapFirst : {false, true}) {
        SCOPED_TRACE(tapFirst ? "tap first" : "line first");
        SoundLib_reset();
        DelayLine line;
        ASSERT_EQ(DelayLine_init(&line, 4000, 0), 1);
        SoundEffect_setMix(&line.head, 0.0f);
        DelayLineTap tap;
        DelayLineTap_init(&tap, &line, 300);
        tap.head.refCount = -1;
        std::vector<int32_t> in;
        for (int i = 0; i < 6000; ++i) in.push_back((i + 1) * 16);
        BufferSource src;
        initBufferSource(&src, in);
        SoundChannel other;
        SoundChannel_init(&other);
        SoundLib_addChannel(&other);
        SoundChannel* lineChannel = tapFirst ? &other : SoundLib_getDefaultChannel();
        SoundChannel* tapChannel = tapFirst ? SoundLib_getDefaultChannel() : &other;
        SoundChannel_addSource(lineChannel, &src.head);
        SoundChannel_addEffect(lineChannel, &line.head);
        SoundChannel_addSource(tapChannel, &tap.head);
        Render first = renderBlocks(8);  // frames 0 .. 2047
        // From frame 300 on the output is the dry ramp plus the tap's echo. This settles the tap
        // at delay 300 before the change.
        for (size_t i = 300; i < first.frames(); ++i) ASSERT_EQ(first.left(i), in[i] + in[i - 300]) << i;
        // From frame 40 of the next block on, the new delay reads input that arrives in that same
        // block, so the tap-first order needs it before the line's own channel has had its turn.
        DelayLineTap_setDelay(&tap, 40);
        Render r = renderBlocks(1);  // frames 2048 .. 2303
        const int64_t g = 0x10000000;
        for (size_t i = 0; i < 256; ++i) {
            const size_t t = 2048 + i;
            int32_t down = static_cast<int32_t>(g - g * static_cast<int64_t>(i) / 256);
            int32_t up = static_cast<int32_t>(g * static_cast<int64_t>(i) / 256);
            // At i = 128 the echo is half of in[1876] and half of in[2136]. Both reads count back
            // from the same block start, whichever channel comes first.
            int32_t echo = qv_mixGain(qv_mixGain(0, in[t - 300], down), in[t - 40], up);
            ASSERT_EQ(r.left(i), qv_mixGain(in[t], echo, static_cast<int32_t>(g))) << "frame " << i;
        }
        SoundChannel_removeEffect(lineChannel, &line.head);
        SoundChannel_removeSource(lineChannel, &src.head);
        SoundChannel_removeSource(tapChannel, &tap.head);
        SoundLib_removeChannel(&other);
        DelayLine_deinit(&line);
    }
}

// After its input falls silent, a line with feedback keeps echoing, each
// echo the feedback times the one before, until the tail sinks under the
// noise floor; then it stops.
TEST_F(DelayLineTest, FeedbackTailPlaysOutAfterTheInputStops)
{
    for (float feedback : {0.5f, 0.25f, 0.9f}) {
        SCOPED_TRACE(::testing::Message() << "feedback " << feedback);
        const int length = 1000;
        DelayLine line;
        ASSERT_EQ(DelayLine_init(&line, length, 0), 1);
        SoundEffect_setMix(&line.head, 0.5f);
        DelayLine_setFeedback(&line, feedback);
        std::vector<int32_t> in(256, 0);
        in[0] = 1 << 22;
        BufferSource src;  // sounds for one block, then renders silence
        initBufferSource(&src, in);
        // At feedback 0.9 the last echo checked is number 66, at frame 66000. 1200 blocks are
        // 307200 frames, which leaves room for the tail to end.
        const int blocks = 1200;
        Render r = renderEffect(&line.head, &src.head, blocks);
        // Follows the level inside the line. The output carries half of it because of the mix, and
        // each pass multiplies it by the feedback.
        double stored = double(1 << 22);
        int echoes = 0;
        for (int k = 1; stored >= 4096.0; ++k) {
            const double want = 0.5 * stored;
            // Each pass through the line may round again, so the tolerance grows with the echo's
            // number.
            ASSERT_NEAR(r.left(size_t(k * length)), want, 16.0 * k) << "echo " << k;
            ASSERT_EQ(r.left(size_t(k * length) + 1), 0) << "echo " << k;
            stored *= feedback;
            ++echoes;
        }
        // From 4194304 down to 4096 there are 11 echoes at feedback 0.5 and 6 at 0.25. The lower
        // bound keeps the loop from passing with too few checks.
        EXPECT_GE(echoes, feedback >= 0.5f ? 10 : 5);
        // The tail ends: the last blocks render nothing.
        EXPECT_EQ(r.results.back(), 0);
        DelayLine_deinit(&line);
    }
}

}  // namespace
