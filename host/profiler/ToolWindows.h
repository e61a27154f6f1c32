// The memory tools' windows as the main window opens, closes and tracks
// them: each derives from the class here that names what the main window
// asks of it. Tests may give the main window windows of their own through
// the makers; without a maker it makes the memory tools' own.
#pragma once

#include <wx/frame.h>

struct lua_State;
class DeviceConnection;

// The live view of the paused game's Lua state.
class LuaMemoryWindow : public wxFrame {
 public:
  using wxFrame::wxFrame;
  // Hidden, it has nothing to bring up to date at idle time (the first
  // idle pass after it is shown does): the walk over its controls after
  // every frame is skipped.
  bool SendIdleEvents(wxIdleEvent& event) override { return IsShown() && wxFrame::SendIdleEvents(event); }
  // The game's Lua state to show (its view is rebuilt), or null to drop it.
  virtual void SetLuaState(lua_State* L) = 0;
};

// The log of the game heap's allocations.
class MallocLogWindow : public wxFrame {
 public:
  using wxFrame::wxFrame;
  // Hidden, it has nothing to bring up to date at idle time (the first
  // idle pass after it is shown does): the walk over its controls after
  // every frame is skipped.
  bool SendIdleEvents(wxIdleEvent& event) override { return IsShown() && wxFrame::SendIdleEvents(event); }
  // Empties the log and the window's view of it.
  virtual void ClearLog() = 0;
};

// Set before the main window is built: the Lua memory window is made,
// hidden, by its constructor; the malloc log and device info windows each
// time they are opened.
struct ToolWindowMakers {
  LuaMemoryWindow* (*luaMemory)(wxWindow* parent) = nullptr;
  MallocLogWindow* (*mallocLog)(wxWindow* parent) = nullptr;
  wxFrame* (*deviceInfo)(wxWindow* parent, DeviceConnection* connection) = nullptr;
};

ToolWindowMakers& toolWindowMakers();
