// The one place that talks to SDL's game-controller layer: it polls SDL on
// the GUI thread while a handler is set (at the start of every frame, and
// from its timer: every 5 ms while a repeating button is held, else every
// 50 ms when no frame came in that time), keeps the connected
// controllers with their configurations, knows the current one and turns
// its buttons and sticks into its actions' calls on the handler, and tells
// listeners when controllers come and go. It is the process's only reader
// of SDL's event queue; events of other kinds are dropped.
#pragma once

#include <SDL.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <memory>
#include <vector>

#include "GamePad.h"
#include "GamePadAction.h"

namespace QWX {

// Posted on the manager with the pad as event object; by the time a
// listener sees it the pad may be gone (always so for a disconnect), so
// listeners only compare it with pads they know.
wxDECLARE_EVENT(qvEVENT_CONTROLLER_CONNECTED, wxCommandEvent);
wxDECLARE_EVENT(qvEVENT_CONTROLLER_DISCONNECTED, wxCommandEvent);

using GamePadActionList = std::vector<std::unique_ptr<GamePadAction>>;

class GamePadControlManager : public wxEvtHandler {
 public:
  static GamePadControlManager* sharedInstance();

  // A handler starts the poll; null stops it.
  void SetHandler(GamePadHandler* handler);
  // Stops or restarts the poll (only with a handler set).
  void Pause(bool pause);
  // Polls now, when polling runs, and starts the timer's count again: the
  // frame loop calls it at the start of every frame, so input reaches the
  // frame that reads it and the timer does not fire while frames come.
  void FramePoll();

  GamePad* GamePadForController(SDL_GameController* controller) const;
  // Makes the pad current (null: none); with store, keeps the choice in
  // the settings ("ControllerID", "ControllerVendor").
  void SetCurrentGamePad(GamePad* pad, bool store);
  // Writes the pad's mapping text under "config[<vendor>:<product>]".
  void SaveConfigurationForGamePad(GamePad* pad);

  // The choices the configure dialog offers, made anew for the caller.
  GamePadActionList DPadActions() const;
  GamePadActionList ButtonActions() const;
  GamePadActionList StickActions() const;

  // The timer's poll.
  void OnPollTimer(wxTimerEvent& event);
  // One poll: the held repeating buttons, then every queued SDL event.
  void Poll();
  // The timer's interval (ms): 5 while a repeating button is held, else 50.
  int PollInterval() const;
  void ButtonAction(bool pressed, SDL_GameControllerButton button);
  void StickAxisAction(const SDL_ControllerAxisEvent& event);
  void AddGamePadController(SDL_GameController* controller);
  void RemoveGamePadController(SDL_GameController* controller);
  GamePad* CreateGamePad(SDL_GameController* controller);
  wxString UniqueNameForController(SDL_GameController* controller) const;
  void LoadConfigurationForGamePad(GamePad* pad);
  // The mapping lines shipped with the program ("gamecontrollerdb.txt" in
  // its resources folder); a missing or bad file is logged.
  void AddSupplementalSDLControllerMappings();
  static void AddSDLControllerMappingsFromFile(const wxString& path);
  // Where the program's resources are: beside the program itself.
  static wxString ResourcesDir();
  static bool IsDPadButton(SDL_GameControllerButton button);
  static bool IsConfigurationAction(const GamePadAction* action);
  static bool IsAxisEqualFloats(float a, float b);

  // An action is about to be destroyed: it leaves the held list.
  static void ActionWillBeDestroyed(GamePadAction* action);

  std::vector<GamePad*> _gamePads;  // owned, in connection order
  SDL_GameController* _currentController = nullptr;
  GamePadHandler* _handler = nullptr;
  wxTimer _pollTimer;
  std::vector<GamePadButtonAction*> _repeatingActions;
  // Polls run so far, so a test can wait for the next one.
  unsigned long _polls = 0;

  ~GamePadControlManager() override;

 private:
  GamePadControlManager();
  GamePad* CurrentPad() const;
  void MakeCurrent(SDL_GameController* controller);

  wxDECLARE_EVENT_TABLE();
};

}  // namespace QWX
