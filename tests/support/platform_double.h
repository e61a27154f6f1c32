// Test double of the platform contract: a settable clock, recorded null
// checks and log lines, simulated crank and accelerometer, and a temporary
// folder to serve as the disk. Link it with the runtime library alone.
#ifndef QV_TESTS_PLATFORM_DOUBLE_H
#define QV_TESTS_PLATFORM_DOUBLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "temp_dir.h"

namespace qvtest {

struct NullCheck {
    std::string function;
    std::string argument;
    std::string text;  // the exact line the host would log
};

struct LogLine {
    int level;
    std::string text;
};

// Puts every part of the double back to its start state.
void resetPlatform();

const std::vector<NullCheck>& nullChecks();
void clearNullChecks();
const std::vector<LogLine>& logLines();
void clearLogLines();
int pauseRequests();

// The steady clock behind qv_getCurrentTimeMillis, qv_getCounterTime and
// currentTimeMicroseconds_steady. It only moves when told to.
void setSteadyMicros(int64_t us);
void advanceMicros(int64_t us);
void advanceMillis(int64_t ms);

// The wall clock behind secondsSinceEpoch (Unix seconds).
void setWallClock(int64_t unixSeconds, uint32_t micros = 0);

void setCrank(float degrees, bool docked);
void setAccelerometer(float x, float y, float z);
void setSystemGame(bool isSystem);
// What getLoadname answers (empty at reset).
void setLoadname(const std::string& name);

// What registerPlatform does; set by the file-table tests.
void setRegisterPlatformHook(std::function<void()> hook);

// A plain file table over a host folder as the disk: device path "/x" is
// root + "/x", with no mapping and no access rules, so runtime tests can use
// real files. Registers it at once (and from registerPlatform). Every path
// the table is asked for is recorded, in order.
void useDiskFolder(const std::string& root);
const std::vector<std::string>& diskRequests();
void clearDiskRequests();

// The colour qv_setLED was last given, and how often it was called.
struct LEDColour {
    int red = -1, green = -1, blue = -1;
    int calls = 0;
};
const LEDColour& ledColour();

// The last data folder the runtime told the host about ("" for none).
const std::string& hostDataFolder();

// Runs the low-power callback the runtime registered (none: nothing).
void fireLowPower();

// The microphone: what qv_recordFromMicrophone answers (0 refuses capture),
// start and stop counts, and a block of samples handed to the runtime's
// record callback as the host's audio thread does (false when none runs).
void setMicrophoneAnswer(int source);
int microphoneStarts();
int microphoneStops();
bool feedMicrophone(const int16_t* samples, int count);

// Charging status bits qv_getChargingStatus answers (bit 0 charging, bits 1
// and 2 powered).
void setChargingStatus(int bits);

// The C game loader: opens "<name>.so" in the bundle folder with dlopen (as
// the desktop host does). The test game is the C API probe; the mode picks
// its launch arguments: 0 only reports events, 1 runs its own update and
// button callback from init, 2 its own update from init Lua. What it
// reports, in order: {event, argument}, or one of the codes below.
enum { kCGameRecordUpdate = 100, kCGameRecordButtonDown = 201, kCGameRecordButtonUp = 200 };
void setCGameMode(int mode);
const std::vector<std::pair<int, uint32_t>>& cGameEvents();
void clearCGameEvents();
// Closes the library loaded last (tests call it at the end).
void closeCGame();

struct SwitchRequest {
    std::string path;
    std::string args;
};
const std::vector<SwitchRequest>& switchRequests();
int displayCalls();

// The in-memory secure storage: entries keyed "wifi:<ssid>" and
// "account:token". When unavailable, every store is refused.
void setSecureStorageAvailable(bool available);
const std::map<std::string, std::string>& secureEntries();

}  // namespace qvtest

#endif
