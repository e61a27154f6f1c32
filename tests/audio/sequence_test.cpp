// The step sequencer through the mixer: notes start and end on their exact
// frames at every tempo and block size, across tempo changes, jumps and
// loops; muted tracks; pitch bend from a track's signal; the note list; and
// editing a playing sequence from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform_double.h"
#include "sequence_fixture.h"

using namespace audiotest;

namespace {

// Owns one sequence and the instruments its tracks play. Tests build tracks with trackWith(),
// start the sequence in the mixer, and read the frames of note-ons and releases back from the
// rendered output with marks().
class SequenceTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        SoundSequence_init(&seq);
    }
    // The sequence leaves the mixer before it is torn down, and its tracks go before the
    // instruments they point to. The library shuts down last, as the instruments still remove
    // themselves from it.
    void TearDown() override
    {
        SoundLib_stopSequence(&seq);
        SoundSequence_deinit(&seq);
        instruments.clear();
        AudioTest::TearDown();
    }
    // Held by pointer because tracks and the mixer keep the address of the instrument, which must
    // not move when the vector grows.
    RecordingInstrument& instrument(int voices = 4)
    {
        instruments.push_back(std::make_unique<RecordingInstrument>(voices));
        return *instruments.back();
    }
    // Note i gets pitch 60 + i, so the recorded notes tell which entries have sounded. Notes last
    // one step unless a length is given.
    SequenceTrack* trackWith(RecordingInstrument& inst, const std::vector<uint32_t>& steps, uint32_t length = 1)
    {
        SequenceTrack* t = SoundSequence_addTrack(&seq);
        SequenceTrack_setInstrument(t, &inst.inst);
        for (size_t i = 0; i < steps.size(); ++i)
            SequenceTrack_addNoteEvent(t, steps[i], length, 60.0f + static_cast<float>(i), 1.0f);
        return t;
    }
    // Rounds up to whole blocks, so the output may be longer than asked: 100 frames in blocks of
    // 256 render 256. Expectations must allow for notes in that surplus.
    static Render renderFrames(uint32_t frames, int block = 256)
    {
        return renderBlocks(static_cast<int>((frames + static_cast<uint32_t>(block) - 1) / static_cast<uint32_t>(block)),
                            block);
    }
    SoundSequence seq;
    std::vector<std::unique_ptr<RecordingInstrument>> instruments;
};

struct TempoCase {
    float tempo;
    int block;
};

TEST_F(SequenceTest, NotesStartOnTheFrameOfTheirStep)
{
    const std::vector<uint32_t> steps = {0, 1, 2, 5, 6, 11, 40};
    // The tempo is in steps per second. At 120 a step lasts 367.5 frames, so rounding errors would
    // add up if starts were counted from the previous note; at 960 a single block of 256 holds
    // several steps.
    const TempoCase cases[] = {{7.5f, 256}, {16, 256}, {120, 256}, {960, 256}, {16, 100}, {960, 100}, {120, 37}};
    for (const TempoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << ", blocks of " << c.block);
        // Clears the sequence of the previous case. It must be out of the mixer before its tracks
        // are freed.
        SoundLib_stopSequence(&seq);
        SoundSequence_deinit(&seq);
        SoundSequence_init(&seq);
        // Sets the clock back to 0, so frames in the output equal frames since the start.
        SoundLib_resetTime();
        RecordingInstrument& inst = instrument();
        trackWith(inst, steps);
        SoundSequence_setTempo(&seq, c.tempo);
        SoundLib_playSequence(&seq, nullptr, nullptr);
        // The extra frame makes sure the block holding the note on step 40 is rendered.
        Render r = renderFrames(stepFrame(40, c.tempo) + 1, c.block);
        std::vector<uint32_t> expected;
        for (uint32_t s : steps) expected.push_back(stepFrame(s, c.tempo));
        EXPECT_EQ(marks(r).on, expected);
        std::vector<float> notes = inst.notes();
        // Within a block the voices render one after another, so notes are logged voice by voice
        // and not by time. The exact order in time is already checked through the marks.
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, (std::vector<float>{60, 61, 62, 63, 64, 65, 66}));
        SoundLib_stopSequence(&seq);
        SoundSequence_deinit(&seq);
        SoundSequence_init(&seq);
    }
}

