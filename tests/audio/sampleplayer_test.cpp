// The sample player through the mixer: timing of starts and completions,
// repeats and back-and-forth, rates with their exact interpolated values,
// fades, play ranges and offsets, modulators, and compressed samples
// played frame for frame like their expansion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/fixedpoint.h"
#include "audio/sampleplayer.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "platform_double.h"
#include "render_harness.h"

using namespace audiotest;

namespace {

// Holds the players and samples a test makes until TearDown, so a test body can create them freely
// and return early from a failed ASSERT without leaking. Tests get their players from player() and
// hand their samples to keep(); anything made another way must be cleaned up by the test itself.
class SamplePlayerTest : public AudioTest {
protected:
    // The order matters. A source leaves the mixer before its memory goes, since a later render
    // would otherwise walk a deleted record. Samples are released after the players that refer to
    // them, and the base class shuts down last because the calls above still need the library.
    void TearDown() override
    {
        for (SamplePlayer* p : players) {
            SoundLib_removeSource(&p->source);
            SamplePlayer_deinit(p);
            delete p;
        }
        for (AudioSample* s : samples) AudioSample_release(s);
        AudioTest::TearDown();
    }

    // A player on the test's side (not counted by the heap).
    SamplePlayer* player(AudioSample* s)
    {
        SamplePlayer* p = new SamplePlayer;
        SamplePlayer_init(p);
        // A count of -1 marks a record that releases leave alone. This player comes from new, so
        // the delete in TearDown has to be the one place that frees it.
        p->source.refCount = -1;
        SamplePlayer_setSample(p, s);
        players.push_back(p);
        return p;
    }

    // Takes over the reference that the makeSample helpers return. A test must not release a kept
    // sample itself, or TearDown would release it a second time.
    AudioSample* keep(AudioSample* s)
    {
        samples.push_back(s);
        return s;
    }

    // 100, 200, ... 1000.
    AudioSample* tenFrames()
    {
        std::vector<int16_t> v;
        for (int i = 1; i <= 10; ++i) v.push_back(static_cast<int16_t>(100 * i));
        return keep(makeSample16(v, false));
    }

    std::vector<SamplePlayer*> players;
    std::vector<AudioSample*> samples;
};

// Passed as the user data of both callbacks, so one record can count the completions and the loops
// of the same player side by side.
struct Calls {
    int completions = 0;
    int loops = 0;
};

void onComplete(SoundSource*, void* ud) { ++static_cast<Calls*>(ud)->completions; }
void onLoop(SoundSource*, void* ud) { ++static_cast<Calls*>(ud)->loops; }

// The caller must have rendered at least from + count frames. Tests often ask for one frame beyond
// the expected sound, so that the trailing zero also proves where it ends.
std::vector<int32_t> lefts(const Render& r, size_t from, size_t count)
{
    std::vector<int32_t> v;
    for (size_t i = from; i < from + count; ++i) v.push_back(r.left(i));
    return v;
}

// At full volume a 16-bit sample reaches the output times 256, so 100 in the sample is expected as
// 25600.
std::vector<int32_t> scaled(std::initializer_list<int32_t> values)
{
    std::vector<int32_t> v;
    for (int32_t x : values) v.push_back(x * 256);
    return v;
}

TEST_F(SamplePlayerTest, PlaysOnceFromTheNextBlockAndCompletes)
{
    SamplePlayer* p = player(tenFrames());
    Calls calls;
    SoundSource_setCompletionCallback(&p->source, onComplete, &calls);
    // The arguments after the player are repeat count, start frame, left and right volume, and
    // rate. Zero volumes and a zero rate stand for the defaults: the frames below come out at full
    // volume, one sample frame per output frame.
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(SamplePlayer_isPlaying(p), 1);
    EXPECT_NE(p->source.flags & kSourceInChannel, 0);  // joined the head channel
    // Ten frames fit well inside the first block of 256. The second block shows that the finished
    // player has nothing more to give, hence the results 1 and then 0.
    Render r = renderBlocks(2);
    EXPECT_EQ(lefts(r, 0, 11), scaled({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 0}));
    EXPECT_EQ(r.right(9), 1000 * 256);
    EXPECT_EQ(calls.completions, 1);
    EXPECT_EQ(r.results, (std::vector<int>{1, 0}));
    EXPECT_EQ(SamplePlayer_isPlaying(p), 0);
    EXPECT_NE(p->source.flags & kSourceInChannel, 0);  // stays until its owner removes it
}

TEST_F(SamplePlayerTest, ResamplesAtExactValues)
{
    // Each expected list ends with the first silent frame, so the length is tested as well as the
    // values. At rate 0.5 ten frames give 20 outputs: position 9.5 has no following frame to mix
    // with and repeats 1000. At rate 2.0 the sixth position would be 10, which is already the end.
    // At -1.0 playing starts on the last frame and runs down to the first.
    struct Case {
        float rate;
        std::vector<int32_t> expected;
    } cases[] = {
        {1.0f, scaled({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 0})},
        {2.0f, scaled({100, 300, 500, 700, 900, 0})},
        {0.5f, scaled({100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600, 650, 700, 750, 800, 850, 900, 950,
                       1000, 1000, 0})},
        {-1.0f, scaled({1000, 900, 800, 700, 600, 500, 400, 300, 200, 100, 0})},
    };
    for (const Case& c : cases) {
        SoundLib_reset();
        SamplePlayer* p = player(tenFrames());
        SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, c.rate);
        Render r = renderBlocks(1);
        EXPECT_EQ(lefts(r, 0, c.expected.size()), c.expected) << "rate " << c.rate;
    }
}

