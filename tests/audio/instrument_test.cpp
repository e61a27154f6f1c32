// Instruments: voice choice and stealing, ranges, pitch bend, repeated
// notes, MIDI note 0, and the completion when the last voice stops.
#include <gtest/gtest.h>

#include <vector>

#include "render_harness.h"

using namespace audiotest;

namespace {

// Plays notes on an instrument whose voices are sine synths held in a vector, then checks which
// voice each note took and what the instrument recorded. makeVoices gives the voices a common note
// range and adds the instrument to the mixer. Rendering blocks moves the clock, and voice choice
// depends on it because start and release times are compared. Teardown takes the instrument out of
// the mixer before it and its voices are deinitialised.
class InstrumentTest : public AudioTest {
protected:
    std::vector<QVSynth> voices;
    SynthInstrument inst;

    void makeVoices(int count, float low = 0, float high = 127)
    {
        // Sized before any voice is added: the instrument hands back pointers into this vector, so
        // it must not be resized while the instrument is in use.
        voices.resize(static_cast<size_t>(count));
        SynthInstrument_init(&inst);
        inst.source.refCount = -1;
        for (QVSynth& s : voices) {
            QVSynth_init(&s);
            s.source.refCount = -1;
            QVSynth_setWaveform(&s, kWaveformSine);
            ASSERT_EQ(SynthInstrument_addVoice(&inst, &s, low, high, 0), 1);
        }
        SoundLib_addSource(&inst.source);
    }
    // Valid only for a synth from this vector; -1 stands for no voice.
    int indexOf(QVSynth* s) const { return s == nullptr ? -1 : static_cast<int>(s - voices.data()); }
    void TearDown() override
    {
        // An empty vector means there is no instrument to take apart, either because none was
        // built or because the test has already done it.
        if (!voices.empty()) {
            SoundLib_removeSource(&inst.source);
            SynthInstrument_deinit(&inst);
            for (QVSynth& s : voices) QVSynth_deinit(&s);
        }
        AudioTest::TearDown();
    }
};

struct ChoiceCase {
    const char* name;
    std::vector<int> noteOffs;  // notes released (by index of the first four), in order, one block apart
    int expected;               // voice the fifth note takes
};

TEST_F(InstrumentTest, VoiceChoice)
{
    // In the last row, note 65 on voice 3 is released one block before note 62 on voice 1. Voice 3
    // is taken although voice 1 started earlier, so release order counts before start order.
    const ChoiceCase cases[] = {
        {"all busy: earliest started", {}, 0},
        {"one released", {2}, 2},
        {"earliest released", {3, 1}, 3},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoundLib_resetTime();
        voices.clear();
        makeVoices(4);
        // One second is about 172 blocks, far longer than a case renders. A short release would
        // free the voice before the fifth note could steal it.
        for (QVSynth& v : voices) QVSynth_setReleaseTime(&v, 1.0f);  // released voices keep sounding
        const float notes[] = {60, 62, 64, 65};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, notes[i], 1, -1, 0)), i);  // free first, in order
            // Gives each note its own start time, without which the earliest could not be told.
            renderBlocks(1);
        }
        for (int v : c.noteOffs) {
            SynthInstrument_noteOff(&inst, notes[v], SoundLib_getTime());
            renderBlocks(1);
        }
        EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, 70, 1, -1, 0)), c.expected);
        EXPECT_EQ(inst.voices[c.expected].note, 70.0f);
        // 0 means not released, so a stolen voice must lose its old release time.
        EXPECT_EQ(inst.voices[c.expected].noteOffTime, 0u);
        SoundLib_removeSource(&inst.source);
        SynthInstrument_deinit(&inst);
        for (QVSynth& s : voices) QVSynth_deinit(&s);
    }
    // Keeps TearDown from deinitialising the last case's voices a second time.
    voices.clear();
}

TEST_F(InstrumentTest, NoVoiceWhenAllStartedAtThisClock)
{
    makeVoices(2);
    EXPECT_NE(SynthInstrument_playMIDINote(&inst, 60, 1, -1, 0), nullptr);
    EXPECT_NE(SynthInstrument_playMIDINote(&inst, 61, 1, -1, 0), nullptr);
    // Both voices started at the current clock value, so neither is older than the new note. One
    // rendered block is enough to make one available.
    EXPECT_EQ(SynthInstrument_playMIDINote(&inst, 62, 1, -1, 0), nullptr);
    renderBlocks(1);
    EXPECT_NE(SynthInstrument_playMIDINote(&inst, 62, 1, -1, 0), nullptr);
}

TEST_F(InstrumentTest, NoteOutsideEveryRangePlaysNothing)
{
    makeVoices(2, 40, 80);
    EXPECT_EQ(SynthInstrument_playMIDINote(&inst, 81, 1, -1, 0), nullptr);
    // Rounded to 40 this note would be in range, so null shows that the fraction counts.
    EXPECT_EQ(SynthInstrument_playMIDINote(&inst, 39.5f, 1, -1, 0), nullptr);
    Render r = renderBlocks(2);
    EXPECT_EQ(r.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 0);
    EXPECT_NE(SynthInstrument_playMIDINote(&inst, 80, 1, -1, 0), nullptr);  // inclusive
}

