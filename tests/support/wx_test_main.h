// The body of a GUI test program's main: the tests run inside a wx application
// that never enters its main loop and shows no window of its own, and a wx
// assertion fails the running test. Listing the tests needs no display.
// Header only, so that only the GUI test programs compile it with the toolkit.
#ifndef QV_TESTS_WX_TEST_MAIN_H
#define QV_TESTS_WX_TEST_MAIN_H

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstring>

namespace qvtest {

// What a GUI test program adds around the run; every member may be left null.
struct WxTestRun {
    wxModalDialogHook* dialogs = nullptr;  // registered while the tests run
    void (*beforeToolkit)() = nullptr;     // before the toolkit starts
    void (*afterStart)() = nullptr;        // once it runs, before the tests
    void (*beforeEnd)() = nullptr;         // after the tests, before it ends
    void (*afterEnd)() = nullptr;          // after it ended
};

namespace wxtestdetail {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

inline void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

}  // namespace wxtestdetail

// A dialog hook's answer to a file dialog: the path, as the user types it.
// The chooser takes it in as its main loop runs.
inline void TypeFileDialogPath(wxFileDialog* files, const wxString& path)
{
    files->SetPath(path);
    for (int i = 0; i < 500 && files->GetPath() != path; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
}

inline int runWxTests(int argc, char** argv, const WxTestRun& run)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();

    if (run.beforeToolkit != nullptr) run.beforeToolkit();
    wxApp::SetInstance(new wxtestdetail::TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit (is there an X display?)\n");
        return 1;
    }
    wxSetAssertHandler(wxtestdetail::failOnAssert);
    if (run.dialogs != nullptr) run.dialogs->Register();
    if (run.afterStart != nullptr) run.afterStart();

    const int rc = RUN_ALL_TESTS();

    if (run.dialogs != nullptr) run.dialogs->Unregister();
    if (run.beforeEnd != nullptr) run.beforeEnd();
    wxTheApp->OnExit();
    wxEntryCleanup();
    if (run.afterEnd != nullptr) run.afterEnd();
    return rc;
}

}  // namespace qvtest

#endif