TEST_F(SequenceTest, TempoChangeWhilePlayingKeepsTheStep)
{
    RecordingInstrument& inst = instrument();
    trackWith(inst, {0, 1, 2, 3, 4, 5, 6, 7});
    SoundLib_playSequence(&seq, nullptr, nullptr);
    // 33 x 256 = 8448, and a step lasts 2756.25 frames at tempo 16, so the position is a little
    // into step 3.
    renderBlocks(33);  // to frame 8448: step 3 at tempo 16
    int offsetBefore = 0;
    EXPECT_EQ(SoundSequence_getCurrentStep(&seq, &offsetBefore), 3);

    SoundSequence_setTempo(&seq, 32.0f);
    EXPECT_EQ(SoundSequence_getTempo(&seq), 32.0f);
    // The time is rescaled so that the position in steps stays put: twice the tempo halves it to
    // 4224. Without that the sequence would jump ahead to step 6.
    EXPECT_EQ(SoundSequence_getTime(&seq), 8448u * 16 / 32);
    EXPECT_EQ(SoundSequence_getCurrentStep(&seq, nullptr), 3);

    Render r = renderFrames(stepFrame(7, 32) - 4224 + 1);
    std::vector<uint32_t> expected;
    // The mixer's clock runs on from 8448 while the sequence's time runs on from 4224, so the
    // difference is added. Step 4 begins at 5512 in sequence time and sounds at 8448 + 5512 - 4224
    // = 9736.
    for (uint32_t s = 4; s <= 7; ++s) expected.push_back(8448 + stepFrame(s, 32) - 4224);
    EXPECT_EQ(marks(r, 8448).on, expected);
}

TEST_F(SequenceTest, TempoOfZeroOrNaNIsRefused)
{
    RecordingInstrument& inst = instrument();
    trackWith(inst, {0, 4});
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderBlocks(10);
    const uint32_t time = SoundSequence_getTime(&seq);
    // NaN is listed because it fails every comparison: a guard written as tempo <= 0 would let it
    // through. A refused tempo must leave the time alone as well, so the note on step 4 still
    // comes at frame 11025.
    for (float bad : {0.0f, -5.0f, std::nanf("")}) {
        SoundSequence_setTempo(&seq, bad);
        EXPECT_EQ(SoundSequence_getTempo(&seq), 16.0f);
        EXPECT_EQ(SoundSequence_getTime(&seq), time);
    }
    Render r = renderFrames(stepFrame(4, 16) - 2560 + 1);
    EXPECT_EQ(marks(r, 2560).on, (std::vector<uint32_t>{stepFrame(4, 16)}));
}

TEST_F(SequenceTest, GoToStepWithPlayStartsTheStepsNotesAtOnce)
{
    RecordingInstrument& inst = instrument();
    std::vector<uint32_t> steps;
    for (uint32_t s = 0; s < 16; ++s) steps.push_back(s);
    trackWith(inst, steps);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderBlocks(4);  // step 0 played; clock at 1024

    // The last argument asks for the notes of the step to be played. The sequence's time moves to
    // 22050 while the mixer's clock stays at 1024, so later notes are expected at 1024 plus their
    // distance from step 8.
    SoundSequence_goToStep(&seq, 8, 0, 1);
    EXPECT_EQ(SoundSequence_getTime(&seq), stepFrame(8, 16));
    Render r = renderFrames(stepFrame(10, 16) - stepFrame(8, 16) + 1);
    MarkedFrames m = marks(r, 1024);
    // The jump starts step 8's note at once; the play position stays on it,
    // so the first block schedules it again, on a second voice.
    ASSERT_EQ(m.on.size(), 4u);
    EXPECT_EQ(m.on[0], 1024u);
    EXPECT_EQ(m.on[1], 1024u);
    EXPECT_EQ(m.on[2], 1024 + stepFrame(9, 16) - stepFrame(8, 16));
    EXPECT_EQ(m.on[3], 1024 + stepFrame(10, 16) - stepFrame(8, 16));
    std::vector<float> notes = inst.notes();
    std::sort(notes.begin(), notes.end());
    // 60 is step 0 from before the jump. Steps 1 to 7 are missing because the jump passes over
    // them.
    EXPECT_EQ(notes, (std::vector<float>{60, 68, 68, 69, 70}));
}

