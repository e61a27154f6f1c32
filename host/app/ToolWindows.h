// The tool windows as the main window opens, closes and tracks them. The
// memory tools' windows derive from the class here that names what the main
// window asks of them, and their module gives the program a maker for each.
// A window without a maker does not exist, and the commands that drive it do
// nothing.
#pragma once

#include <wx/frame.h>

struct lua_State;
class DeviceConnection;

// The live view of the paused game's Lua state.
class LuaMemoryWindow : public wxFrame {
 public:
  using wxFrame::wxFrame;
  // The game's Lua state to show (its view is rebuilt), or null to drop it.
  virtual void SetLuaState(lua_State* L) = 0;
};

// The log of the game heap's allocations.
class MallocLogWindow : public wxFrame {
 public:
  using wxFrame::wxFrame;
  // Empties the log and the window's view of it.
  virtual void ClearLog() = 0;
};

// Set before the main window is built: the Lua memory window is made,
// hidden, by its constructor; the malloc log and device info windows each
// time they are opened (without a maker the device info window is the
// device link's own). The sampler window is always the profiler's.
struct ToolWindowMakers {
  LuaMemoryWindow* (*luaMemory)(wxWindow* parent) = nullptr;
  MallocLogWindow* (*mallocLog)(wxWindow* parent) = nullptr;
  wxFrame* (*deviceInfo)(wxWindow* parent, DeviceConnection* connection) = nullptr;
};

ToolWindowMakers& toolWindowMakers();
