/*
 * Keeps a short history of device reports and paints it as three filled graphs over a shared time
 * axis. AddStats appends a report and asks for a repaint; the mouse handlers only move hoverX and
 * do the same. OnPaint then leads to Draw, which works out band sizes and hoverIndex once and
 * hands both to the three band painters, so the boxes in the bands describe one moment. The
 * arithmetic for indexes, bands, rates and boxes sits in static functions that need no window. The
 * graph colours are public fields that this code only reads.
 */
#include "StatsTimeline.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

#include <charconv>
#include <cmath>

#include "DCGraphics.h"
#include "TXWxAdditions.h"

// clang-format off
wxBEGIN_EVENT_TABLE(StatsTimeline, wxControl)
    EVT_PAINT(StatsTimeline::OnPaint)
    EVT_MOTION(StatsTimeline::OnMouseMoved)
    EVT_LEAVE_WINDOW(StatsTimeline::OnMouseEnd)
wxEND_EVENT_TABLE()
// clang-format on

wxString FormatFixed(double value, int decimals)
{
  // to_chars ignores the locale, so the decimal separator is a point everywhere. A value whose
  // digits do not fit in 64 characters, such as 1e300, comes back as "-". No terminator is
  // written, which is why the length is passed on.
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return wxS("-");
  return wxString::FromAscii(text, size_t(r.ptr - text));
}

namespace {

// The 32-bit difference of two of the device's counters.
int32_t Difference(int32_t newer, int32_t older) { return int32_t(uint32_t(newer) - uint32_t(older)); }

}  // namespace

StatsTimeline::StatsTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                             const wxSize& size, const wxString& name)
{
  // wxAutoBufferedPaintDC in OnPaint needs this style. The system then does not erase the
  // background, and Draw has to clear the whole area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  SetLabel(label);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.SetNumericWeight(500);
  SetFont(font);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &StatsTimeline::SystemColorChanged, this);
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
}

StatsTimeline::~StatsTimeline() = default;

void StatsTimeline::AddStats(DeviceStats stats)
{
  history_.push_back(stats);
  // One report more than the 120 drawn is kept, because a frame rate needs the report before it.
  // Dropping the oldest shifts every index by one, so hoverIndex is worked out again on each draw.
  if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
  Refresh();
}

int StatsTimeline::GetIndexFromPoint(int x, int width, size_t count)
{
  // This also rejects a width of zero or less, so the division below cannot divide by zero.
  if (x < 0 || x >= width) return -1;
  // Each shown report gets an equal share of the width. With width 240, x 100 and 121 reports, 120
  // * 100 / 240 is 50, plus a first shown index of 1 gives 51. With only 10 reports the result 50
  // is past the end and becomes -1. The 64-bit product cannot overflow.
  const size_t index = size_t(int64_t(kSamplesShown) * x / width) + FirstShown(count);
  return index < count ? int(index) : -1;
}

int StatsTimeline::GetIndexFromPoint() const
{
  return GetIndexFromPoint(hoverX, GetClientSize().x, history_.size());
}

StatsTimeline::Bands StatsTimeline::BandsForHeight(int h)
{
  // A height of 200 gives a top band of 33 and a split of lround(83.5) = 84, which leaves 83 for
  // the memory band.
  const int h6 = h / 6;
  return {h6, int(std::lround((h - h6) / 2.0))};
}

double StatsTimeline::FrameRate(const DeviceStats& previous, const DeviceStats& current)
{
  // Subtracting as unsigned keeps the difference right when a counter wraps past the largest
  // int32_t. 25 frames over an elapsed value of 500 give a rate of 50.
  const int32_t elapsed = Difference(current.currentTime, previous.currentTime);
  if (elapsed == 0) return 0;
  const double rate = double(Difference(current.frameCount, previous.frameCount)) * 1000.0 / elapsed;
  // A frame count that went back, as after a restart of the counter, would give a negative rate
  // and is shown as 0.
  return std::max(rate, 0.0);
}

wxRect StatsTimeline::ValueBoxRect(const wxSize& text, const wxPoint& at, bool right, int align, wxPoint* textAt)
{
  int top = at.y;
  if (align == wxALIGN_BOTTOM) top = at.y - text.y - 8;
  else if (align == wxALIGN_CENTER_VERTICAL) top = at.y - text.y / 2;
  // The text has 4 pixels of padding at each side and the box stays 4 pixels away from the point.
  // For a text 40 wide at x 100, the box spans 104 to 152 on the right, or 48 to 96 on the left.
  const int boxWidth = text.x + 8;
  const int boxLeft = right ? at.x + 4 : at.x - 4 - boxWidth;
  const int textLeft = right ? at.x + 8 : at.x - boxWidth;
  if (textAt != nullptr) *textAt = wxPoint(textLeft, top + 2);
  return wxRect(boxLeft, top, boxWidth, text.y + 4);
}

