#include "MainFrame.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/config.h>
#include <wx/dir.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/persist/toplevel.h>
#include <wx/power.h>
#include <wx/settings.h>
#include <wx/socket.h>
#include <wx/stattext.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "Analytics.h"
#include "DeviceColors.h"
#include "GameFileDropTarget.h"
#include "GamePadControlManager.h"
#include "QuorvaneSerial.h"
#include "OSXAdditions.h"
#include "QVImageWindow.h"
#include "TXWxAdditions.h"
#include "api/gameapi.h"
#include "app_setup.h"
#include "console_font.h"
#include "system/account.h"
#include "system/gameload.h"
#include "screens/menuscreen.h"
#include "base/globals.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "display_conversion.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "sim.h"
#include "system_bell.h"

MainFrame* mainFrame = nullptr;

namespace {

namespace settings = qvhost::settings;

const char* const kTitle = "Quorvane Simulator";
const char* const kVersion = "3.1.1";
const char* const kURLScheme = "quorvane-simulator:";

// The title bar's minimise and maximise boxes are left out of the frame's
// style, as is its resize border. The close box stays: the desktop has no
// application menu with Quit, so closing the window is how the user quits.
const long styleMask = wxMINIMIZE_BOX | wxMAXIMIZE_BOX;

int currentModifiers()
{
    int m = 0;
    if (wxGetKeyState(WXK_ALT)) m |= wxMOD_ALT;
    if (wxGetKeyState(WXK_CONTROL)) m |= wxMOD_CONTROL;
    if (wxGetKeyState(WXK_SHIFT)) m |= wxMOD_SHIFT;
    return m;
}

uint32_t packed(const wxColour& c) { return qvhost::packColour(c.Red(), c.Green(), c.Blue(), c.Alpha()); }

qvhost::PixelTarget pixelsOf(wxImage& image)
{
    qvhost::PixelTarget t;
    if (!image.IsOk()) return t;
    t.rgb = image.GetData();
    t.alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    t.width = image.GetWidth();
    t.height = image.GetHeight();
    return t;
}

wxSize renderedSize()
{
    int w = 400, h = 240;
    sim_getRotatedDimensions(&w, &h);
    return wxSize(w, h);
}

// The folder form of a path: with its trailing separator.
wxString folderForm(const wxString& path)
{
    wxFileName f = wxFileName::DirName(path);
    return f.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

// The history lives in its own group of the settings.
void saveHistory(wxFileHistory& history)
{
    wxConfigBase* config = wxConfigBase::Get();
    if (config == nullptr) return;
    const wxString old = config->GetPath();
    config->DeleteGroup("/RecentFiles");
    config->SetPath("/RecentFiles");
    history.Save(*config);
    config->SetPath(old);
    config->Flush();
}

void loadHistory(wxFileHistory& history)
{
    wxConfigBase* config = wxConfigBase::Get();
    if (config == nullptr) return;
    const wxString old = config->GetPath();
    config->SetPath("/RecentFiles");
    history.Load(*config);
    config->SetPath(old);
}

}  // namespace

// The event table is with the menus (MainFrame_menus.cpp).

// ---------------------------------------------------------------------------
// Construction and destruction.

MainFrame::MainFrame(const wxString& title, const wxString& gamePathOrURL, const wxString& launchArguments)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~wxRESIZE_BORDER & ~styleMask, "frame")
{
    heldModifiers = currentModifiers;
    mainFrame = this;

    SetDoubleBuffered(true);
    QWX::OSXSetupTransparentTitlebar(GetHandle());
    QWX::OSXHideWindowTitle(GetHandle(), true);
    QWX::OSXSetWindowDraggableByBackground(GetHandle(), true);

    SetupConsoleFrame();

    sim_setDidLoadQVXCallback(sim_QVXDidLoad);
    sim_setWillLoadQVXCallback(sim_QVXWillLoad);

    if (gamePathOrURL.StartsWith(kURLScheme))
        cmdLineURL = gamePathOrURL;
    else
        cmdLineGamePath = gamePathOrURL;
    launchArgs = launchArguments;

    wxSocketBase::Initialize();

    // The link to a real device; its poll timer starts with it.
    deviceConnection = new DeviceConnection(this);
    // The Lua memory and sampler windows, hidden until asked for.
    SetupMemoryFrame();
    SetupSamplerFrame();

    Bind(qvEVT_RENDER_FRAME, static_cast<void (MainFrame::*)(wxThreadEvent&)>(&MainFrame::RenderFrame), this);

    keyLayout = int(settings::KeyLayout());
    pauseInBackground = settings::PauseInBackground.Read();
    qv_setSerialNumber(settings::SerialNumber.Read().mb_str().data());
    const wxString override = settings::VESKOverride.Read();
    if (!override.empty()) setVESKServerOverride(override.utf8_string().c_str());
    sim_setEmulateColors(settings::SimulateDeviceAppearance.Read() ? 1 : 0);
    sim_setEnableDebugOverlay(settings::EnableDebugOverlay.Read() ? 1 : 0);
    sim_setHighlightUpdates(settings::HighlightScreenUpdates.Read() ? 1 : 0);
    sim_setShowCollisions(settings::ShowSpriteCollisions.Read() ? 1 : 0);
    zoom = settings::Zoom();
    int rotation = 0;
    if (settings::Rotation(&rotation)) sim_setRotation(rotation);

    BuildMenus();
    loadHistory(fileHistory);

    BuildContent();
    KeepKeysForTheGame(this);

    Bind(wxEVT_SYS_COLOUR_CHANGED, &MainFrame::OnSystemThemeChange, this);
    UpdateDeviceColor();

    auto* pacer = new QWX::RenderThread(this);
    renderThread.store(pacer);
    if (pacer->Run() != wxTHREAD_NO_ERROR) delete pacer;  // its destructor clears renderThread

    QVSetPauseHandler(SetPausedFromC);
    QVSetDisplayScreenHandler(RenderDisplayFromC);

    // The current game controller drives the device through this window.
    QWX::GamePadControlManager::sharedInstance()->SetHandler(this);

    ResetFrameBufferImages();
    ApplyLCDSize();

    const bool restored = wxPersistentRegisterAndRestore(this, "mainFrame");
    SetSizer(mainSizer);
    mainSizer->SetSizeHints(this);
    Fit();
    if (!restored) Centre(wxBOTH);

    UpdateButtonStates(0);

    // The debugger's thread starts listening for an editor.
    debuggerConnection = new DebuggerConnection(this);
    qvhost::setPrintForwarder([](const char* text) {
        if (mainFrame != nullptr) mainFrame->PrintConsole(wxString::FromUTF8(text));
    });
    UpdateKeyHints();
    SetupHelpCommands();

    PostInit();
}

MainFrame::~MainFrame()
{
    mainFrame = nullptr;
    delete deviceOptionsMenu;
}

