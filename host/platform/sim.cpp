/*
 * Runs the game runtime on a desktop through SDL: it starts and stops it, steps it frame by frame,
 * renders its rows into one-bit buffers and carries sound both ways. All parts share one SimState,
 * reached through sim(). sim_init must come first and sim_shutdown undoes it; in between,
 * sim_update advances the game and sim_render draws and swaps its frame buffers. A game switch is
 * only noted when asked for and is carried out at the start of a later sim_update. The two audio
 * callbacks run on SDL's own threads, so the microphone samples sit behind a mutex and the runtime
 * can hold both devices through sim_lockAudioCallbacks.
 */
#include "sim.h"

#include <SDL.h>
#include <ctype.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "api/gameapi.h"
#include "api/lua/modules.h"
#include "audio/soundlib.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "api/lifecycle_hooks.h"
#include "base/mem.h"
#include "screens/menuscreen.h"
#include "system/quorvane.h"
#include "system/sysscreens.h"
#include "base/timer.h"
#include "gfx/bitmap.h"
#include "gfx/displaylist.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "host_filesystem.h"
#include "lua/framewatch.h"
#include "lua/lua.h"
#include "net/gamelibrary/gamelibrary.h"
#include "platform_hooks.h"

namespace {

// The mixer renders this many stereo frames at a time, and the game's record callback gets this
// many mono samples at a time.
constexpr int kBlockFrames = 256;
constexpr int kNameSize = 128;
constexpr int kDiskPathSize = 1024;

// A 400x240 one-bit bitmap with its rows inside the record.
struct alignas(alignof(LCDBitmap)) ScreenBitmap {
    unsigned char storage[sizeof(LCDBitmap) + kSimBufferBytes + 64];
    // The cast is valid because storage is the first member and the struct takes LCDBitmap's
    // alignment.
    LCDBitmap* bitmap() { return reinterpret_cast<LCDBitmap*>(storage); }
};

// While the output device is open, its callback owns render and leftover; sim_shutdown clears
// leftover only after closing the device. The other plain fields have no lock of their own.
struct SimState {
    uint8_t* display = nullptr;
    uint8_t* debugDisplay = nullptr;
    ScreenBitmap debugBitmap;
    LCDFrameBuffer debugFrame;
    ScreenBitmap updateMap;
    ScreenBitmap spriteRects;

    // Zero means no device, which is also what SDL returns when an open fails.
    SDL_AudioDeviceID output = 0;
    SDL_AudioDeviceID capture = 0;

    // Always 0 or 1, which lets sim_pause tell a change from a repeat.
    int paused = 0;
    // 1 while a switch to loadname waits for sim_update.
    int reset = 0;
    char loadname[kNameSize] = {0};
    char diskPath[kDiskPathSize] = {0};
    // Quarter turns, kept within 0 to 3; width and height follow from it through updateDimensions.
    int rotation = 0;
    int width = 400;
    int height = 240;

    int emulateColors = 1;
    int debugOverlay = 1;
    int highlightUpdates = 0;
    int showCollisions = 0;

    SimLoadCallback willLoad = nullptr;
    SimLoadCallback didLoad = nullptr;

    // Output: one mixer block of 256 stereo frames and what is left of it.
    int32_t render[2 * kBlockFrames] = {0};
    // Frames at the front of render not yet played, from 0 to 255. They stay in the mixer's 32-bit
    // form, so a volume change still reaches them.
    int leftover = 0;

    // Microphone: written by the capture callback, read by the output
    // callback, both under micMutex.
    std::mutex micMutex;
    // Heap buffer with the oldest sample first; micHeld samples of micCapacity are in use.
    int16_t* mic = nullptr;
    int micHeld = 0;
    int micCapacity = 0;

