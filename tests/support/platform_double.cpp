/*
 * Stands in for the host that the runtime normally runs on: the C functions near the end answer
 * the runtime's calls from values held in memory, and the qvtest functions let a test set those
 * values and read back what was recorded. Most values sit in one DoubleState reached through
 * state(). The steady clock, the microphone, the disk folder and the loaded C game are kept apart
 * from it, because other threads use them or because they outlive a reset. A test usually calls
 * resetPlatform, then useDiskFolder if it needs files, then sets inputs and drives the runtime.
 * Time moves only when a test or delay() moves it.
 */
#include "platform_double.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>

#include "system/buttons.h"
#include "base/filesys.h"
#include "system/gameload.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "base/util.h"
#include "platform/filesystem.h"

namespace {

// The initial values here are also the reset state, since resetPlatform assigns a fresh
// DoubleState over the old one. A new field is therefore reset without further work, and anything
// that must survive a reset has to be saved there or live outside this struct.
struct DoubleState {
    std::vector<qvtest::NullCheck> nullChecks;
    std::vector<qvtest::LogLine> logLines;
    int pauseRequests = 0;
    // The steady-clock reading, in milliseconds, at which qv_getCurrentTimeMillis answers 0. It
    // may be negative after qv_setCurrentTimeMillis.
    int64_t millisStart = 0;
    bool millisStarted = false;  // the clock starts at its first reading
    // In microseconds, unlike millisStart. As it starts at 0 while the steady clock starts at
    // 1000000, qv_getCounterTime answers 1.0 right after a reset.
    int64_t counterStart = 0;
    int64_t wallSeconds = 946684800 + 86400;  // 2000-01-02 00:00 UTC
    uint32_t wallMicros = 0;
    float crankAngle = 0.0f;
    bool crankIsDocked = true;
    bool accelRunning = false;
    float accel[3] = {0.0f, 0.0f, 1.0f};
    int volume = 255;
    bool systemGame = true;
    std::string loadname;
    std::function<void()> registerHook;
    std::vector<qvtest::SwitchRequest> switches;
    int displays = 0;
    bool secureAvailable = true;
    std::map<std::string, std::string> secrets;
    std::string dataFolder;
    qvtest::LEDColour led;
    int chargingStatus = 0;
    void (*lowPower)(void*) = nullptr;
    void* lowPowerUserdata = nullptr;
};

// The steady clock; the network thread's waits move it too.
std::atomic<int64_t> steadyClock{1000000};

// The C game library opened last (kept across resetPlatform, like the host
// keeps its library until the next load), the C game's records and where
// the records since the last clear begin.
void* cGameLibrary = nullptr;
std::vector<std::pair<int, uint32_t>> cGameLog;

// The folder behind the double's file table and the paths it was asked for.
std::string diskRoot;
std::vector<std::string> diskPaths;
// The web client writes score caches on the network thread.
std::mutex diskPathsLock;

// Records the path just as it was asked for, then maps it under the root: with root "/tmp/d", both
// "/a" and "a" become "/tmp/d/a", but the record keeps the two spellings. The path must not be
// null. A rename goes through here twice, so it leaves two records, the old name first.
std::string diskHostPath(const char* path)
{
    {
        std::lock_guard<std::mutex> guard(diskPathsLock);
        diskPaths.push_back(path);
    }
    return diskRoot + (path[0] == '/' ? "" : "/") + path;
}

void fillDiskStat(const struct stat& st, SDFileStat* out)
{
    // A null out is allowed, so diskStat can be used as a plain test for existence.
    if (out == nullptr) return;
    struct tm local;
    time_t mtime = st.st_mtime;
    localtime_r(&mtime, &local);
    out->isdir = S_ISDIR(st.st_mode) ? 1 : 0;
    out->size = static_cast<uint32_t>(st.st_size);
    // struct tm counts years from 1900 and months from 0, so 124 and 4 become 2024 and 5. The time
    // is in the local zone of the machine running the test.
    out->m_year = local.tm_year + 1900;
    out->m_month = local.tm_mon + 1;
    out->m_day = local.tm_mday;
    out->m_hour = local.tm_hour;
    out->m_minute = local.tm_min;
    out->m_second = local.tm_sec;
}

// An open folder as handed out by diskOpendir. The host path is kept because readdir gives bare
// names, while stat needs the full path. diskClosedir frees it.
struct DiskDir {
    DIR* stream;
    std::string path;
};

// A fixed disk of 8 GiB with 3 GiB free, so callers can tell the two apart.
int diskGetSize(uint64_t* total, uint64_t* free)
{
    if (total != nullptr) *total = 8ull << 30;
    if (free != nullptr) *free = 3ull << 30;
    return 0;
}

int diskStat(const char* path, SDFileStat* out)
{
    struct stat st;
    if (stat(diskHostPath(path).c_str(), &st) != 0) return -1;
    fillDiskStat(st, out);
    return 0;
}

// A folder that already exists counts as success. A plain file of that name makes mkdir fail, and
// so does a missing parent, since parents are not created.
int diskMkdir(const char* path)
{
    std::string host = diskHostPath(path);
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

int diskUnlink(const char* path)
{
    std::string host = diskHostPath(path);
    struct stat st;
    // lstat rather than stat, so that a symbolic link is removed itself instead of being judged by
    // its target. A folder goes through rmdir, which refuses one that still has entries.
    if (lstat(host.c_str(), &st) != 0) return -1;
    return (S_ISDIR(st.st_mode) ? rmdir(host.c_str()) : unlink(host.c_str())) == 0 ? 0 : -1;
}

int diskRename(const char* from, const char* to)
{
    std::string a = diskHostPath(from);
    std::string b = diskHostPath(to);
    return rename(a.c_str(), b.c_str()) == 0 ? 0 : -1;
}

SDFileHandle* diskOpen(const char* path, int mode)
{
    std::string host = diskHostPath(path);
    // Append is tested first and wins over the other bits. It uses "r+" and a seek to the end, not
    // "a", because "a" would force every later write to the end even after diskSeek. A file that
    // can't be opened that way is created with "w".
    if (mode & kSDOpenAppend) {
        FILE* f = fopen(host.c_str(), "r+");
        if (f == nullptr) return fopen(host.c_str(), "w");
        fseek(f, 0, SEEK_END);
        return f;
    }
    // Write alone creates or empties the file. Write with read keeps the contents and needs the
    // file to exist, as "r+" does. Without the write bit the file is opened for reading.
    const char* m = (mode & kSDOpenWrite) ? ((mode & kSDOpenRead) ? "r+" : "w") : "r";
    return fopen(host.c_str(), m);
}

int diskClose(SDFileHandle* f) { return fclose(static_cast<FILE*>(f)) == 0 ? 0 : -1; }

int diskRead(SDFileHandle* f, void* buffer, uint32_t n)
{
    FILE* s = static_cast<FILE*>(f);
    // A null buffer means skip n bytes. fseek may go past the end of the file, so the answer is n
    // even when fewer bytes were left.
    if (buffer == nullptr) return fseek(s, long(n), SEEK_CUR) == 0 ? int(n) : -1;
    size_t got = fread(buffer, 1, n, s);
    // A short count at the end of the file is a normal answer, so only the stream's error flag
    // gives -1.
    return ferror(s) ? -1 : int(got);
}

// Answers 1 for success and 0 for failure, unlike the neighbouring functions, which use 0 and -1.
int diskUngetc(SDFileHandle* f, int c) { return ungetc(c, static_cast<FILE*>(f)) == EOF ? 0 : 1; }

int diskWrite(SDFileHandle* f, const void* buffer, uint32_t n)
{
    FILE* s = static_cast<FILE*>(f);
    size_t put = fwrite(buffer, 1, n, s);
    // The count is what stdio accepted. The bytes may stay in its buffer until diskFlush or
    // diskClose.
    return ferror(s) ? -1 : int(put);
}

int diskFlush(SDFileHandle* f) { return fflush(static_cast<FILE*>(f)) == 0 ? 0 : -1; }
int diskTell(SDFileHandle* f) { return int(ftell(static_cast<FILE*>(f))); }
int diskSeek(SDFileHandle* f, int offset, int whence)
{
    return fseek(static_cast<FILE*>(f), offset, whence) == 0 ? 0 : -1;
}
int diskTruncate(SDFileHandle* f, uint32_t length)
{
    FILE* s = static_cast<FILE*>(f);
    // Buffered bytes must reach the file before it is cut. Otherwise a later flush would write
    // them after the cut and could make the file longer again.
    fflush(s);
    return ftruncate(fileno(s), off_t(length)) == 0 ? 0 : -1;
}

SDDirHandle* diskOpendir(const char* path)
{
    std::string host = diskHostPath(path);
    DIR* d = opendir(host.c_str());
    if (d == nullptr) return nullptr;
    return new DiskDir{d, host};
}

// Answers 1 with an entry filled in, 0 at the end of the folder and -1 when the name does not fit.
// The size includes the terminator, so a size of 4 takes "abc" but not "abcd". After -1 the stream
// has already moved on, and the next call gives the following entry.
int diskReaddir(SDDirHandle* handle, char* name, int size, SDFileStat* out, int showHidden)
{
    DiskDir* dir = static_cast<DiskDir*>(handle);
    for (;;) {
        struct dirent* e = readdir(dir->stream);
        if (e == nullptr) return 0;
        // These two are dropped even when hidden entries are asked for, so a caller that walks
        // folders recursively does not loop.
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (!showHidden && e->d_name[0] == '.') continue;
        if (strlen(e->d_name) >= size_t(size)) return -1;
        strcpy(name, e->d_name);
        if (out != nullptr) {
            struct stat st;
            if (stat((dir->path + "/" + e->d_name).c_str(), &st) != 0) return 0;
            fillDiskStat(st, out);
        }
        return 1;
    }
}

int diskClosedir(SDDirHandle* handle)
{
    DiskDir* dir = static_cast<DiskDir*>(handle);
    // The DiskDir is freed whatever closedir answers, so the handle must not be used again even
    // after -1.
    int r = closedir(dir->stream) == 0 ? 0 : -1;
    delete dir;
    return r;
}

// Filled by position, so the order has to match the fields of QVFilesystem. It has static
// lifetime, so the registered pointer stays valid until the program ends.
const QVFilesystem diskTable = {
    diskGetSize, diskStat,  diskMkdir, diskUnlink,   diskRename,  diskOpen,    diskClose,     diskRead,  diskUngetc,
    diskWrite,   diskFlush, diskTell,  diskSeek,     diskTruncate, diskOpendir, diskReaddir, diskClosedir,
};

// Built on first use, so code that runs during static initialisation elsewhere can already call
// into the double.
DoubleState& state()
{
    static DoubleState s;
    return s;
}

std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

// Recursive, so a thread that already holds the Lua lock can take it again without blocking
// itself. Each wx_lua_lock needs its own wx_lua_unlock.
std::recursive_mutex& luaLock()
{
    static std::recursive_mutex m;
    return m;
}

// The probe game reports its events, updates and button callbacks as log
// lines ("event=N,ARG", "update", "button=BUTTON,DOWN").
void recordCGameLine(const std::string& text)
{
    unsigned event = 0, arg = 0, button = 0;
    int down = 0;
    // Both numbers must be read for a line to count, so "event=3" alone is not recorded.
    // "event=3,7" gives {3, 7}, "button=4,1" gives {201, 4} and "button=4,0" gives {200, 4}.
    if (sscanf(text.c_str(), "event=%u,%u", &event, &arg) == 2)
        cGameLog.emplace_back(int(event), arg);
    else if (text == "update")
        cGameLog.emplace_back(qvtest::kCGameRecordUpdate, 0);
    else if (sscanf(text.c_str(), "button=%u,%d", &button, &down) == 2)
        cGameLog.emplace_back(down ? qvtest::kCGameRecordButtonDown : qvtest::kCGameRecordButtonUp, button);
}

// Lines are read as probe records only while a C game library is open; otherwise they are just
// logged. One lock covers both lists, so their orders agree when several threads log.
void addLog(int level, std::string text)
{
    std::lock_guard<std::mutex> guard(logMutex());
    if (cGameLibrary != nullptr) recordCGameLine(text);
    state().logLines.push_back({level, std::move(text)});
}

// Formats in two passes, the first only to measure. The measuring pass uses up its va_list, which
// is why it works on a copy. A format error gives an empty string.
std::string vformat(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int len = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0) return {};
    std::string out(static_cast<size_t>(len), '\0');
    // The extra byte is the terminator, which lands on the one the string already keeps after its
    // last character.
    vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

// The microphone: the record callback the runtime installed, and how often
// capture was started and stopped.
struct MicDouble {
    // Keeps callback and context a matching pair while one thread feeds samples and another starts
    // or stops capture.
    std::mutex lock;
    QVRecordCallback callback = nullptr;
    void* context = nullptr;
    int starts = 0;
    int stops = 0;
    int answer = 3;
};

MicDouble& mic()
{
    static MicDouble m;
    return m;
}

}  // namespace

namespace qvtest {

void setMicrophoneAnswer(int source) { mic().answer = source; }

int microphoneStarts() { return mic().starts; }
int microphoneStops() { return mic().stops; }

bool feedMicrophone(const int16_t* samples, int count)
{
    QVRecordCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> guard(mic().lock);
        callback = mic().callback;
        context = mic().context;
    }
    // The callback runs after the lock is released. It may stop or restart capture itself, and the
    // stop call below takes the same non-recursive mutex, so holding it here would deadlock.
    if (callback == nullptr) return false;
    // A writable copy, so the callback gets its own block and the test's samples stay as they
    // were.
    std::vector<int16_t> block(samples, samples + count);
    // A callback that answers 0 ends the capture, which also raises the stop count. The block
    // still counts as delivered, so the result is true.
    if (callback(context, block.data(), count) == 0) qv_stopRecordingFromMicrophone();
    return true;
}

void resetPlatform()
{
    // The register hook is carried over the reset, so a disk set by useDiskFolder is registered
    // again by the next registerPlatform. The disk root, the recorded paths, the open C game
    // library and its records are not touched here either.
    std::function<void()> hook = state().registerHook;
    state() = DoubleState();
    {
        std::lock_guard<std::mutex> guard(mic().lock);
        mic().callback = nullptr;
        mic().context = nullptr;
        mic().starts = mic().stops = 0;
        mic().answer = 3;
    }
    // The same value the clock has at program start, so timings after a reset match those of a
    // fresh run.
    steadyClock.store(1000000);
    state().registerHook = hook;
}

const std::vector<NullCheck>& nullChecks() { return state().nullChecks; }
void clearNullChecks() { state().nullChecks.clear(); }
const std::vector<LogLine>& logLines() { return state().logLines; }
void clearLogLines()
{
    std::lock_guard<std::mutex> guard(logMutex());
    state().logLines.clear();
}
int pauseRequests() { return state().pauseRequests; }

// These calls move the steady clock only. The wall clock stays where setWallClock put it, however
// far the steady one is advanced.
void setSteadyMicros(int64_t us) { steadyClock = us; }
void advanceMicros(int64_t us) { steadyClock += us; }
void advanceMillis(int64_t ms) { steadyClock += ms * 1000; }
void setWallClock(int64_t unixSeconds, uint32_t micros)
{
    state().wallSeconds = unixSeconds;
    state().wallMicros = micros;
}

void setCrank(float degrees, bool docked)
{
    state().crankAngle = degrees;
    state().crankIsDocked = docked;
}
void setAccelerometer(float x, float y, float z)
{
    state().accel[0] = x;
    state().accel[1] = y;
    state().accel[2] = z;
}
void setSystemGame(bool isSystem) { state().systemGame = isSystem; }
void setLoadname(const std::string& name) { state().loadname = name; }
void setRegisterPlatformHook(std::function<void()> hook) { state().registerHook = std::move(hook); }
const std::vector<SwitchRequest>& switchRequests() { return state().switches; }
int displayCalls() { return state().displays; }
void setSecureStorageAvailable(bool available) { state().secureAvailable = available; }
const std::map<std::string, std::string>& secureEntries() { return state().secrets; }

void fireLowPower()
{
    if (state().lowPower != nullptr) state().lowPower(state().lowPowerUserdata);
}
void setChargingStatus(int bits) { state().chargingStatus = bits; }
void setCGameMode(int mode)
{
    static const char* const groups[] = {nullptr, "cupdate", "luaupdate"};
    // Mode 0 and numbers outside 0 to 2 both pass null launch arguments. The range test has to
    // come first, as it guards the array index.
    qv_setLaunchArgs(mode >= 0 && mode <= 2 ? groups[mode] : nullptr);
}
const std::vector<std::pair<int, uint32_t>>& cGameEvents() { return cGameLog; }
void clearCGameEvents() { cGameLog.clear(); }
void closeCGame()
{
    if (cGameLibrary != nullptr) dlclose(cGameLibrary);
    cGameLibrary = nullptr;
}

void useDiskFolder(const std::string& root)
{
    diskRoot = root;
    diskPaths.clear();
    qv_registerFilesystem(&diskTable);
    // Takes the place of a hook set earlier with setRegisterPlatformHook. A test that needs both
    // must register this table from its own hook, set after this call.
    setRegisterPlatformHook([] { qv_registerFilesystem(&diskTable); });
}
const std::vector<std::string>& diskRequests() { return diskPaths; }
void clearDiskRequests()
{
    std::lock_guard<std::mutex> guard(diskPathsLock);
    diskPaths.clear();
}
const LEDColour& ledColour() { return state().led; }
const std::string& hostDataFolder() { return state().dataFolder; }

}  // namespace qvtest