void MainFrame::BuildContent()
{
    const wxColour panelBackground(0, 0, 0, 0);
    // The panel has no dark backdrop of its own here: it shows the theme's
    // background. The light text and faint rings suit a dark one; a light
    // theme takes its own text colour, and rings of the same contrast.
    const wxColour behind = GetBackgroundColour();
    const bool darkBehind = QWX::TXIsDarkColor(behind);
    const wxColour textColor =
        darkBehind ? QWX::TXGetThemeColor(this, QWX::Color_LightText, "theme_text_color", "dark")
                   : QWX::TXColorWithContrast(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), behind, 4.5);
    const wxFont labelFont = *wxNORMAL_FONT;
    const wxColour fill =
        darkBehind ? (QWX::TXIsDarkColor(textColor) ? wxColour(0, 0, 0, 10) : wxColour(255, 255, 255, 30))
                   : QWX::TXColorWithContrast(wxColour(150, 150, 150), behind, 4.5);

    SetDropTarget(new GameFileDropTarget(this));

    mainSizer = new wxBoxSizer(wxVERTICAL);

    // The drawn device. The panel holds the keyboard focus, so every key
    // reaches the handlers below.
    skinPanel = new QWX::DeviceInterfacePanel(&theme);
    skinPanel->_scale = 1.0;
    skinPanel->Create(this, renderedSize(), QWX::DeviceInterfacePanel::kLetteredActionButtons, false);
    skinPanel->SetDesiredLCDSize(IsFullScreen() ? GetClientSize() : renderedSize());
    skinPanel->_scale = zoom;
    skinPanel->SetDesiredLCDSize(skinPanel->_desiredLCDSize);
    shownVolume = uint8_t(sim_getVolume());
    skinPanel->UpdateVolume(shownVolume);
    skinPanel->BindFaceButtons(&MainFrame::OnFaceButton, this);
    skinPanel->_lockButton->Bind(wxEVT_BUTTON, &MainFrame::OnLock, this);
    skinPanel->_volumeSlider->Bind(wxEVT_SLIDER, &MainFrame::OnVolumeSlider, this);
    skinPanel->_volumeSlider->Bind(wxEVT_BUTTON, &MainFrame::OnVolumeMute, this);
    skinPanel->Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    skinPanel->Bind(wxEVT_KEY_UP, &MainFrame::OnKeyUp, this);
    skinPanel->Bind(wxEVT_MOUSEWHEEL, &MainFrame::OnMouseWheel, this);
    skinPanel->Bind(wxEVT_LEFT_DOWN, &MainFrame::OnLeftDown, this);
    mainSizer->Add(skinPanel, 0, wxEXPAND);
    lcdBox = skinPanel->_lcdBox;
    lcdBox->_imageWindow->Bind(wxEVT_MOUSEWHEEL, &MainFrame::OnMouseWheel, this);
    lcdBox->Bind(wxEVT_MOUSEWHEEL, &MainFrame::OnMouseWheel, this);
    lcdBox->_imageWindow->Bind(wxEVT_LEFT_DOWN, &MainFrame::OnLeftDown, this);
    lcdBox->Bind(wxEVT_LEFT_DOWN, &MainFrame::OnLeftDown, this);

    BuildButtonStrip(panelBackground, textColor);

    // The accelerometer and crank panel.
    directionalPanel = QWX::TXCreateVisualEffectsPanel(this, true);
    directionalPanel->SetName("directional_panel");
    directionalPanel->SetBackgroundColour(panelBackground);
    directionalPanel->Bind(wxEVT_MOUSEWHEEL, &MainFrame::OnMouseWheel, this);
    directionalSizer = new wxFlexGridSizer(5, 16, 0);
    directionalSizer->AddGrowableCol(0, 1);
    directionalSizer->AddGrowableCol(4, 1);
    directionalSizer->AddGrowableCol(1, 0);
    directionalSizer->AddGrowableCol(3, 0);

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
    crankDockedCheckBox->Bind(wxEVT_CHECKBOX, &MainFrame::OnCrankDock, this);
    crankRow->Add(crankDockedCheckBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    crankSpin = new wxSpinCtrl(directionalPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS | wxSP_WRAP, 0, 100, 0, "wxSpinCtrl");
    crankSpin->SetRange(0, 359);
    QWX::TXControlSetDarkTheme(crankSpin);
    crankSpin->Bind(wxEVT_SPINCTRL, &MainFrame::OnCrankSpin, this);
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
    accelerometerControl->Bind(wxEVT_SLIDER, &MainFrame::OnAccelerometerChange, this);
    directionalSizer->Add(accelerometerControl, 0, wxALIGN_CENTER_HORIZONTAL);
    directionalSizer->Add(0, 0);

    auto* crankGroup = new wxFlexGridSizer(2, 0, 0);
    crankSpeedSlider = new wxSlider(directionalPanel, wxID_ANY, 0, -10, 10, wxDefaultPosition, wxDefaultSize,
                                    wxSL_VERTICAL | wxSL_INVERSE, wxDefaultValidator, "slider");
    crankSpeedSlider->DisableFocusFromKeyboard();
    QWX::TXControlSetDarkTheme(crankSpeedSlider);
    crankSpeedSlider->Bind(wxEVT_SLIDER, &MainFrame::OnCrankSlider, this);
    crankGroup->Add(crankSpeedSlider, 0, wxEXPAND);
    crankControl = new DeviceDirectional(directionalPanel, wxID_ANY, "Crank", wxDefaultPosition, wxSize(146, 146),
                                         DeviceDirectional::kFixedMagnitude);
    crankControl->SetBackgroundColour(panelBackground);
    crankControl->SetForegroundColour(textColor);
    crankControl->_ringColor = fill;
    crankControl->Bind(wxEVT_SLIDER, &MainFrame::OnCrankChange, this);
    crankGroup->Add(crankControl, 0, wxLEFT, 12);
    directionalSizer->Add(crankGroup, 0, wxALIGN_CENTER_HORIZONTAL);
    directionalSizer->AddStretchSpacer();

    for (int i = 0; i < 5; ++i) directionalSizer->Add(18, 18);

    directionalPanel->SetSizer(directionalSizer);
    mainSizer->Add(directionalPanel, 0, wxEXPAND);
}

wxBitmap MainFrame::StripIcon(const wxString& name, const wxColour& tint)
{
    const wxBitmap icon = QWX::LoadSkinPicture(this, name);
    return tint.IsOk() ? QWX::TXTintBitmapWithColor(icon, tint) : icon;
}

