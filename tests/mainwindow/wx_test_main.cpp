// Runs the main-window tests inside a wx application that never enters its
// main loop. Modal dialogs are recorded and answered at once (OK), so no test
// waits for a user; a wx assertion fails the running test. The SDK the
// tests use is a temp folder made here, before anything asks where it is
// (QUORVANE_SDK_PATH already set, as for the missing-SDK run, is kept).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/modalhook.h>

#include <cstdlib>
#include <cstring>

#include "mainwindow_fixture.h"

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class AnswerDialogs : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    RecordedDialog d;
    d.caption = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) d.message = box->GetMessage().utf8_string();
    recordedDialogs().push_back(d);
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wx assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " "
      << msg.utf8_string();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();

  if (std::getenv("QUORVANE_SDK_PATH") == nullptr) MakeTestSDK();

  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "cannot start the toolkit (is there an X display?)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  AnswerDialogs hook;
  hook.Register();
  StartSettings();

  const int rc = RUN_ALL_TESTS();

  hook.Unregister();
  StopSettings();
  wxTheApp->OnExit();
  wxEntryCleanup();
  RemoveTestSDK();
  return rc;
}
