// Two-pole and one-pole filters: frequency responses of the seven two-pole
// types, the edge frequencies, ringing after the input stops, and exact
// one-pole impulse responses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render_harness.h"

using namespace audiotest;

namespace {

// Feeds known inputs through the filters and checks the left output, the return value of render
// and the stored state. Several tests hand a filter and a buffer source to renderEffect; others
// call the filter's render function directly on a buffer, which it changes in place. Sine inputs
// are judged by the level of one frequency, the other inputs by exact samples or simple bounds. A
// filter carries its state from one block to the next, so the order of render calls within a test
// matters.
class FilterTest : public AudioTest {};

std::vector<int32_t> sine(double hz, double amplitude, int frames)
{
    // The phase starts at zero, and the cast below truncates toward zero, so each sample is less
    // than one unit off.
    std::vector<int32_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = static_cast<int32_t>(amplitude * std::sin(2.0 * M_PI * hz * i / 44100.0));
    return v;
}

// Amplitude of the hz component of frames [from, from + 44100) of the left output.
double amplitudeAt(const Render& r, double hz, size_t from)
{
    double s = 0.0, c = 0.0;
    // The window is one second long, so a whole-number hz fits complete cycles and a constant
    // offset cancels out. Using both the sine and the cosine sum makes the result independent of
    // the phase shift the filter adds.
    for (size_t i = 0; i < 44100; ++i) {
        double ph = 2.0 * M_PI * hz * static_cast<double>(from + i) / 44100.0;
        s += r.left(from + i) * std::sin(ph);
        c += r.left(from + i) * std::cos(ph);
    }
    // A component of amplitude A gives a root of A * 44100 / 2, so this factor brings back A.
    return 2.0 * std::sqrt(s * s + c * c) / 44100.0;
}

// One row holds the filter settings, the frequency of the input sine and inclusive bounds for its
// output level, in decibels relative to the input. A 12 dB peak probed at its centre has to land
// between 11.5 and 12.5, which is about four times the input amplitude.
struct ResponseCase {
    int type;
    float frequency;
    float gain;
    float resonance;
    double probe;
    double lowDb, highDb;
};

TEST_F(FilterTest, ResponsesOfTheSevenTypes)
{
    const ResponseCase cases[] = {
        {kFilterTypeLowPass, 1000, 0, 0, 100, -0.5, 0.5},
        {kFilterTypeLowPass, 1000, 0, 0, 1000, 2.5, 3.5},
        {kFilterTypeLowPass, 1000, 0, 0, 8000, -38.6, -37.5},
        {kFilterTypeLowPass, 1000, 0, 0.9f, 1000, 22.6, 23.7},
        {kFilterTypeLowPass, 1000, 0, -3.0f, 1000, 2.5, 3.5},  // below 0 acts as 0
        {kFilterTypeHighPass, 1000, 0, 0, 100, -40.5, -39.4},
        {kFilterTypeHighPass, 1000, 0, 0, 1000, 2.5, 3.5},
        {kFilterTypeHighPass, 1000, 0, 0, 8000, -0.5, 0.5},
        {kFilterTypeBandPass, 1000, 0, 0, 1000, -0.5, 0.5},
        {kFilterTypeBandPass, 1000, 0, 0, 100, -23.5, -22.4},
        {kFilterTypeBandPass, 1000, 0, 0, 8000, -22.5, -21.4},
        {kFilterTypeBandPass, 1000, 0, 1.0f, 1000, -400, -80},  // zero bandwidth: silent
        {kFilterTypeNotch, 1000, 0, 0, 1000, -400, -40},
        {kFilterTypeNotch, 1000, 0, 0, 100, -0.5, 0.5},
        {kFilterTypeNotch, 1000, 0, 0, 8000, -0.5, 0.5},
        {kFilterTypePEQ, 1000, 12, 0, 1000, 11.5, 12.5},
        {kFilterTypePEQ, 1000, -12, 0, 1000, -12.5, -11.5},
        {kFilterTypePEQ, 1000, 12, 0, 100, -0.5, 0.5},
        {kFilterTypeLowShelf, 1000, 12, 0, 50, 11.5, 12.5},
        {kFilterTypeLowShelf, 1000, 12, 0, 10000, -0.5, 0.5},
        {kFilterTypeHighShelf, 1000, -12, 0, 50, -0.5, 0.5},
        {kFilterTypeHighShelf, 1000, -12, 0, 12000, -12.5, -11.5},
    };
    // Large enough that integer rounding hardly shows in weakened outputs: at -40 dB about 10486
    // units are left.
    const double amplitude = 1 << 20;
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " f " << c.frequency << " gain " << c.gain
                                          << " resonance " << c.resonance << " probe " << c.probe);
        TwoPoleFilter f;
        TwoPoleFilter_init(&f);
        TwoPoleFilter_setType(&f, c.type);
        TwoPoleFilter_setFrequency(&f, c.frequency);
        TwoPoleFilter_setGain(&f, c.gain);
        TwoPoleFilter_setResonance(&f, c.resonance);
        BufferSource src;
        initBufferSource(&src, sine(c.probe, amplitude, 88200 + 256));
        // 88200 / 256 + 1 is 345 blocks, or 88320 frames. The first second lets the filter settle
        // and the second one is measured; the input's extra 256 frames keep it sounding to the
        // end.
        Render r = renderEffect(&f.head, &src.head, 88200 / 256 + 1);
        // The floor keeps the logarithm finite on silence: 1e-12 against 2^20 is about -360 dB,
        // still inside the rows that start at -400.
        double db = 20.0 * std::log10(std::max(amplitudeAt(r, c.probe, 44100), 1e-12) / amplitude);
        EXPECT_GE(db, c.lowDb);
        EXPECT_LE(db, c.highDb);
    }
}

