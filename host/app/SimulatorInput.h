// The simulated device's input: the keyboard (in the chosen key layout), the
// mouse wheel as the crank, the drawn device's face buttons, lock button and
// volume slider, the current game controller, and the accelerometer and
// crank side panel with its auto-crank slider. In device-as-controller mode
// the same input goes to the real device instead.
#pragma once

#include <wx/checkbox.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/menuitem.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

#include <cstdint>

#include "DeviceDirectional.h"
#include "GamePadAction.h"
#include "system/buttons.h"

class MainFrame;

// The keyboard layouts of the Controls menu.
enum ControlKeyLayout : int {
  kKeyLayoutArrowsAS = 0,
  kKeyLayoutArrowsBA = 1,
  kKeyLayoutWASD = 2,
  kKeyLayoutDvorak = 3,
};

class SimulatorInput : public QWX::GamePadHandler {
 public:
  explicit SimulatorInput(MainFrame& frame) : frame_(frame) {}

  // QWX::GamePadHandler: the current game controller's actions, called
  // from the controller manager's poll on the GUI thread.
  void GamePadCrankAction(float turns) override;
  void GamdPadAccelerometerAction(float x, float y, float z) override;
  void GamePadButtonAction(QWX::GamePadInput input, bool pressed) override;
  void GamePadIncrementAction(QWX::GamePadInput input, float amount) override;

  // The drawn device's buttons and slider.
  void OnFaceButton(wxCommandEvent& event);
  void OnLock(wxCommandEvent& event);
  void OnVolumeSlider(wxCommandEvent& event);
  void OnVolumeMute(wxCommandEvent& event);
  void UpdateKeyHints();
  wxString GetKeyHintForButton(QVButtons button) const;

  // The keyboard and the mouse.
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  // The game keys belong to the drawn device: every control of the window
  // but a text field hands the keyboard focus back to it.
  void KeepKeysForTheGame(wxWindow* window);
  void OnChildFocus(wxFocusEvent& event);
  void OnChildLeftDown(wxMouseEvent& event);
  bool HandleKey(int keyCode, bool down, int modifiers);
  bool GetButtonForKey(QVButtons& button, int keyCode) const;
  // The menu item whose shortcut is the key with these modifiers, or null.
  wxMenuItem* MenuShortcut(int keyCode, int modifiers) const;
  // The crank angle after one wheel notch (wrapped into [0, 360)).
  static double WheelCrankAngle(double angle, int wheelRotation, int linesPerAction, bool shift, bool alt);
  void SetKeyLayout(ControlKeyLayout layout);

  // What the input does to the simulated device (or, in control-device
  // mode, to the real one).
  void SimulatorButtonAction(QVButtons button, bool down);
  void SimulatorKeyPressAction(int key, bool down);
  void SimulatorCrankAction(double angle);
  void SimulatorAccelerometerAction(double x, double y, double z);
  void SimulatorDockAction(bool docked);

  // The side panel's controls.
  void OnCrankDock(wxCommandEvent& event);
  void OnCrankSpin(wxSpinEvent& event);
  void OnCrankChange(wxCommandEvent& event);
  void OnCrankSlider(wxCommandEvent& event);
  void OnCrankSliderRelease(wxScrollEvent& event);
  // The auto-crank speed (-10 to 10) of a slider position: 0 in a small
  // band around the middle, which the slider snaps back to when let go.
  static int CrankSpeedForSlider(int value);
  static constexpr int kCrankSliderHalfRange = 100;
  static constexpr int kCrankSliderDeadBand = 5;
  static constexpr int kCrankSpeeds = 10;
  void OnAccelerometerChange(wxCommandEvent& event);
  void ReadAccelerometer(double& x, double& y, double& z) const;
  // One auto-crank step, each frame.
  void UpdateAutoCrank();
  // The crank angle one auto-crank step after `angle` at the speed.
  static double AutoCrankAngle(double angle, int speed);

  int keyLayout = 0;
  int crankSpeed = 0;
  uint8_t shownVolume = 0;
  uint8_t volumeBeforeMute = 0;
  wxPanel* directionalPanel = nullptr;
  wxFlexGridSizer* directionalSizer = nullptr;
  DeviceDirectional* accelerometerControl = nullptr;
  DeviceDirectional* crankControl = nullptr;
  wxCheckBox* crankDockedCheckBox = nullptr;
  wxSpinCtrl* crankSpin = nullptr;
  wxSlider* crankSpeedSlider = nullptr;

  // The accelerometer and crank panel, added to the window's sizer.
  void BuildSidePanel(wxSizer* sizer, const wxColour& panelBackground, const wxColour& textColor,
                      const wxColour& fill);
  // The input events of the drawn device and the screen box.
  void BindSkinInput();

 private:
  MainFrame& frame_;
};
