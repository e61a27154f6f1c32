// The main window's drop target: a dropped game bundle loads; the window
// decides what other files do. Only the first dropped file counts.
#pragma once

#include <wx/dnd.h>

class MainFrame;

class GameFileDropTarget : public wxFileDropTarget {
 public:
  explicit GameFileDropTarget(MainFrame* frame) : frame_(frame) {}
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

 private:
  MainFrame* frame_;
};
