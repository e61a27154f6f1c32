// The console's font, kept in the settings file as a native font
// description under "/Console/Font", and the desktop's browser for URLs.
// wxWidgets core: the console and the preferences use these.
#ifndef QV_HOST_APP_CONSOLE_FONT_H
#define QV_HOST_APP_CONSOLE_FONT_H

#include <wx/font.h>

// The stored font when it gives a valid one, else Menlo 12 pt when the
// desktop has it, else the desktop's monospace family at 10 pt.
wxFont ConsoleFont();
// Stores a valid font (an invalid one removes the key), flushes the
// settings and hands the console's font to the main window.
void SetConsoleFont(const wxFont& font);

namespace qvhost {

// Where SetConsoleFont hands the console's font: the main window installs
// it; null when there is none.
void setConsoleFontHandler(void (*handler)(const wxFont& font));

// Opens an http(s) URL in the desktop's default browser (the simulator
// functions' browser).
bool openInDesktopBrowser(const char* url);

}  // namespace qvhost

#endif
