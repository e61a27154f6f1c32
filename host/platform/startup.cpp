/*
 * Writes a report file when the process crashes, and turns the command line into a game path and
 * launch arguments. crashInit copies its options into the static crash record and installs one
 * handler; that handler and crashHandle both go through writeReport, which works from the record,
 * asks the filter and creates the file. The handler then restores the earlier disposition and
 * raises the signal again. crashInit must come before crashHandle, since an empty folder means no
 * report. Separately, applyCommandLine passes the parsed launch arguments to the runtime, and
 * commandLogLine masks secrets before they reach the log.
 */
#include "startup.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "system/gameload.h"
#include "platform_hooks.h"

namespace qvhost {

const char* const kSimulatorVersion = "3.1.1";
const char* const kSimulatorBuild = "210171";

std::string simulatorRelease() { return std::string("quorvane-simulator@") + kSimulatorVersion; }

// ---------------------------------------------------------------------------
// Crash reports.

namespace {

// The position in this list is also the index into CrashSetup::previous, so both must keep the
// same order.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
constexpr size_t kTextLimit = 256;
constexpr unsigned kWatchdogSeconds = 5;

// Everything the handler reads is fixed-size and filled before any signal
// can arrive, so the handler neither allocates nor formats with locale.
struct CrashSetup {
    // True from a successful crashInit until crashClose; it keeps crashClose from restoring
    // entries of previous that were not filled.
    bool installed = false;
    // Doubles as the on switch: writeReport gives up at once while it is empty.
    char folder[1024] = {};
    char release[kTextLimit] = {};
    char version[kTextLimit] = {};
    char build[kTextLimit] = {};
    CrashBeforeSend beforeSend = nullptr;
    void* closure = nullptr;
    struct sigaction previous[kSignalCount];
};

CrashSetup crash;
// Static because the kernel keeps using it after crashInit returns; crashClose leaves it
// registered.
char altStack[64 * 1024];

// Cuts text that does not fit and always terminates: 300 bytes into a 256-byte field keep the
// first 255. The size must be at least 1.
void copyText(char* dst, size_t size, const std::string& text)
{
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Makes each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at index 1, so a
// leading slash yields no empty name.
bool makeFolders(const std::string& path)
{
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST also comes back for a plain file of that name, so the result is checked to be a
    // folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Signal-safe text building into a fixed buffer.
struct Buffer {
    // Left unset until the first add, which terminates it; read it only after one.
    char data[2048];
    size_t length = 0;
    // Drops whatever does not fit and keeps the text terminated.
    void add(const char* text)
    {
        while (*text != '\0' && length < sizeof data - 1) data[length++] = *text++;
        data[length] = '\0';
    }
    void addUnsigned(unsigned long long value)
    {
        // Digits come out lowest first and are turned round below: 305 is stored as 5, 0, 3. The
        // do loop makes 0 print as "0", and the 20 digits of the largest 64-bit value fit.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        char out[24];
        for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
        out[n] = '\0';
        add(out);
    }
    void addHex(uintptr_t value)
    {
        // Fixed width with leading zeros, highest nibble first: with 8-byte addresses 0x1f becomes
        // "0x000000000000001f".
        char out[2 + 2 * sizeof value + 1];
        out[0] = '0';
        out[1] = 'x';
        for (size_t i = 0; i < 2 * sizeof value; ++i) {
            unsigned nibble = (value >> (4 * (2 * sizeof value - 1 - i))) & 0xF;
            out[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
        }
        out[sizeof out - 1] = '\0';
        add(out);
    }
};

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    // Reached through crashHandle, which accepts any signal number.
    default: return "signal";
    }
}

// Carries on after a short write or an interruption; any other error ends it silently, leaving the
// file cut short.
void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// The handler's body. Returns whether a report was written; its path goes
// to path.
bool writeReport(int sig, const void* address, Buffer& path)
{
    if (crash.folder[0] == '\0') return false;
    CrashEvent event;
    event.signal = sig;
    event.address = address;
    event.release = crash.release;
    event.version = crash.version;
    event.build = crash.build;
    // Asked before the file is created, so a dropped report leaves nothing behind. Only null or
    // not null counts in the answer; the text below is built from the local event.
    if (crash.beforeSend != nullptr && crash.beforeSend(&event, nullptr, crash.closure) == nullptr) return false;

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    path.add(crash.folder);
    path.add("/crash-");
    path.addUnsigned(static_cast<unsigned long long>(now.tv_sec));
    path.add("-");
    path.addUnsigned(static_cast<unsigned long long>(getpid()));
    path.add(".txt");
    // A new file only, never through a link: the folder may be shared.
    int fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The name holds only seconds and process id, so a second report in the same second finds the
    // file there and is refused.
    if (fd < 0) return false;

    // The three option texts hold at most 255 bytes each, so they and the labels fit the buffer.
    Buffer text;
    text.add("Quorvane Simulator crash report\nrelease: ");
    text.add(event.release);
    text.add("\nVersion: ");
    text.add(event.version);
    text.add("\nBuild: ");
    text.add(event.build);
    text.add("\nsignal: ");
    text.addUnsigned(static_cast<unsigned long long>(sig));
    text.add(" (");
    text.add(signalName(sig));
    text.add(")\naddress: ");
    text.addHex(reinterpret_cast<uintptr_t>(address));
    text.add("\ntime: ");
    text.addUnsigned(static_cast<unsigned long long>(now.tv_sec));
    text.add("\npid: ");
    text.addUnsigned(static_cast<unsigned long long>(getpid()));
    text.add("\nstack:\n");
    // Goes out before the stack walk, so the signal and address are already in the file should the
    // walk fail.
    writeAll(fd, text.data, text.length);

    void* frames[64];
    int count = backtrace(frames, 64);
    // Writes straight to the descriptor; backtrace_symbols would allocate, which a crashed heap
    // may not survive.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
    return true;
}

void crashSignalHandler(int sig, siginfo_t* info, void*)
{
    // Should the filter or the file system hang, the default action of the
    // alarm ends the process.
    alarm(kWatchdogSeconds);
    Buffer path;
    writeReport(sig, info != nullptr ? info->si_addr : nullptr, path);
    // Hand over to whoever handled the signal before and deliver it again:
    // a fault re-runs the instruction, a raised signal is raised anew.
    for (int i = 0; i < kSignalCount; ++i)
        if (kCrashSignals[i] == sig) sigaction(sig, &crash.previous[i], nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and reaches the
    // restored disposition when the handler returns.
    raise(sig);
}

}  // namespace

std::string defaultCrashReportFolder()
{
    const char* state = getenv("XDG_STATE_HOME");
    std::string base;
    // A relative XDG_STATE_HOME is ignored, as a folder depending on the current directory would
    // move between starts.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/state";
    }
    return base + "/quorvane-simulator/crash-reports";
}

bool crashInit(const CrashOptions& options)
{
    // The 64 bytes held back cover the file name: "/crash-", two numbers of up to 20 digits, "-"
    // and ".txt" come to 52. This and the folder check precede crashClose, so a refusal here
    // leaves an earlier setup working.
    if (options.reportFolder.size() >= sizeof crash.folder - 64) return false;
    if (!makeFolders(options.reportFolder)) return false;
    // The first backtrace loads the unwinder; do it now, not in the handler.
    void* frames[4];
    backtrace(frames, 4);

    // Must come before the sigaction calls: otherwise previous would record this handler itself,
    // and the raise in it would come back to it again and again.
    crashClose();
    copyText(crash.folder, sizeof crash.folder, options.reportFolder);
    copyText(crash.release, sizeof crash.release, options.release);
    copyText(crash.version, sizeof crash.version, options.version);
    copyText(crash.build, sizeof crash.build, options.build);
    crash.beforeSend = options.beforeSend;
    crash.closure = options.closure;

    // A stack overflow leaves no room on the normal stack, so SA_ONSTACK moves the handler here.
    // The setting holds for the calling thread only.
    stack_t stack = {};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kCrashSignals[i], &action, &crash.previous[i]) != 0) {
            // Undoes the handlers already placed: when the third fails, the first two go back.
            for (int j = 0; j < i; ++j) sigaction(kCrashSignals[j], &crash.previous[j], nullptr);
            return false;
        }
    }
    crash.installed = true;
    return true;
}