TEST_F(SequenceTest, LoopsJumpBackUntilTheCountThenRunOn)
{
    RecordingInstrument& inst = instrument();
    trackWith(inst, {0, 4, 8, 12});
    // The end step is inclusive: steps 0 to 15 are 16 steps, or 44100 frames at tempo 16.
    SoundSequence_setLoops(&seq, 0, 15, 2);
    int finished = 0;
    SoundLib_playSequence(
        &seq, [](SoundSequence*, void* ud) { ++*static_cast<int*>(ud); }, &finished);

    // Tempo 16: the loop ends at frame 44100, and every pass starts on the
    // loop's first frame and lasts 44100 frames, whatever block the end
    // falls in. The run-on plays until its time passes the loop's end:
    // clock 132300.
    Render r = renderFrames(132300);
    const std::vector<uint32_t> expected = {0,     11025, 22050, 33075,                  // first pass
                                            44100, 55125, 66150, 77175,                  // second
                                            88200, 99225, 110250, 121275};               // run-on
    EXPECT_EQ(marks(r).on, expected);
    EXPECT_EQ(seq.loopsPlayed, 2);
    // Rounded up to whole blocks, the render reached clock 132352, yet the callback has not run.
    // The finish is noticed in the block that follows the one passing the end.
    EXPECT_EQ(finished, 0);
    renderBlocks(1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(seq.play.playCount, 0);
}

// Every pass of a looping sequence starts on the loop's first frame and lasts
// the loop's length: the loop's notes sound at the same offsets from each
// pass's start, wherever the loop's end falls in a block, for passes longer
// and shorter than a block.
TEST_F(SequenceTest, EveryLoopPassStartsOnItsFrameAndLastsItsLength)
{
    struct Case {
        float tempo;
        uint32_t loopStart, loopEnd;  // steps, the end inclusive
        std::vector<uint32_t> steps;
        int block;
    };
    // At tempo 1000 a loop of one step lasts 44 frames, so one block holds several passes. The
    // cases starting after step 0 check that notes before the loop sound in the first pass and not
    // again.
    const Case cases[] = {
        {16.0f, 0, 15, {0, 4, 8, 12}, 256},  {7.3f, 2, 9, {0, 2, 5, 9}, 256}, {100.0f, 0, 3, {0, 1, 2, 3}, 256},
        {1000.0f, 0, 0, {0}, 256},           {16.0f, 3, 15, {1, 3, 7, 15}, 100}, {333.0f, 1, 2, {0, 1, 2}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << " loop " << c.loopStart << ".." << c.loopEnd
                                          << " block " << c.block);
        SoundLib_stopSequence(&seq);
        SoundSequence_deinit(&seq);
        SoundLib_reset();
        SoundSequence_init(&seq);
        SoundSequence_setTempo(&seq, c.tempo);
        // Eight voices, because short passes can start several notes within one block.
        RecordingInstrument& inst = instrument(8);
        trackWith(inst, c.steps);
        SoundSequence_setLoops(&seq, static_cast<int>(c.loopStart), static_cast<int>(c.loopEnd), 0);
        SoundLib_playSequence(&seq, nullptr, nullptr);

        // S and L are the loop's first frame and the frame after its last step. The first pass
        // runs from 0 to L, and each later one lasts L - S.
        const uint32_t S = stepFrame(c.loopStart, c.tempo);
        const uint32_t L = stepFrame(c.loopEnd + 1, c.tempo);
        const uint32_t passes = 6;
        const uint32_t total = L + (passes - 1) * (L - S);
        Render r = renderFrames(total, c.block);
        std::vector<uint32_t> expected;
        // The first pass begins at step 0, so it includes notes in front of the loop start.
        for (uint32_t step : c.steps)
            if (stepFrame(step, c.tempo) < L) expected.push_back(stepFrame(step, c.tempo));
        // Later passes keep their notes at the same distance from the pass's start. For the loop
        // of steps 3 to 15, step 7 sounds at start + stepFrame(7) - S.
        for (uint32_t start = L; start < static_cast<uint32_t>(r.frames()); start += L - S) {
            for (uint32_t step : c.steps)
                if (step >= c.loopStart && step <= c.loopEnd) expected.push_back(start + stepFrame(step, c.tempo) - S);
        }
        std::sort(expected.begin(), expected.end());
        // The last pass may reach beyond the rendered output, so notes expected after it are
        // dropped.
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](uint32_t f) { return f >= static_cast<uint32_t>(r.frames()); }),
                       expected.end());
        EXPECT_EQ(marks(r).on, expected);
    }
}

