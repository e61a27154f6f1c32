// The "Controllers" preference page and its configure dialog under Xvfb,
// hosted in a preferences editor of the test's own, with virtual pads
// through the real manager. OK and Cancel are clicked with the mouse.
#include <wx/frame.h>
#include <wx/preferences.h>

#include <memory>

#include "GamePadPreferencePage.h"
#include "gamepad_fixture.h"
#include "mouse.h"

namespace {

using namespace gamepadtest;

// Builds the page's panel directly in a plain frame, so its controls can be driven without opening
// the editor's own window. Pads come from the base fixture, whose Poll delivers connections and
// disconnections to the panel.
class PreferencePageTest : public GamePadTest {
 protected:
  void SetUp() override {
    // Runs first so that the panel is built on cleared settings and a paused manager.
    GamePadTest::SetUp();
    frame = new wxFrame(nullptr, wxID_ANY, "preferences", wxPoint(40, 40), wxSize(500, 300));
    frame->Show();
    page = new QWX::GamePadPreferencePage;
    editor.AddPage(page);  // the editor owns it
    panel = dynamic_cast<QWX::GamePadPreferencePanel*>(page->CreateWindow(frame));
    ASSERT_NE(panel, nullptr);
    Settle();
  }
  void TearDown() override {
    // Destroying a top-level window just schedules its deletion, so Settle has to run before the
    // base fixture unplugs the pads; otherwise the panel could still be there to react.
    frame->Destroy();
    Settle();
    GamePadTest::TearDown();
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (unsigned i = 0; i < panel->_controllerChoice->GetCount(); ++i)
      out.push_back(panel->_controllerChoice->GetString(i).utf8_string());
    return out;
  }

  // The user picks an entry of the controller menu.
  void Pick(int index) {
    // SetSelection sends no event, so the choice event a real user would cause is built and
    // processed by hand.
    panel->_controllerChoice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, panel->_controllerChoice->GetId());
    event.SetEventObject(panel->_controllerChoice);
    event.SetInt(index);
    event.SetString(panel->_controllerChoice->GetString(unsigned(index)));
    panel->_controllerChoice->ProcessWindowEvent(event);
  }

  // Returns the panel's own pointer, which is null if no dialog opened and becomes null again once
  // the dialog is closed and destroyed.
  QWX::GamePadConfigureDialog* OpenDialog() {
    wxCommandEvent click(wxEVT_BUTTON, panel->_configureButton->GetId());
    click.SetEventObject(panel->_configureButton);
    panel->_configureButton->ProcessWindowEvent(click);
    Settle();
    return panel->_configureDialog;
  }

  // Lists the rows in _controls order; the tests index _controls by these positions.
  static std::vector<std::string> ControlNames(const QWX::GamePadConfigureDialog* d) {
    std::vector<std::string> out;
    for (const wxControl* c : d->_controls) out.push_back(c->GetName().utf8_string());
    return out;
  }

  wxPreferencesEditor editor{"Preferences"};
  QWX::GamePadPreferencePage* page = nullptr;
  wxFrame* frame = nullptr;
  QWX::GamePadPreferencePanel* panel = nullptr;
  Mouse mouse;
};

TEST_F(PreferencePageTest, ThePageIsNamedAndHasItsIcon) {
  EXPECT_EQ(page->GetName(), "Controllers");
  const wxBitmapBundle icon = page->GetIcon();
  ASSERT_TRUE(icon.IsOk());
  EXPECT_EQ(icon.GetDefaultSize(), wxSize(32, 32));
}

TEST_F(PreferencePageTest, WithoutPadsOnlyNoneAndTheStoredChoiceGoesOnTransfer) {
  StoreChoice(kVendor, 0x7777);
  panel->TransferDataToWindow();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"None"}));
  EXPECT_FALSE(panel->_configureButton->IsEnabled());
  // With None showing, saving means no controller, so both keys are deleted although they named a
  // pad that was merely not plugged in.
  panel->TransferDataFromWindow();
  EXPECT_FALSE(Settings()->HasEntry("/ControllerID"));
  EXPECT_FALSE(Settings()->HasEntry("/ControllerVendor"));
}

TEST_F(PreferencePageTest, PickingAPadStoresItAtOnce) {
  Plug(kVendor, kProduct2);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"None", "Test Pad"})) << "listed as it connects";
  EXPECT_EQ(panel->_controllerChoice->GetSelection(), 0) << "not current: nothing selected";
  // Entry 0 is None, so the first pad is entry 1.
  Pick(1);
  EXPECT_EQ(Current(), Pad());
  EXPECT_EQ(Settings()->ReadLong("/ControllerID", 0), kProduct2);
  EXPECT_TRUE(panel->_configureButton->IsEnabled());
  Pick(0);
  EXPECT_EQ(manager->_currentController, nullptr);
  EXPECT_FALSE(Settings()->HasEntry("/ControllerID"));
  EXPECT_FALSE(panel->_configureButton->IsEnabled());
}

TEST_F(PreferencePageTest, AStoredPadThatConnectsShowsSelectedAndLeavesNone) {
  // The choice has to be stored before the pad is plugged in, because the manager compares the ids
  // when a pad connects.
  StoreChoice(kVendor, kProduct2);
  VirtualPad& pad = Plug(kVendor, kProduct2);
  EXPECT_EQ(panel->_controllerChoice->GetStringSelection(), "Test Pad");
  EXPECT_TRUE(panel->_configureButton->IsEnabled());
  pad.Unplug();
  Poll();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"None"}));
  EXPECT_FALSE(panel->_configureButton->IsEnabled());
}

