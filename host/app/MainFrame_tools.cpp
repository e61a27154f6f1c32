// The main window's tool windows (console, Lua memory, sampler, malloc log,
// device info) and its developer commands: the accelerometer and crank
// panel, the game-heap pool, wrapping the launcher's game, revealing the
// data folder and the game's metadata.
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

#include <strings.h>

#include "DeviceInfoFrame.h"
#include "MainFrame.h"
#include "MallocFrame.h"
#include "MemoryFrame.h"
#include "MetadataDlg.h"
#include "OSXAdditions.h"
#include "api/gameapi.h"
#include "base/globals.h"
#include "base/mem.h"
#include "net/gamelibrary/gamelibrary.h"
#include "net/metadata.h"
#include "sdk_config.h"
#include "system_bell.h"

namespace settings = qvhost::settings;

// The makers are built on the first call and shared by reference, so an entry set by one caller
// stays set for the next. A null entry makes the code below construct the real window. Set an
// entry before its window is made, as it is read at that moment.
ToolWindowMakers& toolWindowMakers()
{
  static ToolWindowMakers makers;
  return makers;
}

namespace {

// Asks to quit for a new pool size; the user starts the simulator again.
// True when the user chose "Quit".
bool askToQuitFor(wxWindow* parent, const wxString& caption, const wxString& text, long icon)
{
  wxMessageDialog box(parent, text, caption, wxOK | wxCANCEL | icon);
  box.SetOKCancelLabels("Quit", wxID_CANCEL);
  return box.ShowModal() == wxID_OK;
}

// A window kept from construction to shutdown: its title-bar close hides it.
bool vetoClose(wxCloseEvent& event)
{
  // A forced close cannot be vetoed. Skipping the event lets the default handler destroy the
  // window, and false tells the caller to do nothing more.
  if (!event.CanVeto()) {
    event.Skip();
    return false;
  }
  event.Veto();
  return true;
}

}  // namespace

// The null test must come first, since the others read through game. strncasecmp gives 0 when the
// first 8 characters match in either case, so "/system/Launcher" is refused, while "/Systems/x"
// passes because its eighth character is "s" and not "/".
bool CanWrapLauncherGame(const QVGameInfo* game)
{
  return game != nullptr && game->path[0] != '\0' && strncasecmp(game->path, "/System/", 8) != 0 &&
         game->installedState != 2;
}

// ---------------------------------------------------------------------------
// The console window.

void MainFrame::SetConsoleActive(bool show)
{
  // Menu item, button and title bar end up here, so a repeat of the present state returns before
  // the setting is written again.
  if (consoleFrame == nullptr || consoleFrame->IsShown() == show) return;
  settings::ShowConsole.Write(show);
  consoleFrame->Show(show);
  UpdateButtonStates(0);
}

void MainFrame::OnConsole(wxCommandEvent& event) { SetConsoleActive(event.IsChecked()); }

void MainFrame::OnConsoleUpdate(wxUpdateUIEvent& event)
{
  event.Check(consoleFrame != nullptr && consoleFrame->IsShown());
}

void MainFrame::OnConsoleButton(wxCommandEvent&)
{
  if (consoleFrame != nullptr) SetConsoleActive(!consoleFrame->IsShown());
}

void MainFrame::OnCloseConsole(wxCloseEvent& event)
{
  // On a forced close this returns before SetConsoleActive, so a console open at shutdown keeps
  // its stored setting as shown.
  if (!vetoClose(event)) return;
  SetConsoleActive(false);
}

// ---------------------------------------------------------------------------
// The Lua memory window: a live view of the game's Lua state, so it is only
// open while the game is paused.

void MainFrame::SetupMemoryFrame()
{
  memoryFrame = toolWindowMakers().luaMemory != nullptr ? toolWindowMakers().luaMemory(this) : new MemoryFrame(this);
  if (memoryFrame != nullptr) memoryFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseMemory, this);
}

void MainFrame::SetMemoryActive(bool show)
{
  if (memoryFrame == nullptr || memoryFrame->IsShown() == show) return;
  if (show) {
    // Pause first, so the game is not running when its state is handed to the window. The pause is
    // the user's kind, and hiding the window does not lift it.
    SetPaused(true, kPauseUser);
    memoryFrame->SetLuaState(L);
    memoryFrame->Raise();
    memoryFrame->Show();
  } else {
    // The window lives on while hidden, so its pointer to the Lua state is taken away and the next
    // showing passes the current L.
    memoryFrame->SetLuaState(nullptr);
    memoryFrame->Hide();
  }
  UpdateButtonStates(0);
}