// The folder is cleared first, so a signal arriving while the handlers are being put back is
// passed on without a report.
void crashClose()
{
    crash.folder[0] = '\0';  // closed: nothing more is written
    if (!crash.installed) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kCrashSignals[i], &crash.previous[i], nullptr);
    crash.installed = false;
}

// Sets no alarm and changes no handler, so a filter that hangs here is not cut off.
std::string crashHandle(int signal, const void* address)
{
    Buffer path;
    if (!writeReport(signal, address, path)) return {};
    return path.data;
}

// ---------------------------------------------------------------------------
// The command line.

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& parameters)
{
    CommandLine out;
    if (!parameters.empty()) out.gamePath = parameters[0];
    if (parameters.size() < 2) return out;

    std::string joined;
    for (size_t i = 1; i < parameters.size(); ++i) {
        if (i > 1) joined += ' ';
        for (char c : parameters[i]) {
            if (c == ' ') joined += '\\';
            joined += c;
        }
    }
    // Cut trailing white space, but keep a space written as "\ ": cutting it
    // would leave a stray backslash in place of the argument's last space.
    while (!joined.empty() && isSpace(joined.back())) {
        if (joined.back() == ' ' && joined.size() >= 2 && joined[joined.size() - 2] == '\\') break;
        joined.pop_back();
    }
    out.launchArgs = joined;
    out.hasLaunchArgs = true;
    return out;
}