TEST_F(SequenceTest, LoopSetBehindThePositionJumpsBackAtTheNextBlock)
{
    RecordingInstrument& inst = instrument();
    trackWith(inst, {0, 2, 20});
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderFrames(stepFrame(10, 16));  // past step 9, 27648 frames
    // The loop ends at frame 11025, but the sequence is already at 27648. It must jump back rather
    // than play on to step 20 because the end was never crossed.
    SoundSequence_setLoops(&seq, 0, 3, 1);
    const uint32_t now = SoundLib_getTime();
    // The 512 extra frames leave room for step 2 and stay well short of the loop's next end.
    Render r = renderFrames(stepFrame(2, 16) + 512);
    // The cut falls at the block's start: step 0 begins on the block's
    // first frame.
    EXPECT_EQ(marks(r, now).on, (std::vector<uint32_t>{now, now + stepFrame(2, 16)}));
    EXPECT_EQ(seq.loopsPlayed, 1);
}

TEST_F(SequenceTest, EditsBeforeThePlayPositionNeitherRepeatNorSkipNotes)
{
    RecordingInstrument& inst = instrument();
    SequenceTrack* t = trackWith(inst, {0, 2, 4, 6});
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderFrames(stepFrame(3, 16));
    // playPosition is the index of the next note to play: steps 0 and 2 have sounded, and index 2
    // is step 4.
    ASSERT_EQ(t->playPosition, 2);
    SequenceTrack_addNoteEvent(t, 1, 1, 70, 1);  // already past: not played
    // The new entry goes in at index 1 and shifts the rest up. The position has to follow, or
    // index 2 would now be step 2 and that note would sound again.
    EXPECT_EQ(t->playPosition, 3);
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 0, 60), 1);
    // Removing an entry in front shifts the list down. Left at 3, the position would point to step
    // 6, and step 4 would be skipped.
    EXPECT_EQ(t->playPosition, 2);
    const uint32_t now = SoundLib_getTime();
    Render r = renderFrames(stepFrame(7, 16) - now);
    EXPECT_EQ(marks(r, now).on, (std::vector<uint32_t>{stepFrame(4, 16), stepFrame(6, 16)}));
    EXPECT_EQ(inst.notes(), (std::vector<float>{60, 61, 62, 63}));
}

