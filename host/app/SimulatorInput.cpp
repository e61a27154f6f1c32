/*
 * Turns keys, mouse, gamepad and side panel controls into input for the simulated device or, while
 * frame_.controlDeviceMode is set, into text lines for a serial connection. Button, key, crank and
 * accelerometer input runs through a few action methods that pick the target, so the event
 * handlers mainly translate and filter. The crank dial's _angle, in degrees, is the shared
 * position that relative moves start from, and crankSpeed is the speed at which UpdateAutoCrank
 * keeps turning it. BuildSidePanel has to run before anything that moves the crank or reads the
 * accelerometer, since it creates those controls, and BindSkinInput needs the frame's skin panel
 * and screen box to exist. keyLayout picks a row in two tables, one for the keys and one for the
 * hints drawn on the buttons.
 */
#include "SimulatorInput.h"

#include <wx/accel.h>
#include <wx/menu.h>
#include <wx/stattext.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "MainFrame.h"
#include "DeviceSlider.h"
#include "QVImageWindow.h"
#include "QuorvaneSerial.h"
#include "screens/menuscreen.h"
#include "TXWxAdditions.h"
#include "api/gameapi.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "sim.h"
#include "system/quorvane.h"
#include "system_bell.h"

namespace {

namespace settings = qvhost::settings;

}  // namespace

// The same handlers are bound on the skin panel, the screen box, its image window and the frame,
// because key and click events go to the window they happen in and do not climb to its parent as
// command events do. A window left out would swallow its clicks without giving the keys back to
// the game.
void SimulatorInput::BindSkinInput()
{
    QWX::DeviceInterfacePanel* skinPanel = frame_.skinPanel;
    QWX::QVLCDBox* lcdBox = frame_.lcdBox;
    skinPanel->BindFaceButtons(&SimulatorInput::OnFaceButton, this);
    skinPanel->_lockButton->Bind(wxEVT_BUTTON, &SimulatorInput::OnLock, this);
    skinPanel->_volumeSlider->Bind(wxEVT_SLIDER, &SimulatorInput::OnVolumeSlider, this);
    skinPanel->_volumeSlider->Bind(wxEVT_BUTTON, &SimulatorInput::OnVolumeMute, this);
    skinPanel->Bind(wxEVT_KEY_DOWN, &SimulatorInput::OnKeyDown, this);
    skinPanel->Bind(wxEVT_KEY_UP, &SimulatorInput::OnKeyUp, this);
    skinPanel->Bind(wxEVT_MOUSEWHEEL, &SimulatorInput::OnMouseWheel, this);
    skinPanel->Bind(wxEVT_LEFT_DOWN, &SimulatorInput::OnLeftDown, this);
    lcdBox->_imageWindow->Bind(wxEVT_MOUSEWHEEL, &SimulatorInput::OnMouseWheel, this);
    lcdBox->Bind(wxEVT_MOUSEWHEEL, &SimulatorInput::OnMouseWheel, this);
    lcdBox->_imageWindow->Bind(wxEVT_LEFT_DOWN, &SimulatorInput::OnLeftDown, this);
    lcdBox->Bind(wxEVT_LEFT_DOWN, &SimulatorInput::OnLeftDown, this);
    // The window's own keys, wheel and clicks.
    frame_.Bind(wxEVT_KEY_DOWN, &SimulatorInput::OnKeyDown, this);
    frame_.Bind(wxEVT_KEY_UP, &SimulatorInput::OnKeyUp, this);
    frame_.Bind(wxEVT_MOUSEWHEEL, &SimulatorInput::OnMouseWheel, this);
    frame_.Bind(wxEVT_LEFT_DOWN, &SimulatorInput::OnLeftDown, this);
}