void MainFrame::BuildButtonStrip(const wxColour& panelBackground, const wxColour& textColor)
{
    wxColour disabledText = textColor;
    disabledText.MakeDisabled(75);

    controlButtonsPanel = QWX::TXCreateVisualEffectsPanel(this, true);
    controlButtonsPanel->SetName("control_buttons_panel");
    controlButtonsPanel->SetBackgroundColour(panelBackground);
    auto* strip = new wxBoxSizer(wxVERTICAL);
    controlButtonsPanel->SetSizer(strip);
    auto rule = [&] {
        auto* r = new QWX::QVBox(controlButtonsPanel, QWX::QVBoxTypeColor);
        r->_color = wxColour(0, 0, 0, 90);
        r->SetBackgroundColour(panelBackground);
        QWX::TXControlSetDarkTheme(r);
        return r;
    };
    controlPanelTopRule = rule();
    strip->Add(controlPanelTopRule, 0, wxEXPAND);

    pauseIcon = StripIcon("control_pause", textColor);
    startIcon = StripIcon("control_start", textColor);
    startFrameIcon = StripIcon("control_start_frame", textColor);
    reloadIcon = StripIcon("control_reload", textColor);
    reloadPauseIcon = StripIcon("control_reload_pause", textColor);
    reloadClearIcon = StripIcon("control_reload_clear", textColor);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto button = [&](const wxString& label, const wxBitmap& icon, const wxString& tooltip,
                      void (MainFrame::*handler)(wxCommandEvent&)) {
        auto* b = new QWX::DeviceButton(controlButtonsPanel, wxID_ANY, label, wxDefaultPosition, wxSize(30, 30),
                                        QWX::DeviceButton::kClick | QWX::DeviceButton::kHover);
        b->SetMinSize(wxSize(30, 30));
        b->SetIconImage(icon);
        b->SetForegroundColour(textColor);
        b->SetBackgroundColour(panelBackground);
        b->SetToolTip(tooltip);
        b->Bind(wxEVT_BUTTON, handler, this);
        return b;
    };
    const int tool = wxALIGN_CENTER_VERTICAL | wxALL;
    buttons->Add(6, 0);
    pauseButton = button("Pause", pauseIcon, "Pause Game", &MainFrame::OnPauseButton);
    buttons->Add(pauseButton, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    buttons->Add(2, 0);
    restartButton = button("Restart", StripIcon("control_reload", textColor), "Restart Game", &MainFrame::OnReset);
    buttons->Add(restartButton, 0, wxALIGN_CENTER_VERTICAL);
    buttons->Add(12, 0);
    consoleButton = button("Console", StripIcon("control_console", textColor), "Console", &MainFrame::OnConsoleButton);
    buttons->Add(consoleButton, 0, tool, 2);
    samplerButton =
        button("Time Sampler", StripIcon("control_profiler", textColor), "Time Sampler", &MainFrame::OnSamplerButton);
    buttons->Add(samplerButton, 0, tool, 2);
    memoryButton =
        button("Memory Profile", StripIcon("control_memory", textColor), "Memory Profile", &MainFrame::OnMemoryButton);
    memoryButton->SetDisabledIcon(StripIcon("control_memory", disabledText));
    buttons->Add(memoryButton, 0, tool, 2);
    buttons->Add(12, 0);
    screenshotButton = button("Screenshot", StripIcon("control_screenshot", textColor), "Take a Screenshot",
                              &MainFrame::OnScreenshot);
    screenshotButton->SetAlternateIconImage(StripIcon("control_screenshot_copy", textColor));
    buttons->Add(screenshotButton, 0, tool, 2);
    recordButton = button("Record", StripIcon("control_record", textColor), "Record the Screen", &MainFrame::OnRecord);
    recordButton->SetDisabledIcon(StripIcon("control_record", disabledText));
    recordButton->SetAlternateIconImage(StripIcon("control_record_red", wxColour()));
    buttons->Add(recordButton, 0, tool, 2);
    buttons->AddStretchSpacer(1);
    deviceButton = button("Device", StripIcon("control_console_device", textColor), "Device Options",
                          &MainFrame::OnDeviceAction);
    deviceButton->SetDisabledIcon(StripIcon("control_console_device", disabledText));
    deviceButton->Enable(false);
    buttons->Add(deviceButton, 0, tool, 2);
    deviceControlsButton = button("Device Controls", StripIcon("control_drawer", textColor),
                                  "Show or Hide the Device Controls", &MainFrame::OnToggleDeviceControls);
    buttons->Add(deviceControlsButton, 0, tool, 2);
    buttons->Add(6, 0);

    strip->Add(buttons, 0, wxEXPAND);
    controlPanelBottomRule = rule();
    strip->Add(controlPanelBottomRule, 0, wxEXPAND | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    mainSizer->Add(controlButtonsPanel, 0, wxEXPAND);
}

// ---------------------------------------------------------------------------
// Start-up and shutdown.

void MainFrame::PostInit()
{
    const bool showPerfWarning = settings::ShowPerfWarning.Read();
    const wxString lastRelease = settings::LastRelease.Read();
    const bool showDeviceControls = settings::ShowDeviceControls.Read();

    if (settings::ShowConsole.Read() && consoleFrame != nullptr) consoleFrame->Show();
    Show();
    ToggleDeviceControls(showDeviceControls);
    FocusSkinPanel();

    const std::wstring setupErrors = qvhost::takeSetupErrors();
    if (!setupErrors.empty()) {
        logErrorToConsole("%s", qvhost::utf8FromWide(setupErrors).c_str());
        SetPaused(true, kPauseUser);
        return;
    }

    if (!ValidateSDKPath()) {
        Close(true);
        return;
    }

    if (deviceConnection != nullptr) deviceConnection->RefreshDeviceConnections();

    const uint8_t v = uint8_t(sim_getVolume());
    if (v != shownVolume) {
        skinPanel->UpdateVolume(v);
        shownVolume = v;
    }
    volumeBeforeMute = v;

    double x, y, z;
    ReadAccelerometer(x, y, z);
    SimulatorAccelerometerAction(x, y, z);

    const bool shift = (Modifiers() & wxMOD_SHIFT) != 0;
    if (!lastRelease.empty() && lastRelease != kVersion) {
        if (shift || !TryCmdLineLoad()) LoadLauncher();
    } else if (shift) {
        LoadLauncher();
    } else if (!TryCmdLineLoad()) {
        const wxString last = settings::LastQVXDirectory.Read();
        bool loaded = false;
        if (!last.empty() && wxDirExists(last)) loaded = LoadQVX(wxFileName::DirName(last), false);
        if (!loaded) LoadLauncher();
    }

    TryCmdLineURL();

    if (showPerfWarning) {
        wxMessageBox("Regularly test your game on a Quorvane during development.\n\nThe Quorvane Simulator runs at "
                     "your computer's speed, much faster than an actual Quorvane.",
                     "Heads up!", wxOK | wxICON_WARNING, this);
        settings::ShowPerfWarning.Write(false);
    } else if (settings::ShowElist.Read()) {
        wxCommandEvent signUp(wxEVT_MENU, kCmdJoinElist);
        OnShowJoinElist(signUp);
        settings::ShowElist.Write(false);
    }

    settings::LastRelease.Write(kVersion);

    RecordAnalytics();
}

void MainFrame::RecordAnalytics()
{
    const wxString host = settings::AnalyticsHost.Read();
    if (!host.empty()) QWX::Analytics::SetIngestHost(host.utf8_string());
    QWX::Analytics::Start(QWX::Analytics::ApplicationID(), kVersion, qvhost::kSimulatorBuild);
    const bool consoleShown = consoleFrame != nullptr && consoleFrame->IsShown();
    const bool memoryShown = memoryFrame != nullptr && memoryFrame->IsShown();
    const bool samplerShown = samplerFrame != nullptr && samplerFrame->IsShown();
    QWX::Analytics::LogEvent("Launch", QWX::Analytics::LaunchParameters(zoom, consoleShown, memoryShown, samplerShown));
}

bool MainFrame::ValidateSDKPath()
{
    if (IsSDKPathValid()) return true;
    SetPaused(true, kPauseModal);
    const qvhost::SDKCheck check = qvhost::checkSDK(QuorvaneConfig::Get());
    wxMessageBox(wxString::FromUTF8(check.message), wxString::FromUTF8(check.caption), wxOK | wxICON_ERROR, this);
    return false;
}

void MainFrame::OnQuit(wxCommandEvent&) { Close(true); }

void MainFrame::OnClose(wxCloseEvent&)
{
    // Closing while the debugger holds the game comes from inside the held
    // Lua hook: let the game go and close once that call has returned.
    if (debuggerConnection != nullptr && debuggerConnection->IsMainThreadPaused()) {
        debuggerConnection->PrepareForShutdown();
        CallAfter([this] { Close(true); });
        return;
    }
    if (!gameRunning) {
        if (wxConfigBase* config = wxConfigBase::Get()) {
            config->DeleteEntry(settings::LastQVXDirectory.name, true);
            config->Flush();
        }
    }

    Unbind(qvEVT_RENDER_FRAME, static_cast<void (MainFrame::*)(wxThreadEvent&)>(&MainFrame::RenderFrame), this);

    DisableDisplaySleep(false);

    QVSetPauseHandler(nullptr);
    QVSetDisplayScreenHandler(nullptr);
    // The editor hears that the program ends; the debugger's thread stops.
    qvhost::setPrintForwarder(nullptr);
    delete debuggerConnection;
    debuggerConnection = nullptr;
    QWX::GamePadControlManager::sharedInstance()->SetHandler(nullptr);

    qv_flushSettings();
    // A running update check is aborted and its worker joined.
    TeardownHelpCommands();

    if (QWX::RenderThread* pacer = renderThread.load()) {
        pacer->Teardown();
        // The pacer deletes itself on its own thread; its destructor clears
        // the pointer, and nothing touches the pacer after that.
        while (renderThread.load() != nullptr) wxMilliSleep(1);
    }

    // A usage signal still being posted is aborted, and its worker joined.
    QWX::Analytics::Stop();

    SimulatorWillQuit();
    if (wxTheApp != nullptr) wxTheApp->Unbind(wxEVT_ACTIVATE_APP, &MainFrame::OnActivate, this);

    // The tool windows go before the console, each pointer cleared.
    const auto destroy = [](auto*& window) {
        if (window == nullptr) return;
        window->Destroy();
        window = nullptr;
    };
    destroy(memoryFrame);
    destroy(samplerFrame);
    destroy(mallocFrame);
    destroy(deviceInfoFrame);
    if (consoleFrame != nullptr) {
        qvhost::setConsoleFontHandler(nullptr);
        consoleFrame->Destroy();
        consoleFrame = nullptr;
    }

    // The device link: controller mode stopped, reader stopped, port closed.
    // Its last state call finds it gone.
    DeviceConnection* connection = deviceConnection;
    deviceConnection = nullptr;
    delete connection;

    Destroy();
    // The frame is deleted, and the main loop ends, at the next idle time.
    // A close that comes from outside the toolkit's own events (the quit
    // signal's pipe) brings no idle time with it, and the loop would sleep
    // on with the window gone: ask for one.
    wxWakeUpIdle();
}

void MainFrame::OnActivate(wxActivateEvent& event)
{
    if (!event.GetActive()) {
        if (pauseInBackground) {
            QWX::GamePadControlManager::sharedInstance()->Pause(true);
            SetPaused(true, kPauseBackground);
            UpdateButtonStates(0);
        }
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController() && displaySleepDisabled)
            DisableDisplaySleep(false);
    } else {
        FocusSkinPanel();
        if (HasPause(kPauseBackground)) {
            QWX::GamePadControlManager::sharedInstance()->Pause(false);
            SetPaused(false, kPauseBackground);
            UpdateButtonStates(0);
        }
    }
    event.Skip();
}

// ---------------------------------------------------------------------------
// The frame loop.

void MainFrame::ClearRenderThread() { renderThread.store(nullptr); }

wxEvtHandler* MainFrame::GetRenderEventHandler() { return GetEventHandler(); }

void MainFrame::RenderFrame(wxThreadEvent&) { RenderFrame(); }

float MainFrame::NextFrameInterval(float rate, int rows)
{
    if (rate != 0) return 1000.0f / rate;
    return float(double(rows) * 0.02 / 240.0 * 1000.0);
}

void MainFrame::RenderFrame()
{
    // Controller input first, so this frame reads it; polled here, the
    // controllers need no fast timer of their own.
    QWX::GamePadControlManager::sharedInstance()->FramePoll();
    const float rate = getRefreshRate();
    if (rate != lastRefreshRate || std::isnan(rate) || std::isnan(lastRefreshRate)) lastRefreshRate = rate;

    const int rows = UpdateSim();

    if (QWX::RenderThread* pacer = renderThread.load()) pacer->RenderedFrame(NextFrameInterval(rate, rows));

    if (recording) {
        const unsigned short delay = RecordingDelay(lastRefreshRate, rows);
        if (rows != 0)
            gifEncoder.ApplyTimeToDuplicateFrame();
        else
            gifEncoder.MarkDuplicateFrame();
        RecordFrame(delay);
    }

    wxLog::FlushActive();
}

double MainFrame::AutoCrankAngle(double angle, int speed)
{
    const double delta = (speed < 0 ? -1.0 : 1.0) * std::pow(1.5, std::abs(speed));
    angle += delta;
    while (angle >= 360) angle -= 360;
    while (angle < 0) angle += 360;
    return angle;
}

void MainFrame::UpdateAutoCrank()
{
    if (crankSpeed != 0 && sim_isCrankDocked() == 0)
        SimulatorCrankAction(AutoCrankAngle(crankControl->_angle, crankSpeed));
}

int MainFrame::UpdateSim()
{
    UpdateAutoCrank();
    // With no game loaded (a failed load) there is nothing to step: the
    // runtime's error was reported by the load already.
    if (gameRunning && sim_update() == 0) {
        SetPaused(true, kPauseUser);
        wxLogMessage("Update failed, simulator paused.");
        UpdateButtonStates(0);
        gameRunning = false;
        if (debuggerConnection != nullptr) debuggerConnection->GameUpdateFailed();
    }
    const int result = IsPaused() ? 0 : RenderDisplay(false);
    const uint8_t v = uint8_t(sim_getVolume());
    if (v != shownVolume) {
        skinPanel->UpdateVolume(v);
        shownVolume = v;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Display output.

void MainFrame::UpdateImageFromBuffer(wxImage& image, const unsigned char* buffer, int rotation, unsigned setColour,
                                      unsigned clearColour, int scaleShift, wxPoint offset, int rowBytes)
{
    qvhost::convertOneBitBuffer(pixelsOf(image), buffer, rotation, setColour, clearColour, scaleShift, offset.x,
                                offset.y, rowBytes);
}

void AlphaBlend(wxImage& destination, const wxImage& source)
{
    qvhost::alphaBlendPixels(pixelsOf(destination), pixelsOf(const_cast<wxImage&>(source)));
}

int MainFrame::RenderDisplay(bool yield)
{
    const int rows = sim_render(0);
    const int rotation = sim_getRotation();
    const uint32_t white = packed(theme.displayWhite), black = packed(theme.displayBlack);
    const uint8_t* frameBuffer = sim_getFrameBuffer();
    const bool debugOverlay = sim_getEnableDebugOverlay() && qv_isLocked() == 0;
    const bool debugClear = debugOverlay && qvhost::oneBitBufferIsClear(sim_getDebugBuffer1bit(), kSimRowBytes);

    // A frame that shows just what the window shows already (a game that
    // redraws an unchanged screen) is neither converted nor repainted.
    const ShownFrame shown{rotation, white, black, debugOverlay};
    const bool plain = frameBuffer != nullptr && (!debugOverlay || debugClear) && !sim_getHighlightUpdates() &&
                       !sim_getShowCollisions();
    if (plain && shownValid && shown == shownFrame && memcmp(shownPixels, frameBuffer, kSimBufferBytes) == 0) {
        if (yield && wxTheApp != nullptr) wxTheApp->Yield(true);
        return rows;
    }
    shownValid = plain;
    if (plain) {
        shownFrame = shown;
        memcpy(shownPixels, frameBuffer, kSimBufferBytes);
    }

    UpdateImageFromBuffer(lcdImage, frameBuffer, rotation, white, black, 0, wxPoint(0, 0), kSimRowBytes);

    const int s = sim_getDisplayScale();
    int ox = 0, oy = 0;
    sim_getDisplayOffset(&ox, &oy);
    if (debugClear) {
        // Nothing drawn on the overlay (the usual case): its blend would only
        // shift each colour a step, so the screen is converted in those
        // colours at once instead of converting and blending every frame.
        UpdateImageFromBuffer(screenImage, sim_getFrameBuffer(), rotation, qvhost::colourUnderClearOverlay(white),
                              qvhost::colourUnderClearOverlay(black), 0, wxPoint(0, 0), kSimRowBytes);
    } else if (debugOverlay) {
        if (screenImage.GetSize() == lcdImage.GetSize())
            memcpy(screenImage.GetData(), lcdImage.GetData(), size_t(lcdImage.GetWidth()) * lcdImage.GetHeight() * 3);
        UpdateImageFromBuffer(debugImage, sim_getDebugBuffer1bit(), rotation, sim_getDebugDrawColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, debugImage);
    } else if (screenImage.GetSize() == lcdImage.GetSize()) {
        memcpy(screenImage.GetData(), lcdImage.GetData(), size_t(lcdImage.GetWidth()) * lcdImage.GetHeight() * 3);
    }
    if (sim_getHighlightUpdates()) {
        UpdateImageFromBuffer(updatesImage, sim_getUpdateBuffer(), rotation, sim_getUpdateDrawColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, updatesImage);
    }
    if (sim_getShowCollisions()) {
        UpdateImageFromBuffer(spriteRectsImage, sim_getSpriteRectsBuffer(), rotation, sim_getSpriteRectColor(), 0, s,
                              wxPoint(ox, oy), kSimRowBytes);
        AlphaBlend(screenImage, spriteRectsImage);
    }

    QWX::QVImageWindow* view = lcdBox->_imageWindow;
    view->_frameImage = screenImage;
    QWX::OSXSetLayerImage(view, screenImage);

    if (yield && wxTheApp != nullptr) wxTheApp->Yield(true);
    return rows;
}

void RenderDisplayFromC(int yield)
{
    if (mainFrame != nullptr) mainFrame->RenderDisplay(yield != 0);
}

void MainFrame::ResetFrameBufferImages()
{
    shownValid = false;
    const wxSize size = renderedSize();
    lcdBox->_imageWindow->resetFrameImage(size);
    screenImage = wxImage(size, true);
    lcdImage = wxImage(size, true);
    for (wxImage* overlay : {&debugImage, &updatesImage, &spriteRectsImage}) {
        *overlay = wxImage(size, true);
        overlay->InitAlpha();
        memset(overlay->GetAlpha(), 0, size_t(size.x) * size.y);
    }
}

void MainFrame::UpdateDeviceColor()
{
    shownValid = false;
    if (sim_getEmulateColors()) {
        theme = QWX::Theme();
    } else {
        theme.bodyColor = wxColour(0, 0, 0, 0);
        theme.textColor = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
        theme.lightnessDelta = 0.08;
        theme.displayWhite = wxColour(255, 255, 255, 255);
        theme.displayBlack = wxColour(0, 0, 0, 255);
        theme.useAlternateImages = QWX::TXIsDarkColor(theme.textColor);
    }
    skinPanel->UpdateTheme();
    skinPanel->UpdateVolume(uint8_t(sim_getVolume()));
    Refresh(true);
    Update();
}

void MainFrame::ApplyLCDSize()
{
    skinPanel->SetDesiredLCDSize(IsFullScreen() ? GetClientSize() : renderedSize());
}

void MainFrame::SetZoom(int z)
{
    if (z == zoom) return;
    zoom = z;
    skinPanel->_scale = z;
    skinPanel->SetDesiredLCDSize(skinPanel->_desiredLCDSize);
    ApplyLCDSize();
    mainSizer->SetSizeHints(this);
    FocusSkinPanel();
    Layout();
}

void MainFrame::OnZoom(wxCommandEvent& event)
{
    const int z = event.GetId() == kCmdZoom3 ? 3 : event.GetId() == kCmdZoom2 ? 2 : 1;
    settings::SetZoom(z);
    SetZoom(z);
}

void MainFrame::Rotate(bool clockwise)
{
    if (recording) CancelRecording();
    sim_rotate(clockwise ? 1 : 0);
    settings::SetRotation(sim_getRotation());
    ApplyLCDSize();
    mainSizer->SetSizeHints(this);
    FocusSkinPanel();
    ResetFrameBufferImages();
    double x, y, z;
    ReadAccelerometer(x, y, z);
    SimulatorAccelerometerAction(x, y, z);
}

void MainFrame::OnFullScreen(wxCommandEvent&)
{
    const bool f = IsFullScreen();
    skinPanel->SetFullScreen(!f, true);
    for (wxWindow* w : {static_cast<wxWindow*>(controlButtonsPanel), static_cast<wxWindow*>(directionalPanel),
                        static_cast<wxWindow*>(controlPanelTopRule), static_cast<wxWindow*>(controlPanelBottomRule)})
        mainSizer->Show(w, f, true);
    ShowFullScreen(!f, wxFULLSCREEN_ALL);
    ApplyLCDSize();
    mainSizer->SetSizeHints(this);
    FocusSkinPanel();
    Layout();
}

void MainFrame::OnSize(wxSizeEvent& event)
{
    if (IsFullScreen() && skinPanel != nullptr) ApplyLCDSize();
    event.Skip();
}

wxVisualAttributes MainFrame::GetDefaultAttributes() const
{
    if (!haveDefaultAttributes_) {
        defaultAttributes_ = wxFrame::GetDefaultAttributes();
        haveDefaultAttributes_ = true;
    }
    return defaultAttributes_;
}

void MainFrame::OnSystemThemeChange(wxSysColourChangedEvent& event)
{
    haveDefaultAttributes_ = false;
    UpdateDeviceColor();
    event.Skip();
}

// ---------------------------------------------------------------------------
// Pausing and the state display.

void MainFrame::SetPaused(bool paused, int reasons)
{
    if (paused) {
        SetPause(reasons);
    } else {
        ClearPause(reasons);
        // The Lua memory window shows a live Lua state: it closes as the
        // game runs on.
        if (!IsPaused() && memoryFrame != nullptr && memoryFrame->IsShown()) SetMemoryActive(false);
    }

    if (IsPaused()) {
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController() && displaySleepDisabled)
            DisableDisplaySleep(false);
    } else {
        DisableDisplaySleep(true);
    }
    if (QWX::RenderThread* pacer = renderThread.load()) {
        if (IsPaused()) {
            if (pacer->IsRunning()) pacer->Pause();
        } else if (pacer->IsPaused()) {
            pacer->Resume();
        }
    }
    UpdateButtonStates(0);
}

void SetPausedFromC(int paused)
{
    if (mainFrame != nullptr) mainFrame->SetPaused(paused != 0, kPauseUser);
}

void MainFrame::OnPause(wxCommandEvent& event) { SetPaused(event.IsChecked(), kPauseUser); }

void MainFrame::OnPauseInBackground(wxCommandEvent& event)
{
    pauseInBackground = event.IsChecked();
    settings::PauseInBackground.Write(pauseInBackground);
}

void MainFrame::OnPauseButton(wxCommandEvent&)
{
    if (HasPause(kPauseUser) && (Modifiers() & wxMOD_ALT)) {
        // One frame, with the pacer left paused.
        ClearPause(kPauseUser);
        RenderFrame();
        SetPause(kPauseUser);
    } else {
        SetPaused(!HasPause(kPauseUser), kPauseUser);
    }
    UpdateButtonStates(0);
}

void MainFrame::UpdateButtonStates(int modifiers)
{
    const bool paused = IsPaused() != 0;
    SetTitle(paused ? wxString(kTitle) + " (Paused)" : wxString(kTitle));
    if (!controlDeviceMode) {
        if (crankDockedCheckBox != nullptr) {
            const bool docked = sim_isCrankDocked() != 0;
            if (crankDockedCheckBox->GetValue() != docked) crankDockedCheckBox->SetValue(docked);
        }
        if (skinPanel != nullptr)
            skinPanel->ApplyToFaceButtons(
                [](QWX::DeviceButton* b) { b->SetHighlighted(sim_isButtonDown(b->_buttonCode) != 0); });
    }
    if (pauseButton == nullptr) return;

    const bool alt = (modifiers & wxMOD_ALT) != 0, shift = (modifiers & wxMOD_SHIFT) != 0;
    if (alt && paused) {
        pauseButton->SetIconImage(startFrameIcon);
        pauseButton->SetToolTip("Resume One Frame");
    } else {
        pauseButton->SetIconImage(paused ? startIcon : pauseIcon);
        pauseButton->SetToolTip(paused ? "Resume" : "Pause");
    }
    // The memory, console and sampler buttons show their windows as pressed.
    memoryButton->SetState(gameHasLua ? memoryFrame != nullptr && memoryFrame->IsShown() : mallocFrame != nullptr);
    consoleButton->SetState(consoleFrame != nullptr && consoleFrame->IsShown());
    samplerButton->SetState(samplerFrame != nullptr && samplerFrame->IsShown());
    recordButton->Enable(!paused);
    recordButton->SetUseAlternateIcon(recording);
    screenshotButton->SetUseAlternateIcon(alt);
    screenshotButton->SetToolTip(alt ? "Copy a Screenshot" : "Take a Screenshot");
    if (alt) {
        restartButton->SetIconImage(shift ? reloadClearIcon : reloadPauseIcon);
        restartButton->SetToolTip(shift ? "Clear Launch Args & Restart" : "Restart & Pause");
    } else {
        restartButton->SetIconImage(reloadIcon);
        restartButton->SetToolTip("Restart");
    }
}

// ---------------------------------------------------------------------------
// The drawn device's buttons and slider, and the tool strip.

void MainFrame::OnFaceButton(wxCommandEvent& event)
{
    auto* button = dynamic_cast<QWX::DeviceButton*>(event.GetEventObject());
    if (button == nullptr) return;
    // The state the button had when it posted the event: a quick click can
    // be released before its press is handled.
    SimulatorButtonAction(QVButtons(button->_buttonCode), event.GetInt() != 0);
}

void MainFrame::OnLock(wxCommandEvent&)
{
    if (!gameRunning || IsPaused()) {
        qvhost::ringBell();
        return;
    }
    if (qv_menuIsRunning()) qv_exitMenu(0);
    qv_setLocked(!qv_isLocked());
    UpdateButtonStates(0);
}

void MainFrame::OnVolumeSlider(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<QWX::DeviceSlider*>(event.GetEventObject());
    if (slider == nullptr) return;
    const int volume = int(slider->GetValue() * 255);
    volumeBeforeMute = uint8_t(volume);
    sim_setVolume(volume);
}

void MainFrame::OnVolumeMute(wxCommandEvent& event)
{
    auto* slider = dynamic_cast<QWX::DeviceSlider*>(event.GetEventObject());
    if (slider == nullptr) return;
    if (uint8_t(slider->GetValue() * 255) != 0)
        sim_setVolume(0);
    else
        sim_setVolume(volumeBeforeMute);
    const uint8_t v = uint8_t(sim_getVolume());
    if (v != shownVolume) {
        skinPanel->UpdateVolume(v);
        shownVolume = v;
    }
}

wxString MainFrame::GetKeyHintForButton(QVButtons button) const
{
    struct Hints {
        const wchar_t *up, *right, *down, *left, *a, *b;
    };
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

void MainFrame::UpdateKeyHints()
{
    skinPanel->_upButton->SetKeyHint(GetKeyHintForButton(kButtonUp));
    skinPanel->_rightButton->SetKeyHint(GetKeyHintForButton(kButtonRight));
    skinPanel->_downButton->SetKeyHint(GetKeyHintForButton(kButtonDown));
    skinPanel->_leftButton->SetKeyHint(GetKeyHintForButton(kButtonLeft));
    skinPanel->_aLabel->SetLabel(GetKeyHintForButton(kButtonA));
    skinPanel->_bLabel->SetLabel(GetKeyHintForButton(kButtonB));
}

void MainFrame::ToggleDeviceControls(bool show)
{
    if (directionalPanel->IsShown() == show) return;
    mainSizer->Show(directionalPanel, show);
    mainSizer->Show(controlPanelBottomRule, show, true);
    mainSizer->SetSizeHints(this);
    Layout();
    settings::ShowDeviceControls.Write(show);
}

void MainFrame::OnToggleDeviceControls(wxCommandEvent&) { ToggleDeviceControls(!directionalPanel->IsShown()); }

// The tool strip's console, sampler, memory and device buttons are with the
// tool windows (MainFrame_tools.cpp) and the menus (MainFrame_menus.cpp).

// ---------------------------------------------------------------------------
// The real device: its state, its controls in device-as-controller mode, and
// the Device menu's operations.

void MainFrame::DeviceStateChanged(bool connected)
{
    if (!connected) {
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController()) {
            deviceConnection->SetUseDeviceAsController(false, false);
            DisableDisplaySleep(false);
        }
        controlDeviceMode = false;
    }
    if (deviceButton != nullptr) deviceButton->Enable(deviceConnection != nullptr && deviceConnection->HasDevice(false));
    UpdateButtonStates(0);
}

void MainFrame::DeviceCrankDocked(bool docked)
{
    if (docked) {
        crankControl->SetDirection(0);
        crankSpin->SetValue(0);
        sim_setCrankPosition(0);
    }
    sim_setCrankDocked(docked ? 1 : 0);
    UpdateButtonStates(0);
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
}

void MainFrame::DeviceCrankChanged(double angle)
{
    if (!sim_isCrankDocked()) {
        crankControl->SetDirection(angle);
        crankSpin->SetValue(int(angle));
        sim_setCrankPosition(float(angle));
    }
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
}

void MainFrame::DeviceAccelerometerChanged(double x, double y, double z)
{
    sim_setAccelerometer(float(x), float(y), float(z));
    accelerometerControl->SetVector(float(x), float(y));
}

void MainFrame::DeviceButtonChanged(QVButtons button, bool pressed)
{
    sim_handleButton(button, pressed ? 1 : 0);
    UpdateButtonStates(0);
}

void MainFrame::DisableDisplaySleep(bool disable)
{
    if (disable) {
        if (deviceConnection != nullptr && deviceConnection->UseDeviceAsController() && !displaySleepDisabled)
            displaySleepDisabled = wxPowerResource::Acquire(wxPOWER_RESOURCE_SCREEN, "Device Controller Mode");
    } else if (displaySleepDisabled) {
        wxPowerResource::Release(wxPOWER_RESOURCE_SCREEN);
        displaySleepDisabled = false;
    }
}

void MainFrame::OnDeviceAsController(wxCommandEvent& event)
{
    if (!IsQuorvaneSerialOpen() || deviceConnection == nullptr) {
        qvhost::ringBell();
        return;
    }
    const bool ticked = event.IsChecked();
    if (ticked && controlDeviceMode) controlDeviceMode = false;
    deviceConnection->SetUseDeviceAsController(ticked, false);
    DisableDisplaySleep(ticked);
}

void MainFrame::OnDeviceAsControllerUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && deviceConnection->ConnectionIsOpen(false));
    event.Check(deviceConnection != nullptr && deviceConnection->UseDeviceAsController());
}