extern "C" {

void wx_lua_lock(void) { luaLock().lock(); }
void wx_lua_unlock(void) { luaLock().unlock(); }

void qv_nullCheckFailed(const char* function, const char* argument)
{
    char text[1024];
    // snprintf cuts the line to 1023 characters. The same text goes to the null-check record and
    // to the log, so a test can look in either. A pause is counted as well, as for qv_showerror.
    snprintf(text, sizeof text, "%s: non-NULL value required for argument '%s'", function, argument);
    state().nullChecks.push_back({function ? function : "", argument ? argument : "", text});
    addLog(kQVLogError, text);
    state().pauseRequests++;
}

void qv_showerror(const char* text)
{
    addLog(kQVLogError, text ? text : "");
    state().pauseRequests++;
}

void logToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    addLog(kQVLogPlain, vformat(format, args));
    va_end(args);
}

void logWarningToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    addLog(kQVLogWarning, vformat(format, args));
    va_end(args);
}

void logErrorToConsole(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    addLog(kQVLogError, vformat(format, args));
    va_end(args);
}

void QVLogToConsole_(QVLogLevel level, const char* text) { addLog(level, text ? text : ""); }

void registerPlatform(void)
{
    if (state().registerHook) state().registerHook();
}

// Weak: a test binary that links the host's real file table gets its
// setDataFolder instead.
__attribute__((weak)) void setDataFolder(const char* path) { state().dataFolder = path != nullptr ? path : ""; }
int qv_isSystemGame(void) { return state().systemGame ? 1 : 0; }

