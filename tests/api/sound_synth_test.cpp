// quorvane.sound.synth and quorvane.sound.instrument from Lua: the pitch and
// timing of what they render, voices by argument count, wavetables, the
// argument errors, what collection leaves in the mixer, and hostile numbers.
#include <cmath>

#include "synth_fixture.h"

namespace {

// The tests drive synths and instruments from Lua scripts, render a counted number of blocks, and
// check either the sound that comes out or the engine record behind a Lua global. Timing is exact
// because the clock moves only with rendered frames, at 44,100 to the second and 256 to a block. A
// note that ends is seen by Lua only after deliver, so tests render, deliver and then ask about
// callbacks, isPlaying or the channel's sources. Several tests drop objects and collect them, then
// render again to show that the mixer holds nothing of theirs.
class SoundSynthTest : public SynthFixture {};

TEST_F(SoundSynthTest, NotesSoundAtTheirPitch)
{
    struct Case {
        const char* script;
        double hz;
    };
    // MIDI note 57 is twelve semitones below A4 (69), so it sounds at half of 440 Hz. playNote
    // takes a number as hertz but a string as a note name, which is why 261.63 and 'C4' agree.
    const Case cases[] = {
        {"s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) assert(s:playMIDINote('A4'))", 440.0},
        {"s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) assert(s:playMIDINote(57))", 220.0},
        {"s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) assert(s:playNote(261.63))", 261.63},
        {"s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) assert(s:playNote('C4'))", 261.63},
        {"i = quorvane.sound.instrument.new(quorvane.sound.synth.new(quorvane.sound.kWaveSquare)) "
         "assert(i:playNote(440))",
         440.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.script), "") << c.script;
        EXPECT_NEAR(measuredFrequency(audiotest::renderBlocks(16)), c.hz, 0.5) << c.script;
        // A case sets either s or i, so both are guarded. The blocks that follow let the note end,
        // and deliver clears its notice before the next case.
        ASSERT_EQ(run("if s then s:stop() end if i then i:allNotesOff(0) end s, i = nil, nil"), "");
        audiotest::renderBlocks(2);
        deliver();
    }
    // The instrument's 440 Hz is its MIDI note 69.
    ASSERT_EQ(run("i = quorvane.sound.instrument.new(quorvane.sound.synth.new()) i:playNote(440)"), "");
    auto* inst = global<SynthInstrument>("i");
    ASSERT_EQ(inst->voiceCount, 1);
    // The voice keeps a fractional note converted from hertz, hence a tolerance instead of an
    // exact match.
    EXPECT_NEAR(inst->voices[0].note, 69.0f, 1e-4f);
}

TEST_F(SoundSynthTest, NoteOffWhenReleasesAtItsSoundClockFrame)
{
    // Resetting the clock makes the noteOff time absolute from here: 1.5 s is 1.5 * 44,100 = frame
    // 66,150.
    ASSERT_EQ(run("quorvane.sound.resetTime() s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) "
                  "s:setRelease(0.5) s:playNote(440) s:noteOff(1.5)"),
              "");
    QVSynth* s = global<QVSynth>("s");
    // 66,150 frames = 258 blocks of 256 and 102 frames: the note is still
    // held, and the release comes with the next frame.
    audiotest::renderBlocks(258);
    audiotest::renderBlocks(1, 102);
    ASSERT_EQ(SoundLib_getTime(), 66150u);
    // Frames 0 to 66,149 have been rendered by now, so the release frame is the next one and the
    // flag must still be clear.
    EXPECT_EQ(s->voiceFlags & kSynthReleased, 0);
    audiotest::renderBlocks(1, 1);
    EXPECT_NE(s->voiceFlags & kSynthReleased, 0);
    // Released, it fades out and finishes.
    audiotest::renderBlocks(100);
    // The 100 blocks are 25,600 frames, more than the 22,050 of the 0.5 s release. isPlaying turns
    // false only after this delivery.
    deliver();
    EXPECT_EQ(eval("s:isPlaying()"), "false");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
}