// A low-pass at or above 22050 Hz, half the sample rate, has nothing to remove, and neither has a
// high-pass at or below 0. The two opposite cases let nothing through.
struct EdgeCase {
    int type;
    float frequency;
    bool passes;  // else silences
};

TEST_F(FilterTest, EdgeFrequenciesPassBitExactOrSilence)
{
    const EdgeCase cases[] = {
        {kFilterTypeLowPass, 22050, true},   {kFilterTypeLowPass, 1e6f, true},
        {kFilterTypeHighPass, 0, true},      {kFilterTypeHighPass, -10, true},
        {kFilterTypeLowPass, 0, false},      {kFilterTypeLowPass, -10, false},
        {kFilterTypeHighPass, 22050, false}, {kFilterTypeHighPass, 30000, false},
    };
    std::vector<int32_t> in;
    // Spreads the samples over -10000 to 10012 with both signs, so a rounding error or a slight
    // gain would show in the exact comparison.
    for (int i = 0; i < 512; ++i) in.push_back((i * 7919 % 20011) - 10000 + (i % 3));
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " f " << c.frequency);
        TwoPoleFilter f;
        TwoPoleFilter_init(&f);
        TwoPoleFilter_setType(&f, c.type);
        // Some state from an ordinary block first.
        TwoPoleFilter_setFrequency(&f, 1000);
        // A copy, because render overwrites its buffer and the same input is needed again below.
        std::vector<int32_t> warm(in.begin(), in.begin() + 256);
        ASSERT_EQ(f.head.render(&f.head, warm.data(), nullptr, 256, 1), 1);
        TwoPoleFilter_setFrequency(&f, c.frequency);

        BufferSource src;
        initBufferSource(&src, in);
        Render r = renderEffect(&f.head, &src.head, 2);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r.left(i), c.passes ? in[i] : 0) << "frame " << i;

        std::vector<int32_t> buf(in.begin(), in.begin() + 256);
        int result = f.head.render(&f.head, buf.data(), nullptr, 256, 1);
        EXPECT_EQ(result, c.passes ? 1 : 0);
        if (!c.passes) {
            TwoPoleFilterState zero = {};
            // Silence has to clear the history as well; otherwise the warm-up block could ring on
            // once the frequency changes again.
            EXPECT_EQ(std::memcmp(&f.leftState, &zero, sizeof zero), 0);
            EXPECT_EQ(f.ringing, 0);
        }
    }
}

TEST_F(FilterTest, NewFilterSilencesUntilAFrequencyIsSet)
{
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    BufferSource src;
    initBufferSource(&src, std::vector<int32_t>(1024, 50000));
    Render r = renderEffect(&f.head, &src.head, 2);
    for (size_t i = 0; i < r.frames(); ++i) ASSERT_EQ(r.left(i), 0);
    TwoPoleFilter_setFrequency(&f, 5000);
    // The 1024 source frames cover both two-block renders. Frame 511 is the last of this one, by
    // which time the output has risen close to the constant 50000.
    r = renderEffect(&f.head, &src.head, 2);
    EXPECT_GT(r.left(511), 40000);  // DC passes a low-pass
}

