/*
 * Runs the game one frame at a time and keeps the state around it: lock, pause, errors, frame rate
 * and collection time. qv_update wraps stepFrame in a time watch and a catch for Lua panics.
 * stepFrame samples charger and crank, lets the menu or a modal screen take the frame, runs the
 * runloop callbacks and the game's update function, then gives the Lua collector what is left of
 * the frame. Locking and sleep set the game's picture and drawing state aside until unlock, and
 * notifyGame carries such events to both C and Lua games.
 */
#include "system/quorvane.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "api/gameapi.h"
#include "api/lifecycle_hooks.h"
#include "api/system_calls.h"
#include "audio/audio.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/util.h"
#include "gfx/bitmap.h"
#include "gfx/framebuffer.h"
#include "gfx/lcd.h"
#include "gfx/lcd_text.h"
#include "lua/gamepanic.h"
#include "platform/platform.h"
#include "system/account.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "system/lifecycle_state.h"
#include "system/localization.h"
#include "system/settings.h"
#include "system/sysscreens.h"

extern "C" {
// The built-in assets module's low-power icon (a plain bitmap record) and
// frame-rate font. Weak references: both addresses are null while that
// module is not linked in, and the dialog then has no icon and the
// frame-rate box no digits.
extern uint8_t lowpower_icon_data[] __attribute__((weak));
extern LCDFont* fps_font __attribute__((weak));

}

namespace qvlife {
QVUpdateFunction updateFunction = nullptr;
void* updateUserdata = nullptr;
QVModalCallback modalCallback = nullptr;
uint8_t isLocked = 0;
int32_t isPaused = 0;
uint8_t shouldCollectGarbage = 1;
float crankangle = 0.0f;
float lastcrankangle = 0.0f;
void (*serialcb)(const char* text) = nullptr;
}  // namespace qvlife

using namespace qvlife;

