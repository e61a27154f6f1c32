// Channels and sources: membership rules, reference counts, callback
// sources, channel sources, clamping and deinit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem.h"
#include "platform_double.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Checks how sources and effects are linked into channels, who holds references to them, and what
// reaches the mixed output. A source belongs to at most one channel, which holds a reference of
// its own beside the caller's; a count of -1 marks a source that is not counted, as used for those
// on the stack. Output tests attach sources, run renderBlocks() and compare frames, with 256
// frames to a block. Channels added to the mixer are locals, so tests take them out before they
// return.
class ChannelTest : public AudioTest {};

// A global, because the dealloc callback is a plain function pointer and cannot capture. Tests
// that use it set it to 0 first.
int deallocs = 0;

SoundSource* newCountedSource()
{
    // Allocated with qv_malloc because the last release frees the source; a stack object could not
    // be used here. The caller starts with one reference.
    SoundSource* s = static_cast<SoundSource*>(qv_malloc(sizeof(SoundSource)));
    std::memset(s, 0, sizeof *s);
    SoundSource_init(s, nullptr, [](SoundSource*) { ++deallocs; });
    return s;
}

TEST_F(ChannelTest, SourceMembershipAndReferences)
{
    deallocs = 0;
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    SoundSource* s = newCountedSource();
    EXPECT_EQ(SoundChannel_addSource(&a, s), 1);
    EXPECT_EQ(SoundChannel_addSource(&a, s), 1);  // already there: one entry, one reference
    EXPECT_EQ(s->refCount, 2);
    EXPECT_EQ(a.sources, s);
    EXPECT_EQ(s->next, nullptr);

    // A second channel is refused, and neither its list nor the source's count changes.
    EXPECT_EQ(SoundChannel_addSource(&b, s), 0);
    EXPECT_STREQ(SoundLib_getError(), "source is already in a channel");
    EXPECT_EQ(b.sources, nullptr);

    // Removing from a channel that does not hold the source reports 0 and leaves the real
    // membership alone.
    EXPECT_EQ(SoundChannel_removeSource(&b, s), 0);
    EXPECT_EQ(SoundChannel_removeSource(&a, s), 1);
    EXPECT_EQ(s->refCount, 1);
    EXPECT_EQ(s->flags & kSourceInChannel, 0);
    EXPECT_EQ(deallocs, 0);

    // The last reference goes with the channel's: dealloc, then free.
    SoundChannel_addSource(&a, s);
    // The count goes from 2 to 1: the caller lets go, but the channel keeps the source alive until
    // it is removed.
    SoundSource_release(s);
    EXPECT_EQ(deallocs, 0);
    SoundChannel_removeSource(&a, s);
    EXPECT_EQ(deallocs, 1);
}

TEST_F(ChannelTest, UncountedSourceSurvivesRemovals)
{
    ConstSource c;
    initConstSource(&c, 0, 0, false);
    SoundChannel a;
    SoundChannel_init(&a);
    // Repeated rounds would show a count that drifts; -1 must stay -1, or a stack object could end
    // up being freed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SoundChannel_addSource(&a, &c.head), 1);
        EXPECT_EQ(SoundChannel_removeSource(&a, &c.head), 1);
    }
    EXPECT_EQ(c.head.refCount, -1);
}

TEST_F(ChannelTest, NullArgumentsAreReported)
{
    SoundChannel a;
    SoundChannel_init(&a);
    ConstSource c;
    initConstSource(&c, 0, 0, false);
    SoundEffect e = {};
    EXPECT_EQ(SoundChannel_addSource(nullptr, &c.head), 0);
    EXPECT_EQ(SoundChannel_addSource(&a, nullptr), 0);
    EXPECT_EQ(SoundChannel_removeSource(&a, nullptr), 0);
    EXPECT_EQ(SoundChannel_addEffect(nullptr, &e), 0);
    EXPECT_EQ(SoundChannel_removeEffect(&a, nullptr), 0);
    // Both the channel and the callback are null, but one report is expected: the check stops at
    // the channel.
    EXPECT_EQ(SoundChannel_addCallbackSource(nullptr, nullptr, nullptr, 0), nullptr);
    SoundLib_removeEffect(nullptr);
    const auto& checks = qvtest::nullChecks();
    // ASSERT, because the lines below index the list and a shorter one would be read past its end.
    ASSERT_EQ(checks.size(), 7u);
    EXPECT_EQ(checks[0].function + "/" + checks[0].argument, "SoundChannel_addSource/channel");
    EXPECT_EQ(checks[1].function + "/" + checks[1].argument, "SoundChannel_addSource/source");
    EXPECT_EQ(checks[2].function + "/" + checks[2].argument, "SoundChannel_removeSource/source");
    EXPECT_EQ(checks[3].function + "/" + checks[3].argument, "SoundChannel_addEffect/channel");
    EXPECT_EQ(checks[4].function + "/" + checks[4].argument, "SoundChannel_removeEffect/effect");
    EXPECT_EQ(checks[5].function + "/" + checks[5].argument, "SoundChannel_addCallbackSource/channel");
    EXPECT_EQ(checks[6].function + "/" + checks[6].argument, "SoundLib_removeEffect/effect");
}