    // Read by the Lua sampler thread as well.
    std::atomic<int> pauseFlags{0};
};

SimState& sim()
{
    // Made at first use and never deleted, so no destructor at process exit can pull it from under
    // an audio thread.
    static SimState* s = new SimState;
    return *s;
}

std::mutex seamsMutex;
qvhost::SimSeams seams;

qvhost::SimSeams currentSeams()
{
    // The hooks are copied out under the lock and called without it, so a hook may itself call
    // setSimSeams without a deadlock.
    std::lock_guard<std::mutex> guard(seamsMutex);
    return seams;
}

float* debugColor() { return debugDrawColor; }

// Whether quorvane.debugDraw is a Lua function; the stack is left as found.
bool hasDebugDrawHandler(lua_State* state)
{
    // The type of quorvane is tested before its field is read, since indexing nil would raise a
    // Lua error here, outside any protected call.
    const int top = lua_gettop(state);
    bool found = false;
    if (lua_getglobal(state, "quorvane") == LUA_TTABLE) found = lua_getfield(state, -1, "debugDraw") == LUA_TFUNCTION;
    lua_settop(state, top);
    return found;
}

// The frame buffer Lua draws into: the one the hook names, or the runtime's current one when there
// is no hook or it gives null.
LCDFrameBuffer* luaTarget()
{
    qvhost::SimSeams s = currentSeams();
    LCDFrameBuffer* frame = s.luaFrameBuffer != nullptr ? s.luaFrameBuffer() : nullptr;
    return frame != nullptr ? frame : LCD_currentFrameBuffer();
}

void initScreenBitmap(ScreenBitmap& b)
{
    LCDBitmap_init(b.bitmap(), nullptr, nullptr, kFrameBufferWidth, kFrameBufferHeight, kSimRowBytes, 0);
}

void copyName(char* out, size_t size, const char* text)
{
    // Text too long for out is cut to size - 1 bytes and the result is always terminated. size
    // must be at least 1, and the two buffers must not overlap.
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

void updateDimensions()
{
    SimState& s = sim();
    const bool sideways = s.rotation == 1 || s.rotation == 3;
    s.width = sideways ? 240 : 400;
    s.height = sideways ? 400 : 240;
}

inline int16_t outputSample(int32_t sample, int volume)
{
    // The mixer's samples carry 8 extra low bits. For example, 2560000 >> 8 is 10000, and volume
    // 51 of 255 makes that 2000. Clamping comes before the volume, so an overload is cut alike at
    // every level, and the product stays well inside 32 bits.
    int32_t v = sample >> 8;
    v = std::clamp<int32_t>(v, -32768, 32767);
    return static_cast<int16_t>((v * volume) / 255);
}

void convertFrames(const int32_t* from, int16_t* to, int frames, int volume)
{
    for (int i = 0; i < 2 * frames; ++i) to[i] = outputSample(from[i], volume);
}

// Hands the first block of captured samples to the game's record callback.
// The block is copied out under the lock so the game's callback runs without
// it (the capture thread may append meanwhile).
void handOverMicrophone()
{
    int16_t block[kBlockFrames];
    {
        SimState& s = sim();
        std::lock_guard<std::mutex> guard(s.micMutex);
        // Less than a full block stays for a later call. The output callback calls this once per
        // mixer block, so at 44100 Hz on both sides recording keeps pace with playing.
        if (s.micHeld < kBlockFrames) return;
        memcpy(block, s.mic, sizeof block);
        s.micHeld -= kBlockFrames;
        // The rest moves to the front to keep the oldest sample at index 0: of 1024 held, 768
        // remain. The ranges overlap, hence memmove.
        memmove(s.mic, s.mic + kBlockFrames, size_t(s.micHeld) * sizeof(int16_t));
    }
    qv_recordCallback(block, kBlockFrames);
}

void openOutput()
{
    SimState& s = sim();
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = sim_SDLAudioCallback;
    SDL_AudioSpec have;
    // The last argument allows no changes, so SDL converts where the hardware differs and the
    // callback can rely on 16-bit stereo at 44100 Hz. The device starts paused until runOutput
    // lets it go. On failure the program carries on without sound.
    s.output = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s.output == 0) logToConsole("No audio output: %s", SDL_GetError());
}

// Starts or stops the output device; the mixer learns whether blocks are
// pulled, so a channel switch never waits for an output that is not running.
void runOutput(bool run)
{
    SimState& s = sim();
    // The mixer is told before a stop but only after a start, so it never counts on blocks from a
    // device that is standing still. Without a device it is never told that output runs.
    if (!run) SoundLib_setOutputRunning(0);
    if (s.output == 0) return;
    SDL_PauseAudioDevice(s.output, run ? 0 : 1);
    if (run) SoundLib_setOutputRunning(1);
}

// Device lock, output first, then capture (the platform hooks take both
// around every change of the record callback).
void lockAudio(int lock) { sim_lockAudioCallbacks(lock); }
void pauseRecord(int pause) { sim_pauseRecord(pause); }
const char* loadnameHook() { return sim().loadname; }

}  // namespace

namespace qvhost {

void setSimSeams(const SimSeams& next)
{
    std::lock_guard<std::mutex> guard(seamsMutex);
    seams = next;
}

int simAudioLeftoverFrames() { return sim().leftover; }
int simAudioOutputOpen() { return sim().output != 0 ? 1 : 0; }
int simAudioCaptureOpen() { return sim().capture != 0 ? 1 : 0; }
int simMicrophoneHeldSamples()
{
    std::lock_guard<std::mutex> guard(sim().micMutex);
    return sim().micHeld;
}

}  // namespace qvhost

