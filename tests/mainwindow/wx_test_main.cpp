// Runs the main-window tests inside a wx application (see wx_test_main.h).
// Modal dialogs are recorded and answered at once (OK), so no test waits for
// a user. The SDK the tests use is a temp folder made here, before anything
// asks where it is (QUORVANE_SDK_PATH already set, as for the missing-SDK
// run, is kept).
#include <wx/dialog.h>
#include <wx/msgdlg.h>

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
    }
    recordedDialogs().push_back(d);
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

void makeSDKUnlessGiven() {
  if (std::getenv("QUORVANE_SDK_PATH") == nullptr) MakeTestSDK();
}

}  // namespace

int main(int argc, char** argv) {
  AnswerDialogs hook;
  qvtest::WxTestRun run;
  run.dialogs = &hook;
  run.beforeToolkit = makeSDKUnlessGiven;
  run.afterStart = StartSettings;
  run.beforeEnd = StopSettings;
  run.afterEnd = RemoveTestSDK;
  return qvtest::runWxTests(argc, argv, run);
}