TEST_F(SoundSynthTest, PlayNoteWithAFutureWhenStartsAtItsFrame)
{
    // The arguments are pitch, volume, length and when. A nil length leaves the note held, and 0.1
    // s on the reset clock is frame 4,410.
    ASSERT_EQ(run("quorvane.sound.resetTime() s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) "
                  "assert(s:playNote(440, 1, nil, 0.1))"),
              "");
    EXPECT_EQ(global<QVSynth>("s")->current.start, 4410u);
    // The note's gain ramps up from 0 at its first frame.
    const size_t first = firstSounding(audiotest::renderBlocks(20));
    // A gain of 0 at frame 4,410 can make that sample silent, so the first sound may be one frame
    // later. The 20 blocks cover 5,120 frames, enough to reach it.
    EXPECT_GE(first, 4410u);
    EXPECT_LE(first, 4411u);
}

TEST_F(SoundSynthTest, InstrumentNoteOfVolumeZeroReturnsNothingAndPlaysNothing)
{
    ASSERT_EQ(run("i = quorvane.sound.instrument.new(quorvane.sound.synth.new(quorvane.sound.kWaveSquare))"), "");
    // select('#') counts results, so it tells returning nothing from returning nil.
    EXPECT_EQ(eval("select('#', i:playNote('C4', 0))"), "0");
    EXPECT_EQ(eval("select('#', i:playMIDINote(60, 0))"), "0");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
    EXPECT_TRUE(silent(audiotest::renderBlocks(8)));
}

TEST_F(SoundSynthTest, AddVoiceByArgumentCount)
{
    struct Case {
        const char* args;
        float low, high, transpose;
    };
    // With one note the range is that note alone, and the transpose brings its low end to C4: 60 -
    // 62 = -2 for 'D4'. With two notes the low end still decides, 60 - 40 = 20. An explicit third
    // number is taken as it is, and no note at all gives a range wide enough for every MIDI note.
    const Case cases[] = {
        {"", -10000.0f, 10000.0f, 0.0f},
        {", 'C4'", 60.0f, 60.0f, 0.0f},
        {", 'D4'", 62.0f, 62.0f, -2.0f},
        {", 40, 'D4'", 40.0f, 62.0f, 20.0f},
        {", 'C3', 72, 3", 48.0f, 72.0f, 3.0f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(std::string("i = quorvane.sound.instrument.new() s = quorvane.sound.synth.new() i:addVoice(s") +
                      c.args + ")"),
                  "")
            << c.args;
        auto* inst = global<SynthInstrument>("i");
        ASSERT_EQ(inst->voiceCount, 1) << c.args;
        EXPECT_EQ(inst->voices[0].lowNote, c.low) << c.args;
        EXPECT_EQ(inst->voices[0].highNote, c.high) << c.args;
        EXPECT_EQ(inst->voices[0].transpose, c.transpose) << c.args;
        // A voice posts nothing of its own: the instrument finishes instead.
        EXPECT_EQ(global<QVSynth>("s")->source.completionCallback, nullptr) << c.args;
    }
}

TEST_F(SoundSynthTest, SingleNoteVoiceKeepsItsOwnPitch)
{
    ASSERT_EQ(run("i = quorvane.sound.instrument.new() "
                  "i:addVoice(quorvane.sound.synth.new(quorvane.sound.kWaveSquare), 'D4')"),
              "");
    // playNote still returns a true value when no voice covers the note, so only the silence shows
    // that nothing was started.
    ASSERT_EQ(run("assert(i:playNote('C4'))"), "");
    EXPECT_TRUE(silent(audiotest::renderBlocks(8)));  // no voice for C4
    ASSERT_EQ(run("assert(i:playNote('D4'))"), "");
    // D4 is note 62 and the voice transposes by -2, so it sounds as note 60, which is 261.63 Hz.
    EXPECT_NEAR(measuredFrequency(audiotest::renderBlocks(16)), 261.63, 0.5);
}

