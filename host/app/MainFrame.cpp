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

const char* const kVersion = "3.1.1";
const char* const kURLScheme = "quorvane-simulator:";

// The title bar's minimise box is left out of the frame's style. The window
// can be resized and maximised (the screen scales with it), and the close
// box stays: the desktop has no application menu with Quit, so closing the
// window is how the user quits.
const long styleMask = wxMINIMIZE_BOX;

int currentModifiers()
{
    int m = 0;
    if (wxGetKeyState(WXK_ALT)) m |= wxMOD_ALT;
    if (wxGetKeyState(WXK_CONTROL)) m |= wxMOD_CONTROL;
    if (wxGetKeyState(WXK_SHIFT)) m |= wxMOD_SHIFT;
    return m;
}

// The folder form of a path: with its trailing separator.
wxString folderForm(const wxString& path)
{
    wxFileName f = wxFileName::DirName(path);
    return f.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction.

MainFrame::MainFrame(const wxString& title, const wxString& gamePathOrURL, const wxString& launchArguments)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE & ~styleMask, "frame"),
      ScreenView(*this),
      SimulatorInput(*this),
      MenuCommands(*this),
      ToolWindowManager(*this),
      DeviceCommands(*this),
      HelpCommands(*this),
      ScreenCapture(*this)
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
    BindMenuCommands();
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    LoadFileHistory();

    BuildContent();
    BindViewEvents();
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
    const bool restored = wxPersistentRegisterAndRestore(this, "mainFrame");
    SetSizer(mainSizer);
    FitWindowToZoom();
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

    DestroyToolWindows();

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


int MainFrame::Modifiers() const { return heldModifiers != nullptr ? heldModifiers() : 0; }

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
            SaveFileHistory();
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


void MainFrame::PrintConsole(const wxString& text)
{
    qvhost::printToConsole(text.utf8_string().c_str());
    if (debuggerConnection != nullptr) debuggerConnection->Log(text.utf8_string(), kOutputStdout);
}
