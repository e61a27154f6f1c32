#include "system/gameload.h"

#include <stdlib.h>
#include <string.h>

#include "api/datafile.h"
#include "api/gameapi.h"
#include "api/lifecycle_hooks.h"
#include "api/system_calls.h"
#include "audio/audio.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "base/system_reads.h"
#include "base/timer.h"
#include "base/util.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "net/gamelibrary/downloads.h"
#include "net/net.h"
#include "platform/platform.h"
#include "system/access.h"
#include "system/buttons.h"
#include "system/lifecycle_state.h"
#include "system/localization.h"
#include "system/quorvane.h"
#include "system/settings.h"
#include "system/sysscreens.h"

using namespace qvlife;

namespace {

const int kLuaTypeString = 4;
const int kLuaMultipleResults = -1;

// Facts of the running game: host heap, so they outlive the game heap.
char* gamePath = nullptr;
char* bundleID = nullptr;
char* gameName = nullptr;
char* bundleVersion = nullptr;
char* buildNumber = nullptr;
char* launchArgs = nullptr;

// What the metadata file gave for this load.
struct MetadataValues {
    char* menuTitleFont = nullptr;
    char* menuMessageFont = nullptr;
    bool bundleIDFromMetadata = false;
};

void replaceHostText(char** field, const char* value, size_t length)
{
    free(*field);
    *field = strndup(value, length);
}

void freeHostText(char** field)
{
    free(*field);
    *field = nullptr;
}

// A key counts as a known name when it matches the name's first keyLength
// characters (so a leading part of a name, the empty key too, selects it).
bool keyMatches(const char* key, int keyLength, const char* name, bool ignoreCase)
{
    const size_t n = strlen(name);
    if (size_t(keyLength) > n) return false;
    for (int i = 0; i < keyLength; ++i) {
        char a = key[i];
        char b = name[i];
        if (ignoreCase) {
            if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        }
        if (a != b) return false;
    }
    return true;
}

int32_t leadingNumber(const char* value, int length)
{
    int32_t n = 0;
    for (int i = 0; i < length && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        if (n > (INT32_MAX - digit) / 10) return INT32_MAX;
        n = n * 10 + digit;
    }
    return n;
}

int readmetadata(const char* key, int keyLength, const char* value, int valueLength, void* context)
{
    auto* values = static_cast<MetadataValues*>(context);
    const size_t length = size_t(valueLength);
    if (keyMatches(key, keyLength, "name", false)) {
        replaceHostText(&gameName, value, length);
    } else if (keyMatches(key, keyLength, "bundleID", true)) {
        replaceHostText(&bundleID, value, length);
        values->bundleIDFromMetadata = true;
    } else if (keyMatches(key, keyLength, "qvxversion", false)) {
        qvxversion = leadingNumber(value, valueLength);
    } else if (keyMatches(key, keyLength, "buildNumber", true)) {
        replaceHostText(&buildNumber, value, length);
    } else if (keyMatches(key, keyLength, "version", false)) {
        replaceHostText(&bundleVersion, value, length);
    } else if (keyMatches(key, keyLength, "menuTitleFont", false)) {
        replaceHostText(&values->menuTitleFont, value, length);
    } else if (keyMatches(key, keyLength, "menuMessageFont", false)) {
        replaceHostText(&values->menuMessageFont, value, length);
    }
    return 1;
}

// The bundle id of a bundle whose metadata names none: the bundle folder's
// name without ".qvx"; for a bundle outside the disk (path "/"), the name of
// the host folder the file system is rooted at.
char* bundleIDFromPath(const char* path)
{
    size_t len = strlen(path);
    if (len > 0 && path[len - 1] == '/') --len;
    const char* slash = nullptr;
    for (size_t i = len; i > 0; --i)
        if (path[i - 1] == '/') {
            slash = path + i - 1;
            break;
        }
    if (slash != nullptr && size_t(slash - path) + 1 < len) {
        const char* name = slash + 1;
        size_t n = len - size_t(name - path);
        for (size_t i = 0; i + 4 <= n; ++i)
            if (memcmp(name + i, ".qvx", 4) == 0) {
                n = i;
                break;
            }
        return strndup(name, n);
    }
    const char* host = fixpath("");
    if (host == nullptr) return nullptr;
    const size_t hlen = strlen(host);
    if (hlen < 2) return nullptr;
    const char* start = host;
    for (size_t i = hlen - 1; i > 0; --i)
        if (host[i - 1] == '/') {
            start = host + i;
            break;
        }
    const size_t n = hlen - size_t(start - host);
    if (n <= 5) return nullptr;
    return strndup(start, n - 5);
}

// Sets qv_err to a game-heap text formatted with the path; a static text
// when the heap is full.
void setPathError(const char* format, const char* path, const char* detail)
{
    char* text = nullptr;
    if (qv_asprintf(&text, format, path, detail) > 0)
        qv_err = text;
    else
        qv_err = "Out of memory";
}

// The host's texts are host-heap copies the runtime owns.
void takeHostError(char* text, const char* fallback)
{
    qv_error(text != nullptr ? text : fallback);
    free(text);
}

int capiInitLua(struct lua_State*)
{
    if (capi_handler != nullptr) capi_handler((void*)qv_capi, kEventInitLua, 0);
    return 0;
}

int protectedCall(struct lua_State* state, QVLuaCFunction function)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    if (lua->pushcclosure == nullptr || lua->pcallk == nullptr) return 0;
    lua->pushcclosure(state, function, 0);
    return lua->pcallk(state, 0, 0, 0, 0, nullptr);
}