TEST_F(ChannelTest, EffectsAreInOneChannelAtATime)
{
    SoundChannel a, b;
    SoundChannel_init(&a);
    SoundChannel_init(&b);
    SoundEffect e1 = {}, e2 = {};
    EXPECT_EQ(SoundChannel_addEffect(&a, &e1), 1);
    // Unlike a source, an effect added again to its own channel is an error, not a quiet success.
    EXPECT_EQ(SoundChannel_addEffect(&a, &e1), 0);
    EXPECT_STREQ(SoundLib_getError(), "effect is already in use");
    EXPECT_EQ(SoundChannel_addEffect(&b, &e1), 0);
    EXPECT_EQ(SoundChannel_addEffect(&a, &e2), 1);
    // Effects are appended, so the list keeps the order in which they were added.
    EXPECT_EQ(a.effects, &e1);
    EXPECT_EQ(e1.next, &e2);
    EXPECT_EQ(SoundChannel_removeEffect(&b, &e1), 0);
    EXPECT_EQ(SoundChannel_removeEffect(&a, &e1), 1);
    EXPECT_EQ(e1.flags & kEffectInUse, 0);
    EXPECT_EQ(a.effects, &e2);
    EXPECT_EQ(SoundChannel_removeEffect(&a, &e1), 0);

    // Removal from whichever channel of the current list holds it.
    SoundLib_addChannel(&a);
    SoundLib_removeEffect(&e2);
    EXPECT_EQ(a.effects, nullptr);
    EXPECT_EQ(e2.flags & kEffectInUse, 0);
    SoundLib_removeChannel(&a);
}

TEST_F(ChannelTest, RemoveSourceSearchesTheCurrentList)
{
    SoundChannel a, outside;
    SoundChannel_init(&a);
    SoundChannel_init(&outside);
    // Just this channel joins the mixer; the other stays outside so that its source cannot be
    // found.
    SoundLib_addChannel(&a);
    ConstSource c1, c2;
    initConstSource(&c1, 0, 0, false);
    initConstSource(&c2, 0, 0, false);
    SoundChannel_addSource(&a, &c1.head);
    SoundChannel_addSource(&outside, &c2.head);
    EXPECT_EQ(SoundLib_removeSource(&c1.head), 1);
    EXPECT_EQ(a.sources, nullptr);
    EXPECT_EQ(SoundLib_removeSource(&c1.head), 0);
    EXPECT_EQ(SoundLib_removeSource(&c2.head), 0);  // its channel is not in the mixer
    EXPECT_EQ(SoundLib_removeSource(nullptr), 0);
    SoundLib_removeChannel(&a);
}

