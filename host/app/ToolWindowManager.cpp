/*
 * Shows, hides and tears down the auxiliary windows of the main frame, and keeps their menu checks
 * and strip buttons in step with them. Menu, button and close events mostly funnel into one setter
 * per window, which returns early when the window is already in the wanted state. The console, Lua
 * memory and sampler windows outlive a close, because their close handlers veto it and hide the
 * window instead. The malloc log and device info windows are destroyed on close, so for them a
 * null pointer means closed. The setup methods must run before the three lasting windows can be
 * shown, and DestroyToolWindows ends all five.
 */
#include "ToolWindowManager.h"

#include <wx/msgdlg.h>

#include "DeviceInfoFrame.h"
#include "MainFrame.h"
#include "MallocFrame.h"
#include "MemoryFrame.h"
#include "app_setup.h"
#include "base/globals.h"
#include "base/mem.h"
#include "console_font.h"
#include "platform_hooks.h"
#include "sdk_config.h"
#include "system_bell.h"

namespace settings = qvhost::settings;

// The object is built on the first call and returned by reference, so makers assigned through it
// are seen by each later caller.
ToolWindowMakers& toolWindowMakers()
{
  static ToolWindowMakers makers;
  return makers;
}

namespace {

// A window kept from construction to shutdown: its title-bar close hides it.
bool vetoClose(wxCloseEvent& event)
{
  // A forced close cannot be refused: it is passed on to the default handling, and false tells the
  // caller to leave the window alone. True means the close was cancelled and the caller has to
  // hide the window itself.
  if (!event.CanVeto()) {
    event.Skip();
    return false;
  }
  event.Veto();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The console window.

void ToolWindowManager::SetConsoleActive(bool show)
{
  // The setting is written only on a real change of visibility. DestroyToolWindows does not come
  // through here, so teardown leaves the stored choice as it was.
  if (consoleFrame == nullptr || consoleFrame->IsShown() == show) return;
  settings::ShowConsole.Write(show);
  consoleFrame->Show(show);
  frame_.UpdateButtonStates(0);
}

void ToolWindowManager::OnConsole(wxCommandEvent& event) { SetConsoleActive(event.IsChecked()); }

void ToolWindowManager::OnConsoleUpdate(wxUpdateUIEvent& event)
{
  event.Check(consoleFrame != nullptr && consoleFrame->IsShown());
}

void ToolWindowManager::OnConsoleButton(wxCommandEvent&)
{
  if (consoleFrame != nullptr) SetConsoleActive(!consoleFrame->IsShown());
}

void ToolWindowManager::OnCloseConsole(wxCloseEvent& event)
{
  if (!vetoClose(event)) return;
  SetConsoleActive(false);
}

// ---------------------------------------------------------------------------
// The Lua memory window: a live view of the game's Lua state, so it is only
// open while the game is paused.

void ToolWindowManager::SetupMemoryFrame()
{
  // A maker may return null. No close handler is bound then, and the memory commands find a null
  // pointer and do nothing.
  memoryFrame =
      toolWindowMakers().luaMemory != nullptr ? toolWindowMakers().luaMemory(&frame_) : new MemoryFrame(&frame_);
  if (memoryFrame != nullptr) memoryFrame->Bind(wxEVT_CLOSE_WINDOW, &ToolWindowManager::OnCloseMemory, this);
}

void ToolWindowManager::SetMemoryActive(bool show)
{
  if (memoryFrame == nullptr || memoryFrame->IsShown() == show) return;
  if (show) {
    // The game is paused before the view reads its Lua state, which would otherwise change
    // underneath it. Hiding the window drops the state again, since the window object lives on,
    // but does not resume the game.
    frame_.SetPaused(true, kPauseUser);
    memoryFrame->SetLuaState(L);
    memoryFrame->Raise();
    memoryFrame->Show();
  } else {
    memoryFrame->SetLuaState(nullptr);
    memoryFrame->Hide();
  }
  frame_.UpdateButtonStates(0);
}

void ToolWindowManager::OnLuaMemory(wxCommandEvent& event) { SetMemoryActive(event.IsChecked()); }

void ToolWindowManager::OnLuaMemoryUpdate(wxUpdateUIEvent& event)
{
  event.Enable(qvhost::AllowGameDebugging());
  event.Check(memoryFrame != nullptr && memoryFrame->IsShown());
}

void ToolWindowManager::OnLuaMemoryRefresh(wxCommandEvent&)
{
  // Handing over the state again serves as a refresh, because SetLuaState rebuilds the view.
  if (memoryFrame != nullptr) memoryFrame->SetLuaState(L);
}

void ToolWindowManager::OnLuaMemoryClose(wxCommandEvent&) { SetMemoryActive(false); }

void ToolWindowManager::OnCloseMemory(wxCloseEvent& event)
{
  if (!vetoClose(event)) return;
  SetMemoryActive(false);
}

void ToolWindowManager::OnMemoryButton(wxCommandEvent&)
{
  // One button serves two tools: the Lua memory window for a game with Lua, the malloc log for a
  // game without. The log exists only while open, so a null pointer is the request to open it.
  if (gameHasLua) {
    if (memoryFrame != nullptr) SetMemoryActive(!memoryFrame->IsShown());
  } else {
    SetMallocLogActive(mallocFrame == nullptr);
  }
}

// ---------------------------------------------------------------------------
// The sampler window.

void ToolWindowManager::SetupSamplerFrame()
{
  samplerFrame = new SamplerFrame(&frame_, frame_.deviceConnection);
  samplerFrame->Bind(wxEVT_CLOSE_WINDOW, &ToolWindowManager::OnCloseSampler, this);
}

void ToolWindowManager::SetSamplerActive(bool show)
{
  if (samplerFrame == nullptr || samplerFrame->IsShown() == show) return;
  samplerFrame->Show(show);
  // The window object survives being hidden, so sampling is stopped explicitly here.
  if (!show) samplerFrame->StopSampling();
  frame_.UpdateButtonStates(0);
}

void ToolWindowManager::OnSampler(wxCommandEvent& event) { SetSamplerActive(event.IsChecked()); }

void ToolWindowManager::OnSamplerUpdate(wxUpdateUIEvent& event)
{
  event.Check(samplerFrame != nullptr && samplerFrame->IsShown());
}

void ToolWindowManager::OnSamplerButton(wxCommandEvent&)
{
  if (samplerFrame != nullptr) SetSamplerActive(!samplerFrame->IsShown());
}

void ToolWindowManager::OnSamplerClose(wxCommandEvent&) { SetSamplerActive(false); }

void ToolWindowManager::OnCloseSampler(wxCloseEvent& event)
{
  if (!vetoClose(event)) return;
  SetSamplerActive(false);
}

// ---------------------------------------------------------------------------
// The malloc log window, made when opened and destroyed when closed.

void ToolWindowManager::SetMallocLogActive(bool active)
{
  if (!active) {
    // Close raises the close event, and OnWindowClose then destroys the window and clears
    // mallocFrame. The pointer must not be used after this call.
    if (mallocFrame != nullptr) mallocFrame->Close();
    return;
  }
  // Without a pool the log cannot open in this run. Agreeing stores the pool size for the next
  // start and closes the main window; declining changes nothing.
  if (memoryPoolSize() == 0) {
    if (askToQuitFor(&frame_, "Malloc Pool Disabled",
                     "Malloc Pooling needs to be active to use Malloc Log.\n\nIt is enabled when the simulator "
                     "starts again. Would you like to quit now?",
                     wxICON_QUESTION)) {
      settings::MallocPoolSize.Write(settings::kMallocPoolOnSize);
      frame_.Close();
    }
    return;
  }
  if (mallocFrame != nullptr) return;
  mallocFrame =
      toolWindowMakers().mallocLog != nullptr ? toolWindowMakers().mallocLog(&frame_) : new MallocFrame(&frame_);
  if (mallocFrame == nullptr) return;
  mallocFrame->Bind(wxEVT_CLOSE_WINDOW, &ToolWindowManager::OnWindowClose, this);
  mallocFrame->Show();
}

void ToolWindowManager::ResetMallocLog()
{
  // An open window empties the log together with its own view; with no window only the log itself
  // needs clearing.
  if (mallocFrame != nullptr)
    mallocFrame->ClearLog();
  else
    clearMallocLog();
}

void ToolWindowManager::OnMallocLog(wxCommandEvent&)
{
  if (mallocFrame != nullptr)
    mallocFrame->Close();
  else
    SetMallocLogActive(true);
}

void ToolWindowManager::OnWindowClose(wxCloseEvent& event)
{
  // The sender tells which window is closing. The null tests matter because a closed window's
  // pointer is null too, and a null sender would otherwise match it.
  wxObject* source = event.GetEventObject();
  if (source != nullptr && source == deviceInfoFrame) {
    // Destroy delays the deletion of a top-level window until pending events are handled, so it
    // can be called from the window's own close event.
    deviceInfoFrame->Destroy();
    deviceInfoFrame = nullptr;
  } else if (source != nullptr && source == mallocFrame) {
    mallocFrame->Destroy();
    mallocFrame = nullptr;
  } else {
    event.Skip();
    return;
  }
  frame_.UpdateButtonStates(0);
}

// ---------------------------------------------------------------------------
// The device info window, made when opened and destroyed when closed.

void ToolWindowManager::OnDeviceInfo(wxCommandEvent&)
{
  // The command is a toggle: a second use closes the window through OnWindowClose.
  if (deviceInfoFrame != nullptr) {
    deviceInfoFrame->Close();
    return;
  }
  // Tests may give a window of their own.
  DeviceConnection* connection = frame_.deviceConnection;
  deviceInfoFrame = toolWindowMakers().deviceInfo != nullptr ? toolWindowMakers().deviceInfo(&frame_, connection)
                                                             : new DeviceInfoFrame(&frame_, connection);
  if (deviceInfoFrame == nullptr) return;
  deviceInfoFrame->Bind(wxEVT_CLOSE_WINDOW, &ToolWindowManager::OnWindowClose, this);
  deviceInfoFrame->Show();
}

void ToolWindowManager::OnDeviceInfoUpdate(wxUpdateUIEvent& event)
{
  const bool visible = deviceInfoFrame != nullptr && deviceInfoFrame->IsShown();
  event.Check(visible);
  // The item stays enabled while the window is visible, even after the device has gone, so that it
  // can still be used to close it.
  event.Enable(visible || (frame_.deviceConnection != nullptr && frame_.deviceConnection->ConnectionIsOpen(false)));
}

// ---------------------------------------------------------------------------
// The console window.

void ToolWindowManager::SetupConsoleFrame()
{
    consoleFrame = new ConsoleFrame(&frame_);
    consoleFrame->Bind(wxEVT_CLOSE_WINDOW, &ToolWindowManager::OnCloseConsole, this);
    // These commands arrive at the main frame but are handled by the console object, so the window
    // must have been created first.
    frame_.Bind(wxEVT_MENU, &ConsoleFrame::OnShowFindBanner, consoleFrame, kCmdConsoleFind);
    frame_.Bind(wxEVT_MENU, &ConsoleFrame::OnConsoleClear, consoleFrame, kCmdConsoleClear);
    frame_.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &frame_, kCmdConsoleFind);
    frame_.Bind(wxEVT_UPDATE_UI, &MainFrame::OnValidateMenu, &frame_, kCmdConsoleClear);
    // The runtime's printed text, its clear-console call and the console
    // font setting reach the window.
    qvhost::ConsoleHooks hooks;
    // The hooks capture nothing and look the window up on each call, so text printed while either
    // pointer is null is dropped.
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

void ToolWindowManager::DestroyToolWindows()
{
    // The tool windows go before the console, each pointer cleared.
    const auto destroy = [](auto*& window) {
        // The pointer is taken by reference so that the member itself is cleared. Windows that
        // were never made or are already closed are passed over.
        if (window == nullptr) return;
        window->Destroy();
        window = nullptr;
    };
    // Destroy sends no close event, so none of the close handlers above run during teardown.
    destroy(memoryFrame);
    destroy(samplerFrame);
    destroy(mallocFrame);
    destroy(deviceInfoFrame);
    if (consoleFrame != nullptr) {
        // The font handler is removed before its window goes.
        qvhost::setConsoleFontHandler(nullptr);
        consoleFrame->Destroy();
        consoleFrame = nullptr;
    }
}
