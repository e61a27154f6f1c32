// The device statistics timeline: the last 120 reports (and one before
// them, for the oldest one's frame rate) drawn as three stacked bands over
// time, the frame rate on top, the CPU shares in the middle and the memory
// in use at the bottom. The pointer over it draws a line and boxes with the
// figures of the report under it.
#pragma once

#include <wx/colour.h>
#include <wx/control.h>

#include <cstdint>
#include <vector>

#include "qvdatatypes.h"

class wxDC;
class wxGraphicsContext;

class StatsTimeline : public wxControl {
 public:
  static constexpr size_t kSamplesShown = 120;
  static constexpr size_t kHistoryLimit = kSamplesShown + 1;
  static constexpr int kFrameRateScale = 53;

  StatsTimeline(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, const wxString& name = "statstimeline");
  ~StatsTimeline() override;

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  void AddStats(DeviceStats stats);
  const std::vector<DeviceStats>& History() const { return history_; }

  // The first report drawn of a history of `count`.
  static size_t FirstShown(size_t count) { return count >= kSamplesShown ? count - kSamplesShown : 0; }
  // The report under a client x for a history of `count` across `width`
  // pixels; -1 for none.
  static int GetIndexFromPoint(int x, int width, size_t count);
  int GetIndexFromPoint() const;
  // The three bands of a client height: the frame-rate band's height h6
  // and the split (the CPU and memory bands share the rest).
  struct Bands {
    int h6, split;
  };
  static Bands BandsForHeight(int h);
  // The frame rate of report i against report i - 1, never below 0; 0 when
  // the two carry the same time.
  static double FrameRate(const DeviceStats& previous, const DeviceStats& current);
  // Whether the value boxes go to the right of the hover line.
  static bool BoxesToTheRight(int hoverX, int width) { return hoverX < width / 2; }
  // A value box's rectangle and its text origin for a text of the size at
  // a point, to the right of it or to its left; `align` is 0 (top at the
  // point), wxALIGN_BOTTOM or wxALIGN_CENTER_VERTICAL.
  static wxRect ValueBoxRect(const wxSize& text, const wxPoint& at, bool right, int align, wxPoint* textAt);

  // The control drawn into a context of its client size, as a paint does.
  void Draw(wxDC& dc);

  wxColour fpsColor, systemColor, gameColor, audioColor, gcColor, inUseColor, maxUsedColor;

  int hoverX = -1;
  int hoverIndex = -1;

 private:
  void SystemColorChanged(wxSysColourChangedEvent& event);
  void OnMouseMoved(wxMouseEvent& event);
  void OnMouseEnd(wxMouseEvent& event);
  void OnPaint(wxPaintEvent& event);
  void DrawFPSTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc);
  void DrawStatsTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc);
  void DrawMemoryTimeline(const wxRect& band, wxDC& dc, wxGraphicsContext* gc);
  void DrawValueLabel(wxDC& dc, wxGraphicsContext* gc, const wxString& text, const wxPoint& at, bool right,
                      int align);
  // The value box of a band at the hover line.
  void DrawBandValue(wxDC& dc, wxGraphicsContext* gc, const wxString& text, const wxRect& band);

  std::vector<DeviceStats> history_;

  wxDECLARE_EVENT_TABLE();
};

// A number in the C locale with a fixed count of decimals, as the device
// panes show them whatever the process's locale.
wxString FormatFixed(double value, int decimals);
