// The block mixer: gains and masking, both pan laws, modulator segments and
// ramps, stereo promotion, levels, effects, the channel list, switching to
// a pushed list and back, and sequences.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/mem.h"
#include "system/quorvane.h"
#include "platform_double.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Tests the block mixer by attaching sources, signals, effects, channels and sequences with known
// values, rendering blocks, and comparing the output words, the clock and the callback counts.
// Sources hang on a channel, the channel applies volume, pan and effects, and the result is added
// into the caller's interleaved buffer. The library's state is global, so tests that loop over
// cases call SoundLib_reset before setting up the next one. Sequences and file players are
// replaced by fakes behind the library's hooks, which report into one shared log. The last test
// runs a real second thread against the same graph.
class MixerTest : public AudioTest {};

// A signal whose block value is fixed; optionally it jumps at a frame.
struct FixedSignal {
    // Has to stay the first member: the library passes a SynthSignal pointer and fixedStep casts
    // it back to the whole FixedSignal.
    SynthSignal s;
    float value;
    float before;
    int32_t change;
    int steps;
};

// Publishes the change frame and the value before it, then returns the value that holds from that
// frame on. The step counter lets a test prove how often the mixer asked for a value.
float fixedStep(SynthSignal* s, int)
{
    FixedSignal* f = reinterpret_cast<FixedSignal*>(s);
    ++f->steps;
    s->v.changeFrame = f->change;
    s->v.valueBefore = f->before;
    return f->value;
}

void initFixed(FixedSignal* f, float value, float before = 0.0f, int32_t change = -1, bool smooth = false)
{
    // The clearing comes before SynthSignal_init and the smooth flag is ORed in after it, so
    // neither step wipes what the other has set.
    std::memset(f, 0, sizeof *f);
    SynthSignal_init(&f->s);
    f->s.step = fixedStep;
    f->value = value;
    f->before = before;
    f->change = change;
    if (smooth) f->s.v.flags |= kSignalSmooth;
}

TEST_F(MixerTest, EmptyListLeavesOutputAloneAndAdvancesClock)
{
    // 512 words are 256 stereo frames. The filler 7 shows that a render without sources neither
    // clears nor writes the buffer.
    std::vector<int32_t> out(512, 7);
    EXPECT_EQ(SoundLib_render(out.data(), 256), 0);
    for (int32_t w : out) ASSERT_EQ(w, 7);
    EXPECT_EQ(SoundLib_getTime(), 256u);
    SoundLib_render(out.data(), 100);
    // The clock counts the frames asked for, not whole blocks: 256 + 100 = 356.
    EXPECT_EQ(SoundLib_getTime(), 356u);
}

TEST_F(MixerTest, UnityChannelAddsBuffersUnmasked)
{
    ConstSource src;
    // 1001 is not a multiple of 16. Under the gain rule's mask it would come out as 992, so
    // reading 1001 back proves that unity gain skips the mask.
    initConstSource(&src, 1001, 1001, false);
    SoundLib_addSource(&src.head);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.results[0], 1);
    EXPECT_EQ(r.left(0), 1001);
    EXPECT_EQ(r.right(255), 1001);
    EXPECT_EQ(src.renders, 1);
}

// The gain rule: 64-bit product, arithmetic shift by 28, low four bits cleared.
TEST_F(MixerTest, GainRuleTruncatesAndMasks)
{
    struct Case {
        int32_t sample;
        float volume;
        int32_t expected;
    } cases[] = {
        {1001, 0.5f, 496},       // 500.5 -> 500 -> 496
        {-1001, 0.5f, -512},     // -500.5 -> -501 -> -512 (towards minus infinity)
        {99999, 0.3f, 29984},    // gain trunc(0.3f * 2^28) = 80530640
        {256000, 0.5f, 128000},  // exact multiple of 16 stays
        {1 << 23, 0.0f, 0},      // volume 0 adds nothing
    };
    for (const Case& c : cases) {
        // Puts the channel back to no sources and volume 1, so the source and volume of the
        // previous case do not leak into this one.
        SoundLib_reset();
        ConstSource src;
        initConstSource(&src, c.sample, c.sample, false);
        SoundLib_addSource(&src.head);
        SoundChannel_setVolume(SoundLib_getCurrentChannel(), c.volume);
        Render r = renderBlocks(1);
        EXPECT_EQ(r.results[0], 1) << c.sample;  // it sounded even when silent
        EXPECT_EQ(r.left(3), c.expected) << c.sample << " x " << c.volume;
        EXPECT_EQ(r.right(3), c.expected) << c.sample << " x " << c.volume;
    }
}

