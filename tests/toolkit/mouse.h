// Real pointer input through the X server (wxUIActionSimulator), and
// waiting until the toolkit has delivered it.
#pragma once

#include <wx/app.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

// Lets the toolkit take in what the X server sent, then runs the queue.
inline void Settle(int rounds = 25) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(2);
  }
  wxTheApp->ProcessPendingEvents();
}

class Mouse {
 public:
  void MoveTo(wxWindow* w, const wxPoint& client) {
    sim_.MouseMove(w->ClientToScreen(client));
    Settle();
  }
  void Down() {
    sim_.MouseDown();
    Settle();
  }
  void Up() {
    sim_.MouseUp();
    Settle();
  }
  void Click(wxWindow* w, const wxPoint& client) {
    MoveTo(w, client);
    Down();
    Up();
  }
  void DoubleClick() {
    sim_.MouseDblClick();
    Settle();
  }
  // Parks the pointer on a screen corner away from every test window.
  void Park() {
    sim_.MouseMove(1590, 1590);
    Settle();
  }

 private:
  wxUIActionSimulator sim_;
};
