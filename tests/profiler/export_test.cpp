// The sampler's export, pressed as a user presses it: the file for each
// target and view, written over an existing file of another encoding, and
// the error box. The run under a German locale shows the numbers keep
// their decimal point.
#include <wx/button.h>
#include <wx/radiobut.h>

#include <fstream>
#include <sstream>

#include "SamplerTimeline.h"
#include "qvButton.h"
#include "profiler_fixture.h"
#include "sampler_window_fixture.h"

namespace {

// Drives the real sampler window: a test adds samples, clicks the export button and compares the
// written file byte for byte with the expected text. The answer to the save dialog is queued
// before the click, because the dialog runs inside it. The window's view and target decide whether
// the call tree, the sample list or the C samples are written. Shares must have been computed
// before a call tree is exported, either by the window's timer or by UpdatePercentages.
class SamplerExportTest : public proftest::SamplerWindowTest {
protected:
    void SetUp() override
    {
        SamplerWindowTest::SetUp();
        Open();
    }

    // Presses the export button and answers the save dialog with path.
    void Export(const std::string& path, int answer = wxID_OK)
    {
        // Without a queued answer the dialog would be answered with OK and no path from the test.
        proftest::queuedAnswers().push_back({answer, path});
        Click(frame->exportButton);
    }

    static std::string Read(const std::string& path)
    {
        // Binary mode keeps line ends and any byte order mark as they are on disk. A file that
        // cannot be opened also reads as an empty string.
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
};

TEST_F(SamplerExportTest, TheCallTreeIsWrittenDepthFirstWithItsShares)
{
    frame->AddLuaTrace(proftest::makeSample(1000, {"inner@main.lua:3", "outer@main.lua:9"}));
    qvtest::PumpFor(1300);  // the window's timer computes the shares
    const std::string path = temp / "tree.txt";
    Export(path);
    // The second figure counts samples whose path ends in that row. The one path ends at "outer",
    // so "inner" has 0.00% there. A tab in front marks each level.
    EXPECT_EQ(Read(path), "100.00%\t0.00%\tinner\tmain.lua:3\n\t100.00%\t100.00%\touter\tmain.lua:9\n");
}

TEST_F(SamplerExportTest, TheSampleListHoldsEverySampleWhateverTheSelection)
{
    Click(frame->samplesRadio);
    ASSERT_FALSE(frame->treeView);
    for (int i = 1; i <= 3; ++i) {
        // The last two arguments are the frame time and GC time seen in the expected text. "main@"
        // has a name but no file, which leaves a bare tab at the end of its line.
        LuaSample* s = proftest::makeSample(1000 * i, {"update@main.lua:12", "main@"}, 16, 2);
        s->frame = 5;
        frame->AddLuaTrace(s);
    }
    frame->timeline->m_startIndex = 0;
    // The indexes differ while both times are 1000, which selects exactly the first sample. The
    // export still has to list all three.
    frame->timeline->m_endIndex = 1;
    frame->timeline->m_startTime = 1000;
    frame->timeline->m_endTime = 1000;
    frame->RefreshLuaSamples();
    ASSERT_EQ(frame->samplesInRange.size(), 1u);
    const std::string path = temp / "list.txt";
    Export(path);
    std::string expected;
    for (int i = 1; i <= 3; ++i)
        expected += "time:" + std::to_string(1000 * i) + "\tframe:5\tframetime:16\tgctime:2\nstack:\n\tupdate\tmain.lua:12\n\tmain\t\n";
    EXPECT_EQ(Read(path), expected);
}

TEST_F(SamplerExportTest, CSamplesAreWrittenPerTaskFunctionAndLine)
{
    proftest::SymbolFixture symbols(temp.path());
    ASSERT_TRUE(symbols.ok);
    SamplerFrame::resourcesDirOverride = wxString::FromUTF8(symbols.database);
    Choose(frame->targetChoice, 2);
    ASSERT_TRUE(frame->OpenSymbolDB());
    // idle: 25 of 100; its "first" splits 3 and 1 over two lines.
    for (int i = 0; i < 3; ++i) frame->RecordCSample("0x10000000", "idle");
    frame->RecordCSample("0x10000004", "idle");
    for (int i = 0; i < 21; ++i) frame->RecordCSample("0x1000000c", "idle");
    for (int i = 0; i < 75; ++i) frame->RecordCSample("0x1000000c", "main");
    ASSERT_EQ(frame->cSampleCount, 100u);
    EXPECT_EQ(CapsuleText(), "100");
    const std::string path = temp / "c.txt";
    Export(path);
    // The source path depends on where the fixture was built, so it is taken from a recorded
    // sample.
    const std::string name = frame->taskSamples.at("idle").begin()->second->fileName.utf8_string();
    EXPECT_EQ(Read(path), "25.00% idle\n"
                          "\t16.00%\tfirst\n"
                          "\t\t75.00%\t" + name + ":9\n"
                          "\t\t25.00%\t" + name + ":10\n"
                          "\t84.00%\tsecond\n"
                          "\t\t100.00%\t" + name + ":17\n"
                          "75.00% main\n"
                          "\t100.00%\tsecond\n"
                          "\t\t100.00%\t" + name + ":17\n");
}

TEST_F(SamplerExportTest, AnExistingUTF16FileIsReplacedByUTF8Lines)
{
    const std::string path = temp / "old.txt";
    {
        std::ofstream out(path, std::ios::binary);
        // A hex escape takes in every hex digit that follows, so the character after \xFEFF must
        // not be one; the "o" of "old" ends it.
        const char16_t text[] = u"\xFEFFold line \x00E9 one\nold line two\n";
        // The subtraction leaves out the terminating null, which sizeof counts.
        out.write(reinterpret_cast<const char*>(text), sizeof text - sizeof(char16_t));
    }
    frame->AddLuaTrace(proftest::makeSample(1000, {"caf\xC3\xA9@main.lua:3"}));
    // Computes the shares at once instead of waiting for the timer.
    frame->UpdatePercentages();
    Export(path);
    EXPECT_EQ(Read(path), "100.00%\t100.00%\tcaf\xC3\xA9\tmain.lua:3\n");
}

TEST_F(SamplerExportTest, NothingCollectedWritesAnEmptyFileAndCancelWritesNothing)
{
    const std::string empty = temp / "empty.txt";
    Export(empty);
    // Checked first, since Read gives an empty string for a missing file too.
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(Read(empty), "");
    const std::string cancelled = temp / "cancelled.txt";
    Export(cancelled, wxID_CANCEL);
    EXPECT_FALSE(std::filesystem::exists(cancelled));
}

TEST_F(SamplerExportTest, AFileThatCannotBeWrittenShowsTheSaveError)
{
    frame->AddLuaTrace(proftest::makeSample(1000, {"update@main.lua:3"}));
    Export("/proc/samples.txt");  // no one creates files there, root included
    EXPECT_TRUE(SawDialog("Save Error"));
    // A failed export must not cost the user the collected samples.
    EXPECT_EQ(frame->samples.size(), 1u);
}

}  // namespace