// Runs inside a protected call: arguments file, byte count, bundle id or
// nil; results the main function (or the error text) and the status.
int doLoad(struct lua_State* state)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    SDFileHandle* file = lua->touserdata(state, 1);
    const int32_t bytes = lua->tointegerx(state, 2, nullptr);
    const char* id = lua->type(state, 3) == kLuaTypeString ? lua->tolstring(state, 3, nullptr) : nullptr;
    const int status = lua_loadQVZ(state, file, bytes, 0, id);
    if (status == 1) {
        const char* text = qv_getMessageForYieldError();
        lua->pushstring(state, text != nullptr ? text : "yielding at load time isn't supported");
    }
    lua->pushinteger(state, status);
    return 2;
}

bool luaAvailable(const QVLuaHooks* lua)
{
    return lua->gettop && lua->settop && lua->type && lua->tolstring && lua->touserdata && lua->tointegerx &&
           lua->pushnil && lua->pushinteger && lua->pushstring && lua->pushlightuserdata && lua->pushcclosure &&
           lua->rotate && lua->pcallk && lua->newthread && lua->xmove && lua->seterrfunc;
}

// The text on top of the stack as the runtime error (a fixed text when the
// error value is not a string, so the failure is never lost).
void saveTopError(struct lua_State* state)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    const char* text = nullptr;
    if (lua->type != nullptr && lua->gettop != nullptr && lua->gettop(state) > 0 &&
        lua->type(state, -1) == kLuaTypeString)
        text = lua->tolstring(state, -1, nullptr);
    qv_error(text != nullptr ? text : "(error object is not a string)");
}

// The two frame buffers point at objects the old game made on its heap:
// the sprite display list, the collision world and a stencil image. The
// heap reset freed them, so the contexts let go of them without freeing;
// the next request creates fresh ones on the new game's heap.
void forgetGameHeapGraphics()
{
    LCDFrameBuffer* frames[] = {LCD_currentFrameBuffer(), LCD_displayFrameBuffer()};
    for (LCDFrameBuffer* frame : frames) {
        frame->displayList = nullptr;
        frame->collisionWorld = nullptr;
        frame->drawState.stencil = nullptr;
    }
}

void releaseImportTable()
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    if (importtableref != -2) {
        if (lua->unref != nullptr && L != nullptr) lua->unref(L, importtableref);
        importtableref = -2;
    }
}

void callInputFunction(const char* name, const char* text)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    if (lua->gettop == nullptr || lua->settop == nullptr || lua->pushstring == nullptr) return;
    const int top = lua->gettop(L);
    FrameWatch watch;
    lua->pushstring(L, text);
    if (lua_callInputHandler(L, name, 1) >= 2) saveTopError(L);
    (void)stopOverrunGame();
    lua->settop(L, top);
}

}  // namespace

