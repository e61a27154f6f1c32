// The desktop's side of the platform contract: the clocks, crank,
// accelerometer, volume, microphone hand-over, logging, pause and display
// hooks, the C game loader and the web-service server override, plus the
// few host entries the window and the sim_ layer use to feed them.
//
// The functions the runtime calls are declared in platform/platform.h; the
// ones here are the host's own (C linkage where a C name is fixed) and the
// seams through which this library reaches pieces that live elsewhere in the
// host or the runtime. Every seam does nothing until it is set.
//
// No toolkit header: the window links this library in place of the test
// double and installs its own log sink and hooks.
#ifndef QV_HOST_APP_PLATFORM_HOOKS_H
#define QV_HOST_APP_PLATFORM_HOOKS_H

#include <stdint.h>

#include <string>

#include "platform/platform.h"

extern "C" {

// Crank and accelerometer as the window's controls set them.
void setCrankDocked(int docked);
void setCrankPosition(float degrees);
void setAccelerometer(float x, float y, float z);

// Microphone. The record callback gets signed 16-bit mono samples at
// 44,100 Hz and returns 0 to stop recording.
typedef int (*QVRecordCallback)(void* context, int16_t* samples, int count);
// Starts handing captured samples to callback; returns source, or 0 when the
// game may not use the microphone.
int qv_recordFromMicrophone(QVRecordCallback callback, void* context, int source);
void qv_stopRecordingFromMicrophone(void);
// Called on the audio output thread with each block of captured samples.
void qv_recordCallback(int16_t* samples, int count);

// Headphones and clock updates: nothing to report on the desktop.
void qv_getHeadphoneState(int* headphone, int* microphone);
void qv_setHeadphoneStateChangeCallback(void (*callback)(int headphone, int microphone));
void qv_setTimeNeedsUpdate(void);

// Lua warning function of the host (lua_WarnFunction shape): each piece is
// logged at warning level as its own line.
void warningCallback(void* userdata, const char* text, int tocont);

// Hooks into the main window: the pause hook gets 1 to pause; the display
// hook shows the current frame at once. Null removes a hook.
typedef void (*QVHostHook)(int value);
void QVSetPauseHandler(QVHostHook hook);
void QVPauseSimulator(int paused);
void QVSetDisplayScreenHandler(QVHostHook hook);
void QVDisplayScreen(int yield);

// The web-service server to use in place of the built-in one, or null.
const char* getVESKServerOverride(void);
void setVESKServerOverride(const char* server);

}  // extern "C"

// The one log entry of the host. A line goes to the installed log callback,
// else to the host log sink. Any thread may log; a callback must accept
// lines from other threads.
typedef void (*QVLogCallback)(QVLogLevel level, const std::wstring& text);
void QVLogToConsole(QVLogLevel level, const std::wstring& text);
// Installs the one log callback (null removes it) and returns the previous.
QVLogCallback tx_setLogCallback(QVLogCallback callback);

namespace qvhost {

// Where a line goes when no log callback is installed. The default writes
// the line and a newline to standard output; the application points it at
// the toolkit's log. Null restores the default.
using HostLogSink = void (*)(const std::string& utf8Line);
void setHostLogSink(HostLogSink sink);
// Writes one line to the current sink.
void hostLog(const std::string& utf8Line);

// UTF-8 to wide text and back. Invalid bytes become U+FFFD.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);

// Seams to pieces of the host and runtime that live elsewhere.
struct PlatformSeams {
    // The access decision: 0 ask, 1 denied, 2 allowed. Unset, the
    // runtime's own (qv_checkAccess).
    int (*checkAccess)(int type, const char* host, int port) = nullptr;
    // The sim_ layer's audio device lock (1 lock, 0 unlock; output device
    // first, then capture) and its capture switch (0 start, 1 pause).
    void (*lockAudioCallbacks)(int lock) = nullptr;
    void (*pauseRecord)(int pause) = nullptr;
};
// Replaces every seam at once; a default-constructed record clears them.
void setPlatformSeams(const PlatformSeams& seams);
PlatformSeams platformSeams();

// The C game library currently open (null when none), and closing it (game
// teardown at shutdown).
void* loadedCGameLibrary();
void closeCGameLibrary();

// Puts the process-wide state back to its start values (tests).
void resetPlatformState();

}  // namespace qvhost

#endif
