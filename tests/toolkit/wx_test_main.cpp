// Runs the toolkit tests inside a wx application that never enters its main
// loop and shows no window of its own. A wx assertion fails the running test
// and a modal dialog is answered "Cancel" (and fails the test), so that no
// test can hang waiting for a user.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/modalhook.h>

#include <cstring>

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class RefuseDialogs : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    ADD_FAILURE() << "unexpected modal dialog: " << dialog->GetTitle().utf8_string();
    return wxID_CANCEL;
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
  // Listing the tests needs no display.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();

  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    fprintf(stderr, "cannot start the toolkit (is there an X display?)\n");
    return 1;
  }
  wxSetAssertHandler(FailOnAssert);
  RefuseDialogs hook;
  hook.Register();

  const int rc = RUN_ALL_TESTS();

  hook.Unregister();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
