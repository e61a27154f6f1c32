/*
 * Turns SDL controller events into calls on one handler. A device-added event builds a pad with
 * its configuration; button and axis events are then passed on only for the current controller,
 * through the action its configuration holds for that control. Repeating actions stay in a held
 * list while pressed, which each poll replays before it reads new events and which also sets the
 * timer's interval. The list only borrows its pointers from the configurations, so an action has
 * to leave it before being destroyed.
 */
#include "GamePadControlManager.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <cmath>

#include "GamePadConfiguration.h"
#include "TXWxAdditions.h"

namespace QWX {

wxDEFINE_EVENT(qvEVENT_CONTROLLER_CONNECTED, wxCommandEvent);
wxDEFINE_EVENT(qvEVENT_CONTROLLER_DISCONNECTED, wxCommandEvent);

namespace {

constexpr int kPollTimerId = 100;
// While a repeating button is held, the poll runs every 5 ms: its repeat
// timing.
constexpr int kRepeatPollInterval = 5;
// Otherwise the frame loop polls at the start of every frame (FramePoll),
// and the timer only stands in while no frames come (paused, or a game
// slower than about 20 frames a second): at 30 frames a second it is
// restarted before it is due and never wakes the program.
constexpr int kIdlePollInterval = 50;

// Null before the manager is built and after it is gone. ActionWillBeDestroyed tests this instead
// of calling sharedInstance, which would build the manager merely because an action was destroyed.
GamePadControlManager* liveInstance = nullptr;

// The event is queued, not handled here: listeners run later from the event loop, not in the
// middle of a poll that is changing the list of pads.
void Post(GamePadControlManager* manager, const wxEventType& type, GamePad* pad) {
  wxCommandEvent event(type, 0);
  event.SetEventObject(pad);
  manager->AddPendingEvent(event);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(GamePadControlManager, wxEvtHandler)
    EVT_TIMER(kPollTimerId, GamePadControlManager::OnPollTimer)
wxEND_EVENT_TABLE()
// clang-format on

GamePadControlManager* GamePadControlManager::sharedInstance() {
  static GamePadControlManager instance;
  return &instance;
}

GamePadControlManager::GamePadControlManager() : _pollTimer(this, kPollTimerId) {
  liveInstance = this;
  // SDL opens a device as a game controller only if it has a mapping for it, so these are added
  // before the first poll can open one.
  AddSupplementalSDLControllerMappings();
}

GamePadControlManager::~GamePadControlManager() {
  _pollTimer.Stop();
  _handler = nullptr;
  _repeatingActions.clear();
  for (GamePad* pad : _gamePads) delete pad;
  _gamePads.clear();
  liveInstance = nullptr;
}

wxString GamePadControlManager::ResourcesDir() {
  return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

void GamePadControlManager::AddSupplementalSDLControllerMappings() {
  AddSDLControllerMappingsFromFile(ResourcesDir() + wxFileName::GetPathSeparator() + "gamecontrollerdb.txt");
}

void GamePadControlManager::AddSDLControllerMappingsFromFile(const wxString& path) {
  if (!wxFileName::FileExists(path)) {
    wxLogMessage("Warning: Failed to find %s", path);
    return;
  }
  SDL_RWops* file = SDL_RWFromFile(path.utf8_string().c_str(), "rb");
  // The 1 makes SDL close the stream whether or not the reading works. A null stream ends the test
  // early, and SDL_GetError then tells why the file did not open.
  if (file == nullptr || SDL_GameControllerAddMappingsFromRW(file, 1) < 0)
    wxLogMessage("Failed to read controller mappings: %s", wxString::FromUTF8(SDL_GetError()));
}

int GamePadControlManager::PollInterval() const {
  return _repeatingActions.empty() ? kIdlePollInterval : kRepeatPollInterval;
}

void GamePadControlManager::SetHandler(GamePadHandler* handler) {
  _handler = handler;
  if (handler != nullptr) {
    if (!_pollTimer.IsRunning()) _pollTimer.Start(PollInterval(), wxTIMER_CONTINUOUS);
  } else {
    _pollTimer.Stop();
  }
}

void GamePadControlManager::Pause(bool pause) {
  // Pauses are not counted: one Pause(false) ends any number of Pause(true) calls.
  if (pause) {
    if (_pollTimer.IsRunning()) _pollTimer.Stop();
  } else if (!_pollTimer.IsRunning() && _handler != nullptr) {
    _pollTimer.Start(PollInterval(), wxTIMER_CONTINUOUS);
  }
}

void GamePadControlManager::FramePoll() {
  // Polling is stopped (no handler, or paused in the background): the
  // frame polls nothing either.
  if (!_pollTimer.IsRunning()) return;
  // The timer is tested again after this call, because an action can run handler code that stops
  // the polling, and an unconditional restart would undo that.
  Poll();
  // The timer's count starts again from this poll.
  if (_pollTimer.IsRunning()) _pollTimer.Start(PollInterval(), wxTIMER_CONTINUOUS);
}

GamePad* GamePadControlManager::GamePadForController(SDL_GameController* controller) const {
  if (controller == nullptr) return nullptr;
  for (GamePad* pad : _gamePads)
    if (pad->_controller == controller) return pad;
  return nullptr;
}

GamePad* GamePadControlManager::CurrentPad() const { return GamePadForController(_currentController); }

void GamePadControlManager::MakeCurrent(SDL_GameController* controller) {
  // A button held on the controller that stops being current would never
  // see its release applied and keep turning the crank: let go of them.
  if (controller != _currentController) _repeatingActions.clear();
  _currentController = controller;
}

void GamePadControlManager::SetCurrentGamePad(GamePad* pad, bool store) {
  wxConfigBase* config = wxConfigBase::Get();
  if (pad != nullptr) {
    MakeCurrent(pad->_controller);
    if (store && config != nullptr) {
      config->Write("/ControllerID", long(pad->ProductID()));
      config->Write("/ControllerVendor", long(pad->VendorID()));
    }
  } else {
    if (store && config != nullptr) {
      config->DeleteEntry("/ControllerID", true);
      config->DeleteEntry("/ControllerVendor", true);
    }
    MakeCurrent(nullptr);
  }
  if (config != nullptr) config->Flush();
}

void GamePadControlManager::SaveConfigurationForGamePad(GamePad* pad) {
  if (pad == nullptr || pad->_configuration == nullptr) return;
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return;
  config->Write("/" + pad->SerializeHeader("config"), pad->_configuration->Serialize());
  config->Flush();
}

GamePadActionList GamePadControlManager::DPadActions() const {
  GamePadActionList list;
  list.emplace_back(new GamePadNoneAction);
  list.emplace_back(new GamePadDPadAction);
  return list;
}

GamePadActionList GamePadControlManager::ButtonActions() const {
  // Each class here except None also has a case in GamePadConfiguration::GamePadActionFromInput. A
  // new action needs both, or a saved mapping that uses it cannot be read back.
  GamePadActionList list;
  list.emplace_back(new GamePadNoneAction);
  list.emplace_back(new GamePadAButtonAction);
  list.emplace_back(new GamePadBButtonAction);
  list.emplace_back(new GamePadUpButtonAction);
  list.emplace_back(new GamePadDownButtonAction);
  list.emplace_back(new GamePadLeftButtonAction);
  list.emplace_back(new GamePadRightButtonAction);
  list.emplace_back(new GamePadMenuButtonAction);
  list.emplace_back(new GamePadPauseButtonAction);
  list.emplace_back(new GamePadCrankClockwiseButtonAction);
  list.emplace_back(new GamePadCrankCounterClockwiseButtonAction);
  list.emplace_back(new GamePadDockCrankButtonAction);
  list.emplace_back(new GamePadCrankLockButtonAction);
  list.emplace_back(new GamePadAccelerometerLockButtonAction);
  return list;
}

GamePadActionList GamePadControlManager::StickActions() const {
  GamePadActionList list;
  list.emplace_back(new GamePadNoneAction);
  list.emplace_back(new GamePadCrankStickAction);
  list.emplace_back(new GamePadAccelerometerStickAction);
  list.emplace_back(new GamePadDirectionalStickAction);
  return list;
}

void GamePadControlManager::OnPollTimer(wxTimerEvent&) {
  Poll();
  // A held repeating button came or went: the interval follows.
  if (_pollTimer.IsRunning() && _pollTimer.GetInterval() != PollInterval())
    _pollTimer.Start(PollInterval(), wxTIMER_CONTINUOUS);
}

void GamePadControlManager::Poll() {
  ++_polls;
  // The held crank buttons first: their repeat timing.
  const std::vector<GamePadButtonAction*> held = _repeatingActions;
  // The loop runs over a copy because a handler call may change the held list, for example by
  // making another controller current. The search then skips an action that has left the list
  // meanwhile and may already be destroyed. A button pressed during this poll is first repeated in
  // the next one.
  for (GamePadButtonAction* action : held)
    if (std::find(_repeatingActions.begin(), _repeatingActions.end(), action) != _repeatingActions.end())
      action->ButtonAction(true, _handler);

  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_CONTROLLERAXISMOTION:
        // Without the null test an event from a controller that is not open would pass while none
        // is current: SDL returns null for it, and null equals null.
        if (_currentController != nullptr &&
            SDL_GameControllerFromInstanceID(event.caxis.which) == _currentController)
          StickAxisAction(event.caxis);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        if (_currentController != nullptr &&
            SDL_GameControllerFromInstanceID(event.cbutton.which) == _currentController)
          ButtonAction(event.type == SDL_CONTROLLERBUTTONDOWN, SDL_GameControllerButton(event.cbutton.button));
        break;
      case SDL_CONTROLLERDEVICEADDED:
        // For an added device SDL gives a device index, which is what opening takes; for a removed
        // one the same field holds the instance id.
        if (SDL_GameController* controller = SDL_GameControllerOpen(event.cdevice.which))
          AddGamePadController(controller);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        RemoveGamePadController(SDL_GameControllerFromInstanceID(event.cdevice.which));
        break;
      default: break;
    }
  }
}

bool GamePadControlManager::IsDPadButton(SDL_GameControllerButton button) {
  // Relies on SDL numbering up, down, left and right in a row, 11 to 14.
  return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

bool GamePadControlManager::IsConfigurationAction(const GamePadAction* action) {
  return action != nullptr &&
         (action->Input() == GamePadInputCrankLock || action->Input() == GamePadInputAccelerometerLock);
}

// The difference must stay below 0.02 to count as equal. StickAxisAction compares with the last
// value passed on, so slow movement adds up: after 0.50, a reading of 0.51 is dropped, but 0.53 is
// reported.
bool GamePadControlManager::IsAxisEqualFloats(float a, float b) { return std::fabs(double(a) - double(b)) < 0.02; }

void GamePadControlManager::ButtonAction(bool pressed, SDL_GameControllerButton button) {
  GamePad* pad = CurrentPad();
  if (pad == nullptr || pad->_configuration == nullptr) return;
  GamePadConfiguration* configuration = pad->_configuration;
  // D-pad buttons go to the one d-pad action together with their direction; the button map is not
  // consulted for them.
  if (IsDPadButton(button)) {
    if (configuration->_dpadAction != nullptr) configuration->_dpadAction->DirectionChanged(button, pressed, _handler);
    return;
  }
  GamePadButtonAction* action = configuration->GetButtonAction(button);
  if (action == nullptr) return;
  if (IsConfigurationAction(action)) {
    configuration->PerformInput(action->Input(), pressed);
    return;
  }
  action->ButtonAction(pressed, _handler);
  if (!action->Repeats()) return;
  // The press has already acted once; from the next poll on the held list repeats it. The release
  // takes out every copy of the pointer, so a press reported twice leaves none behind.
  if (pressed)
    _repeatingActions.push_back(action);
  else
    _repeatingActions.erase(std::remove(_repeatingActions.begin(), _repeatingActions.end(), action),
                            _repeatingActions.end());
}

void GamePadControlManager::StickAxisAction(const SDL_ControllerAxisEvent& event) {
  GamePad* pad = CurrentPad();
  if (pad == nullptr || pad->_configuration == nullptr) return;
  GamePadConfiguration* configuration = pad->_configuration;
  const bool left = event.axis == SDL_CONTROLLER_AXIS_LEFTX || event.axis == SDL_CONTROLLER_AXIS_LEFTY;
  const bool right = event.axis == SDL_CONTROLLER_AXIS_RIGHTX || event.axis == SDL_CONTROLLER_AXIS_RIGHTY;
  if (!left && !right) return;  // the triggers drive nothing
  // IsActionActive returns the pointer it was given or null, so casting back to a stick action is
  // valid.
  auto* action = static_cast<GamePadStickAction*>(
      configuration->IsActionActive(left ? configuration->_leftStickAction : configuration->_rightStickAction));
  if (action == nullptr) return;
  // SDL's axis range is -32768 to 32767, so full right gives 1. The dead zone works on each axis
  // alone and does not rescale the rest: with 0.16, a raw 5000 (0.153) becomes 0, while 6000 stays
  // 0.183.
  float value = float(event.value) / 32767.0f;
  if (std::fabs(value) < (left ? configuration->_leftDeadZone : configuration->_rightDeadZone)) value = 0;
  const bool isX = event.axis == SDL_CONTROLLER_AXIS_LEFTX || event.axis == SDL_CONTROLLER_AXIS_RIGHTX;
  float& stored = left ? (isX ? pad->_leftX : pad->_leftY) : (isX ? pad->_rightX : pad->_rightY);
  if (IsAxisEqualFloats(value, stored)) return;
  stored = value;
  if (left)
    action->StickMoved(pad->_leftX, pad->_leftY, _handler);
  else
    action->StickMoved(pad->_rightX, pad->_rightY, _handler);
}

wxString GamePadControlManager::UniqueNameForController(SDL_GameController* controller) const {
  const char* sdlName = SDL_GameControllerName(controller);
  const wxString name = sdlName != nullptr ? wxString::FromUTF8(sdlName) : wxString(_("Game Controller"));
  // The new pad is not in the list yet, so its own name cannot count as taken.
  wxArrayString names;
  for (const GamePad* pad : _gamePads) names.Add(pad->_name);
  return StringUniqueToArray(name, names);
}

void GamePadControlManager::LoadConfigurationForGamePad(GamePad* pad) {
  wxString text;
  if (wxConfigBase* config = wxConfigBase::Get()) text = config->Read("/" + pad->SerializeHeader("config"), "");
  // A missing entry, or no config object, leaves the text empty, which makes the configuration
  // choose a preset.
  pad->_configuration = new GamePadConfiguration(pad, text);
}

GamePad* GamePadControlManager::CreateGamePad(SDL_GameController* controller) {
  GamePad* pad = NewGamePadForIds(SDL_GameControllerGetVendor(controller), SDL_GameControllerGetProduct(controller),
                                  controller, UniqueNameForController(controller));
  LoadConfigurationForGamePad(pad);
  return pad;
}

void GamePadControlManager::AddGamePadController(SDL_GameController* controller) {
  if (controller == nullptr) return;
  GamePad* pad = CreateGamePad(controller);
  // CurrentPad finds the current pad by searching this list, so a controller whose pad is not in
  // it gets no input.
  _gamePads.push_back(pad);
  long product = 0, vendor = 0;
  if (wxConfigBase* config = wxConfigBase::Get()) {
    product = config->ReadLong("/ControllerID", 0);
    vendor = config->ReadLong("/ControllerVendor", 0);
  }
  // Takes up the choice SetCurrentGamePad stored. The masks keep the low 16 bits, so an id stored
  // as a negative number still matches: -12267 & 0xFFFF is 53269, which is 0xD015.
  if ((product & 0xFFFF) == pad->ProductID() && (vendor & 0xFFFF) == pad->VendorID()) MakeCurrent(controller);
  Post(this, qvEVENT_CONTROLLER_CONNECTED, pad);
}

void GamePadControlManager::RemoveGamePadController(SDL_GameController* controller) {
  if (controller == nullptr) return;
  auto it = std::find_if(_gamePads.begin(), _gamePads.end(),
                         [&](const GamePad* pad) { return pad->_controller == controller; });
  if (it == _gamePads.end()) return;
  GamePad* pad = *it;
  // Comes before the delete, so that neither the current controller nor the held list refers to a
  // pad that is gone.
  if (_currentController == controller) MakeCurrent(nullptr);
  _gamePads.erase(it);
  Post(this, qvEVENT_CONTROLLER_DISCONNECTED, pad);
  delete pad;  // its configuration's actions leave the held list as they go
}

void GamePadControlManager::ActionWillBeDestroyed(GamePadAction* action) {
  if (liveInstance == nullptr) return;
  auto& held = liveInstance->_repeatingActions;
  held.erase(std::remove(held.begin(), held.end(), action), held.end());
}

}  // namespace QWX