void StatsTimeline::SystemColorChanged(wxSysColourChangedEvent& event)
{
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  event.Skip();
}

void StatsTimeline::OnMouseMoved(wxMouseEvent& event)
{
  // Only x matters for the hover line, so vertical movement causes no repaint.
  if (event.GetX() == hoverX) return;
  hoverX = event.GetX();
  Refresh();
}

void StatsTimeline::OnMouseEnd(wxMouseEvent&)
{
  hoverX = -1;
  Refresh();
}

void StatsTimeline::OnPaint(wxPaintEvent&)
{
  wxAutoBufferedPaintDC dc(this);
  Draw(dc);
}

void StatsTimeline::Draw(wxDC& dc)
{
  const wxColour base = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
  wxColour line, hover;
  // The separator is a little lighter than a dark background or darker than a light one, and the
  // hover line goes further the same way. Reading the base colour on each draw keeps both in step
  // with the theme.
  if (QWX::TXIsDarkColor(base)) {
    line = base.ChangeLightness(110);
    hover = line.ChangeLightness(125);
  } else {
    line = base.ChangeLightness(85);
    hover = line.ChangeLightness(70);
  }
  SetBackgroundColour(base);
  dc.SetBackground(wxBrush(base));
  dc.Clear();
  QWX::DCGraphics gc(dc);
  if (!gc) return;
  const wxSize size = GetClientSize();
  const int w = size.x, h = size.y;
  const Bands b = BandsForHeight(h);

  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(line));
  for (int y : {0, b.h6, b.h6 + b.split}) dc.DrawRectangle(0, y, w, 1);

  // This must come before the band painters, which read hoverIndex. New reports can change what
  // lies under a pointer that has not moved.
  hoverIndex = GetIndexFromPoint();
  DrawFPSTimeline(wxRect(0, 0, w, b.h6), dc, gc.get());
  DrawStatsTimeline(wxRect(0, b.h6 + 1, w, b.split - 1), dc, gc.get());
  DrawMemoryTimeline(wxRect(0, b.h6 + b.split + 1, w, h - b.h6 - b.split), dc, gc.get());

  // Drawn after the graphs so that their fills do not cover the line.
  if (hoverX >= 0 && hoverX < w) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(hover));
    dc.DrawRectangle(hoverX, 1, 1, h - 1);
  }
  DrawValueLabel(dc, gc.get(), "FPS", wxPoint(4, 5), true, 0);
  DrawValueLabel(dc, gc.get(), "CPU", wxPoint(4, b.h6 + 5), true, 0);
  DrawValueLabel(dc, gc.get(), "Memory", wxPoint(4, b.h6 + b.split + 5), true, 0);
}

void StatsTimeline::DrawBandValue(wxDC& dc, wxGraphicsContext* gc, const wxString& text, const wxRect& band)
{
  // The box sits just above the band's lower edge and switches sides at the middle of the control,
  // so that it opens towards the wider half.
  DrawValueLabel(dc, gc, text, wxPoint(hoverX, band.GetBottom() + 1), BoxesToTheRight(hoverX, GetClientSize().x),
                 wxALIGN_BOTTOM);
}

void StatsTimeline::DrawFPSTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc)
{
  const size_t count = history_.size(), first = FirstShown(count);
  const double x = band.x, bottom = band.y + band.height;
  const double scale = double(band.height) / kFrameRateScale;
  // 120 points have 119 gaps, so the first lies on the left edge and the last on the right. A
  // shorter history fills the band from the left.
  const double step = double(band.width) / (kSamplesShown - 1);
  wxGraphicsPath path = gc->CreatePath();
  path.MoveToPoint(x, bottom);
  // With 121 reports, first is 1 and report 0 serves only as the predecessor. With fewer, first is
  // 0, and report 0 is skipped because it has none.
  for (size_t i = std::max<size_t>(first, 1); i < count; ++i)
    path.AddLineToPoint(x + double(i - first) * step, bottom - FrameRate(history_[i - 1], history_[i]) * scale);
  // For an empty history this also keeps count - first - 1 from wrapping around.
  if (count > first) {
    path.AddLineToPoint(x + std::ceil(step * double(count - first - 1)), bottom);
    path.CloseSubpath();
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(fpsColor));
    gc->FillPath(path, wxODDEVEN_RULE);
  }
  if (hoverIndex > 0)
    DrawBandValue(dc, gc, "FPS: " + FormatFixed(FrameRate(history_[hoverIndex - 1], history_[hoverIndex]), 1),
                  band);
}

