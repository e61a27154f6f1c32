/*
 * Lets the user pick which connected controller is current and edit how its controls map to
 * actions. The panel rebuilds its menu from the manager's list of controllers and hands the choice
 * back by matching names. The dialog builds one row per control and stores the control's
 * identifier as the widget's window name; on OK it walks the widgets and uses that name to find
 * the setter for each value. Panel and dialog both listen to the shared manager's connection
 * events, so a controller can come or go while either is open.
 */
#include "GamePadPreferencePage.h"

#include <wx/intl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "GamePadConfiguration.h"
#include "GamePadControlManager.h"
#include "OSXAdditions.h"

namespace QWX {

namespace {

GamePadControlManager* manager() { return GamePadControlManager::sharedInstance(); }

// A menu entry's action: the menu destroys what it still holds; OK takes
// the selected one out for the configuration.
class ActionData : public wxClientData {
 public:
  // Takes over the action, so an entry that is never chosen deletes it when the menu is destroyed.
  explicit ActionData(std::unique_ptr<GamePadAction> action) : action(std::move(action)) {}
  // Null once OK has released it; the entry's destructor then has nothing left to delete.
  std::unique_ptr<GamePadAction> action;
};

}  // namespace

// ---------------------------------------------------------------------------
// The page.

wxString GamePadPreferencePage::GetName() const { return _("Controllers"); }

wxBitmapBundle GamePadPreferencePage::GetIcon() const {
  return OSXBitmapBundleFromImage("toolbar-prefs-controller", true);
}

// The panel belongs to the parent window, as wxWidgets children do; the page keeps no pointer to
// it.
wxWindow* GamePadPreferencePage::CreateWindow(wxWindow* parent) { return new GamePadPreferencePanel(parent); }

// ---------------------------------------------------------------------------
// The panel.

GamePadPreferencePanel::GamePadPreferencePanel(wxWindow* parent) : wxPanel(parent) {
  manager()->Bind(qvEVENT_CONTROLLER_CONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
  manager()->Bind(qvEVENT_CONTROLLER_DISCONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);

  auto* box = new wxBoxSizer(wxVERTICAL);
  box->Add(0, 16);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, _("Controller:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  _controllerChoice = new wxChoice(this, wxID_ANY);
  _controllerChoice->SetMinSize(wxSize(300, _controllerChoice->GetBestSize().y));
  row->Add(_controllerChoice, 1, wxALIGN_CENTER_VERTICAL);
  box->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
  box->Add(0, 12);
  _configureButton = new wxButton(this, wxID_ANY, _("Configure..."));
  box->Add(_configureButton, 0, wxALIGN_RIGHT | wxRIGHT, 20);
  box->Add(0, 20);
  SetSizerAndFit(box);

  _controllerChoice->Bind(wxEVT_CHOICE, &GamePadPreferencePanel::OnControllerChoiceAction, this);
  _configureButton->Bind(wxEVT_BUTTON, &GamePadPreferencePanel::OnEditController, this);
  // An empty name selects None until TransferDataToWindow looks up the current controller.
  UpdateWithSelection(wxString());
}

GamePadPreferencePanel::~GamePadPreferencePanel() {
  // Unbind finds a handler only by the same event, method and object, so these lines must mirror
  // the Bind calls in the constructor.
  manager()->Unbind(qvEVENT_CONTROLLER_CONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
  manager()->Unbind(qvEVENT_CONTROLLER_DISCONNECTED, &GamePadPreferencePanel::OnControllerChoiceUpdate, this);
}

// When the manager has no pad for its current controller, the empty name leaves None selected.
bool GamePadPreferencePanel::TransferDataToWindow() {
  const GamePad* current = manager()->GamePadForController(manager()->_currentController);
  UpdateWithSelection(current != nullptr ? current->_name : wxString());
  return true;
}

bool GamePadPreferencePanel::TransferDataFromWindow() {
  SaveChanges();
  return true;
}

// None always takes entry 0, so the pad at list position i sits at entry i + 1, which
// OnEditController relies on. SetSelection sends no choice event, so a rebuild does not save
// anything by itself.
void GamePadPreferencePanel::UpdateWithSelection(const wxString& name) {
  _controllerChoice->Clear();
  _controllerChoice->Append(_("None"));
  _controllerChoice->SetSelection(0);
  for (const GamePad* pad : manager()->_gamePads) {
    const int index = _controllerChoice->Append(pad->_name);
    if (pad->_name == name) _controllerChoice->SetSelection(index);
  }
  // None has no mapping to edit.
  _configureButton->Enable(_controllerChoice->GetSelection() != 0);
}

// Looks the pad up by the shown name, not by position, because the manager's list may have changed
// since the menu was filled. With None, or a name that is no longer listed, the loop finds no pad
// and the current controller is cleared.
void GamePadPreferencePanel::SaveChanges() {
  const wxString selected = _controllerChoice->GetStringSelection();
  for (GamePad* pad : manager()->_gamePads)
    if (pad->_name == selected) {
      manager()->SetCurrentGamePad(pad, true);
      return;
    }
  manager()->SetCurrentGamePad(nullptr, true);
}

void GamePadPreferencePanel::OnControllerChoiceAction(wxCommandEvent& event) {
  // The rebuild comes first because SaveChanges reads the menu: if the picked controller has gone
  // meanwhile, the menu falls back to None and that is what gets saved.
  UpdateWithSelection(event.GetString());
  SaveChanges();
}

// Keeps the shown selection by name across the rebuild; if that controller is the one that left,
// the rebuild ends on None.
void GamePadPreferencePanel::OnControllerChoiceUpdate(wxCommandEvent& event) {
  wxString selected = _controllerChoice->GetStringSelection();
  // Covers both None (0) and no selection at all (wxNOT_FOUND, -1).
  if (_controllerChoice->GetSelection() <= 0) {
    wxArrayString shown;
    // Collects the names listed before this event, leaving out None at entry 0. A current
    // controller already among them is not new, so a None the user chose stays.
    for (unsigned i = 1; i < _controllerChoice->GetCount(); ++i) shown.Add(_controllerChoice->GetString(i));
    const GamePad* current = manager()->GamePadForController(manager()->_currentController);
    // A controller that has just come and that the manager made current
    // shows selected when nothing was.
    if (current != nullptr && !current->_name.empty() && shown.Index(current->_name) == wxNOT_FOUND)
      selected = current->_name;
  }
  UpdateWithSelection(selected);
  event.Skip();
}

void GamePadPreferencePanel::OnEditController(wxCommandEvent&) {
  // Entry 0 is None, so entry 3 means pads[2], and None gives -1, which the range check below
  // rejects. That check also covers a list that has become shorter than the menu.
  const int index = _controllerChoice->GetSelection() - 1;
  const auto& pads = manager()->_gamePads;
  if (index < 0 || size_t(index) >= pads.size()) return;
  GamePad* pad = pads[size_t(index)];
  const wxString title = _("Configure") + " " + pad->_name;
  _configureDialog = new GamePadConfigureDialog(pad, this, title);
  // Close events do not travel up to parent windows, so the panel has to bind on the dialog
  // itself.
  _configureDialog->Bind(wxEVT_CLOSE_WINDOW, &GamePadPreferencePanel::OnConfigureDialogClose, this);
  _configureDialog->CentreOnParent(wxBOTH);
  // Shown modeless: this returns at once, and the dialog lives on until OnConfigureDialogClose
  // destroys it.
  _configureDialog->Show();
}

void GamePadPreferencePanel::OnConfigureDialogClose(wxCloseEvent& event) {
  auto* dialog = dynamic_cast<GamePadConfigureDialog*>(event.GetEventObject());
  if (dialog == nullptr) return;
  // Another dialog may have been opened since, and the field then points to that one and must
  // stay.
  if (dialog == _configureDialog) _configureDialog = nullptr;
  dialog->Destroy();
}

// ---------------------------------------------------------------------------
// The configure dialog.

GamePadConfigureDialog::GamePadConfigureDialog(GamePad* pad, wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title), _gamePad(pad) {
  // Tells the dialog when its pad goes away, so that _gamePad does not outlast the controller.
  manager()->Bind(qvEVENT_CONTROLLER_DISCONNECTED, &GamePadConfigureDialog::OnControllerDisconnect, this);

  auto* box = new wxBoxSizer(wxVERTICAL);
  // Four columns: left margin, label, control, right margin. AddLabel fills the first two cells
  // and its callers the last two; a row with any other number of cells would shift all the rows
  // after it.
  auto* grid = new wxFlexGridSizer(4, 0, 0);
  grid->AddGrowableCol(1, 1);
  grid->AddGrowableCol(2, 1);
  for (int i = 0; i < 4; ++i) grid->Add(8, 8);

  // May be null; the rows then show the first menu entry and a dead zone of 0.16, which is slider
  // position 16.
  GamePadConfiguration* c = pad->_configuration;
  if (pad->HasLeftStick()) {
    AddAxisMenuRowWithLabel(grid, _("Left Stick:"), c != nullptr ? c->_leftStickAction : nullptr)
        ->SetName(GamePadButtonLeftStick);
    AddSliderRowWithLabel(grid, _("Left Dead Zone:"), c != nullptr ? c->_leftDeadZone : 0.16f)
        ->SetName(GamePadLeftDeadZone);
  }
  if (pad->HasRightStick()) {
    AddAxisMenuRowWithLabel(grid, _("Right Stick:"), c != nullptr ? c->_rightStickAction : nullptr)
        ->SetName(GamePadButtonRightStick);
    AddSliderRowWithLabel(grid, _("Right Dead Zone:"), c != nullptr ? c->_rightDeadZone : 0.16f)
        ->SetName(GamePadRightDeadZone);
  }
  if (pad->HasDPad())
    AddDPadMenuRowWithLabel(grid, _("D-Pad:"), c != nullptr ? c->_dpadAction : nullptr)->SetName(GamePadDPad);
  for (SDL_GameControllerButton button : pad->Buttons()) {
    const wxString name = pad->LabelForButtonType(button);
    const wxString label = name.empty() ? wxString(":") : name + _(":");
    // Any name that is not a stick, d-pad or dead zone name is taken for a button identifier when
    // saving, so it has to be one that ButtonForIdentifier can turn back.
    AddButtonMenuRowWithLabel(grid, label, c != nullptr ? c->GetButtonAction(button) : nullptr)
        ->SetName(pad->IdentifierForButtonType(button));
  }

  box->Add(grid, 0, wxEXPAND);
  box->Add(0, 8);
  box->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALIGN_RIGHT | wxRIGHT, 8);
  box->Add(0, 16);
  SetSizerAndFit(box);

  Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnSaveConfigurationAction, this, wxID_OK);
  Bind(wxEVT_BUTTON, &GamePadConfigureDialog::OnConfigureFrameCancel, this, wxID_CANCEL);
}

GamePadConfigureDialog::~GamePadConfigureDialog() {
  manager()->Unbind(qvEVENT_CONTROLLER_DISCONNECTED, &GamePadConfigureDialog::OnControllerDisconnect, this);
}

void GamePadConfigureDialog::AddLabel(wxFlexGridSizer* grid, const wxString& label) {
  grid->Add(20, 0);
  grid->Add(new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 1,
            wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP | wxRIGHT, 8);
}

// Builds one menu row and passes each action to its entry. The current mapping is found by the
// action's name, since the menu holds freshly made actions and not the mapped object itself.
wxChoice* GamePadConfigureDialog::AddMenuRow(wxFlexGridSizer* grid, const wxString& label, GamePadAction* mapped,
                                             std::vector<std::unique_ptr<GamePadAction>> actions, bool wide) {
  AddLabel(grid, label);
  auto* menu = new wxChoice(this, wxID_ANY);
  for (auto& action : actions) {
    // Read before the move below, which empties the pointer.
    const wxString name = action->Name();
    menu->Append(name, new ActionData(std::move(action)));
  }
  // The first entry stands when nothing is mapped or the mapped action's name is not in the menu.
  int selected = 0;
  if (mapped != nullptr) {
    const int found = menu->FindString(mapped->Name(), true);
    if (found != wxNOT_FOUND) selected = found;
  }
  menu->SetSelection(selected);
  if (wide) menu->SetMinSize(wxSize(250, menu->GetBestSize().y));
  grid->Add(menu, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP, 8);
  grid->Add(20, 0);
  // The dialog owns the widget as its child; this list only lets the save step visit it.
  _controls.push_back(menu);
  return menu;
}

wxChoice* GamePadConfigureDialog::AddAxisMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label,
                                                          GamePadAction* mapped) {
  return AddMenuRow(grid, label, mapped, manager()->StickActions(), true);
}

wxChoice* GamePadConfigureDialog::AddDPadMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label,
                                                          GamePadAction* mapped) {
  return AddMenuRow(grid, label, mapped, manager()->DPadActions(), false);
}