TEST_F(ChannelTest, SettersClampAndMarkModulatorsWanted)
{
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundChannel_setPan(&ch, 3.0f);
    EXPECT_EQ(ch.pan, 1.0f);
    SoundChannel_setPan(&ch, -9.0f);
    EXPECT_EQ(ch.pan, -1.0f);
    SoundChannel_setVolume(&ch, -0.5f);
    EXPECT_EQ(SoundChannel_getVolume(&ch), 0.0f);
    SoundChannel_setVolume(&ch, 2.0f);
    EXPECT_EQ(SoundChannel_getVolume(&ch), 1.0f);
    EXPECT_EQ(SoundChannel_getVolume(nullptr), 0.0f);

    SoundSource s;
    std::memset(&s, 0, sizeof s);
    SoundSource_init(&s, nullptr, nullptr);
    SoundSource_setVolume(&s, -1.0f, 4.0f);
    // Start values outside the valid range show that both outputs are really written.
    float l = -1, r = -1;
    SoundSource_getVolume(&s, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 1.0f);

    SynthSignal sig;
    std::memset(&sig, 0, sizeof sig);
    SynthSignal_init(&sig);
    // Stale values that setting a modulator must replace with neutral ones: 1 for volume, 0 for
    // pan.
    ch.lastVolumeModulatorValue = 0.2f;
    ch.lastPanModulatorValue = 0.2f;
    SoundChannel_setVolumeModulator(&ch, &sig);
    SoundChannel_setPanModulator(&ch, &sig);
    EXPECT_EQ(ch.lastVolumeModulatorValue, 1.0f);
    EXPECT_EQ(ch.lastPanModulatorValue, 0.0f);
    // Attaching the signal also flags it as wanted.
    EXPECT_NE(sig.v.flags & kSignalWanted, 0);
    EXPECT_EQ(SoundChannel_getVolumeModulator(&ch), &sig);
    EXPECT_EQ(SoundChannel_getPanModulator(&ch), &sig);
}

struct CallbackLog {
    int calls = 0;
    int result = 1;
};

// Left counts up and right counts down, so a sample shows both its frame and its side. The return
// value tells the mixer whether there was any sound.
int writeRamp(void* ud, int16_t* left, int16_t* right, int frames)
{
    CallbackLog* log = static_cast<CallbackLog*>(ud);
    ++log->calls;
    for (int i = 0; i < frames; ++i) {
        left[i] = static_cast<int16_t>(i);
        right[i] = static_cast<int16_t>(-i);
    }
    return log->result;
}

TEST_F(ChannelTest, CallbackSourceScalesItsSamples)
{
    CallbackLog log;
    SoundCallbackSource* cs = SoundLib_addCallbackSource(writeRamp, &log, 1);
    ASSERT_NE(cs, nullptr);
    // One reference belongs to the caller and one to the channel, which is why the end of the test
    // both removes and releases.
    EXPECT_EQ(cs->source.refCount, 2);
    EXPECT_NE(cs->source.flags & kSourceStereo, 0);
    Render r = renderBlocks(1);
    // 16-bit samples are scaled by 256 on their way into the mix, so frame 3 gives 768.
    EXPECT_EQ(r.left(3), 3 * 256);
    EXPECT_EQ(r.right(3), -3 * 256);

    // With a result of 0 the samples written to the buffers must be ignored.
    log.result = 0;  // wrote samples but said silence
    Render quiet = renderBlocks(1);
    EXPECT_EQ(quiet.results[0], 0);
    EXPECT_EQ(quiet.left(3), 0);

    SoundLib_removeSource(&cs->source);
    SoundSource_release(&cs->source);
}

TEST_F(ChannelTest, MonoCallbackSourceGetsNoRightBuffer)
{
    CallbackLog log;
    SoundCallbackSource* cs = SoundLib_addCallbackSource(writeRamp, &log, 0);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.left(2), 512);
    // The ramp's own right side would have given -512 here, so the match with the left shows which
    // buffer was played.
    EXPECT_EQ(r.right(2), 512);  // a mono channel plays its left buffer on both sides
    SoundLib_removeSource(&cs->source);
    SoundSource_release(&cs->source);
}

// A source that adds its render count, so blocks can be told apart.
struct CountingSource {
    // Must stay the first member: the render function gets a SoundSource pointer and casts it back
    // to the whole struct.
    SoundSource head;
    int32_t count;
};

int countingRender(SoundSource* s, int32_t* left, int32_t*, int frames)
{
    CountingSource* c = reinterpret_cast<CountingSource*>(s);
    ++c->count;
    // Adds to the buffer instead of overwriting it, so sources in one channel sum up.
    for (int i = 0; i < frames; ++i) left[i] += c->count * 16;
    return 1;
}

