/*
 * Runs the tests with a modal dialog hook, so code that opens a dialog goes on without a user. A
 * test queues its answers first; for each dialog the hook takes the front answer, records caption
 * and message in a list the test reads afterwards, and returns the answer's code.
 */
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "../support/wx_test_main.h"
#include "dialog_answers.h"

namespace {

class AnswerDialogs : public wxModalDialogHook {
protected:
    // Any result but wxID_NONE keeps the dialog from showing and becomes what ShowModal returns.
    int Enter(wxDialog* dialog) override
    {
        proftest::SeenDialog seen;
        seen.caption = dialog->GetTitle().utf8_string();
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) seen.message = box->GetMessage().utf8_string();
        // With nothing queued, the dialog gets wxID_OK and no path.
        proftest::DialogAnswer answer{wxID_OK, {}};
        if (!proftest::queuedAnswers().empty()) {
            answer = proftest::queuedAnswers().front();
            proftest::queuedAnswers().pop_front();
        }
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
            seen.caption = files->GetMessage().utf8_string();
            if (!answer.path.empty()) qvtest::TypeFileDialogPath(files, wxString::FromUTF8(answer.path));
        }
        if (auto* folders = dynamic_cast<wxDirDialog*>(dialog)) {
            seen.caption = folders->GetMessage().utf8_string();
            if (!answer.path.empty()) folders->SetPath(wxString::FromUTF8(answer.path));
        }
        proftest::seenDialogs().push_back(seen);
        return answer.answer;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    AnswerDialogs hook;
    qvtest::WxTestRun run;
    run.dialogs = &hook;
    return qvtest::runWxTests(argc, argv, run);
}
