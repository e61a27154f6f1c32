// Process start-up pieces that need no toolkit: the crash handler, the
// command line's game path and launch arguments, and the start-up log lines.
#ifndef QV_HOST_APP_STARTUP_H
#define QV_HOST_APP_STARTUP_H

#include <signal.h>

#include <string>
#include <vector>

namespace qvhost {

// ---------------------------------------------------------------------------
// Crash reports.
//
// The handler catches the fatal signals (segmentation fault, bus error,
// floating-point error, illegal instruction, abort). It builds a report of
// the signal, the faulting address, the release and tags and a native stack
// trace, asks the before-send filter, and only when the filter hands the
// event back writes the report as a file into the report folder. Then the
// signal's default action ends the process. Nothing is sent anywhere: the
// report stays on this machine.

struct CrashEvent {
    int signal = 0;
    const void* address = nullptr;  // faulting address, when the signal has one
    const char* release = "";       // "quorvane-simulator@<version>"
    const char* version = "";       // tag "Version"
    const char* build = "";         // tag "Build"
};

// Returns the event to keep it, or null to drop the report. It runs inside
// the signal handler; should it hang (a lock the crashed thread held), a
// watchdog alarm ends the process after a few seconds.
using CrashBeforeSend = const CrashEvent* (*)(const CrashEvent* event, void* hint, void* closure);

struct CrashOptions {
    std::string reportFolder;  // created (mode 0700) when missing
    std::string release;
    std::string version;
    std::string build;
    CrashBeforeSend beforeSend = nullptr;  // null keeps every report
    void* closure = nullptr;
};

// Installs the handler (again: replaces the options). False when the folder
// cannot be made or a handler cannot be installed.
bool crashInit(const CrashOptions& options);
// Puts the previous signal handlers back; no report is written after it.
void crashClose();
// What the handler does for one signal, without ending the process: builds
// the event, asks the filter and writes the report. Returns the path of the
// report written, or "" when the filter dropped it or it could not be
// written. Also the handler's own body.
std::string crashHandle(int signal, const void* address);

// The per-user report folder: $XDG_STATE_HOME (else ~/.local/state) +
// "/quorvane-simulator/crash-reports".
std::string defaultCrashReportFolder();

// The release name of this build and its tags.
extern const char* const kSimulatorVersion;  // "3.1.1"
extern const char* const kSimulatorBuild;    // "210171"
std::string simulatorRelease();              // "quorvane-simulator@3.1.1"

// ---------------------------------------------------------------------------
// The command line.

struct CommandLine {
    std::string gamePath;    // the first parameter (a bundle or a URL), or ""
    std::string launchArgs;  // the rest, joined; "" when fewer than two
    bool hasLaunchArgs = false;
};

// Splits the command-line parameters (the switches already taken out): the
// first is the game path; every further one has each space written as
// "\ " and they are joined by single spaces. Trailing white space of the
// result is cut, except a space that is part of a "\ " escape.
CommandLine parseCommandLine(const std::vector<std::string>& parameters);

// Parses and hands the launch arguments to the runtime through the launch
// argument seam of the platform hooks (null when fewer than two).
CommandLine applyCommandLine(const std::vector<std::string>& parameters);

// The text with every secret value replaced by "***": the values of the
// keys "access_token", "token", "password" and "secret" in "key=value"
// (query strings, launch arguments) and "key:value" forms, any case.
std::string maskSecrets(const std::string& text);

// The start-up log line for a game given on the command line:
// "CMD: <game path> <launch arguments>", secrets masked.
std::string commandLogLine(const CommandLine& commandLine);

// The warning logged when a web-service server override is set:
// "VESK override in <settings file>: <server>".
std::string veskOverrideLogLine(const std::string& settingsFile, const std::string& server);

}  // namespace qvhost

#endif
