// quorvane.sound sequences and tracks in a game state: a format-1 MIDI file
// written by the test, Lua's 1-based steps against the engine's, notes in
// and out, the pin of a playing sequence and its finish delivered on the
// main loop, and a sequence playing a synth rendered offline.
#include <fstream>

#include "platform_double.h"
#include "smf_writer.h"
#include "synth_fixture.h"

namespace {

// Most checks are Lua chunks that assert for themselves, while some read the engine's sequence
// directly to compare its zero-based steps with the numbers Lua sees.
class SoundSequenceTest : public SynthFixture {
protected:
    // "song.mid" in the game's folder: three track chunks.
    void writeSong()
    {
        // The first number of each call is the time since the previous event in that track. Track
        // b's note thus starts at tick 2, which Lua sees as step 3, and c's two notes sound
        // together for 8 ticks, which makes its polyphony 2.
        smf::Track a, b, c;
        a.tempo(0, 500000).noteOn(0, 0, 60, 100).noteOff(4, 0, 60).end();
        b.noteOn(2, 1, 64, 90).noteOff(2, 1, 64).end();
        c.noteOn(0, 2, 67, 80).noteOn(0, 2, 71, 80).noteOff(8, 2, 67).noteOff(0, 2, 71).end();
        const smf::Bytes bytes = smf::file(1, 4, {a, b, c});
        std::ofstream(disk.path() + "/Games/Foo.qvx/song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Evaluates an expression through the global "result", which it overwrites. A script error
    // gives -999, so a failed call can't pass for a count or a step; a value that isn't a number
    // reads as 0.
    static lua_Integer integer(const char* expression)
    {
        if (!run(std::string("result = ") + expression).empty()) return -999;
        lua_getglobal(L, "result");
        const lua_Integer v = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return v;
    }
};

TEST_F(SoundSequenceTest, TracksOfAMidiFile)
{
    writeSong();
    ASSERT_EQ(run("s = quorvane.sound.sequence.new('song.mid')"), "");
    EXPECT_EQ(integer("s:getTrackCount()"), 3);
    // Each entry pairs a chunk with the error text expected from it, empty for none. An index past
    // the last track gives nil, and asking twice for a track must return the identical object, or
    // tables and comparisons keyed on it would break.
    expectErrors({
        {"for i = 1, 3 do assert(s:getTrackAtIndex(i), i) end assert(s:getTrackAtIndex(4) == nil)", ""},
        {"assert(rawequal(s:getTrackAtIndex(2), s:getTrackAtIndex(2)))", ""},
        {"assert(s:getTrackAtIndex(3):getPolyphony() == 2)", ""},
        {"local n = s:getTrackAtIndex(2):getNotes() assert(#n == 1 and n[1].step == 3 and n[1].note == 64, #n)", ""},
    });
    // A track taken out of the sequence lives on while its object does.
    ASSERT_EQ(run("t = s:getTrackAtIndex(1) s:setTrackAtIndex(1, nil) collectgarbage()"), "");
    // The emptied slot stays nil, and the tracks after it don't move down to fill it.
    EXPECT_EQ(run("assert(s:getTrackAtIndex(1) == nil) assert(#t:getNotes() == 1)"), "");
}

TEST_F(SoundSequenceTest, MissingFileGivesAnEmptySequenceAndAWarning)
{
    // Cleared first, so a line naming the file can only come from this call.
    qvtest::clearLogLines();
    // Unlike a missing sample, a missing MIDI file still gives a usable object, with no tracks, so
    // the log is where the failure shows.
    ASSERT_EQ(run("s = quorvane.sound.sequence.new('nothere.mid') assert(s:getTrackCount() == 0)"), "");
    bool named = false;
    for (const qvtest::LogLine& line : qvtest::logLines())
        named = named || line.text.find("nothere.mid") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(SoundSequenceTest, StepsCountFromOne)
{
    // One note at step 1 lasting 20 steps sets the sequence's length, which the loop cases below
    // depend on.
    ASSERT_EQ(run("s = quorvane.sound.sequence.new() t = s:addTrack() t:addNote(1, 60, 20) s:setTempo(10)"), "");
    auto* seq = global<SoundSequence>("s");
    for (const char* call : {"s:goToStep(1)", "s:goToStep(0)"}) {
        // Moves away from the start on each pass, so a call that did nothing would be caught. Step
        // 0 is taken as step 1, which is the engine's 0.
        ASSERT_EQ(run("s:goToStep(7)"), "");
        ASSERT_EQ(run(call), "");
        EXPECT_EQ(SoundSequence_getCurrentStep(seq, nullptr), 0) << call;
        EXPECT_EQ(integer("s:getCurrentStep()"), 1) << call;
    }
    ASSERT_EQ(run("s:goToStep(7)"), "");
    EXPECT_EQ(integer("s:getCurrentStep()"), 7);

    struct Case {
        const char* call;
        int start, end, count;
    };
    // The engine keeps the end as end step + 1; the length is 20 steps.
    for (const Case& c : {Case{"s:setLoops(4)", 0, 20, 4}, Case{"s:setLoops(1, 16)", 0, 16, 0},
                          Case{"s:setLoops(3, 8, 2)", 2, 8, 2}, Case{"s:setLoops(0, 4)", 0, 4, 0}}) {
        ASSERT_EQ(run(c.call), "");
        EXPECT_EQ(seq->loopStart, c.start) << c.call;
        EXPECT_EQ(seq->loopEnd, c.end) << c.call;
        EXPECT_EQ(seq->loopCount, c.count) << c.call;
    }
}

TEST_F(SoundSequenceTest, NotesInAndOut)
{
    // Step 5 holds two notes and step 7 none, to cover both duplicates and gaps.
    ASSERT_EQ(run("t = quorvane.sound.track.new()"
                  " for _, s in ipairs({1, 5, 5, 6, 8, 9}) do t:addNote(s, 60 + s, 1) end"
                  " function steps(list) local out = {} for i, n in ipairs(list) do out[i] = n.step end"
                  " return table.concat(out, ',') end"),
              "");
    struct Case {
        const char* call;
        const char* steps;
    };
    // With one argument just the notes at that step are listed, with two the range includes both
    // ends, and with none the whole track is. A gap gives an empty table, and an end past the last
    // note is allowed.
    for (const Case& c : {Case{"t:getNotes(5)", "5,5"}, Case{"t:getNotes(5, 8)", "5,5,6,8"},
                          Case{"t:getNotes()", "1,5,5,6,8,9"}, Case{"t:getNotes(1)", "1"},
                          Case{"t:getNotes(7)", ""}, Case{"t:getNotes(9, 100)", "9"}}) {
        ASSERT_EQ(run(std::string("result = steps(") + c.call + ")"), "") << c.call;
        lua_getglobal(L, "result");
        // The string belongs to the Lua state, so it is compared before the pop.
        EXPECT_STREQ(lua_tostring(L, -1), c.steps) << c.call;
        lua_pop(L, 1);
    }
    // The chunks share u and depend on their order. A note table without a velocity gives 0, while
    // separate arguments default to 1. Adding the same note twice keeps both, and removeNote()
    // takes out one of them. When setNotes() meets a bad entry it raises, but the notes before it
    // stay and those after it are not added.
    expectErrors({
        {"u = quorvane.sound.track.new() u:addNote({step = 2, length = 3, note = 'A4'})", ""},
        {"local n = u:getNotes()[1] assert(n.step == 2 and n.length == 3 and n.note == 69 and n.velocity == 0)", ""},
        {"u:clearNotes() u:addNote(1, 'C4', 4)", ""},
        {"local n = u:getNotes()[1] assert(n.note == 60 and n.length == 4 and n.velocity == 1)", ""},
        {"u:addNote(1, 'C4', 4, 0.5) u:removeNote(1, 60) assert(#u:getNotes() == 1)", ""},
        {"u:addNote({step = 1, note = 60})", "value required for 'length' key"},
        {"u:addNote({length = 1})", "value required for 'step' key"},
        {"u:addNote(1, true, 1)", "note name or MIDI note number"},
        {"u:setNotes({{step = 1, length = 2, note = 62}, 'x', {step = 3, length = 1, note = 64}})",
         "expected note table"},
        {"local n = u:getNotes() assert(#n == 1 and n[1].note == 62)", ""},
        {"u:setInstrument(5)", "instrument or synth"},
    });
}

TEST_F(SoundSequenceTest, APlayingSequenceIsPinnedOnceAndItsFinishIsDeliveredOnce)
{
    // The weak table lets the test watch s without keeping it alive. Both callbacks raise the same
    // counter, so a total of 1 shows that two play() calls still lead to a single finish.
    ASSERT_EQ(run("finished = 0 s = quorvane.sound.sequence.new() s:addTrack():addNote(1, 60, 1000)"
                  " weak = setmetatable({}, {__mode = 'v'}) weak.s = s"
                  " s:play(function(seq) assert(rawequal(seq, weak.s)) finished = finished + 1 end)"
                  " s:play(function(seq) finished = finished + 1 end)"
                  " assert(s:isPlaying()) s:stop() assert(not s:isPlaying()) s = nil"),
              "");
    // Lua holds no strong reference of its own now, so the sequence lives by its pin, which lasts
    // past stop() until the finish is delivered.
    EXPECT_FALSE(collected("s"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(integer("finished"), 1);
    // Delivery released the pin; had the second play() added another, the sequence would still be
    // alive here.
    EXPECT_TRUE(collected("s"));
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(integer("finished"), 1);
}

TEST_F(SoundSequenceTest, ASynthTrackPlaysAndTheEndReachesTheGame)
{
    // At 100 steps a second the two-step note lasts 20 ms, or 882 frames, and a release of 0 adds
    // no tail. The track wraps the synth in an instrument, so getInstrument() returns that wrapper
    // and not syn.
    ASSERT_EQ(run("syn = quorvane.sound.synth.new(quorvane.sound.kWaveSquare) syn:setRelease(0)"
                  " s = quorvane.sound.sequence.new() s:setTempo(100) t = s:addTrack() t:setInstrument(syn)"
                  " t:addNote(1, 'A4', 2) done = false s:play(function() done = true end)"
                  " assert(t:getInstrument() ~= syn)"),
              "");
    // These blocks are kept so the sound can be examined; render() throws its output away and
    // serves to carry the sequence past its end.
    const audiotest::Render r = audiotest::renderBlocks(8);
    EXPECT_FALSE(silent(r));
    render(16);
    EXPECT_EQ(run("assert(not s:isPlaying())"), "");
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(run("assert(done)"), "");
    // Wrapped once: the same instrument stays, and the synth cannot join a
    // second one.
    expectErrors({
        {"local i = t:getInstrument() t:setInstrument(i) assert(rawequal(t:getInstrument(), i))", ""},
        {"quorvane.sound.track.new():setInstrument(syn)",
         "synths may only be in one instrument or channel at a time"},
    });
}

}  // namespace
