/*
 * Lays out, draws and hit-tests a row of segments through parallel lists of rectangles, indexed
 * like the labels. LayoutButtons rebuilds the lists; the best size, HitTest and painting all read
 * them, so it must run after a change of labels, font or images. Selection and hover are indexes,
 * with -1 for none, and changing either only asks for a repaint.
 */
#include "SegmentedControl.h"

#include "TXWxAdditions.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>

namespace QWX {

// clang-format off
wxBEGIN_EVENT_TABLE(SegmentedControl, wxControl)
    EVT_PAINT(SegmentedControl::OnPaint)
    EVT_LEFT_DOWN(SegmentedControl::OnLeftDown)
    EVT_LEFT_UP(SegmentedControl::OnLeftUp)
    EVT_MOTION(SegmentedControl::OnMouseMoved)
    EVT_LEAVE_WINDOW(SegmentedControl::OnMouseEnd)
wxEND_EVENT_TABLE()
// clang-format on

SegmentedControl::SegmentedControl(wxWindow* parent, wxWindowID id, wxArrayString labels, const wxPoint& pos,
                                   const wxSize& size, SegmentTabStyle style, const wxString& name)
    : _style(style), _labels(std::move(labels)) {
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
  // The buffered paint context in OnPaint requires this style, which also keeps the background
  // from being erased before each paint.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_SYS_COLOUR_CHANGED, &SegmentedControl::SystemColorChanged, this);
  LayoutButtons();
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::SetImages(std::vector<wxBitmap> images) {
  _images = std::move(images);
  UpdateTintImages();
  LayoutButtons();
  InvalidateBestSize();
}

// Must run again after _tintImages is switched on, since IconForSegment then reads only the tinted
// list.
void SegmentedControl::UpdateTintImages() {
  _tintedImages.clear();
  if (!_tintImages) return;
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  // One slot per image keeps the indexes aligned. A failed tint leaves its slot invalid: the
  // segment draws no icon but keeps the room for it.
  _tintedImages.resize(_images.size());
  for (size_t i = 0; i < _images.size(); ++i) {
    const wxBitmap tinted = TXTintBitmapWithColor(_images[i], text);
    if (tinted.IsOk()) _tintedImages[i] = tinted;
  }
}

bool SegmentedControl::SetSelectedSegment(size_t segment) {
  // A -1 converted to size_t is out of range too, so this can move the selection but not clear it.
  if (segment >= _labels.size() || int(segment) == _selectedSegment) return false;
  _selectedSegment = int(segment);
  Refresh();
  return true;
}

bool SegmentedControl::SetFont(const wxFont& font) {
  m_font = font;
  LayoutButtons();
  InvalidateBestSize();
  return true;
}

wxSize SegmentedControl::DoGetBestClientSize() const {
  // With no labels there is nothing to show: no size.
  if (_segmentRects.empty()) return wxSize(0, 0);
  // The height only grows during layout, so the last segment has the greatest one, and its right
  // edge is the total width.
  const wxRect& last = _segmentRects.back();
  return wxSize(last.x + last.width, last.height);
}

void SegmentedControl::PostEvent(int segment) {
  if (segment == -1) return;
  wxCommandEvent event(wxEVT_BUTTON, 0);
  event.SetEventObject(this);
  event.SetInt(segment);
  // Queued rather than handled at once: handlers run after OnLeftUp has returned, with the new
  // selection in place.
  wxPostEvent(this, event);
}

void SegmentedControl::LayoutButtons() {
  int h = GetClientSize().y;
  _textRects.clear();
  _segmentRects.clear();
  _iconRects.clear();
  int x = 0;
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  for (size_t i = 0; i < _labels.size(); ++i) {
    const wxSize t = dc.GetTextExtent(_labels[i]);
    // Padding is 12 on both sides, with 6 between icon and text. A 40-wide label alone gives a
    // segment of 64 with its text at 12; a 16-wide icon makes that 86 with the text at 34.
    int w = t.x + 12;
    h = std::max(h, t.y + 16);
    int textOffset = 12;
    wxRect icon;
    if (i < _images.size() && _images[i].IsOk()) {
      const wxSize is = TXBitmapPointSize(_images[i]);
      w += is.x + 6;
      h = std::max(h, is.y + 16);
      icon = wxRect(x + 12, int((h - is.y) * 0.5), is.x, is.y);
      textOffset = is.x + 18;
    }
    // Added even when empty, so that icon rectangles keep the segment's index.
    _iconRects.push_back(icon);
    w += 12;
    _segmentRects.emplace_back(x, 0, w, h);
    _textRects.emplace_back(x + textOffset, (h - t.y) / 2, w, t.y);
    x += w;
  }
}

int SegmentedControl::HitTest(int x) const {
  for (size_t i = 0; i < _segmentRects.size(); ++i) {
    const wxRect& r = _segmentRects[i];
    // With two segments of width 64, an x of 64 belongs to neither.
    if (r.x < x && x < r.x + r.width) return int(i);
  }
  return -1;
}

wxBitmap SegmentedControl::IconForSegment(int segment) const {
  const std::vector<wxBitmap>& list = _tintImages ? _tintedImages : _images;
  if (segment < 0 || size_t(segment) >= list.size()) return wxBitmap();
  return list[size_t(segment)];
}

void SegmentedControl::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxTRANSPARENT_BRUSH);
  dc.Clear();
  wxGraphicsContext* gc = wxGraphicsContext::CreateFromUnknownDC(dc);
  if (!gc) return;
  for (size_t i = 0; i < _labels.size(); ++i) DrawSegment(gc, int(i));
  // The graphics context draws on dc's surface, so it has to go before dc does.
  delete gc;
}

