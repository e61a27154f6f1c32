// Signals, LFOs and envelopes: once-per-block stepping, the global list,
// waveform values, exact change frames, hold-off and ramp, sample-and-hold,
// envelope stages, curvature, velocity, legato, release and next corners.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform_double.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Checks modulation signals in two ways: some tests step a signal by hand, 256 frames at a time,
// and read its value record, while others render whole blocks and look at step counts or output
// samples. SynthSignal_step works only once until the updated flag is cleared, so hand-stepped
// tests call endBlock between blocks, and rendering ones leave that to the mixer. Many expected
// values are exact in binary, which is why floats are compared with EXPECT_EQ. The block counts
// and frame numbers fit a rate of 44100 frames per second.
class SignalTest : public AudioTest {};

// The signal must stay the first member: the callbacks receive a SynthSignal pointer and cast it
// back to the whole record.
struct CountingSignal {
    SynthSignal s;
    int steps;
    float lastNote;
};

float countingStep(SynthSignal* s, int)
{
    // Counts before returning, so the first step yields 1 and the value itself tells how many
    // steps have run.
    return static_cast<float>(++reinterpret_cast<CountingSignal*>(s)->steps);
}

void initCounting(CountingSignal* c)
{
    // Clearing comes before SynthSignal_init, since it would wipe whatever init has set; it also
    // starts steps and lastNote at zero.
    std::memset(c, 0, sizeof *c);
    SynthSignal_init(&c->s);
    c->s.step = countingStep;
    c->s.noteOn = [](SynthSignal* s, float note, float, float) { reinterpret_cast<CountingSignal*>(s)->lastNote = note; };
}

// One mixer block's worth of signal work.
void endBlock() { SynthSignal_clearUpdatedFlags(); }

// The value is the callback's result times the scale plus the offset: 1 * 2 + 0.5 = 2.5 in the
// first block, 2 * 2 + 0.5 = 4.5 in the second.
TEST_F(SignalTest, StepsOncePerBlockWithScaleAndOffset)
{
    CountingSignal c;
    initCounting(&c);
    SynthSignal_setValueScale(&c.s, 2.0f);
    SynthSignal_setValueOffset(&c.s, 0.5f);
    SynthSignal_step(&c.s, 256);
    // Still the same block: the updated flag is set, so the callback must not run again.
    SynthSignal_step(&c.s, 256);
    EXPECT_EQ(c.s.v.value, 2.5f);
    EXPECT_EQ(c.steps, 1);
    endBlock();
    EXPECT_EQ(c.s.v.flags & kSignalUpdated, 0);
    SynthSignal_step(&c.s, 256);
    EXPECT_EQ(c.s.v.value, 4.5f);

    // A bare value record is never stepped.
    SynthSignalValue bare = {};
    // Only the value part has storage here, so the step has to tell from the flags that there is
    // no callback to fetch behind it.
    SynthSignal_step(reinterpret_cast<SynthSignal*>(&bare), 256);
    EXPECT_EQ(bare.flags, 0);
}

// Step counts show list membership: a signal's count grows by one per rendered block while it is
// linked and stands still otherwise.
TEST_F(SignalTest, GlobalListLinksOnceAndUnlinksAnywhere)
{
    CountingSignal a, b;
    initCounting(&a);
    initCounting(&b);
    SynthSignal_setGlobal(&a.s, 1);
    SynthSignal_setGlobal(&b.s, 1);
    SynthSignal_setGlobal(&b.s, 1);  // once only
    renderBlocks(1);
    EXPECT_EQ(a.steps, 1);
    EXPECT_EQ(b.steps, 1);
    SynthSignal_setGlobal(&a.s, 0);  // second in the list (b was pushed in front)
    EXPECT_EQ(a.s.v.flags & kSignalGlobal, 0);
    renderBlocks(1);
    EXPECT_EQ(a.steps, 1);
    EXPECT_EQ(b.steps, 2);
    // Linking again puts a in front of b, so the removal below takes the head of the list, where
    // the earlier one took the tail.
    SynthSignal_setGlobal(&a.s, 1);
    renderBlocks(1);
    EXPECT_EQ(a.steps, 2);
    EXPECT_EQ(b.steps, 3);
    // Both records live on this stack frame, so they must leave the global list before the test
    // returns.
    SynthSignal_setGlobal(&a.s, 0);
    SynthSignal_setGlobal(&b.s, 0);
}