void MainFrame::OnSimulatorAsController(wxCommandEvent& event)
{
    if (!IsQuorvaneSerialOpen()) {
        qvhost::ringBell();
        return;
    }
    const bool ticked = event.IsChecked();
    controlDeviceMode = ticked;
    SetPaused(ticked, kPauseModal);
    if (ticked && deviceConnection != nullptr && deviceConnection->UseDeviceAsController()) {
        deviceConnection->SetUseDeviceAsController(false, false);
        DisableDisplaySleep(false);
    }
}

void MainFrame::OnSimulatorAsControllerUpdate(wxUpdateUIEvent& event)
{
    event.Enable(IsQuorvaneSerialOpen());
    event.Check(controlDeviceMode);
}

namespace {

// A Device menu operation that needs the serial port: without one, the bell.
void onOpenPort(DeviceConnection* connection, void (DeviceConnection::*operation)())
{
    if (IsQuorvaneSerialOpen() && connection != nullptr)
        (connection->*operation)();
    else
        qvhost::ringBell();
}

}  // namespace

void MainFrame::OnDeviceDataDisk(wxCommandEvent&) { onOpenPort(deviceConnection, &DeviceConnection::RebootToDataDisk); }

void MainFrame::OnDeviceRecoveryDisk(wxCommandEvent&)
{
    onOpenPort(deviceConnection, &DeviceConnection::RebootToRecoveryDisk);
}

