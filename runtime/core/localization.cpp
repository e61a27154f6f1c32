#include "core/localization.h"

static int systemLanguage = kLanguageNotSet;

extern "C" {

int qv_getSystemLanguage(void) { return systemLanguage; }

// The system menu's fixed texts and the crash-screen pictures follow the
// language once those screens exist; for now only the value is kept.
void qv_setSystemLanguage(int language) { systemLanguage = language; }

}