// The frequency in hertz reaches the callback as 69 + 12 * log2(f / 440), so 440 gives 69 and
// middle C gives 60. The logarithm is inexact, hence the tolerance.
TEST_F(SignalTest, NoteOnPassesTheMIDINote)
{
    CountingSignal c;
    initCounting(&c);
    SynthSignal_noteOn(&c.s, 440.0f, 1.0f, -1.0f);
    EXPECT_NEAR(c.lastNote, 69.0f, 1e-4f);
    SynthSignal_noteOn(&c.s, 261.625565f, 1.0f, -1.0f);
    EXPECT_NEAR(c.lastNote, 60.0f, 1e-4f);
}

TEST_F(SignalTest, LFOWaveformValues)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    // A whole cycle is 0x10000 phase units, so 0x4000 is a quarter. The sawtooth at 0xC000 is 2 *
    // 0.75 - 1 = 0.5. The sine at 0x0200 is 1606, half of the 3212 at 1/64 of a turn; a true sine
    // would round to 1608, so this case pins the linear interpolation. An unknown type such as 99
    // reads 0.
    struct Case {
        int type;
        uint16_t phase;
        float value;
    } cases[] = {
        {kLFOTypeSquare, 0, 1.0f},
        {kLFOTypeSquare, 0x7FFF, 1.0f},
        {kLFOTypeSquare, 0x8000, -1.0f},
        {kLFOTypeTriangle, 0, -1.0f},
        {kLFOTypeTriangle, 0x4000, 0.0f},
        {kLFOTypeTriangle, 0x8000, 1.0f},
        {kLFOTypeTriangle, 0xC000, 0.0f},
        {kLFOTypeSine, 0, 0.0f},
        {kLFOTypeSine, 0x0200, 1606.0f / 32767.0f},  // between table entries 0 and 1
        {kLFOTypeSine, 0x2000, 23170.0f / 32767.0f},
        {kLFOTypeSine, 0x4000, 1.0f},
        {kLFOTypeSine, 0x6000, 23170.0f / 32767.0f},
        {kLFOTypeSine, 0xA000, 23170.0f / -32767.0f},
        {kLFOTypeSine, 0xC000, -1.0f},
        {kLFOTypeSampleAndHold, 0x1234, 56062.0f / 32768.0f - 1.0f},
        {kLFOTypeSawtoothUp, 0, -1.0f},
        {kLFOTypeSawtoothUp, 0xC000, 0.5f},
        {kLFOTypeSawtoothDown, 0xC000, -0.5f},
        {99, 0x1234, 0.0f},
    };
    for (const Case& c : cases) {
        QVSynthLFO_setType(&lfo, c.type);
        EXPECT_EQ(valueForPhase(&lfo, c.phase), c.value) << "type " << c.type << " phase " << c.phase;
    }
    const float steps[] = {0.0f, 4.0f, 7.0f};
    // The step index is phase * 3 / 65536 rounded down: 0x5556 is the first phase that reaches
    // step 1, and 0xFFFF is still step 2. Values are semitones divided by 12, so an octave is 1.
    QVSynthLFO_setArpeggiation(&lfo, 3, steps);
    EXPECT_EQ(valueForPhase(&lfo, 0), 0.0f);
    EXPECT_EQ(valueForPhase(&lfo, 0x5556), 4.0f / 12.0f);
    EXPECT_EQ(valueForPhase(&lfo, 0xFFFF), 7.0f / 12.0f);
    EXPECT_EQ(lfo.signal.v.flags & kSignalSmooth, 0);
    // Leaving arpeggiation must also drop the step table, and a sine is marked smooth again where
    // the stepped pattern was not.
    QVSynthLFO_setType(&lfo, kLFOTypeSine);
    EXPECT_NE(lfo.signal.v.flags & kSignalSmooth, 0);
    EXPECT_EQ(lfo.steps, nullptr);
    QVSynthLFO_deinit(&lfo);
}