TEST_F(SoundSynthTest, ASynthIsInOneInstrumentOrChannelAtATime)
{
    const std::string message = "synths may only be in one instrument or channel at a time";
    ASSERT_EQ(run("s = quorvane.sound.synth.new() i = quorvane.sound.instrument.new(s)"), "");
    EXPECT_NE(run("quorvane.sound.instrument.new():addVoice(s)").find(message), std::string::npos);
    EXPECT_NE(run("quorvane.sound.instrument.new(s)").find(message), std::string::npos);
    // A synth playing by itself is already in the default channel, and that alone is enough for an
    // instrument to refuse it.
    ASSERT_EQ(run("p = quorvane.sound.synth.new() assert(p:playNote(440))"), "");
    EXPECT_NE(run("i:addVoice(p, 'C4')").find(message), std::string::npos);
    // The refused synth isn't added: the instrument still has only the voice it was created with.
    EXPECT_EQ(global<SynthInstrument>("i")->voiceCount, 1);
}

TEST_F(SoundSynthTest, SampleSynthsPlayTheirSample)
{
    const std::vector<int16_t> frames(4410, 8000);
    // The size is in bytes, two for each 16-bit value. The same buffer is 4,410 mono frames or
    // 2,205 stereo ones.
    putSample("mono", frames.data(), frames.size() * 2, kSound16bitMono, 44100);
    putSample("stereo", frames.data(), frames.size() * 2, kSound16bitStereo, 44100);
    ASSERT_EQ(run("s = quorvane.sound.synth.new(mono, 100, 200) assert(s:playMIDINote(60))"), "");
    EXPECT_FALSE(silent(audiotest::renderBlocks(4)));
    EXPECT_EQ(global<QVSynth>("s")->source.flags & kSourceStereo, 0);
    ASSERT_EQ(run("s:stop() s:setWaveform(stereo)"), "");
    // The stereo flag follows the current waveform: set by a stereo sample, and cleared again when
    // a built-in wave replaces it.
    EXPECT_NE(global<QVSynth>("s")->source.flags & kSourceStereo, 0);
    ASSERT_EQ(run("s:setWaveform(quorvane.sound.kWaveSine)"), "");
    EXPECT_EQ(global<QVSynth>("s")->source.flags & kSourceStereo, 0);
}

TEST_F(SoundSynthTest, WavetableSizesArePowersOfTwo)
{
    std::vector<int16_t> cells(512);
    // The cells alternate between -12,000 and 12,000, so no part of the table is silent and even a
    // size of 2 holds a full swing.
    for (size_t k = 0; k < cells.size(); ++k) cells[k] = int16_t(k % 2 ? 12000 : -12000);
    putSample("table", cells.data(), cells.size() * 2, kSound16bitMono, 44100);
    // Only the first 100 cells are given to this sample, too few for a wave of 256.
    putSample("short", cells.data(), 100 * 2, kSound16bitMono, 44100);
    // Here 512 is a byte count: the sample is 8-bit, so the format is refused even though the size
    // of 64 is valid.
    putSample("bytes", cells.data(), 512, kSound8bitMono, 44100);
    ASSERT_EQ(run("s = quorvane.sound.synth.new()"), "");
    // An empty message means the call must succeed. A size of 1 is refused although it is a power
    // of two, so 2 is the smallest allowed. The grid needs columns x rows x size samples: 2 x 1 x
    // 256 = 512 just fits the table, while 2 x 2 x 256 = 1,024 does not.
    const ErrorCase cases[] = {
        {"s:setWavetable(table, 1, 1)", "wavetable size must be a power of two"},
        {"s:setWavetable(table, 0, 1)", "wavetable size must be a power of two"},
        {"s:setWavetable(table, 48, 1)", "wavetable size must be a power of two"},
        {"s:setWavetable(table, -4, 1)", "wavetable size must be a power of two"},
        {"s:setWavetable(table, math.maxinteger, 1)", "wavetable size must be a power of two"},
        {"s:setWavetable(table, 2, 1)", ""},
        {"s:setWavetable(table, 64, 1)", ""},
        {"s:setWavetable(table, 256, 2)", ""},
        {"s:setWavetable(short, 256, 1)", "wavetable requires 1 x 1 x 256 = 256 samples, only 100 in sample"},
        {"s:setWavetable(table, 256, 2, 2)", "wavetable requires 2 x 2 x 256 = 1024 samples, only 512 in sample"},
        {"s:setWavetable(bytes, 64, 1)", "wavetable source must be 16 bit mono"},
    };
    expectErrors(cases);
    // The last table accepted plays over its whole grid within the sample.
    ASSERT_EQ(run("s:setWavetable(table, 256, 2) s:setParameter(1, 1) assert(s:playNote(440))"), "");
    EXPECT_FALSE(silent(audiotest::renderBlocks(8)));
}

