// The timeline: which sample a pointer position names, dragging a range with
// the real pointer, the posted event, and what an empty strip paints.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include <memory>
#include <optional>

#include "SamplerTimeline.h"
#include "profiler_fixture.h"
#include "../toolkit/mouse.h"

using proftest::makeSample;

namespace {

struct OwnedSamples {
    std::vector<LuaSample*> list;
    explicit OwnedSamples(std::initializer_list<int64_t> times, int64_t frameTime = 16)
    {
        for (int64_t t : times) list.push_back(makeSample(t, {"f"}, frameTime, frameTime / 2));
    }
    ~OwnedSamples()
    {
        for (LuaSample* s : list) delete s;
    }
};

TEST(TimelineIndex, PointsMapToTheSampleAtOrBeforeTheirTime)
{
    // Times 0, 100, 200, 300, 400 across 400 pixels: one pixel is one ms.
    OwnedSamples samples({0, 100, 200, 300, 400});
    const struct {
        int x;
        int32_t index;
    } cases[] = {
        {-50, 0},  // left of the strip
        {0, 0},    {100, 1}, {400, 4},  // exact
        {150, 1},  {99, 0},  {399, 3},  // between two samples: the earlier
        {900, 4},  // right of the strip
    };
    for (const auto& c : cases) EXPECT_EQ(SamplerTimeline::IndexFromPoint(samples.list, c.x, 400), c.index) << c.x;
}

TEST(TimelineIndex, NoSamplesOrNoWidthMapNoPoint)
{
    OwnedSamples samples({0, 100});
    EXPECT_EQ(SamplerTimeline::IndexFromPoint(samples.list, 10, 0), std::nullopt);
    EXPECT_EQ(SamplerTimeline::IndexFromPoint({}, 10, 400), std::nullopt);
    OwnedSamples one({50});
    EXPECT_EQ(SamplerTimeline::IndexFromPoint(one.list, 300, 400), 0);
}

// A shown timeline with its parent catching the slider events.
class TimelineWindow : public ::testing::Test {
protected:
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "timeline", wxPoint(40, 40), wxSize(440, 120));
    SamplerTimeline* timeline = nullptr;
    OwnedSamples samples{{0, 100, 200, 300, 400}};
    int events = 0;
    bool selectionAtEvent = false;
    Mouse mouse;

    void SetUp() override
    {
        // On a panel: a frame's only child would be stretched to its width.
        auto* panel = new wxPanel(frame);
        timeline = new SamplerTimeline(panel, wxID_ANY, "Timeline", wxPoint(0, 0), wxSize(400, 60));
        timeline->SetSamples(&samples.list);
        frame->Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
            ++events;
            selectionAtEvent = timeline->HasSelection();
            EXPECT_EQ(e.GetEventObject(), timeline);
        });
        frame->Show();
        Settle();
        ASSERT_EQ(timeline->GetClientSize().GetWidth(), 400);
    }
    void TearDown() override
    {
        mouse.Park();
        frame->Destroy();
        Settle(3);
    }

    void drag(int fromX, int toX)
    {
        mouse.MoveTo(timeline, wxPoint(fromX, 30));
        mouse.Down();
        mouse.MoveTo(timeline, wxPoint((fromX + toX) / 2, 30));
        mouse.MoveTo(timeline, wxPoint(toX, 30));
        mouse.Up();
    }
};

TEST_F(TimelineWindow, DraggingEitherWayGivesTheSameTimes)
{
    drag(110, 310);
    ASSERT_EQ(events, 1);
    EXPECT_TRUE(selectionAtEvent);
    EXPECT_EQ(timeline->m_startTime, 100);
    EXPECT_EQ(timeline->m_endTime, 300);

    drag(310, 110);
    ASSERT_EQ(events, 2);
    EXPECT_EQ(timeline->m_startTime, 100);
    EXPECT_EQ(timeline->m_endTime, 300);
    EXPECT_FALSE(timeline->m_mouseState);
}

TEST_F(TimelineWindow, DraggingPastTheRightEdgeEndsAtTheLastSample)
{
    drag(50, 430);  // released outside the control: the capture still ends the drag
    ASSERT_EQ(events, 1);
    EXPECT_EQ(timeline->m_startTime, 0);
    EXPECT_EQ(timeline->m_endTime, 400);
}

TEST_F(TimelineWindow, AClickWithoutMotionPostsTheEventWithNoSelection)
{
    drag(150, 310);
    ASSERT_TRUE(timeline->HasSelection());
    mouse.Click(timeline, wxPoint(250, 30));
    ASSERT_EQ(events, 2);
    EXPECT_FALSE(selectionAtEvent);
    EXPECT_FALSE(timeline->HasSelection());
}

// --- Painting -----------------------------------------------------------------

// Paints the timeline into a bitmap and says whether every pixel is the
// background.
bool paintsOnlyBackground(SamplerTimeline* timeline, std::vector<LuaSample*>& list)
{
    timeline->SetSamples(&list);
    wxBitmap bitmap(120, 40, 24);
    wxImage image;
    {
        wxMemoryDC dc(bitmap);
        timeline->Draw(dc, wxSize(120, 40));
    }
    image = bitmap.ConvertToImage();
    const wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) != bg.Red() || image.GetGreen(x, y) != bg.Green() || image.GetBlue(x, y) != bg.Blue())
                return false;
    return true;
}

TEST(TimelinePaint, OnlyTheBackgroundWithoutSomethingToScale)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "paint");
    auto* timeline = new SamplerTimeline(frame, wxID_ANY, "Timeline");
    OwnedSamples one({100});
    OwnedSamples sameTime({100, 100, 100});
    OwnedSamples zeroFrameTimes({0, 100, 200}, 0);
    OwnedSamples drawn({0, 100, 200});
    EXPECT_TRUE(paintsOnlyBackground(timeline, one.list));
    EXPECT_TRUE(paintsOnlyBackground(timeline, sameTime.list));
    EXPECT_TRUE(paintsOnlyBackground(timeline, zeroFrameTimes.list));
    // The fixture is sound: real samples do paint.
    EXPECT_FALSE(paintsOnlyBackground(timeline, drawn.list));
    frame->Destroy();
}

}  // namespace
