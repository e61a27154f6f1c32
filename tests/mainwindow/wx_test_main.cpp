// Runs the main-window tests inside a wx application (see wx_test_main.h).
// Modal dialogs are recorded and answered at once (OK), so no test waits for
// a user. The SDK the tests use is a temp folder made here, before anything
// asks where it is (QUORVANE_SDK_PATH already set, as for the missing-SDK
// run, is kept). SDL runs with its game controllers, as the program starts
// it, so the controller tests attach virtual ones.
#include <SDL.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <cstdlib>

#include "../support/wx_test_main.h"
#include "mainwindow_fixture.h"

namespace {

class AnswerDialogs : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    RecordedDialog d;
    d.caption = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      d.message = box->GetMessage().utf8_string();
      d.extended = box->GetExtendedMessage().utf8_string();
      d.noLabel = box->GetNoLabel().utf8_string();
    }
    d.modalPause = HasPause(kPauseModal) != 0;
    if (auto* folders = dynamic_cast<wxDirDialog*>(dialog)) {
      d.caption = folders->GetMessage().utf8_string();
      const FileDialogAnswer answer = nextFileDialog();
      // The folder the user picks, as the chooser reports it.
      if (!answer.path.empty()) folders->wxDirDialogBase::SetPath(wxString::FromUTF8(answer.path));
      recordedDialogs().push_back(d);
      return answer.answer;
    }
    if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
      d.directory = files->GetDirectory().utf8_string();
      d.filename = files->GetFilename().utf8_string();
      d.wildcard = files->GetWildcard().utf8_string();
      d.style = files->GetWindowStyleFlag();
      d.caption = files->GetMessage().utf8_string();  // the title of a file dialog
      const FileDialogAnswer answer = nextFileDialog();
      if (!answer.path.empty()) qvtest::TypeFileDialogPath(files, wxString::FromUTF8(answer.path));
      recordedDialogs().push_back(d);
      return answer.answer;
    }
    recordedDialogs().push_back(d);
    if (dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr) return messageBoxAnswer();
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

void makeSDKUnlessGiven() {
  if (std::getenv("QUORVANE_SDK_PATH") == nullptr) MakeTestSDK();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_Init(SDL_INIT_GAMECONTROLLER);
}

void endTestRun() {
  RemoveTestSDK();
  SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
  AnswerDialogs hook;
  qvtest::WxTestRun run;
  run.dialogs = &hook;
  run.beforeToolkit = makeSDKUnlessGiven;
  run.afterStart = StartSettings;
  run.beforeEnd = StopSettings;
  run.afterEnd = endTestRun;
  return qvtest::runWxTests(argc, argv, run);
}
