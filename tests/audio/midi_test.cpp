// The MIDI file loader over files written by the test's own writer: tracks
// per format, notes and their lengths, controllers, pitch bends and the
// pitch-bend range, tempo, running status, long meta and system-exclusive
// events, and a table of broken files that fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/filesys.h"
#include "base/mem.h"
#include "platform_double.h"
#include "sequence_fixture.h"
#include "smf_writer.h"

using namespace audiotest;

namespace {

// Writes small MIDI files into a temporary folder, loads them into a sequence and compares the
// tracks, notes and events that result. The load helper saves the bytes under the folder that the
// working path names, so the loader finds them by bare file name; notes and events then read the
// sequence back as lists. A sequence that has tracks refuses a load, so tests that load several
// files deinitialise and initialise it in between. Instruments belong to the fixture and outlive
// the sequence's use of them.
class MidiTest : public AudioTest {
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        qvtest::useDiskFolder(disk.path());
        // Needed by load, whose output stream creates files but no folders.
        std::filesystem::create_directories(disk / "Games/T.qvx");
        ASSERT_EQ(sd_setWorkingPath("/Games/T.qvx/"), 0);
        SoundSequence_init(&seq);
    }
    void TearDown() override
    {
        // Playback stops first, then the sequence goes, and only then the instruments its tracks
        // may point to.
        SoundLib_stopSequence(&seq);
        SoundSequence_deinit(&seq);
        instruments.clear();
        sd_setWorkingPath("/");
        AudioTest::TearDown();
    }
    int load(const smf::Bytes& bytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the loader opens it. Opening also empties the file, so nothing of a
        // longer earlier song remains.
        std::ofstream(disk / "Games/T.qvx/song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return SoundSequence_loadFromFile(&seq, "song.mid");
    }
    SequenceTrack* track(int i) { return SoundSequence_getTrackAtIndex(&seq, i); }
    struct Note {
        uint32_t step, length;
        float note, velocity;
        // Compares floats exactly, so expected velocities are written as the same division, such
        // as 64 / 127.0f.
        bool operator==(const Note&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& os, const Note& n)
    {
        return os << "{" << n.step << ", " << n.length << ", " << n.note << ", " << n.velocity << "}";
    }
    std::vector<Note> notes(int i)
    {
        std::vector<Note> all;
        Note n;
        // The getter returns 0 past the last note, which ends the loop.
        for (int k = 0; SequenceTrack_getNoteAtIndex(track(i), k, &n.step, &n.length, &n.note, &n.velocity); ++k)
            all.push_back(n);
        return all;
    }
    std::vector<std::pair<uint32_t, float>> events(ControlSignal* s)
    {
        std::vector<std::pair<uint32_t, float>> all;
        // A null signal gives an empty list.
        for (int i = 0; s != nullptr && i < s->count; ++i) all.push_back({s->events[i].step, s->events[i].value});
        return all;
    }
    RecordingInstrument& instrument()
    {
        // Held by pointer, so the address given to a track stays valid when the vector grows.
        instruments.push_back(std::make_unique<RecordingInstrument>());
        return *instruments.back();
    }

    qvtest::TempDir disk;
    SoundSequence seq;
    std::vector<std::unique_ptr<RecordingInstrument>> instruments;
};

TEST_F(MidiTest, FormatZeroPutsEachChannelOnItsTrack)
{
    smf::Track t;
    t.noteOn(0, 0, 60, 127).noteOn(0, 9, 36, 127).noteOff(96, 0, 60).noteOff(0, 9, 36).noteOn(0, 9, 38, 127).end(48);
    ASSERT_EQ(load(smf::file(0, 96, {t})), 1);
    ASSERT_EQ(SoundSequence_getTrackCount(&seq), 16);
    EXPECT_EQ(notes(0), (std::vector<Note>{{0, 96, 60, 1}}));
    // Note 38 is never closed and keeps length 1.
    EXPECT_EQ(notes(9), (std::vector<Note>{{0, 96, 36, 1}, {96, 1, 38, 1}}));
    for (int i = 0; i < 16; ++i) {
        ASSERT_NE(track(i), nullptr);
        if (i != 0 && i != 9) EXPECT_EQ(track(i)->noteCount, 0) << "track " << i;
    }
    // Note 36 closes at tick 96 before 38 opens at the same tick, so the two never count as open
    // together.
    EXPECT_EQ(track(9)->mostOpenNotes, 1);
    // The unclosed note covers step 96 and ends at 97; the end event at tick 144 adds nothing.
    EXPECT_EQ(SoundSequence_getLength(&seq), 97u);
}

TEST_F(MidiTest, FormatOneHasATrackPerChunkAndTheTempoAtTickZero)
{
    smf::Track tempo, a, b;
    tempo.tempo(0, 500000).end();
    a.noteOn(0, 0, 60, 64).noteOn(240, 0, 64, 64).noteOff(240, 0, 60).noteOff(0, 0, 64).end();
    b.noteOn(480, 1, 48, 127).noteOff(480, 1, 48).end();
    ASSERT_EQ(load(smf::file(1, 480, {tempo, a, b})), 1);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 3);
    EXPECT_EQ(SoundSequence_getTempo(&seq), 960.0f);  // 120 quarters a minute x 480 ticks / 60
    EXPECT_EQ(track(0)->noteCount, 0);
    EXPECT_EQ(notes(1), (std::vector<Note>{{0, 480, 60, 64 / 127.0f}, {240, 240, 64, 64 / 127.0f}}));
    // Both notes sound from tick 240 to 480.
    EXPECT_EQ(track(1)->mostOpenNotes, 2);
    EXPECT_EQ(notes(2), (std::vector<Note>{{480, 480, 48, 1}}));

    // Played: tick 480 is frame 22050 at 960 steps a second.
    RecordingInstrument& inst = instrument();
    SequenceTrack_setInstrument(track(2), &inst.inst);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    // 180 blocks are 46080 frames, enough to pass the note-off at tick 960, frame 44100.
    MarkedFrames m = marks(renderBlocks(180));
    EXPECT_EQ(m.on, (std::vector<uint32_t>{22050}));
    EXPECT_EQ(m.off, (std::vector<uint32_t>{44100}));
}

TEST_F(MidiTest, TempoAfterTickZeroIsIgnored)
{
    smf::Track t;
    t.noteOn(0, 0, 60, 100).tempo(10, 250000).noteOff(10, 0, 60).end();
    ASSERT_EQ(load(smf::file(1, 480, {t})), 1);
    // 16 is the tempo of a sequence that was given none. The skipped event would have made it 240
    // quarters a minute x 480 / 60 = 1920.
    EXPECT_EQ(SoundSequence_getTempo(&seq), 16.0f);
}

TEST_F(MidiTest, RegisteredParameterZeroSetsThePitchBendRange)
{
    smf::Track t;
    t.controller(0, 0, 101, 0).controller(0, 0, 100, 0).controller(0, 0, 6, 2).controller(0, 0, 38, 50).end();
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    // Controllers 101 and 100 select parameter 0/0; then 6 gives whole semitones and 38
    // hundredths, so 2 + 50 / 100.
    EXPECT_FLOAT_EQ(track(0)->pitchBendRange, 2.5f);
    EXPECT_EQ(SequenceTrack_getControlSignalCount(track(0)), 0);  // no signals for 100, 101, 6, 38
    RecordingInstrument& inst = instrument();
    SequenceTrack_setInstrument(track(0), &inst.inst);
    // Attaching an instrument after the load passes the track's range on to it.
    EXPECT_FLOAT_EQ(inst.inst.pitchBendRange, 2.5f);

    // Another parameter selected: data entry is ignored. The selection
    // carries over into the next file.
    SoundSequence_deinit(&seq);
    SoundSequence_init(&seq);
    smf::Track other;
    other.controller(0, 0, 101, 0).controller(0, 0, 100, 1).controller(0, 0, 6, 7).end();
    ASSERT_EQ(load(smf::file(1, 96, {other})), 1);
    // 2 is the range of a track that no data entry has changed.
    EXPECT_EQ(track(0)->pitchBendRange, 2.0f);
    SoundSequence_deinit(&seq);
    SoundSequence_init(&seq);
    smf::Track carried;
    // The first data entry comes before any selection in this file, so its outcome depends on the
    // file loaded just before; these loads cannot be reordered.
    carried.controller(0, 0, 6, 9).controller(0, 0, 100, 0).controller(0, 0, 6, 4).end();
    ASSERT_EQ(load(smf::file(1, 96, {carried})), 1);
    EXPECT_EQ(track(0)->pitchBendRange, 4.0f);  // 9 ignored under 0/1, 4 taken after 0/0
}

TEST_F(MidiTest, ControllersBecomeControlSignalEvents)
{
    smf::Track t;
    t.controller(0, 0, 7, 100).controller(24, 0, 7, 50).controller(0, 0, 10, 64).end();
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    ASSERT_EQ(SequenceTrack_getControlSignalCount(track(0)), 2);
    ControlSignal* volume = SequenceTrack_getSignalForController(track(0), 7, 0);
    ASSERT_NE(volume, nullptr);
    // Controller values stay in the 0 to 127 range of the file, while note velocities are divided
    // by 127.
    EXPECT_EQ(events(volume), (std::vector<std::pair<uint32_t, float>>{{0, 100}, {24, 50}}));
    EXPECT_EQ(events(SequenceTrack_getSignalForController(track(0), 10, 0)),
              (std::vector<std::pair<uint32_t, float>>{{24, 64}}));
}

TEST_F(MidiTest, PitchBendValues)
{
    smf::Track t;
    t.pitchBend(0, 0, 0x2000).pitchBend(10, 0, 0).pitchBend(10, 0, 0x3FFF).end();
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    // The 14-bit value has its centre at 8192: (value - 8192) / 8192 gives 0 for 0x2000, -1 for 0,
    // and 8191 / 8192 for 0x3FFF, just short of 1.
    EXPECT_EQ(events(track(0)->pitchBendSignal),
              (std::vector<std::pair<uint32_t, float>>{{0, 0.0f}, {10, -1.0f}, {20, 8191.0f / 8192.0f}}));
}

TEST_F(MidiTest, RunningStatusEndsAtAMetaEvent)
{
    smf::Track t;
    t.noteOn(0, 0, 60, 100)
        .event(0, {62, 100})  // running status
        .text(10, "cue")
        // No status after the meta event: 64 is passed over and 0x7F read
        // as the next delta.
        .event(0, {64, 0x7F, 0x90, 67, 100})
        .end();
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    // The last note's step adds up as 10 for the text, 0 for the next delta and 127 for the byte
    // 0x7F, which makes 137.
    EXPECT_EQ(notes(0), (std::vector<Note>{{0, 1, 60, 100 / 127.0f}, {0, 1, 62, 100 / 127.0f}, {137, 1, 67, 100 / 127.0f}}));
}

TEST_F(MidiTest, LongTextAndSystemExclusiveEventsAreSkippedWhole)
{
    smf::Track t;
    // 200 and 300 both exceed 127, so their lengths take two bytes in the file. Reading only one
    // would leave the loader inside the data and shift the note.
    t.text(0, std::string(200, 'x')).sysex(0, smf::Bytes(300, 0x11)).noteOn(5, 0, 60, 127).noteOff(5, 0, 60).end();
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    EXPECT_EQ(notes(0), (std::vector<Note>{{5, 5, 60, 1}}));
}

TEST_F(MidiTest, UnclosedNoteKeepsLengthOneAndAnOrphanOffReleases)
{
    smf::Track t;
    t.noteOn(0, 0, 60, 127).noteOff(10, 0, 72).end(10);
    ASSERT_EQ(load(smf::file(1, 96, {t})), 1);
    // The note-off for 72 finds no open note and is stored as an entry of its own, with length 0
    // and velocity 0.
    EXPECT_EQ(notes(0), (std::vector<Note>{{0, 1, 60, 1}, {10, 0, 72, 0}}));
}

TEST_F(MidiTest, SequenceWithTracksIsRefusedUnchanged)
{
    SequenceTrack* mine = SoundSequence_addTrack(&seq);
    smf::Track t;
    t.noteOn(0, 0, 60, 127).end();
    EXPECT_EQ(load(smf::file(1, 96, {t})), 0);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 1);
    // The refused load must leave the very same track in place, not an equal new one.
    EXPECT_EQ(track(0), mine);
    EXPECT_EQ(mine->noteCount, 0);
}