TEST_F(SequenceTest, VelocityZeroEntryReleasesItsNote)
{
    RecordingInstrument& inst = instrument(1);
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    SequenceTrack_setInstrument(t, &inst.inst);
    // A length of 100 steps keeps the note from ending by itself within the render, so the release
    // on step 5 can come from the velocity-zero entry alone.
    SequenceTrack_addNoteEvent(t, 1, 100, 64, 0.8f);
    SequenceTrack_addNoteEvent(t, 5, 0, 64, 0.0f);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    Render r = renderFrames(stepFrame(7, 16));
    MarkedFrames m = marks(r);
    EXPECT_EQ(m.on, (std::vector<uint32_t>{stepFrame(1, 16)}));
    EXPECT_EQ(m.off, (std::vector<uint32_t>{stepFrame(5, 16)}));
}

TEST_F(SequenceTest, NoteLengthReleasesAfterItsSteps)
{
    RecordingInstrument& inst = instrument(1);
    trackWith(inst, {2}, 3);
    SoundSequence_setTempo(&seq, 120);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    MarkedFrames m = marks(renderFrames(stepFrame(8, 120)));
    EXPECT_EQ(m.on, (std::vector<uint32_t>{stepFrame(2, 120)}));
    // The length is rounded on its own and added to the start: 735 + 1103 = 1838. Step 5 itself
    // begins at 1837, so the release is measured from the note's start and not looked up as a
    // step.
    EXPECT_EQ(m.off, (std::vector<uint32_t>{stepFrame(2, 120) + static_cast<uint32_t>(std::lround(3 / 120.0 * 44100))}));
}

TEST_F(SequenceTest, MutedTrackAdvancesWithoutPlaying)
{
    RecordingInstrument& heard = instrument();
    RecordingInstrument& muted = instrument();
    trackWith(heard, {0, 8});
    SequenceTrack* quiet = trackWith(muted, {1, 2, 9, 10});
    SequenceTrack_setMuted(quiet, 1);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderFrames(stepFrame(3, 16));
    EXPECT_TRUE(muted.notes().empty());
    // A muted track still walks through its list. If it stood still, unmuting would send out the
    // missed notes of steps 1 and 2 late.
    EXPECT_EQ(quiet->playPosition, 2);

    SequenceTrack_setMuted(quiet, 0);
    uint32_t now = SoundLib_getTime();
    Render r = renderFrames(stepFrame(11, 16) - now);
    // Both instruments mix into one output, so these marks hold step 8 of the heard track as well
    // as steps 9 and 10 of the unmuted one.
    EXPECT_EQ(marks(r, now).on, (std::vector<uint32_t>{stepFrame(8, 16), stepFrame(9, 16), stepFrame(10, 16)}));
    EXPECT_EQ(muted.notes(), (std::vector<float>{62, 63}));
}

TEST_F(SequenceTest, SequenceFinishesWhenTheLastVoiceStops)
{
    RecordingInstrument& inst = instrument();
    trackWith(inst, {0, 2});
    int finished = 0;
    SoundLib_playSequence(
        &seq, [](SoundSequence*, void* ud) { ++*static_cast<int*>(ud); }, &finished);
    // The note is released at frame 8268 and the render ends at 8448, only 180 frames later. The
    // release of 5 ms takes about 220, so the voice is still sounding and the sequence must not
    // finish yet.
    renderFrames(stepFrame(3, 16));  // the last note released at step 3
    EXPECT_EQ(finished, 0);
    renderBlocks(4);  // and its 5 ms release has run out
    EXPECT_EQ(finished, 1);
    // Finishing puts the time back to 0, so the next play starts from the beginning.
    EXPECT_EQ(SoundSequence_getTime(&seq), 0u);
}