// The path the host was asked to load, as a test sets it.
const char* getLoadname(void) { return state().loadname.c_str(); }

// The simulator table is the host's; the double adds none.
void registerSimulator(struct lua_State*) {}

int64_t currentTimeMicroseconds_steady(void) { return steadyClock; }

// The first reading starts the clock and answers 0. After advanceMillis(16) the next one answers
// 16. Parts of a millisecond are dropped before the subtraction.
uint32_t qv_getCurrentTimeMillis(void)
{
    int64_t nowMs = steadyClock / 1000;
    if (!state().millisStarted) {
        state().millisStart = nowMs;
        state().millisStarted = true;
    }
    return static_cast<uint32_t>(nowMs - state().millisStart);
}

void qv_setCurrentTimeMillis(uint32_t ms)
{
    // Moves the start back so that the next reading gives ms: with the steady clock at 1000 ms and
    // ms = 250 the start is 750, and 1000 - 750 is 250.
    state().millisStart = steadyClock / 1000 - int64_t(ms);
    // Without this the first reading would start the clock anew at 0 and lose the value just set.
    state().millisStarted = true;
}

float qv_getCounterTime(void)
{
    uint64_t elapsed = static_cast<uint64_t>(steadyClock - state().counterStart);
    // A float holds whole numbers exactly only up to 16777216, so past about 16.8 seconds the
    // answer is no longer exact to the microsecond. Tests should compare with a tolerance.
    return static_cast<float>(elapsed) / 1000000.0f;
}