// changeFrame counts from the start of the block just stepped, so it shrinks by 256 per block:
// 22050 in block 1, 22050 - 85 * 256 = 290 in block 86, which still lies past that block's end,
// and 34 in block 87.
TEST_F(SignalTest, SquareLFOReportsItsJumpAtTheExactFrame)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);  // square, 1 Hz
    // The phase grows by 380 per block; the half cycle is crossed during
    // block 87, at frame 22050 counted from the first block's start.
    for (int block = 1; block <= 87; ++block) {
        SynthSignal_step(&lfo.signal, 256);
        if (block == 1) {
            EXPECT_EQ(lfo.signal.v.changeFrame, 22050);
        }
        if (block == 86) {
            EXPECT_EQ(lfo.signal.v.changeFrame, 290);
            EXPECT_EQ(lfo.signal.v.value, 1.0f);
        }
        // Without this the next step would be ignored and the phase would stand still.
        endBlock();
    }
    // Once the jump falls inside the block, value already holds the level after it and valueBefore
    // the level up to frame 34.
    EXPECT_EQ(lfo.signal.v.changeFrame, 34);
    EXPECT_EQ(lfo.signal.v.valueBefore, 1.0f);
    EXPECT_EQ(lfo.signal.v.value, -1.0f);
    SynthSignal_step(&lfo.signal, 256);  // the next jump is predicted half a cycle on
    EXPECT_GT(lfo.signal.v.changeFrame, 256);
    QVSynthLFO_deinit(&lfo);
}

TEST_F(SignalTest, SquareLFOGatesAChannelAtTheJump)
{
    ConstSource src;
    initConstSource(&src, 65536, 65536, false);
    SoundLib_addSource(&src.head);
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setCenter(&lfo, 0.5f);
    // Centre plus or minus depth: 0.5 + 0.5 = 1 passes the source unchanged, 0.5 - 0.5 = 0 mutes
    // it.
    QVSynthLFO_setDepth(&lfo, 0.5f);  // 1 then 0
    SoundChannel_setVolumeModulator(SoundLib_getCurrentChannel(), &lfo.signal);
    Render r = renderBlocks(87);
    // 86 full blocks precede the jump, so this is frame 22050 of the render. The sample before it
    // must still be at full level, which shows that the gate acts inside a block and not at its
    // edge.
    const size_t jump = 86 * 256 + 34;
    EXPECT_EQ(r.left(jump - 1), 65536);
    EXPECT_EQ(r.left(jump), 0);
    EXPECT_EQ(r.right(jump + 100), 0);
    QVSynthLFO_deinit(&lfo);
}

// Half a second of hold-off is followed by a one-second ramp. The value then rises above the
// centre, so the square is still in its high half, although 87 freely running blocks would have
// reached the low one.
TEST_F(SignalTest, LFOHoldsItsCentreThenRampsIn)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setCenter(&lfo, 0.25f);
    QVSynthLFO_setDelay(&lfo, 0.5f, 1.0f);
    QVSynthLFO_noteStarted(&lfo.signal, 60.0f, 1.0f, -1.0f);
    for (int block = 1; block <= 86; ++block) {  // 86 blocks are 0.4992 s
        SynthSignal_step(&lfo.signal, 256);
        ASSERT_EQ(lfo.signal.v.value, 0.25f) << block;
        endBlock();
    }
    // 87 blocks are 0.505 s, so the ramp stands near 0.005 and the value near 0.255.
    SynthSignal_step(&lfo.signal, 256);
    EXPECT_GT(lfo.signal.v.value, 0.25f);
    EXPECT_LT(lfo.signal.v.value, 0.26f);  // 5 ms into a 1 s ramp
    QVSynthLFO_deinit(&lfo);
}