TEST_F(SoundSynthTest, ArgumentErrors)
{
    const uint8_t adpcm[64] = {};
    putSample("packed", adpcm, sizeof adpcm, kSoundADPCMMono, 44100);
    // The wording depends on the method: playNote asks for a pitch, while playMIDINote and noteOff
    // ask for a MIDI note number. A string that isn't a note name gets a parse error instead of a
    // type error.
    const ErrorCase cases[] = {
        {"quorvane.sound.synth.new(packed)", "quorvane.sound.synth can only play uncompressed samples"},
        {"quorvane.sound.synth.new('square')", "waveform type constant or quorvane.sound.sample object"},
        {"quorvane.sound.synth.new():setWaveform({})",
         "setWaveform expects a waveform constant or a quorvane.sound.sample object"},
        {"quorvane.sound.synth.new():setWaveform(packed)", "quorvane.sound.synth can only play uncompressed samples"},
        {"quorvane.sound.synth.new():playNote({})", "note name or pitch"},
        {"quorvane.sound.synth.new():playMIDINote(true)", "note name or MIDI note number"},
        {"quorvane.sound.synth.new():playNote('H4')", "couldn't parse note \"H4\""},
        {"quorvane.sound.synth.new():setFrequencyMod({})",
         "signal type (lfo, envelope or controlsignal) or signal value"},
        {"quorvane.sound.instrument.new():playNote({})", "note name or pitch"},
        {"quorvane.sound.instrument.new():noteOff({})", "note name or MIDI note number"},
        {"quorvane.sound.instrument.new():addVoice(quorvane.sound.lfo.new())", "quorvane.sound.synth expected"},
    };
    expectErrors(cases);
}

TEST_F(SoundSynthTest, SynthSettersReachTheRecord)
{
    ASSERT_EQ(run("s = quorvane.sound.synth.new() s:setADSR(0.1, 0.2, 0.5, 0.3, 0.7) s:setVolume(0.25) "
                  "s:setLegato(true)"),
              "");
    // This raw pointer is used again after the script has set s to nil. It stays valid only
    // because the envelope object e keeps the synth alive.
    QVSynth* s = global<QVSynth>("s");
    EXPECT_FLOAT_EQ(s->envelope.attack, 0.1f);
    EXPECT_FLOAT_EQ(s->envelope.decay, 0.2f);
    EXPECT_FLOAT_EQ(s->envelope.sustain, 0.5f);
    EXPECT_FLOAT_EQ(s->envelope.release, 0.3f);
    EXPECT_EQ(s->envelope.legato, 1);
    // getVolume returns a left and a right value. The braces collect both, and one argument to
    // setVolume has set the two alike.
    EXPECT_EQ(eval("table.concat({s:getVolume()}, ',')"), "0.25,0.25");
    // The envelope object stands for the embedded envelope: a new object per
    // call that keeps its synth.
    ASSERT_EQ(run("e = s:getEnvelope() assert(e ~= s:getEnvelope()) s = nil collectgarbage() collectgarbage() "
                  "e:setSustain(0.75)"),
              "");
    EXPECT_FLOAT_EQ(s->envelope.sustain, 0.75f);
}

TEST_F(SoundSynthTest, FinishCallbackRunsOnTheFrameAfterTheNoteEnds)
{
    // The note lasts 0.01 s, or 441 frames, well within the 8 blocks rendered below. The 7 given
    // after the function comes back as the callback's second argument, so done goes from 0 to 7.
    ASSERT_EQ(run("done = 0 s = quorvane.sound.synth.new() s:setFinishCallback(function(o, a) done = a end, 7) "
                  "assert(s:playNote(440, 1, 0.01))"),
              "");
    audiotest::renderBlocks(8);
    deliver();
    EXPECT_EQ(eval("done"), "7");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
    EXPECT_EQ(eval("#quorvane.sound.playingSources()"), "0");
}