void qv_setCounterTime(float seconds)
{
    // With the steady clock at 1000000 and seconds = 2.5 the start becomes -1500000, and reading
    // back gives 2.5.
    state().counterStart = steadyClock - static_cast<int64_t>(seconds * 1000000.0);
}

uint32_t secondsSinceEpoch(uint32_t* microseconds)
{
    if (microseconds != nullptr) *microseconds = state().wallMicros;
    // Counts from 2000-01-01 00:00 UTC, which is 946684800 in Unix seconds. At the reset value the
    // answer is 86400, one day. secondsSinceUnixEpoch gives the same moment without the shift.
    return static_cast<uint32_t>(state().wallSeconds - 946684800);
}

int64_t secondsSinceUnixEpoch(uint32_t* microseconds)
{
    if (microseconds != nullptr) *microseconds = state().wallMicros;
    return state().wallSeconds;
}

void getCurrentDateAndTime(struct DateTime* out)
{
    uint32_t micros = 0;
    uint32_t seconds = secondsSinceEpoch(&micros);
    epochToLocalTime(seconds, int(micros), out);
}

void getGMTDateAndTime(struct DateTime* out)
{
    uint32_t micros = 0;
    uint32_t seconds = secondsSinceEpoch(&micros);
    epochToGMTTime(seconds, int(micros), out);
}