TEST_F(PreferencePageTest, TheDialogShowsTheRowsThePadHas) {
  StoreChoice(kVendor, 0x7004);
  // No axes and no d-pad buttons, so the dialog should have button rows alone and A comes at index
  // 0.
  Plug(kVendor, 0x7004, Bit(SDL_CONTROLLER_BUTTON_A) | Bit(SDL_CONTROLLER_BUTTON_B) | Bit(SDL_CONTROLLER_BUTTON_X), 0);
  QWX::GamePadConfigureDialog* buttons = OpenDialog();
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(buttons->GetTitle(), "Configure Test Pad");
  EXPECT_EQ(ControlNames(buttons), (std::vector<std::string>{"A", "B", "X"}));
  // The default preset of three buttons: SDL's A is the device's B.
  EXPECT_EQ(static_cast<wxChoice*>(buttons->_controls[0])->GetStringSelection(), "B");
  buttons->Close(true);
  Settle();
  EXPECT_EQ(panel->_configureDialog, nullptr);
  // The first pad has to be gone before the next one is plugged in, so that the dialog opened
  // below belongs to the full pad.
  pads.clear();
  Poll();

  StoreChoice(kVendor, kProduct2);
  Plug(kVendor, kProduct2);
  QWX::GamePadConfigureDialog* full = OpenDialog();
  ASSERT_NE(full, nullptr);
  // Each dead zone slider follows its stick, and the buttons come after the d-pad, which puts A at
  // index 5. The pad's stick presses and triggers get no row.
  EXPECT_EQ(ControlNames(full),
            (std::vector<std::string>{"Left Stick", "Left Dead Zone", "Right Stick", "Right Dead Zone", "D-Pad", "A", "B",
                                      "X", "Y", "Back", "Guide", "Start", "L1", "R1"}));
  EXPECT_EQ(static_cast<wxChoice*>(full->_controls[0])->GetStringSelection(), "Accelerometer");
  // The slider shows hundredths: 0.16 becomes 16.
  EXPECT_EQ(static_cast<wxSlider*>(full->_controls[1])->GetValue(), 16);
  EXPECT_EQ(static_cast<wxChoice*>(full->_controls[2])->GetStringSelection(), "Crank");
  full->Close(true);
  Settle();
}

TEST_F(PreferencePageTest, OKStoresTheDialogsChoicesAndCancelDoesNot) {
  StoreChoice(kVendor, kProduct2);
  Plug(kVendor, kProduct2);
  QWX::GamePadConfiguration* c = Pad()->_configuration;

  QWX::GamePadConfigureDialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  static_cast<wxSlider*>(d->_controls[1])->SetValue(25);
  mouse.Click(d->FindWindow(wxID_CANCEL), wxPoint(5, 5));
  EXPECT_EQ(panel->_configureDialog, nullptr) << "closed and destroyed";
  // The slider moved to 25 but the configuration still has the preset's 0.16, so the controls do
  // not write to it before OK.
  EXPECT_FLOAT_EQ(c->_leftDeadZone, 0.16f);
  EXPECT_FALSE(Settings()->HasEntry("/config[4913:28674]"));

  d = OpenDialog();
  ASSERT_NE(d, nullptr);
  static_cast<wxSlider*>(d->_controls[1])->SetValue(25);
  static_cast<wxChoice*>(d->_controls[5])->SetSelection(0);  // SDL's A: None
  mouse.Click(d->FindWindow(wxID_OK), wxPoint(5, 5));
  EXPECT_EQ(panel->_configureDialog, nullptr);
  EXPECT_FLOAT_EQ(c->_leftDeadZone, 0.25f);
  EXPECT_EQ(c->GetButtonAction(SDL_CONTROLLER_BUTTON_A), nullptr) << "None clears the button";
  // Compared with the default preset's text, the item :0,3 for SDL's A is gone and the left dead
  // zone went from 0.16 to 0.25. The key holds the ids in decimal: 0x1331 is 4913 and 0x7002 is
  // 28674.
  EXPECT_EQ(Settings()->Read("/config[4913:28674]", "").utf8_string(),
            "root{buttons{:1,2:6,9}sticks{:r,12:r_d,0.160000:l,13:l_d,0.250000}dpad{:d,1}}");
}

// A stored 0.53 shows 53 and OK keeps it; a pad that goes away while its
// dialog is open ends the dialog, and nothing is saved.
TEST_F(PreferencePageTest, DeadZonesShowRoundedAndAVanishedPadSavesNothing) {
  // As a float 0.53 is slightly below 0.53, so cutting off 100 times the value could give 52, and
  // OK would then store a changed dead zone. Values too large for the slider end at 100.
  EXPECT_EQ(QWX::GamePadConfigureDialog::SliderValueForDeadZone(0.53f), 53);
  EXPECT_EQ(QWX::GamePadConfigureDialog::SliderValueForDeadZone(0.59f), 59);
  EXPECT_EQ(QWX::GamePadConfigureDialog::SliderValueForDeadZone(0.16f), 16);
  EXPECT_EQ(QWX::GamePadConfigureDialog::SliderValueForDeadZone(7.0f), 100);

  StoreChoice(kVendor, kProduct2);
  VirtualPad& pad = Plug(kVendor, kProduct2);
  QWX::GamePadConfigureDialog* d = OpenDialog();
  ASSERT_NE(d, nullptr);
  pad.Unplug();
  Poll();
  // The dialog has let go of its pad and hidden itself, but the object still exists, which is why
  // the OK below can reach it.
  EXPECT_EQ(d->_gamePad, nullptr);
  EXPECT_FALSE(d->IsShown());
  wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
  // An OK that arrives after the pad has gone must cope with the null _gamePad and write no entry.
  d->ProcessWindowEvent(ok);
  Settle();
  EXPECT_EQ(panel->_configureDialog, nullptr);
  EXPECT_FALSE(Settings()->HasEntry("/config[4913:28674]"));
}

}  // namespace