TEST_F(SequenceTest, PitchBendSignalBendsTheInstrument)
{
    RecordingInstrument& inst = instrument(1);
    // A length of 32 steps keeps the voice sounding past step 4, where the bend comes.
    SequenceTrack* t = trackWith(inst, {0}, 32);
    t->pitchBendRange = 2.5f;
    SequenceTrack_setInstrument(t, &inst.inst);  // takes the track's range
    EXPECT_EQ(inst.inst.pitchBendRange, 2.5f);
    ControlSignal* bend = SequenceTrack_getPitchBendSignal(t);
    ASSERT_NE(bend, nullptr);
    // Asking again returns the same signal, so events added through either pointer land in one
    // list.
    EXPECT_EQ(SequenceTrack_getPitchBendSignal(t), bend);
    ControlSignal_addEvent(bend, 0, 0, 0.0f);
    ControlSignal_addEvent(bend, 4, 0, -1.0f);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    renderBlocks(43);  // to frame 11008; step 4 begins at 11025
    // The bend is held at 0 right up to step 4 and then jumps; a ramp between the two events would
    // already show here. The value -1 times the range of 2.5 gives -2.5 semitones in the next
    // block.
    EXPECT_EQ(inst.voice(0).transpose, 0.0f);
    renderBlocks(1);
    EXPECT_EQ(inst.voice(0).transpose, -2.5f);
}

TEST_F(SequenceTest, NoteListStaysSortedAndTracksItsLength)
{
    SequenceTrack* t = SoundSequence_addTrack(&seq);
    // The velocities 1.5 and -1.0 are out of range on purpose: they are stored as 1 and 0.
    SequenceTrack_addNoteEvent(t, 8, 4, 60, 1.5f);
    SequenceTrack_addNoteEvent(t, 2, 1, 62, -1.0f);
    SequenceTrack_addNoteEvent(t, 8, 1, 64, 0.5f);  // after the note already at 8
    SequenceTrack_addNoteEvent(t, 5, 2, 65, 0.5f);
    struct Entry {
        uint32_t step, length;
        float note, velocity;
        bool operator==(const Entry&) const = default;
    };
    auto entries = [&] {
        std::vector<Entry> all;
        Entry e;
        // The call returns 0 past the last entry, which ends the loop. Null pointers for values
        // the caller does not want are accepted, as used further down.
        for (int i = 0; SequenceTrack_getNoteAtIndex(t, i, &e.step, &e.length, &e.note, &e.velocity); ++i)
            all.push_back(e);
        return all;
    };
    EXPECT_EQ(entries(), (std::vector<Entry>{{2, 1, 62, 0}, {5, 2, 65, 0.5f}, {8, 4, 60, 1}, {8, 1, 64, 0.5f}}));
    // The length is the latest end of a note, not the last step: step 8 plus a length of 4 is 12.
    EXPECT_EQ(SequenceTrack_getLength(t), 12u);
    EXPECT_EQ(SequenceTrack_indexForStep(t, 0), 0);
    // Gives the first entry at or after the step. Step 3 has none, so the answer is index 1, the
    // note on step 5; past the last note it is the note count, 4.
    EXPECT_EQ(SequenceTrack_indexForStep(t, 3), 1);
    EXPECT_EQ(SequenceTrack_indexForStep(t, 8), 2);
    EXPECT_EQ(SequenceTrack_indexForStep(t, 9), 4);

    // Step and note must both match. 62 exists on step 2 only, so the list stays as it is.
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 8, 62), 0);  // no 62 on step 8
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 3, 62), 0);
    EXPECT_EQ(entries().size(), 4u);
    EXPECT_EQ(SequenceTrack_removeNoteEvent(t, 8, 60), 1);  // the note that ended the track
    // The length has to be worked out again from the notes that remain: the other note on step 8
    // ends at 9.
    EXPECT_EQ(SequenceTrack_getLength(t), 9u);
    EXPECT_EQ(entries(), (std::vector<Entry>{{2, 1, 62, 0}, {5, 2, 65, 0.5f}, {8, 1, 64, 0.5f}}));
    SequenceTrack_clearNotes(t);
    EXPECT_EQ(SequenceTrack_getLength(t), 0u);
    EXPECT_EQ(SequenceTrack_getNoteAtIndex(t, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // Adding from the last step to the first puts each note at the front, so the whole list is
    // shifted each time as well as grown.
    for (uint32_t s = 0; s < 300; ++s) SequenceTrack_addNoteEvent(t, 299 - s, 1, 60, 1);  // grows past 128 twice
    EXPECT_EQ(t->noteCount, 300);
    EXPECT_EQ(SequenceTrack_getLength(t), 300u);
    uint32_t step = 0;
    ASSERT_EQ(SequenceTrack_getNoteAtIndex(t, 299, &step, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(step, 299u);
}

TEST_F(SequenceTest, TrackSlotsAndLength)
{
    SequenceTrack* a = newTrack();
    SequenceTrack_addNoteEvent(a, 10, 6, 60, 1);
    // Setting slot 2 of an empty sequence makes three slots and leaves 0 and 1 empty. The sequence
    // takes its own reference, so the caller still has to release the one from newTrack().
    SoundSequence_setTrackAtIndex(&seq, a, 2);
    SequenceTrack_release(a);  // the sequence keeps it
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 3);
    EXPECT_EQ(SoundSequence_getTrackAtIndex(&seq, 0), nullptr);
    EXPECT_EQ(SoundSequence_getTrackAtIndex(&seq, 2), a);
    EXPECT_EQ(a->refCount, 1);
    qvtest::clearNullChecks();
    // The length is 10 + 6 = 16 from the one real track. Empty slots are passed on as null, and
    // each one is reported while the others are still counted.
    EXPECT_EQ(SoundSequence_getLength(&seq), 16u);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);  // the two empty slots
    EXPECT_EQ(qvtest::nullChecks()[0].function, "SequenceTrack_getLength");
    EXPECT_EQ(qvtest::nullChecks()[0].argument, "track");

    qvtest::clearNullChecks();
    SoundSequence_setStep(&seq, 0, 0);
    ASSERT_EQ(qvtest::nullChecks().size(), 2u);
    EXPECT_EQ(qvtest::nullChecks()[0].function, "SequenceTrack_setStep");
    SequenceTrack* b = SoundSequence_addTrack(&seq);
    // A new track goes after the last slot instead of filling an empty one. The sequence holds its
    // only reference, so the caller must not release it.
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 4);
    EXPECT_EQ(b->refCount, 1);
    // The pointer a is dangling after this call and must not be used again.
    SoundSequence_setTrackAtIndex(&seq, nullptr, 2);  // releases a's last reference
    EXPECT_EQ(SoundSequence_getTrackAtIndex(&seq, 2), nullptr);
}