// Returns at once and moves the steady clock instead of sleeping, so code that waits in a loop on
// that clock still makes progress.
void delay(int ms) { qvtest::advanceMillis(ms); }

// While docked the angle reads 0 whatever setCrank was given: setCrank(90, true) answers 0,
// setCrank(90, false) answers 90.
float crankPosition(void) { return state().crankIsDocked ? 0.0f : state().crankAngle; }
int crankDocked(void) { return state().crankIsDocked ? 1 : 0; }
void startAccelerometer(void) { state().accelRunning = true; }
void stopAccelerometer(void) { state().accelRunning = false; }
int accelerometerIsRunning(void) { return state().accelRunning ? 1 : 0; }
void readAccelerometer(float* x, float* y, float* z)
{
    // The values from setAccelerometer show only while the accelerometer runs. When stopped it
    // reads 0, 0, 1, so a test has to start it before its own values appear.
    const bool on = state().accelRunning;
    if (x != nullptr) *x = on ? state().accel[0] : 0.0f;
    if (y != nullptr) *y = on ? state().accel[1] : 0.0f;
    if (z != nullptr) *z = on ? state().accel[2] : 1.0f;
}

float qv_getBatteryPercentage(void) { return 100.0f; }
float qv_getBatteryVoltage(void) { return 4.2f; }
int qv_getChargingStatus(void) { return state().chargingStatus; }
void qv_checkHeadphoneChange(void) {}
void qv_getHeadphoneState(int*, int*) {}
void qv_setHeadphoneStateChangeCallback(void (*)(int, int)) {}
int qv_recordFromMicrophone(QVRecordCallback callback, void* context, int source)
{
    std::lock_guard<std::mutex> guard(mic().lock);
    // A refusal leaves an earlier callback in place and does not raise the start count.
    if (mic().answer == 0) return 0;
    mic().callback = callback;
    mic().context = context;
    ++mic().starts;
    // A source of 0 is answered with 0, though the callback is installed and the start is counted
    // by then.
    return source != 0 ? mic().answer : 0;
}
void qv_stopRecordingFromMicrophone(void)
{
    std::lock_guard<std::mutex> guard(mic().lock);
    mic().callback = nullptr;
    mic().context = nullptr;
    // Counts each call, also when no capture was running.
    ++mic().stops;
}
void qv_registerLowPowerCallback(void (*callback)(void*), void* userdata)
{
    state().lowPower = callback;
    state().lowPowerUserdata = userdata;
}
void qv_setLED(int red, int green, int blue)
{
    state().led.red = red;
    state().led.green = green;
    state().led.blue = blue;
    state().led.calls++;
}

