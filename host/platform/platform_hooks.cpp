/*
 * Supplies the desktop side of the clocks, crank, accelerometer, volume, microphone, logging and C
 * game loading, mostly as thin functions over one shared HostState of atomics. Values and hooks
 * can thus be set on one thread and read on another without a lock, while the record callback with
 * its context, and the seams, sit behind mutexes because their parts must match. Log text goes
 * through QVLogToConsole to the installed callback or, without one, to the sink or stdout.
 * resetPlatformState puts the stored state back to its defaults and unloads the C game.
 */
#include "platform_hooks.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "system/access.h"
#include "base/filesys.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "base/util.h"
#include "host_filesystem.h"

namespace {

// Seconds between 1970-01-01 and 2000-01-01 (UTC), the device's epoch.
constexpr int64_t kDeviceEpochOffset = 946684800;

// The steady clock counts from the moment this library was first used, so
// the counter (which starts at 0) reads small values that a float holds
// precisely whatever the machine's uptime.
const std::chrono::steady_clock::time_point& steadyOrigin()
{
    // A local static is initialised once even when threads race here, so callers share one origin.
    static const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return origin;
}

// An extreme value marks "unset" because 0 and negative starts are legitimate:
// qv_setCurrentTimeMillis can store either.
constexpr int64_t kMillisUnset = INT64_MIN;

// Each field is atomic on its own, with no consistency promised between fields. The defaults here
// are repeated in resetPlatformState; change both together.
struct HostState {
    std::atomic<int> crankDocked{1};
    std::atomic<float> crankAngle{0.0f};
    std::atomic<int> accelRunning{0};
    std::atomic<float> accelX{0.0f}, accelY{0.0f}, accelZ{1.0f};
    std::atomic<int> volume{255};
    std::atomic<int64_t> millisStart{kMillisUnset};
    std::atomic<uint64_t> counterStart{0};
    std::atomic<QVLogCallback> logCallback{nullptr};
    std::atomic<qvhost::HostLogSink> sink{nullptr};
    std::atomic<QVHostHook> pauseHook{nullptr};
    std::atomic<QVHostHook> displayHook{nullptr};
};

HostState& state()
{
    // Never destroyed: threads that outlive main may still read clocks or log.
    static HostState* s = new HostState;
    return *s;
}

// Record callback and context, changed together. The sim_ layer's device
// lock keeps the audio thread out while they change; this mutex makes the
// pair consistent on its own too.
std::mutex recordMutex;
QVRecordCallback recordCallback = nullptr;
void* recordContext = nullptr;

std::mutex seamsMutex;
qvhost::PlatformSeams seams;

// Returns a copy so that callers run the seam functions with seamsMutex free. The mutex is not
// recursive, so a seam that called setPlatformSeams under it would deadlock.
qvhost::PlatformSeams currentSeams()
{
    std::lock_guard<std::mutex> guard(seamsMutex);
    return seams;
}

// GUI-thread state.
void* cGameLibrary = nullptr;
// A strdup copy owned here, or null for no override.
char* veskServerOverride = nullptr;

// Recursive, so a thread that already holds the lock may take it again; it must unlock as many
// times as it locked.
std::recursive_mutex& luaLock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

uint64_t steadyMicrosNow()
{
    return static_cast<uint64_t>(currentTimeMicroseconds_steady());
}

std::string vformat(const char* format, va_list args)
{
    // The first vsnprintf only measures and uses up its argument list, so it gets a copy and the
    // second pass reads the original. The size + 1 lets the terminator land on the string's own
    // final null. A format error gives an empty string.
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return {};
    std::string out(static_cast<size_t>(length), '\0');
    vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

void logUtf8(QVLogLevel level, const std::string& text) { QVLogToConsole(level, qvhost::wideFromUtf8(text)); }

void defaultSink(const std::string& line)
{
    // Text and newline go out in a single fwrite so that lines from different threads don't mix,
    // and the flush makes them appear at once even when stdout is a pipe.
    std::string out = line;
    out += '\n';
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

void wallClock(int64_t* seconds, uint32_t* micros)
{
    // This clock can jump when the system time is set, so it serves dates only; elapsed times come
    // from the steady clock.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *seconds = static_cast<int64_t>(now.tv_sec);
    *micros = static_cast<uint32_t>(now.tv_nsec / 1000);
}

}  // namespace

// ---------------------------------------------------------------------------
// Logging entries with C++ types.

void QVLogToConsole(QVLogLevel level, const std::wstring& text)
{
    // Loaded once into a local so that the test and the call see the same pointer even if another
    // thread swaps it. A callback replaces the sink entirely, and the sink gets the text without
    // its level.
    QVLogCallback callback = state().logCallback.load();
    if (callback != nullptr) {
        callback(level, text);
        return;
    }
    qvhost::hostLog(qvhost::utf8FromWide(text));
}

QVLogCallback tx_setLogCallback(QVLogCallback callback) { return state().logCallback.exchange(callback); }

namespace qvhost {

void setHostLogSink(HostLogSink sink) { state().sink.store(sink); }

void hostLog(const std::string& utf8Line)
{
    HostLogSink sink = state().sink.load();
    (sink != nullptr ? sink : defaultSink)(utf8Line);
}

std::wstring wideFromUtf8(const std::string& text)
{
    // Decodes strictly and never fails: bytes that don't form a valid character become U+FFFD. For
    // example C3 A9 starts with code 3, then (3 << 6) | 0x29 gives 0xE9, "é". The minimum is the
    // smallest code that needs the sequence's length.
    std::wstring out;
    out.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        unsigned c = *p;
        int extra;
        unsigned code;
        unsigned minimum;
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07, minimum = 0x10000;
        } else {
            out.push_back(L'\uFFFD');
            ++p;
            continue;
        }
        // end - p counts the lead byte too, so a three-byte sequence (extra = 2) needs at least 3
        // bytes left. This check keeps the loop below from reading past the end.
        if (end - p <= extra) {
            out.push_back(L'\uFFFD');
            ++p;
            continue;
        }
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), codes beyond
        // Unicode and UTF-16 surrogates.
        if (!ok || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(L'\uFFFD');
            // Skips the lead byte alone, so decoding resumes at the next byte: E2 41 42 gives
            // U+FFFD, "A", "B" and no good character is swallowed.
            ++p;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        p += extra + 1;
    }
    return out;
}

std::string utf8FromWide(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        uint32_t c = static_cast<uint32_t>(w);
        // Surrogates and values beyond Unicode can't be encoded, so they become U+FFFD and the
        // output stays valid UTF-8. The unsigned cast above turns a negative wchar_t into a large
        // value that is caught here too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Example: U+20AC gives E2 82 AC, the top 4 bits in the lead byte and 6 bits in each
            // byte after it.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void setPlatformSeams(const PlatformSeams& next)
{
    std::lock_guard<std::mutex> guard(seamsMutex);
    seams = next;
}

PlatformSeams platformSeams() { return currentSeams(); }

void* loadedCGameLibrary() { return cGameLibrary; }

// Unloading invalidates every pointer into the library, including the handler loadCAPIGame
// returned, so drop those first. Calling it with nothing loaded is harmless.
void closeCGameLibrary()
{
    if (cGameLibrary != nullptr) {
        dlclose(cGameLibrary);
        cGameLibrary = nullptr;
    }
}

// Callbacks and hooks are cleared before the library is closed, since they may point into its
// code. The steady clock's origin stays, so the counter goes back to counting from first use, not
// from this call.
void resetPlatformState()
{
    HostState& s = state();
    s.crankDocked = 1;
    s.crankAngle = 0.0f;
    s.accelRunning = 0;
    s.accelX = 0.0f;
    s.accelY = 0.0f;
    s.accelZ = 1.0f;
    s.volume = 255;
    s.millisStart = kMillisUnset;
    s.counterStart = 0;
    s.logCallback = nullptr;
    s.sink = nullptr;
    s.pauseHook = nullptr;
    s.displayHook = nullptr;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        recordCallback = nullptr;
        recordContext = nullptr;
    }
    setPlatformSeams(PlatformSeams());
    closeCGameLibrary();
    setVESKServerOverride(nullptr);
}

}  // namespace qvhost

