// The drawn device's vertical volume slider: a track with a round handle
// and a speaker icon below it. The value runs from 0 (handle at the bottom)
// to 1 (at the top). Dragging the handle or clicking the track posts
// wxEVT_SLIDER; a click on the icon posts wxEVT_BUTTON (the mute toggle).
// Both are queued to the slider itself with id 0. Never takes the focus.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

namespace QWX {

class DeviceSlider : public wxControl {
 public:
  DeviceSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "deviceslider");
  ~DeviceSlider() override;

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  // Clamped to [0, 1]; dropped while the handle is dragged. No event.
  void SetValue(float value);
  float GetValue() const { return _value; }
  void SetIconImage(const wxBitmap& icon);
  void SetColors(const wxColour& upperTrack, const wxColour& lowerTrack, const wxColour& handleFill,
                 const wxColour& handleOutline);

  // Geometry from the client size, on every use.
  void GetGuideEndPoints(wxPoint& top, wxPoint& bottom) const;
  wxPoint GetHandlePoint() const;
  wxRect GetHandleRect() const;
  wxRect GetTrackRect() const;
  wxRect GetIconRect() const;

  // The value at a pointer height (track click and drag), stored, repainted
  // and posted as wxEVT_SLIDER.
  void HandleDragPoint(const wxPoint& p);

  // The slider drawn into a context of its client size.
  void DrawSlider(wxDC& dc);

  wxColour _upperTrackColor;
  wxColour _lowerTrackColor;
  wxColour _handleFillColor;
  wxColour _handleOutlineColor;
  bool _dragging = false;
  const int _handleRadius = 7;
  const int _margin = 8;
  float _value = 0;
  wxBitmap _icon;

 private:
  int Top() const { return _handleRadius + _margin; }
  int Bottom() const;
  void RepaintNow();
  void PostSliderEvent();
  void PostButtonEvent();
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftDoubleClick(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