// Only the low 16 bits of a seed count, and a seed is taken only while the type is
// sample-and-hold.
TEST_F(SignalTest, SampleAndHoldShiftsItsRegisterAndTakesSeeds)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setRandomSeed(&lfo, 77);  // not sample-and-hold: nothing
    EXPECT_EQ(lfo.shiftRegister, QV_LFO_DEFAULT_SEED);
    QVSynthLFO_setType(&lfo, kLFOTypeSampleAndHold);
    QVSynthLFO_setRandomSeed(&lfo, 0x10000);  // low bits 0: the default
    EXPECT_EQ(lfo.shiftRegister, QV_LFO_DEFAULT_SEED);
    // The first step already shifts the register. The output is register / 32768 - 1, which maps
    // 16 bits onto -1 up to just under 1; 0xED7F is 60799.
    SynthSignal_step(&lfo.signal, 256);
    EXPECT_EQ(lfo.shiftRegister, 0xED7F);
    EXPECT_EQ(lfo.signal.v.value, 60799.0f / 32768.0f - 1.0f);
    QVSynthLFO_setRandomSeed(&lfo, 0x10001);
    EXPECT_EQ(lfo.shiftRegister, 1);
    QVSynthLFO_deinit(&lfo);
}

// A changeFrame of -1 means that no jump is coming. Rates outside the unsigned 32-bit range are
// clamped to its ends, because converting such a float directly is undefined.
TEST_F(SignalTest, LFOAtRateZeroNeverJumps)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setRate(&lfo, 0.0f);
    for (int i = 0; i < 3; ++i) {
        SynthSignal_step(&lfo.signal, 256);
        EXPECT_EQ(lfo.signal.v.changeFrame, -1);
        endBlock();
    }
    QVSynthLFO_setRate(&lfo, -5.0f);
    EXPECT_EQ(lfo.rate, 0u);
    QVSynthLFO_setRate(&lfo, 1e30f);
    EXPECT_EQ(lfo.rate, UINT32_MAX);
    SynthSignal_step(&lfo.signal, 256);  // no overflow at the top rate
    QVSynthLFO_deinit(&lfo);
}

TEST_F(SignalTest, LFODeinitTakesItOffTheGlobalList)
{
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    SynthSignal_setGlobal(&lfo.signal, 1);
    QVSynthLFO_deinit(&lfo);
    EXPECT_EQ(lfo.signal.v.flags & kSignalGlobal, 0);
    renderBlocks(1);  // nothing left to step
}

// Each bad call must record one failed check and return. With both pointers null only lfo is
// reported, so the record is checked before the steps.
TEST_F(SignalTest, LFONullRecordsAreReported)
{
    QVSynthLFO_setType(nullptr, 1);
    QVSynthLFO_setArpeggiation(nullptr, 1, nullptr);
    QVSynthLFO lfo;
    QVSynthLFO_init(&lfo);
    QVSynthLFO_setArpeggiation(&lfo, 1, nullptr);
    QVSynthLFO_step(nullptr, 256);
    const auto& checks = qvtest::nullChecks();
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].function + "/" + checks[0].argument, "QVSynthLFO_setType/lfo");
    EXPECT_EQ(checks[1].function + "/" + checks[1].argument, "QVSynthLFO_setArpeggiation/lfo");
    EXPECT_EQ(checks[2].function + "/" + checks[2].argument, "QVSynthLFO_setArpeggiation/steps");
    EXPECT_EQ(checks[3].function + "/" + checks[3].argument, "QVSynthLFO_step/s");
}

// Attack 1/8 s, decay 1/4 s, sustain 0.5, release 1/2 s: times whose
// segment positions are exact in binary.
void initADSR(QVSynthEnvelope* env)
{
    QVSynthEnvelope_initWithADSR(env, 0.125f, 0.25f, 0.5f, 0.5f);
}