namespace {

// The system sounds the frame step plays, by index.
constexpr int kSoundCrankTakenOut = 20;
constexpr int kSoundCrankPutAway = 21;
constexpr int kSoundChargerPluggedIn = 22;
constexpr int kSoundChargerUnplugged = 23;

const char* const kOutOfMemory = "Out of memory";

// Cleared when a lock begins and read right after the game's lock event, so qv_abortLock has an
// effect only when called from that event's handlers.
uint8_t abortLock = 0;
uint32_t msPauseTime = 0;
float usPauseTime = 0.0f;
// The mixer plays this empty channel while the game is paused, so the
// game's sounds fall silent. Outside the game heap: it outlives a load.
SoundChannel pauseChannel;
LCDBitmap* savedFrame = nullptr;
LCDState unlockedDisplayState;
LCDFrameBuffer* lockedFrameBuffer = nullptr;  // whose state unlockedDisplayState holds

int32_t minimumGCtime = 1;
float gcScalingMin = 0.0f;
float gcScalingMax = 1.0f;
// The collector's deadline in milliseconds, set by qv_collectgarbage and read by testtime.
uint32_t targettime = 0;
// Read by the profiler's sampler thread while the main loop steps the collector.
std::atomic<int32_t> isCollectingGarbage{0};

int32_t wasPlugged = -1;
int32_t wasDocked = -1;

float sRefreshRate = 30.0f;

// A ring of the last 30 frame intervals in milliseconds; tickSum is kept equal to their sum, so
// the average needs no loop.
int32_t tickList[30];
int tickIndex = 0;
int32_t tickSum = 0;
uint32_t lt = 0;

QVPrintCallback printCallback = nullptr;
void* printUserdata = nullptr;

uint8_t showingLowPowerWarning = 0;
const char* yieldError = nullptr;

// Pauses nest, and only the steps from 0 to 1 and from 1 to 0 do any work. The clocks are set back
// on the last step down, so the game never sees the paused time: paused at 5000 ms and resumed 20
// seconds later, it reads 5000 again. A step down at level 0 is ignored, which keeps the channel
// push and pop paired.
void pauseStep(int up)
{
    if (up) {
        if (isPaused++ == 0) {
            msPauseTime = qv_getCurrentTimeMillis();
            usPauseTime = qv_getCounterTime();
            SoundChannel_init(&pauseChannel);
            SoundLib_pushChannel(&pauseChannel);
            saveButtonState();
        }
    } else if (isPaused > 0) {
        if (--isPaused == 0) {
            SoundLib_popChannel();
            qv_setCurrentTimeMillis(msPauseTime);
            qv_setCounterTime(usPauseTime);
            restoreButtonState();
        }
    }
}

// Keeps the last shown frame and the game's drawing state for the screens
// that take over (lock screen, sleep).
void saveScreen()
{
    // A frame still held from an earlier save would leak if it were only overwritten.
    if (savedFrame != nullptr) freeLCDBitmap(savedFrame);
    savedFrame = LCDBitmap_copy(LCD_displayFrameBuffer()->bitmap);
    lockedFrameBuffer = currentFrameBuffer();
    if (lockedFrameBuffer == nullptr) lockedFrameBuffer = LCD_currentFrameBuffer();
    LCD_getState(lockedFrameBuffer, &unlockedDisplayState);
    LCD_resetState(lockedFrameBuffer);
}

// Gives the game its drawing state and its last frame back.
void restoreScreen()
{
    // Both parts are optional, so a call with nothing saved, as after forgetSavedScreen, does
    // nothing.
    if (lockedFrameBuffer != nullptr) {
        LCD_restoreState(lockedFrameBuffer, &unlockedDisplayState);
        lockedFrameBuffer = nullptr;
    }
    if (savedFrame != nullptr) {
        LCD_drawBitmap(LCD_currentFrameBuffer(), savedFrame, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        // The picture goes into both buffers, so the one shown and the one being drawn match
        // again.
        LCD_drawBitmap(LCD_displayFrameBuffer(), savedFrame, 0, 0, kDrawModeCopy, kImageUnflipped, 1);
        freeLCDBitmap(savedFrame);
        savedFrame = nullptr;
    }
}

// The collector's stepwhile hook gets this as its condition: 1 while the deadline has not been
// reached.
int testtime(void) { return qv_getCurrentTimeMillis() < targettime ? 1 : 0; }

void lowPowerCallback(void*)
{
    // One dialog at a time: later callbacks are ignored until qv_setIsShowingLowPowerWarning
    // clears the flag.
    if (showingLowPowerWarning) return;
    showingLowPowerWarning = 1;
    LCDBitmap* icon = reinterpret_cast<LCDBitmap*>(lowpower_icon_data);
    if (qv_getSystemLanguage() == kLanguageJapanese)
        qv_showSystemDialog("10%のバッテリー残量", "Quorvaneは間も無くシャットダウンします。充電してください。",
                            icon);
    else
        qv_showSystemDialog("10% Battery", "Quorvane is low on power and will shut down soon. Please plug in to charge.",
                            icon);
}

void renameIgnoringFailure(const char* from, const char* to) { (void)sd_rename(from, to); }

// Older devices kept the system's data files under "/Data/"; they now live
// in "/System/Data/".
void moveSystemDataFiles()
{
    // The old settings file marks a device that has not been moved yet; without it nothing is
    // touched.
    if (sd_stat("/Data/global.settings", nullptr) != 0) return;
    (void)sd_mkdir("/System/Data");
    renameIgnoringFailure("/Data/global.settings", "/System/Data/global.settings");
    // Each file is moved out before its old folder goes, because the delete takes the whole
    // folder.
    renameIgnoringFailure("/Data/" QV_LAUNCHER_BUNDLE_ID "/prefs.json", "/System/Data/launcherprefs.json");
    (void)sd_delete("/Data/" QV_LAUNCHER_BUNDLE_ID, kSDDeleteRecursive | kSDDeleteRaw);
    renameIgnoringFailure("/Data/" QV_SYSTEM_BUNDLE_ID "/games.json", "/System/Data/games.json");
    (void)sd_delete("/Data/" QV_SYSTEM_BUNDLE_ID, kSDDeleteRecursive | kSDDeleteRaw);
    renameIgnoringFailure("/Data/" QV_SETTINGS_BUNDLE_ID "/cachedAccountInfo.json", QV_ACCOUNT_INFO_PATH);
    (void)sd_delete("/Data/" QV_SETTINGS_BUNDLE_ID, kSDDeleteRecursive | kSDDeleteRaw);
}

void mirrorNotification(intptr_t connected)
{
    if (connected)
        notifyGame(kEventMirrorStarted, 0, "mirrorStarted");
    else
        notifyGame(kEventMirrorEnded, 0, "mirrorEnded");
}

}  // namespace

namespace {
QVLuaHooks luaHooks;
}  // namespace

namespace qvlife {

// Drops the pointers without freeing the bitmap, so it fits only where that memory is reclaimed as
// a whole. Use restoreScreen to give the frame back and free it.
void forgetSavedScreen()
{
    savedFrame = nullptr;
    lockedFrameBuffer = nullptr;
    abortLock = 0;
}

// The C handler hears the event first, then Lua. A null luaEvent reaches only the C handler. The
// Lua handler gets a time watch of its own, and overrunning it sets the game's error.
void notifyGame(int event, uint32_t arg, const char* luaEvent)
{
    if (capi_handler != nullptr) capi_handler((void*)qv_capi, event, arg);
    if (L != nullptr && luaEvent != nullptr) {
        FrameWatch watch;
        lua_callEventHandler(L, luaEvent, 0);
        (void)stopOverrunGame();
    }
}

bool stopOverrunGame()
{
    if (!lua_frameOverran()) return false;
    char text[64];
    lua_frameLimitMessage(text, sizeof text);
    // An error that already contains the limit message, perhaps with more detail around it, is
    // kept instead of being replaced by the bare text.
    if (qv_err == nullptr || strstr(qv_err, text) == nullptr) qv_error(text);
    return true;
}

}  // namespace qvlife

extern "C" {

// The table is copied, so the caller's may be temporary. Null clears every hook, which is why each
// use tests its hook first.
void qv_setLuaHooks(const QVLuaHooks* hooks) { luaHooks = hooks != nullptr ? *hooks : QVLuaHooks{}; }
const QVLuaHooks* qv_getLuaHooks(void) { return &luaHooks; }

int quorvane_init(void)
{
    wasPlugged = -1;  // no state seen yet: the first frame plays no sound
    wasDocked = -1;
    LCD_init();
    registerPlatform();
    initSystemAssets();
    capi_gfx_setFrameBuffer(LCD_currentFrameBuffer());
    lua_setFrameBuffer(LCD_currentFrameBuffer());
    sd_setWorkingPath("/System/");
    (void)sd_delete("/System/tmp", kSDDeleteRecursive | kSDDeleteRaw);
    moveSystemDataFiles();
    qv_loadSettings();
    // Passes the loaded volume through the setter, so it has to follow qv_loadSettings.
    qv_setVolume(qv_getVolume());
    SoundLib_init();
    qv_loadPlayerId();
    qv_moveLegacyTokenFile();
    const char* folders[] = {"/Data", "/Games", "/Screenshots", "/Shared"};
    for (const char* folder : folders) (void)sd_mkdir(folder);
    qv_registerLowPowerCallback(lowPowerCallback, nullptr);
    return 1;
}

static int stepFrame(void)
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    LCD_clearUpdateMap(frame);
    LCD_clearSpriteCollideRectsMap(frame);

    if (isLocked == 1) {
        updateClock();
        return 1;
    }

    // Taken before the menu and the game run, so that their time counts against the collection
    // budget below.
    const uint32_t start = qv_getCurrentTimeMillis();
    const QVLuaHooks* lua = qv_getLuaHooks();
    // Clears values left on the Lua stack by the last frame. A yielded state is left alone, since
    // its stack is still needed to resume.
    if (L != nullptr && !lua_yielded(L) && lua->settop != nullptr) lua->settop(L, 0);

    const float angle = crankPosition();

    const int32_t status = qv_getChargingStatus() & 6;
    // Both sounds need a known earlier state: -1 is neither 0 nor above 0, so the first frame
    // stays silent. The crank test below works the same way.
    if (status != 0 && wasPlugged == 0)
        qv_playSystemSound(kSoundChargerPluggedIn);
    else if (status == 0 && wasPlugged > 0)
        qv_playSystemSound(kSoundChargerUnplugged);
    wasPlugged = status;

    const int32_t docked = crankDocked();
    if (docked && wasDocked == 0)
        qv_playSystemSound(kSoundCrankPutAway);
    else if (!docked && wasDocked > 0)
        qv_playSystemSound(kSoundCrankTakenOut);
    wasDocked = docked;

    lastcrankangle = crankangle;
    // A flipped crank is mirrored and turned by half a circle, staying within 0 to 360: 30 becomes
    // 150, 180 becomes 0 and 200 becomes 340.
    if (flipCrank)
        crankangle = angle <= 180.0f ? 180.0f - angle : 540.0f - angle;
    else
        crankangle = angle;

    // The menu or a modal screen can take the frame, and the game's update is then skipped. The
    // crank and charger are already sampled, so no change is missed meanwhile.
    if (qv_updateMenu() != 0) return qv_err != nullptr ? 0 : 1;
    if (modalCallback != nullptr && modalCallback() != 0) return qv_err != nullptr ? 0 : 1;

    framestart = qv_getCounterTime();
    LCD_clearClipRect(frame);
    lua_setFrameBuffer(frame);
    frameCount += 1;
    qv_checkHeadphoneChange();
    callRunloopCallbacks();

    // Tested after the callbacks because one of them may have set an error or removed the update
    // function.
    if (qv_err != nullptr || updateFunction == nullptr) return 0;
    if (capi_handler != nullptr) capi_gfx_resetContext();
    // Button callbacks run here only for an update function other than updateLua; a nonzero result
    // ends the frame before the update.
    if (updateFunction != updateLua && callButtonCallbacks() != 0) return 0;

    const int result = updateFunction(updateUserdata);

    if (capi_handler != nullptr) capi_gfx_resetContext();
    frametime = qv_getCounterTime() - framestart;

    // Collection follows only a normal frame of a game with a Lua state.
    if (result != 1 || L == nullptr || shouldCollectGarbage == 0) return result;

    // The budget is what is left of the frame: at 50 frames a second a frame has 20 ms, so 12 ms
    // used leave 8. With a rate of 0 it stays 0, and qv_collectgarbage falls back to its minimum
    // time.
    int budget = 0;
    const float rate = getRefreshRate();
    if (rate > 0.0f) {
        const float now = float(qv_getCurrentTimeMillis());
        const float left = 1000.0f / rate + float(start) - now;
        // A tiny rate must not overflow the conversion.
        budget = left >= 2147483520.0f ? INT32_MAX : left <= -2147483520.0f ? INT32_MIN : int(left);
    }
    qv_collectgarbage(L, budget);
    return 1;
}

int qv_update(void)
{
    // Covers the whole step, menu and callbacks included; an overrun turns the result into 0.
    FrameWatch watch;
    try {
        const int result = stepFrame();
        return stopOverrunGame() ? 0 : result;
    } catch (const LuaGamePanic&) {
        // A Lua error that no protected call caught: the game's state is
        // finished. Its error stands, so no update runs again, and the state
        // is never touched again; the next load resets the heap it lives in.
        const char* text = lua_gamepanicmessage();
        qv_error(text != nullptr ? text : "unprotected error in Lua code");
        L = nullptr;
        return 0;
    }
}

void qv_setLocked(int flag)
{
    if (flag) {
        if (isLocked) return;  // a second lock would keep a second frame and pause twice
        abortLock = 0;
        LCD_swapFrameBuffers();
        // Saved before the event, so a lock handler can draw its own picture on a reset drawing
        // state without losing the game's.
        saveScreen();
        notifyGame(kEventLock, 0, "deviceWillLock");
        // An aborted lock undoes only the save. The pause has not begun yet, so there is no
        // pauseStep to reverse.
        if (abortLock == 1) {
            restoreScreen();
            abortLock = 0;
            return;
        }
        // Flushes waiting callbacks now, because a locked frame returns before it reaches them.
        // Unlocking runs those queued in the meantime.
        callRunloopCallbacks();
        isLocked = 1;
        pauseStep(1);
    } else {
        if (!isLocked) return;  // nothing was saved to give back
        // Clocks, buttons, picture and drawing state come back before the event, so the unlock
        // handler already works in the game's own state. After a sleep that did not pause, the
        // step down finds level 0 and does nothing.
        pauseStep(0);
        restoreScreen();
        isLocked = 0;
        notifyGame(kEventUnlock, 0, "deviceDidUnlock");
        unsetLEDState(kQVLEDNewGame | kQVLEDCatalogUpdate);
        callRunloopCallbacks();
    }
}

void qv_abortLock(void) { abortLock = 1; }
void qv_toggleLocked(void) { qv_setLocked(isLocked ^ 1); }
int qv_isLocked(void) { return isLocked; }

void qv_setGamePaused(int flag) { pauseStep(flag != 0); }

void qv_setGamePausedAndNotify(int flag)
{
    // At the outermost level both handlers run with the game's own clock: resume is announced
    // after the clocks are set back, pause before they are saved.
    if (flag == 0) {
        pauseStep(0);
        notifyGame(kEventResume, 0, "gameWillResume");
    } else {
        notifyGame(kEventPause, 0, "gameWillPause");
        pauseStep(1);
    }
}

int qv_getPauseLevel(void) { return isPaused; }

int qv_isCollectingGarbage(void) { return isCollectingGarbage.load(std::memory_order_relaxed); }

void qv_deviceWillSleep(void)
{
    // Asleep while locked: the game's frame and state are saved already.
    if (!isLocked) saveScreen();
    notifyGame(kEventLowPower, 0, "deviceWillSleep");
    if (showingLowPowerWarning) qv_closeSystemDialog(0);
    // From here frames only update the clock, until qv_setLocked(0) restores the screen.
    isLocked = 1;
}

void quorvane_restart(void)
{
    // Settings are written out before the running game is replaced.
    qv_flushSettings();
    switchToGame(QV_LAUNCHER_PATH, nullptr);
    isPaused = 0;
}

int qv_applicationWillTerminate(void)
{
    notifyGame(kEventTerminate, 0, "gameWillTerminate");
    return 1;
}

// The event is queued and reaches the game when the runloop callbacks next run, not inside this
// call.
void qv_notifyStreamConnected(int connected) { addRunloopIntCallback(mirrorNotification, connected ? 1 : 0); }

void qv_setUpdateCallback(QVUpdateFunction function, void* userdata)
{
    updateFunction = function;
    updateUserdata = userdata;
}

QVModalCallback qv_setModalCallback(QVModalCallback callback)
{
    QVModalCallback previous = modalCallback;
    modalCallback = callback;
    // Returned so that a screen opened over another can put the earlier callback back when it
    // closes.
    return previous;
}

void qv_error(const char* text)
{
    if (text == nullptr) {
        qv_err = nullptr;
        return;
    }
    // Copied because the text may live in a short-lived buffer, such as the local array in
    // stopOverrunGame.
    const char* copy = qv_strdup(text);
    qv_err = copy != nullptr ? copy : kOutOfMemory;  // an error is never lost to a full heap
}

// Takes the message from the top of the Lua stack. When there is no state, hook or text to read,
// it clears the current error instead of keeping the old one.
void qv_saveLuaError(void)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    const char* text = nullptr;
    if (L != nullptr && lua->gettop != nullptr && lua->tolstring != nullptr && lua->gettop(L) > 0)
        text = lua->tolstring(L, -1, nullptr);
    if (text == nullptr) {
        qv_err = nullptr;
        return;
    }
    qv_error(text);
}