// Keeps the low eight bits, so 256 is stored as 0 and 300 as 44.
void platform_setVolume(int volume) { state().volume = volume & 0xFF; }
int platform_getVolume(void) { return state().volume; }

// Makes a malloc copy with its terminator. The copy is the caller's to free, and later changes to
// the stored entry do not reach it.
static char* hostCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int secureStorage_storeAccessPoint(const char* ssid, const char* password)
{
    // Only the store functions look at the availability switch. Entries saved before it was turned
    // off can still be read and deleted.
    if (!state().secureAvailable || ssid == nullptr || password == nullptr) return 0;
    state().secrets[std::string("wifi:") + ssid] = password;
    return 1;
}

char* secureStorage_getAccessPointPassword(const char* ssid)
{
    if (ssid == nullptr) return nullptr;
    auto it = state().secrets.find(std::string("wifi:") + ssid);
    // Null means there is no entry. A network stored with an empty password gives an empty string
    // instead.
    return it == state().secrets.end() ? nullptr : hostCopy(it->second);
}

void secureStorage_deleteAccessPoint(const char* ssid)
{
    if (ssid != nullptr) state().secrets.erase(std::string("wifi:") + ssid);
}

void secureStorage_pruneAccessPoints(int (*isUnknown)(const char*))
{
    for (auto it = state().secrets.begin(); it != state().secrets.end();) {
        // The prefix test comes first, so the account token is neither offered to the callback nor
        // erased. The callback gets the name without the prefix: "wifi:home" is passed as "home".
        // It must not change the entries itself while this loop walks them.
        if (it->first.rfind("wifi:", 0) == 0 && isUnknown(it->first.c_str() + 5))
            it = state().secrets.erase(it);
        else
            ++it;
    }
}

