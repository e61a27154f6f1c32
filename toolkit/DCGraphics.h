// The graphics context to draw through on a device context: the context's
// own where it has one (every context on GTK 3), otherwise a new one made
// for it and released at the end of the scope.
#pragma once

#include <memory>

class wxDC;
class wxGraphicsContext;

namespace QWX {

class DCGraphics {
 public:
  explicit DCGraphics(wxDC& dc);
  ~DCGraphics();
  DCGraphics(const DCGraphics&) = delete;
  DCGraphics& operator=(const DCGraphics&) = delete;

  wxGraphicsContext* get() const { return _gc; }
  wxGraphicsContext* operator->() const { return _gc; }
  explicit operator bool() const { return _gc != nullptr; }

 private:
  std::unique_ptr<wxGraphicsContext> _owned;
  wxGraphicsContext* _gc = nullptr;
};

}  // namespace QWX
