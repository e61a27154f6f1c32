// The statistics timeline's geometry as pure functions: the report under a
// pointer, the three bands, the frame rate between two reports, the value
// boxes' placement, and how the history slides.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "StatsTimeline.h"

namespace {

DeviceStats Report(int32_t frames, int32_t time)
{
  DeviceStats s;
  s.frameCount = frames;
  s.currentTime = time;
  return s;
}

TEST(TimelineGeometry, IndexFromPoint)
{
  const int w = 400;
  const struct {
    size_t count;
    int x;
    int want;
  } cases[] = {
      {0, 0, -1},     {0, w - 1, -1},   {0, w, -1},     // no reports
      {1, 0, 0},      {1, w - 1, -1},   {1, w, -1},     // one report fills slot 0 only
      {1, -1, -1},                                      // left of the control
      {121, 0, 1},    {121, w - 1, 120}, {121, w, -1},  // the oldest kept report is not drawn
      {60, 196, 58},  {60, 200, -1},                    // half the slots filled
  };
  for (const auto& c : cases)
    EXPECT_EQ(StatsTimeline::GetIndexFromPoint(c.x, w, c.count), c.want) << c.count << " reports at x " << c.x;
  EXPECT_EQ(StatsTimeline::GetIndexFromPoint(0, 0, 5), -1) << "no width";
}

TEST(TimelineGeometry, BandsSplitTheHeight)
{
  const StatsTimeline::Bands b = StatsTimeline::BandsForHeight(250);
  EXPECT_EQ(b.h6, 41);
  EXPECT_EQ(b.split, 105) << "(250 - 41) / 2 = 104.5, rounded away from zero";
  const StatsTimeline::Bands even = StatsTimeline::BandsForHeight(240);
  EXPECT_EQ(even.h6, 40);
  EXPECT_EQ(even.split, 100);
}

TEST(TimelineGeometry, FrameRateBetweenTwoReports)
{
  const struct {
    DeviceStats previous, current;
    double want;
  } cases[] = {
      {Report(100, 1000), Report(130, 1500), 60.0},
      {Report(130, 1000), Report(100, 1500), 0.0},  // the count fell: drawn at 0
      {Report(100, 1000), Report(130, 1000), 0.0},  // the same moment: no division by zero
      {Report(INT32_MAX, INT32_MAX - 499), Report(INT32_MIN + 29, INT32_MIN + 0), 60.0},  // 32-bit wrap
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(StatsTimeline::FrameRate(c.previous, c.current), c.want)
        << c.previous.frameCount << "@" << c.previous.currentTime << " -> " << c.current.frameCount << "@"
        << c.current.currentTime;
}

TEST(TimelineGeometry, ValueBoxesFlipAtHalfTheWidth)
{
  EXPECT_TRUE(StatsTimeline::BoxesToTheRight(199, 400));
  EXPECT_FALSE(StatsTimeline::BoxesToTheRight(200, 400));
  EXPECT_FALSE(StatsTimeline::BoxesToTheRight(200, 401)) << "integer half";
  wxPoint text;
  EXPECT_EQ(StatsTimeline::ValueBoxRect(wxSize(40, 12), wxPoint(100, 200), true, wxALIGN_BOTTOM, &text),
            wxRect(104, 180, 48, 16));
  EXPECT_EQ(text, wxPoint(108, 182));
  EXPECT_EQ(StatsTimeline::ValueBoxRect(wxSize(40, 12), wxPoint(100, 200), false, wxALIGN_BOTTOM, &text),
            wxRect(48, 180, 48, 16));
  EXPECT_EQ(text, wxPoint(52, 182));
  EXPECT_EQ(StatsTimeline::ValueBoxRect(wxSize(40, 12), wxPoint(4, 5), true, 0, &text), wxRect(8, 5, 48, 16));
  EXPECT_EQ(StatsTimeline::ValueBoxRect(wxSize(40, 12), wxPoint(4, 50), true, wxALIGN_CENTER_VERTICAL, &text).y,
            44);
}

TEST(TimelineHistory, The122ndReportDropsTheOldest)
{
  auto* frame = new wxFrame(nullptr, wxID_ANY, "timeline");
  auto* timeline = new StatsTimeline(frame, wxID_ANY, "Stats Timeline", wxDefaultPosition, wxSize(400, 250));
  EXPECT_FALSE(timeline->AcceptsFocus());
  for (int i = 0; i < 121; ++i) timeline->AddStats(Report(i, i * 10));
  ASSERT_EQ(timeline->History().size(), 121u);
  EXPECT_EQ(timeline->History().front().frameCount, 0);
  timeline->AddStats(Report(121, 1210));
  ASSERT_EQ(timeline->History().size(), 121u);
  EXPECT_EQ(timeline->History().front().frameCount, 1);
  EXPECT_EQ(timeline->History().back().frameCount, 121);
  delete frame;
}

}  // namespace