// From version 20600 on, panning only lowers the far side: pan 0.5 gives left 65536 x 0.5 = 32768
// and leaves right at 65536. Below that, panning raises the near side instead: pan -0.5 gives left
// 65536 x 1.5 = 98304. Versions 20599 and 20600 pin the exact boundary, and both laws agree at pan
// 0.
TEST_F(MixerTest, MonoPanLawDependsOnGameVersion)
{
    struct Case {
        int32_t version;
        float pan;
        float volume;
        int32_t left;
        int32_t right;
    } cases[] = {
        {20600, 0.0f, 1.0f, 65536, 65536},  {20600, 1.0f, 1.0f, 0, 65536},
        {20600, -1.0f, 1.0f, 65536, 0},     {20600, 0.5f, 1.0f, 32768, 65536},
        {20600, 0.0f, 0.5f, 32768, 32768},  {20599, 0.0f, 1.0f, 65536, 65536},
        {20599, 1.0f, 1.0f, 65536, 131072}, {20599, -0.5f, 1.0f, 98304, 65536},
        {20599, 0.0f, 0.5f, 32768, 32768},  {0, 1.0f, 0.5f, 32768, 65536},
    };
    for (const Case& c : cases) {
        SoundLib_reset();
        // The version is a global the mixer reads. It is set ahead of the source, pan and volume,
        // so the whole case runs under one law.
        qvxversion = c.version;
        ConstSource src;
        initConstSource(&src, 65536, 65536, false);
        SoundLib_addSource(&src.head);
        SoundChannel_setPan(SoundLib_getCurrentChannel(), c.pan);
        SoundChannel_setVolume(SoundLib_getCurrentChannel(), c.volume);
        Render r = renderBlocks(1);
        EXPECT_EQ(r.left(10), c.left) << "version " << c.version << " pan " << c.pan;
        EXPECT_EQ(r.right(10), c.right) << "version " << c.version << " pan " << c.pan;
    }
}

// What panning takes from one side is added to the other rather than lost. At pan 0.5, half of the
// left stays (32768) and the other half joins the right: 16000 + 32768 = 48768.
TEST_F(MixerTest, StereoPanLawCrossFeeds)
{
    struct Case {
        float pan;
        int32_t left;
        int32_t right;
    } cases[] = {
        {-1.0f, 65536 + 16000, 0},   // both sides to the left
        {1.0f, 0, 16000 + 65536},    // both sides to the right
        {0.5f, 32768, 16000 + 32768},
        {0.0f, 65536, 16000},
    };
    // One version from either side of the mono law's boundary: for stereo input the expected
    // values are the same.
    for (int version : {20599, 30000}) {
        for (const Case& c : cases) {
            SoundLib_reset();
            qvxversion = version;
            ConstSource src;
            initConstSource(&src, 65536, 16000, true);
            SoundLib_addSource(&src.head);
            SoundChannel_setPan(SoundLib_getCurrentChannel(), c.pan);
            Render r = renderBlocks(1);
            EXPECT_EQ(r.left(0), c.left) << c.pan;
            EXPECT_EQ(r.right(0), c.right) << c.pan;
        }
    }
}

