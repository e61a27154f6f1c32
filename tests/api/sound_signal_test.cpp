// The modulation signals of quorvane.sound from Lua: control-signal events,
// the envelope's rate scaling, the lfo's aliases and arpeggio, the shared
// signal methods and signal values, and signals modulating a synth.
#include <cmath>

#include "api/lua/sound_signal.h"
#include "synth_fixture.h"

namespace {

// Each test builds its objects as Lua globals through run, which gives an empty string on success,
// and then checks them from both sides. eval reads back as text what a script sees, while
// global<T> fetches the engine's record behind the same global. Sound and signals move on only
// when blocks are rendered, so a test renders before it reads a value that depends on time.
// Lifetimes are tested by clearing the global and collecting, after which further blocks or reads
// show whether something still needed was lost.
class SoundSignalTest : public SynthFixture {
protected:
    // Works on the Lua global c, so a test must store its control signal there. The interpolate
    // flag goes through tostring because Lua can't concatenate a boolean.
    static std::string eventsText()
    {
        return eval("(function() local t = {} for _, e in ipairs(c.events) do "
                    "t[#t + 1] = e.step .. ':' .. e.value .. ':' .. tostring(e.interpolate) end "
                    "return table.concat(t, ' ') end)()");
    }
};

TEST_F(SoundSignalTest, ControlSignalEventsReadBackAsAssigned)
{
    // Assigning the events table replaces what was there: the event added at step 4 is gone and
    // the count is 2.
    ASSERT_EQ(run("c = quorvane.sound.controlsignal.new(7) c:addEvent(4, 0.25) "
                  "c.events = {{step = 1, value = 0.5}, {step = 9, value = 1, interpolate = true}}"),
              "");
    EXPECT_EQ(eventsText(), "1:0.5:false 9:1.0:true");
    // The engine holds the 0-based step with the interpolate bit.
    ControlSignal* c = global<ControlSignal>("c");
    ASSERT_EQ(c->count, 2);
    // Step 9 in Lua is stored as 8, with the interpolate flag or'ed into the same word.
    EXPECT_EQ(c->events[1].step, 8u | QV_CONTROL_INTERPOLATE);
    EXPECT_EQ(eval("c:getControllerType()"), "7");
    // Setting an unknown key raises no error, but the value isn't kept: c.other reads back as nil.
    ASSERT_EQ(run("c:setControllerType(74) c.other = 1 c:clearEvents()"), "");
    EXPECT_EQ(eval("c:getControllerType() .. ' ' .. #c.events .. ' ' .. tostring(c.other)"), "74 0 nil");
}

TEST_F(SoundSignalTest, ControlSignalStepsBelowOneLandOnTheFirstStep)
{
    // The first two events both land on step 1, and the later one wins, so 0.75 replaces 0.5. The
    // largest step saturates at 2147483647 as a script reads it.
    ASSERT_EQ(run("c = quorvane.sound.controlsignal.new() c:addEvent(math.mininteger, 0.5) "
                  "c:addEvent({step = 0, value = 0.75}) c:addEvent(math.maxinteger, 1)"),
              "");
    EXPECT_EQ(eventsText(), "1:0.75:false 2147483647:1.0:false");
}

TEST_F(SoundSignalTest, ControlSignalErrors)
{
    ASSERT_EQ(run("c = quorvane.sound.controlsignal.new()"), "");
    const ErrorCase cases[] = {
        {"c:addEvent({value = 1})", "value required for 'step' key"},
        {"c:addEvent({step = 1})", "value required for 'value' key"},
        {"c.events = {{step = 2}}", "value required for 'value' key"},
        {"c.events = 5", "table expected"},
        {"c:addEvent('x', 1)", "number expected"},
        {"quorvane.sound.signal.setScale(quorvane.sound.synth.new(), 1)",
         "signal type (lfo, envelope or controlsignal)"},
        {"quorvane.sound.signal.getValue({})", "signal type (lfo, envelope or controlsignal)"},
    };
    expectErrors(cases);
}

TEST_F(SoundSignalTest, EnvelopeRateScalingTakesNotesWithDefaults)
{
    struct Case {
        const char* args;
        float low, high;
    };
    // A single note replaces only the low end, so 48 keeps the default high of 84. Names become
    // note numbers: 'C3' is 48 and 'C5' is 72.
    const Case cases[] = {
        {"0.5", 36.0f, 84.0f},
        {"0.5, 48", 48.0f, 84.0f},
        {"0.5, 'C3', 'C5'", 48.0f, 72.0f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("e = quorvane.sound.envelope.new(0.1, 0.2, 0.5, 0.3) e:setRateScaling(") + c.args +
                      ")"),
                  "")
            << c.args;
        QVSynthEnvelope* e = global<QVSynthEnvelope>("e");
        EXPECT_FLOAT_EQ(e->rateScaling, 0.5f) << c.args;
        EXPECT_EQ(e->rateScalingLow, c.low) << c.args;
        EXPECT_EQ(e->rateScalingHigh, c.high) << c.args;
        EXPECT_FLOAT_EQ(e->sustain, 0.5f) << c.args;
    }
}

