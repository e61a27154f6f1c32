// Lua stack texts parsed into samples, the time correction, the selection
// and the sample limit.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "SamplerTimeline.h"
#include "profiler_fixture.h"

using proftest::CountingCollection;

namespace {

// Feeds stack texts and ready-made samples to a CountingCollection and checks what is stored, what
// is shown and when sampling is told to stop. ReceiveLuaTrace parses a header and its frame lines,
// corrects the time and stores the sample, which is then shown if it lies in the timeline's
// selection. A test sets that selection directly on the timeline and must call RefreshLuaSamples
// for the shown samples to be rebuilt from the stored ones. Shares follow separately: a live
// sample just marks them stale until UpdatePercentages or a refresh. The time correction carries
// over from one text to the next, so the order of calls within a test matters.
struct ParseCase {
    const char* name;
    const char* text;
    // When false, the fields and the frame count below are not looked at.
    bool added;
    // In header order: time, frame, frame time, GC time, GC state, total bytes, GC estimate.
    int64_t fields[7];
    size_t frames;
};

// The header needs seven whole numbers, none of them negative; an eighth may follow and may be
// negative, as -12 shows. A carriage return inside the header separates numbers like a blank and
// does not end the line. The overflowing value has twenty digits, while the largest 64-bit integer
// has nineteen. At least one frame line must follow, and blank lines do not count as frames.
const ParseCase kParseCases[] = {
    {"SimulatorsEightNumbers", "1000 5 16 2 8 40000 39000 -12\nmain.lua:3 Fupdate\n", true,
     {1000, 5, 16, 2, 8, 40000, 39000}, 1},
    {"SevenNumbersOneFrame", "1000 5 16 2 8 40000 39000\nmain.lua:3 Fupdate\n", true,
     {1000, 5, 16, 2, 8, 40000, 39000}, 1},
    {"TabsAndCarriageReturns", "1000\t5 16\r2 8  40000 39000\r\nmain.lua:3 Fupdate\nC", true,
     {1000, 5, 16, 2, 8, 40000, 39000}, 2},
    {"BlankLinesAnywhere", "\n\n1000 5 16 2 8 40000 39000\n\nmain.lua:3 Fupdate\n\n\nC\n\n", true,
     {1000, 5, 16, 2, 8, 40000, 39000}, 2},
    {"PlusSign", "+1000 5 16 2 8 40000 39000\nC\n", true, {1000, 5, 16, 2, 8, 40000, 39000}, 1},
    {"DigitsThenLetter", "1000 5 16 2 8 40000 12a\nmain.lua:3 Fupdate\n", false, {}, 0},
    {"SixTokens", "1000 5 16 2 8 40000\nmain.lua:3 Fupdate\n", false, {}, 0},
    {"Overflow", "99999999999999999999 5 16 2 8 40000 39000\nC\n", false, {}, 0},
    {"DoubleSign", "+-1000 5 16 2 8 40000 39000\nC\n", false, {}, 0},
    {"NegativeField", "1000 5 16 2 -8 40000 39000\nC\n", false, {}, 0},
    {"HeaderWithoutFrames", "1000 5 16 2 8 40000 39000\n\n", false, {}, 0},
    {"Empty", "", false, {}, 0},
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, HeaderAndFrames)
{
    const ParseCase& c = GetParam();
    CountingCollection collection;
    collection.ReceiveLuaTrace(wxString::FromUTF8(c.text), false);
    // Asserted rather than expected, since samples[0] is read below and must exist.
    ASSERT_EQ(collection.samples.size(), c.added ? 1u : 0u);
    EXPECT_EQ(collection.counts, c.added ? 1 : 0);
    if (!c.added) return;
    const LuaSample& s = *collection.samples[0];
    const int64_t got[7] = {s.time, s.frame, s.frameTime, s.gcTime, s.gcState, s.totalBytes, s.gcEstimate};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], c.fields[i]) << "field " << i;
    EXPECT_EQ(s.stack.size(), c.frames);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(LuaTrace, ParseTable, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

wxString trace(int64_t time, const char* frame = "main.lua:3 Fupdate")
{
    // The cast matches %lld on platforms where int64_t is a plain long.
    return wxString::Format("%lld 1 16 2 0 1000 900\n%s\n", (long long)time, frame);
}

TEST(LuaTraceTime, AClockThatStartsAgainContinuesTheTimeLine)
{
    CountingCollection collection;
    // 10 lies behind 2000, so the last time becomes the offset: 10 + 2000 = 2010. The offset stays
    // in force, so 20 becomes 2020.
    for (int64_t t : {1000, 2000, 10, 20}) collection.ReceiveLuaTrace(trace(t), false);
    ASSERT_EQ(collection.samples.size(), 4u);
    EXPECT_EQ(collection.samples[2]->time, 2010);
    EXPECT_EQ(collection.samples[3]->time, 2020);
}

TEST(LuaTraceTime, ARefusedHeaderHasAlreadyMovedTheCorrection)
{
    CountingCollection collection;
    collection.ReceiveLuaTrace(trace(2000), false);
    collection.ReceiveLuaTrace("10 1 16 -2 0 1000 900\nC\n", false);  // refused: negative GC time
    EXPECT_EQ(collection.samples.size(), 1u);
    // The time is corrected before the other fields are judged, so the refused text still leaves
    // its offset and its corrected time 10 + 2000 behind.
    EXPECT_EQ(collection.timeOffset, 2000);
    EXPECT_EQ(collection.lastSampleTime, 2010);
    // 5 + 2000 is behind 2010: the correction moves again.
    collection.ReceiveLuaTrace(trace(5), false);
    ASSERT_EQ(collection.samples.size(), 2u);
    // The offset becomes the last time, 2010, and 5 + 2010 gives 2015.
    EXPECT_EQ(collection.samples[1]->time, 2015);
}

TEST(LuaTraceSource, ADeviceTextCountsOnlyWhileItsTraceRuns)
{
    CountingCollection collection;
    // The second argument marks a text from the device, which is dropped while no device trace
    // runs.
    collection.ReceiveLuaTrace(trace(1000), true);
    EXPECT_TRUE(collection.samples.empty());
    collection.deviceTraceRunning = true;
    collection.ReceiveLuaTrace(trace(1000), true);
    EXPECT_EQ(collection.samples.size(), 1u);
}

TEST(LuaTraceSource, TheFrameLinesKeepTheirOrder)
{
    CountingCollection collection;
    // The innermost frame comes first. A line ending in M carries no function name and is shown as
    // "main chunk".
    collection.ReceiveLuaTrace("1 1 16 2 0 1000 900\nmain.lua:7 Finner\nmain.lua:2 Fouter\nmain.lua:9 M\n", false);
    ASSERT_EQ(collection.samples.size(), 1u);
    const auto& stack = collection.samples[0]->stack;
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0]->text, "main.lua:7 Finner");
    EXPECT_EQ(stack[1]->text, "main.lua:2 Fouter");
    EXPECT_EQ(stack[2]->name, "main chunk");
}