void MainFrame::OnDeviceScreenshot(wxCommandEvent&)
{
    onOpenPort(deviceConnection, &DeviceConnection::RequestScreenshot);
}

void MainFrame::OnDeviceEjectDisk(wxCommandEvent&)
{
    if (deviceConnection != nullptr) deviceConnection->EjectDeviceDisk();
}

void MainFrame::OnDeviceEjectDiskUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && (deviceConnection->HasDataDisk() || deviceConnection->HasBootDisk()));
}

void MainFrame::OnDeviceMenuItemUpdate(wxUpdateUIEvent& event)
{
    event.Enable(deviceConnection != nullptr && deviceConnection->ConnectionIsOpen(false));
}

// ---------------------------------------------------------------------------
// Input.

void MainFrame::FocusSkinPanel()
{
    if (skinPanel != nullptr) skinPanel->SetFocus();
}

int MainFrame::Modifiers() const { return heldModifiers != nullptr ? heldModifiers() : 0; }

void MainFrame::ReadAccelerometer(double& x, double& y, double& z) const
{
    float fx = 0, fy = 0;
    accelerometerControl->GetVector(fx, fy);
    x = fx;
    y = fy;
    const double rest = 1.0 - (x * x + y * y);
    z = rest > 0 ? std::sqrt(rest) : 0.0;
}

