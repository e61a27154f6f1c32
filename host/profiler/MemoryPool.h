// The heap map: a heap's bytes laid out left to right, top to bottom, in
// rows of 512 KiB (32 rows fill the control, so 16 MiB show), the ranges in
// use in one colour and the free blocks below the high-water mark in
// another. It draws the FreeBlockList it is handed and owns it.
#pragma once

#include <wx/brush.h>
#include <wx/control.h>
#include <wx/geometry.h>

#include <cstdint>
#include <vector>

#include "qvdatatypes.h"

class wxGraphicsContext;

class MemoryPool : public wxControl {
 public:
  static constexpr int32_t kRowBytes = 524288;
  static constexpr int kRows = 32;

  MemoryPool(wxWindow* parent, int id, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             const wxString& name = "memorypool");
  ~MemoryPool() override;

  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

  // Takes the list (null clears the map), recounts and repaints.
  void SetFreeBlockList(FreeBlockList* list);
  void SetInUseColor(const wxColour& colour);
  void SetMaxUsedColor(const wxColour& colour);
  const FreeBlockList* BlockList() const { return blocks_; }

  // One byte range of the map and whether it is in use.
  struct Range {
    int64_t start, end;
    bool inUse;
  };
  // The ranges a paint fills for the list, in the order it fills them:
  // the gaps before each free block (in use), each free block, and the
  // rest up to the total (in use).
  static std::vector<Range> Ranges(FreeBlockList& list);
  // The rectangles that paint one range in a client area of the size: per
  // piece its fill band, then its one-pixel edge line above it. The range is
  // first cut to the map's rows.
  static std::vector<wxRect2DDouble> FillRange(int64_t start, int64_t end, const wxSize& client);

  void OnPaint(wxPaintEvent& event);
  // The map drawn into a context of its client size, as a paint does.
  void Draw(wxDC& dc);
  // Paints one range with the brush pair of its kind.
  void FillRange(wxGraphicsContext* gc, int64_t start, int64_t end, bool inUse);

  int32_t inUseBytes = 0;
  int32_t maxUsedBytes = 0;

 private:
  wxBrush inUseBrush_;
  wxBrush inUseEdgeBrush_;
  wxBrush maxUsedBrush_;
  wxBrush maxUsedEdgeBrush_;
  FreeBlockList* blocks_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};
