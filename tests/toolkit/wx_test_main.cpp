// Runs the toolkit tests inside a wx application (see wx_test_main.h). A
// modal dialog is answered "Cancel" and fails the test, so that no test can
// hang waiting for a user.
#include <wx/dialog.h>

#include "../support/wx_test_main.h"

namespace {

class RefuseDialogs : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    ADD_FAILURE() << "unexpected modal dialog: " << dialog->GetTitle().utf8_string();
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  RefuseDialogs hook;
  qvtest::WxTestRun run;
  run.dialogs = &hook;
  return qvtest::runWxTests(argc, argv, run);
}