void MainFrame::OnKeyDown(wxKeyEvent& event)
{
    UpdateButtonStates(event.GetModifiers());
    if (!HandleKey(event.GetKeyCode(), true, event.GetModifiers())) event.Skip();
}

void MainFrame::OnKeyUp(wxKeyEvent& event)
{
    const bool handled = HandleKey(event.GetKeyCode(), false, event.GetModifiers());
    UpdateButtonStates(event.GetModifiers());
    if (!handled) event.Skip();
}

bool MainFrame::GetButtonForKey(QVButtons& button, int keyCode) const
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

wxMenuItem* MainFrame::MenuShortcut(int keyCode, int modifiers) const
{
    const wxMenuBar* bar = GetMenuBar();
    if (bar == nullptr) return nullptr;
    const int flags = modifiers & (wxMOD_ALT | wxMOD_CONTROL | wxMOD_SHIFT);
    std::function<wxMenuItem*(const wxMenu*)> search = [&](const wxMenu* menu) -> wxMenuItem* {
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (const wxMenu* sub = item->GetSubMenu()) {
                if (wxMenuItem* found = search(sub)) return found;
                continue;
            }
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

bool MainFrame::HandleKey(int keyCode, bool down, int modifiers)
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
            if (item->IsCheckable()) item->Check(!item->IsChecked());
            wxCommandEvent command(wxEVT_MENU, item->GetId());
            command.SetEventObject(static_cast<wxWindow*>(this));
            command.SetInt(item->IsCheckable() && item->IsChecked() ? 1 : 0);
            GetEventHandler()->ProcessEvent(command);
        }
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
            float step = (modifiers & wxMOD_SHIFT) ? 0.06f : 0.03f;
            if (modifiers & wxMOD_ALT) step /= 2;
            GamePadIncrementAction(keyCode == ']' ? QWX::GamePadInputCrankClockwise
                                                  : QWX::GamePadInputCrankCounterClockwise,
                                   step);
        }
        return true;
    }
    if (keyCode == WXK_TAB) return true;
    if (modifiers != 0) return false;
    SimulatorKeyPressAction(keyCode >= 'A' && keyCode <= 'Z' ? keyCode - 'A' + 'a' : keyCode, down);
    return true;
}

void MainFrame::SimulatorButtonAction(QVButtons button, bool down)
{
    // In control-device mode the button goes to the real device.
    if (controlDeviceMode) {
        SendButtonSerialCommand(button, down);
    } else {
        if (gameRunning && !IsPaused())
            sim_handleButton(button, down ? 1 : 0);
        else if (down)
            qvhost::ringBell();
    }
    UpdateButtonStates(0);
}

void MainFrame::SimulatorKeyPressAction(int key, bool down)
{
    if (controlDeviceMode) {
        // The line carries its own line feed, so an empty line follows it.
        const char line[] = {'b', 't', 'n', ' ', down ? 'v' : '^', char(key), '\n', '\0'};
        QuorvaneSerialWriteLine(line);
        return;
    }
    sim_handleKey(key, down ? 1 : 0);
}

void MainFrame::SendButtonSerialCommand(QVButtons button, bool down)
{
    if (!IsQuorvaneSerialOpen()) return;
    char letter;
    switch (button) {
        case kButtonLeft: letter = 'l'; break;
        case kButtonRight: letter = 'r'; break;
        case kButtonUp: letter = 'u'; break;
        case kButtonDown: letter = 'd'; break;
        case kButtonB: letter = 'b'; break;
        case kButtonA: letter = 'a'; break;
        case kButtonMenu: letter = 'm'; break;
        default: return;
    }
    const char line[] = {'b', 't', 'n', ' ', down ? '+' : '-', letter, '\0'};
    QuorvaneSerialWriteLine(line);
}

