// Control signals: the event list (replace, jump, insert, remove, the 16-bit
// count), positioning between interpolated events, ramps while stepping,
// value changes on their exact frame as a channel's volume, and the track's
// signal lookup for old and new games.
#include <gtest/gtest.h>

#include "system/quorvane.h"
#include "platform_double.h"
#include "sequence_fixture.h"

using namespace audiotest;

namespace {

// Checks control signals by adding events to a fresh signal and reading back either its stored
// array or its computed value. The fixture owns one signal for each test, and events() unpacks the
// array so that whole lists compare with ==. The value tests need an order: add the events,
// position with ControlSignal_setStep, then read signal.v.value or advance it with
// SynthSignal_step. The volume test sends the signal through a channel and looks for the frames
// where the output changes. The last two tests go through a track, which holds its own reference
// to each signal.
class ControlSignalTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        signal = newControlSignal();
    }
    void TearDown() override
    {
        // The signal goes before the base fixture is torn down, the reverse of SetUp. A test that
        // hands the signal to another owner must leave exactly one reference for this release.
        ControlSignal_release(signal);
        AudioTest::TearDown();
    }
    struct Event {
        uint32_t step;
        bool interpolate;
        float value;
        bool operator==(const Event&) const = default;
    };
    // A stored step word carries the step number in its masked bits and the interpolation flag in
    // another. They are split here so that expected lists can be written as plain numbers.
    std::vector<Event> events() const
    {
        std::vector<Event> all;
        for (int i = 0; i < signal->count; ++i)
            all.push_back({signal->events[i].step & QV_CONTROL_STEP_MASK,
                           (signal->events[i].step & QV_CONTROL_INTERPOLATE) != 0, signal->events[i].value});
        return all;
    }
    ControlSignal* signal = nullptr;
};

struct AddCase {
    const char* name;
    std::vector<std::tuple<int, int, float>> adds;  // step, interpolate, value
    std::vector<std::tuple<uint32_t, bool, float>> expected;
};

// Whether a second event on a step replaces the first depends on the event before it. With {0,
// jump} then two events at 4, the last one wins. With {0, interpolating}, both stay: the ramp
// arrives at 1 on step 4 and the value then jumps to 5.
TEST_F(ControlSignalTest, AddingEventsKeepsThemSortedAndReplacesOnTheSameStep)
{
    const AddCase cases[] = {
        {"same step as the last replaces it", {{0, 0, 1}, {4, 0, 2}, {4, 1, 3}}, {{0, false, 1}, {4, true, 3}}},
        {"after an interpolation the same step is a jump",
         {{0, 1, 0}, {4, 0, 1}, {4, 0, 5}},
         {{0, true, 0}, {4, false, 1}, {4, false, 5}}},
        {"earlier steps go in their place", {{8, 0, 1}, {2, 0, 2}, {5, 1, 3}}, {{2, false, 2}, {5, true, 3}, {8, false, 1}}},
        {"an earlier step already there is overwritten",
         {{2, 0, 1}, {5, 0, 2}, {9, 0, 3}, {5, 1, 7}},
         {{2, false, 1}, {5, true, 7}, {9, false, 3}}},
        {"negative steps are step 0", {{-3, 0, 1}}, {{0, false, 1}}},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One signal serves all the cases, so events left from the case before would show up in
        // this list.
        ControlSignal_clearEvents(signal);
        for (auto [step, interpolate, value] : c.adds) ControlSignal_addEvent(signal, step, interpolate, value);
        std::vector<Event> expected;
        for (auto [step, interpolate, value] : c.expected) expected.push_back({step, interpolate, value});
        EXPECT_EQ(events(), expected);
    }
}

TEST_F(ControlSignalTest, RemovingAnEventNeedsItsExactStep)
{
    for (int s : {0, 4, 8}) ControlSignal_addEvent(signal, s, 0, static_cast<float>(s));
    // Step 5 lies between the events at 4 and 8. Neither neighbour may be taken in its place.
    ControlSignal_removeEvent(signal, 5);
    EXPECT_EQ(events().size(), 3u);
    ControlSignal_removeEvent(signal, 4);
    EXPECT_EQ(events(), (std::vector<Event>{{0, false, 0}, {8, false, 8}}));
    ControlSignal_clearEvents(signal);
    EXPECT_TRUE(events().empty());
    EXPECT_GE(signal->capacity, 128);  // storage kept
}