const char* qv_getError(void) { return qv_err; }

void tx_setPrintCallback(QVPrintCallback callback, void* userdata)
{
    printCallback = callback;
    printUserdata = userdata;
}

QVPrintCallback tx_getPrintCallback(void) { return printCallback; }

void tx_log(const char* text)
{
    if (printCallback != nullptr) printCallback(text, printUserdata);
}

// A negative rate means the default, so -1 gives 30. Rates above 50 are cut to 50, and 0 is kept
// as it is, which leaves no frame length to derive a collection budget from.
void setRefreshRate(float rate)
{
    if (rate < 0.0f)
        sRefreshRate = 30.0f;
    else if (rate > 50.0f)
        sRefreshRate = 50.0f;
    else
        sRefreshRate = rate;
}

float getRefreshRate(void) { return sRefreshRate; }
void resetRefreshRate(void) { sRefreshRate = 30.0f; }

void update_fps(void)
{
    const uint32_t now = qv_getCurrentTimeMillis();
    const int32_t d = int32_t(now - lt);
    lt = now;
    // Wrapping arithmetic: a clock set back gives one odd interval, not an overflow.
    tickSum = int32_t(uint32_t(tickSum) + uint32_t(d) - uint32_t(tickList[tickIndex]));
    // Takes the slot of the oldest interval, whose value has just been subtracted from the sum.
    tickList[tickIndex] = d;
    tickIndex = tickIndex == 29 ? 0 : tickIndex + 1;
}