TEST_F(MixerTest, VolumeModulatorSplitsBlockAtChangeFrame)
{
    ConstSource src;
    initConstSource(&src, 65536, 65536, false);
    SoundLib_addSource(&src.head);
    FixedSignal mod;
    // Gain 0.5 up to frame 99 and 1.0 from frame 100 on, so 65536 becomes 32768 in the first
    // segment and stays whole in the second.
    initFixed(&mod, 1.0f, 0.5f, 100);
    SoundChannel_setVolumeModulator(SoundLib_getCurrentChannel(), &mod.s);
    EXPECT_NE(mod.s.v.flags & kSignalWanted, 0);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.left(0), 32768);
    EXPECT_EQ(r.left(99), 32768);
    EXPECT_EQ(r.left(100), 65536);
    EXPECT_EQ(r.right(255), 65536);
    // The block is mixed in two segments, but the signal is stepped once for the block, not once
    // per segment.
    EXPECT_EQ(mod.steps, 1);
}

TEST_F(MixerTest, SmoothVolumeModulatorRampsPerFrame)
{
    ConstSource src;
    initConstSource(&src, 65536, 65536, false);
    SoundLib_addSource(&src.head);
    FixedSignal mod;
    // With the smooth flag the gain does not jump to the new value but slides there from the
    // previous gain, here the channel's initial 1.0, across the block.
    initFixed(&mod, 0.0f, 0.0f, -1, true);
    SoundChannel_setVolumeModulator(SoundLib_getCurrentChannel(), &mod.s);
    Render r = renderBlocks(2);
    // Gain 2^28 falling to 0 over 256 frames: 2^20 x (256 - i).
    for (int i : {0, 1, 128, 255}) {
        // The output falls by 256 a frame, a multiple of 16, so the mask changes nothing. Frame
        // 128 gives 32768 and frame 255 still gives 256: zero is reached only at the start of the
        // next block.
        EXPECT_EQ(r.left(i), 65536 - 256 * i) << i;
        EXPECT_EQ(r.right(i), 65536 - 256 * i) << i;
    }
    // From then on both ends of the ramp are 0: nothing is added.
    EXPECT_EQ(r.left(256), 0);
    // The result tells whether a source sounded, not whether anything audible was added, so it
    // stays 1 at gain 0.
    EXPECT_EQ(r.results[1], 1);
}

TEST_F(MixerTest, UnequalVolumesMakeTheChannelStereo)
{
    ConstSource mono, wide;
    initConstSource(&mono, 16000, 16000, false);
    initConstSource(&wide, 0, 3200, false);
    // Neither source is stereo; the differing right volume alone makes the channel use two
    // buffers. The right sum below holds the full 3200, so the 0.5 does not scale what the source
    // wrote.
    wide.head.rightVolume = 0.5f;
    SoundLib_addSource(&mono.head);
    SoundLib_addSource(&wide.head);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.left(5), 16000);
    EXPECT_EQ(r.right(5), 19200);  // the mono source appears on both sides
    EXPECT_EQ(mono.renders, 1);
    EXPECT_EQ(wide.renders, 1);
}

TEST_F(MixerTest, LevelsFollowPeaksOnlyWhenWanted)
{
    ConstSource src;
    // Minus 2^22 is half of the 2^23 full scale, so the peak reads 0.5. The negative sample shows
    // that levels take the magnitude.
    initConstSource(&src, -(1 << 22), -(1 << 22), false);
    SoundChannel* ch = SoundLib_getCurrentChannel();
    SoundLib_addSource(&src.head);
    SynthSignalValue* dry = SynthSignal_valueRecord(SoundChannel_getDryLevelSignal(ch));
    SynthSignalValue* wet = SynthSignal_valueRecord(SoundChannel_getWetLevelSignal(ch));
    // 7 can not come from a peak of this signal, so finding it unchanged proves that an unwanted
    // level is not written.
    dry->value = 7.0f;
    wet->value = 7.0f;
    renderBlocks(1);
    EXPECT_EQ(dry->value, 7.0f);
    EXPECT_EQ(wet->value, 7.0f);

    SynthSignal_setWanted(SoundChannel_getDryLevelSignal(ch));
    SynthSignal_setWanted(SoundChannel_getWetLevelSignal(ch));
    SoundEffect halve = {};
    // This effect does not set kEffectStereo, so on a mono channel the right buffer may be null
    // and has to be tested. The dry level is taken before the halving (0.5) and the wet level
    // after it (0.25).
    halve.render = [](SoundEffect*, int32_t* l, int32_t* r, int n, int sounded) {
        for (int i = 0; i < n; ++i) l[i] /= 2;
        if (r != nullptr)
            for (int i = 0; i < n; ++i) r[i] /= 2;
        return sounded;
    };
    SoundChannel_addEffect(ch, &halve);
    renderBlocks(1);
    EXPECT_EQ(dry->value, 0.5f);
    EXPECT_EQ(wet->value, 0.25f);
    // The effect lives on this stack frame and has to leave the channel's list before the test
    // returns.
    SoundChannel_removeEffect(ch, &halve);
}

