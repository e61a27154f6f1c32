#include "platform_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>

#include "core/mem.h"

namespace {

struct DoubleState {
    std::vector<qvtest::NullCheck> nullChecks;
    std::vector<qvtest::LogLine> logLines;
    int pauseRequests = 0;
    int64_t steadyMicros = 1000000;
    int64_t millisStart = -1;
    int64_t counterStart = 0;
    int64_t wallSeconds = 946684800 + 86400;  // 2000-01-02 00:00 UTC
    uint32_t wallMicros = 0;
    float crankAngle = 0.0f;
    bool crankIsDocked = true;
    bool accelRunning = false;
    float accel[3] = {0.0f, 0.0f, 1.0f};
    int volume = 255;
    bool systemGame = true;
    std::function<void()> registerHook;
    std::vector<qvtest::SwitchRequest> switches;
    int displays = 0;
    bool secureAvailable = true;
    std::map<std::string, std::string> secrets;
};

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

std::recursive_mutex& luaLock()
{
    static std::recursive_mutex m;
    return m;
}

void addLog(int level, std::string text)
{
    std::lock_guard<std::mutex> guard(logMutex());
    state().logLines.push_back({level, std::move(text)});
}

std::string vformat(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int len = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len < 0) return {};
    std::string out(static_cast<size_t>(len), '\0');
    vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

namespace qvtest {

void resetPlatform()
{
    std::function<void()> hook = state().registerHook;
    state() = DoubleState();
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

void setSteadyMicros(int64_t us) { state().steadyMicros = us; }
void advanceMicros(int64_t us) { state().steadyMicros += us; }
void advanceMillis(int64_t ms) { state().steadyMicros += ms * 1000; }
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
void setRegisterPlatformHook(std::function<void()> hook) { state().registerHook = std::move(hook); }
const std::vector<SwitchRequest>& switchRequests() { return state().switches; }
int displayCalls() { return state().displays; }
void setSecureStorageAvailable(bool available) { state().secureAvailable = available; }
const std::map<std::string, std::string>& secureEntries() { return state().secrets; }

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    char* made = mkdtemp(templ.data());
    if (made == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = made;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qvtest

extern "C" {

void wx_lua_lock(void) { luaLock().lock(); }
void wx_lua_unlock(void) { luaLock().unlock(); }

void qv_nullCheckFailed(const char* function, const char* argument)
{
    char text[1024];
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

void setDataFolder(const char*) {}
int qv_isSystemGame(void) { return state().systemGame ? 1 : 0; }

int64_t currentTimeMicroseconds_steady(void) { return state().steadyMicros; }

uint32_t qv_getCurrentTimeMillis(void)
{
    int64_t nowMs = state().steadyMicros / 1000;
    if (state().millisStart < 0) state().millisStart = nowMs;
    return static_cast<uint32_t>(nowMs - state().millisStart);
}

void qv_setCurrentTimeMillis(uint32_t ms) { state().millisStart = state().steadyMicros / 1000 - ms; }

float qv_getCounterTime(void)
{
    uint64_t elapsed = static_cast<uint64_t>(state().steadyMicros - state().counterStart);
    return static_cast<float>(elapsed) / 1000000.0f;
}

void qv_setCounterTime(float seconds)
{
    state().counterStart = state().steadyMicros - static_cast<int64_t>(seconds * 1000000.0);
}

uint32_t secondsSinceEpoch(uint32_t* microseconds)
{
    if (microseconds != nullptr) *microseconds = state().wallMicros;
    return static_cast<uint32_t>(state().wallSeconds - 946684800);
}

int64_t secondsSinceUnixEpoch(uint32_t* microseconds)
{
    if (microseconds != nullptr) *microseconds = state().wallMicros;
    return state().wallSeconds;
}

void delay(int ms) { qvtest::advanceMillis(ms); }

float crankPosition(void) { return state().crankIsDocked ? 0.0f : state().crankAngle; }
int crankDocked(void) { return state().crankIsDocked ? 1 : 0; }
void startAccelerometer(void) { state().accelRunning = true; }
void stopAccelerometer(void) { state().accelRunning = false; }
int accelerometerIsRunning(void) { return state().accelRunning ? 1 : 0; }
void readAccelerometer(float* x, float* y, float* z)
{
    const bool on = state().accelRunning;
    if (x != nullptr) *x = on ? state().accel[0] : 0.0f;
    if (y != nullptr) *y = on ? state().accel[1] : 0.0f;
    if (z != nullptr) *z = on ? state().accel[2] : 1.0f;
}

float qv_getBatteryPercentage(void) { return 100.0f; }
float qv_getBatteryVoltage(void) { return 4.2f; }
int qv_getChargingStatus(void) { return 0; }
void qv_checkHeadphoneChange(void) {}
void qv_registerLowPowerCallback(void (*)(void*), void*) {}
void qv_setLED(int, int, int) {}

void platform_setVolume(int volume) { state().volume = volume & 0xFF; }
int platform_getVolume(void) { return state().volume; }

static char* hostCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int secureStorage_storeAccessPoint(const char* ssid, const char* password)
{
    if (!state().secureAvailable || ssid == nullptr || password == nullptr) return 0;
    state().secrets[std::string("wifi:") + ssid] = password;
    return 1;
}

char* secureStorage_getAccessPointPassword(const char* ssid)
{
    if (ssid == nullptr) return nullptr;
    auto it = state().secrets.find(std::string("wifi:") + ssid);
    return it == state().secrets.end() ? nullptr : hostCopy(it->second);
}

void secureStorage_deleteAccessPoint(const char* ssid)
{
    if (ssid != nullptr) state().secrets.erase(std::string("wifi:") + ssid);
}

void secureStorage_pruneAccessPoints(int (*isUnknown)(const char*))
{
    for (auto it = state().secrets.begin(); it != state().secrets.end();) {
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

QVEventHandler loadCAPIGame(const char*, const char*, char**) { return nullptr; }

void switchToGame(const char* path, const char* launchArgs)
{
    state().switches.push_back({path ? path : "", launchArgs ? launchArgs : ""});
}

void qv_network_stop(void) {}
int qv_network_getConnectionStatus(void) { return 2; }

void display(void) { state().displays++; }

void dataLoadedFromPath(const void*, const char*) {}
void clearPathAddresses(void) {}

}