TEST_F(ControlSignalTest, CountStopsAt65535EventsWithOneWarning)
{
    // Steps 0, 1, 2 and so on make each event's index equal to its step, which the checks on
    // events[10] and on the last event rely on.
    for (int i = 0; i < QV_CONTROL_MAX_EVENTS; ++i) ControlSignal_addEvent(signal, i, 0, 1);
    EXPECT_EQ(signal->count, QV_CONTROL_MAX_EVENTS);
    // Lines logged while filling are dropped, so the single line counted below comes from the two
    // refused additions: the second one is refused silently.
    qvtest::clearLogLines();
    ControlSignal_addEvent(signal, 70000, 0, 2);
    ControlSignal_addEvent(signal, 70001, 0, 2);
    EXPECT_EQ(signal->count, QV_CONTROL_MAX_EVENTS);
    EXPECT_EQ(signal->events[signal->count - 1].step, static_cast<uint32_t>(QV_CONTROL_MAX_EVENTS - 1));
    EXPECT_EQ(qvtest::logLines().size(), 1u);
    ControlSignal_addEvent(signal, 10, 0, 9);  // a replacement still fits
    EXPECT_EQ(signal->events[10].value, 9.0f);
}

TEST_F(ControlSignalTest, SetStepInterpolatesBetweenEvents)
{
    ControlSignal_addEvent(signal, 0, 1, 0.0f);
    ControlSignal_addEvent(signal, 16, 0, 1.0f);
    // The tempo sets how many frames a step lasts but must not move the value at a step: 8 is
    // halfway from 0 to 16, so 0.5 at each tempo.
    for (float tempo : {7.5f, 16.0f, 120.0f, 960.0f}) {
        SCOPED_TRACE(tempo);
        ControlSignal_setStep(signal, 8, 0, tempo);
        // At 960 steps a second the frames are truncated: 367 of 735.
        EXPECT_NEAR(signal->signal.v.value, 0.5f, tempo == 960.0f ? 1.0f / 735 : 1e-6f);
        // Step 20 is past the last event, whose value holds.
        ControlSignal_setStep(signal, 20, 0, tempo);
        EXPECT_EQ(signal->signal.v.value, 1.0f);
    }
    // The scale applies before the offset: step 4 gives 0.25, then 0.5, then 1.5. The other order
    // would give 2.5.
    SynthSignal_setValueScale(&signal->signal, 2.0f);
    SynthSignal_setValueOffset(&signal->signal, 1.0f);
    ControlSignal_setStep(signal, 4, 0, 16);
    EXPECT_FLOAT_EQ(signal->signal.v.value, 1.5f);  // 0.25 x 2 + 1
}

TEST_F(ControlSignalTest, BeforeTheFirstEventTheValueIsZero)
{
    ControlSignal_addEvent(signal, 4, 0, 3.0f);
    ControlSignal_setStep(signal, 2, 0, 16);
    // An index of -1 means no event has been reached yet. The value is 0 and not the 3 of the
    // event still to come.
    EXPECT_EQ(signal->current, -1);
    EXPECT_EQ(signal->signal.v.value, 0.0f);
}

TEST_F(ControlSignalTest, SteppingFollowsTheRampLinearly)
{
    ControlSignal_addEvent(signal, 0, 1, 0.0f);
    ControlSignal_addEvent(signal, 16, 0, 1.0f);
    ControlSignal_setStep(signal, 0, 0, 16);
    // Tempo 16: step 16 at frame 44100.
    for (int block = 1; block <= 172; ++block) {
        SynthSignal_step(&signal->signal, 256);
        SynthSignal_clearUpdatedFlags();
        // Checked at blocks 43, 86, 129 and 172, about every quarter of the ramp: 43 x 256 / 44100
        // is 0.2496.
        if (block % 43 == 0) {
            SCOPED_TRACE(block);
            EXPECT_NEAR(signal->signal.v.value, block * 256 / 44100.0, 1e-4);
        }
    }
    SynthSignal_step(&signal->signal, 256);  // passes frame 44100
    SynthSignal_clearUpdatedFlags();
    EXPECT_EQ(signal->signal.v.value, 1.0f);
    // 172 blocks end at frame 44032, so the event falls 68 frames into block 173. changeFrame
    // counts from the start of the block.
    EXPECT_EQ(signal->signal.v.changeFrame, 44100 - 172 * 256);
}