TEST_F(ChannelTest, ChannelSourceReplaysTheProducersBlock)
{
    // Channels render in list order, so both orders are tried: they decide whether the consumer
    // hears the current block or the one before.
    for (bool consumerFirst : {false, true}) {
        SoundLib_reset();
        SoundChannel producer, consumer;
        SoundChannel_init(&producer);
        SoundChannel_init(&consumer);
        CountingSource counter;
        std::memset(&counter, 0, sizeof counter);
        SoundSource_init(&counter.head, countingRender, nullptr);
        // The counter lives on the stack, so it is marked as not counted.
        counter.head.refCount = -1;
        SoundChannel_addSource(&producer, &counter.head);
        SoundChannelSource* cs = SoundChannel_getChannelSource(&producer);
        ASSERT_NE(cs, nullptr);
        // Asking again returns the same object. Its two references are the producer's and the one
        // the caller releases at the end.
        EXPECT_EQ(SoundChannel_getChannelSource(&producer), cs);
        EXPECT_EQ(cs->source.refCount, 2);
        SoundChannel_addSource(&consumer, &cs->source);
        // Keep the producer out of the output: only the consumer is heard.
        producer.volume = 0.0f;
        if (consumerFirst) {
            SoundLib_addChannel(&consumer);
            SoundLib_addChannel(&producer);
        } else {
            SoundLib_addChannel(&producer);
            SoundLib_addChannel(&consumer);
        }
        Render r = renderBlocks(3);
        // Block k of the producer holds 16 x k.
        if (consumerFirst) {
            // The consumer runs before the producer has made anything: silence first, then blocks
            // 1 and 2, each one block late.
            EXPECT_EQ(r.left(0), 0);
            EXPECT_EQ(r.left(256), 16);
            EXPECT_EQ(r.left(512), 32);
        } else {
            // The producer has already run, so blocks 1, 2 and 3 arrive without delay.
            EXPECT_EQ(r.left(0), 16);
            EXPECT_EQ(r.left(256), 32);
            EXPECT_EQ(r.left(512), 48);
        }
        SoundLib_removeChannel(&consumer);
        SoundLib_removeChannel(&producer);
        // deinit drops the producer's reference to the channel source, so the release below gives
        // up the last one.
        SoundChannel_deinit(&consumer);
        SoundChannel_deinit(&producer);
        SoundSource_release(&cs->source);
    }
}

TEST_F(ChannelTest, ChannelSourceReplacesWhatCameBeforeIt)
{
    SoundChannel producer;
    SoundChannel_init(&producer);
    ConstSource p;
    initConstSource(&p, 1600, 1600, false);
    SoundChannel_addSource(&producer, &p.head);
    producer.volume = 0.0f;
    SoundLib_addChannel(&producer);
    SoundChannelSource* cs = SoundChannel_getChannelSource(&producer);

    // On the head channel: a source before the channel source, one after.
    ConstSource before, after;
    initConstSource(&before, 5, 5, false);
    initConstSource(&after, 320, 320, false);
    // Order matters here: the channel source overwrites what is already in the buffer, and later
    // sources add to it.
    SoundLib_addSource(&before.head);
    SoundLib_addSource(&cs->source);
    SoundLib_addSource(&after.head);
    renderBlocks(1);  // the head renders first: the channel source has no data yet
    Render r = renderBlocks(1);
    // The 5 from the first source is gone: 1600 + 320 = 1920, not 1925.
    EXPECT_EQ(r.left(0), 1600 + 320);
    SoundLib_removeSource(&cs->source);
    SoundLib_removeChannel(&producer);
    SoundChannel_deinit(&producer);
    SoundSource_release(&cs->source);
}

TEST_F(ChannelTest, DeinitReleasesSourcesAndTheChannelSource)
{
    deallocs = 0;
    SoundChannel ch;
    SoundChannel_init(&ch);
    SoundSource* s = newCountedSource();
    SoundChannel_addSource(&ch, s);
    SoundSource_release(s);  // only the channel holds it now
    SoundChannelSource* cs = SoundChannel_getChannelSource(&ch);
    // Set by hand so that the reset to 0 by deinit can be seen.
    cs->hasData = 1;
    SoundChannel_deinit(&ch);
    EXPECT_EQ(deallocs, 1);
    EXPECT_EQ(ch.sources, nullptr);
    EXPECT_EQ(ch.channelSource, nullptr);
    // The caller's reference keeps the channel source valid after its channel is gone, now with no
    // data to play.
    EXPECT_EQ(cs->source.refCount, 1);
    EXPECT_EQ(cs->hasData, 0);
    SoundSource_release(&cs->source);
}

}  // namespace