TEST_F(MixerTest, EffectsCanSoundWithSilentInputAndGetStereoBuffers)
{
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundLib_addChannel(&ch);
    struct Tail {
        SoundEffect e;
        bool gotRight;
        int32_t rightCopy;
    } tail = {};
    // The channel has no sources, hence no right buffer of its own accord; this flag makes the
    // mixer supply one. The copy taken in the callback must be 0, so the buffer arrives silent
    // rather than with old samples.
    tail.e.flags = kEffectStereo;
    tail.e.render = [](SoundEffect* e, int32_t* l, int32_t* r, int n, int sounded) {
        Tail* t = reinterpret_cast<Tail*>(e);
        t->gotRight = r != nullptr;
        t->rightCopy = r != nullptr ? r[0] : -1;
        EXPECT_EQ(sounded, 0);
        for (int i = 0; i < n; ++i) {
            l[i] = 160;
            r[i] = -160;
        }
        // Returning 1 over an incoming 0 marks the channel as sounded, which is how an effect's
        // tail gets mixed after its input has ended.
        return 1;
    };
    ASSERT_EQ(SoundChannel_addEffect(&ch, &tail.e), 1);
    Render r = renderBlocks(1);
    EXPECT_TRUE(tail.gotRight);
    EXPECT_EQ(tail.rightCopy, 0);
    EXPECT_EQ(r.results[0], 1);
    EXPECT_EQ(r.left(0), 160);
    EXPECT_EQ(r.right(0), -160);
    EXPECT_NE(ch.flags & kChannelSounded, 0);
    SoundChannel_removeEffect(&ch, &tail.e);
    SoundLib_removeChannel(&ch);
}