double MainFrame::WheelCrankAngle(double angle, int wheelRotation, int linesPerAction, bool shift, bool alt)
{
    float step = linesPerAction == -1 ? 18.0f : 4.0f;
    if (shift) step *= 2;
    if (alt) step /= 2;
    angle += wheelRotation < 0 ? -step : step;
    if (angle >= 360) angle -= 360;
    if (angle < 0) angle += 360;
    return angle;
}

void MainFrame::OnMouseWheel(wxMouseEvent& event)
{
    SimulatorCrankAction(WheelCrankAngle(crankControl->_angle, event.GetWheelRotation(), event.GetLinesPerAction(),
                                         event.ShiftDown(), event.AltDown()));
}

void MainFrame::OnLeftDown(wxMouseEvent& event)
{
    FocusSkinPanel();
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

void MainFrame::KeepKeysForTheGame(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel()) continue;  // the tool windows keep their own keys
        KeepKeysForTheGame(child);
        if (child == skinPanel) continue;
        // A text field keeps the keys the user types into it; the crank
        // angle gives them back once its value is taken.
        if (IsTextField(child)) continue;
        child->Unbind(wxEVT_SET_FOCUS, &MainFrame::OnChildFocus, this);
        child->Bind(wxEVT_SET_FOCUS, &MainFrame::OnChildFocus, this);
        child->Unbind(wxEVT_LEFT_DOWN, &MainFrame::OnChildLeftDown, this);
        child->Bind(wxEVT_LEFT_DOWN, &MainFrame::OnChildLeftDown, this);
    }
}

void MainFrame::OnChildFocus(wxFocusEvent& event)
{
    event.Skip();
    // Once the control has taken its click.
    CallAfter([this] {
        wxWindow* focus = wxWindow::FindFocus();
        if (focus != nullptr && focus != skinPanel && !IsTextField(focus) &&
            wxGetTopLevelParent(focus) == this)
            FocusSkinPanel();
    });
}

void MainFrame::OnChildLeftDown(wxMouseEvent& event)
{
    event.Skip();
    // A click on a label, a button or the strip takes the keys from a text
    // field; the click in a field itself stays there.
    CallAfter([this] { FocusSkinPanel(); });
}

void MainFrame::SimulatorCrankAction(double angle)
{
    const double previous = crankControl->_angle;
    crankControl->SetDirection(angle);
    crankSpin->SetValue(int(angle));
    if (controlDeviceMode) {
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
    if (angle != 0 && sim_isCrankDocked()) {
        sim_setCrankDocked(0);
        crankDockedCheckBox->SetValue(false);
        UpdateButtonStates(0);
    }
}

void MainFrame::SimulatorDockAction(bool docked)
{
    if (docked) {
        crankSpeed = 0;
        crankSpeedSlider->SetValue(0);
        SimulatorCrankAction(0);
    }
    if (controlDeviceMode)
        QuorvaneSerialWriteLine(docked ? "dockcrank 1" : "dockcrank 0");
    else
        sim_setCrankDocked(docked ? 1 : 0);
}

void MainFrame::SimulatorAccelerometerAction(double x, double y, double z)
{
    accelerometerControl->SetVector(float(x), float(y));
    if (controlDeviceMode) {
        const std::string line = "accel " + std::to_string(int(x * 1000)) + " " + std::to_string(int(y * 1000)) +
                                 " " + std::to_string(int(z * 1000));
        QuorvaneSerialWriteLine(line.c_str());
    } else {
        sim_setAccelerometer(float(x), float(y), float(z));
    }
}

void MainFrame::GamePadIncrementAction(QWX::GamePadInput input, float amount)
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

void MainFrame::GamePadCrankAction(float turns) { SimulatorCrankAction(double(turns) * 360.0); }

void MainFrame::GamdPadAccelerometerAction(float x, float y, float z) { SimulatorAccelerometerAction(x, y, z); }

void MainFrame::GamePadButtonAction(QWX::GamePadInput input, bool pressed)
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
            if (pressed) SetPaused(!IsPaused(), kPauseUser);
            break;
        case QWX::GamePadInputDockCrank:
            if (!pressed) break;
            if (!crankDockedCheckBox->GetValue()) {
                crankSpeed = 0;
                crankSpeedSlider->SetValue(0);
                SimulatorCrankAction(0);
                if (!controlDeviceMode) sim_setCrankDocked(1);
            } else if (!controlDeviceMode) {
                sim_setCrankDocked(0);
            }
            break;
        default: break;
    }
}

void MainFrame::SetKeyLayout(ControlKeyLayout layout)
{
    keyLayout = layout;
    settings::SetKeyLayout(layout);
    UpdateButtonStates(0);
    UpdateKeyHints();
}

void MainFrame::OnCrankDock(wxCommandEvent& event) { SimulatorDockAction(event.IsChecked()); }

void MainFrame::OnCrankSpin(wxSpinEvent& event)
{
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
    SimulatorCrankAction(event.GetPosition());
    // The angle is taken: the keys are the game's again.
    CallAfter([this] { FocusSkinPanel(); });
}

void MainFrame::OnCrankChange(wxCommandEvent&)
{
    crankSpeed = 0;
    crankSpeedSlider->SetValue(0);
    SimulatorCrankAction(crankControl->_angle);
}

void MainFrame::OnCrankSlider(wxCommandEvent&)
{
    crankSpeed = crankSpeedSlider->GetValue();
    sim_setCrankDocked(0);
    UpdateButtonStates(0);
}

void MainFrame::OnAccelerometerChange(wxCommandEvent&)
{
    double x, y, z;
    ReadAccelerometer(x, y, z);
    SimulatorAccelerometerAction(x, y, z);
}

// ---------------------------------------------------------------------------
// Game loading.

bool MainFrame::LoadQVX(const wxFileName& folderName, bool keepLaunchArgs)
{
    wxFileName folder = folderName;
    folder.MakeAbsolute();
    const wxString path = folder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    if (!folder.GetFullName().empty() || !path.EndsWith(".qvx" + wxString(wxFileName::GetPathSeparator()))) {
        // GTK cuts a long title short: the caption is the box's headline too.
        const wxString caption = "The selected item is not a valid qvx file.";
        wxMessageDialog box(this, caption, caption, wxOK | wxICON_ERROR);
        box.SetExtendedMessage(folder.GetFullPath() + "\n\nPlease select a valid file and try again.");
        box.ShowModal();
        return false;
    }

    wxLogMessage("Loading: %s", path);
    if (qv_isLocked()) qv_setLocked(0);
    if (!keepLaunchArgs) launchArgs.clear();
    qv_setLaunchArgs(launchArgs.empty() ? nullptr : launchArgs.utf8_string().c_str());

    QVXWillLoad(path, true);
    const bool debuggerAttached = debuggerConnection != nullptr && debuggerConnection->IsActive();

    const int r = sim_loadQVXAtPath(path.utf8_string().c_str());
    gameRunning = r == 0;

    // Whether the folder is one of the simulated disk's own games (the
    // launcher and the built-in apps). A failed load leaves no current game,
    // which the runtime counts as the system: ask of the folder instead.
    const wxString system = folderForm(QuorvaneConfig::Get().GetVirtualDiskPath()) + "System";
    wxFileName diskFolder = wxFileName::DirName(QuorvaneConfig::Get().GetVirtualDiskPath());
    diskFolder.MakeAbsolute();
    const wxString absoluteSystem = diskFolder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR) + "System";
    const bool systemGame = path.StartsWith(system) || path.StartsWith(absoluteSystem);

    if (r != 0) {
        const char* error = qv_getError();
        wxString text = error != nullptr && *error != '\0' ? wxString::FromUTF8(error)
                                                           : wxString("The game could not be loaded.");
        logErrorToConsole("Load failed, error: %s", text.utf8_string().c_str());
        // A refused format version comes as a marker: the box shows the
        // explanation the runtime printed with it.
        if ((text == "<game_incompatible>" || text == "<os_incompatible>") && *lua_getRefusalExplanation() != '\0')
            text = wxString::FromUTF8(lua_getRefusalExplanation());
        const wxString message = r == 6 ? "Error: " + text : "The file could not be loaded.\n\n" + text;
        wxMessageDialog box(this, message, "An error occurred while loading.", wxYES_NO | wxCANCEL | wxICON_ERROR);
        box.SetYesNoCancelLabels("Retry", systemGame ? "Quit" : "Home", wxID_CANCEL);
        int choice = wxID_NO;  // with a debugger attached, no box: the launcher (or quit)
        if (!debuggerAttached) {
            Raise();
            choice = box.ShowModal();
        }
        if (choice == wxID_YES) {
            LoadQVX(folder, false);
            SetPaused(false, kPauseUser);
        } else if (choice == wxID_NO) {
            if (systemGame) {
                wxExit();
            } else {
                LoadLauncher();
                SetPaused(false, kPauseUser);
            }
        } else {
            ReloadSimulator(path);
        }
    } else {
        settings::LastQVXDirectory.Write(path);
        if (!systemGame) {
            fileHistory.AddFileToHistory(folder.GetPath(wxPATH_GET_VOLUME));
            saveHistory(fileHistory);
        }
    }

    UpdateButtonStates(0);
    if (gameRunning) QVXDidLoad(path);
    return gameRunning;
}