// The grid has five columns and is filled cell by cell, so the order of the Add calls is the
// layout: an empty row, the labels, the two dials, then a bottom margin. Columns 0 and 4 alone
// take spare width, which keeps the controls centred. Adding or dropping one cell shifts
// everything after it into the wrong column.
void SimulatorInput::BuildSidePanel(wxSizer* mainSizer, const wxColour& panelBackground, const wxColour& textColor,
                                    const wxColour& fill)
{
    const wxFont labelFont = *wxNORMAL_FONT;
    // The accelerometer and crank panel.
    directionalPanel = QWX::TXCreateVisualEffectsPanel(&frame_, true);
    directionalPanel->SetName("directional_panel");
    directionalPanel->SetBackgroundColour(panelBackground);
    directionalPanel->Bind(wxEVT_MOUSEWHEEL, &SimulatorInput::OnMouseWheel, this);
    directionalSizer = new wxFlexGridSizer(5, 16, 0);
    directionalSizer->AddGrowableCol(0, 1);
    directionalSizer->AddGrowableCol(4, 1);
    directionalSizer->AddGrowableCol(1, 0);
    directionalSizer->AddGrowableCol(3, 0);

    // Five empty cells make a row of no height, so the grid's 16 pixel row gap becomes the space
    // above the labels.
    for (int i = 0; i < 5; ++i) directionalSizer->Add(0, 0);

    auto label = [&](const wxString& text) {
        auto* t = new wxStaticText(directionalPanel, wxID_ANY, text);
        t->SetForegroundColour(textColor);
        t->SetFont(labelFont);
        return t;
    };

    directionalSizer->AddStretchSpacer();
    directionalSizer->Add(label("Accelerometer:"), 0, wxALIGN_CENTER_VERTICAL);
    directionalSizer->Add(26, 0);

    auto* crankRow = new wxFlexGridSizer(3, 0, 0);
    crankRow->AddGrowableCol(2, 1);
    auto* crankLabel = label("Crank:");
    crankRow->Add(crankLabel, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxRIGHT, 6);
    crankDockedCheckBox = new wxCheckBox(directionalPanel, wxID_ANY, "Docked");
    crankDockedCheckBox->DisableFocusFromKeyboard();
    crankDockedCheckBox->SetFont(labelFont);
    crankDockedCheckBox->SetForegroundColour(textColor);
    QWX::TXControlSetDarkTheme(crankDockedCheckBox);
    crankDockedCheckBox->Bind(wxEVT_CHECKBOX, &SimulatorInput::OnCrankDock, this);
    crankRow->Add(crankDockedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    crankSpin = new wxSpinCtrl(directionalPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS | wxSP_WRAP, 0, 100, 0, "wxSpinCtrl");
    // A whole turn is 0 to 359, and with wxSP_WRAP a step up from 359 lands on 0.
    // SimulatorCrankAction cuts the angle to a whole number before showing it, so 359.7 still fits
    // as 359.
    crankSpin->SetRange(0, 359);
    QWX::TXControlSetDarkTheme(crankSpin);
    crankSpin->Bind(wxEVT_SPINCTRL, &SimulatorInput::OnCrankSpin, this);
    crankRow->Add(crankSpin, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
    directionalSizer->Add(crankRow, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    directionalSizer->AddStretchSpacer();

    directionalSizer->AddStretchSpacer();
    accelerometerControl = new DeviceDirectional(directionalPanel, wxID_ANY, "Accelerometer", wxDefaultPosition,
                                                 wxSize(146, 146), 0);
    accelerometerControl->SetBackgroundColour(panelBackground);
    accelerometerControl->SetForegroundColour(textColor);
    accelerometerControl->_ringColor = fill;
    accelerometerControl->SetDirection(180);
    accelerometerControl->Bind(wxEVT_SLIDER, &SimulatorInput::OnAccelerometerChange, this);
    directionalSizer->Add(accelerometerControl, 0, wxALIGN_CENTER_HORIZONTAL);
    directionalSizer->Add(0, 0);

    auto* crankGroup = new wxFlexGridSizer(2, 0, 0);
    // The range is symmetric so that the sign gives the direction. wxSL_INVERSE puts the largest
    // value at the top: pushing the slider up gives a positive speed and a growing angle.
    crankSpeedSlider = new wxSlider(directionalPanel, wxID_ANY, 0, -kCrankSliderHalfRange, kCrankSliderHalfRange,
                                    wxDefaultPosition, wxDefaultSize, wxSL_VERTICAL | wxSL_INVERSE,
                                    wxDefaultValidator, "slider");
    crankSpeedSlider->DisableFocusFromKeyboard();
    QWX::TXControlSetDarkTheme(crankSpeedSlider);
    crankSpeedSlider->Bind(wxEVT_SLIDER, &SimulatorInput::OnCrankSlider, this);
    // The slide back to the middle is tied to the release of the thumb, so the slider is not
    // pulled away while it is still being dragged.
    crankSpeedSlider->Bind(wxEVT_SCROLL_THUMBRELEASE, &SimulatorInput::OnCrankSliderRelease, this);
    crankGroup->Add(crankSpeedSlider, 0, wxEXPAND);
    crankControl = new DeviceDirectional(directionalPanel, wxID_ANY, "Crank", wxDefaultPosition, wxSize(146, 146),
                                         DeviceDirectional::kFixedMagnitude);
    crankControl->SetBackgroundColour(panelBackground);
    crankControl->SetForegroundColour(textColor);
    crankControl->_ringColor = fill;
    crankControl->Bind(wxEVT_SLIDER, &SimulatorInput::OnCrankChange, this);
    crankGroup->Add(crankControl, 0, wxLEFT, 12);
    directionalSizer->Add(crankGroup, 0, wxALIGN_CENTER_HORIZONTAL);
    directionalSizer->AddStretchSpacer();

    for (int i = 0; i < 5; ++i) directionalSizer->Add(18, 18);

    directionalPanel->SetSizer(directionalSizer);
    mainSizer->Add(directionalPanel, 0, wxEXPAND);
}


// One tick moves the crank by 1.5 to the power of the speed, in degrees: 1.5 at speed 1, 2.25 at
// speed 2, about 57.7 at speed 10. Speed 0 would still give one degree, so the caller has to leave
// it out. The result is brought back into one turn: 359 at speed 2 gives 361.25 and then 1.25.
double SimulatorInput::AutoCrankAngle(double angle, int speed)
{
    const double delta = (speed < 0 ? -1.0 : 1.0) * std::pow(1.5, std::abs(speed));
    angle += delta;
    while (angle >= 360) angle -= 360;
    while (angle < 0) angle += 360;
    return angle;
}

void SimulatorInput::UpdateAutoCrank()
{
    // A docked crank is left alone because SimulatorCrankAction undocks it for an angle other than
    // 0, so a tick would otherwise pull it out of its dock.
    if (crankSpeed != 0 && sim_isCrankDocked() == 0)
        SimulatorCrankAction(AutoCrankAngle(crankControl->_angle, crankSpeed));
}
// ---------------------------------------------------------------------------
// The drawn device's buttons and slider, and the tool strip.

void SimulatorInput::OnFaceButton(wxCommandEvent& event)
{
    auto* button = dynamic_cast<QWX::DeviceButton*>(event.GetEventObject());
    if (button == nullptr) return;
    // The state the button had when it posted the event: a quick click can
    // be released before its press is handled.
    SimulatorButtonAction(QVButtons(button->_buttonCode), event.GetInt() != 0);
}

// Locking needs a running, unpaused game; otherwise the bell answers and nothing changes. An open
// menu is closed before the lock is toggled.
void SimulatorInput::OnLock(wxCommandEvent&)
{
    if (!frame_.gameRunning || IsPaused()) {
        qvhost::ringBell();
        return;
    }
    if (qv_menuIsRunning()) qv_exitMenu(0);
    qv_setLocked(!qv_isLocked());
    frame_.UpdateButtonStates(0);
}

void SimulatorInput::OnVolumeSlider(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<QWX::DeviceSlider*>(event.GetEventObject());
    if (slider == nullptr) return;
    const int volume = int(slider->GetValue() * 255);
    // Remembered so that the mute toggle can come back to this level. The product is cut, not
    // rounded: a slider at 0.5 gives 127.
    volumeBeforeMute = uint8_t(volume);
    sim_setVolume(volume);
}

// Mutes when the slider stands above zero in 8-bit steps and otherwise restores volumeBeforeMute.
// Muting leaves volumeBeforeMute untouched, which is what lets the second click bring the old
// level back.
void SimulatorInput::OnVolumeMute(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<QWX::DeviceSlider*>(event.GetEventObject());
    if (slider == nullptr) return;
    if (uint8_t(slider->GetValue() * 255) != 0)
        sim_setVolume(0);
    else
        sim_setVolume(volumeBeforeMute);
    // The level is read back from the simulator rather than taken from the slider, and shownVolume
    // spares the skin a redraw when nothing changed.
    const uint8_t v = uint8_t(sim_getVolume());
    if (v != shownVolume) {
        frame_.skinPanel->UpdateVolume(v);
        shownVolume = v;
    }
}

wxString SimulatorInput::GetKeyHintForButton(QVButtons button) const
{
    struct Hints {
        const wchar_t *up, *right, *down, *left, *a, *b;
    };
    // Each row has to agree with the same row of the table in GetButtonForKey, or the device shows
    // keys that do something else. Mind the field order: here it is up, right, down, left, A, B,
    // there left, right, up, down, B, A.
    static const Hints hints[4] = {
        {L"\u25B2", L"\u25B6", L"\u25BC", L"\u25C0", L"S", L"A"},
        {L"\u25B2", L"\u25B6", L"\u25BC", L"\u25C0", L"A", L"B"},
        {L"W", L"D", L"S", L"A", L".", L","},
        {L",", L"E", L"O", L"A", L"S", L"V"},
    };
    if (keyLayout < 0 || keyLayout > 3) return wxString();
    const Hints& h = hints[keyLayout];
    switch (button) {
        case kButtonUp: return h.up;
        case kButtonRight: return h.right;
        case kButtonDown: return h.down;
        case kButtonLeft: return h.left;
        case kButtonA: return h.a;
        case kButtonB: return h.b;
        default: return wxString();
    }
}

// The direction buttons draw their own hints, while A and B have theirs in separate labels. Call
// this after each change of keyLayout, as SetKeyLayout does.
void SimulatorInput::UpdateKeyHints()
{
    frame_.skinPanel->_upButton->SetKeyHint(GetKeyHintForButton(kButtonUp));
    frame_.skinPanel->_rightButton->SetKeyHint(GetKeyHintForButton(kButtonRight));
    frame_.skinPanel->_downButton->SetKeyHint(GetKeyHintForButton(kButtonDown));
    frame_.skinPanel->_leftButton->SetKeyHint(GetKeyHintForButton(kButtonLeft));
    frame_.skinPanel->_aLabel->SetLabel(GetKeyHintForButton(kButtonA));
    frame_.skinPanel->_bLabel->SetLabel(GetKeyHintForButton(kButtonB));
}
// The dial gives only x and y; z is what completes a vector of length 1. With x 0.6 and y 0, the
// rest is 0.64 and z is 0.8. When x and y already reach length 1 or more, z is 0, which avoids the
// root of a negative number.
void SimulatorInput::ReadAccelerometer(double& x, double& y, double& z) const
{
    float fx = 0, fy = 0;
    accelerometerControl->GetVector(fx, fy);
    x = fx;
    y = fy;
    const double rest = 1.0 - (x * x + y * y);
    z = rest > 0 ? std::sqrt(rest) : 0.0;
}

void SimulatorInput::OnKeyDown(wxKeyEvent& event)
{
    frame_.UpdateButtonStates(event.GetModifiers());
    if (!HandleKey(event.GetKeyCode(), true, event.GetModifiers())) event.Skip();
}

void SimulatorInput::OnKeyUp(wxKeyEvent& event)
{
    const bool handled = HandleKey(event.GetKeyCode(), false, event.GetModifiers());
    // Comes after HandleKey, since a button release in there updates the strip with no modifiers.
    // This call then leaves it showing the modifiers that are really held.
    frame_.UpdateButtonStates(event.GetModifiers());
    if (!handled) event.Skip();
}

// Escape is the menu button whatever the layout, so it is tested before the layout's range. On
// false the button is left unset and must not be read.
bool SimulatorInput::GetButtonForKey(QVButtons& button, int keyCode) const
{
    if (keyCode == WXK_ESCAPE) {
        button = kButtonMenu;
        return true;
    }
    struct Layout {
        int left, right, up, down, b, a;
    };
    static const Layout layouts[4] = {
        {WXK_LEFT, WXK_RIGHT, WXK_UP, WXK_DOWN, 'A', 'S'},
        {WXK_LEFT, WXK_RIGHT, WXK_UP, WXK_DOWN, 'B', 'A'},
        {'A', 'D', 'W', 'S', ',', '.'},
        {'A', 'E', ',', 'O', 'V', 'S'},
    };
    if (keyLayout < 0 || keyLayout > 3) return false;
    const Layout& l = layouts[keyLayout];
    const std::pair<int, QVButtons> map[] = {{l.left, kButtonLeft}, {l.right, kButtonRight}, {l.up, kButtonUp},
                                             {l.down, kButtonDown}, {l.b, kButtonB},         {l.a, kButtonA}};
    for (const auto& [key, b] : map)
        if (key == keyCode) {
            button = b;
            return true;
        }
    return false;
}

// Searches the menus depth first and returns the first item whose shortcut has this key and
// exactly these modifiers, so Ctrl+Shift+R does not find an item on Ctrl+R. Returns null when
// there is no menu bar or no match. The item still belongs to its menu.
wxMenuItem* SimulatorInput::MenuShortcut(int keyCode, int modifiers) const
{
    const wxMenuBar* bar = frame_.GetMenuBar();
    if (bar == nullptr) return nullptr;
    // Compared directly with the accelerator's flags below, which works because wxWidgets gives
    // wxMOD_ and wxACCEL_ the same values for Alt, Ctrl and Shift.
    const int flags = modifiers & (wxMOD_ALT | wxMOD_CONTROL | wxMOD_SHIFT);
    std::function<wxMenuItem*(const wxMenu*)> search = [&](const wxMenu* menu) -> wxMenuItem* {
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (const wxMenu* sub = item->GetSubMenu()) {
                if (wxMenuItem* found = search(sub)) return found;
                continue;
            }
            // GetAccel returns a new object that the caller owns, or null for an item without a
            // shortcut.
            std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
            if (accel != nullptr && accel->GetKeyCode() == keyCode &&
                (accel->GetFlags() & (wxACCEL_ALT | wxACCEL_CTRL | wxACCEL_SHIFT)) == flags)
                return item;
        }
        return nullptr;
    };
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        if (wxMenuItem* found = search(bar->GetMenu(i))) return found;
    return nullptr;
}

// Returns true when the key is used up and false when the toolkit should still see it. The order
// of the tests sets the priority: a menu item without Ctrl or Alt, the device's buttons, other
// shortcuts, volume, crank, Tab, and last the plain keys for the game.
bool SimulatorInput::HandleKey(int keyCode, bool down, int modifiers)
{
    // A menu item's shortcut goes to the menu, even where the key alone is a
    // game key (Ctrl+Right rotates, Alt+S shows the sampler, Space pauses).
    // A button's key is always released, whatever is held by then. The
    // toolkit runs shortcuts with Ctrl or Alt once the key is left to it; a
    // plain key's item (Space) is run here, as the menu would run it.
    wxMenuItem* item = MenuShortcut(keyCode, modifiers);
    const bool shortcut = item != nullptr;
    if (item != nullptr && (modifiers & (wxMOD_ALT | wxMOD_CONTROL)) == 0) {
        if (down && item->IsEnabled()) {
            // The toolkit flips a checkable item before it sends the menu event, so the same is
            // done here and the event carries the new state.
            if (item->IsCheckable()) item->Check(!item->IsChecked());
            wxCommandEvent command(wxEVT_MENU, item->GetId());
            command.SetEventObject(static_cast<wxWindow*>(&frame_));
            command.SetInt(item->IsCheckable() && item->IsChecked() ? 1 : 0);
            frame_.GetEventHandler()->ProcessEvent(command);
        }
        // The release and a disabled item's key are used up as well, so the game does not see half
        // of a key press.
        return true;
    }
    QVButtons button;
    if (GetButtonForKey(button, keyCode)) {
        if (shortcut && down) return false;
        SimulatorButtonAction(button, down);
        return true;
    }
    if (shortcut) return false;
    if (keyCode == '=' || keyCode == '-') {
        if (down) {
            // A press moves the volume by a tenth of 255, cut to a whole number and held within 0
            // to 255: 100 goes up to 125 or down to 74, 240 goes to 255 and 10 goes to 0.
            const double next = double(sim_getVolume()) + (keyCode == '=' ? 25.5 : -25.5);
            int v = int(next);
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            volumeBeforeMute = uint8_t(v);
            sim_setVolume(v);
        }
        return true;
    }
    if (keyCode == ']' || keyCode == '[') {
        if (down) {
            // The step is in turns: 0.03 is 10.8 degrees, Shift doubles it to 21.6 and Alt halves
            // whichever applies.
            float step = (modifiers & wxMOD_SHIFT) ? 0.06f : 0.03f;
            if (modifiers & wxMOD_ALT) step /= 2;
            GamePadIncrementAction(keyCode == ']' ? QWX::GamePadInputCrankClockwise
                                                  : QWX::GamePadInputCrankCounterClockwise,
                                   step);
        }
        return true;
    }
    // Used up here so that Tab neither reaches the game nor moves the keyboard focus away from the
    // device.
    if (keyCode == WXK_TAB) return true;
    if (modifiers != 0) return false;
    // wxWidgets reports letter keys by their capitals, while the game is given small letters: Q
    // arrives as 'Q' and is passed on as 'q'.
    SimulatorKeyPressAction(keyCode >= 'A' && keyCode <= 'Z' ? keyCode - 'A' + 'a' : keyCode, down);
    return true;
}

// Meeting point for the drawn buttons, the keyboard and the gamepad. With no game running or while
// paused the button is dropped, and the bell rings for the press alone, so one click does not ring
// twice.
void SimulatorInput::SimulatorButtonAction(QVButtons button, bool down)
{
    // In control-device mode the button goes to the real device.
    if (frame_.controlDeviceMode) {
        frame_.SendButtonSerialCommand(button, down);
    } else {
        if (frame_.gameRunning && !IsPaused())
            sim_handleButton(button, down ? 1 : 0);
        else if (down)
            qvhost::ringBell();
    }
    frame_.UpdateButtonStates(0);
}

// For the real device a key becomes a short text line: pressing q sends "btn vq" and letting go
// sends "btn ^q".
void SimulatorInput::SimulatorKeyPressAction(int key, bool down)
{
    if (frame_.controlDeviceMode) {
        // The line carries its own line feed, so an empty line follows it.
        const char line[] = {'b', 't', 'n', ' ', down ? 'v' : '^', char(key), '\n', '\0'};
        QuorvaneSerialWriteLine(line);
        return;
    }
    sim_handleKey(key, down ? 1 : 0);
}

// Only the direction of the wheel counts, not how far it turned. The largest step is 36 degrees,
// so a single correction is enough to stay within one turn: 350 plus 36 gives 386 and then 26.
double SimulatorInput::WheelCrankAngle(double angle, int wheelRotation, int linesPerAction, bool shift, bool alt)
{
    float step = linesPerAction == -1 ? 18.0f : 4.0f;
    if (shift) step *= 2;
    if (alt) step /= 2;
    angle += wheelRotation < 0 ? -step : step;
    if (angle >= 360) angle -= 360;
    if (angle < 0) angle += 360;
    return angle;
}

// The event is not skipped, so a wheel turn taken by an inner window ends there and cannot move
// the crank a second time through the frame.
void SimulatorInput::OnMouseWheel(wxMouseEvent& event)
{
    SimulatorCrankAction(WheelCrankAngle(crankControl->_angle, event.GetWheelRotation(), event.GetLinesPerAction(),
                                         event.ShiftDown(), event.AltDown()));
}

void SimulatorInput::OnLeftDown(wxMouseEvent& event)
{
    frame_.FocusSkinPanel();
    event.Skip();
}

namespace {

// A control the user types text into.
bool IsTextField(const wxWindow* window)
{
    return dynamic_cast<const wxTextEntry*>(window) != nullptr || dynamic_cast<const wxSpinCtrl*>(window) != nullptr ||
           dynamic_cast<const wxSpinCtrlDouble*>(window) != nullptr;
}

}  // namespace

// Walks the whole tree of child windows so that a click on a control does not keep the keyboard
// from the game. The skin panel itself is passed over because it is where the focus should go, but
// its children are still visited.
void SimulatorInput::KeepKeysForTheGame(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;  // the tool windows keep their own keys
        KeepKeysForTheGame(child);
        if (child == frame_.skinPanel) continue;
        // A text field keeps the keys the user types into it; the crank
        // angle gives them back once its value is taken.
        if (IsTextField(child)) continue;
        // Unbinding first makes it harmless to call this again after controls were added;
        // otherwise a control would collect one more handler with each call.
        child->Unbind(wxEVT_SET_FOCUS, &SimulatorInput::OnChildFocus, this);
        child->Bind(wxEVT_SET_FOCUS, &SimulatorInput::OnChildFocus, this);
        child->Unbind(wxEVT_LEFT_DOWN, &SimulatorInput::OnChildLeftDown, this);
        child->Bind(wxEVT_LEFT_DOWN, &SimulatorInput::OnChildLeftDown, this);
    }
}

void SimulatorInput::OnChildFocus(wxFocusEvent& event)
{
    event.Skip();
    // Once the control has taken its click.
    frame_.CallAfter([this] {
        // The focus is looked up again because it may have moved on by the time this runs. It is
        // taken only from a control of this frame that is not a text field, so the tool windows
        // keep theirs.
        wxWindow* focus = wxWindow::FindFocus();
        if (focus != nullptr && focus != frame_.skinPanel && !IsTextField(focus) &&
            wxGetTopLevelParent(focus) == &frame_)
            frame_.FocusSkinPanel();
    });
}

// Needed beside OnChildFocus because a label never takes the focus, so a click on it raises no
// focus event.
void SimulatorInput::OnChildLeftDown(wxMouseEvent& event)
{
    event.Skip();
    // A click on a label, a button or the strip takes the keys from a text
    // field; the click in a field itself stays there.
    frame_.CallAfter([this] { frame_.FocusSkinPanel(); });
}

// Moves the crank to an absolute angle in degrees, keeping the dial and the number box in step.
// Setting those controls from code posts no event, so the handlers are not entered again.
void SimulatorInput::SimulatorCrankAction(double angle)
{
    // Has to be read before SetDirection replaces it, since the real device is sent the change and
    // not the position: going from 30 to 34.5 sends "changecrank 4.500000".
    const double previous = crankControl->_angle;
    crankControl->SetDirection(angle);
    crankSpin->SetValue(int(angle));
    if (frame_.controlDeviceMode) {
        if (angle != previous) {
            // "%f" in the C locale, whatever the user's.
            char line[64] = "changecrank ";
            const size_t prefix = std::strlen(line);
            const auto r = std::to_chars(line + prefix, line + sizeof line - 1, angle - previous,
                                         std::chars_format::fixed, 6);
            *r.ptr = '\0';
            QuorvaneSerialWriteLine(line);
        }
        return;
    }
    sim_setCrankPosition(float(angle));
    // Turning the crank takes it out of its dock, but angle 0 does not. That exception lets the
    // crank be wound back to 0 on the way to being docked.
    if (angle != 0 && sim_isCrankDocked()) {
        sim_setCrankDocked(0);
        crankDockedCheckBox->SetValue(false);
        frame_.UpdateButtonStates(0);
    }
}

// Docking stops the auto-crank and winds the crank to 0 before the docked state is set. The other
// way round, the position would change on a crank that is already docked. Undocking leaves the
// angle as it is.
void SimulatorInput::SimulatorDockAction(bool docked)
{
    if (docked) {
        crankSpeed = 0;
        crankSpeedSlider->SetValue(0);
        SimulatorCrankAction(0);
    }
    if (frame_.controlDeviceMode)
        QuorvaneSerialWriteLine(docked ? "dockcrank 1" : "dockcrank 0");
    else
        sim_setCrankDocked(docked ? 1 : 0);
}

void SimulatorInput::SimulatorAccelerometerAction(double x, double y, double z)
{
    accelerometerControl->SetVector(float(x), float(y));
    if (frame_.controlDeviceMode) {
        // The real device gets whole thousandths, cut toward zero: 0.5, -0.25 and 0.75 are sent as
        // "accel 500 -250 750".
        const std::string line = "accel " + std::to_string(int(x * 1000)) + " " + std::to_string(int(y * 1000)) +
                                 " " + std::to_string(int(z * 1000));
        QuorvaneSerialWriteLine(line.c_str());
    } else {
        sim_setAccelerometer(float(x), float(y), float(z));
    }
}

// The amount is in turns and is added to or taken from the current position. From 350 degrees,
// 0.03 clockwise passes one turn and ends near 0.8 degrees. Only one turn is corrected, so the
// amount has to stay below 1. Other inputs leave the position unchanged.
void SimulatorInput::GamePadIncrementAction(QWX::GamePadInput input, float amount)
{
    double t = crankControl->_angle / 360.0;
    if (input == QWX::GamePadInputCrankCounterClockwise) t -= amount;
    if (input == QWX::GamePadInputCrankClockwise) t += amount;
    if (t > 1)
        t -= 1;
    else if (t < 0)
        t += 1;
    SimulatorCrankAction(t * 360.0);
}

// Unlike the increments, this is an absolute position: 0.25 turns is 90 degrees.
void SimulatorInput::GamePadCrankAction(float turns) { SimulatorCrankAction(double(turns) * 360.0); }

void SimulatorInput::GamdPadAccelerometerAction(float x, float y, float z) { SimulatorAccelerometerAction(x, y, z); }

void SimulatorInput::GamePadButtonAction(QWX::GamePadInput input, bool pressed)
{
    switch (input) {
        case QWX::GamePadInputA: SimulatorButtonAction(kButtonA, pressed); break;
        case QWX::GamePadInputB: SimulatorButtonAction(kButtonB, pressed); break;
        case QWX::GamePadInputUp: SimulatorButtonAction(kButtonUp, pressed); break;
        case QWX::GamePadInputDown: SimulatorButtonAction(kButtonDown, pressed); break;
        case QWX::GamePadInputLeft: SimulatorButtonAction(kButtonLeft, pressed); break;
        case QWX::GamePadInputRight: SimulatorButtonAction(kButtonRight, pressed); break;
        case QWX::GamePadInputMenu: SimulatorButtonAction(kButtonMenu, pressed); break;
        case QWX::GamePadInputPause:
            // A toggle acts on the press alone; acting on the release too would undo it at once.
            // The dock button below follows the same rule.
            if (pressed) frame_.SetPaused(!IsPaused(), kPauseUser);
            break;
        case QWX::GamePadInputDockCrank:
            if (!pressed) break;
            if (!crankDockedCheckBox->GetValue()) {
                crankSpeed = 0;
                crankSpeedSlider->SetValue(0);
                SimulatorCrankAction(0);
                if (!frame_.controlDeviceMode) sim_setCrankDocked(1);
            } else if (!frame_.controlDeviceMode) {
                sim_setCrankDocked(0);
            }
            break;
        default: break;
    }
}

// keyLayout has to be set before UpdateKeyHints, which reads it to choose the new hints.
void SimulatorInput::SetKeyLayout(ControlKeyLayout layout)
{
    keyLayout = layout;
    settings::SetKeyLayout(layout);
    frame_.UpdateButtonStates(0);
    UpdateKeyHints();
}

void SimulatorInput::OnCrankDock(wxCommandEvent& event) { SimulatorDockAction(event.IsChecked()); }

void SimulatorInput::OnCrankSpin(wxSpinEvent& event)
{
    // An angle set by hand ends the auto-crank; otherwise the next tick would move the crank away
    // from it. OnCrankChange does the same for the dial.
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
    SimulatorCrankAction(event.GetPosition());
    // The angle is taken: the keys are the game's again.
    frame_.CallAfter([this] { frame_.FocusSkinPanel(); });
}

void SimulatorInput::OnCrankChange(wxCommandEvent&)
{
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
    SimulatorCrankAction(crankControl->_angle);
}

int SimulatorInput::CrankSpeedForSlider(int value)
{
    // The slider's dead band is speed 0; the rest of each half is cut into
    // the ten speeds.
    const int magnitude = std::min(std::abs(value), kCrankSliderHalfRange);
    if (magnitude <= kCrankSliderDeadBand) return 0;
    const int span = kCrankSliderHalfRange - kCrankSliderDeadBand;
    // Division rounded up, so the first step past the dead band is already speed 1 and the end of
    // the slider is exactly the top speed. With ten speeds and a span of 90, for example, 1 to 9
    // past the band gives 1, 10 gives 2 and 90 gives 10.
    const int speed = ((magnitude - kCrankSliderDeadBand) * kCrankSpeeds + span - 1) / span;
    return value < 0 ? -speed : speed;
}

// Only sets the speed; the turning itself happens in UpdateAutoCrank. The crank is undocked here
// because that method does nothing while it is docked.
void SimulatorInput::OnCrankSlider(wxCommandEvent&)
{
    crankSpeed = CrankSpeedForSlider(crankSpeedSlider->GetValue());
    sim_setCrankDocked(0);
    frame_.UpdateButtonStates(0);
}

// A slider left inside the dead band has speed 0 without standing at 0, and this brings what is
// shown in line with it. Outside the band the slider stays put and the crank goes on turning.
void SimulatorInput::OnCrankSliderRelease(wxScrollEvent& event)
{
    // Let go near the middle, the slider goes back to it: the way to stop
    // the auto-crank.
    if (crankSpeedSlider->GetValue() != 0 && CrankSpeedForSlider(crankSpeedSlider->GetValue()) == 0) {
        crankSpeedSlider->SetValue(0);
        crankSpeed = 0;
    }
    event.Skip();
}

// z has to be worked out anew with each move of the dial, because the dial holds only the two flat
// axes.
void SimulatorInput::OnAccelerometerChange(wxCommandEvent&)
{
    double x, y, z;
    ReadAccelerometer(x, y, z);
    SimulatorAccelerometerAction(x, y, z);
}
