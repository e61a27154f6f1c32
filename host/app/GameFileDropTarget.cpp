/*
 * Accepts drags as copies and passes the first dropped path on to the main window.
 */
#include "GameFileDropTarget.h"

#include "MainFrame.h"

wxDragResult GameFileDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult) { return wxDragCopy; }

bool GameFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names)
{
    if (!names.empty() && frame_ != nullptr) frame_->OnDropFiles(names[0]);
    return true;
}