TEST_F(SamplePlayerTest, StereoInterpolatesUpToItsLastFrame)
{
    // Three interleaved frames, the right channel being the negative of the left, so mixed-up
    // channels would show as a wrong sign.
    AudioSample* s = keep(makeSample16({100, -100, 200, -200, 300, -300}, true));
    SamplePlayer* p = player(s);
    EXPECT_NE(p->source.flags & kSourceStereo, 0);
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.5f);
    Render r = renderBlocks(1);
    // Half rate reads positions 0, 0.5, 1, 1.5, 2 and 2.5. The last one lies past the final frame
    // pair and holds 300 instead of mixing with data beyond the sample.
    EXPECT_EQ(lefts(r, 0, 7), scaled({100, 150, 200, 250, 300, 300, 0}));
    EXPECT_EQ(r.right(1), -150 * 256);
    EXPECT_EQ(r.right(5), -300 * 256);
}

TEST_F(SamplePlayerTest, StepFollowsTheSampleRate)
{
    std::vector<int16_t> v(1000, 1);
    SamplePlayer* p = player(keep(makeSample16(v, false, 22050)));
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 1.0f);
    // Steps are 16.16 fixed point: 22050 / 44100 = 0.5, which is 0x8000. Playing leaves the new
    // step pending, and the next rendered block takes it over as the current step.
    EXPECT_EQ(p->pendingStep, 0x8000);
    renderBlocks(1);
    EXPECT_EQ(p->step, 0x8000);
    // 256 output frames at half a sample frame each advance the offset by 128.
    EXPECT_EQ(SamplePlayer_getOffset(p), 128);
}

TEST_F(SamplePlayerTest, RepeatCountPlaysTheRangeThatManyTimes)
{
    SamplePlayer* p = player(tenFrames());
    Calls calls;
    SoundSource_setCompletionCallback(&p->source, onComplete, &calls);
    SamplePlayer_setLoopCallback(p, onLoop, &calls);
    SamplePlayer_play(p, 3, 0, 0.0f, 0.0f, 0.0f);
    Render r = renderBlocks(1);
    // Three passes of ten frames follow each other without a gap, all inside one block. The loop
    // callback runs at the two joins, and the end of the third pass counts as completion instead.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(r.left(static_cast<size_t>(i)), 100 * (i % 10 + 1) * 256) << i;
    EXPECT_EQ(r.left(30), 0);
    EXPECT_EQ(calls.loops, 2);
    EXPECT_EQ(calls.completions, 1);
}

TEST_F(SamplePlayerTest, BackAndForthTurnsAtEachEnd)
{
    SamplePlayer* p = player(tenFrames());
    Calls calls;
    SamplePlayer_setLoopCallback(p, onLoop, &calls);
    // A repeat count of -1 plays back and forth without an end.
    SamplePlayer_play(p, -1, 0, 0.0f, 0.0f, 0.0f);
    Render r = renderBlocks(1);
    std::vector<int32_t> expected;
    // The end frames sound twice at a turn: 900, 1000, 1000, 900, and likewise 200, 100, 100, 200.
    // One round trip is therefore 20 frames, and a block of 256 holds 25 turns.
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i <= 10; ++i) expected.push_back(100 * i * 256);
        for (int i = 10; i >= 1; --i) expected.push_back(100 * i * 256);
    }
    EXPECT_EQ(lefts(r, 0, 40), expected);
    EXPECT_GT(calls.loops, 20);  // a turn at every end, for the whole block
    EXPECT_EQ(SamplePlayer_isPlaying(p), 1);
}