TEST_F(SignalTest, EnvelopeStageLevels)
{
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    struct Case {
        float time;
        float level;
    } held[] = {{0.0f, 0.0f}, {0.0625f, 0.5f}, {0.125f, 1.0f}, {0.25f, 0.75f}, {0.375f, 0.5f}, {10.0f, 0.5f}};
    for (const Case& c : held) EXPECT_EQ(QVSynthEnvelope_valueAtTime(&env, c.time), c.level) << c.time;

    // Note-off copies the envelope's own time into releaseTime, so the time is set by hand here
    // instead of stepping for a second.
    env.time = 1.0f;
    QVSynthEnvelope_noteOff(&env.signal, 0, 0);
    EXPECT_EQ(env.releaseTime, 1.0f);
    QVSynthEnvelope_noteOff(&env.signal, 0, 0);  // already releasing: nothing
    EXPECT_EQ(env.releaseTime, 1.0f);
    EXPECT_EQ(QVSynthEnvelope_valueAtTime(&env, 1.25f), 0.25f);  // falls from the sustain level
    // Evaluating at or past the end of the release is not a pure query: it also sets time to -1,
    // the idle mark.
    EXPECT_EQ(QVSynthEnvelope_valueAtTime(&env, 1.5f), 0.0f);
    EXPECT_EQ(env.time, -1.0f);  // ended
}

// Curvature is clamped to 0..1, so -3 behaves like 0 and 5 like 1. Halfway through the attack the
// curved level is well above the linear 0.5.
TEST_F(SignalTest, EnvelopeCurvatureShapesSegments)
{
    struct Case {
        float curvature;
        float level;
    } cases[] = {{0.0f, 0.5f}, {-3.0f, 0.5f}, {1.0f, 0.939453125f}, {5.0f, 0.939453125f}};
    for (const Case& c : cases) {
        QVSynthEnvelope env;
        initADSR(&env);
        QVSynthEnvelope_setCurvature(&env, c.curvature);
        QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
        EXPECT_EQ(QVSynthEnvelope_valueAtTime(&env, 0.0625f), c.level) << c.curvature;
    }
}

TEST_F(SignalTest, EnvelopeWithNoTimesHoldsThePeakUntilNoteOff)
{
    QVSynthEnvelope env;
    QVSynthEnvelope_initWithADSR(&env, 0.0f, 0.0f, 1.0f, 0.0f);
    QVSynthEnvelope_noteOn(&env.signal, 60.0f, 0.5f, -1.0f);
    for (int i = 0; i < 3; ++i) {
        SynthSignal_step(&env.signal, 256);
        EXPECT_EQ(env.signal.v.value, 0.5f);
        endBlock();
    }
    QVSynthEnvelope_noteOff(&env.signal, 0, 0);
    SynthSignal_step(&env.signal, 256);
    EXPECT_EQ(env.signal.v.value, 0.0f);
    EXPECT_EQ(env.time, -1.0f);
}

TEST_F(SignalTest, ImmediateNoteOffSilencesAtOnce)
{
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    SynthSignal_step(&env.signal, 256);
    endBlock();
    // The 1 asks for an immediate stop, which skips the half-second release; -1 then says that no
    // further corner follows.
    QVSynthEnvelope_noteOff(&env.signal, 1, 0);
    SynthSignal_step(&env.signal, 256);
    EXPECT_EQ(env.signal.v.value, 0.0f);
    EXPECT_EQ(env.signal.v.changeFrame, -1);
}

// One pass of the sensitivity gives 1 - 0.5 * (1 - velocity), so velocity 0 becomes 0.5. A new
// note passes through it in noteOn and again in trigger: 1 - 0.5 * (1 - 0.5) = 0.75. A legato
// change or a direct trigger applies it once.
TEST_F(SignalTest, VelocitySensitivityAndLegato)
{
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_setVelocitySensitivity(&env, 0.5f);
    QVSynthEnvelope_noteOn(&env.signal, 60.0f, 0.0f, -1.0f);
    EXPECT_EQ(env.peak, 0.75f);  // the sensitivity applies twice on a new note

    QVSynthEnvelope_setLegato(&env, 1);
    QVSynthEnvelope_noteOn(&env.signal, 62.0f, 0.0f, -1.0f);
    EXPECT_EQ(env.peak, 0.5f);  // a legato change only takes the peak
    EXPECT_EQ(env.time, 0.0f);

    QVSynthEnvelope other;
    initADSR(&other);
    QVSynthEnvelope_setVelocitySensitivity(&other, 0.5f);
    QVSynthEnvelope_trigger(&other, 0.0f, -1.0f);
    EXPECT_EQ(other.peak, 0.5f);
}

