// Bit crusher, ring modulator and overdrive: quantisation masks, the hold
// pattern, the carrier, the clipping window; and every effect under hostile
// settings and modulator values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render_harness.h"

using namespace audiotest;

namespace {

// Short integer inputs go through the bit crusher, ring modulator and overdrive, and the output is
// compared frame by frame with values worked out here. renderEffect plays a BufferSource through
// one effect, while tests that need the return value, an in-place buffer or control of the state
// between blocks call head.render directly. Phase and window edges carry over from one block to
// the next, so some tests render a block just to settle them or reset the field by hand. The last
// test instead chains effects, sources and delay taps in the mixer under extreme settings.
class DistortionTest : public AudioTest {};

// Rounds down to a multiple of 16. Clearing the low bits of a negative two's complement number
// moves it away from zero, so -1 becomes -16 and not 0.
int32_t floor16(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~0xFu); }
// Rounds down to a multiple of 256, which makes mirrored inputs land unevenly: 4194303 gives
// 4194048, but -4194303 gives -4194304.
int32_t floor256(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~0xFFu); }

TEST_F(DistortionTest, BitCrusherAmountOneClearsTwentyTwoBits)
{
    const std::vector<int32_t> in = {8388607, 4194305, 12345678, -5000000, -1, 0, 4194303, -8388608};
    BitCrusher bc;
    BitCrusher_init(&bc);
    BitCrusher_setAmount(&bc, 1.0f);
    BufferSource src;
    initBufferSource(&src, in);
    Render r = renderEffect(&bc.head, &src.head, 1);
    // Undersampling 0 holds the block's first value for two frames.
    for (size_t i = 0; i < in.size(); ++i) {
        int32_t x = in[i < 2 ? 0 : i];
        // Positive samples lose their low 22 bits, so 12345678 becomes 8388608 and 4194303 becomes
        // 0. Negative samples get those bits set instead, which moves them towards zero, and then
        // lose the low four: -5000000 and -8388608 both become -4194305 and end as -4194320.
        int32_t want = x >= 0 ? (x & ~0x3FFFFF) : floor16(x | 0x3FFFFF);
        EXPECT_EQ(r.left(i), want) << "frame " << i;
    }
}

TEST_F(DistortionTest, BitCrusherExponentialKeepsBitsByMagnitude)
{
    struct Case {
        int32_t x, out;
    };
    // b = 23; the mask moves right by (leading zeros - 8).
    const Case cases[] = {{0, 0},           {0, 0},  // the first two frames share a value
                          {4206649, 4194304}, {0x7FFFFFFF, 0x7F800000}, {1000, 512},
                          {-1000, -528},      {255, 128},               {-8388608, -16}};
    std::vector<int32_t> in;
    for (const Case& c : cases) in.push_back(c.x);
    BitCrusher bc;
    BitCrusher_init(&bc);
    BitCrusher_setAmount(&bc, 1.0f);
    BitCrusher_setExponential(&bc, 1);
    BufferSource src;
    initBufferSource(&src, in);
    Render r = renderEffect(&bc.head, &src.head, 1);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(r.left(i), cases[i].out) << "x " << cases[i].x;
}