TEST_F(SoundSignalTest, EnvelopeTriggerRunsWithoutASynth)
{
    // With no attack or decay and a sustain of 1, the envelope sits at 1.0 once triggered. Being
    // global is what lets the mixer step it with no synth attached.
    ASSERT_EQ(run("e = quorvane.sound.envelope.new(0, 0, 1, 0) e:setGlobal(true) e:trigger(1)"), "");
    audiotest::renderBlocks(2);
    EXPECT_EQ(eval("e:getValue()"), "1.0");
    // Collected while global: it leaves the mixer's list first.
    ASSERT_EQ(run("e = nil collectgarbage() collectgarbage()"), "");
    // These blocks would step a collected envelope if it were still on the mixer's list.
    audiotest::renderBlocks(2);
}

TEST_F(SoundSignalTest, LFOAliasesAreTheSameOperation)
{
    // Lua compares functions by identity, so this holds only if both names share one function
    // value.
    EXPECT_EQ(eval("quorvane.sound.lfo.setOffset == quorvane.sound.lfo.setCenter"), "true");
    EXPECT_EQ(eval("quorvane.sound.lfo.setScale == quorvane.sound.lfo.setDepth"), "true");
    ASSERT_EQ(run("l = quorvane.sound.lfo.new(quorvane.sound.kLFOSine) l:setOffset(0.3) l:setScale(0.2)"), "");
    QVSynthLFO* l = global<QVSynthLFO>("l");
    EXPECT_EQ(l->type, kLFOTypeSine);
    EXPECT_FLOAT_EQ(l->signal.offset, 0.3f);
    EXPECT_FLOAT_EQ(l->signal.scale, 0.2f);
}

TEST_F(SoundSignalTest, ArpeggioStepsComeFromEveryArgument)
{
    ASSERT_EQ(run("l = quorvane.sound.lfo.new() local t = {} for k = 1, 5000 do t[k] = k % 12 end "
                  "l:setArpeggio(table.unpack(t))"),
              "");
    QVSynthLFO* l = global<QVSynthLFO>("l");
    ASSERT_EQ(l->stepCount, 5000);
    // The last step is k = 5000, and 5000 % 12 is 8, so 8 semitones are stored as 8/12 of an
    // octave.
    EXPECT_FLOAT_EQ(l->steps[4999], (5000 % 12) / 12.0f);
    ASSERT_EQ(run("l:setArpeggio()"), "");
    // An empty argument list clears the steps but still leaves the lfo an arpeggiator.
    EXPECT_EQ(l->stepCount, 0);
    EXPECT_EQ(l->type, kLFOTypeArpeggiator);
    EXPECT_NE(run("l:setArpeggio(1, 'x')").find("number expected"), std::string::npos);
}

