#include "MemoryPool.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>

#include "DCGraphics.h"
#include "TXWxAdditions.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MemoryPool, wxControl)
    EVT_PAINT(MemoryPool::OnPaint)
wxEND_EVENT_TABLE()
// clang-format on

MemoryPool::MemoryPool(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, const wxString& name)
{
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxBORDER_NONE, wxDefaultValidator, name);
}

MemoryPool::~MemoryPool() { delete blocks_; }

void MemoryPool::SetFreeBlockList(FreeBlockList* list)
{
  delete blocks_;
  blocks_ = list;
  inUseBytes = 0;
  maxUsedBytes = 0;
  if (list != nullptr) {
    // Counted wide: a report's sizes are the device's word and may not add
    // up inside 32 bits.
    int64_t used = list->total;
    for (const FreeBlock& b : list->Blocks()) used -= b.size;
    maxUsedBytes = list->total;
    inUseBytes = int32_t(std::clamp<int64_t>(used, INT32_MIN, INT32_MAX));
  }
  Refresh();
}

void MemoryPool::SetInUseColor(const wxColour& colour)
{
  inUseBrush_ = wxBrush(colour);
  inUseEdgeBrush_ = wxBrush(QWX::TXColorByAdjustingLightness(colour, 0.1, 0.0));
  Refresh();
}

void MemoryPool::SetMaxUsedColor(const wxColour& colour)
{
  maxUsedBrush_ = wxBrush(colour);
  maxUsedEdgeBrush_ = wxBrush(QWX::TXColorByAdjustingLightness(colour, 0.1, 0.0));
  Refresh();
}

std::vector<MemoryPool::Range> MemoryPool::Ranges(FreeBlockList& list)
{
  std::vector<Range> out;
  int64_t p = 0;
  for (const FreeBlock& b : list.Blocks()) {
    if (b.offset > p) out.push_back({p, b.offset, true});
    p = int64_t(b.offset) + b.size;
    out.push_back({b.offset, p, false});
  }
  if (p < list.total) out.push_back({p, list.total, true});
  return out;
}

namespace {

// Row and horizontal fraction of a byte offset (truncating division).
void Locate(int64_t offset, int64_t& row, double& x)
{
  row = offset / MemoryPool::kRowBytes;
  x = double(offset % MemoryPool::kRowBytes) / MemoryPool::kRowBytes;
}

}  // namespace

std::vector<wxRect2DDouble> MemoryPool::FillRange(int64_t start, int64_t end, const wxSize& client)
{
  std::vector<wxRect2DDouble> out;
  const double w = client.x;
  const int pitch = client.y / kRows;
  const int band = pitch - 1;
  // Only the map's rows are drawn: a range the device reports past them (or
  // before the heap's base) is cut to them, so a paint costs at most a piece
  // per row whatever the report claims.
  const int64_t shown = int64_t(kRows) * kRowBytes;
  start = std::clamp<int64_t>(start, 0, shown);
  end = std::clamp<int64_t>(end, 0, shown);
  int64_t startRow, endRow;
  double x0, x1;
  Locate(start, startRow, x0);
  Locate(end, endRow, x1);
  auto piece = [&](int64_t row, double from, double to) {
    const double y = double(row) * pitch;
    out.emplace_back(from * w, y, (to - from) * w, band);
    out.emplace_back(from * w, y - 1, (to - from) * w, 1);
  };
  if (startRow < endRow) {
    piece(startRow, x0, 1.0);
    for (int64_t r = startRow + 1; r < endRow; ++r) piece(r, 0.0, 1.0);
    x0 = 0;
  }
  piece(endRow, x0, x1);
  return out;
}

void MemoryPool::FillRange(wxGraphicsContext* gc, int64_t start, int64_t end, bool inUse)
{
  const wxBrush& fill = inUse ? inUseBrush_ : maxUsedBrush_;
  const wxBrush& edge = inUse ? inUseEdgeBrush_ : maxUsedEdgeBrush_;
  const std::vector<wxRect2DDouble> rects = FillRange(start, end, GetClientSize());
  for (size_t i = 0; i < rects.size(); ++i) {
    const wxBrush& brush = i % 2 == 0 ? fill : edge;
    // An empty brush fills nothing: no colour set yet.
    if (!brush.IsOk()) continue;
    gc->SetBrush(brush);
    gc->DrawRectangle(rects[i].m_x, rects[i].m_y, rects[i].m_width, rects[i].m_height);
  }
}

void MemoryPool::OnPaint(wxPaintEvent&)
{
  wxAutoBufferedPaintDC dc(this);
  Draw(dc);
}

void MemoryPool::Draw(wxDC& dc)
{
  // Read on every paint: the map follows a change of appearance.
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (blocks_ == nullptr) return;
  QWX::DCGraphics gc(dc);
  if (!gc) return;
  gc->SetPen(*wxTRANSPARENT_PEN);
  for (const Range& r : Ranges(*blocks_)) FillRange(gc.get(), r.start, r.end, r.inUse);
}