TEST_F(DistortionTest, BitCrusherHoldPatterns)
{
    struct Case {
        float undersampling, amount;
        std::vector<int> source;  // which input frame each output frame holds
    };
    // The first run in a block is one frame longer than the later ones: at 0.5 frame 0 fills three
    // outputs and later values fill two, at 0.75 the runs are five and then four. At 0.0 just
    // frame 1 is replaced.
    const Case cases[] = {
        {0.5f, 0.0f, {0, 0, 0, 3, 3, 5, 5, 7, 7, 9}},
        {0.0f, 0.01f, {0, 0, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0.75f, 0.0f, {0, 0, 0, 0, 0, 5, 5, 5, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.undersampling);
        std::vector<int32_t> in;
        // Distinct values let an output word identify the frame it was held from. Their low eight
        // bits are zero, so the light crushing of the 0.01 case has nothing to remove.
        for (int i = 0; i < 256; ++i) in.push_back((i + 1) * 256);
        BitCrusher bc;
        BitCrusher_init(&bc);
        BitCrusher_setUndersampling(&bc, c.undersampling);
        BitCrusher_setAmount(&bc, c.amount);
        BufferSource src;
        initBufferSource(&src, in);
        Render r = renderEffect(&bc.head, &src.head, 1);
        for (size_t i = 0; i < c.source.size(); ++i)
            EXPECT_EQ(r.left(i), in[static_cast<size_t>(c.source[i])]) << "frame " << i;
    }
    // A full hold term leaves the input alone and reports silence.
    BitCrusher bc;
    BitCrusher_init(&bc);
    BitCrusher_setUndersampling(&bc, 1.0f);
    std::vector<int32_t> buf = {1, 2, 3};
    // Small values such as 1, 2 and 3 would show at once if low bits were masked. The result is 0
    // here even though the last argument is 1, and stays 0 when it is 0.
    EXPECT_EQ(bc.head.render(&bc.head, buf.data(), nullptr, 3, 1), 0);
    EXPECT_EQ(buf, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(bc.head.render(&bc.head, buf.data(), nullptr, 3, 0), 0);
}

TEST_F(DistortionTest, RingModulatorCarrierAndStep)
{
    // The 16-bit phase covers one turn, with peaks of 32767 at a quarter and -32767 at three
    // quarters. Phase 512 expects 1605, half of 3211 rounded down, where a true sine would give
    // 1607: the value lies on a straight line between 0 and 1024.
    EXPECT_EQ(RingModulator_carrier(0), 0);
    EXPECT_EQ(RingModulator_carrier(1024), 3211);
    EXPECT_EQ(RingModulator_carrier(512), 1605);
    EXPECT_EQ(RingModulator_carrier(0x4000), 32767);
    EXPECT_EQ(RingModulator_carrier(0x8000), 0);
    EXPECT_EQ(RingModulator_carrier(0xC000), -32767);
    EXPECT_EQ(RingModulator_carrier(0x8000 + 1024), -3211);

    RingModulator rm;
    RingModulator_init(&rm);
    EXPECT_EQ(rm.frequency, 220.0f);
    BufferSource src;
    // A constant 1 << 20 turns x * carrier / 65536 into carrier * 16, so the expected output needs
    // no rounding.
    initBufferSource(&src, std::vector<int32_t>(512, 1 << 20));
    Render r = renderEffect(&rm.head, &src.head, 2);
    // Mix 1.0: x * carrier / 65536 with no dry term; step 326 at 220 Hz.
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(r.left(i), RingModulator_carrier(static_cast<uint16_t>(326 * i)) * 16) << "frame " << i;
    EXPECT_EQ(rm.phase, static_cast<uint16_t>(326 * 512));

    // A negative frequency steps backwards.
    RingModulator_setFrequency(&rm, -220.0f);
    // The phase still holds the end of the previous render, so it goes back to 0 to make the
    // expected values depend on this block alone.
    rm.phase = 0;
    std::vector<int32_t> buf(256, 1 << 20);
    rm.head.render(&rm.head, buf.data(), nullptr, 256, 1);
    // Going backwards wraps through the top of the range: -326 * 256 = -83456, which is 47616 as a
    // 16-bit phase.
    EXPECT_EQ(rm.phase, static_cast<uint16_t>(-326 * 256));
    EXPECT_EQ(buf[1], RingModulator_carrier(static_cast<uint16_t>(-326)) * 16);

    // Half wet: both terms.
    RingModulator_setFrequency(&rm, 220.0f);
    SoundEffect_setMix(&rm.head, 0.5f);
    // Phase 1024 has the known carrier 3211, so the sum below can be written with plain numbers.
    rm.phase = 1024;
    buf.assign(1, 1 << 20);
    rm.head.render(&rm.head, buf.data(), nullptr, 1, 1);
    // The dry term is 32768 and the wet term 51376 >> 5 = 1605, giving 34373 << 4 = 549968. Adding
    // first and truncating afterwards would give a different result.
    EXPECT_EQ(buf[0], ((1 << 15) + ((3211 * 16) >> 5)) << 4);  // each term truncated
}

TEST_F(DistortionTest, OverdriveClipsInsideItsWindow)
{
    Overdrive od;
    Overdrive_init(&od);
    Overdrive_setGain(&od, 2.0f);
    Overdrive_setLimit(&od, 0.5f);
    std::vector<int32_t> in;
    // At gain 2 the two extremes land far outside the window and 256000 becomes 512000, which fits
    // inside and is already a multiple of 256. One signal thus tests both clip edges and the
    // unclipped path.
    for (int i = 0; i < 512; ++i) in.push_back(i % 3 == 0 ? 8388607 : (i % 3 == 1 ? -8388607 : 256000));
    BufferSource src;
    initBufferSource(&src, in);
    Render r = renderEffect(&od.head, &src.head, 2);
    // The second block has a constant window of +-4194303.
    for (size_t i = 256; i < 512; ++i) {
        int32_t want = in[i] == 8388607 ? floor256(4194303) : in[i] == -8388607 ? floor256(-4194303) : 512000;
        ASSERT_EQ(r.left(i), want) << "frame " << i;
    }
}

TEST_F(DistortionTest, OverdriveWithAClosedWindowIsUntouched)
{
    Overdrive od;
    Overdrive_init(&od);
    Overdrive_setLimit(&od, 0.0f);
    std::vector<int32_t> buf(256, 1000000);
    od.head.render(&od.head, buf.data(), nullptr, 256, 1);  // window closes over this block
    // The first render wrote into the buffer while the window was closing, so the input is
    // restored before checking that a closed window leaves it alone.
    buf.assign(256, 1000000);
    EXPECT_EQ(od.head.render(&od.head, buf.data(), nullptr, 256, 1), 0);
    EXPECT_EQ(buf, std::vector<int32_t>(256, 1000000));
    // Silent input inside an open window is left alone too.
    Overdrive_setLimit(&od, 0.5f);
    // This block moves the window from closed to open, so that the zero input below meets an open
    // one.
    od.head.render(&od.head, buf.data(), nullptr, 256, 1);
    std::vector<int32_t> zero(256, 0);
    EXPECT_EQ(od.head.render(&od.head, zero.data(), nullptr, 256, 0), 0);
}

TEST_F(DistortionTest, OverdriveWindowRampsOverTheBlock)
{
    Overdrive od;
    Overdrive_init(&od);
    Overdrive_setLimit(&od, 0.25f);
    std::vector<int32_t> buf(256, 8000000);
    // Settles the window at limit 0.25, so the next block starts its ramp from 2097151 instead of
    // the state left by init.
    od.head.render(&od.head, buf.data(), nullptr, 256, 1);
    Overdrive_setOffset(&od, 0.5f);
    buf.assign(256, 8000000);
    od.head.render(&od.head, buf.data(), nullptr, 256, 1);
    const int64_t hs = 2097151, he = 6291455;
    for (int i = 0; i < 256; ++i) {
        // The upper edge rises by 4194304 / 256 = 16384 per frame, from 2097151 at frame 0 to
        // 6275071 at frame 255. The target 6291455 is not reached inside the block, and since
        // 8000000 stays above the edge throughout, the edge decides each output.
        int32_t high = static_cast<int32_t>(hs + (he - hs) * i / 256);
        int32_t d = floor256(8000000);
        ASSERT_EQ(buf[static_cast<size_t>(i)], floor256(d < high ? d : high)) << "frame " << i;
    }
    EXPECT_EQ(od.lastOffset, 0.5f);
}

TEST_F(DistortionTest, SettersClampAndIgnoreNull)
{
    BitCrusher bc;
    BitCrusher_init(&bc);
    BitCrusher_setAmount(&bc, 5.0f);
    BitCrusher_setDepth(&bc, -1.0f);
    // NaN fails both comparisons of an ordinary clamp, so it needs handling of its own to end up
    // as 0.
    BitCrusher_setDownsampling(&bc, std::numeric_limits<float>::quiet_NaN());
    BitCrusher_setUndersampling(&bc, -3.0f);
    EXPECT_EQ(bc.amount, 1.0f);
    EXPECT_EQ(bc.depth, 0.0f);
    EXPECT_EQ(bc.downsampling, 0.0f);
    EXPECT_EQ(bc.undersampling, 0.0f);
    // Null objects must be accepted quietly by init and setters, and the modulator getters answer
    // null for them.
    BitCrusher_init(nullptr);
    BitCrusher_setAmount(nullptr, 1);
    EXPECT_EQ(BitCrusher_getUndersampleModulator(nullptr), nullptr);
    RingModulator_init(nullptr);
    RingModulator_setFrequency(nullptr, 1);
    EXPECT_EQ(RingModulator_getFrequencyModulator(nullptr), nullptr);
    Overdrive_init(nullptr);
    Overdrive_setGain(nullptr, 1);
    EXPECT_EQ(Overdrive_getOffsetModulator(nullptr), nullptr);
}

// Every effect with hostile settings and modulator values: the sanitizers
// watch, float states stay finite and the mixer keeps producing blocks.
TEST_F(DistortionTest, HostileValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Each value serves both as setting and as modulator, giving 64 pairs. NaN, the infinities and
    // 1e30 have no int32_t equivalent, so converting them without a range check is undefined
    // behaviour.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 1e9f, -1.0f, 0.0f};
    std::vector<int32_t> in;
    for (int i = 0; i < 1024; ++i)
        in.push_back(i % 7 == 0 ? INT32_MAX : (i % 7 == 1 ? INT32_MIN : static_cast<int32_t>(i * 40000) - 20000000));
    for (float v : values) {
        for (float mv : values) {
            SCOPED_TRACE(::testing::Message() << "setting " << v << " modulator " << mv);
            ValueSignal mod;
            initValueSignal(&mod, mv);
            // One filter object lives through all eight types, so bad state left by one type would
            // still be there for the next. Odd types also have their frequency modulated.
            TwoPoleFilter tp;
            TwoPoleFilter_init(&tp);
            for (int type = 0; type <= 7; ++type) {
                TwoPoleFilter_setType(&tp, type);
                TwoPoleFilter_setFrequency(&tp, v);
                TwoPoleFilter_setGain(&tp, v);
                TwoPoleFilter_setResonance(&tp, v);
                TwoPoleFilter_setFrequencyModulator(&tp, type % 2 ? &mod.signal : nullptr);
                TwoPoleFilter_setResonanceModulator(&tp, &mod.signal);
                SoundEffect_setMix(&tp.head, v);
                std::vector<int32_t> b(in.begin(), in.begin() + 256);
                tp.head.render(&tp.head, b.data(), b.data(), 256, 1);
                TwoPoleFilter_setFrequency(&tp, 1000.0f);  // and back to a valid setting
                tp.head.render(&tp.head, b.data(), nullptr, 256, 1);
                // A recursive filter feeds its outputs back, so a single NaN in y1 or y2 would
                // stay there after the settings recover.
                for (float s : {tp.leftState.y1, tp.leftState.y2, tp.rightState.y1, tp.a1, tp.b0})
                    ASSERT_TRUE(std::isfinite(s));
            }
            OnePoleFilter op;
            OnePoleFilter_init(&op);
            OnePoleFilter_setParameter(&op, v);
            OnePoleFilter_setParameterModulator(&op, &mod.signal);
            SoundEffect_setMixModulator(&op.head, &mod.signal);
            BitCrusher bc;
            BitCrusher_init(&bc);
            BitCrusher_setAmount(&bc, v);
            BitCrusher_setDepth(&bc, 1.0f);
            BitCrusher_setUndersampling(&bc, v);
            BitCrusher_setAmountModulator(&bc, &mod.signal);
            BitCrusher_setDepthModulator(&bc, &mod.signal);
            BitCrusher_setDownsamplingModulator(&bc, &mod.signal);
            BitCrusher_setUndersampleModulator(&bc, &mod.signal);
            RingModulator rm;
            RingModulator_init(&rm);
            RingModulator_setFrequency(&rm, v);
            RingModulator_setFrequencyModulator(&rm, &mod.signal);
            Overdrive od;
            Overdrive_init(&od);
            Overdrive_setGain(&od, v);
            Overdrive_setLimit(&od, v);
            Overdrive_setOffset(&od, -v);
            Overdrive_setLimitModulator(&od, &mod.signal);
            Overdrive_setOffsetModulator(&od, &mod.signal);
            DelayLine line;
            // The line is shorter than a 256-frame block, so positions wrap within one render.
            DelayLine_init(&line, 255, 1);
            DelayLine_setFeedback(&line, v);
            SoundEffect_setMix(&line.head, v);
            DelayLineTap tap;
            DelayLineTap_init(&tap, &line, 7);
            DelayLineTap_setDelayModulator(&tap, &mod.signal);
            DelayLineTap smoothTap;
            DelayLineTap_init(&smoothTap, &line, 300);  // beyond the line
            ValueSignal smooth;
            initValueSignal(&smooth, mv);
            smooth.signal.v.flags |= kSignalSmooth;
            DelayLineTap_setDelayModulator(&smoothTap, &smooth.signal);
            SoundEffect* chain[] = {&op.head, &bc.head, &rm.head, &od.head, &line.head};
            for (SoundEffect* e : chain) SoundLib_addEffect(e);
            BufferSource src;
            initBufferSource(&src, in);
            SoundLib_addSource(&src.head);
            SoundLib_addSource(&tap.head);
            SoundLib_addSource(&smoothTap.head);
            renderBlocks(4);
            // Shrinks the line while taps with delays of 7 and 300 are still attached and playing.
            DelayLine_setLength(&line, 1);
            renderBlocks(2);
            smooth.set(0.001f);
            renderBlocks(2);
            // The mixer works with the addresses of these locals, so they are all taken out before
            // the scope ends, and the taps go before the line they read is released.
            SoundLib_removeSource(&smoothTap.head);
            SoundLib_removeSource(&tap.head);
            SoundLib_removeSource(&src.head);
            for (SoundEffect* e : chain) SoundLib_removeEffect(e);
            DelayLine_deinit(&line);
        }
    }
}

}  // namespace