extern "C" {

// ---------------------------------------------------------------------------
// The Lua lock: one recursive mutex for the whole process, never destroyed,
// so a tool thread still holding it at exit finds it there.

void wx_lua_lock(void) { luaLock().lock(); }
void wx_lua_unlock(void) { luaLock().unlock(); }

// ---------------------------------------------------------------------------
// Registration.

void registerPlatform(void) { qv_registerFilesystem(&posix); }

// ---------------------------------------------------------------------------
// Clocks and calendar.

int64_t currentTimeMicroseconds_steady(void)
{
    auto elapsed = std::chrono::steady_clock::now() - steadyOrigin();
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

uint32_t qv_getCurrentTimeMillis(void)
{
    int64_t now = currentTimeMicroseconds_steady() / 1000;
    int64_t start = state().millisStart.load();
    // When the exchange fails it loads the winner's value into start, which the return below then
    // uses.
    if (start == kMillisUnset) {
        // The first reader fixes the start; a racing reader uses the winner's.
        if (state().millisStart.compare_exchange_strong(start, now)) return 0;
    }
    return static_cast<uint32_t>(now - start);
}

void qv_setCurrentTimeMillis(uint32_t ms)
{
    // The start may be negative: at 500 ms on the steady clock, setting 2000 stores -1500, and 10
    // ms later the reader gets 510 + 1500 = 2010.
    int64_t now = currentTimeMicroseconds_steady() / 1000;
    state().millisStart.store(now - static_cast<int64_t>(ms));
}

float qv_getCounterTime(void)
{
    // With a start of 0 this is the time since the steady origin. The division is done in double
    // so that only the final result is rounded to float.
    uint64_t elapsed = steadyMicrosNow() - state().counterStart.load();
    return static_cast<float>(static_cast<double>(elapsed) / 1000000.0);
}

void qv_setCounterTime(float seconds)
{
    double micros = static_cast<double>(seconds) * 1000000.0;
    // Out-of-range or non-finite requests set the counter to 0 rather than
    // converting an unrepresentable value.
    if (!std::isfinite(micros) || std::fabs(micros) > 9.0e18) {
        seconds = 0.0f;
        micros = 0.0;
    }
    // Moves framestart by the same amount as the counter, so the time since the frame began is
    // unchanged: counter 10 and framestart 9.5, set to 2, give framestart 1.5. It must run before
    // the new start is stored, because it reads the old counter.
    framestart -= qv_getCounterTime() - seconds;
    // Unsigned arithmetic: a start "before" the clock's origin wraps and the
    // reader's subtraction wraps back.
    state().counterStart.store(steadyMicrosNow() - static_cast<uint64_t>(static_cast<int64_t>(micros)));
}

uint32_t secondsSinceEpoch(uint32_t* microseconds)
{
    int64_t seconds;
    uint32_t micros;
    wallClock(&seconds, &micros);
    if (microseconds != nullptr) *microseconds = micros;
    // Moves Unix time to the device's epoch: 946684801 becomes 1. The result is unsigned, so a
    // host clock set before 2000 wraps to a large number.
    return static_cast<uint32_t>(seconds - kDeviceEpochOffset);
}

int64_t secondsSinceUnixEpoch(uint32_t* microseconds)
{
    int64_t seconds;
    uint32_t micros;
    wallClock(&seconds, &micros);
    if (microseconds != nullptr) *microseconds = micros;
    return seconds;
}

void getCurrentDateAndTime(struct DateTime* out)
{
    if (out == nullptr) return;
    uint32_t micros = 0;
    uint32_t seconds = secondsSinceEpoch(&micros);
    epochToLocalTime(seconds, static_cast<int>(micros), out);
}

void getGMTDateAndTime(struct DateTime* out)
{
    if (out == nullptr) return;
    uint32_t micros = 0;
    uint32_t seconds = secondsSinceEpoch(&micros);
    epochToGMTTime(seconds, static_cast<int>(micros), out);
}

void delay(int ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------
// Crank and accelerometer.

int crankDocked(void) { return state().crankDocked.load(); }
void setCrankDocked(int docked) { state().crankDocked.store(docked != 0 ? 1 : 0); }
// The angle is kept while docked but reads as 0: set 90 while docked, and it shows once the crank
// is undocked. Degrees are not normalised here.
float crankPosition(void) { return state().crankDocked.load() ? 0.0f : state().crankAngle.load(); }
void setCrankPosition(float degrees) { state().crankAngle.store(degrees); }

int accelerometerIsRunning(void) { return state().accelRunning.load(); }
void startAccelerometer(void) { state().accelRunning.store(1); }
void stopAccelerometer(void) { state().accelRunning.store(0); }

void setAccelerometer(float x, float y, float z)
{
    state().accelX.store(x);
    state().accelY.store(y);
    state().accelZ.store(z);
}

void readAccelerometer(float* x, float* y, float* z)
{
    // While stopped it reports 0, 0, 1 whatever was set; the stored values stay and show again
    // after a start. Null pointers are skipped.
    const bool running = state().accelRunning.load() != 0;
    if (x != nullptr) *x = running ? state().accelX.load() : 0.0f;
    if (y != nullptr) *y = running ? state().accelY.load() : 0.0f;
    if (z != nullptr) *z = running ? state().accelZ.load() : 1.0f;
}

// ---------------------------------------------------------------------------
// Volume. The runtime's setter calls back here with the same value; the
// equality test ends that round trip.

void platform_setVolume(int volume)
{
    // Only the low byte is kept, so 256 becomes 0. The new value is stored before qv_setVolume
    // runs; otherwise the call back in here would still see the old one and recurse.
    int v = volume & 0xFF;
    if (state().volume.exchange(v) != v) qv_setVolume(v);
}

int platform_getVolume(void) { return state().volume.load(); }

// ---------------------------------------------------------------------------
// Microphone.

int qv_recordFromMicrophone(QVRecordCallback callback, void* context, int source)
{
    qvhost::PlatformSeams s = currentSeams();
    // System games skip the access question. For others only the decision 2 goes on, and any other
    // answer returns 0 with the current callback left in place.
    if (!qv_isSystemGame()) {
        int decision = s.checkAccess != nullptr ? s.checkAccess(kAccessMicrophone, nullptr, 0)
                                                : qv_checkAccess(kAccessMicrophone, nullptr, 0);
        if (decision != 2) return 0;
    }
    // The order matters: with the audio callbacks locked out, the pair is installed first and
    // recording is resumed after it, so no samples arrive for a half-set pair. Each seam may be
    // null and is then skipped.
    if (s.lockAudioCallbacks != nullptr) s.lockAudioCallbacks(1);
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        recordCallback = callback;
        recordContext = context;
    }
    if (s.pauseRecord != nullptr) s.pauseRecord(0);
    if (s.lockAudioCallbacks != nullptr) s.lockAudioCallbacks(0);
    return source;
}

void qv_stopRecordingFromMicrophone(void)
{
    qvhost::PlatformSeams s = currentSeams();
    if (s.lockAudioCallbacks != nullptr) s.lockAudioCallbacks(1);
    // Recording is paused before the pair is cleared, the reverse of starting. The device lock is
    // taken before recordMutex here as well; keep that order, or two threads could deadlock.
    if (s.pauseRecord != nullptr) s.pauseRecord(1);
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        recordCallback = nullptr;
        recordContext = nullptr;
    }
    if (s.lockAudioCallbacks != nullptr) s.lockAudioCallbacks(0);
}

void qv_recordCallback(int16_t* samples, int count)
{
    QVRecordCallback callback;
    void* context;
    {
        // Not held during the call: stopping from here takes the device
        // locks, which the GUI thread takes before this mutex.
        std::lock_guard<std::mutex> guard(recordMutex);
        callback = recordCallback;
        context = recordContext;
    }
    if (callback == nullptr) return;
    // A callback ends its own recording by returning 0. Samples that arrive with no callback set
    // are dropped above.
    if (callback(context, samples, count) == 0) qv_stopRecordingFromMicrophone();
}

// ---------------------------------------------------------------------------
// Desktop stubs: no battery, charger, LED, headphones or low-power signal.

float qv_getBatteryVoltage(void) { return 4.2f; }
float qv_getBatteryPercentage(void) { return 100.0f; }
int qv_getChargingStatus(void) { return 0; }
void qv_setLED(int, int, int) {}
void qv_getHeadphoneState(int*, int*) {}
void qv_setHeadphoneStateChangeCallback(void (*)(int, int)) {}
void qv_checkHeadphoneChange(void) {}
void qv_registerLowPowerCallback(void (*)(void*), void*) {}
void qv_setTimeNeedsUpdate(void) {}

// ---------------------------------------------------------------------------
// Logging.

void logToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logUtf8(kQVLogPlain, text);
}

void logWarningToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logUtf8(kQVLogWarning, text);
}

void logErrorToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    logUtf8(kQVLogError, text);
}

void QVLogToConsole_(QVLogLevel level, const char* text) { logUtf8(level, text != nullptr ? text : ""); }

void warningCallback(void*, const char* text, int)
{
    // A null text is dropped here, whereas QVLogToConsole_ logs it as an empty line.
    if (text != nullptr) logUtf8(kQVLogWarning, text);
}

void qv_showerror(const char* text)
{
    // Logged before the pause, so the message is out by the time the pause hook runs.
    logUtf8(kQVLogError, text != nullptr ? text : "");
    QVPauseSimulator(1);
}

void qv_nullCheckFailed(const char* function, const char* argument)
{
    char text[1024];
    // snprintf cuts longer messages to 1023 characters and still terminates them. The null tests
    // are needed because passing null for %s is undefined.
    snprintf(text, sizeof text, "%s: non-NULL value required for argument '%s'",
             function != nullptr ? function : "(null)", argument != nullptr ? argument : "(null)");
    logUtf8(kQVLogError, text);
    QVPauseSimulator(1);
}

// ---------------------------------------------------------------------------
// Hooks into the main window.

void QVSetPauseHandler(QVHostHook hook) { state().pauseHook.store(hook); }

