// A top-level frame per test to parent the controls, and drawing into an
// off-screen bitmap that comes back as an image for pixel checks.
#pragma once

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/image.h>
#include <wx/app.h>

#include <functional>
#include <string>

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "toolkit test", wxDefaultPosition, wxSize(1400, 1400));
    // The frame stretches a sole child over its client area: the controls
    // go on a panel so that they keep the sizes the tests give them.
    parent = new wxPanel(frame);
  }
  void TearDown() override {
    // Deleted at once: Destroy() would wait for an idle time of the main
    // loop, which the tests never run.
    delete frame;
    wxTheApp->ProcessPendingEvents();
  }

  // Lays out the frame and the panel (the panel's sizer, if any).
  void LayOut() {
    frame->Layout();
    parent->Layout();
  }

  // Shows the frame and lets the toolkit map and lay out its windows.
  void ShowFrame() {
    frame->Show();
    LayOut();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
  }

  wxFrame* frame = nullptr;
  wxPanel* parent = nullptr;
};

// Draws into a bitmap of the size, first filled with `fill`, and returns it.
inline wxImage RenderToImage(const wxSize& size, const std::function<void(wxDC&)>& draw,
                             const wxColour& fill = wxColour(255, 0, 255)) {
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(fill));
    dc.Clear();
    draw(dc);
  }
  return bitmap.ConvertToImage();
}

inline std::string Rgb(const wxImage& image, int x, int y) {
  char text[32];
  snprintf(text, sizeof text, "(%d,%d,%d)", image.GetRed(x, y), image.GetGreen(x, y),
           image.GetBlue(x, y));
  return text;
}

inline std::string Rgb(const wxColour& c) {
  char text[32];
  snprintf(text, sizeof text, "(%d,%d,%d)", c.Red(), c.Green(), c.Blue());
  return text;
}