void SegmentedControl::DrawSegment(wxGraphicsContext* gc, int segment) {
  const size_t i = size_t(segment);
  if (i >= _segmentRects.size()) return;
  gc->SetFont(GetFont(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  wxColour bar;
  // Selection wins over hover; for other segments the colour stays invalid and no bar is drawn.
  if (segment == _selectedSegment)
    bar = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  else if (segment == _hoverSegment)
    bar = TXDividerLineColor();
  const wxRect& r = _segmentRects[i];
  if (bar.IsOk()) {
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(bar));
    gc->DrawRectangle(r.x + 2, r.height - 2, r.width - 4, 2);
  }
  const wxBitmap icon = IconForSegment(segment);
  if (icon.IsOk() && i < _iconRects.size() && !_iconRects[i].IsEmpty()) {
    const wxRect& ir = _iconRects[i];
    gc->DrawBitmap(icon, ir.x, ir.y, ir.width, ir.height);
  }
  gc->DrawText(_labels[i], _textRects[i].x, _textRects[i].y);
}

// Takes the press without skipping it, so default handling does not run; selection waits for the
// release.
void SegmentedControl::OnLeftDown(wxMouseEvent&) {}

void SegmentedControl::OnLeftUp(wxMouseEvent& event) {
  const int hit = HitTest(event.GetX());
  if (hit == _selectedSegment || hit < 0 || size_t(hit) >= _labels.size()) return;
  _selectedSegment = hit;
  Refresh();
  PostEvent(hit);
}

void SegmentedControl::OnMouseMoved(wxMouseEvent& event) {
  const int hit = HitTest(event.GetX());
  // Between segments the last hover stays, and leaving the window clears it.
  if (hit == -1 || hit == _hoverSegment) return;
  _hoverSegment = hit;
  Refresh();
}

void SegmentedControl::OnMouseEnd(wxMouseEvent&) {
  _hoverSegment = -1;
  Refresh();
}

void SegmentedControl::SystemColorChanged(wxSysColourChangedEvent&) {
  // Tinted bitmaps hold the old text colour and must be rebuilt; the other colours are looked up
  // during painting.
  UpdateTintImages();
  Refresh();
}

}  // namespace QWX