// --- Selection ---------------------------------------------------------------

class Selection : public ::testing::Test {
protected:
    // Both windows are made with new and never deleted here: Destroy in TearDown removes the
    // frame, and the timeline goes with it as its child.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "selection");
    SamplerTimeline* timeline = new SamplerTimeline(frame, wxID_ANY, "Timeline");
    CountingCollection collection;

    void SetUp() override
    {
        collection.timeline = timeline;
        // The timeline gets the address of the collection's own vector, so it sees later samples
        // without being set again.
        timeline->SetSamples(&collection.samples);
    }
    void TearDown() override { frame->Destroy(); }
};

TEST_F(Selection, BothEndsAreInsideAndANewerSampleIsStoredButNotShown)
{
    for (int64_t t : {1000, 2000, 2500, 3000}) collection.ReceiveLuaTrace(trace(t), false);
    // Indexes and times are both set, as a selection counts only when its indexes differ. The
    // range 2000 to 3000 holds 2000, 2500 and 3000.
    timeline->m_startIndex = 1;
    timeline->m_endIndex = 3;
    timeline->m_startTime = 2000;
    timeline->m_endTime = 3000;
    collection.RefreshLuaSamples();
    EXPECT_EQ(collection.samplesInRange.size(), 3u);

    // A time equal to the end of the selection is still inside; 3001 is past it and is stored
    // without being shown.
    collection.ReceiveLuaTrace(trace(3000), false);
    collection.ReceiveLuaTrace(trace(3001), false);
    EXPECT_EQ(collection.samples.size(), 6u);
    ASSERT_EQ(collection.samplesInRange.size(), 4u);
    EXPECT_EQ(collection.samplesInRange.back()->time, 3000);
    EXPECT_TRUE(collection.percentagesStale);
    // The tree holds only the shown samples.
    collection.UpdatePercentages();
    ASSERT_EQ(collection.callTreeModel->Roots().size(), 1u);
    // Four of the six stored samples are shown, and all four share one root. Its total is 4 / 4,
    // so the shares are taken from the shown samples.
    EXPECT_EQ(collection.callTreeModel->Roots()[0]->m_count, 4u);
    EXPECT_FLOAT_EQ(collection.callTreeModel->Roots()[0]->m_total, 1.0f);
}

TEST_F(Selection, WithoutASelectionEverySampleIsShownAndSwitchingViewsShowsTheSameSamples)
{
    for (int64_t t : {1000, 2000, 3000}) collection.ReceiveLuaTrace(trace(t), false);
    timeline->m_startTime = 2000;  // times without differing indexes: no selection
    timeline->m_endTime = 2000;
    collection.RefreshLuaSamples();
    EXPECT_EQ(collection.samplesInRange.size(), 3u);

    // The flag decides which model a refresh fills, so each switch of view needs a refresh after
    // it.
    collection.treeView = false;
    collection.RefreshLuaSamples();
    EXPECT_EQ(collection.samplesModel->Rows().size(), 3u);
    EXPECT_EQ(collection.listRefreshes, 1);
    collection.treeView = true;
    collection.RefreshLuaSamples();
    EXPECT_EQ(collection.callTreeModel->Roots()[0]->m_count, 3u);
    EXPECT_FALSE(collection.percentagesStale);
}

// --- Limit --------------------------------------------------------------------

TEST(SampleLimit, TheHundredThousandthSampleIsStoredAndStopsSampling)
{
    // Collects the log lines from here on, so it has to exist before the limit is reached.
    proftest::LogLines log;
    CountingCollection collection;
    // Starting at 1 and ending below the limit stores 99,999 samples, one short of stopping.
    for (size_t i = 1; i < LuaSampleCollection::kSampleLimit; ++i)
        collection.AddLuaTrace(proftest::makeSample(int64_t(i), {"update"}));
    EXPECT_EQ(collection.stops, 0);
    collection.AddLuaTrace(proftest::makeSample(100000, {"update"}));
    EXPECT_EQ(collection.samples.size(), 100000u);
    EXPECT_EQ(collection.stops, 1);
    EXPECT_EQ(collection.counts, 100000);
    // A text of the same batch is kept and stops again.
    collection.ReceiveLuaTrace(trace(100001), false);
    // The limit is no cap on storage: each sample that arrives at or above it is kept, asks for a
    // stop and logs the message again.
    EXPECT_EQ(collection.samples.size(), 100001u);
    EXPECT_EQ(collection.stops, 2);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "Sample limit reached.");
}

}  // namespace