// Starting from the level already reached avoids a drop to zero when a sounding envelope is
// triggered again; the retrigger flag asks for that restart from zero.
TEST_F(SignalTest, RetriggerStartsFromCurrentLevelUnlessAsked)
{
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    QVSynthEnvelope_valueAtTime(&env, 0.375f);  // sustain, 0.5
    env.time = 0.375f;
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    EXPECT_EQ(env.startLevel, 0.5f);
    SynthSignal_setRetrigger(&env.signal, 1);
    env.time = 0.375f;
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    EXPECT_EQ(env.startLevel, 0.0f);
}

// The scale runs linearly from 1 at note 60 to 2 at note 72 and is held outside that range: note
// 66 gives 1 + 6 / 12 = 1.5. A range whose low note is above its high note leaves the settings
// untouched.
TEST_F(SignalTest, RateScalingAppliesOverTheNoteRange)
{
    struct Case {
        float note;
        float scale;
    } cases[] = {{50.0f, 1.0f}, {60.0f, 1.0f}, {66.0f, 1.5f}, {72.0f, 2.0f}, {90.0f, 2.0f}};
    for (const Case& c : cases) {
        QVSynthEnvelope env;
        initADSR(&env);
        QVSynthEnvelope_setRateScaling(&env, 2.0f, 60.0f, 72.0f);
        QVSynthEnvelope_noteOn(&env.signal, c.note, 1.0f, -1.0f);
        EXPECT_EQ(env.timeScale, c.scale) << c.note;
    }
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_setRateScaling(&env, 2.0f, 72.0f, 60.0f);  // ignored
    EXPECT_EQ(env.rateScaling, 0.0f);
}

// The result is the time left until the next corner, and level is the value there. At 1.25 with a
// release begun at 1.0, 0.25 s remain until silence at 1.5. A result of -1 means no corner is
// ahead.
TEST_F(SignalTest, EnvelopeNextEvent)
{
    QVSynthEnvelope env;
    initADSR(&env);
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    struct Case {
        float releaseTime;
        float t;
        float result;
        float level;
    } cases[] = {
        {-1.0f, 0.0f, 0.125f, 1.0f}, {-1.0f, 0.125f, 0.25f, 0.5f}, {-1.0f, 0.5f, -1.0f, 0.5f},
        {1.0f, 0.5f, 0.5f, 0.5f},    {1.0f, 1.25f, 0.25f, 0.0f},   {1.0f, 2.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        env.releaseTime = c.releaseTime;
        // A level no envelope produces, so the check also proves that level is written when the
        // result is -1.
        float level = -7.0f;
        EXPECT_EQ(QVSynthEnvelope_nextEvent(&env, c.t, &level), c.result) << c.releaseTime << " " << c.t;
        EXPECT_EQ(level, c.level) << c.releaseTime << " " << c.t;
    }
}

// With zero attack and decay the first frame after the trigger is already at sustain, half of 1 <<
// 20. Rendering steps the envelope, so no call to endBlock is needed.
TEST_F(SignalTest, EnvelopeAsChannelVolumeFollowsItsStages)
{
    ConstSource src;
    initConstSource(&src, 1 << 20, 1 << 20, false);
    SoundLib_addSource(&src.head);
    QVSynthEnvelope env;
    QVSynthEnvelope_initWithADSR(&env, 0.0f, 0.0f, 0.5f, 0.0f);
    SoundChannel_setVolumeModulator(SoundLib_getCurrentChannel(), &env.signal);
    Render idle = renderBlocks(1);
    EXPECT_EQ(idle.left(0), 0);  // an idle envelope reads 0
    QVSynthEnvelope_trigger(&env, 1.0f, -1.0f);
    Render on = renderBlocks(1);
    EXPECT_EQ(on.left(0), 1 << 19);
    QVSynthEnvelope_noteOff(&env.signal, 0, 0);
    Render off = renderBlocks(1);
    EXPECT_EQ(off.left(0), 0);
}

}  // namespace