void MainFrame::OnLuaMemory(wxCommandEvent& event) { SetMemoryActive(event.IsChecked()); }

void MainFrame::OnLuaMemoryUpdate(wxUpdateUIEvent& event)
{
  event.Enable(qvhost::AllowGameDebugging());
  event.Check(memoryFrame != nullptr && memoryFrame->IsShown());
}

void MainFrame::OnLuaMemoryRefresh(wxCommandEvent&)
{
  if (memoryFrame != nullptr) memoryFrame->SetLuaState(L);
}

void MainFrame::OnLuaMemoryClose(wxCommandEvent&) { SetMemoryActive(false); }

void MainFrame::OnCloseMemory(wxCloseEvent& event)
{
  if (!vetoClose(event)) return;
  SetMemoryActive(false);
}

void MainFrame::OnMemoryButton(wxCommandEvent&)
{
  // One button serves two tools. Without Lua it toggles the malloc log: no window gives true and
  // opens one, an existing window gives false and closes it.
  if (gameHasLua) {
    if (memoryFrame != nullptr) SetMemoryActive(!memoryFrame->IsShown());
  } else {
    SetMallocLogActive(mallocFrame == nullptr);
  }
}

// ---------------------------------------------------------------------------
// The sampler window.

void MainFrame::SetupSamplerFrame()
{
  samplerFrame = new SamplerFrame(this, deviceConnection);
  samplerFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseSampler, this);
}

void MainFrame::SetSamplerActive(bool show)
{
  if (samplerFrame == nullptr || samplerFrame->IsShown() == show) return;
  samplerFrame->Show(show);
  // Hiding does not destroy the window, so sampling has to be stopped here or it could go on
  // unseen.
  if (!show) samplerFrame->StopSampling();
  UpdateButtonStates(0);
}

void MainFrame::OnSampler(wxCommandEvent& event) { SetSamplerActive(event.IsChecked()); }

void MainFrame::OnSamplerUpdate(wxUpdateUIEvent& event)
{
  event.Check(samplerFrame != nullptr && samplerFrame->IsShown());
}

void MainFrame::OnSamplerButton(wxCommandEvent&)
{
  if (samplerFrame != nullptr) SetSamplerActive(!samplerFrame->IsShown());
}

void MainFrame::OnSamplerClose(wxCommandEvent&) { SetSamplerActive(false); }

void MainFrame::OnCloseSampler(wxCloseEvent& event)
{
  if (!vetoClose(event)) return;
  SetSamplerActive(false);
}

// ---------------------------------------------------------------------------
// The malloc log window, made when opened and destroyed when closed.

void MainFrame::SetMallocLogActive(bool active)
{
  if (!active) {
    // Close sends the close event to OnWindowClose, which destroys the window and clears the
    // pointer, so neither is done here.
    if (mallocFrame != nullptr) mallocFrame->Close();
    return;
  }
  if (memoryPoolSize() == 0) {
    if (askToQuitFor(this, "Malloc Pool Disabled",
                     "Malloc Pooling needs to be active to use Malloc Log.\n\nIt is enabled when the simulator "
                     "starts again. Would you like to quit now?",
                     wxICON_QUESTION)) {
      // Stored before Close, since the new size counts from the next start. Cancel leaves the
      // setting alone, and both answers return without opening the log.
      settings::MallocPoolSize.Write(settings::kMallocPoolOnSize);
      Close();
    }
    return;
  }
  if (mallocFrame != nullptr) return;
  mallocFrame = toolWindowMakers().mallocLog != nullptr ? toolWindowMakers().mallocLog(this) : new MallocFrame(this);
  if (mallocFrame == nullptr) return;
  mallocFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnWindowClose, this);
  mallocFrame->Show();
}

void MainFrame::ResetMallocLog()
{
  if (mallocFrame != nullptr)
    mallocFrame->ClearLog();
  else
    clearMallocLog();
}

void MainFrame::OnMallocLog(wxCommandEvent&)
{
  if (mallocFrame != nullptr)
    mallocFrame->Close();
  else
    SetMallocLogActive(true);
}

void MainFrame::OnWindowClose(wxCloseEvent& event)
{
  wxObject* source = event.GetEventObject();
  // Without the null test, a null source would equal a null deviceInfoFrame and Destroy would be
  // called through it.
  if (source != nullptr && source == deviceInfoFrame) {
    // Destroy on a top-level window waits until pending events are done, so this close event can
    // finish. The pointer is cleared at once, which makes the next opening build a new window.
    deviceInfoFrame->Destroy();
    deviceInfoFrame = nullptr;
  } else if (source != nullptr && source == mallocFrame) {
    mallocFrame->Destroy();
    mallocFrame = nullptr;
  } else {
    event.Skip();
    return;
  }
  UpdateButtonStates(0);
}