void StatsTimeline::DrawStatsTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc)
{
  const size_t count = history_.size(), first = FirstShown(count);
  const double x = band.x, bottom = band.y + band.height;
  const double scale = band.height / 100.0;
  const double step = double(band.width) / (kSamplesShown - 1);
  wxGraphicsPath paths[4] = {gc->CreatePath(), gc->CreatePath(), gc->CreatePath(), gc->CreatePath()};
  for (auto& p : paths) p.MoveToPoint(x, bottom);
  double lastX = x;
  for (size_t i = first; i < count; ++i) {
    const DeviceStats& s = history_[i];
    lastX = x + double(i - first) * step;
    // Each outline is the running total of the shares. GC 5, game 40, audio 10 and system 15 give
    // heights of 5, 45, 55 and 70.
    const double sums[4] = {s.gcPct, s.gcPct + s.gamePct, s.gcPct + s.gamePct + s.audioPct,
                            s.gcPct + s.gamePct + s.audioPct + s.SysPct()};
    for (int k = 0; k < 4; ++k) paths[k].AddLineToPoint(lastX, bottom - sums[k] * scale);
  }
  const wxColour* colours[4] = {&gcColor, &gameColor, &audioColor, &systemColor};
  gc->SetPen(*wxTRANSPARENT_PEN);
  // The tallest area is painted first and each smaller one covers its lower part, so the strip
  // left visible of each colour is that share alone.
  for (int k = 3; k >= 0; --k) {
    paths[k].AddLineToPoint(lastX, bottom);
    paths[k].CloseSubpath();
    gc->SetBrush(wxBrush(*colours[k]));
    gc->FillPath(paths[k], wxODDEVEN_RULE);
  }
  if (hoverIndex > 0) {
    const DeviceStats& s = history_[hoverIndex];
    DrawBandValue(dc, gc,
                  "System: " + FormatFixed(s.SysPct(), 1) + "%\nGame: " + FormatFixed(s.gamePct, 1) +
                      "%\nAudio: " + FormatFixed(s.audioPct, 1) + "%\nGC: " + FormatFixed(s.gcPct, 1) + "%",
                  band);
  }
}

void StatsTimeline::DrawMemoryTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc)
{
  const size_t count = history_.size(), first = FirstShown(count);
  const double x = band.x, bottom = band.y + band.height;
  // A value of 16777216 bytes reaches the full height of the band.
  const double scale = band.height / 16777216.0;
  const double step = double(band.width) / (kSamplesShown - 1);
  wxGraphicsPath allocated = gc->CreatePath(), reserved = gc->CreatePath();
  allocated.MoveToPoint(x, bottom);
  reserved.MoveToPoint(x, bottom);
  double lastX = x;
  for (size_t i = first; i < count; ++i) {
    lastX = x + double(i - first) * step;
    allocated.AddLineToPoint(lastX, bottom - history_[i].memAllocated * scale);
    reserved.AddLineToPoint(lastX, bottom - history_[i].memReserved * scale);
  }
  gc->SetPen(*wxTRANSPARENT_PEN);
  // Reserved goes first so that the allocated area is painted over it and both can be seen.
  for (auto [path, colour] : {std::pair{&reserved, &maxUsedColor}, std::pair{&allocated, &inUseColor}}) {
    path->AddLineToPoint(lastX, bottom);
    path->CloseSubpath();
    gc->SetBrush(wxBrush(*colour));
    gc->FillPath(*path, wxODDEVEN_RULE);
  }
  if (hoverIndex >= 0) {
    const DeviceStats& s = history_[hoverIndex];
    DrawBandValue(dc, gc,
                  "In Use: " + FormatFixed(s.memAllocated / 1024.0, 2) +
                      " KB\nMax Used: " + FormatFixed(s.memReserved / 1024.0, 2) + " KB",
                  band);
  }
}

void StatsTimeline::DrawValueLabel(wxDC& dc, wxGraphicsContext* gc, const wxString& text, const wxPoint& at,
                                   bool right, int align)
{
  // The font has to be set before the text is measured, or the box would be sized for another
  // font.
  dc.SetFont(GetFont());
  dc.SetTextForeground(*wxWHITE);
  wxCoord tw = 0, th = 0, lineHeight = 0;
  dc.GetMultiLineTextExtent(text, &tw, &th, &lineHeight);
  wxPoint textAt;
  const wxRect box = ValueBoxRect(wxSize(tw, th), at, right, align, &textAt);
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(wxColour(0, 0, 0, 150)));
  gc->DrawRoundedRectangle(box.x, box.y, box.width, box.height, 3);
  int y = textAt.y;
  // DrawText is called row by row from the measured line height. The '\0' turns off wxSplit's
  // escape character, so a backslash in the text stays as it is.
  for (const wxString& row : wxSplit(text, '\n', '\0')) {
    dc.DrawText(row, textAt.x, y);
    y += lineHeight;
  }
  gc->SetPen(wxNullPen);
}
