// The sampler tests answer the window's modal dialogs instead of a user:
// each dialog is recorded (caption, message) and answered with the next
// queued answer (OK when none is queued); a file or folder dialog first
// takes the queued path, as if the user had typed it.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace proftest {

struct SeenDialog {
    std::string caption;
    std::string message;
};

struct DialogAnswer {
    int answer;        // wxID_OK, wxID_CANCEL, wxID_YES, wxID_NO
    std::string path;  // for file and folder dialogs
};

inline std::vector<SeenDialog>& seenDialogs()
{
    static std::vector<SeenDialog> all;
    return all;
}

inline std::deque<DialogAnswer>& queuedAnswers()
{
    static std::deque<DialogAnswer> all;
    return all;
}

}  // namespace proftest