TEST_F(SamplePlayerTest, PlayRangeWithEndZeroPlaysToTheEnd)
{
    std::vector<int16_t> v(1200);
    for (int i = 0; i < 1200; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    // An end of 0 means the end of the sample, so this range holds 1200 - 1000 = 200 frames.
    SamplePlayer_setPlayRange(p, 1000, 0);
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.left(0), 1000 * 256);
    EXPECT_EQ(r.left(199), 1199 * 256);
    EXPECT_EQ(r.left(200), 0);
}

TEST_F(SamplePlayerTest, EmptyOrInvertedRangesDoNotSpin)
{
    // Neither range holds a frame, so a repeat makes no progress through the output. A renderer
    // that kept restarting until the block was full would hang here, both when looping forever
    // (repeat 0) and when turning back and forth (repeat -1).
    for (auto range : {std::pair<int, int>{5, 5}, {8, 3}}) {
        SoundLib_reset();
        SamplePlayer* p = player(tenFrames());
        SamplePlayer_setPlayRange(p, range.first, range.second);
        SamplePlayer_play(p, 0, 0, 0.0f, 0.0f, 0.0f);  // forever
        Render r = renderBlocks(2);
        EXPECT_EQ(r.left(0), 0);
        SamplePlayer_play(p, -1, 0, 0.0f, 0.0f, 0.0f);
        renderBlocks(2);
    }
}