TEST_F(FilterTest, RingingSoundsUntilTheStateIsAllZero)
{
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    TwoPoleFilter_setFrequency(&f, 300);
    TwoPoleFilter_setResonance(&f, 0.9f);
    std::vector<int32_t> impulse(256, 0);
    // Placed at frame 200, so most of the response falls after the only block that has input.
    impulse[200] = 1 << 22;
    BufferSource src;
    initBufferSource(&src, impulse);
    SoundLib_addSource(&src.head);
    SoundLib_addEffect(&f.head);
    TwoPoleFilterState zero = {};
    int blocks = 0;
    bool sawRinging = false;
    for (; blocks < 4000; ++blocks) {
        Render r = renderBlocks(1);
        // The state left after a block decides the expected result: a block that ends with all
        // zeros returns 0, and one with anything left returns 1.
        bool stateZero = std::memcmp(&f.leftState, &zero, sizeof zero) == 0;
        if (blocks == 0) {
            ASSERT_EQ(r.results[0], 1);  // input sounded
            continue;
        }
        ASSERT_EQ(r.results[0], stateZero ? 0 : 1) << "block " << blocks;
        sawRinging |= !stateZero;
        if (stateZero) break;
    }
    EXPECT_TRUE(sawRinging);
    EXPECT_GT(blocks, 2);
    // The block limit only ends the loop if the state never dies out; reaching it fails the test.
    EXPECT_LT(blocks, 4000);
    EXPECT_EQ(f.ringing, 0);
    EXPECT_EQ(renderBlocks(3).results, (std::vector<int>{0, 0, 0}));
    SoundLib_removeEffect(&f.head);
    SoundLib_removeSource(&src.head);
}

TEST_F(FilterTest, GainChangeOnALowPassRecomputesToTheSameOutput)
{
    std::vector<int32_t> in = sine(3000, 1 << 20, 1024);
    TwoPoleFilter a, b;
    TwoPoleFilter_init(&a);
    TwoPoleFilter_init(&b);
    TwoPoleFilter_setFrequency(&a, 1500);
    TwoPoleFilter_setFrequency(&b, 1500);
    std::vector<int32_t> x = in, y = in;
    a.head.render(&a.head, x.data(), nullptr, 256, 1);
    b.head.render(&b.head, y.data(), nullptr, 256, 1);
    TwoPoleFilter_setGain(&b, 9.0f);
    // The second block continues from the state of the first, so a recomputation that cleared the
    // state or altered the low-pass would make the outputs differ.
    a.head.render(&a.head, x.data() + 256, nullptr, 256, 1);
    b.head.render(&b.head, y.data() + 256, nullptr, 256, 1);
    // Shows that the render after the change took note of the new gain, so the equal outputs are
    // not the result of a skipped update.
    EXPECT_EQ(b.lastGain, 9.0f);
    EXPECT_EQ(x, y);
}

struct OnePoleCase {
    float parameter;
    float mix;
    float initialState;
    std::vector<int32_t> expected;  // first frames after an impulse of 2^20
};

TEST_F(FilterTest, OnePoleImpulseResponsesAreExact)
{
    // The rows fit a state that moves toward the input. With -0.5 the output is the state: 2^20
    // gives 524288, then 262144. With 0.5 the output is input minus state: 1048576 - 524288 =
    // 524288, then 0 - 262144. With -1 the state stays 1024, and a mix of 0.5 gives 524288 + 512 =
    // 524800, then 512.
    const OnePoleCase cases[] = {
        {0.5f, 1.0f, 0, {524288, -262144, -131072, -65536, -32768, -16384}},
        {-0.5f, 1.0f, 0, {524288, 262144, 131072, 65536, 32768, 16384}},
        {-1.0f, 0.5f, 1024, {524800, 512, 512, 512, 512, 512}},  // holds its state
        {0.0f, 1.0f, 0, {1048576, 0, 0, 0, 0, 0}},                // bypassed
    };
    for (const OnePoleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p " << c.parameter);
        OnePoleFilter f;
        OnePoleFilter_init(&f);
        OnePoleFilter_setParameter(&f, c.parameter);
        SoundEffect_setMix(&f.head, c.mix);
        f.leftState = c.initialState;
        std::vector<int32_t> impulse(256, 0);
        impulse[0] = 1 << 20;
        BufferSource src;
        initBufferSource(&src, impulse);
        Render r = renderEffect(&f.head, &src.head, 1);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(r.left(i), c.expected[i]) << "frame " << i;
    }
    // The halving high-pass state reaches exactly 0 after 17 frames.
    OnePoleFilter f;
    OnePoleFilter_init(&f);
    OnePoleFilter_setParameter(&f, 0.5f);
    std::vector<int32_t> impulse(256, 0);
    impulse[0] = 1 << 20;
    f.head.render(&f.head, impulse.data(), nullptr, 256, 1);
    // The state halves from 2^19 at frame 0 to 16 at frame 15. The next value would be 8, yet
    // exactly 0 is expected, so the filter drops a state this small instead of letting it shrink
    // on.
    EXPECT_EQ(impulse[16], 0);
    EXPECT_EQ(impulse[15], -16);
    EXPECT_EQ(f.leftState, 0.0f);
}

