// Setting the process and the runtime up for the desktop, and taking the
// runtime down again: the steps before the toolkit starts (TLS library,
// crash handler, SDL, the interrupt signal), the runtime's set-up on the SDK
// folder, the start-up log lines, the runtime's print and log callbacks
// during start-up, and the SDK check the main window makes.
//
// Toolkit-free but for the configuration (wxWidgets' base library): the main
// window connects itself through the console hooks.
#ifndef QV_HOST_APP_APP_SETUP_H
#define QV_HOST_APP_APP_SETUP_H

#include <string>

#include "platform/platform.h"
#include "sdk_config.h"
#include "startup.h"

// Before the toolkit starts: silences assertion handlers, initialises the
// TLS library, installs the crash handler with its filter, starts SDL for
// audio and game controllers (on failure: the two lines on standard output
// and exit status -1), and installs the handler of the quit signals.
void CommonSetup();
// The handler of SIGINT and SIGTERM: it notes the signal and writes its
// number into the quit pipe (qvhost::quitSignalFd), and nothing else; the
// application's event loop reads it and closes the main window, which runs
// the ordered shutdown. A second signal ends the process the default way.
void sigint_handler(int signal);
// What main does after the toolkit returns: SDL and the crash handler stop.
void CommonTeardown();

// Once the toolkit has started (it sets the user's locale): numbers and
// collation go back to the C locale, so no number is read or written with a
// decimal comma.
void UseCNumberLocale();

// Sets the runtime up on the SDK's simulated disk and starts it (sim_init).
// True when the disk folder and its "Data" folder both exist.
bool SetupSimulator();
bool SetupSimulator(const QuorvaneConfig& config);
// Stops the runtime at shutdown and removes the print callback.
void SimulatorWillQuit();

// The runtime's print callback: the text goes to the console while the main
// window exists.
extern "C" void printCB(const char* text, void* userdata);
// The runtime's clear-console callback.
extern "C" void clearConsoleCB(void);
// The start-up log callback: every line goes to the host log; error lines
// are also collected as the start-up error text.
void SetupLogCallback(QVLogLevel level, const std::wstring& text);

namespace qvhost {

// The read end of the quit pipe (non-blocking), or -1 before CommonSetup.
int quitSignalFd();
// Empties the quit pipe: the number of the last signal in it, or 0.
int takeQuitSignal();
// The process's exit status after a clean end: 2 when an interrupt
// (SIGINT) asked for it, else 0.
int quitExitStatus();

// Where printCB and clearConsoleCB reach the console: the main window
// installs them when it exists and removes them (nulls) when it goes.
struct ConsoleHooks {
    void (*print)(const std::wstring& text) = nullptr;
    void (*clear)() = nullptr;
};
void setConsoleHooks(const ConsoleHooks& hooks);
// The console half of the game's printed text: the console hook when one is
// installed, else standard output.
void printToConsole(const char* utf8);
// While set, printCB hands the game's printed text (UTF-8) to it in place of
// printToConsole: the main window sends it to the console and the debugger.
void setPrintForwarder(void (*forward)(const char* utf8));

// The error lines logged since SetupSimulator installed SetupLogCallback,
// each ended by "\n"; empty when none.
std::wstring setupErrors();
void clearSetupErrors();
// The collected lines, once: the collection ends here (the main window
// takes them when its construction is done), so errors a game logs later
// never count as a failed start of a later window.
std::wstring takeSetupErrors();

// The start-up lines of the host log: "SDK: <root>", "Release: <version>",
// the warning when a web-service server override is set, and, when a game
// was given, "CMD: <game> <arguments>" with secrets masked.
void logStartup(const QuorvaneConfig& config, const CommandLine& commandLine);

// Reads "/Hosts/Service", "/VESK/override" and "/Hosts/CAFile" and points
// the runtime and the network driver at the web service they name (the
// override, where set, in place of the service host); empty turns the web
// service off. SetupSimulator runs it before the runtime starts and again
// whenever one of those settings is written.
void applyServiceHostSettings();

// The SDK check of the main window: when the simulated disk is missing, the
// caption "Quorvane SDK Not Found." and the message naming the disk folder.
struct SDKCheck {
    bool found = true;
    std::string caption;
    std::string message;
};
SDKCheck checkSDK(const QuorvaneConfig& config);

}  // namespace qvhost

#endif