// New channels go to the end of the list, giving head, a, b. Null, a channel already listed, one
// not listed and the head itself are all refused with 0. Removal also clears the channel's next
// pointer.
TEST_F(MixerTest, ChannelListRules)
{
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    SoundChannel* head = SoundLib_getCurrentChannel();
    EXPECT_EQ(SoundLib_addChannel(nullptr), 0);
    EXPECT_EQ(SoundLib_addChannel(&a), 1);
    EXPECT_EQ(SoundLib_addChannel(&a), 0);
    EXPECT_EQ(SoundLib_addChannel(&b), 1);
    EXPECT_EQ(head->next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(SoundLib_removeChannel(head), 0);
    EXPECT_EQ(SoundLib_removeChannel(&a), 1);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(head->next, &b);
    EXPECT_EQ(SoundLib_removeChannel(&a), 0);
    EXPECT_EQ(SoundLib_removeChannel(nullptr), 0);
    SoundLib_removeChannel(&b);
}

// Fakes of the file players and the sequencer, through the mixer's hooks.
struct FakeSequence {
    // First member for the same reason as in FixedSignal: the mixer keeps its list link and play
    // count here through a SoundSequence pointer.
    SoundSequencePlayState play;
    uint32_t time;
    int steps;
    // The step on which the sequence reports its end. The counter is raised before the comparison,
    // so the default 0 means it never ends.
    int finishAtStep;
};

// The hook lambdas capture nothing, so what they see goes into this global. installHooks clears
// it, which keeps one test's counts out of the next.
struct HookLog {
    int resets = 0;
    FilePlayer* restored = nullptr;
    int timeSets = 0;
} hookLog;

// An invented address that the tests only compare, to see that the list handed out at the push is
// the one given back at the pop. It must not be dereferenced.
FilePlayer* const kGamePlayers = reinterpret_cast<FilePlayer*>(0x1000);

void installHooks()
{
    hookLog = HookLog();
    SoundLibHooks h = {};
    h.getActiveFilePlayers = []() { return kGamePlayers; };
    h.resetFilePlayers = []() { ++hookLog.resets; };
    h.restoreActiveFilePlayers = [](FilePlayer* list) { hookLog.restored = list; };
    h.sequenceStep = [](SoundSequence* s, int frames) {
        FakeSequence* f = reinterpret_cast<FakeSequence*>(s);
        ++f->steps;
        f->time += static_cast<uint32_t>(frames);
        return f->steps == f->finishAtStep ? 0 : 1;
    };
    h.sequenceGetTime = [](SoundSequence* s) { return reinterpret_cast<FakeSequence*>(s)->time; };
    h.sequenceSetTime = [](SoundSequence* s, uint32_t t) {
        ++hookLog.timeSets;
        reinterpret_cast<FakeSequence*>(s)->time = t;
    };
    SoundLib_setHooks(&h);
}

SoundSequence* asSequence(FakeSequence* f) { return reinterpret_cast<SoundSequence*>(f); }

// After three blocks the game's clock stands at 768. The pushed channel starts its own clock at 0
// and reads 256 after one block, during which the game's source and sequence are not touched. The
// pop brings 768 back, and one more block gives 1024.
TEST_F(MixerTest, PushParksGameStateAndPopRestoresIt)
{
    installHooks();
    ConstSource game;
    initConstSource(&game, 4000, 4000, false);
    SoundLib_addSource(&game.head);
    FakeSequence seq = {};
    SoundLib_playSequence(asSequence(&seq), nullptr, nullptr);
    renderBlocks(3);
    ASSERT_EQ(SoundLib_getTime(), 768u);
    ASSERT_EQ(seq.steps, 3);

    SoundChannel system;
    SoundChannel_init(&system);
    system.volume = 0.25f;  // cleared by the switch
    SoundLib_pushChannel(&system);
    Render pushed = renderBlocks(1);
    EXPECT_EQ(SoundLib_getCurrentChannel(), &system);
    EXPECT_EQ(system.volume, 1.0f);
    EXPECT_EQ(pushed.results[0], 0);
    EXPECT_EQ(pushed.left(0), 0);
    EXPECT_EQ(game.renders, 3);
    EXPECT_EQ(seq.steps, 3);
    EXPECT_EQ(hookLog.resets, 1);
    EXPECT_EQ(SoundLib_getTime(), 256u);

    SoundLib_popChannel();
    Render back = renderBlocks(1);
    EXPECT_EQ(SoundLib_getCurrentChannel(), SoundLib_getDefaultChannel());
    EXPECT_EQ(SoundLib_getTime(), 1024u);
    EXPECT_EQ(seq.steps, 4);
    EXPECT_EQ(hookLog.restored, kGamePlayers);
    EXPECT_EQ(back.left(0), 4000);
    SoundLib_stopSequence(asSequence(&seq));
}

// The first pop returns to a, whose clock stood at 256, and one more block makes 512. Returning to
// the game's state would have given 1024.
TEST_F(MixerTest, SecondPushParksTheFirstPushedState)
{
    renderBlocks(3);
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    SoundLib_pushChannel(&a);
    renderBlocks(1);
    SoundLib_pushChannel(&b);
    renderBlocks(1);
    SoundLib_popChannel();
    renderBlocks(1);
    EXPECT_EQ(SoundLib_getTime(), 512u);  // a's 256, not the game's 768
}

// With no audio thread pulling blocks nothing else would adopt a switch: it
// happens in the call, without the bounded wait for a block.
TEST_F(MixerTest, SwitchWithNoOutputRunningHappensAtOnce)
{
    const uint32_t start = qv_getCurrentTimeMillis();
    SoundChannel system;
    SoundChannel_init(&system);
    SoundLib_pushChannel(&system);
    EXPECT_EQ(SoundLib_getCurrentChannel(), &system);
    SoundLib_popChannel();
    EXPECT_EQ(SoundLib_getCurrentChannel(), SoundLib_getDefaultChannel());
    EXPECT_EQ(qv_getCurrentTimeMillis(), start) << "no wait";
}

// While the host says its output runs, the switch is left to the audio
// thread's next block; a block that never comes costs the bounded wait.
TEST_F(MixerTest, SwitchWithOutputRunningIsAdoptedAtABlock)
{
    // The destructor clears the flag on every way out of the test, so later tests do not wait for
    // blocks that nobody renders.
    struct Running {
        Running() { SoundLib_setOutputRunning(1); }
        ~Running() { SoundLib_setOutputRunning(0); }
    } running;
    const uint32_t start = qv_getCurrentTimeMillis();
    SoundChannel system;
    SoundChannel_init(&system);
    SoundLib_pushChannel(&system);
    // The push gives up after 1000 ms without a block, but the switch stays pending: the current
    // channel is still the default one until the render below adopts it.
    EXPECT_EQ(qv_getCurrentTimeMillis() - start, 1000u);
    EXPECT_EQ(SoundLib_getCurrentChannel(), SoundLib_getDefaultChannel()) << "not before a block";
    renderBlocks(1);
    EXPECT_EQ(SoundLib_getCurrentChannel(), &system);
}

TEST_F(MixerTest, PushOfNullIsReported)
{
    SoundLib_pushChannel(nullptr);
    // An ASSERT, since the lines below index the first entry and would read past an empty list.
    ASSERT_EQ(qvtest::nullChecks().size(), 1u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "SoundLib_pushChannel");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "channel");
}