TEST_F(SamplePlayerTest, FutureStartRestartsAtThatFrame)
{
    std::vector<int16_t> v(2000);
    // The values start at 1, so the first frame can be told from silence.
    for (int i = 0; i < 2000; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    Render first = renderBlocks(1);
    EXPECT_EQ(first.left(255), 256 * 256);
    // The start frame is a time on the mixer's clock, which stands at 256 now. Until clock frame
    // 300 the first playing must go on undisturbed: output 43 is clock frame 299 and still holds
    // value 300, and output 44 is the restart with value 1.
    SamplePlayer_play(p, 1, 300, 0.0f, 0.0f, 0.0f);
    Render second = renderBlocks(1);  // frames 256..511 of the clock
    EXPECT_EQ(second.left(300 - 256 - 1), 300 * 256);
    EXPECT_EQ(second.left(300 - 256), 1 * 256);
}

TEST_F(SamplePlayerTest, ScheduledStartInsideABlockWithAModulatorJump)
{
    std::vector<int16_t> v(1000, 16);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    // A rate modulator that jumps at frame 50 splits the block before the start.
    struct Jump {
        SynthSignal s;
    } jump;
    std::memset(&jump, 0, sizeof jump);
    SynthSignal_init(&jump.s);
    // The rate is 1.0 on both sides of the jump, so the pitch stays as it is and the split of the
    // block is the one effect under test.
    jump.s.step = [](SynthSignal* s, int) {
        s->v.changeFrame = 50;
        s->v.valueBefore = 1.0f;
        return 1.0f;
    };
    SamplePlayer_setRateModulator(p, &jump.s);
    SamplePlayer_play(p, 1, 100, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(SamplePlayer_isPlaying(p), 0);  // not yet due
    Render r = renderBlocks(1);
    // The start frame counts from the beginning of the block, not from the piece after the split
    // at 50. Counting from the split would put the sound 50 frames off.
    EXPECT_EQ(r.left(99), 0);
    EXPECT_EQ(r.left(100), 16 * 256);
}

TEST_F(SamplePlayerTest, StopFadesOutAndCallsBackOnlyWhenPlaying)
{
    std::vector<int16_t> v(4000, 10000);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    Calls calls;
    SoundSource_setCompletionCallback(&p->source, onComplete, &calls);
    // Stopping an idle player must not report a completion, because nothing was playing.
    SamplePlayer_stop(p);
    EXPECT_EQ(calls.completions, 0);
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    renderBlocks(1);
    SamplePlayer_stop(p);
    // The completion arrives within the stop call itself, before the fade has been rendered.
    // Owners must not take it as a sign that the player has gone silent.
    EXPECT_EQ(calls.completions, 1);
    Render fade = renderBlocks(2);
    // Gain 2^28 falling by 2^20 per frame.
    for (int i : {0, 1, 100, 255}) EXPECT_EQ(fade.left(static_cast<size_t>(i)), 2560000 - 10000 * i) << i;
    // Full gain falls to zero in 256 steps: frame 255 still gives 2560000 - 2550000 = 10000 and
    // frame 256 is silent. The fading block still reports sound, and the end of the fade brings no
    // second completion.
    EXPECT_EQ(fade.left(256), 0);
    EXPECT_EQ(fade.results, (std::vector<int>{1, 0}));
    EXPECT_EQ(calls.completions, 1);
}

TEST_F(SamplePlayerTest, PauseFadesOutResumeFadesIn)
{
    std::vector<int16_t> v(4000, 10000);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    renderBlocks(1);
    // Pausing takes effect over the next block, which fades from full gain towards zero. From then
    // on the player renders nothing and its offset stands still.
    SamplePlayer_setPaused(p, 1);
    Render out = renderBlocks(1);
    EXPECT_EQ(out.left(255), 2560000 - 10000 * 255);
    EXPECT_EQ(SamplePlayer_getOffset(p), 512);  // the fade-out still moves on
    Render paused = renderBlocks(1);
    EXPECT_EQ(paused.results[0], 0);
    EXPECT_EQ(SamplePlayer_getOffset(p), 512);
    SamplePlayer_setPaused(p, 0);
    // The fade-in goes on from offset 512, where the fade-out ended, so the part heard while
    // fading is not repeated. Gain grows from zero: frame 100 has 100/256 of the full 2560000,
    // which is 1000000, and frame 256 is at full level.
    Render in = renderBlocks(2);
    EXPECT_EQ(in.left(0), 0);
    EXPECT_EQ(in.left(100), 10000 * 100);
    EXPECT_EQ(in.left(256), 2560000);
    EXPECT_EQ(SamplePlayer_getOffset(p), 1024);
}

TEST_F(SamplePlayerTest, StopCancelsAPendingResume)
{
    std::vector<int16_t> v(4000, 10000);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    renderBlocks(1);
    SamplePlayer_setPaused(p, 1);
    renderBlocks(1);
    // The resume waits for the next block to begin its fade-in. A stop that came in between has to
    // clear it as well, or that block would bring back a player its owner had stopped.
    SamplePlayer_setPaused(p, 0);
    SamplePlayer_stop(p);
    Render r = renderBlocks(2);
    EXPECT_EQ(r.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(SamplePlayer_isPlaying(p), 0);

    // Pausing an idle player does nothing, so resuming cannot start it.
    SamplePlayer_setPaused(p, 1);
    SamplePlayer_setPaused(p, 0);
    EXPECT_EQ(renderBlocks(1).results[0], 0);
}

TEST_F(SamplePlayerTest, PlayVolumeHoldsForOnePlaying)
{
    SamplePlayer* p = player(tenFrames());
    SamplePlayer_play(p, 1, 0, 0.5f, 0.25f, 0.0f);
    Render r = renderBlocks(1);
    // Half volume turns the factor 256 into 128, and a quarter into 64. These volumes belong to
    // this playing and do not replace the player's own.
    EXPECT_EQ(r.left(0), 100 * 128);
    EXPECT_EQ(r.right(0), 100 * 64);
    float l, rr;
    // The ten frames ended within the block, so the player's own volume of 1.0 is in force again
    // and later plays start from it.
    SamplePlayer_getVolume(p, &l, &rr);
    EXPECT_EQ(l, 1.0f);
    EXPECT_EQ(p->source.leftVolume, 1.0f);  // the own volume is back after the playing
    SamplePlayer_setVolume(p, 0.5f, 0.5f);
    EXPECT_EQ(p->source.rightVolume, 0.5f);
}

TEST_F(SamplePlayerTest, RateModulatorSplitsTheBlock)
{
    std::vector<int16_t> v(1000);
    for (int i = 0; i < 1000; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    SamplePlayer* p = player(keep(makeSample16(v, false)));
    SynthSignal twice;
    std::memset(&twice, 0, sizeof twice);
    SynthSignal_init(&twice);
    // The signal splits the block: frames before changeFrame use valueBefore, and the returned
    // value applies from changeFrame on.
    twice.step = [](SynthSignal* s, int) {
        s->v.changeFrame = 100;
        s->v.valueBefore = 1.0f;
        return 2.0f;
    };
    SamplePlayer_setRateModulator(p, &twice);
    // Attaching a modulator marks the signal as wanted.
    EXPECT_NE(twice.v.flags & kSignalWanted, 0);
    SamplePlayer_play(p, 1, 0, 0.0f, 0.0f, 0.0f);
    Render r = renderBlocks(1);
    EXPECT_EQ(r.left(99), 99 * 256);
    EXPECT_EQ(r.left(100), 100 * 256);
    EXPECT_EQ(r.left(101), 102 * 256);
    // Output 100 reads sample frame 100, and from there each output moves two frames on. Output
    // 255 is 155 outputs later, at frame 100 + 310 = 410.
    EXPECT_EQ(r.left(255), (100 + 2 * 155) * 256);
}

TEST_F(SamplePlayerTest, NullArgumentsAreReported)
{
    SamplePlayer p;
    SamplePlayer_init(&p);
    // The player itself is fine here but has no sample yet, so the report names the member
    // p->sample instead of an argument.
    SamplePlayer_play(&p, 1, 0, 0, 0, 0);
    SamplePlayer_setSample(nullptr, nullptr);
    SamplePlayer_setSample(&p, nullptr);
    SamplePlayer_setRate(nullptr, 1.0f);
    SamplePlayer_setPlayRange(nullptr, 0, 0);
    SamplePlayer_setPaused(nullptr, 1);
    SamplePlayer_setVolume(nullptr, 1, 1);
    SamplePlayer_getVolume(nullptr, nullptr, nullptr);
    const auto& checks = qvtest::nullChecks();
    std::vector<std::string> got;
    for (const auto& c : checks) got.push_back(c.function + "/" + c.argument);
    // The reports come in the order of the calls above. A new call has to be added at the same
    // place in this list.
    EXPECT_EQ(got, (std::vector<std::string>{"SamplePlayer_play/p->sample", "SamplePlayer_setSample/p",
                                             "SamplePlayer_setSample/s", "SamplePlayer_setRate/p",
                                             "SamplePlayer_setPlayRange/p", "SamplePlayer_setPaused/p",
                                             "SamplePlayer_setVolume/p", "SamplePlayer_getVolume/p"}));
    EXPECT_EQ(SamplePlayer_isPlaying(nullptr), 0);
    EXPECT_EQ(SamplePlayer_getRate(nullptr), 0.0f);
    EXPECT_EQ(SamplePlayer_getLength(&p), 0);
    SamplePlayer_deinit(&p);
}

TEST_F(SamplePlayerTest, HeapPlayerIsFreedByItsLastRelease)
{
    // Allocated on the engine's heap because its last release frees it there. It must stay out of
    // the players list, or TearDown would delete it again.
    SamplePlayer* p = static_cast<SamplePlayer*>(qv_malloc(sizeof(SamplePlayer)));
    SamplePlayer_init(p);
    AudioSample* s = tenFrames();
    SamplePlayer_setSample(p, s);
    // The bits from 9 up hold the sample's reference count: one for the fixture and one for the
    // player. When the player is freed it has to give its own back, which leaves 1 at the end.
    EXPECT_EQ(s->word >> 9, 2u);
    SamplePlayer_play(p, 1, 0, 0, 0, 0);
    renderBlocks(1);
    SoundSource_release(&p->source);  // the channel still holds it
    SoundLib_removeSource(&p->source);  // dealloc and free (ASan checks)
    EXPECT_EQ(s->word >> 9, 1u);
}

TEST_F(SamplePlayerTest, ZeroLengthSampleDoesNotPlay)
{
    AudioSample* s = keep(makeSample(nullptr, 0, kSound16bitMono, 44100));
    SamplePlayer* p = player(s);
    SamplePlayer_play(p, 1, 0, 0, 0, 0);
    // A sample without frames is turned away in the play call: the source does not even join the
    // channel, so no block is needed to find out that it has ended.
    EXPECT_EQ(p->source.flags & kSourceInChannel, 0);
    EXPECT_EQ(SamplePlayer_isPlaying(p), 0);
}

// A compressed test signal: blocks of bs 256 with varied headers and data.
std::vector<uint8_t> adpcmSignal(int blocks, bool stereo)
{
    // The stream opens with the block size, low byte first: 0, 1 gives 256.
    std::vector<uint8_t> d = {0, 1};
    uint32_t seed = 12345;
    for (int k = 0; k < blocks; ++k) {
        int headers = stereo ? 2 : 1;
        for (int h = 0; h < headers; ++h) {
            // The start value differs per block and channel, so a decoder that carried state over
            // from the previous block or swapped the channels would give other output.
            int16_t pred = static_cast<int16_t>(k * 977 - 3000 * h);
            d.push_back(static_cast<uint8_t>(pred & 0xFF));
            d.push_back(static_cast<uint8_t>((pred >> 8) & 0xFF));
            // Kept below 60 so the index is valid. The test of corrupt data overwrites this byte
            // with 120.
            d.push_back(static_cast<uint8_t>((k * 7 + h * 13) % 60));
            d.push_back(0);
        }
        // Fills the block up to exactly 256 bytes including its headers: 252 data bytes for mono,
        // 248 for stereo. The generator has a fixed seed and wraps as unsigned arithmetic, so the
        // data is the same on each run.
        for (int i = 0; i < 256 - 4 * headers; ++i) {
            seed = seed * 1103515245u + 12345u;
            d.push_back(static_cast<uint8_t>(seed >> 16));
        }
    }
    return d;
}

// A rangeEnd of 0 means the end of the sample, and an offset of 0 leaves the player where it
// starts by itself.
struct PlayConfig {
    float rate;
    int repeat;
    int offset;
    int rangeStart;
    int rangeEnd;
};

// Resets the library first so that two calls start from the same state and their outputs can be
// compared frame by frame. The player lives on the stack, so it must leave the mixer before this
// function returns.
Render playThrough(AudioSample* s, const PlayConfig& c, int blocks)
{
    SoundLib_reset();
    SamplePlayer p;
    SamplePlayer_init(&p);
    p.source.refCount = -1;
    SamplePlayer_setSample(&p, s);
    SamplePlayer_setPlayRange(&p, c.rangeStart, c.rangeEnd);
    if (c.offset != 0) SamplePlayer_setOffset(&p, c.offset);
    SamplePlayer_play(&p, c.repeat, 0, 0, 0, c.rate);
    Render r = renderBlocks(blocks);
    SoundLib_removeSource(&p.source);
    SamplePlayer_deinit(&p);
    return r;
}

TEST_F(SamplePlayerTest, CompressedSamplesPlayLikeTheirExpansion)
{
    for (bool stereo : {false, true}) {
        std::vector<uint8_t> data = adpcmSignal(4, stereo);
        AudioSample* packed =
            keep(makeSample(data.data(), data.size(), stereo ? kSoundADPCMStereo : kSoundADPCMMono, 44100));
        AudioSample* expanded =
            keep(makeSample(data.data(), data.size(), stereo ? kSoundADPCMStereo : kSoundADPCMMono, 44100));
        // Both samples come from the same bytes, but this one is expanded before playing. The
        // other is decoded while it plays, so any difference in the output comes from that path.
        ASSERT_EQ(AudioSample_decompress(expanded), 1);
        ASSERT_EQ(AudioSample_getLength(packed), AudioSample_getLength(expanded));
        const int frames = AudioSample_getLength(packed);
        // The cases cover fractional and faster steps, a start in the middle, and repeats that
        // send the decoder back to a range start. Offset 700 and the range 600..900 make it begin
        // away from the start of the data.
        PlayConfig configs[] = {
            {1.0f, 1, 0, 0, 0},         {0.5f, 1, 0, 0, 0},         {2.0f, 1, 0, 0, 0},
            {1.37f, 2, 0, 0, 0},        {1.0f, 1, 700, 0, 0},       {1.0f, 3, 0, 300, frames - 5},
            {0.75f, 2, 0, 600, 900},
        };
        for (const PlayConfig& c : configs) {
            Render a = playThrough(packed, c, 20);
            Render b = playThrough(expanded, c, 20);
            ASSERT_EQ(a.out, b.out) << (stereo ? "stereo" : "mono") << " rate " << c.rate << " offset " << c.offset
                                    << " range " << c.rangeStart << ".." << c.rangeEnd;
            // Two silent renders would compare equal too, so this makes sure there was sound.
            EXPECT_NE(a.left(10), 0);
        }
    }
}

TEST_F(SamplePlayerTest, CompressedSampleRendersWhatFitsWhenARateOutgrowsItsBuffer)
{
    std::vector<uint8_t> data = adpcmSignal(16, false);
    AudioSample* packed = keep(makeSample(data.data(), data.size(), kSoundADPCMMono, 44100));
    SamplePlayer* p = player(packed);
    // The buffer was sized for the player's normal rate. The modulator below asks for 8 x 256 =
    // 2048 frames a block, four times what it holds.
    const int32_t capacity = p->adpcm->capacity;
    EXPECT_EQ(capacity, 512);
    SynthSignal eight;
    std::memset(&eight, 0, sizeof eight);
    SynthSignal_init(&eight);
    eight.step = [](SynthSignal*, int) { return 8.0f; };
    SamplePlayer_setRateModulator(p, &eight);
    SamplePlayer_play(p, 1, 0, 0, 0, 0);
    Render r = renderBlocks(2);
    EXPECT_EQ(p->adpcm->capacity, capacity);  // no growth on the audio thread
    // 512 decoded frames at 8 frames per output frame: 64 frames a block.
    EXPECT_NE(r.left(60), 0);
    EXPECT_NE(r.left(63), 0);
    EXPECT_EQ(r.left(64), 0);   // the rest of the block stays silent
    EXPECT_EQ(r.left(200), 0);
    EXPECT_NE(r.left(256 + 10), 0);  // and the next block goes on
    // The offset counts the frames really consumed, 512 a block, not the 2048 the rate asked for.
    // Nothing is skipped; the sound just falls behind.
    EXPECT_EQ(SamplePlayer_getOffset(p), 2 * 512);
    EXPECT_EQ(SamplePlayer_isPlaying(p), 1);

    SamplePlayer_setRate(p, 8.0f);  // on the game thread the buffer grows
    EXPECT_GE(p->adpcm->capacity, 8 * 256 + 2);
}

TEST_F(SamplePlayerTest, CompressedSampleAtANegativeRateIsSilent)
{
    std::vector<uint8_t> data = adpcmSignal(2, false);
    SamplePlayer* p = player(keep(makeSample(data.data(), data.size(), kSoundADPCMMono, 44100)));
    SamplePlayer_play(p, 1, 0, 0, 0, -1.0f);
    Render r = renderBlocks(2);
    // An uncompressed sample plays backwards at -1.0, but a compressed one gives no sound and both
    // blocks report none.
    EXPECT_EQ(r.results, (std::vector<int>{0, 0}));
}

TEST_F(SamplePlayerTest, CorruptCompressedSampleEndsItsPlaying)
{
    std::vector<uint8_t> data = adpcmSignal(3, false);
    // Skips the 2 bytes of block size, the 256 bytes of block 0 and the 2 bytes of block 1's start
    // value, which lands on its step index.
    data[2 + 256 + 2] = 120;  // block 1 has a bad step index
    SamplePlayer* p = player(keep(makeSample(data.data(), data.size(), kSoundADPCMMono, 44100)));
    Calls calls;
    SoundSource_setCompletionCallback(&p->source, onComplete, &calls);
    SamplePlayer_play(p, 1, 0, 0, 0, 0);
    // Keeps anything printed during the render out of the test's own output. The capture has to be
    // fetched again below to restore stdout.
    testing::internal::CaptureStdout();
    Render r = renderBlocks(8);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls.completions, 1);
    // The block before the damage still sounds, so playing ends at the bad block and not at the
    // start. The completion is reported once although more blocks are rendered.
    EXPECT_NE(r.left(100), 0);

    // A block size below the block header: no frames, nothing plays.
    std::vector<uint8_t> bad = {3, 0, 1, 2, 3, 4, 5, 6};
    SamplePlayer* q = player(keep(makeSample(bad.data(), bad.size(), kSoundADPCMMono, 44100)));
    SamplePlayer_play(q, 0, 0, 0, 0, 0);
    EXPECT_EQ(SamplePlayer_isPlaying(q), 0);
}

}  // namespace

// The shared renderer against its rule written out frame by frame: runs
// long enough for the stretches it renders without bounds tests, at steps
// that speed up and slow down, with steady and ramping gains, up to ends at
// every place inside such a stretch.
struct FillResult {
    std::vector<int32_t> left, right;
    // The state a caller carries into its next call: where to read on, the fraction between
    // frames, and how far the gain ramps have come.
    int rendered, position, fraction, leftGain, rightGain;
    // Compares the whole buffers, so a write past the rendered frames counts as a difference too.
    bool operator==(const FillResult&) const = default;
};

FillResult ruleFill(const std::vector<uint8_t>& data, int format, int n, int start, int end, int position,
                    int32_t step, int32_t stepChange, int32_t gain, int32_t target, bool withRight)
{
    // Bit 0 of the format selects stereo, and formats from 2 up hold 16-bit data.
    const bool is16 = format >= 2, stereo = format & 1;
    auto raw = [&](int64_t i) -> int32_t {
        if (is16) return static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        return static_cast<int8_t>(data[i]);
    };
    auto value = [&](int64_t pos, uint32_t t, int ch, bool interp) -> int32_t {
        const int64_t base = stereo ? pos * 2 + ch : pos;
        const int32_t s0 = raw(base);
        // The last frame of the range has no neighbour to mix with and is held, even if the data
        // goes on after end.
        if (interp && pos + 1 < end) {
            // The weights add up to 65536. For 16-bit data, 100 and 200 at t = 32768 give 9830400
            // / 256 = 38400, which is 150 x 256; 8-bit data is already on that scale and needs no
            // division. The sum needs 64 bits because a full-scale sample times 65536 does not fit
            // in 32.
            const int64_t mixed =
                static_cast<int64_t>(65536 - t) * s0 + static_cast<int64_t>(t) * raw(base + (stereo ? 2 : 1));
            return is16 ? static_cast<int32_t>(mixed / 256) : static_cast<int32_t>(mixed);
        }
        return is16 ? s0 * 256 : s0 * 65536;
    };
    // Starting values other than zero show that the renderer adds to the buffers instead of
    // overwriting them, and leaves the frames after the end untouched.
    FillResult r{std::vector<int32_t>(static_cast<size_t>(n), 7), std::vector<int32_t>(static_cast<size_t>(n), -3),
                 0, 0, 0, 0, 0};
    const bool interp = !(step == 0x10000 && stepChange == 0);
    // The ramp is spread over the n frames asked for, not over those rendered, so a run cut short
    // leaves the gain partway. Integer division drops the remainder: a change of -100 over 300
    // frames gives an increment of 0.
    const int64_t inc = (static_cast<int64_t>(target) - gain) / n;
    const bool unity = gain == QV_GAIN_ONE && inc == 0;
    int64_t pos = position, s = step, gl = gain, gr = gain;
    uint32_t t = 0;
    for (int i = 0; i < n && pos >= start && pos < end; ++i) {
        const int32_t vl = value(pos, t, 0, interp), vr = stereo ? value(pos, t, 1, interp) : vl;
        const size_t k = static_cast<size_t>(i);
        if (unity) {
            r.left[k] = qv_addWrap(r.left[k], vl);
            if (withRight) r.right[k] = qv_addWrap(r.right[k], vr);
        } else {
            // The gain is applied before it moves, so the first frame is heard at the starting
            // gain.
            r.left[k] = qv_mixGain(r.left[k], vl, static_cast<int32_t>(gl));
            gl += inc;
            if (withRight) r.right[k] = qv_mixGain(r.right[k], vr, static_cast<int32_t>(gr));
            gr += inc;
        }
        ++r.rendered;
        if (interp) {
            // The whole part moves the position and the low 16 bits stay as the fraction. From t =
            // 0 a step of 0x1A3C7 advances one frame and leaves 0xA3C7. The step changes after it
            // was used, so the first advance takes it unchanged.
            const int64_t sum = t + s;
            pos += sum >> 16;
            t = static_cast<uint32_t>(sum & 0xFFFF);
            s += stepChange;
        } else {
            ++pos;
        }
    }
    // A step above one frame can jump over the end: from 10 in steps of 3 the position goes 148,
    // 151, and with an end of 150 it is reported as 150.
    r.position = static_cast<int>(pos < start ? start : (pos > end ? end : pos));
    r.fraction = static_cast<int>(t);
    r.leftGain = static_cast<int>(gl);
    r.rightGain = withRight ? static_cast<int>(gr) : gain;
    return r;
}

TEST(FillSampleBuffer, LongRunsFollowTheFrameByFrameRule)
{
    const int frames = 3000;
    // Four bytes a frame are enough for the largest format, 16-bit stereo. The smaller formats
    // read just the front part.
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 4);
    uint32_t seed = 5;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    // Steady and changing steps on both sides of 1.0. At 0x30000 the range is used up after some
    // 50 frames, while at 0x100 the position moves so little that all 300 frames are rendered.
    struct Steps {
        int32_t step, change;
    } steps[] = {{0x10000, 0}, {0x10000, 37}, {0xC000, 0}, {0x1A3C7, -91}, {0x8000, 200}, {0x30000, 0}, {0x100, 9}};
    for (int format = 0; format < 4; ++format)
        for (const Steps& st : steps)
            for (int32_t target : {QV_GAIN_ONE, QV_GAIN_ONE / 3})
                for (bool withRight : {false, true})
                    for (int end = 150; end < 150 + 64; ++end) {  // every place of the end in a run
                        // Starting at 10 with at most 213 as the end, a step of 1.0 runs out
                        // before n = 300 frames, so the end cuts the run. Moving it through 64
                        // neighbouring places makes it fall at different points of a longer
                        // stretch.
                        const int n = 300, start = 5, position = 10;
                        FillResult want = ruleFill(data, format, n, start, end, position, st.step, st.change,
                                                   QV_GAIN_ONE, target, withRight);
                        FillResult got{std::vector<int32_t>(static_cast<size_t>(n), 7),
                                       std::vector<int32_t>(static_cast<size_t>(n), -3), 0, position, 0, QV_GAIN_ONE,
                                       QV_GAIN_ONE};
                        uint16_t fraction = 0;
                        // Without a right output the renderer gets null. The right buffer must
                        // then keep its -3 and the right gain its starting value, as the rule
                        // expects.
                        got.rendered =
                            fillSampleBuffer(got.left.data(), withRight ? got.right.data() : nullptr, n, data.data(),
                                             start, end, &got.position, format, st.step, st.change, &fraction,
                                             &got.leftGain, target, &got.rightGain, target);
                        got.fraction = fraction;
                        EXPECT_EQ(got, want) << "format " << format << " step " << st.step << " change " << st.change
                                             << " target " << target << (withRight ? " stereo" : " mono") << " end "
                                             << end;
                        // Stops at the first mismatch, since thousands of combinations would
                        // otherwise repeat the same failure with full buffers printed.
                        if (got != want) return;
                    }
}