wxChoice* GamePadConfigureDialog::AddButtonMenuRowWithLabel(wxFlexGridSizer* grid, const wxString& label,
                                                            GamePadAction* mapped) {
  return AddMenuRow(grid, label, mapped, manager()->ButtonActions(), false);
}

int GamePadConfigureDialog::SliderValueForDeadZone(float deadZone) {
  // Rounded, not cut: 0.53 is 52.99999 hundredths in single precision and
  // would show, and be saved back, as 52 although nothing changed.
  if (!std::isfinite(deadZone)) return 0;
  // Clamped before rounding: 0.16 gives 16, 1.5 gives 150 and then 100, and -0.2 gives 0.
  return int(std::lround(std::clamp(deadZone * 100.0f, 0.0f, 100.0f)));
}

wxSlider* GamePadConfigureDialog::AddSliderRowWithLabel(wxFlexGridSizer* grid, const wxString& label,
                                                       float deadZone) {
  AddLabel(grid, label);
  auto* slider = new wxSlider(this, wxID_ANY, SliderValueForDeadZone(deadZone), 0, 100);
  grid->Add(slider, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxTOP, 8);
  grid->Add(20, 0);
  _controls.push_back(slider);
  return slider;
}

void GamePadConfigureDialog::OnSaveConfigurationAction(wxCommandEvent&) {
  // The controller went away while the dialog was open: nothing to save.
  GamePadConfiguration* c = _gamePad != nullptr ? _gamePad->_configuration : nullptr;
  if (c != nullptr) {
    // Each widget yields either an action or a dead zone value, and its window name decides which
    // setting receives it.
    for (wxControl* control : _controls) {
      GamePadAction* action = nullptr;
      float value = 0;
      if (auto* menu = dynamic_cast<wxChoice*>(control)) {
        const int selected = menu->GetSelection();
        if (selected != wxNOT_FOUND)
          if (auto* data = static_cast<ActionData*>(menu->GetClientObject(unsigned(selected))))
            action = data->action.release();
      } else if (auto* slider = dynamic_cast<wxSlider*>(control)) {
        // The reverse of SliderValueForDeadZone: 53 becomes 0.53, which that function rounds to 53
        // again.
        value = float(slider->GetValue()) / 100.0f;
      }
      const wxString name = control->GetName();
      if (name == GamePadButtonLeftStick) {
        // The cast gives null for an action of another kind, which is how a None entry clears the
        // control.
        c->SetLeftStickAction(dynamic_cast<GamePadStickAction*>(action));
      } else if (name == GamePadButtonRightStick) {
        c->SetRightStickAction(dynamic_cast<GamePadStickAction*>(action));
      } else if (name == GamePadDPad) {
        c->SetDPadAction(dynamic_cast<GamePadDPadAction*>(action));
      } else if (name == GamePadRightDeadZone) {
        c->_rightDeadZone = value;
      } else if (name == GamePadLeftDeadZone) {
        c->_leftDeadZone = value;
      } else {
        c->SetButtonAction(dynamic_cast<GamePadButtonAction*>(action), _gamePad->ButtonForIdentifier(name));
      }
      // A None entry is none of the control kinds: the setter got null and
      // cleared the control, and the entry itself is not needed.
      if (action != nullptr && action->Input() == GamePadInputNone) delete action;
    }
    // Stored once, after all the rows have been written to the configuration.
    manager()->SaveConfigurationForGamePad(_gamePad);
  }
  // Sends the close event that the panel has bound, and its handler destroys the dialog.
  Close(true);
}

// The configuration is left untouched; the menus still own their actions and delete them along
// with the dialog.
void GamePadConfigureDialog::OnConfigureFrameCancel(wxCommandEvent&) { Close(true); }

void GamePadConfigureDialog::OnControllerDisconnect(wxCommandEvent& event) {
  // The event comes for any controller, so only the one being edited ends the dialog.
  if (event.GetEventObject() == _gamePad) {
    _gamePad = nullptr;
    EndDialog(wxID_CANCEL);
  }
  // Lets the panel's handler for the same event run too and rebuild its menu.
  event.Skip();
}

}  // namespace QWX