TEST_F(InstrumentTest, PitchBendRaisesSoundingNotes)
{
    makeVoices(2);
    SynthInstrument_playMIDINote(&inst, 57, 1, -1, 0);  // 220 Hz
    renderBlocks(1);
    // Measures how far the generator moves in one block; unsigned subtraction stays right across a
    // wrap.
    auto advance = [&] {
        uint32_t before = voices[0].generator.p1;
        renderBlocks(1);
        return voices[0].generator.p1 - before;
    };
    uint32_t plain = advance();
    SynthInstrument_setPitchBend(&inst, 1.0f);
    EXPECT_EQ(voices[0].transpose, 12.0f);
    EXPECT_EQ(voices[1].transpose, 12.0f);
    uint32_t bent = advance();
    // Twelve semitones double the frequency and so the advance; the tolerance absorbs rounding.
    EXPECT_NEAR(static_cast<double>(bent), 2.0 * plain, 512.0);
    SynthInstrument_setPitchBendRange(&inst, 2.0f);
    EXPECT_EQ(voices[0].transpose, 12.0f);  // the range waits for the next bend
    SynthInstrument_setPitchBend(&inst, -0.5f);
    // Half of the new range of 2 downwards is -1; the old range of 12 would give -6.
    EXPECT_EQ(voices[0].transpose, -1.0f);
}

TEST_F(InstrumentTest, RepeatedNoteTakesTwoVoicesAndOneNoteOffReleasesBoth)
{
    makeVoices(3);
    EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, 64, 1, -1, 0)), 0);
    EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, 64, 1, -1, 0)), 1);
    renderBlocks(1);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 2);
    SynthInstrument_noteOff(&inst, 64, SoundLib_getTime());
    EXPECT_NE(inst.voices[0].noteOffTime, 0u);
    EXPECT_NE(inst.voices[1].noteOffTime, 0u);
    EXPECT_EQ(inst.voices[2].noteOffTime, 0u);
    renderBlocks(10);  // the 5 ms release runs out
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 0);
    EXPECT_EQ(inst.voices[0].inUse, 0);
    EXPECT_EQ(inst.voices[1].inUse, 0);
}

TEST_F(InstrumentTest, MidiNoteZeroPlaysAndReleases)
{
    makeVoices(2);
    EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, 0, 1, -1, 0)), 0);
    renderBlocks(1);
    // The voice playing note 0 is busy: the next note takes the other one.
    EXPECT_EQ(indexOf(SynthInstrument_playMIDINote(&inst, 0, 1, -1, 0)), 1);
    renderBlocks(1);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 2);
    SynthInstrument_noteOff(&inst, 0, SoundLib_getTime());
    renderBlocks(10);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 0);
    // A note-off for note 0 now meets only free voices and leaves them alone.
    uint32_t off0 = inst.voices[0].noteOffTime;
    // Moves the clock on, so a note-off that did touch the free voice would store a time other
    // than off0.
    renderBlocks(1);
    SynthInstrument_noteOff(&inst, 0, SoundLib_getTime());
    EXPECT_EQ(inst.voices[0].noteOffTime, off0);
}

int instrumentCompletions = 0;

TEST_F(InstrumentTest, CompletionWhenTheLastVoiceStops)
{
    instrumentCompletions = 0;
    makeVoices(2);
    SoundSource_setCompletionCallback(&inst.source, [](SoundSource*, void*) { ++instrumentCompletions; }, nullptr);
    // The lengths are 441 and 1323 frames. Three blocks are 768 frames, enough for the first note
    // and its 5 ms release, while the second still sounds.
    SynthInstrument_playMIDINote(&inst, 60, 1, 0.01f, 0);
    SynthInstrument_playMIDINote(&inst, 67, 1, 0.03f, 0);
    renderBlocks(3);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 1);
    EXPECT_EQ(instrumentCompletions, 0);
    renderBlocks(10);
    EXPECT_EQ(SynthInstrument_activeVoiceCount(&inst), 0);
    EXPECT_EQ(instrumentCompletions, 1);
    EXPECT_EQ(inst.source.flags & kSourcePlaying, 0);
    renderBlocks(2);
    // Further blocks with no voice sounding must not report completion again.
    EXPECT_EQ(instrumentCompletions, 1);
}

TEST_F(InstrumentTest, VoiceInAChannelIsRefused)
{
    makeVoices(1);
    QVSynth other;
    QVSynth_init(&other);
    other.source.refCount = -1;
    // Being in the mixer already is what makes this synth unacceptable as a voice.
    SoundLib_addSource(&other.source);
    EXPECT_EQ(SynthInstrument_addVoice(&inst, &other, 0, 127, 0), 0);
    EXPECT_EQ(SynthInstrument_addVoice(&inst, &voices[0], 0, 127, 0), 0);  // already owned
    EXPECT_EQ(SynthInstrument_addVoice(&inst, nullptr, 0, 127, 0), 0);
    EXPECT_EQ(inst.voiceCount, 1);
    SoundLib_removeSource(&other.source);
    QVSynth_deinit(&other);
    EXPECT_EQ(SynthInstrument_playMIDINote(nullptr, 60, 1, -1, 0), nullptr);
}

TEST_F(InstrumentTest, TransposesApplyAtNoteStart)
{
    makeVoices(1);
    inst.voices[0].transpose = 12.0f;
    SynthInstrument_setTranspose(&inst, -24.0f);
    SynthInstrument_playMIDINote(&inst, 69, 1, -1, 0);
    // 69 + 12 - 24 = 57, one octave below 440 Hz.
    EXPECT_FLOAT_EQ(voices[0].current.frequency, 220.0f);
}

}  // namespace
