// A custom-drawn row of tab-like segments (label and optional icon), at most
// one selected. Releasing the mouse over an unselected segment selects it
// and posts wxEVT_BUTTON (id 0) whose integer is the segment index. Layout
// runs on a change of labels, font or images, not on resize.
#pragma once

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/control.h>

#include <cstdint>
#include <vector>

class wxGraphicsContext;

namespace QWX {

enum SegmentTabStyle : int32_t {
  SegmentTabStyleDefault = 0,
  SegmentTabStyleTabs = 1,
};

class SegmentedControl : public wxControl {
 public:
  SegmentedControl(wxWindow* parent, wxWindowID id, wxArrayString labels, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, SegmentTabStyle style = SegmentTabStyleTabs,
                   const wxString& name = wxEmptyString);
  ~SegmentedControl() override;

  bool SetFont(const wxFont& font) override;

  void SetImages(std::vector<wxBitmap> images);
  void UpdateTintImages();
  // False when unchanged or out of range; posts nothing.
  bool SetSelectedSegment(size_t segment);
  void PostEvent(int segment);
  void LayoutButtons();
  // The segment under a client x, or -1 (bounds excluded).
  int HitTest(int x) const;
  wxBitmap IconForSegment(int segment) const;
  void DrawSegment(wxGraphicsContext* gc, int segment);

  SegmentTabStyle _style;
  int _hoverSegment = -1;
  int _selectedSegment = -1;
  bool _tintImages = false;
  wxArrayString _labels;
  std::vector<wxBitmap> _images;
  std::vector<wxBitmap> _tintedImages;
  std::vector<wxRect> _textRects;
  std::vector<wxRect> _segmentRects;
  std::vector<wxRect> _iconRects;

 protected:
  wxSize DoGetBestClientSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMouseMoved(wxMouseEvent& event);
  void OnMouseEnd(wxMouseEvent& event);
  void SystemColorChanged(wxSysColourChangedEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