TEST_F(MidiTest, FormatTwoChannelEventsHaveNoTrack)
{
    smf::Track t;
    t.noteOn(0, 0, 60, 127).noteOff(5, 0, 60).pitchBend(0, 0, 0).end();
    // Empties the list, so that only reports from this load are compared.
    qvtest::clearNullChecks();
    EXPECT_EQ(load(smf::file(2, 96, {t})), 1);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 0);
    std::vector<std::string> reports;
    for (const auto& c : qvtest::nullChecks()) reports.push_back(c.function + "/" + c.argument);
    // No track exists for these events, so each call gets a null track and reports it, in file
    // order. The load still succeeds.
    EXPECT_EQ(reports, (std::vector<std::string>{"noteOn/track", "noteOff/track", "SequenceTrack_getPitchBendSignal/track"}));
}

// Writes a 32-bit value with the highest byte first, as MIDI files store lengths. The bytes are
// taken by value, so the caller's file stays as it was.
smf::Bytes withU32At(smf::Bytes b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return b;
}

smf::Bytes cat(std::initializer_list<smf::Bytes> parts)
{
    smf::Bytes all;
    for (const smf::Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(MidiTest, BrokenFiles)
{
    smf::Track one;
    one.noteOn(0, 0, 60, 127).noteOff(10, 0, 60).end();
    smf::Track tempo0, tempoOK;
    tempo0.tempo(0, 0).end();
    tempoOK.tempo(0, 500000).end();
    const smf::Bytes good = smf::file(1, 96, {one});
    smf::Bytes badMagic = good;
    badMagic[3] = 'x';
    // Offset 4 is the length field of the header chunk, after its four-letter name.
    smf::Bytes shortHeader = withU32At(good, 4, 5);
    // The header promises one track and two follow; the first has been built when the surplus one
    // is met.
    smf::Bytes extraChunk = cat({smf::header(1, 1, 96), smf::chunk("MTrk", one.data), smf::chunk("MTrk", one.data)});
    smf::Track longDelta;
    // After a complete note-on comes a delta of five bytes, 0x81 0x80 0x80 0x80 0x00, while the
    // format allows at most four.
    longDelta.data = {0x00, 0x90, 60, 127, 0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0};
    smf::Bytes pastEnd = smf::file(1, 96, {one});
    // The header chunk takes 14 bytes and the track's name 4, so its length field is at 18. It now
    // claims 100 bytes more than the file has.
    pastEnd = withU32At(pastEnd, 18, static_cast<uint32_t>(one.data.size() + 100));
    smf::Bytes otherChunkPastEnd = cat({smf::header(1, 1, 96), withU32At(smf::chunk("XTRA", {1, 2}), 4, 1000)});
    // The first chunk ends before the velocity byte. The header promises two tracks, but only one
    // is expected, so loading stops at the fault.
    smf::Bytes cutEvent = cat({smf::header(1, 2, 96), smf::chunk("MTrk", {0x00, 0x90, 60}), smf::chunk("MTrk", one.data)});
    // The two bytes beyond the usual six must be skipped to find the track chunk.
    smf::Bytes longHeader = cat({smf::chunk("MThd", {0, 1, 0, 1, 0, 96, 0xAB, 0xCD}), smf::chunk("MTrk", one.data)});
    smf::Bytes truncatedHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
    smf::Bytes trailing = cat({good, {'M', 'T'}});

    struct Case {
        const char* name;
        smf::Bytes bytes;
        int result;
        int tracks;
        float tempo;
    };
    const Case cases[] = {
        {"wrong magic", badMagic, 0, 0, 16},
        {"header below 6 bytes", shortHeader, 0, 0, 16},
        {"one track chunk too many", extraChunk, 0, 1, 16},
        {"five-byte delta", smf::file(1, 96, {longDelta}), 0, 1, 16},
        {"chunk length past the file end", pastEnd, 0, 1, 16},
        {"other chunk past the file end", otherChunkPastEnd, 0, 0, 16},
        {"event cut by its chunk's end", cutEvent, 0, 1, 16},
        {"division 0", smf::file(1, 0, {tempoOK}), 1, 1, 16},
        {"tempo 0", smf::file(1, 96, {tempo0}), 1, 1, 16},
        {"header longer than 6 bytes", longHeader, 1, 1, 16},
        // The short format reads as 0: the format-0 tracks are made.
        {"truncated header", truncatedHeader, 0, 16, 16},
        {"bytes after the last chunk", trailing, 0, 1, 16},
        {"empty file", {}, 0, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundSequence_deinit(&seq);
        SoundSequence_init(&seq);
        EXPECT_EQ(load(c.bytes), c.result);
        EXPECT_EQ(SoundSequence_getTrackCount(&seq), c.tracks);
        // Each row expects 16, the tempo of a new sequence: a division or tempo of 0 loads without
        // changing it.
        EXPECT_EQ(SoundSequence_getTempo(&seq), c.tempo);
    }
    // The tracks built before the fault stay, notes and all.
    SoundSequence_deinit(&seq);
    SoundSequence_init(&seq);
    EXPECT_EQ(load(pastEnd), 0);
    EXPECT_EQ(notes(0), (std::vector<Note>{{0, 10, 60, 1}}));
    SoundSequence_deinit(&seq);
    SoundSequence_init(&seq);
    EXPECT_EQ(SoundSequence_loadFromFile(&seq, "missing.mid"), 0);
    EXPECT_EQ(SoundSequence_getTrackCount(&seq), 0);
}

}  // namespace