TEST_F(SoundSynthTest, CopyKeepsItsModulatorsAfterTheOriginalIsCollected)
{
    // The frequency lfo is a local and the parameter lfo was never named, so after the collection
    // nothing but the copy can keep them alive.
    ASSERT_EQ(run("s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) "
                  "local l = quorvane.sound.lfo.new() l:setDepth(0) l:setCenter(1) s:setFrequencyMod(l) "
                  "s:setParameterMod(1, quorvane.sound.lfo.new()) "
                  "c = s:copy() s = nil collectgarbage() collectgarbage() collectgarbage()"),
              "");
    ASSERT_EQ(run("assert(c:playNote(220))"), "");
    audiotest::renderBlocks(2);
    // The shared frequency modulator (one octave up) still reaches the copy.
    EXPECT_NEAR(measuredFrequency(audiotest::renderBlocks(16)), 440.0, 0.5);
    QVSynth* c = global<QVSynth>("c");
    // The parameter modulator isn't heard in the square wave measured above, so its presence is
    // checked on the record.
    ASSERT_NE(QVSynth_getParameterModulator(c, 1), nullptr);
}

TEST_F(SoundSynthTest, CollectingAPlayingSynthLeavesTheMixerClean)
{
    ASSERT_EQ(run("s = quorvane.sound.synth.new() assert(s:playNote(440))"), "");
    audiotest::renderBlocks(2);
    // Confirms that the synth really is in the channel, without which the zero after endGame would
    // prove nothing.
    ASSERT_EQ(sourcesInDefaultChannel(), 1);
    // The game ends with the note held: its state is closed and every
    // object collected.
    endGame();
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
    EXPECT_TRUE(silent(audiotest::renderBlocks(4)));
    // endGame closed the Lua state, so a new one is opened before the test returns.
    start();
}

TEST_F(SoundSynthTest, ACollectedSynthTakesItsGlobalEnvelopeOffTheMixer)
{
    // The global flag belongs to the envelope embedded in the synth, not to the short-lived Lua
    // object that set it. Collecting the synth must therefore take the envelope off the mixer's
    // list, or the next block would step a record that is gone.
    ASSERT_EQ(run("local s = quorvane.sound.synth.new() s:getEnvelope():setGlobal(true) s = nil "
                  "collectgarbage() collectgarbage()"),
              "");
    // The mixer steps its global signals every block.
    EXPECT_TRUE(silent(audiotest::renderBlocks(4)));
}

TEST_F(SoundSynthTest, AnInstrumentKeepsItsVoicesAlive)
{
    // Neither synth has a Lua variable, so only the instrument's own hold carries them through the
    // collections.
    ASSERT_EQ(run("i = quorvane.sound.instrument.new() "
                  "i:addVoice(quorvane.sound.synth.new(quorvane.sound.kWaveSquare)) "
                  "i:addVoice(quorvane.sound.synth.new(quorvane.sound.kWaveSquare)) "
                  "collectgarbage() collectgarbage()"),
              "");
    ASSERT_EQ(run("assert(i:playNote(440)) assert(i:playNote(880))"), "");
    // Each voice plays one note here, so both being active shows that the second note took the
    // free voice instead of the busy one.
    EXPECT_EQ(SynthInstrument_activeVoiceCount(global<SynthInstrument>("i")), 2);
    EXPECT_FALSE(silent(audiotest::renderBlocks(4)));
    ASSERT_EQ(run("i:allNotesOff()"), "");
    audiotest::renderBlocks(8);
    deliver();
    EXPECT_EQ(eval("i:isPlaying()"), "false");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
    // The instrument is collected together with its voices, once nothing of it is left in the
    // channel.
    ASSERT_EQ(run("i = nil collectgarbage() collectgarbage()"), "");
}