int secureStorage_storeAccountToken(const char* token)
{
    if (!state().secureAvailable || token == nullptr) return 0;
    state().secrets["account:token"] = token;
    return 1;
}

char* secureStorage_getAccountToken(void)
{
    auto it = state().secrets.find("account:token");
    return it == state().secrets.end() ? nullptr : hostCopy(it->second);
}

void secureStorage_deleteAccountToken(void) { state().secrets.erase("account:token"); }

QVEventHandler loadCAPIGame(const char*, const char* name, char** errorText)
{
    // The previous library is closed before anything else, even when the name is null or the new
    // file is missing. Handlers obtained from the earlier load must not be called after this.
    qvtest::closeCGame();
    if (name == nullptr) return nullptr;
    char device[SD_MAX_PATH + 1];
    std::string file = std::string(name) + ".so";
    if (make_pwdpath(file.c_str(), device, sizeof device) == nullptr) return nullptr;
    std::string host = diskRoot + device;
    struct stat st;
    // A missing file gives null without an error text. The text is set only when the file exists
    // and dlopen fails, and it is then a separate strdup copy for the caller to free.
    if (stat(host.c_str(), &st) != 0) return nullptr;
    logToConsole("Loading C API Library: %s", host.c_str());
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the game's symbols from being used to resolve those of libraries loaded
    // later.
    void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        if (errorText != nullptr) *errorText = strdup(why != nullptr ? why : "dlopen failed");
        return nullptr;
    }
    // Set before the entry point is looked up, so closeCGame can close a library that has neither
    // symbol. From here on log lines are also read as probe records.
    cGameLibrary = library;
    void* entry = dlsym(library, "eventHandlerShim");
    if (entry == nullptr) entry = dlsym(library, "eventHandler");
    return reinterpret_cast<QVEventHandler>(entry);
}

// Weak: the host's real file table brings its own.
__attribute__((weak)) char* fixpath(const char* path)
{
    // The result points into this buffer, so it holds only until the next call on the same thread.
    // With root "/tmp/d", "a" and "/a" both give "/tmp/d/a", and an empty path gives "/tmp/d/".
    // These paths are not added to diskRequests.
    static thread_local std::string mapped;
    if (path == nullptr) return nullptr;
    mapped = diskRoot + (path[0] == '/' || path[0] == '\0' ? "" : "/") + path;
    if (path[0] == '\0') mapped += "/";
    return mapped.data();
}

void switchToGame(const char* path, const char* launchArgs)
{
    // Nothing is switched: the request is noted for switchRequests and control returns to the
    // caller. Null arguments are stored as empty strings.
    state().switches.push_back({path ? path : "", launchArgs ? launchArgs : ""});
}

void display(void) { state().displays++; }

void dataLoadedFromPath(const void*, const char*) {}
void clearPathAddresses(void) {}

}
