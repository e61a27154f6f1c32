/*
 * Borrows a device context's graphics context between a state push and pop, or creates and owns
 * one.
 */
#include "DCGraphics.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>

namespace QWX {

DCGraphics::DCGraphics(wxDC& dc) {
  _gc = dc.GetGraphicsContext();
  if (_gc) {
    _gc->PushState();
    return;
  }
  if (auto* memory = wxDynamicCast(&dc, wxMemoryDC))
    _owned.reset(wxGraphicsContext::Create(*memory));
  else if (auto* window = wxDynamicCast(&dc, wxWindowDC))
    _owned.reset(wxGraphicsContext::Create(*window));
  // Null for other kinds of context, hence the callers' check.
  _gc = _owned.get();
}

DCGraphics::~DCGraphics() {
  if (_gc && !_owned) {
    _gc->PopState();
    _gc->Flush();
  }
}

}  // namespace QWX