// Sequence a ends by itself on its second step, which calls the callback, drops its play count to
// 0 and rewinds its time. Sequence b is stopped by hand, and that calls the callback too. Stopping
// a once it has ended calls nothing, so the total is 2 and not 3.
TEST_F(MixerTest, SequencesFinishStopAndResume)
{
    installHooks();
    struct Finished {
        std::vector<SoundSequence*> seqs;
    } finished;
    auto onFinish = [](SoundSequence* s, void* ud) { static_cast<Finished*>(ud)->seqs.push_back(s); };

    FakeSequence a = {}, b = {};
    a.finishAtStep = 2;
    // An odd starting time, to show that playing does not rewind the sequence.
    a.time = 99;
    SoundLib_playSequence(asSequence(&a), onFinish, &finished);
    EXPECT_EQ(a.play.playCount, 1);
    EXPECT_EQ(a.time, 99u);  // set to its own time: resumes where it stands
    SoundLib_playSequence(asSequence(&a), onFinish, &finished);  // already playing: nothing
    SoundLib_playSequence(asSequence(&b), onFinish, &finished);

    renderBlocks(2);
    ASSERT_EQ(finished.seqs.size(), 1u);
    EXPECT_EQ(finished.seqs[0], asSequence(&a));
    EXPECT_EQ(a.play.playCount, 0);
    EXPECT_EQ(a.time, 0u);
    EXPECT_EQ(b.steps, 2);

    EXPECT_EQ(SoundLib_stopSequence(asSequence(&a)), nullptr);  // not playing
    EXPECT_EQ(SoundLib_stopSequence(asSequence(&b)), nullptr);  // last in the list
    EXPECT_EQ(finished.seqs.size(), 2u);
    EXPECT_EQ(b.play.playCount, 0);
    renderBlocks(1);
    EXPECT_EQ(b.steps, 2);
}

// Playing puts a sequence at the front, so the list is b, a. Stopping b hands back a, which lets a
// caller walking the list carry on, and clears b's own link.
TEST_F(MixerTest, StopSequenceReturnsTheFollowingOne)
{
    FakeSequence a = {}, b = {};
    SoundLib_playSequence(asSequence(&a), nullptr, nullptr);
    SoundLib_playSequence(asSequence(&b), nullptr, nullptr);  // pushed at the front
    EXPECT_EQ(SoundLib_stopSequence(asSequence(&b)), asSequence(&a));
    EXPECT_EQ(b.play.next, nullptr);
    SoundLib_stopSequence(asSequence(&a));
}

