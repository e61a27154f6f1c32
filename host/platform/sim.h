// The sim_ layer: the seam through which the desktop application drives the
// device runtime. It starts and stops the runtime, runs one device frame and
// copies the screen into the host's one-bit display buffers, pauses, plays
// the runtime's sound through SDL and captures the microphone, loads and
// switches games, feeds input, and keeps the screen rotation and the debug
// overlays the window draws.
//
// Every function runs on the GUI thread, except the two SDL callbacks, which
// SDL calls on its audio threads. No toolkit header: the layer is tested
// headless with SDL's dummy audio driver.
#ifndef QV_HOST_APP_SIM_H
#define QV_HOST_APP_SIM_H

#include <stdint.h>

struct LCDFrameBuffer;
struct LCDBitmap;
struct lua_State;

// The host display buffers: 240 rows of 52 bytes, one bit per pixel, bit 7
// the leftmost pixel, 1 white; the 400 pixels of a row fill its first 50.
enum { kSimRowBytes = 52, kSimRows = 240, kSimBufferBytes = kSimRowBytes * kSimRows };

// Reasons the simulation is paused (bits of the pause mask).
typedef enum {
    kPauseUser = 2,
    kPauseModal = 4,
    kPauseBackground = 8,
    kPauseDebugger = 16,
} QVPauseReason;

extern "C" {

// Start and stop.
void sim_init(void);
void sim_shutdown(void);
void sim_reset(void);

// One device frame: 1, or 0 after an update error (logged). While paused it
// returns 1 at once.
int sim_update(void);
// Renders the screen into the display buffer (every row when all is not 0,
// else the changed rows), swaps the runtime's frame buffers and returns the
// number of rows rendered.
int sim_render(int all);
void sim_debugDraw(void);

// Pausing.
void sim_pause(int paused);
void SetPause(int bits);
void ClearPause(int bits);
int IsPaused(void);
int HasPause(int bits);

// Audio.
void sim_SDLAudioCallback(void* userdata, uint8_t* stream, int length);
void sim_SDLRecordCallback(void* userdata, uint8_t* stream, int length);
void sim_pauseRecord(int pause);
void sim_lockAudioCallbacks(int lock);
void sim_setVolume(int volume);
int sim_getVolume(void);

// Game loading.
void sim_setDiskPath(const char* path);
void sim_setDataPath(const char* path);
int sim_loadQVXAtPath(const char* path);
const char* getLoadname(void);
typedef void (*SimLoadCallback)(const char* path);
void sim_setWillLoadQVXCallback(SimLoadCallback callback);
void sim_setDidLoadQVXCallback(SimLoadCallback callback);
int qv_isSystemGame(void);

// Input.
void sim_handleButton(int button, int down);
void sim_handleKey(int key, int down);
int sim_deviceCodeToButton(int letter, int* button);
int sim_isButtonDown(int button);
void sim_setCrankPosition(float degrees);
float sim_crankPosition(void);
void sim_setCrankDocked(int docked);
int sim_isCrankDocked(void);
void sim_setAccelerometer(float x, float y, float z);
int sim_isAccelerometerRunning(void);

// Display.
uint8_t* sim_getFrameBuffer(void);
uint8_t* sim_getDebugBuffer1bit(void);
struct LCDFrameBuffer* sim_getDebugBuffer(void);
uint8_t* sim_getUpdateBuffer(void);
uint8_t* sim_getSpriteRectsBuffer(void);
void sim_rotate(int forward);
void sim_setRotation(int rotation);
int sim_getRotation(void);
void sim_getRotatedDimensions(int* width, int* height);
int sim_getDisplayScale(void);
void sim_getDisplayOffset(int* x, int* y);
void sim_setEmulateColors(int flag);
int sim_getEmulateColors(void);
void sim_setEnableDebugOverlay(int flag);
int sim_getEnableDebugOverlay(void);
void sim_setHighlightUpdates(int flag);
int sim_getHighlightUpdates(void);
void sim_setShowCollisions(int flag);
int sim_getShowCollisions(void);
// Overlay colours packed as R | G<<8 | B<<16 | A<<24.
uint32_t sim_getDebugDrawColor(void);
uint32_t sim_getUpdateDrawColor(void);
uint32_t sim_getSpriteRectColor(void);

// The debug frame buffer as the game's drawing target (C API graphics).
struct LCDBitmap* qv_getDebugBitmap(void);

}  // extern "C"

namespace qvhost {

// Calls into modules of the game API that this layer needs and that are
// installed by those modules (the Lua bindings, the system menu, the game
// list). Each null slot is skipped as noted.
struct SimSeams {
    // The frame buffer Lua drawing targets (null: the runtime's current one).
    LCDFrameBuffer* (*luaFrameBuffer)() = nullptr;
    // Drawing colour stack of the Lua graphics bindings.
    void (*pushColor)(int color) = nullptr;
    void (*popColor)() = nullptr;
    // 1 while a Lua graphics context is pushed.
    int (*graphicsContextActive)() = nullptr;
};
void setSimSeams(const SimSeams& seams);

// State a test reads back.
int simAudioLeftoverFrames();
int simAudioOutputOpen();
int simAudioCaptureOpen();
int simMicrophoneHeldSamples();

}  // namespace qvhost

#endif