bool MainFrame::LoadLauncher()
{
    wxFileName launcher = wxFileName::DirName(QuorvaneConfig::Get().GetVirtualDiskPath());
    launcher.AppendDir("System");
    launcher.AppendDir("Launcher.qvx");
    if (!launcher.DirExists()) return false;
    return LoadQVX(launcher, false);
}

void MainFrame::ReloadSimulator(const wxString& exceptFolder)
{
    if (!ValidateSDKPath()) return;
    const wxString last = settings::LastQVXDirectory.Read();
    if (!last.empty() && wxDirExists(last) && last != exceptFolder) {
        const int m = Modifiers();
        const bool alt = (m & wxMOD_ALT) != 0, shift = (m & wxMOD_SHIFT) != 0;
        if (LoadQVX(wxFileName::DirName(last), !(shift && alt))) SetPaused(alt, kPauseUser);
        UpdateButtonStates(0);
        return;
    }
    wxString name = last;
    if (name.EndsWith("/")) name.RemoveLast();
    name = name.AfterLast('/');
    const wxString caption =
        name.empty() ? wxString("The game could not be loaded.") : wxString::Format("Could not load \"%s\".", name);
    wxMessageBox("Please make sure the file exists and is the correct format and try again.", caption,
                 wxOK | wxICON_ERROR, this);
    LoadLauncher();
    SetPaused(false, kPauseUser);
    UpdateButtonStates(0);
}

bool MainFrame::TryCmdLineLoad()
{
    if (cmdLineGamePath.empty()) return false;
    if (!wxDirExists(cmdLineGamePath)) {
        logWarningToConsole("qvx directory not found: %s", cmdLineGamePath.utf8_string().c_str());
        wxMessageDialog box(this, "The game could not be found.", "The game could not be found.",
                            wxOK | wxICON_ERROR);
        box.SetExtendedMessage("There is no game folder at \"" + cmdLineGamePath + "\".");
        box.ShowModal();
        return false;
    }
    if (!ValidateSDKPath()) return false;
    const bool result = LoadQVX(wxFileName::DirName(cmdLineGamePath), true);
    UpdateButtonStates(0);
    return result;
}

void MainFrame::QVXWillLoad(const wxString& folder, bool blankScreen)
{
    ResetMallocLog();
    if (blankScreen) {
        LCD_clear(LCD_currentFrameBuffer(), kColorWhite);
        RenderDisplay(false);
    }
    if (debuggerConnection != nullptr) debuggerConnection->GameWillLoad(folder);
}

void MainFrame::QVXDidLoad(const wxString& folder)
{
    if (debuggerConnection != nullptr) debuggerConnection->GameDidLoad(folder);
    // A game that may not be debugged has no memory tools.
    const bool debuggable = qvhost::AllowGameDebugging();
    if (memoryButton != nullptr) memoryButton->Enable(debuggable);
    if (!debuggable) SetMallocLogActive(false);
}

void MainFrame::OnReset(wxCommandEvent&)
{
    const int m = Modifiers();
    if ((m & wxMOD_SHIFT) && !(m & wxMOD_ALT)) {
        LoadLauncher();
        SetPaused(false, kPauseUser);
    } else {
        ReloadSimulator("");
    }
}

void MainFrame::OnOpen(wxCommandEvent&)
{
    if (!ValidateSDKPath()) return;
    const wxString last = settings::LastQVXDirectory.Read();
    SetPaused(true, kPauseModal);
    // A game is a folder: a file dialog would step into it. The folder
    // chooser starts in the folder that holds the last game.
    wxString start;
    if (!last.empty()) {
        wxFileName folder = wxFileName::DirName(last);
        folder.RemoveLastDir();
        if (folder.DirExists()) start = folder.GetPath(wxPATH_GET_VOLUME);
    }
    wxDirDialog dialog(this, "Open QVX", start, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) {
        LoadQVX(wxFileName::DirName(dialog.GetPath()), false);
        SetPaused(false, kPauseUser);
    }
    SetPaused(false, kPauseModal);
    UpdateButtonStates(0);
}

void MainFrame::OnDropFiles(const wxString& path)
{
    if (path.empty()) {
        qvhost::ringBell();
        return;
    }
    wxString folder = path;
    if (folder.EndsWith("/")) folder.RemoveLast();
    if (folder.EndsWith(".qvx")) {
        LoadQVX(wxFileName::DirName(folder), false);
        return;
    }
    // Pictures go to a connected device's screen.
    const wxString extension = wxFileName(path).GetExt().Lower();
    if (extension == "png" || extension == "jpeg" || extension == "jpg" || extension == "gif" || extension == "bmp") {
        SendBitmapToDevice(path);
        return;
    }
    qvhost::ringBell();
}

void MainFrame::RemoveFileFromHistory(const wxString& path)
{
    for (size_t i = fileHistory.GetCount(); i-- > 0;)
        if (fileHistory.GetHistoryFile(i) == path) fileHistory.RemoveFileFromHistory(i);
    saveHistory(fileHistory);
}

extern "C" void sim_QVXWillLoad(const char* path)
{
    if (mainFrame == nullptr) return;
    mainFrame->QVXWillLoad(folderForm(wxString::FromUTF8(path != nullptr ? path : "")), false);
}

extern "C" void sim_QVXDidLoad(const char* path)
{
    const wxString folder = folderForm(wxString::FromUTF8(path != nullptr ? path : ""));
    if (mainFrame == nullptr) return;
    settings::LastQVXDirectory.Write(folder);
    mainFrame->QVXDidLoad(folder);
}

// ---------------------------------------------------------------------------
// The debugger's side of the window.

bool MainFrame::DebuggerLaunchGame(wxString path)
{
    const bool loaded = path.empty() ? LoadLauncher() : LoadQVX(wxFileName::DirName(path), false);
    if (!loaded) return false;
    QWX::OSXActivateAllWindows();
    SetPaused(false, kPauseDebugger | kPauseUser);
    return true;
}

void MainFrame::DebuggerPauseGame(bool pause) { SetPaused(pause, kPauseDebugger); }

void MainFrame::DebuggerStepGame() { RenderFrame(); }

bool MainFrame::DebuggerGamePaused() { return HasPause(kPauseDebugger) != 0; }

// As the Resume button after a failed update.
void MainFrame::DebuggerResumeGame() { SetPaused(false, kPauseUser); }

// ---------------------------------------------------------------------------
// The console window.

void MainFrame::SetupConsoleFrame()
{
    consoleFrame = new ConsoleFrame(this);
    consoleFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseConsole, this);
    Bind(wxEVT_MENU, &ConsoleFrame::OnShowFindBanner, consoleFrame, kCmdConsoleFind);
    Bind(wxEVT_MENU, &ConsoleFrame::OnConsoleClear, consoleFrame, kCmdConsoleClear);
    Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, this, kCmdConsoleFind);
    Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, this, kCmdConsoleClear);
    // The runtime's printed text, its clear-console call and the console
    // font setting reach the window.
    qvhost::ConsoleHooks hooks;
    hooks.print = [](const std::wstring& text) {
        if (mainFrame != nullptr && mainFrame->consoleFrame != nullptr) mainFrame->consoleFrame->Print(text);
    };
    hooks.clear = [] {
        if (mainFrame != nullptr && mainFrame->consoleFrame != nullptr) mainFrame->consoleFrame->Clear();
    };
    qvhost::setConsoleHooks(hooks);
    qvhost::setConsoleFontHandler([](const wxFont& font) {
        if (mainFrame != nullptr && mainFrame->consoleFrame != nullptr) mainFrame->consoleFrame->SetConsoleFont(font);
    });
}

void MainFrame::PrintConsole(const wxString& text)
{
    qvhost::printToConsole(text.utf8_string().c_str());
    if (debuggerConnection != nullptr) debuggerConnection->Log(text.utf8_string(), kOutputStdout);
}