TEST_F(SequenceTest, DeinitWhilePlayingLeavesTheMixerSoTheRecordCanGo)
{
    RecordingInstrument& inst = instrument();
    // A separate record on the engine's heap, since the fixture's own sequence has to stay valid
    // until TearDown.
    auto* playing = static_cast<SoundSequence*>(qv_malloc(sizeof(SoundSequence)));
    SoundSequence_init(playing);
    SequenceTrack* t = SoundSequence_addTrack(playing);
    SequenceTrack_setInstrument(t, &inst.inst);
    // The note lasts 100 steps, so a voice is still sounding when the sequence goes away.
    SequenceTrack_addNoteEvent(t, 0, 100, 60.0f, 1.0f);
    SoundLib_playSequence(playing, nullptr, nullptr);
    renderBlocks(2, 256);
    SoundSequence_deinit(playing);
    qv_free(playing);
    // Under the address sanitizer a step of the freed record would stop here.
    renderBlocks(4, 256);
}

TEST_F(SequenceTest, CallsWithoutARecordReportTheirArgument)
{
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*call)();
        const char* function;
        const char* argument;
    };
    const Case cases[] = {
        {[] { ControlSignal_addEvent(nullptr, 0, 0, 1); }, "ControlSignal_addEvent", "control"},
        {[] { ControlSignal_setStep(nullptr, 0, 0, 16); }, "ControlSignal_setStep", "control"},
        {[] { SequenceTrack_addNoteEvent(nullptr, 0, 1, 60, 1); }, "SequenceTrack_addNoteEvent", "track"},
        {[] { SequenceTrack_setMuted(nullptr, 1); }, "SequenceTrack_setMuted", "track"},
        {[] { SoundSequence_setTempo(nullptr, 10); }, "SoundSequence_setTempo", "seq"},
        {[] { SoundSequence_goToStep(nullptr, 1, 0, 1); }, "SoundSequence_goToStep", "seq"},
        {[] { SoundSequence_loadFromFile(nullptr, "x.mid"); }, "SoundSequence_loadFromFile", "seq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        qvtest::clearNullChecks();
        c.call();
        // Exactly one report: the call has to return at once and not pass the null on to another
        // function that would report it again.
        ASSERT_EQ(qvtest::nullChecks().size(), 1u);
        EXPECT_EQ(qvtest::nullChecks()[0].function, c.function);
        EXPECT_EQ(qvtest::nullChecks()[0].argument, c.argument);
    }
    // Plain getters answer quietly.
    qvtest::clearNullChecks();
    EXPECT_EQ(SoundSequence_getTempo(nullptr), 0.0f);
    EXPECT_EQ(SoundSequence_getTrackCount(nullptr), 0);
    EXPECT_EQ(SequenceTrack_getInstrument(nullptr), nullptr);
    EXPECT_EQ(SequenceTrack_getControlSignalCount(nullptr), 0);
    EXPECT_TRUE(qvtest::nullChecks().empty());
}