TEST_F(FilterTest, MixModulatorClampsTheWetShare)
{
    // Two-pole: mix + modulator clamped to 0..1; at 0 the input passes (x trunc).
    ValueSignal mod;
    // Low enough to outweigh a mix of up to 1, so the sum is negative and must be clamped.
    initValueSignal(&mod, -5.0f);
    TwoPoleFilter f;
    TwoPoleFilter_init(&f);
    // A 100 Hz low-pass nearly removes the 5000 Hz input, so even a small wet share would break
    // the exact comparison.
    TwoPoleFilter_setFrequency(&f, 100);
    SoundEffect_setMixModulator(&f.head, &mod.signal);
    EXPECT_EQ(SoundEffect_getMixModulator(&f.head), &mod.signal);
    EXPECT_NE(mod.signal.v.flags & kSignalWanted, 0);
    std::vector<int32_t> in = sine(5000, 1 << 20, 256);
    BufferSource src;
    initBufferSource(&src, in);
    Render r = renderEffect(&f.head, &src.head, 1);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r.left(i), in[i]);

    // One-pole: a negative effective mix leaves the buffer untouched.
    OnePoleFilter o;
    OnePoleFilter_init(&o);
    OnePoleFilter_setParameter(&o, 0.5f);
    SoundEffect_setMixModulator(&o.head, &mod.signal);
    // Set up again because the render above used up all 256 frames.
    initBufferSource(&src, in);
    r = renderEffect(&o.head, &src.head, 1);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(r.left(i), in[i]);
}

TEST_F(FilterTest, ChannelLevelRecordAsMixModulator)
{
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundLib_addChannel(&ch);
    OnePoleFilter f;
    OnePoleFilter_init(&f);
    OnePoleFilter_setParameter(&f, -0.5f);
    // With a mix of 0 the wet share comes from the modulator alone.
    SoundEffect_setMix(&f.head, 0.0f);
    SynthSignal* dry = SoundChannel_getDryLevelSignal(&ch);
    SoundEffect_setMixModulator(&f.head, dry);
    EXPECT_NE(ch.dryLevel.flags & kSignalWanted, 0);
    SoundChannel_addEffect(&ch, &f.head);
    BufferSource src;
    // Full scale is 2^23 here, so a constant 2^22 gives the level of 0.5 expected below.
    initBufferSource(&src, std::vector<int32_t>(512, 1 << 22));  // peak 0.5 of full scale
    SoundChannel_addSource(&ch, &src.head);
    renderBlocks(2);
    // The mixer filled the record each block; the filter used it as its wet share.
    EXPECT_EQ(ch.dryLevel.value, 0.5f);
    // Source, filter and channel are locals, so each is unlinked before it goes out of scope.
    SoundChannel_removeSource(&ch, &src.head);
    SoundChannel_removeEffect(&ch, &f.head);
    SoundLib_removeChannel(&ch);
}

TEST_F(FilterTest, SettersIgnoreNull)
{
    // The calls without a result pass simply by returning; the getters must answer null.
    SoundEffect_init(nullptr);
    SoundEffect_setMix(nullptr, 1);
    SoundEffect_setMixModulator(nullptr, nullptr);
    EXPECT_EQ(SoundEffect_getMixModulator(nullptr), nullptr);
    TwoPoleFilter_init(nullptr);
    TwoPoleFilter_setType(nullptr, 1);
    TwoPoleFilter_setFrequency(nullptr, 1);
    TwoPoleFilter_setResonance(nullptr, 1);
    TwoPoleFilter_setGain(nullptr, 1);
    TwoPoleFilter_setFrequencyModulator(nullptr, nullptr);
    EXPECT_EQ(TwoPoleFilter_getResonanceModulator(nullptr), nullptr);
    OnePoleFilter_init(nullptr);
    OnePoleFilter_setParameter(nullptr, 1);
    EXPECT_EQ(OnePoleFilter_getParameterModulator(nullptr), nullptr);
}

}  // namespace
