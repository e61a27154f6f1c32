// Runs the toolkit tests inside a wx application (see wx_test_main.h). A
// modal dialog is answered "Cancel" and fails the test, so that no test can
// hang waiting for a user. SDL runs with its game controllers, so the
// controller tests attach virtual ones.
#include <SDL.h>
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

void StartSDL() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
}

int main(int argc, char** argv) {
  RefuseDialogs hook;
  qvtest::WxTestRun run;
  run.dialogs = &hook;
  run.beforeToolkit = StartSDL;
  run.afterEnd = SDL_Quit;
  return qvtest::runWxTests(argc, argv, run);
}