TEST_F(SequenceTest, EditingAPlayingSequenceFromTheGameThread)
{
    RecordingInstrument& inst = instrument();
    SequenceTrack* t = trackWith(inst, {0});
    ControlSignal* cc = SequenceTrack_getSignalForController(t, 7, 1);
    SoundSequence_setTempo(&seq, 400);
    // A count of 0 loops without an end. The 101 steps cover the steps edited below, so the audio
    // thread keeps reading the part of the arrays that is changing.
    SoundSequence_setLoops(&seq, 0, 100, 0);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<int32_t> out(512);
        while (!stop.load()) {
            SoundLib_render(out.data(), 256);
            // Lets the editing thread see that rendering goes on.
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // a callback's pace
        }
    });
    // Every add grows or shifts arrays the audio thread reads.
    for (uint32_t i = 0; i < 1500; ++i) {
        // Multiplying by 37 modulo 100 visits all the steps in scattered order, so most insertions
        // fall in the middle of the list.
        SequenceTrack_addNoteEvent(t, (i * 37) % 100, 1, 40.0f + static_cast<float>(i % 40), 1);
        ControlSignal_addEvent(cc, static_cast<int>((i * 53) % 100), i & 1, static_cast<float>(i));
        // Takes back the note just added. This happens 215 times in 1500 rounds, which leaves 1 +
        // 1500 - 215 = 1286 notes, above the limit checked at the end.
        if (i % 7 == 0) SequenceTrack_removeNoteEvent(t, (i * 37) % 100, 40.0f + static_cast<float>(i % 40));
        if (i % 500 == 0) SoundSequence_setTempo(&seq, 300.0f + static_cast<float>(i) / 10);
        if (i % 50 == 0) {  // let a block or two through between edits
            // Without this wait the edits could all be done before the audio thread had rendered
            // more than a few blocks, and the two would hardly overlap.
            const int seen = blocks.load();
            while (blocks.load() < seen + 2) std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    stop.store(true);
    // The thread uses locals of this test and the sequence, so it has to end before the note count
    // is read and before TearDown frees anything.
    audio.join();
    EXPECT_GT(t->noteCount, 1000);
}

}  // namespace