// Thirty intervals of 20 ms sum to 600, which gives 50. Until the ring has filled, its zero
// entries make the rate read too high: ten such intervals sum to 200 and give 150.
float get_fps(void)
{
    if (tickSum == 0) return 0.0f;
    return float(1000.0 / (tickSum / 30.0));
}

void draw_fps(int x, int y)
{
    const double avg = tickSum / 30.0;
    const int v = avg == 0.0 ? 0 : int(floor(1000.0 / avg + 0.5));
    // Capped at 99 to fit the two digits of the buffer.
    const int n = v < 99 ? v : 99;
    char text[3];
    text[0] = n < 10 ? ' ' : char('0' + n / 10);
    text[1] = char('0' + n % 10);
    text[2] = '\0';
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    // Takes the game's drawing offset out, so the box stays at the same place on the screen while
    // the game scrolls.
    const int bx = x - frame->drawState.offsetX;
    const int by = y - frame->drawState.offsetY;
    LCD_fillRect(frame, bx, by, 15, 12, kColorWhite);
    // The address is tested first: with the weak symbol absent, reading the variable itself would
    // go through a null address.
    LCDFont* font = &fps_font != nullptr ? fps_font : nullptr;
    if (font != nullptr) LCD_drawText(frame, font, text, 2, kASCIIEncoding, bx + 1, by + 1, kDrawModeCopy, 0, 0);
}