extern "C" {

// ---------------------------------------------------------------------------
// Start and stop.

void sim_init(void)
{
    SimState& s = sim();
    // No switch is pending at start.
    s.reset = 0;
    memset(s.loadname, 0, sizeof s.loadname);
    resetHeap();
    // Null on the first start, which free accepts; a repeated start gives back the earlier
    // buffers.
    free(s.display);
    free(s.debugDisplay);
    s.display = static_cast<uint8_t*>(calloc(kSimBufferBytes, 1));
    s.debugDisplay = static_cast<uint8_t*>(calloc(kSimBufferBytes, 1));
    if (s.display == nullptr || s.debugDisplay == nullptr) throw std::bad_alloc();

    initScreenBitmap(s.debugBitmap);
    LCD_initFrameBuffer(&s.debugFrame, s.debugBitmap.bitmap());
    initScreenBitmap(s.updateMap);
    initScreenBitmap(s.spriteRects);

    // The record is read, changed in two entries and set whole, so hooks installed by others stay
    // in place.
    qvhost::PlatformSeams platform = qvhost::platformSeams();
    platform.lockAudioCallbacks = lockAudio;
    platform.pauseRecord = pauseRecord;
    qvhost::setPlatformSeams(platform);
    fs_setLoadnameHook(loadnameHook);

    // Must match the rate openOutput asks SDL for, or sound plays at the wrong speed and pitch.
    SoundLib_setSampleRate(44100);
    openOutput();

    quorvane_init();
    // The output runs before the lock: locking hands the mixer the lock
    // screen's channel, which the mixer adopts at its next block, and the
    // runtime waits for that.
    runOutput(true);
    qv_setLocked(1);

    // From here the runtime paints into the two host bitmaps whose pixels sim_getUpdateBuffer and
    // sim_getSpriteRectsBuffer hand out, until sim_shutdown detaches them.
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCD_setUpdateMap(frame, s.updateMap.bitmap());
    LCD_setSpriteCollideRectsMap(frame, s.spriteRects.bitmap());
}

void sim_shutdown(void)
{
    SimState& s = sim();
    qv_applicationWillTerminate();
    runOutput(false);
    if (s.capture != 0) SDL_PauseAudioDevice(s.capture, 1);
    qv_stopRecordingFromMicrophone();
    // Closing waits for a running callback to end. Both devices must be closed before the game is
    // unloaded and the buffers are freed, or a callback could read freed memory.
    if (s.output != 0) SDL_CloseAudioDevice(s.output);
    s.output = 0;
    if (s.capture != 0) SDL_CloseAudioDevice(s.capture);
    s.capture = 0;
    // The game ends here: its Lua state and what it kept on the game heap
    // are let go, so the heap reset of a later start frees nothing twice
    // and no pointer into the old heap survives.
    qv_unloadGame();
    {
        std::lock_guard<std::mutex> guard(s.micMutex);
        free(s.mic);
        s.mic = nullptr;
        s.micHeld = 0;
        s.micCapacity = 0;
    }
    s.leftover = 0;

    // The runtime's frame buffers must not paint into the host's bitmaps
    // once they are gone with this layer's state.
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    // Detached only if still ours; a map someone else has set since is left alone.
    if (frame->updateMap == s.updateMap.bitmap()) LCD_setUpdateMap(frame, nullptr);
    if (frame->spriteCollideRectsMap == s.spriteRects.bitmap()) LCD_setSpriteCollideRectsMap(frame, nullptr);

    free(s.display);
    free(s.debugDisplay);
    s.display = nullptr;
    s.debugDisplay = nullptr;

    qvhost::PlatformSeams platform = qvhost::platformSeams();
    platform.lockAudioCallbacks = nullptr;
    platform.pauseRecord = nullptr;
    qvhost::setPlatformSeams(platform);
    fs_setLoadnameHook(nullptr);
}

// Clears what one game leaves behind. sim_loadQVXAtPath runs it before each load, whether or not
// that load then succeeds.
void sim_reset(void)
{
    SimState& s = sim();
    LCD_clear(&s.debugFrame, kColorBlack);
    qv_stopRecordingFromMicrophone();
    clearButtons();
    resetPushedButtons();
    qvhost::SimSeams hooks = currentSeams();
    qv_exitMenu(0);
    qv_closeSystemDialog(0);
    // Lua may still be drawing into the debug frame, as it does after qv_getDebugBitmap, so it is
    // turned back to the game's buffer.
    lua_setFrameBuffer(LCD_currentFrameBuffer());
    float* color = debugColor();
    color[0] = 1.0f;
    color[1] = 0.0f;
    color[2] = 0.0f;
    color[3] = 0.5f;
    SoundLib_reset();
    resetRefreshRate();
    qv_resetGameList();
    fs_reset_filecount();
}

// ---------------------------------------------------------------------------
// Frame.

namespace {

// With QV_FRAME_COUNT_FILE naming a file, the frames run so far are kept in
// its first eight bytes, a shared mapping another process (the whole-
// program benchmark) reads while this one runs. Null otherwise.
std::atomic<uint64_t>* sharedFrameCount()
{
    // The variable is read and the file mapped once, at the first frame counted; later calls
    // return the stored pointer.
    static std::atomic<uint64_t>* const count = []() -> std::atomic<uint64_t>* {
        const char* path = getenv("QV_FRAME_COUNT_FILE");
        if (path == nullptr || *path == '\0') return nullptr;
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return nullptr;
        void* mapped = MAP_FAILED;
        // The file must reach eight bytes before it is touched through the mapping, since access
        // beyond its end would kill the process with SIGBUS. A file that already holds a count
        // keeps it, and counting goes on from there.
        if (ftruncate(fd, sizeof(uint64_t)) == 0)
            mapped = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(mapped);
    }();
    return count;
}

}  // namespace

int sim_update(void)
{
    SimState& s = sim();
    // A pending game switch waits as well while paused.
    if (s.paused) return 1;

    // The switch happens before any of the frame runs, so no code of the old game is in the middle
    // of its update when it is unloaded.
    if (s.reset == 1) {
        char path[kDiskPathSize + kNameSize];
        const char* current = qv_getCurrentGame();
        // Another game is looked up under the disk path: "/disk" and "/Games/a" give
        // "/disk/Games/a". For the current game, fixpath gives the place it was loaded from.
        if (current == nullptr || strcmp(current, s.loadname) != 0) {
            snprintf(path, sizeof path, "%s%s", s.diskPath, s.loadname);
        } else {
            const char* mapped = fixpath(current);
            copyName(path, sizeof path, mapped != nullptr ? mapped : "");
        }
        // When fixpath finds nothing the path is empty; nothing is loaded then, but the request is
        // still dropped below.
        if (path[0] != '\0') {
            if (s.willLoad != nullptr) s.willLoad(path);
            if (sim_loadQVXAtPath(path) != 0) {
                // A failed load falls back to the launcher. path is overwritten, so didLoad hears
                // of the launcher while willLoad was told the game first asked for.
                snprintf(path, sizeof path, "%s%s", s.diskPath, QV_LAUNCHER_PATH);
                (void)sim_loadQVXAtPath(path);
            }
            if (s.didLoad != nullptr) s.didLoad(path);
        }
        // The load filled loadname again, so it is cleared here, after didLoad, which can still
        // read it.
        memset(s.loadname, 0, sizeof s.loadname);
        s.reset = 0;
    }

    latchButtonEvents();
    lua_opcount = 0;
    qvhost::SimSeams hooks = currentSeams();

    const int result = qv_update();
    if (result == 0) {
        const char* error = qv_getError();
        if (error != nullptr) {
            logErrorToConsole("Update error: %s", error);
            // Leaving here skips the timers, the frame rate and the frame count. A zero result
            // without an error text is no failure and goes on, only without the debug overlay.
            return 0;
        }
    } else if (s.debugOverlay && gameHasLua && L != nullptr && lua_isRunning() && !qv_isLocked()) {
        // sim_debugDraw resets the graphics context. Code that has yielded with a context pushed
        // still needs it when resumed, so the overlay is left out for such a frame.
        const bool contextPushed = hooks.graphicsContextActive != nullptr && hooks.graphicsContextActive() != 0;
        if (!contextPushed || !lua_yielded(L)) sim_debugDraw();
    }
    qv_updateTimers();
    update_fps();
    // Relaxed order is enough, as the reader takes only the number and no other data depends on
    // it. Paused and failed frames are not counted.
    if (std::atomic<uint64_t>* count = sharedFrameCount()) count->fetch_add(1, std::memory_order_relaxed);
    return 1;
}

void sim_debugDraw(void)
{
    SimState& s = sim();
    qvhost::SimSeams hooks = currentSeams();
    if (L == nullptr || !hasDebugDrawHandler(L)) return;

    resetGraphicsContext(L);
    // Off while the overlay is drawn and on again at the end, so that drawing here does not count
    // as a change to the game's picture.
    shouldMarkDisplayListDirty = 0;
    // Taken before the switch to the debug frame, so that whichever buffer Lua was using can be
    // put back.
    LCDFrameBuffer* saved = luaTarget();
    lua_setFrameBuffer(&s.debugFrame);
    LCD_clear(&s.debugFrame, kColorBlack);
    if (hooks.pushColor != nullptr) hooks.pushColor(kColorWhite);

    LCDFrameBuffer* game = LCD_currentFrameBuffer();
    // The overlay takes the game's drawing offset so that the same coordinates land on the same
    // pixels in both. A display list keeps its own copy, set below.
    s.debugFrame.drawState.offsetX = game->drawState.offsetX;
    s.debugFrame.drawState.offsetY = game->drawState.offsetY;
    if (s.debugFrame.displayList != nullptr)
        LCDDisplayList_setDrawingOffset(s.debugFrame.displayList, game->drawState.offsetX, game->drawState.offsetY);

    {
        // A debugDraw that runs past the frame limit is stopped, and the
        // game with it at the next frame, as after an update that did.
        struct Watch {
            Watch() { lua_beginFrameWatch(); }
            ~Watch() { (void)lua_endFrameWatch(); }
        } watch;
        if (lua_callEventHandler(L, "debugDraw", 0) != 0) {
            const char* error = qv_getError();
            logWarningToConsole("debugDraw failed: %s", error != nullptr ? error : "");
        }
        // Asked inside the block, while the watch is still on; its destructor ends it at the
        // closing brace.
        if (lua_frameOverran() != 0) {
            char text[64];
            qv_error(lua_frameLimitMessage(text, sizeof text));
        }
    }

    lua_setFrameBuffer(saved);
    if (hooks.popColor != nullptr) hooks.popColor();
    shouldMarkDisplayListDirty = 1;
    // L is tested again because the handler ran in between. Emptying the stack drops anything the
    // call left there, an error message included.
    if (L != nullptr) lua_settop(L, 0);
}

// Returns how many game rows were rendered; a nonzero all renders each row, changed or not.
int sim_render(int all)
{
    SimState& s = sim();
    if (s.display == nullptr) return 0;
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    int rows = 0;
    for (int row = 0; row < kSimRows; ++row) {
        if (all || LCD_rowUpdated(frame, row)) {
            LCD_renderRow(frame, row, s.display + row * kSimRowBytes);
            ++rows;
        }
    }
    // The debug frame is rendered whole each time, and its rows are not in the returned count.
    if (s.debugOverlay) {
        for (int row = 0; row < kSimRows; ++row)
            LCD_renderRow(&s.debugFrame, row, s.debugDisplay + row * kSimRowBytes);
    }
    // Swapped last, because the rows and their changed marks were read from the buffer that was
    // current until now.
    LCD_swapFrameBuffers();
    return rows;
}

// ---------------------------------------------------------------------------
// Pausing.

void sim_pause(int paused)
{
    SimState& s = sim();
    // Reduced to 0 or 1 so that the test below sees any two nonzero values as the same state.
    paused = paused != 0 ? 1 : 0;
    if (paused == s.paused) return;
    s.paused = paused;
    // The order is mirrored: qv_setGamePaused is called while the output is running both ways, so
    // anything in it that waits for the mixer's next block is not left hanging.
    if (paused) {
        qv_setGamePaused(1);
        runOutput(false);
    } else {
        runOutput(true);
        qv_setGamePaused(0);
    }
}

void SetPause(int bits)
{
    sim().pauseFlags |= bits;
    sim_pause(sim().pauseFlags != 0 ? 1 : 0);
}

void ClearPause(int bits)
{
    // Each bit is one reason to pause, and the game resumes only when the last is gone. With bits
    // 1 and 2 set, clearing 1 leaves 2 and the pause; clearing 2 then ends it.
    sim().pauseFlags &= ~bits;
    sim_pause(sim().pauseFlags != 0 ? 1 : 0);
}

// Reads the reasons alone, so a direct call of sim_pause does not show here.
int IsPaused(void) { return sim().pauseFlags != 0 ? 1 : 0; }
int HasPause(int bits) { return (sim().pauseFlags & bits) != 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Audio.

void sim_SDLAudioCallback(void*, uint8_t* stream, int length)
{
    SimState& s = sim();
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    // A stereo frame of 16-bit samples is 4 bytes, so 4096 bytes ask for 1024 frames.
    const int wanted = length / 4;
    const int volume = platform_getVolume();
    int done = 0;

    if (s.leftover > 0) {
        const int n = std::min(s.leftover, wanted);
        convertFrames(s.render, out, n, volume);
        // The leftover covers the whole request: with 200 left and 50 wanted, 150 move to the
        // front and no new block is mixed.
        if (n == wanted) {
            s.leftover -= n;
            memmove(s.render, s.render + 2 * n, size_t(s.leftover) * 2 * sizeof(int32_t));
            return;
        }
        done = n;
        s.leftover = 0;
    }

    // Whole blocks are mixed until the request is met. 600 frames with nothing left over take 256,
    // 256 and 88, and the other 168 wait for the next call.
    while (done < wanted) {
        SoundLib_update();
        handOverMicrophone();
        memset(s.render, 0, sizeof s.render);
        // The mixer runs even at volume 0, so the game's sounds keep advancing while muted. A zero
        // result means the block is silent.
        const int sounded = SoundLib_render(s.render, kBlockFrames);
        const int take = std::min(wanted - done, kBlockFrames);
        if (volume != 0 && sounded)
            convertFrames(s.render, out + 2 * done, take, volume);
        else
            memset(out + 2 * done, 0, size_t(take) * 2 * sizeof(int16_t));
        s.leftover = kBlockFrames - take;
        if (s.leftover > 0) {
            // A silent block leaves silence for the next call too.
            if (volume != 0 && sounded)
                memmove(s.render, s.render + 2 * take, size_t(s.leftover) * 2 * sizeof(int32_t));
            else
                memset(s.render, 0, size_t(s.leftover) * 2 * sizeof(int32_t));
        }
        done += take;
    }
}

void sim_SDLRecordCallback(void*, uint8_t* stream, int length)
{
    SimState& s = sim();
    const int count = length / 2;
    if (count <= 0) return;
    std::lock_guard<std::mutex> guard(s.micMutex);
    if (s.micCapacity < s.micHeld + count) {
        // Twice the incoming count is added so that not every callback reallocates. Callbacks of
        // 1024 samples with nothing taken out give 2048 at the first, which also holds the second,
        // and 4096 at the third.
        const int capacity = s.micHeld + 2 * count;
        auto* grown = static_cast<int16_t*>(realloc(s.mic, size_t(capacity) * sizeof(int16_t)));
        // A failed realloc leaves the old block intact, so the samples already held survive.
        if (grown == nullptr) return;  // these samples are dropped
        s.mic = grown;
        s.micCapacity = capacity;
    }
    memcpy(s.mic + s.micHeld, stream, size_t(count) * sizeof(int16_t));
    s.micHeld += count;
}

void sim_pauseRecord(int pause)
{
    SimState& s = sim();
    // The microphone is opened only when recording first starts, then stays open until shutdown.
    // After a failed open the id is still 0, and the next start tries again.
    if (pause == 0 && s.capture == 0) {
        SDL_AudioSpec want;
        SDL_zero(want);
        want.freq = 44100;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = 1024;
        want.callback = sim_SDLRecordCallback;
        SDL_AudioSpec have;
        s.capture = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    }
    if (pause == 0) {
        std::lock_guard<std::mutex> guard(s.micMutex);
        // Samples left from an earlier recording are dropped before the device runs again, so they
        // cannot open the new one.
        s.micHeld = 0;
    }
    if (s.capture != 0) SDL_PauseAudioDevice(s.capture, pause);
}

void sim_lockAudioCallbacks(int lock)
{
    // The devices a lock took are the ones its unlock gives back: a device
    // opened in between (the microphone, say) was never locked, and
    // unlocking it would release a mutex nobody holds.
    struct Held {
        SDL_AudioDeviceID output, capture;
    };
    static Held held[8];
    static int depth = 0;
    SimState& s = sim();
    if (lock) {
        const Held h = {s.output, s.capture};
        if (h.output != 0) SDL_LockAudioDevice(h.output);
        if (h.capture != 0) SDL_LockAudioDevice(h.capture);
        // Beyond eight nested locks the devices are no longer noted, but depth still counts, so
        // each unlock pairs with its lock. The matching unlock then goes by the devices open at
        // that time.
        if (depth < 8) held[depth] = h;
        ++depth;
    } else {
        // An unlock without a lock does nothing.
        if (depth == 0) return;
        --depth;
        const Held h = depth < 8 ? held[depth] : Held{s.output, s.capture};
        if (h.output != 0) SDL_UnlockAudioDevice(h.output);
        if (h.capture != 0) SDL_UnlockAudioDevice(h.capture);
    }
}

void sim_setVolume(int volume) { platform_setVolume(volume); }
int sim_getVolume(void) { return platform_getVolume(); }

// ---------------------------------------------------------------------------
// Game loading.

void sim_setDiskPath(const char* path)
{
    SimState& s = sim();
    // Load names begin with "/" and are joined straight onto this path, with no separator added.
    copyName(s.diskPath, sizeof s.diskPath, path != nullptr ? path : "");
    qv_setDiskPath(s.diskPath);
}

void sim_setDataPath(const char* path) { qv_setDataPath(path); }

int sim_loadQVXAtPath(const char* path)
{
    SimState& s = sim();
    sim_reset();
    if (path == nullptr) path = "";
    const size_t diskLength = strlen(s.diskPath);
    // A path under the disk loads with the disk as root: "/disk/Games/a" with disk path "/disk"
    // becomes the load name "/Games/a". With no disk path set, this branch is never taken.
    if (diskLength > 0 && strncmp(path, s.diskPath, diskLength) == 0) {
        qv_setRootPath(s.diskPath);
        copyName(s.loadname, sizeof s.loadname, path + diskLength);
        return qv_loadQVX(s.loadname, nullptr);
    }
    // A folder elsewhere on the host: its own name is the load name and the
    // folder is the game's root.
    size_t length = strlen(path);
    // One closing slash is ignored when the last part is cut out: "/home/u/demo/" gives "demo".
    // For "/" alone the load name ends up empty.
    if (length > 1 && path[length - 1] == '/') --length;
    size_t start = length;
    while (start > 0 && path[start - 1] != '/') --start;
    const size_t n = std::min<size_t>(length - start, kNameSize - 1);
    memcpy(s.loadname, path + start, n);
    s.loadname[n] = '\0';
    qv_setRootPath(path);
    // The folder itself is the root here, so the game to load is "/".
    return qv_loadQVX("/", nullptr);
}

void switchToGame(const char* path, const char* launchArgs)
{
    // Only notes the switch, so code of the running frame can call this without being unloaded
    // beneath itself. A second call before the switch replaces the first.
    SimState& s = sim();
    if (path == nullptr) path = "";
    if (path[0] == '/')
        copyName(s.loadname, sizeof s.loadname, path);
    else {
        // A load name needs its leading slash, so "Games/a" is stored as "/Games/a", one byte
        // shorter at most than a name that brought its own.
        s.loadname[0] = '/';
        copyName(s.loadname + 1, sizeof s.loadname - 1, path);
    }
    qv_setLaunchArgs(launchArgs);
    s.reset = 1;
}

const char* getLoadname(void) { return sim().loadname; }
void sim_setWillLoadQVXCallback(SimLoadCallback callback) { sim().willLoad = callback; }
void sim_setDidLoadQVXCallback(SimLoadCallback callback) { sim().didLoad = callback; }

int qv_isSystemGame(void)
{
    const char* game = qv_getCurrentGame();
    // No game at all counts as a system game. The eight characters compared include the closing
    // slash, so "/Systems/a" does not match.
    return game == nullptr || strncmp(game, "/System/", 8) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Input.

void sim_handleButton(int button, int down)
{
    if (sim().paused) return;
    if (down)
        buttonDown(uint32_t(button));
    else
        buttonUp(uint32_t(button));
}

void sim_handleKey(int key, int down)
{
    // The range is checked first because isprint is defined only for EOF and values that fit an
    // unsigned char.
    if (key == 0 || key > 254 || key < 0 || sim().paused) return;
    if (!isprint(key)) return;
    const char c = static_cast<char>(static_cast<signed char>(key));
    if (down)
        qv_keyPressed(c);
    else
        qv_keyReleased(c);
}

int sim_deviceCodeToButton(int letter, int* button)
{
    // An unknown letter returns 0 and leaves *button untouched. Small letters are unknown too. A
    // null button just asks whether the letter is known.
    int bit;
    switch (letter) {
    case 'A': bit = kButtonA; break;
    case 'B': bit = kButtonB; break;
    case 'D': bit = kButtonDown; break;
    case 'L': bit = kButtonLeft; break;
    case 'M': bit = kButtonMenu; break;
    case 'R': bit = kButtonRight; break;
    case 'U': bit = kButtonUp; break;
    default: return 0;
    }
    if (button != nullptr) *button = bit;
    return 1;
}

int sim_isButtonDown(int button) { return buttonIsDown(uint32_t(button)); }
void sim_setCrankPosition(float degrees) { setCrankPosition(degrees); }
float sim_crankPosition(void) { return crankPosition(); }
void sim_setCrankDocked(int docked) { setCrankDocked(docked); }
int sim_isCrankDocked(void) { return crankDocked(); }

void sim_setAccelerometer(float x, float y, float z)
{
    // Turns the reading back into the device's own axes: at rotation 1, (0.2, 0.9) becomes (0.9,
    // -0.2). z is the axis of the turn and stays as it is.
    float rx = x, ry = y;
    switch (sim().rotation) {
    case 1: rx = y, ry = -x; break;
    case 2: rx = -x, ry = -y; break;
    case 3: rx = -y, ry = x; break;
    default: break;
    }
    setAccelerometer(rx, ry, z);
}

int sim_isAccelerometerRunning(void) { return accelerometerIsRunning(); }

// ---------------------------------------------------------------------------
// Display.

uint8_t* sim_getFrameBuffer(void) { return sim().display; }
uint8_t* sim_getDebugBuffer1bit(void) { return sim().debugDisplay; }

LCDFrameBuffer* sim_getDebugBuffer(void)
{
    SimState& s = sim();
    // Only scale and offsets follow the game, so the overlay lies over its picture; the debug
    // frame's other display bits are kept.
    const uint32_t fields = kDisplayScaleMask | kDisplayOffsetYMask | kDisplayOffsetXMask;
    const LCDDisplayState game = LCD_currentFrameBuffer()->displayState;
    s.debugFrame.displayState = (s.debugFrame.displayState & ~fields) | (game & fields);
    return &s.debugFrame;
}

uint8_t* sim_getUpdateBuffer(void) { return sim().updateMap.bitmap()->data; }
uint8_t* sim_getSpriteRectsBuffer(void) { return sim().spriteRects.bitmap()->data; }

void sim_rotate(int forward)
{
    SimState& s = sim();
    // Adding 3 is one step back without going negative: from 0 it gives 3, where -1 % 4 would give
    // -1.
    s.rotation = (s.rotation + (forward ? 1 : 3)) % 4;
    updateDimensions();
}

void sim_setRotation(int rotation)
{
    // Wraps any number into 0 to 3: 5 becomes 1 and -1 becomes 3.
    sim().rotation = rotation & 3;
    updateDimensions();
}

int sim_getRotation(void) { return sim().rotation; }

void sim_getRotatedDimensions(int* width, int* height)
{
    if (width != nullptr) *width = sim().width;
    if (height != nullptr) *height = sim().height;
}

int sim_getDisplayScale(void) { return LCDDisplayState_scale(luaTarget()->displayState); }

void sim_getDisplayOffset(int* x, int* y)
{
    const LCDDisplayState state = luaTarget()->displayState;
    if (x != nullptr) *x = LCDDisplayState_offsetX(state);
    if (y != nullptr) *y = LCDDisplayState_offsetY(state);
}

void sim_setEmulateColors(int flag) { sim().emulateColors = flag; }
int sim_getEmulateColors(void) { return sim().emulateColors; }
void sim_setEnableDebugOverlay(int flag) { sim().debugOverlay = flag; }
int sim_getEnableDebugOverlay(void) { return sim().debugOverlay; }
void sim_setHighlightUpdates(int flag) { sim().highlightUpdates = flag; }
int sim_getHighlightUpdates(void) { return sim().highlightUpdates; }
void sim_setShowCollisions(int flag) { sim().showCollisions = flag; }
int sim_getShowCollisions(void) { return sim().showCollisions; }

uint32_t sim_getDebugDrawColor(void)
{
    const float* c = debugColor();
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        // Game-set values outside 0..1 must not overflow the conversion.
        const float v = std::clamp(c[i], 0.0f, 1.0f) * 255.0f;
        // The first component goes into the lowest byte. The colour sim_reset sets, 1, 0, 0, 0.5,
        // packs to 0x7F0000FF, as 127.5 is cut to 127.
        packed |= (uint32_t(v) & 0xFFu) << (8 * i);
    }
    return packed;
}

uint32_t sim_getUpdateDrawColor(void) { return 0x880088ffu; }
uint32_t sim_getSpriteRectColor(void) { return 0x88ef1bfbu; }

// Each call clears the debug frame and points Lua at it. Unlike sim_debugDraw it does not put the
// earlier target back, so Lua keeps drawing there until another is set.
LCDBitmap* qv_getDebugBitmap(void)
{
    LCDFrameBuffer* debug = sim_getDebugBuffer();
    lua_setFrameBuffer(debug);
    LCD_clear(debug, kColorBlack);
    LCDFrameBuffer* game = LCD_currentFrameBuffer();
    debug->drawState.offsetX = game->drawState.offsetX;
    debug->drawState.offsetY = game->drawState.offsetY;
    if (debug->displayList != nullptr)
        LCDDisplayList_setDrawingOffset(debug->displayList, game->drawState.offsetX, game->drawState.offsetY);
    return debug->bitmap;
}

}  // extern "C"
