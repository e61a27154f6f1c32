// quorvane.sound channels and effects in a game state: the object rules
// (pins, one channel source per channel, refusals that change nothing),
// argument errors, routing of a source that moves channel while it plays,
// and each effect class through a channel rendered offline against the
// engine's own render of the same settings.
#include <functional>

#include "synth_fixture.h"

namespace {

class SoundChannelTest : public SynthFixture {
protected:
    // A 16-bit mono sawtooth of 4096 frames, global "saw".
    void putSaw()
    {
        std::vector<int16_t> frames(4096);
        // A ramp from -25000 to 24500 in steps of 500 that repeats after 100 frames, which is 441
        // Hz at 44100. The peak stays inside the int16_t range.
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(int(i % 100) * 500 - 25000);
        putSample("saw", frames.data(), frames.size() * 2, 2, 44100);
    }

    // Walks the channel's linked list and compares addresses, so it tells where the engine has the
    // source now, which can differ from the channel Lua last added it to.
    static bool sourceInChannel(SoundChannel* channel, SoundSource* source)
    {
        for (SoundSource* s = channel->sources; s != nullptr; s = s->next)
            if (s == source) return true;
        return false;
    }
};

TEST_F(SoundChannelTest, FilterTypesByNameOrNumber)
{
    struct Case {
        const char* arg;
        int type;
    };
    // Names match in any letter case, and the numbers 0 to 6 follow the same order as the names.
    for (const Case& c : {Case{"'LoPass'", 0}, Case{"'hipass'", 1}, Case{"'BandPass'", 2}, Case{"'notch'", 3},
                          Case{"'PEQ'", 4}, Case{"'loshelf'", 5}, Case{"'hishelf'", 6}, Case{"0", 0}, Case{"3", 3},
                          Case{"6", 6}}) {
        ASSERT_EQ(run(std::string("f = quorvane.sound.twopolefilter.new(") + c.arg + ")"), "") << c.arg;
        EXPECT_EQ(global<TwoPoleFilter>("f")->type, c.type) << c.arg;
        // Starts from a constructor without an argument, so the setter's own parsing is tested
        // apart from the constructor's.
        ASSERT_EQ(run(std::string("g = quorvane.sound.twopolefilter.new() g:setType(") + c.arg + ")"), "");
        EXPECT_EQ(global<TwoPoleFilter>("g")->type, c.type) << c.arg;
    }
    expectErrors({
        {"quorvane.sound.twopolefilter.new():setType('shelf')", "unknown filter type: shelf"},
        {"quorvane.sound.twopolefilter.new('shelf')", "unknown filter type: shelf"},
        {"quorvane.sound.twopolefilter.new(true)", "expected a valid filter type"},
        {"quorvane.sound.twopolefilter.new():setType({})", "expected a valid filter type"},
    });
}

TEST_F(SoundChannelTest, DelayLineAndTapLengths)
{
    // The rows share one Lua state and run in order: d and t from the first row are used by those
    // below. A tap of exactly the line's length is accepted, and just a longer one is refused.
    expectErrors({
        {"d = quorvane.sound.delayline.new(1) t = d:addTap(1)", ""},
        {"d:addTap(1.5)", "tap delay can't be greater than delay line length"},
        {"t:setDelay(1.5)", "tap delay can't be greater than delay line length"},
        {"t:setDelay(0.5)", ""},
        {"d:addTap(-0.1)", "tap delay must be a finite number of seconds"},
        {"t:setDelay(0/0)", "tap delay must be a finite number of seconds"},
        {"quorvane.sound.delayline.new(-1)", "delay line length must be a finite number of seconds"},
        {"quorvane.sound.delayline.new(0/0)", "delay line length must be a finite number of seconds"},
        {"quorvane.sound.delayline.new(math.huge)", "delay line length must be a finite number of seconds"},
        {"quorvane.sound.delayline.new(0)", "delay line length must be above 0"},
        // More than the game heap holds (two buffers of 441 million frames).
        {"quorvane.sound.delayline.new(10000)", "failed to allocate"},
    });
    // 0.5 s at 44100 frames a second is 22050. The NaN delay came after that call, so the value
    // also shows that a refused setDelay leaves the old delay in place.
    EXPECT_EQ(global<DelayLineTap>("t")->delay, 22050);
}

TEST_F(SoundChannelTest, ObjectIdentityAndCollection)
{
    // The table has weak values, so weak.c lets the test reach the channel without keeping it
    // alive. The rawequal rows require the getters to return the same Lua object on each call
    // while it lives.
    expectErrors({
        {"c = quorvane.sound.channel.new() weak = setmetatable({}, {__mode = 'v'}) weak.c = c", ""},
        {"assert(rawequal(c:getOutputAsSource(), c:getOutputAsSource()))", ""},
        {"s = c:getOutputAsSource() s:setVolume(0.5) local l, r = s:getVolume() assert(l == 0.5 and r == 0.5)", ""},
        {"assert(rawequal(c:getDryLevelSignal(), c:getDryLevelSignal()))", ""},
    });
    // A channel in the mixer is pinned; removed (twice is harmless) it goes.
    run("c = nil s = nil");
    // No Lua variable of the test holds the channel any more, so its survival comes from being in
    // the mixer.
    EXPECT_FALSE(collected("c"));
    ASSERT_EQ(run("weak.c:remove() weak.c:remove()"), "");
    EXPECT_TRUE(collected("c"));
    // Rendering once the channel is collected would touch freed memory if the mixer still listed
    // it.
    render(2);
}

TEST_F(SoundChannelTest, ChannelSourceObjectMadeAgainKeepsItsOwnReference)
{
    // The second object over the same record must not give back the
    // channel's reference (ASan: the channel would free it twice).
    ASSERT_EQ(run("c = quorvane.sound.channel.new() c:getOutputAsSource()"), "");
    // Two full collections are needed for an object with a finalizer: the first runs it and the
    // second frees the memory. c stays global, so just the unreferenced source object goes and the
    // next call has to make a new one.
    run("collectgarbage() collectgarbage()");
    ASSERT_EQ(run("c:getOutputAsSource()"), "");
    run("collectgarbage() collectgarbage()");
    ASSERT_EQ(run("c:remove() c = nil"), "");
    run("collectgarbage() collectgarbage()");
    render(2);
}

TEST_F(SoundChannelTest, RefusalsChangeNothing)
{
    // The two kinds of refusal differ. A source that already has a channel gives false and a
    // message as return values, while an argument of the wrong type raises an error. Adding fx to
    // b after a raises nothing, so the collection check below has to show that b did not keep it.
    expectErrors({
        {"a = quorvane.sound.channel.new() b = quorvane.sound.channel.new()", ""},
        {"d = quorvane.sound.delayline.new(0.1) t = d:addTap(0.05)", ""},
        {"assert(a:addSource(t) == true)", ""},
        {"local ok, e = b:addSource(t) assert(ok == false and e == 'source is already in a channel', e)", ""},
        {"fx = quorvane.sound.overdrive.new() a:addEffect(fx) b:addEffect(fx)", ""},
        {"weak = setmetatable({}, {__mode = 'v'}) weak.fx = fx", ""},
        {"b:addSource({})", "valid source type"},
        {"a:addEffect(t)", "argument to add/removeEffect must be a quorvane.sound.effect object"},
        {"quorvane.sound.removeEffect(a)", "argument to add/removeEffect must be a quorvane.sound.effect object"},
    });
    // Only a's table held the effect: once a lets go of it, it is collected.
    ASSERT_EQ(run("a:removeEffect(fx) fx = nil"), "");
    // weak.fx would still be set if b had stored a reference when it was offered the effect.
    EXPECT_TRUE(collected("fx"));
    // Leaving the channel, a tap keeps its delay line.
    ASSERT_EQ(run("a:removeSource(t) d = nil collectgarbage() collectgarbage() t:setDelay(0.01)"), "");
}

TEST_F(SoundChannelTest, ModuleEffectsGoToTheDefaultChannel)
{
    ASSERT_EQ(run("fx = quorvane.sound.bitcrusher.new() quorvane.sound.addEffect(fx)"), "");
    SoundEffect* fx = global<SoundEffect>("fx");
    // effects is the head of the channel's list, so this also needs fx to be the first one there,
    // and the nullptr check after the removal needs it to have been the last one left.
    EXPECT_EQ(SoundLib_getDefaultChannel()->effects, fx);
    ASSERT_EQ(run("weak = setmetatable({}, {__mode = 'v'}) weak.fx = fx fx = nil"), "");
    // After fx = nil the channel alone keeps the effect alive, which is what lets the next line
    // still reach it through the weak table.
    EXPECT_FALSE(collected("fx"));
    ASSERT_EQ(run("quorvane.sound.removeEffect(weak.fx)"), "");
    EXPECT_EQ(SoundLib_getDefaultChannel()->effects, nullptr);
    EXPECT_TRUE(collected("fx"));
}

TEST_F(SoundChannelTest, SourceMovesToItsNewChannelAtItsNextStart)
{
    // A note of 0.02 s lasts 882 frames and has no release tail, so it is still sounding after one
    // block and over after the eight rendered further down.
    ASSERT_EQ(run("s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) s:setRelease(0)"
                  " assert(s:playNote(440, 1, 0.02))"),
              "");
    auto* synth = global<QVSynth>("s");
    render(1);
    // The new channel's volume of 0 turns sound into evidence of routing. A block that can be
    // heard came through the default channel, and a silent one during a note went through c.
    ASSERT_EQ(run("c = quorvane.sound.channel.new() c:setVolume(0) assert(c:addSource(s) == true)"), "");
    auto* channel = global<SoundChannel>("c");
    // Still sounding where it started.
    EXPECT_TRUE(sourceInChannel(SoundLib_getDefaultChannel(), &synth->source));
    EXPECT_FALSE(silent(audiotest::renderBlocks(1)));
    render(8);
    // The move waits for the note to finish: the synth is expected out of the default channel once
    // the blocks have been rendered and deliver() has run.
    deliver();
    EXPECT_FALSE(sourceInChannel(SoundLib_getDefaultChannel(), &synth->source));
    // Started again it plays in the silenced channel.
    ASSERT_EQ(run("assert(s:playNote(440, 1, 0.02))"), "");
    // Checked before any rendering, so playNote itself must have put the synth into the channel.
    EXPECT_TRUE(sourceInChannel(channel, &synth->source));
    EXPECT_TRUE(silent(audiotest::renderBlocks(2)));
    // Removing the source while its note may still sound does not settle where it plays, so it is
    // stopped and started again. It then has to be back in the default channel.
    ASSERT_EQ(run("c:removeSource(s) c:setVolume(1) s:stop() assert(s:playNote(440))"), "");
    EXPECT_TRUE(sourceInChannel(SoundLib_getDefaultChannel(), &synth->source));
}

// One effect class with its settings: the Lua constructor and calls on
// "fx", and the same record made and set by the engine's calls.
struct EffectCase {
    const char* lua;
    std::function<SoundEffect*()> make;
    // The delay line needs DelayLine_deinit before its record is freed, while the other effects
    // need qv_free alone.
    std::function<void(SoundEffect*)> destroy;
};

// Gives zeroed memory and runs no constructor, so T must be a plain record that its own init call
// then sets up. The memory goes back through qv_free.
template <typename T>
T* calloced()
{
    return static_cast<T*>(qv_calloc(1, sizeof(T)));
}

// The pointer passed in is the address of the record's head. It equals the address qv_calloc
// returned just as long as head is the first member, and the cast for DelayLine relies on the same
// layout.
void freeEffect(SoundEffect* e) { qv_free(e); }

// Each case renders four blocks through objects made in Lua, clears them away, then builds the
// same chain with engine calls and renders four blocks again. The two must match sample for
// sample, so a setting that Lua passes on wrongly shows as a difference.
TEST_F(SoundChannelTest, EffectsThroughAChannelRenderAsTheEngine)
{
    putSaw();
    const EffectCase cases[] = {
        {"fx = quorvane.sound.onepolefilter.new() fx:setParameter(0.6)",
         [] {
             auto* f = calloced<OnePoleFilter>();
             OnePoleFilter_init(f);
             OnePoleFilter_setParameter(f, 0.6f);
             return &f->head;
         },
         freeEffect},
        {"fx = quorvane.sound.twopolefilter.new('hipass') fx:setFrequency(2000) fx:setResonance(0.5)",
         [] {
             auto* f = calloced<TwoPoleFilter>();
             TwoPoleFilter_init(f);
             // Type 1 is 'hipass', the name that the Lua side of this case passes.
             TwoPoleFilter_setType(f, 1);
             TwoPoleFilter_setFrequency(f, 2000.0f);
             TwoPoleFilter_setResonance(f, 0.5f);
             return &f->head;
         },
         freeEffect},
        {"fx = quorvane.sound.bitcrusher.new() fx:setAmount(0.7) fx:setUndersampling(0.4)",
         [] {
             auto* f = calloced<BitCrusher>();
             BitCrusher_init(f);
             BitCrusher_setAmount(f, 0.7f);
             BitCrusher_setUndersampling(f, 0.4f);
             return &f->head;
         },
         freeEffect},
        {"fx = quorvane.sound.ringmod.new() fx:setFrequency(300) fx:setMix(0.8)",
         [] {
             auto* f = calloced<RingModulator>();
             RingModulator_init(f);
             RingModulator_setFrequency(f, 300.0f);
             SoundEffect_setMix(&f->head, 0.8f);
             return &f->head;
         },
         freeEffect},
        // 1/128 s is exact in Lua's single-precision numbers: 344 frames.
        {"fx = quorvane.sound.delayline.new(0.0078125) fx:setFeedback(0.4) fx:setMix(0.5)",
         [] {
             auto* f = calloced<DelayLine>();
             // 44100 / 128 is 344.53, and the fraction is dropped. A length one frame off would
             // shift the echo and break the exact match.
             DelayLine_init(f, 344, 1);
             DelayLine_setFeedback(f, 0.4f);
             SoundEffect_setMix(&f->head, 0.5f);
             return &f->head;
         },
         [](SoundEffect* e) {
             DelayLine_deinit(reinterpret_cast<DelayLine*>(e));
             qv_free(e);
         }},
        {"fx = quorvane.sound.overdrive.new() fx:setGain(3) fx:setLimit(0.5) fx:setOffset(0.1)",
         [] {
             auto* f = calloced<Overdrive>();
             Overdrive_init(f);
             Overdrive_setGain(f, 3.0f);
             Overdrive_setLimit(f, 0.5f);
             Overdrive_setOffset(f, 0.1f);
             return &f->head;
         },
         freeEffect},
    };
    // The global saw keeps the sample alive for both renders. The cleanup between them clears p, c
    // and fx but leaves saw alone.
    AudioSample* saw = globalSample("saw");
    for (const EffectCase& c : cases) {
        // The effect is in the channel before the player starts, so it processes the sound from
        // the first frame, as in the engine's half below.
        ASSERT_EQ(run(std::string(c.lua) +
                      " c = quorvane.sound.channel.new() c:addEffect(fx)"
                      " p = quorvane.sound.sampleplayer.new(saw) c:addSource(p) assert(p:play())"),
                  "")
            << c.lua;
        const audiotest::Render lua = audiotest::renderBlocks(4);
        // The Lua chain must be silent and out of the mixer before the engine's turn, or its sound
        // would be added to the second render.
        ASSERT_EQ(run("p:stop() c:remove() c = nil p = nil fx = nil collectgarbage()"), "");

        // The engine alone: a channel of its own with the same records.
        SoundEffect* effect = c.make();
        auto* channel = calloced<SoundChannel>();
        SoundChannel_init(channel);
        SamplePlayer* player = calloced<SamplePlayer>();
        SamplePlayer_init(player);
        SamplePlayer_setSample(player, saw);
        SoundLib_addChannel(channel);
        SoundChannel_addEffect(channel, effect);
        SoundChannel_addSource(channel, &player->source);
        SamplePlayer_play(player, 1, 0, 1.0f, 1.0f, 1.0f);
        const audiotest::Render engine = audiotest::renderBlocks(4);
        // The player keeps running without the effect, so the block rendered next is the dry
        // sawtooth.
        SoundChannel_removeEffect(channel, effect);
        const audiotest::Render dry = audiotest::renderBlocks(1);
        // The channel leaves the mixer before its record is deinitialised and freed, so no later
        // render can walk it. The effect was detached above and can be destroyed last.
        SoundLib_removeChannel(channel);
        SoundChannel_deinit(channel);
        qv_free(channel);
        c.destroy(effect);

        // Two silent renders would also be equal, so this keeps the comparison below from passing
        // on nothing.
        EXPECT_FALSE(silent(lua)) << c.lua;
        EXPECT_EQ(lua.out, engine.out) << c.lua;
        // The effect changed the sound (a dry block differs from its block).
        EXPECT_NE(std::vector<int32_t>(engine.out.end() - 512, engine.out.end()), dry.out) << c.lua;
    }
}

TEST_F(SoundChannelTest, ModulatorAndLevelArguments)
{
    // The calls are chained so that the final state tells what each did: passing nil clears the
    // volume modulator set just before, and the refused setPanMod({}) comes after a valid one that
    // has to survive it.
    expectErrors({
        {"c = quorvane.sound.channel.new() lfo = quorvane.sound.lfo.new()", ""},
        {"c:setVolumeMod(lfo) c:setPanMod(c:getWetLevelSignal()) c:setVolumeMod(nil)", ""},
        {"c:setPanMod({})", "signal type (lfo, envelope or controlsignal) or signal value"},
        {"fx = quorvane.sound.twopolefilter.new() fx:setFrequencyMod(lfo) fx:setMixMod(lfo)", ""},
        {"fx:setMix('loud')", ""},
    });
    // The engine's getter must return the very signal that Lua received earlier, so the wet level
    // signal is one object per channel and not made anew on each request.
    EXPECT_EQ(global<SoundChannel>("c")->panModulator,
              SoundChannel_getWetLevelSignal(global<SoundChannel>("c")));
    EXPECT_EQ(global<SoundChannel>("c")->volumeModulator, nullptr);
    // A string that is not a number raises no error in setMix and is taken as 0.
    EXPECT_EQ(global<TwoPoleFilter>("fx")->head.mix, 0.0f);
    // The modulator is stored as a pointer to the signal inside the LFO's record, not to a copy,
    // so the LFO must stay alive while the filter uses it.
    EXPECT_EQ(global<TwoPoleFilter>("fx")->frequencyModulator, &global<QVSynthLFO>("lfo")->signal);
}

}  // namespace