void qv_setCollectsGarbage(int flag) { shouldCollectGarbage = uint8_t(flag); }
void qv_setMinimumLuaGCTime(int ms) { minimumGCtime = ms; }
void qv_setGCScaling(float min, float max)
{
    gcScalingMin = min;
    gcScalingMax = max;
}

// Runs the collector for a time that grows with memory use. Below gcScalingMin it gets the
// minimum, from gcScalingMax on the full budget, and between them a linear share. With a minimum
// of 1 ms, scaling from 0 to 1, a budget of 9 ms and half the pool used, that is 0.5 * 8 + 1 = 5
// ms.
void qv_collectgarbage(struct lua_State* state, int budget)
{
    const float t0 = qv_getCounterTime();
    const uint32_t now = qv_getCurrentTimeMillis();
    int32_t time;
    // The minimum is granted even when the frame has less time left or is already late, so
    // collection still advances under load.
    if (budget <= minimumGCtime) {
        time = minimumGCtime;
    } else if (gcScalingMax <= 0.0f) {
        time = budget;
    } else {
        int32_t used = 0, pool = 0;
        qv_getMemoryUsed(&used, &pool);
        // Without a pool size there is no ratio to divide out, so the whole budget is used.
        if (pool <= 0) {
            time = budget;
        } else {
            // The scaled branch below is reached only with the ratio at or above gcScalingMin and
            // below gcScalingMax, so its divisor cannot be zero.
            const float ratio = float(used) / float(pool);
            if (ratio < gcScalingMin)
                time = minimumGCtime;
            else if (ratio >= gcScalingMax)
                time = budget;
            else
                time = int32_t((ratio - gcScalingMin) * float(budget - minimumGCtime) / (gcScalingMax - gcScalingMin) +
                               float(minimumGCtime));
        }
    }
    if (time < 0) time = 0;  // a negative minimum must not wrap into a huge deadline
    targettime = now + uint32_t(time);
    const QVLuaHooks* lua = qv_getLuaHooks();
    isCollectingGarbage.store(1, std::memory_order_relaxed);
    if (state != nullptr && lua->stepwhile != nullptr) lua->stepwhile(state, testtime);
    isCollectingGarbage.store(0, std::memory_order_relaxed);
    gctime = qv_getCounterTime() - t0;
}

int qv_isShowingLowPowerWarning(void) { return showingLowPowerWarning; }
void qv_setIsShowingLowPowerWarning(int flag) { showingLowPowerWarning = uint8_t(flag); }
void qv_setMessageForYieldError(const char* text) { yieldError = text; }
const char* qv_getMessageForYieldError(void) { return yieldError; }

}