TEST_F(MixerTest, ResetEmptiesTheGamesChannel)
{
    ConstSource src;
    initConstSource(&src, 1, 1, false);
    SoundLib_addSource(&src.head);
    SoundChannel_setVolume(SoundLib_getCurrentChannel(), 0.5f);
    renderBlocks(1);
    SoundLib_reset();
    EXPECT_EQ(SoundLib_getTime(), 0u);
    EXPECT_EQ(SoundLib_getCurrentChannel()->sources, nullptr);
    EXPECT_EQ(SoundLib_getCurrentChannel()->volume, 1.0f);
    // The source object still exists, but the reset took it off the channel, so the block reports
    // silence.
    EXPECT_EQ(renderBlocks(1).results[0], 0);
}

// 600 frames are split into 256 + 256 + 88, hence three renders of the source, and the clock moves
// by exactly 600. A request for 0 frames returns 0 even with a source attached.
TEST_F(MixerTest, LongRequestsRenderInBlocks)
{
    ConstSource src;
    initConstSource(&src, 32, 32, false);
    SoundLib_addSource(&src.head);
    std::vector<int32_t> out(2 * 600, 0);
    EXPECT_EQ(SoundLib_render(out.data(), 600), 1);
    EXPECT_EQ(out[2 * 599], 32);
    EXPECT_EQ(src.renders, 3);
    EXPECT_EQ(SoundLib_getTime(), 600u);
    EXPECT_EQ(SoundLib_render(out.data(), 0), 0);
}

}  // namespace

// The audio thread renders while the game thread changes the graph; the
// sound lock keeps every list walkable (run under the sanitizers).
namespace {

TEST_F(MixerTest, GameThreadChangesWhileTheAudioThreadRenders)
{
    std::vector<int16_t> tone(3000);
    // A repeating ramp within -1000 to 999, which fits 16 bits: i = 55 gives 2035 % 2000 - 1000 =
    // -965.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    AudioSample* sample = makeSample16(tone, false);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<int32_t> out(512);
        while (!done.load()) {
            SoundLib_update();
            // Rendering adds to the buffer, so without this the blocks would pile up on one
            // another.
            std::fill(out.begin(), out.end(), 0);
            SoundLib_render(out.data(), 256);
            blocks.fetch_add(1);
        }
    });

    SoundChannel extra;
    SoundChannel_init(&extra);
    SoundLib_addChannel(&extra);
    for (int round = 0; round < 200; ++round) {
        // Taken from the library's heap and given up through SoundSource_release at the end of the
        // round; the loop does no free of its own.
        SamplePlayer* p = static_cast<SamplePlayer*>(qv_malloc(sizeof(SamplePlayer)));
        SamplePlayer_init(p);
        SamplePlayer_setSample(p, sample);
        // Odd rounds use the extra channel and even rounds the default one, so both source lists
        // change under the running thread.
        SoundChannel_addSource((round & 1) ? &extra : SoundLib_getCurrentChannel(), &p->source);
        SamplePlayer_play(p, round % 3, 0, 0, 0, 0.5f + static_cast<float>(round % 5) * 0.25f);
        SoundChannel_setPan(&extra, static_cast<float>(round % 3) - 1.0f);
        SamplePlayer_setRate(p, 1.5f);
        if (round % 7 == 0) SamplePlayer_setPaused(p, 1);
        SamplePlayer_stop(p);
        // Off the channel first, released second: the audio thread must not find a released player
        // while walking the list.
        SoundLib_removeSource(&p->source);
        SoundSource_release(&p->source);
    }
    while (blocks.load() < 50) std::this_thread::yield();
    // Set only after at least 50 blocks, so the test can not pass without the audio thread having
    // rendered.
    done.store(true);
    // The thread may still be inside a render when the flag is set. The channel and the sample can
    // be taken down only after the join.
    audio.join();
    SoundLib_removeChannel(&extra);
    SoundChannel_deinit(&extra);
    AudioSample_release(sample);
    EXPECT_EQ(SoundLib_getCurrentChannel()->sources, nullptr);
}

}  // namespace
