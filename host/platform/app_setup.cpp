#include "app_setup.h"

#include <SDL.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "api/lua/modules.h"
#include "base/mem.h"
#include "lua/framewatch.h"
#include "system/quorvane.h"
#include "platform_hooks.h"
#include "service_hosts.h"
#include "sim.h"

namespace {

std::mutex consoleMutex;
qvhost::ConsoleHooks console;

std::mutex setupMutex;
std::wstring setupErrorText;
// Error lines are collected from SetupSimulator until the main window has
// looked at them once; later errors are the games', not the start-up's.
bool collectingSetupErrors = false;

qvhost::ConsoleHooks consoleHooks()
{
    std::lock_guard<std::mutex> guard(consoleMutex);
    return console;
}

// The folder without a trailing separator.
wxString withoutTrailingSlash(wxString path)
{
    while (path.length() > 1 && path.EndsWith("/")) path.RemoveLast();
    return path;
}

wxString absolute(const wxString& folder)
{
    wxFileName name = wxFileName::DirName(folder);
    name.MakeAbsolute();
    return withoutTrailingSlash(name.GetPath());
}

// The quit signals: the handler writes the signal's number into this pipe,
// whose read end the application's event loop watches.
int quitPipe[2] = {-1, -1};
// Written by the signal handler on whichever thread takes the signal, read
// by the main thread at exit: a lock-free atomic, which a handler may use.
std::atomic<int> firstQuitSignal{0};

void installQuitSignals()
{
    if (quitPipe[0] < 0 && pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        quitPipe[0] = quitPipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = sigint_handler;
    // A second signal, should the ordered shutdown hang, ends the process
    // the default way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal closing ends the simulator as a session's SIGTERM does:
    // the game hears of it and saves.
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Before the toolkit.

void sigint_handler(int signal)
{
    // Only what is safe inside a signal handler: the main loop does the rest.
    const int saved = errno;
    int none = 0;
    firstQuitSignal.compare_exchange_strong(none, signal);
    const unsigned char number = static_cast<unsigned char>(signal);
    if (quitPipe[1] >= 0) {
        ssize_t written = write(quitPipe[1], &number, 1);
        (void)written;
    }
    errno = saved;
}

void CommonSetup()
{
    // Assertion failures are not shown; the toolkit logs at info level.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_CONFIG,
                     nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    // Crash reports stay on this machine, in the user's own state folder,
    // and only while the settings allow them.
    qvhost::CrashOptions crash;
    crash.reportFolder = qvhost::defaultCrashReportFolder();
    crash.release = qvhost::simulatorRelease();
    crash.version = qvhost::kSimulatorVersion;
    crash.build = qvhost::kSimulatorBuild;
    crash.beforeSend = sentry_before_send;
    if (!qvhost::crashInit(crash)) qvhost::hostLog("Crash reports are off: no report folder.");

    // SDL would turn the quit signals into its own quit events, which
    // nothing here reads; the simulator handles them itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const int result = SDL_Init(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER);
    if (result != 0) {
        printf("SDL2 could not be initalized (%d - %s).\n", result, SDL_GetError());
        printf("SDL2 is required for the Quorvane Simulator to run and it will now quit.");
        fflush(stdout);
        exit(-1);
    }
    SDL_SetMainReady();

    installQuitSignals();
    // A peer that closes a socket must not end the process.
    signal(SIGPIPE, SIG_IGN);
}

void CommonTeardown()
{
    SDL_Quit();
    qvhost::crashClose();
}

void UseCNumberLocale()
{
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_COLLATE, "C");
}

// ---------------------------------------------------------------------------
// The runtime.

static std::atomic<void (*)(const char*)> printForwarder{nullptr};

extern "C" void printCB(const char* text, void*)
{
    if (text == nullptr) return;
    if (auto forward = printForwarder.load()) {
        forward(text);
        return;
    }
    qvhost::printToConsole(text);
}

void qvhost::setPrintForwarder(void (*forward)(const char* utf8)) { printForwarder.store(forward); }

void qvhost::printToConsole(const char* text)
{
    qvhost::ConsoleHooks hooks = consoleHooks();
    if (hooks.print == nullptr) {
        // No console window: the game's output goes to standard output, the
        // host log's target, at once.
        fputs(text, stdout);
        fflush(stdout);
        return;
    }
    hooks.print(qvhost::wideFromUtf8(text));
}

extern "C" void clearConsoleCB(void)
{
    qvhost::ConsoleHooks hooks = consoleHooks();
    if (hooks.clear != nullptr) hooks.clear();
}

void SetupLogCallback(QVLogLevel level, const std::wstring& text)
{
    if (level == kQVLogError) {
        std::lock_guard<std::mutex> guard(setupMutex);
        if (collectingSetupErrors) {
            setupErrorText += text;
            setupErrorText += L"\n";
        }
    }
    qvhost::hostLog(qvhost::utf8FromWide(text));
}

bool SetupSimulator() { return SetupSimulator(QuorvaneConfig::Get()); }

bool SetupSimulator(const QuorvaneConfig& config)
{
    tx_setPrintCallback(printCB, nullptr);
    tx_setClearConsoleFunction(clearConsoleCB);

    const wxString disk = withoutTrailingSlash(config.GetVirtualDiskPath());
    if (!wxDirExists(disk)) qvhost::hostLog(("Disk path does not exist: " + disk).utf8_string());
    sim_setDiskPath(disk.utf8_string().c_str());
    // The runtime's data root is always the disk's own "Data" folder.
    const wxString data = disk + "/Data";
    sim_setDataPath(data.utf8_string().c_str());

    const long pool = qvhost::settings::MallocPoolSize.Read();
    setMemoryPoolSize(pool);
    const long ceiling = qvhost::settings::GameHeapLimit.Read();
    qv_setHostHeapLimit(ceiling > 0 ? static_cast<uint64_t>(ceiling) : 0);
    setLogMemoryPoolAllocations(pool > 0 ? 1 : 0);

    // A runaway Lua frame is stopped after this long, so it never freezes
    // the window.
    long frameLimit = qvhost::settings::FrameTimeLimit.Read();
    if (frameLimit < 1 || frameLimit > 86400) frameLimit = qvhost::settings::FrameTimeLimit.fallback;
    lua_setFrameLimit(int32_t(frameLimit * 1000));

    {
        // A start-up collects its own errors, afresh.
        std::lock_guard<std::mutex> guard(setupMutex);
        setupErrorText.clear();
        collectingSetupErrors = true;
    }
    tx_setLogCallback(SetupLogCallback);
    // The web service's host before any game can ask for it.
    qvhost::applyServiceHostSettings();
    qvhost::settings::SetServiceHostsChangedHook(qvhost::applyServiceHostSettings);
    sim_init();
    return wxDirExists(disk) && wxDirExists(data);
}

void SimulatorWillQuit()
{
    sim_shutdown();
    qvhost::settings::SetServiceHostsChangedHook(nullptr);
    tx_setPrintCallback(nullptr, nullptr);
    tx_setClearConsoleFunction(nullptr);
    qvhost::setConsoleHooks(qvhost::ConsoleHooks());
}

namespace qvhost {

int quitSignalFd() { return quitPipe[0]; }

int takeQuitSignal()
{
    int last = 0;
    unsigned char number;
    while (quitPipe[0] >= 0 && read(quitPipe[0], &number, 1) == 1) last = number;
    return last;
}

int quitExitStatus() { return firstQuitSignal.load() == SIGINT ? 2 : 0; }

void setConsoleHooks(const ConsoleHooks& hooks)
{
    std::lock_guard<std::mutex> guard(consoleMutex);
    console = hooks;
}

std::wstring setupErrors()
{
    std::lock_guard<std::mutex> guard(setupMutex);
    return setupErrorText;
}

void clearSetupErrors()
{
    std::lock_guard<std::mutex> guard(setupMutex);
    setupErrorText.clear();
}

std::wstring takeSetupErrors()
{
    std::lock_guard<std::mutex> guard(setupMutex);
    collectingSetupErrors = false;
    std::wstring text;
    text.swap(setupErrorText);
    return text;
}

void logStartup(const QuorvaneConfig& config, const CommandLine& commandLine)
{
    hostLog(("SDK: " + config.GetSDKPath()).utf8_string());
    hostLog(std::string("Release: ") + kSimulatorVersion);
    if (const char* server = getVESKServerOverride(); server != nullptr && server[0] != '\0')
        logWarningToConsole("%s", veskOverrideLogLine(SettingsFilePath().utf8_string(), server).c_str());
    if (!commandLine.gamePath.empty()) hostLog(commandLogLine(commandLine));
}

void applyServiceHostSettings()
{
    const std::string override = settings::VESKOverride.Read().utf8_string();
    setVESKServerOverride(override.empty() ? nullptr : override.c_str());
    applyServiceHost(effectiveServiceHost(settings::ServiceHost.Read().utf8_string(), override),
                     settings::CAFileKey.Read().utf8_string());
}

SDKCheck checkSDK(const QuorvaneConfig& config)
{
    SDKCheck check;
    const wxString disk = config.GetVirtualDiskPath();
    if (!disk.empty() && wxDirExists(disk)) return check;
    check.found = false;
    check.caption = "Quorvane SDK Not Found.";
    check.message = "The Quorvane SDK was not found at:\n\"" + absolute(disk).utf8_string() +
                    "\".\n\nPlease make sure the SDK is configured correctly or reinstall it.";
    return check;
}

}  // namespace qvhost