CommandLine applyCommandLine(const std::vector<std::string>& parameters)
{
    CommandLine line = parseCommandLine(parameters);
    // Null and "" differ here: null means no second parameter was given, "" that the arguments
    // came out empty.
    qv_setLaunchArgs(line.hasLaunchArgs ? line.launchArgs.c_str() : nullptr);
    return line;
}

// Walks the text once, copying it until a key followed by "=" or ":" starts at a boundary:
// "token=abc&x=1" becomes "token=***&x=1", while "mytoken=1" stays as it is.
std::string maskSecrets(const std::string& text)
{
    static const char* const kKeys[] = {"access_token", "token", "password", "secret"};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A key starts at the text's start or after a separator.
        bool atBoundary = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        size_t matched = 0;
        if (atBoundary) {
            for (const char* key : kKeys) {
                size_t n = strlen(key);
                // The length test comes first so that the separator after the key can be read.
                if (text.size() - i > n && strncasecmp(text.c_str() + i, key, n) == 0 &&
                    (text[i + n] == '=' || text[i + n] == ':')) {
                    matched = n;
                    break;
                }
            }
        }
        if (matched == 0) {
            out += text[i++];
            continue;
        }
        // Keeps the key as it was written, together with its separator.
        out.append(text, i, matched + 1);
        i += matched + 1;
        size_t end = i;
        while (end < text.size() && text[end] != '&' && text[end] != '#' && !isSpace(text[end])) {
            // An escaped space ("\ ") belongs to the value.
            end += (text[end] == '\\' && end + 1 < text.size() && text[end + 1] == ' ') ? 2 : 1;
        }
        // An empty value gets no stars.
        if (end > i) out += "***";
        i = end;
    }
    return out;
}

// Without launch arguments the line ends in a space.
std::string commandLogLine(const CommandLine& commandLine)
{
    return "CMD: " + maskSecrets(commandLine.gamePath) + " " + maskSecrets(commandLine.launchArgs);
}

std::string veskOverrideLogLine(const std::string& settingsFile, const std::string& server)
{
    return "VESK override in " + settingsFile + ": " + server;
}

}  // namespace qvhost