TEST_F(SoundSynthTest, HostileNumbersPlayNothingOrSaturate)
{
    // These strings are pasted into Lua source, so "0/0" becomes a NaN there and "math.huge" an
    // infinity.
    const char* pitches[] = {"0/0", "math.huge", "-math.huge", "0", "-1", "1e9", "-1e9"};
    const char* amounts[] = {"0/0", "1e30", "math.huge", "-1"};
    ASSERT_EQ(run("s = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) "
                  "i = quorvane.sound.instrument.new(quorvane.sound.synth.new())"),
              "");
    for (const char* p : pitches) {
        for (const char* call : {"s:playNote", "s:playMIDINote", "i:playNote", "i:playMIDINote"}) {
            // The assert demands a true result even for a pitch that gives no note: such a call
            // isn't an error.
            const std::string script = std::string("assert(") + call + "(" + p + "))";
            ASSERT_EQ(run(script), "") << script;
            audiotest::renderBlocks(2);
        }
        for (const char* a : amounts) {
            // For the synth the amount serves as length and start time, for the instrument also as
            // volume, and then as the time of the note-offs. No combination may raise a Lua error.
            const std::string script = std::string("s:playNote(440, 1, ") + a + ", " + a + ") i:playNote(440, " + a +
                                       ", " + a + ", " + a + ") s:noteOff(" + a + ") i:noteOff(69, " + a +
                                       ") i:allNotesOff(" + a + ")";
            ASSERT_EQ(run(script), "") << script;
            audiotest::renderBlocks(2);
        }
        // The same synth and instrument serve every pitch, so each round ends with both stopped
        // and their notices delivered.
        ASSERT_EQ(run("s:stop() i:allNotesOff(0)"), "");
        audiotest::renderBlocks(4);
        deliver();
    }
    // A pitch that gives no note never starts a source.
    ASSERT_EQ(run("q = quorvane.sound.synth.new() assert(q:playNote(0/0)) "
                  "j = quorvane.sound.instrument.new(quorvane.sound.synth.new()) assert(j:playNote(-1))"),
              "");
    // The or yields false only if neither is playing, so one comparison covers both objects.
    EXPECT_EQ(eval("q:isPlaying() or j:isPlaying()"), "false");
    EXPECT_EQ(global<QVSynth>("q")->source.flags & kSourceInChannel, 0);
    EXPECT_EQ(global<SynthInstrument>("j")->source.flags & kSourceInChannel, 0);
}

TEST_F(SoundSynthTest, NamesFollowTheGamesVersion)
{
    struct Case {
        int version;
        const char* name;
    };
    // Each number is the first version that has the name: setWavetable is nil at 20099 and present
    // at 20100.
    const Case cases[] = {
        {11300, "quorvane.sound.synth.getEnvelope"},
        {11300, "quorvane.sound.envelope.setRateScaling"},
        {20100, "quorvane.sound.synth.setWavetable"},
        {20100, "quorvane.sound.lfo.setStartPhase"},
        {20200, "quorvane.sound.signal.getValue"},
        {20600, "quorvane.sound.synth.clearEnvelope"},
        {20600, "quorvane.sound.instrument.setPitchBend"},
        {20600, "quorvane.sound.controlsignal.getValue"},
        {20600, "quorvane.sound.signalvalue"},
        {30002, "quorvane.sound.lfo.setOffset"},
        {30002, "quorvane.sound.controlsignal.setScale"},
        {30100, "quorvane.sound.instrument.isPlaying"},
        {30100, "quorvane.sound.lfo.setRandomSeed"},
    };
    for (const Case& c : cases) {
        // The names are fixed when a state starts, so each version needs a start of its own.
        start(c.version - 1);
        EXPECT_EQ(eval(std::string(c.name) + " == nil"), "true") << c.name << " at " << c.version - 1;
        start(c.version);
        EXPECT_EQ(eval(std::string(c.name) + " ~= nil"), "true") << c.name << " at " << c.version;
    }
    // Always there.
    start(10000);
    // The chain stops at the first nil, and the final true turns the last function into a value
    // that can be compared as text.
    EXPECT_EQ(eval("quorvane.sound.synth.playNote and quorvane.sound.lfo.setDepth and quorvane.sound.signal.setScale "
                   "and quorvane.sound.controlsignal.addEvent and quorvane.sound.instrument.addVoice and true"),
              "true");
}

}  // namespace
