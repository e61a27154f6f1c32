// The "Controllers" page of the preferences window: which connected game
// controller drives the device, and a dialog that maps the controller's
// sticks, d-pad and buttons to device actions and sets the stick dead
// zones. It works through the controller manager only.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/preferences.h>
#include <wx/sizer.h>
#include <wx/slider.h>

#include <memory>
#include <vector>

#include "GamePad.h"
#include "GamePadAction.h"

namespace QWX {

class GamePadConfigureDialog;

class GamePadPreferencePage : public wxPreferencesPage {
 public:
  GamePadPreferencePage() = default;
  ~GamePadPreferencePage() override = default;
  wxString GetName() const override;
  wxBitmapBundle GetIcon() const override;
  wxWindow* CreateWindow(wxWindow* parent) override;
};

class GamePadPreferencePanel : public wxPanel {
 public:
  explicit GamePadPreferencePanel(wxWindow* parent);
  ~GamePadPreferencePanel() override;

  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;
  // Rebuilds the menu with the entry of that name selected ("None" when
  // no controller has it).
  void UpdateWithSelection(const wxString& name);
  // The selected controller becomes current and is stored.
  void SaveChanges();

  void OnControllerChoiceAction(wxCommandEvent& event);
  void OnControllerChoiceUpdate(wxCommandEvent& event);
  void OnEditController(wxCommandEvent& event);
  void OnConfigureDialogClose(wxCloseEvent& event);

  wxChoice* _controllerChoice = nullptr;
  wxButton* _configureButton = nullptr;
  GamePadConfigureDialog* _configureDialog = nullptr;
};

class GamePadConfigureDialog : public wxDialog {
 public:
  GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title);
  ~GamePadConfigureDialog() override;

  wxChoice* AddAxisMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label, GamePadAction* mapped);
  wxChoice* AddDPadMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label, GamePadAction* mapped);
  wxChoice* AddButtonMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label, GamePadAction* mapped);
  wxSlider* AddSliderRowWithLabel(wxFlexGridSizer* grid, const wxString& label, float deadZone);

  void OnSaveConfigurationAction(wxCommandEvent& event);
  void OnConfigureFrameCancel(wxCommandEvent& event);
  void OnControllerDisconnect(wxCommandEvent& event);

  // The slider position that shows a dead zone.
  static int SliderValueForDeadZone(float deadZone);

  GamePad* _gamePad = nullptr;  // not owned; null once the controller went away
  std::vector<wxControl*> _controls;

 private:
  wxChoice* AddMenuRow(wxFlexGridSizer* grid, const wxString& label, GamePadAction* mapped,
                       std::vector<std::unique_ptr<GamePadAction>> actions, bool wide);
  void AddLabel(wxFlexGridSizer* grid, const wxString& label);
};

}  // namespace QWX