extern "C" {


int32_t importtableref = -2;

// What of the old game's Lua state carries over to the next one.
struct KeptLuaHooks {
    QVLuaHook debugHook = nullptr;
    int hookMask = 0, hookCount = 0;
    QVLuaWarnFunction warnFunction = nullptr;
    void* warnUserdata = nullptr;
};

static void unloadGame(KeptLuaHooks& kept)
{
    const QVLuaHooks* lua = qv_getLuaHooks();
    isLocked = 0;
    isPaused = 0;

    qv_deinitMenu();
    qv_deinitSystemDialog();
    // The game's state goes without a collection: no file object's
    // finalizer closes what it left open.
    tx_file_closeOpenFiles();
    qv_flushSettings();
    qv_setCrankSoundsDisabled(0);
    modalCallback = nullptr;
    tx_sound_clearNotifications();

    // Drops every queued callback and starts a new generation: completions
    // of the old game's jobs that arrive later are dropped.
    qv_clearRunloopCallbacks();

    qv_deinitSystemSound();
    qv_resetLocalizedStrings();
    resetCustomMenuFonts();
    qv_deinitGameDownloads();

    // The debugger's hook and the warning function survive the reload.
    if (L != nullptr) {
        if (lua->gethook != nullptr) kept.debugHook = lua->gethook(L);
        if (lua->gethookmask != nullptr) kept.hookMask = lua->gethookmask(L);
        if (lua->gethookcount != nullptr) kept.hookCount = lua->gethookcount(L);
        if (lua->getwarnf != nullptr) kept.warnFunction = lua->getwarnf(L, &kept.warnUserdata);
    }

    qv_network_stop();
    clearPathAddresses();
    qv_closeGameListFolder();
    qv_removeAllTimers();
    // Nothing may touch the old game's memory while it goes: the mixer
    // lets go of the old sources first, and under the Lua lock no other
    // thread (debugger, sampler) sees the old state; no other thread queues
    // a run-loop entry meanwhile. The Lua lock comes first: Lua code holds
    // it when it calls into the mixer, which takes the sound lock.
    wx_lua_lock();
    SoundLib_lock();
    SoundLib_reset();
    qv_lockRunloopQueue();
    L = nullptr;
    gameHasLua = 0;
    resetHeap();
    qv_unlockRunloopQueue();
    SoundLib_unlock();
    wx_lua_unlock();
    forgetSavedScreen();
    forgetGameHeapGraphics();

    freeHostText(&gamePath);
    freeHostText(&bundleID);
    freeHostText(&gameName);
    freeHostText(&bundleVersion);
    freeHostText(&buildNumber);

    qv_err = nullptr;
    shouldCollectGarbage = 1;
    // Nothing of the old game may be called any more (its library closes
    // when the next one binds).
    updateFunction = nullptr;
    updateUserdata = nullptr;
    capi_handler = nullptr;
    importtableref = -2;
    qv_clearButtonCallback();

    resetGraphics();
    resetDrawTextInRect();
    resetSound();
    qv_resetGameListPointers();
    clearWeakRegistry();
    serialcb = nullptr;
}

void qv_unloadGame(void)
{
    KeptLuaHooks kept;
    unloadGame(kept);
}

int qv_loadQVX(const char* path, const char* mainFile)
{
    const QVLuaHooks* lua = qv_getLuaHooks();

    // The old game ends, whether or not the new bundle loads.
    isLocked = 0;
    isPaused = 0;
    notifyGame(kEventTerminate, 0, "gameWillTerminate");
    KeptLuaHooks kept;
    unloadGame(kept);

    if (path == nullptr) {
        qv_err = "Game does not exist.";
        return 6;
    }
    if (sd_setWorkingPath(path) != 0) {
        // Cut to fit, the path would name another folder.
        qv_err = "QVX path is too long.";
        return 6;
    }
    sd_setBundleID(nullptr);
    SDFileStat st;
    if (quorvane_fs == nullptr || quorvane_fs->stat(path, &st) != 0) {
        qv_err = "File not found.";
        return 6;
    }
    if (!st.isdir) {
        qv_err = "QVX path is not a directory.";
        return 6;
    }
    // A source folder loaded as it is: its Lua was never compiled.
    if (sd_filesize(mainFile != nullptr ? mainFile : "main.qvz") == -1 && sd_filesize("main.lua") >= 0) {
        qv_err = "This game is not compiled: the bundle holds main.lua but no main.qvz.\n\nBuild the bundle "
                 "from the game's folder with qvxbuild (qvxbuild -o Game.qvx game-folder) and load that.";
        return 6;
    }

    gamePath = strdup(path);
    qvxversion = 0;

    MetadataValues values;
    const int size = sd_filesize("qvxinfo");
    char* text = size >= 0 ? static_cast<char*>(qv_malloc(size_t(size) + 1)) : nullptr;
    if (text == nullptr) {
        qv_err = "qvxinfo file not found.";
        return 6;
    }
    if (SDFileHandle* file = sd_open("qvxinfo", kSDOpenRead)) {
        int got = 0;
        while (got < size) {
            const int n = sd_read(file, text + got, uint32_t(size - got));
            if (n <= 0) break;
            got += n;
        }
        text[got] = '\0';
        qv_parseMetadata(text, got, readmetadata, &values);
        sd_close(file);
    }
    qv_free(text);

    // The catalog app's fonts use the older record layout.
    qv_setShouldUseOldFontLayout(bundleID != nullptr && strcmp(bundleID, QV_CATALOG_BUNDLE_ID) == 0);

    if (bundleID == nullptr || bundleID[0] == '\0') {
        freeHostText(&bundleID);
        bundleID = bundleIDFromPath(path);
        values.bundleIDFromMetadata = false;
    }
    // The id names the game's data folder: one safe path component only.
    if (bundleID == nullptr || !qv_isSafePathComponent(bundleID)) {
        setPathError("Invalid bundle ID for %s: %.64s", path, bundleID != nullptr ? bundleID : "(none)");
        freeHostText(&values.menuTitleFont);
        freeHostText(&values.menuMessageFont);
        return 6;
    }
    sd_setBundleID(bundleID);

    qv_setCurrentTimeMillis(0);
    qv_setCounterTime(0.0f);

    // A bundle the game library's downloader installed is data: its native
    // library is never loaded, its Lua part runs in the sandbox as usual.
    const bool downloaded = sd_filesize(QV_DOWNLOADED_BUNDLE_MARKER) >= 0;
    if (downloaded && sd_filesize(mainFile != nullptr ? mainFile : "main.qvz") < 0) {
        setPathError("%s is a downloaded game without Lua code; its native library is not loaded%s", path, "");
        freeHostText(&values.menuTitleFont);
        freeHostText(&values.menuMessageFont);
        return 6;
    }
    char* libraryError = nullptr;
    capi_handler =
        downloaded ? nullptr : reinterpret_cast<QVCEventHandler>(loadCAPIGame(bundleID, "qvex", &libraryError));
    if (libraryError != nullptr) {
        capi_handler = nullptr;
        takeHostError(libraryError, "C library could not be opened");
        freeHostText(&values.menuTitleFont);
        freeHostText(&values.menuMessageFont);
        return 0;
    }

    if (strncmp(gamePath, "/Games/", 7) == 0 || strcmp(gamePath, "/") == 0)
        qv_sendCachedVESKGameScores(bundleID, nullptr);

    qv_loadAccessControl();
    qv_initSystemSound();

    updateFunction = updateLua;
    updateUserdata = nullptr;
    qv_capi_unlockIfSystem();
    if (capi_handler != nullptr) capi_handler((void*)qv_capi, kEventInit, 0);

    if (values.menuTitleFont != nullptr) loadCustomMenuTitleFont(values.menuTitleFont);
    if (values.menuMessageFont != nullptr) loadCustomMenuMessageFont(values.menuMessageFont);
    freeHostText(&values.menuTitleFont);
    freeHostText(&values.menuMessageFont);

    // A C game that installed its own update function has no Lua state.
    if (updateFunction != updateLua) return 0;

    char* luaError = nullptr;
    struct lua_State* state = lua_init(&luaError);
    if (state == nullptr) {
        takeHostError(luaError, "The Lua state could not be created");
        return 6;
    }
    free(luaError);
    L = state;
    gameHasLua = 1;
    tx_registerSystem(L);
    tx_registerSystemGames(L);

    if (capi_handler != nullptr) {
        const int status = protectedCall(L, capiInitLua);
        if (status != 0) {
            qv_saveLuaError();
            return status;
        }
    }
    if (lua->resetthread != nullptr) lua->resetthread(L);
    if (kept.debugHook != nullptr && lua->sethook != nullptr)
        lua->sethook(L, kept.debugHook, kept.hookMask, kept.hookCount);
    if (kept.warnFunction != nullptr && lua->setwarnf != nullptr)
        lua->setwarnf(L, kept.warnFunction, kept.warnUserdata);

    int result = loadQVZ(mainFile != nullptr ? mainFile : "main.qvz",
                         values.bundleIDFromMetadata ? bundleID : nullptr);
    if (result != 0) return result;

    // The C game runs its own update, so no updateLua will run the main
    // Lua code: it runs now.
    if (capi_handler != nullptr && updateFunction != updateLua) {
        const int status = lua_resumeThread(L);
        if (status == 1) return 1;
        if (status != 0) {
            qv_saveLuaError();
            return status;
        }
        releaseImportTable();
        return 0;
    }
    return 0;
}

int loadQVZ(const char* path, const char* metadataBundleID)
{
    frameCount = 0;
    const QVLuaHooks* lua = qv_getLuaHooks();
    if (path == nullptr) path = "main.qvz";

    const int size = sd_filesize(path);
    if (size == -1) {
        setPathError("Couldn't find qvz file %s%s", path, "");
        return 6;
    }
    if (size <= 15) {
        setPathError("qvz file is too small %s%s", path, "");
        return 6;
    }
    SDFileHandle* file = sd_open(path, kSDOpenRead);
    if (file == nullptr) {
        setPathError("Couldn't open qvz file %s%s", path, "");
        return 6;
    }

    int secondFlag = 0;
    if (qv_checkHeader(file, kQVDataFileCode, nullptr, nullptr, &secondFlag) != 0) {
        sd_close(file);
        const char* why = qv_getLoadError();
        qv_error(why != nullptr ? why : "wrong file type: no header");
        return 6;
    }

    if (L == nullptr || !luaAvailable(lua)) {
        sd_close(file);
        qv_err = "The Lua interpreter is not available";
        return 6;
    }

    tx_pushErrorHandler(L);
    const int handler = lua->gettop(L);
    lua->pushcclosure(L, doLoad, 0);
    lua->pushlightuserdata(L, file);
    lua->pushinteger(L, size - 16);
    if (secondFlag && metadataBundleID != nullptr)
        lua->pushstring(L, metadataBundleID);
    else
        lua->pushnil(L);
    int result = lua->pcallk(L, 3, kLuaMultipleResults, handler, 0, nullptr);
    if (result == 0) {
        result = lua->tointegerx(L, -1, nullptr);
        lua->settop(L, -2);
    }
    sd_close(file);

    if (result == 6) {
        const char* text = lua->type(L, -1) == kLuaTypeString ? lua->tolstring(L, -1, nullptr) : "";
        setPathError("%s: %s", path, text);
        return 6;
    }
    if (result != 0) {
        qv_saveLuaError();
        return result;
    }

    // The game's main code becomes a suspended thread in slot 1 holding the
    // message handler (its standing handler) and the main function.
    struct lua_State* thread = lua->newthread(L);
    lua->rotate(L, 1, 1);
    lua->xmove(L, thread, 2);
    lua->seterrfunc(thread, 1);
    return 0;
}

int updateLua(void*)
{
    if (L == nullptr) return 0;
    const QVLuaHooks* lua = qv_getLuaHooks();
    bool parked = lua_yielded(L) != 0;
    if (parked) {
        unlatchButtonEvents();
    } else {
        if (lua_isWaiting()) {
            unlatchButtonEvents();
        } else {
            const int status = lua_processInputEvents(L);
            if (status == 1) return 1;
            if (status != 0) {
                saveTopError(L);
                return 0;
            }
        }
        if (tx_sound_processNotifications() != 0) {
            saveTopError(L);
            return 0;
        }
    }

    if (!lua_isRunning()) return 1;

    const int status = lua_resumeThread(L);
    if (status == -1) {
        (void)protectedCall(L, resetGraphicsContext);
        const int update = lua_callUpdateFunction(L);
        if (update == 1) return 1;
        if (update != 0) {
            if (qv_err == nullptr) saveTopError(L);
            return 0;
        }
        const int reset = protectedCall(L, resetGraphicsContext);
        if (reset != 0) qv_saveLuaError();
        if (lua->settop != nullptr) lua->settop(L, 0);
        return reset == 0 ? 1 : 0;
    }
    if (status == 1) return 1;
    if (status == 0) {
        releaseImportTable();
        return -1;
    }
    saveTopError(L);
    return 0;
}

void qv_setLaunchArgs(const char* text)
{
    free(launchArgs);
    launchArgs = text != nullptr ? strdup(text) : nullptr;
}

const char* qv_getLaunchArgs(void) { return launchArgs; }
const char* qv_getCurrentGame(void) { return gamePath; }
const char* qv_getCurrentGameName(void) { return gameName != nullptr ? gameName : "(null)"; }
const char* qv_getCurrentBundleID(void) { return bundleID; }
const char* qv_getCurrentBundleVersion(void) { return bundleVersion; }
const char* qv_getCurrentBuildNumber(void) { return buildNumber; }
int qv_setupIntroAvailable(void) { return sd_filesize(QV_SETUP_INTRO_PATH) != -1; }
int qv_catalogAvailable(void) { return sd_filesize(QV_CATALOG_PATH) != -1; }
int qv_catalogInstallIsValid(void) { return sd_filesize(QV_CATALOG_PATH "/qvxinfo") != -1; }

int qv_compareBuildNumbers(const char* a, const char* b)
{
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    const bool negA = a[0] == '-';
    const bool negB = b[0] == '-';
    if (negA != negB) return negA ? -1 : 1;
    auto skip = [](const char* p) {
        while (p[0] != '\0' && p[1] != '\0' && !(p[0] >= '1' && p[0] <= '9')) ++p;
        return p;
    };
    a = skip(a);
    b = skip(b);
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    if (la != lb) return int(la) - int(lb);
    for (size_t i = 0; i < la; ++i)
        if (a[i] != b[i]) return int(static_cast<signed char>(a[i])) - int(static_cast<signed char>(b[i]));
    return 0;
}

void qv_keyPressed(char key)
{
    if (capi_handler != nullptr)
        capi_handler((void*)qv_capi, kEventKeyPressed, uint32_t(int32_t(static_cast<signed char>(key))));
    if (L != nullptr) {
        const char text[2] = {key, '\0'};
        callInputFunction("keyPressed", text);
    }
}

void qv_keyReleased(char key)
{
    if (capi_handler != nullptr)
        capi_handler((void*)qv_capi, kEventKeyReleased, uint32_t(int32_t(static_cast<signed char>(key))));
    if (L != nullptr) {
        const char text[2] = {key, '\0'};
        callInputFunction("keyReleased", text);
    }
}

void qv_receivedSerialMessage(const char* text)
{
    if (text == nullptr) return;
    if (serialcb != nullptr)
        serialcb(text);
    else if (L != nullptr)
        callInputFunction("serialMessageReceived", text);
}

void qv_setSerialMessageCallback(void (*callback)(const char* text)) { serialcb = callback; }

float qv_getCrankPosition(void) { return crankangle; }

float qv_getCrankChange(void)
{
    if (crankDocked()) return 0.0f;
    float d = crankangle - lastcrankangle;
    if (d < -180.0f)
        d += 360.0f;
    else if (d > 180.0f)
        d -= 360.0f;
    return d;
}

void qv_startAccelerometer(void) { startAccelerometer(); }
void qv_stopAccelerometer(void) { stopAccelerometer(); }
int qv_accelerometerIsRunning(void) { return accelerometerIsRunning(); }

void qv_readAccelerometer(float* x, float* y, float* z)
{
    readAccelerometer(x, y, z);
    if (qv_getFlipped()) {
        if (x != nullptr) *x = -*x;
        if (y != nullptr) *y = -*y;
    }
}

}
