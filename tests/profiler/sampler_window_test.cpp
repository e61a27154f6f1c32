// The sampler window through a user's hands: its target, the Sample toggle
// on a real Lua game and on the fake device, the views and options of each
// target, the count capsule, and a device going away during a trace.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>

#include <chrono>

#include "SamplerTimeline.h"
#include "busy_game.h"
#include "profiler_fixture.h"
#include "sampler_window_fixture.h"

namespace {

using proftest::SamplerWindowTest;

// One Lua stack text as the device sends it: "~lt:", the header, frames,
// and an empty line ending the text.
std::string luaTraceLines(int time)
{
    // The last two newlines close the frame line and add the empty line, so two of these texts
    // joined together arrive as two samples.
    return "~lt:\n" + std::to_string(time) + " 5 16 2 8 40000 39000 0\nupdate main.lua:12\n\n";
}

TEST_F(SamplerWindowTest, AStoredTargetOutsideTheRangeOpensOnSimulatorLua)
{
    // The tests use targets 0 to 2, so 3 lies just above them and -1 just below.
    for (long stored : {3L, -1L}) {
        SCOPED_TRACE(stored);
        wxConfigBase::Get()->Write("/LastUsed/SamplerSource", stored);
        Open();
        EXPECT_EQ(frame->target, 0);
        EXPECT_EQ(frame->targetChoice->GetStringSelection(), "Simulator - Lua");
        EXPECT_TRUE(frame->timeline->IsShown());
        // Each round needs a new window, because the stored target is checked on opening. Clearing
        // the pointer keeps TearDown from destroying the same frame again.
        frame->Destroy();
        frame = nullptr;
        Settle();
    }
}

TEST_F(SamplerWindowTest, TheChosenTargetIsStoredForTheNextWindow)
{
    Open();
    Choose(frame->targetChoice, 2);
    // The default of -5 matches no target, so a missing entry fails the check instead of passing
    // as a stored 2.
    EXPECT_EQ(wxConfigBase::Get()->ReadLong("/LastUsed/SamplerSource", -5), 2);
    frame->Destroy();
    frame = nullptr;
    Settle();
    Open();
    EXPECT_EQ(frame->targetChoice->GetStringSelection(), "Device - C");
}

// Connect is not called here, so the window has a connection object but no device behind it. No
// answer is queued either, so the dialog ends with wxID_OK, and the button must still come back
// released.
TEST_F(SamplerWindowTest, DeviceLuaWithoutADeviceAsksToConnectAndStaysReleased)
{
    Open();
    Choose(frame->targetChoice, 1);
    Click(frame->sampleButton);
    EXPECT_TRUE(SawDialog("Connect Quorvane"));
    EXPECT_FALSE(frame->sampleButton->GetValue());
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Sample");
    EXPECT_FALSE(frame->deviceTraceRunning);
    EXPECT_TRUE(device.Received().empty());
}

TEST_F(SamplerWindowTest, SamplingARealGameCountsAndStoppingKeepsTheSamples)
{
    const std::string game = proftest::startOnDisk(temp / "Disk");
    ASSERT_EQ(sim_loadQVXAtPath(game.c_str()), 0);
    qv_setLocked(0);
    Open();
    Click(frame->sampleButton);
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Stop");
    ASSERT_NE(frame->samplerThread, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // Runs for at least 400 ms and on until three samples are in, but gives up five seconds after
    // that, so a sampler that delivers nothing fails the count check below instead of hanging the
    // test.
    while (std::chrono::steady_clock::now() < end || frame->samples.size() < 3) {
        // This thread has to do both jobs: sim_update runs the Lua code to be sampled, and the
        // pending events bring the samples to the window.
        ASSERT_EQ(sim_update(), 1);
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(2);
        if (std::chrono::steady_clock::now() > end + std::chrono::seconds(5)) break;
    }
    Click(frame->sampleButton);
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Sample");
    // The sampler thread must be gone before the runtime is stopped at the end of the test.
    EXPECT_EQ(frame->samplerThread, nullptr);
    ASSERT_GE(frame->samples.size(), 3u);
    EXPECT_EQ(CapsuleText(), std::to_string(frame->samples.size()));
    EXPECT_TRUE(frame->sampleCount->IsShown());
    EXPECT_FALSE(frame->callTreeModel->Roots().empty());

    // Stopping kept the samples; only Clear empties them, and the capsule is then hidden although
    // its text reads 0.
    Click(frame->clearButton);
    EXPECT_TRUE(frame->samples.empty());
    EXPECT_EQ(CapsuleText(), "0");
    EXPECT_FALSE(frame->sampleCount->IsShown());
    proftest::stopRuntime();
}

TEST_F(SamplerWindowTest, ATimelineSelectionOfThreeOfTenShowsThreeOverTen)
{
    Open();
    // The times run from 0 to 9000, so each sample starts one ninth of the strip after the one
    // before.
    for (int i = 0; i < 10; ++i) frame->AddLuaTrace(proftest::makeSample(1000 * i, {"update@main.lua:3"}));
    EXPECT_EQ(CapsuleText(), "10");
    // The pixels of samples 2 and 4 in the strip, dragged across.
    const int width = frame->timeline->GetClientSize().x;
    int from = -1, to = -1;
    // A pixel maps to the sample at or before its time. The scan keeps the first pixel of sample
    // 2, about two ninths across, and the last one of sample 4, just short of five ninths. A drag
    // between them covers samples 2, 3 and 4, which gives the 3 in "3/10".
    for (int x = 0; x < width; ++x) {
        const auto index = SamplerTimeline::IndexFromPoint(frame->samples, x, width);
        if (index && *index == 2 && from < 0) from = x;
        if (index && *index == 4) to = x;
    }
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from);
    const int y = frame->timeline->GetClientSize().y / 2;
    mouse.MoveTo(frame->timeline, wxPoint(from, y));
    mouse.Down();
    // The pointer stops halfway so that the timeline sees motion while the button is down; a press
    // and release without motion selects nothing.
    mouse.MoveTo(frame->timeline, wxPoint((from + to) / 2, y));
    mouse.MoveTo(frame->timeline, wxPoint(to, y));
    mouse.Up();
    mouse.Park();
    EXPECT_EQ(frame->samplesInRange.size(), 3u);
    EXPECT_EQ(CapsuleText(), "3/10");
}

TEST_F(SamplerWindowTest, ChangingTheTargetWhileTracingSendsStoptraceAndClears)
{
    Connect();
    Open();
    ASSERT_TRUE(StartTrace(1, "luatrace 10"));
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Stop");
    // Two complete texts go in together, and each must become a sample of its own.
    Feed(luaTraceLines(1000) + luaTraceLines(2000));
    ASSERT_EQ(frame->samples.size(), 2u);
    EXPECT_EQ(CapsuleText(), "2");

    // Drops the luatrace command, so the comparison below sees only what the change of target
    // sent.
    device.ClearReceived();
    Choose(frame->targetChoice, 2);
    ASSERT_TRUE(device.WaitForLines(1));
    // Comparing the whole list also shows that no new trace was started for the target just
    // chosen.
    EXPECT_EQ(device.Received(), std::vector<std::string>{"stoptrace"});
    EXPECT_TRUE(frame->samples.empty());
    EXPECT_FALSE(frame->deviceTraceRunning);
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Sample");
}

TEST_F(SamplerWindowTest, EachTargetShowsItsOwnViewsAndOptions)
{
    Open();
    Choose(frame->targetChoice, 2);
    EXPECT_FALSE(frame->timeline->IsShown());
    EXPECT_FALSE(frame->callTreeView->IsShown());
    EXPECT_FALSE(frame->sampleListView->IsShown());
    EXPECT_FALSE(frame->luaOptionsPanel->IsShown());
    EXPECT_TRUE(frame->symbolsChoice->IsShown());
    EXPECT_TRUE(frame->cOptionsPanel->IsShown());
    EXPECT_TRUE(frame->taskList->IsShown());
    EXPECT_TRUE(frame->cFunctionView->IsShown());

    Choose(frame->targetChoice, 0);
    EXPECT_TRUE(frame->callTreeView->IsShown());
    EXPECT_TRUE(frame->invertStackBox->IsEnabled());
    // The Lua target came up with the call tree. Switching to the list hides the tree and disables
    // the boxes for inverting the stack and separating by line.
    Click(frame->samplesRadio);
    EXPECT_FALSE(frame->treeView);
    EXPECT_TRUE(frame->sampleListView->IsShown());
    EXPECT_FALSE(frame->callTreeView->IsShown());
    EXPECT_FALSE(frame->invertStackBox->IsEnabled());
    EXPECT_FALSE(frame->separateByLineBox->IsEnabled());
    EXPECT_FALSE(frame->symbolsChoice->IsShown());
}

TEST_F(SamplerWindowTest, UnpluggingDuringATraceResetsTheToggleAndKeepsTheSamples)
{
    proftest::SymbolFixture symbols(temp.path());
    ASSERT_TRUE(symbols.ok);
    // Set before Open, so the window is created with the fixture's database folder already in
    // place of the one from SetUp.
    SamplerFrame::resourcesDirOverride = wxString::FromUTF8(symbols.database);
    Connect();
    Open();
    ASSERT_TRUE(StartTrace(2, "trace 10"));
    // The second line names no task but is still counted, so the total is 2 while the task list
    // stays on "main".
    Feed("~tr: 0x10000000 main\n~tr: 0x10000004\n");
    ASSERT_EQ(frame->cSampleCount, 2u);
    EXPECT_EQ(CapsuleText(), "2");
    EXPECT_EQ(frame->taskList->GetStringSelection(), "main");

    device.Unplug();
    // With the poll timer stopped, the window learns of the unplugged device only through this
    // call.
    connection->RefreshDeviceConnections();
    Settle();
    EXPECT_FALSE(frame->deviceTraceRunning);
    EXPECT_FALSE(frame->sampleButton->GetValue());
    EXPECT_EQ(frame->sampleButton->GetLabel(), "Sample");
    // Losing the device resets the button and the running flag, while the two samples and their
    // count stay for the user to read.
    EXPECT_EQ(frame->cSampleCount, 2u);
    EXPECT_EQ(CapsuleText(), "2");
}

}  // namespace