struct ChangeCase {
    const char* name;
    float tempo;
    std::vector<uint32_t> changeFrames;
};

// A constant source makes the output follow the volume alone. At tempo 100 a step lasts 441
// frames, giving changes at 441 and 882. At tempo 1000 steps 1 and 2 fall at frames 44 and 88 of
// the same block, so just the second shows.
TEST_F(ControlSignalTest, VolumeChangesOnTheEventsFrame)
{
    const ChangeCase cases[] = {
        {"inside blocks", 100.0f, {441, 882}},
        {"on block boundaries", 44100.0f / 256.0f, {256, 512}},
        // One change a block: the later event's value, on its frame.
        {"two in one block", 1000.0f, {88}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ControlSignal_clearEvents(signal);
        ControlSignal_addEvent(signal, 0, 0, 1.0f);
        ControlSignal_addEvent(signal, 1, 0, 0.5f);
        ControlSignal_addEvent(signal, 2, 0, 0.25f);
        // This event lies beyond the four rendered blocks at each tempo, at frame 2205 at the
        // earliest, so the output ends at a quarter and not at 0.
        ControlSignal_addEvent(signal, 50, 0, 0.0f);
        ControlSignal_setStep(signal, 0, 0, c.tempo);
        SoundChannel* ch = SoundLib_getDefaultChannel();
        SoundChannel_setVolumeModulator(ch, &signal->signal);
        ConstSource src;
        initConstSource(&src, 1 << 20, 1 << 20, false);
        Render r = renderEffect(nullptr, &src.head, 4);
        SoundChannel_setVolumeModulator(ch, nullptr);
        std::vector<uint32_t> changes;
        for (size_t i = 1; i < r.frames(); ++i)
            if (r.left(i) != r.left(i - 1)) changes.push_back(static_cast<uint32_t>(i));
        EXPECT_EQ(changes, c.changeFrames);
        EXPECT_EQ(r.left(0), 1 << 20);
        EXPECT_EQ(r.left(r.frames() - 1), (1 << 20) / 4);
        // Event frames are counted from time 0, so the clock goes back before the next case.
        SoundLib_resetTime();
    }
}

TEST_F(ControlSignalTest, TrackSignalLookupByVersion)
{
    struct Case {
        int version;
        int create;
        bool made;
    };
    // The two sides of the version boundary: at 20599 a lookup makes the signal even with create
    // 0, from 20600 on it needs create 1.
    const Case cases[] = {{20599, 0, true}, {20600, 0, false}, {30000, 0, false}, {20600, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " create " << c.create);
        qvxversion = c.version;
        SequenceTrack* t = newTrack();
        ControlSignal* s = SequenceTrack_getSignalForController(t, 7, c.create);
        EXPECT_EQ(s != nullptr, c.made);
        EXPECT_EQ(SequenceTrack_getControlSignalCount(t), c.made ? 1 : 0);
        if (s != nullptr) {
            EXPECT_EQ(s->controller, 7);
            EXPECT_EQ(SequenceTrack_getSignalForController(t, 7, 0), s);  // found, not made again
            EXPECT_EQ(SequenceTrack_getControlSignal(t, 0), s);
            EXPECT_EQ(s->refCount, 1);  // the track's reference
        }
        SequenceTrack_release(t);
    }
}

TEST_F(ControlSignalTest, TrackClearsEveryEventListAndReleasesItsSignals)
{
    SequenceTrack* t = newTrack();
    SequenceTrack_addControlSignal(t, signal);
    // One reference is the test's, the other the track's. Releasing the track must give back just
    // its own, leaving 1 for TearDown.
    EXPECT_EQ(signal->refCount, 2);
    ControlSignal_addEvent(signal, 0, 0, 1);
    ControlSignal* bend = SequenceTrack_getPitchBendSignal(t);
    ControlSignal_addEvent(bend, 0, 0, 1);
    SequenceTrack_clearControlEvents(t);
    EXPECT_EQ(signal->count, 0);
    EXPECT_EQ(bend->count, 0);
    SequenceTrack_release(t);
    EXPECT_EQ(signal->refCount, 1);
}

}  // namespace