TEST_F(SoundSignalTest, AnLFOOnTheFrequencyChangesThePitch)
{
    // Plays 220 Hz with the given setup script run between creating the synth and starting the
    // note, and returns the measured pitch. Modulation counts in octaves: a held 1 gives 220 * 2 =
    // 440, a held -1 gives 110. Stopping, dropping and delivering at the end keeps one case out of
    // the next.
    auto pitch = [&](const char* mod) {
        EXPECT_EQ(run(std::string("s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) ") + mod +
                      " assert(s:playNote(220))"),
                  "");
        audiotest::renderBlocks(2);
        const audiotest::Render r = audiotest::renderBlocks(16);
        EXPECT_EQ(run("s:stop() s = nil"), "");
        deliver();
        return measuredFrequency(r);
    };
    EXPECT_NEAR(pitch(""), 220.0, 0.5);
    // One octave up, held (depth 0).
    EXPECT_NEAR(pitch("l = quorvane.sound.lfo.new() l:setDepth(0) l:setCenter(1) s:setFrequencyMod(l)"), 440.0, 0.5);
    // The shared signal methods work on the same record.
    EXPECT_NEAR(pitch("l = quorvane.sound.lfo.new() l:setDepth(0) quorvane.sound.signal.setOffset(l, -1) "
                      "s:setFrequencyMod(l)"),
                110.0, 0.5);
    // The modulator object lives as long as the synth uses it.
    EXPECT_NEAR(pitch("s:setFrequencyMod(quorvane.sound.lfo.new()) s:setFrequencyMod(nil) "
                      "collectgarbage() collectgarbage()"),
                220.0, 0.5);
}

TEST_F(SoundSignalTest, OtherSourcesTakeSignalsAsModulators)
{
    const int16_t frames[64] = {};
    putSample("quiet", frames, sizeof frames, kSound16bitMono, 44100);
    ASSERT_EQ(run("p = quorvane.sound.sampleplayer.new(quiet) l = quorvane.sound.lfo.new() p:setRateMod(l)"), "");
    // The player points at the signal embedded in the lfo's record, so the addresses must match
    // exactly.
    EXPECT_EQ(SamplePlayer_getRateModulator(global<SamplePlayer>("p")), &global<QVSynthLFO>("l")->signal);
    // The player keeps its modulator object.
    ASSERT_EQ(run("l = nil collectgarbage() collectgarbage() assert(p:play())"), "");
    audiotest::renderBlocks(2);
    ASSERT_EQ(run("p:setRateMod(quorvane.sound.envelope.new()) p:setRateMod(quorvane.sound.controlsignal.new()) "
                  "p:setRateMod(nil) p:stop()"),
              "");
    EXPECT_EQ(SamplePlayer_getRateModulator(global<SamplePlayer>("p")), nullptr);
}

TEST_F(SoundSignalTest, SignalValuesReadTheirRecordAndKeepTheirOwner)
{
    // The Lua value points at this local record instead of copying it, so nothing in Lua may still
    // use it when the test returns.
    SynthSignalValue record = {};
    record.value = 0.625f;
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "owner");
    txsound::pushSignalValue(L, &record, -1);
    lua_setglobal(L, "v");
    lua_pop(L, 1);
    EXPECT_EQ(eval("v:getValue() .. ' ' .. quorvane.sound.signal.getValue(v)"), "0.625 0.625");
    ASSERT_EQ(run("owner = nil collectgarbage()"), "");
    lua_getglobal(L, "v");
    // lua_getiuservalue pushes the owner as well as returning its type, so two values have to be
    // popped.
    EXPECT_EQ(lua_getiuservalue(L, -1, 1), LUA_TTABLE);
    lua_pop(L, 2);
    // A signal value is a modulator too.
    ASSERT_EQ(run("s = quorvane.sound.synth.new() s:setAmplitudeMod(v)"), "");
    EXPECT_EQ(QVSynth_getAmplitudeModulator(global<QVSynth>("s")), reinterpret_cast<SynthSignal*>(&record));
    // Unhooks the synth and drops the value while the record is still in scope.
    ASSERT_EQ(run("s:setAmplitudeMod(nil) v = nil s = nil collectgarbage()"), "");
}

}  // namespace