void QVPauseSimulator(int paused)
{
    // Does nothing until a handler is set, so code without a main window can call it. The single
    // load keeps the test and the call on the same hook.
    QVHostHook hook = state().pauseHook.load();
    if (hook != nullptr) hook(paused);
}

void QVSetDisplayScreenHandler(QVHostHook hook) { state().displayHook.store(hook); }

void QVDisplayScreen(int yield)
{
    QVHostHook hook = state().displayHook.load();
    if (hook != nullptr) hook(yield);
}

void display(void)
{
    update_fps();
    QVDisplayScreen(1);
}

// ---------------------------------------------------------------------------
// C game loading.

QVEventHandler loadCAPIGame(const char*, const char* name, char** errorText)
{
    // Closes the previous game's library even when this load then fails or finds no C part, so at
    // most one is held at a time.
    qvhost::closeCGameLibrary();
    if (name == nullptr) return nullptr;

    // The library sits in the game's folder: "<name>.so" as a device path of
    // the game, then mapped onto the host.
    std::string file = std::string(name) + ".so";
    char device[SD_MAX_PATH + 1];
    if (make_pwdpath(file.c_str(), device, sizeof device) == nullptr) return nullptr;
    const char* mapped = fixpath(device);
    if (mapped == nullptr) return nullptr;
    std::string path = mapped;  // fixpath's buffer is reused by the next mapping

    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;  // no C part: a Lua game

    logToConsole("Loading C API Library: %s", path.c_str());
    // Clears any stale error, so the dlerror call below reports this dlopen only.
    dlerror();
    // RTLD_NOW resolves the library's functions now, so an undefined one fails here with a message
    // and not in the middle of the game. RTLD_LOCAL keeps its symbols from serving libraries
    // loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        if (why == nullptr) why = "unknown error";
        // The copy is made with strdup, so the caller must free it. errorText is written only on
        // this path; other failures return null and leave it untouched.
        if (errorText != nullptr) *errorText = strdup(why);
        logToConsole("dlopen(%s) failed: %s", path.c_str(), why);
        return nullptr;
    }
    cGameLibrary = library;

    // The shim takes precedence when the library exports both names.
    void* entry = dlsym(library, "eventHandlerShim");
    if (entry == nullptr) entry = dlsym(library, "eventHandler");
    if (entry == nullptr) {
        // The library stays open in cGameLibrary until the next load or a reset closes it.
        logToConsole("dlsym('eventHandler') returned null");
        return nullptr;
    }
    return reinterpret_cast<QVEventHandler>(entry);
}

// ---------------------------------------------------------------------------
// Web-service server override.

const char* getVESKServerOverride(void) { return veskServerOverride; }

void setVESKServerOverride(const char* server)
{
    // The old copy is freed, so a pointer from getVESKServerOverride is good only until the next
    // call here. Null removes the override.
    free(veskServerOverride);
    veskServerOverride = server != nullptr ? strdup(server) : nullptr;
}

}  // extern "C"