// ---------------------------------------------------------------------------
// The device info window, made when opened and destroyed when closed.

void MainFrame::OnDeviceInfo(wxCommandEvent&)
{
  if (deviceInfoFrame != nullptr) {
    deviceInfoFrame->Close();
    return;
  }
  // Tests may give a window of their own.
  deviceInfoFrame = toolWindowMakers().deviceInfo != nullptr ? toolWindowMakers().deviceInfo(this, deviceConnection)
                                                             : new DeviceInfoFrame(this, deviceConnection);
  if (deviceInfoFrame == nullptr) return;
  deviceInfoFrame->Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnWindowClose, this);
  deviceInfoFrame->Show();
}

void MainFrame::OnDeviceInfoUpdate(wxUpdateUIEvent& event)
{
  const bool visible = deviceInfoFrame != nullptr && deviceInfoFrame->IsShown();
  event.Check(visible);
  // A visible window keeps the item enabled after the connection is lost, so the user can still
  // close it from the menu.
  event.Enable(visible || (deviceConnection != nullptr && deviceConnection->ConnectionIsOpen(false)));
}

// ---------------------------------------------------------------------------
// Developer commands.

void MainFrame::OnShowDeviceControlView(wxCommandEvent& event) { ToggleDeviceControls(event.IsChecked()); }

void MainFrame::OnMallocPoolAction(wxCommandEvent& event)
{
  const long wanted = event.GetId() == kCmdMallocPool16MB ? settings::kMallocPoolOnSize : 0;
  if (settings::MallocPoolSize.Read() == wanted) return;
  if (askToQuitFor(this, "Restart Required",
                   "A restart is required to change memory allocation logging.\n\nThe change takes effect when "
                   "the simulator starts again. Would you like to quit now?",
                   wxICON_INFORMATION)) {
    settings::MallocPoolSize.Write(wanted);
    Close();
  }
}

void MainFrame::OnWrapGame(wxCommandEvent&)
{
  if (qv_wrapCurrentLauncherGame(nullptr) != 0) qvhost::ringBell();
}

void MainFrame::OnBrowseDataDir(wxCommandEvent&)
{
  wxString target;
  if (Modifiers() & wxMOD_SHIFT) {
    wxStandardPaths& paths = wxStandardPaths::Get();
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    target = paths.GetUserLocalDataDir();
  } else {
    // DirName takes the whole string as a folder; otherwise the last part would be read as a file
    // name and dropped by GetPath.
    target = wxFileName::DirName(QuorvaneConfig::Get().GetDataPath()).GetPath();
  }
  if (!wxDirExists(target)) target = QuorvaneConfig::Get().GetVirtualDiskPath();
  if (!wxDirExists(target)) {
    qvhost::ringBell();
    wxMessageBox("The data folder does not exist yet.\n\n" + target, "No Data Folder", wxOK | wxICON_INFORMATION,
                 this);
    return;
  }
  if (revealInFileBrowser != nullptr) {
    // The UTF-8 string is a temporary that ends with this statement, so the pointer passed is good
    // just for the length of the call.
    revealInFileBrowser(wxFileName::DirName(target).GetFullPath().utf8_string().c_str(), true);
    return;
  }
  // Without a file browser to open it, the path is all there is to show.
  wxFileName folder = wxFileName::DirName(target);
  folder.MakeAbsolute();  // an absolute path never reads as an option of the opener
  if (!wxLaunchDefaultApplication(folder.GetPath()))
    wxMessageBox("No program to show folders was found. The data folder is:\n\n" + target,
                 "Could Not Open the Folder", wxOK | wxICON_INFORMATION, this);
}

void MainFrame::OnMetadata(wxCommandEvent&)
{
  // The pause covers loading, showing and freeing the record. It is set under kPauseModal, and the
  // same reason is lifted at the end.
  SetPaused(true, kPauseModal);
  QVMetadata record = LoadMetadata(settings::LastQVXDirectory.Read());
  {
    // The inner block ends the dialog before the record is freed, so the dialog cannot touch freed
    // metadata.
    MetadataDlg dialog(this);
    dialog.SetMetadata(record);
    dialog.ShowModal();
  }
  qv_freeMetadata(record);
  SetPaused(false, kPauseModal);
}
