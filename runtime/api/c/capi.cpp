// The top-level C API table, the display, file, JSON and device tables, and
// the per-load choice of what the system-only slots hold.
#include <cstring>

#include "api/gameapi.h"
#include "capi_types.h"
#include "base/globals.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/json/json.h"
#include "gfx/framebuffer.h"
#include "platform/platform.h"

// Device functions of the web-service client and the game library, where
// those modules are linked in.
extern "C" {
__attribute__((weak)) char* qv_getVESKServer(void);
__attribute__((weak)) int qv_catalog_getGamePathAndInstalledState(const char* title, const char* bundleID,
                                                                  char* outPath, int* outState, char* outUUID);
__attribute__((weak)) char* qv_catalog_addGame(const char* title, const char* bundleID, const char* studio,
                                               const char* version, int buildNumber, const char* url,
                                               uint32_t downloadBytes, uint32_t diskSize);
__attribute__((weak)) int qv_catalog_setLastLaunchDateToNow(const char* uuid);
__attribute__((weak)) int qv_catalog_downloadGame(const char* uuid, DownloadCompletionCallback* callback);
__attribute__((weak)) int qv_catalog_cancelGameDownload(const char* uuid);
__attribute__((weak)) int qv_catalog_getGameDownloadProgress(const char* uuid, uint32_t* bytes, uint32_t* total);
__attribute__((weak)) int qv_catalog_getGameUnzipProgress(const char* uuid, uint32_t* bytes, uint32_t* total);
// The sprite and Lua tables work on the Lua bindings and come with them (the
// bindings' state setup links them in): a program built with a stand-in for
// the bindings has neither, and those slots stay null.
__attribute__((weak)) extern const qv_sprite qv_sprite_ex;
__attribute__((weak)) extern const qv_lua qv_lua_ex;
}

namespace {

// --- Display ------------------------------------------------------------------------

// How many times the scale can be halved while above 1: 0 and 1 give 0,
// 2 and 3 give 1, 4 to 7 give 2, 8 and up give 3.
int scaleExponent(unsigned int scale)
{
    int exponent = 0;
    while (scale > 1 && exponent < 3) {
        scale >>= 1;
        ++exponent;
    }
    return exponent;
}

int currentScaleExponent(void) { return LCDDisplayState_scale(LCD_currentFrameBuffer()->displayState); }

int d_getWidth(void) { return kFrameBufferWidth >> currentScaleExponent(); }

int d_getHeight(void) { return kFrameBufferHeight >> currentScaleExponent(); }

void d_setInverted(int flag) { LCD_setDisplayInverted(LCD_currentFrameBuffer(), flag); }

void d_setScale(unsigned int scale) { LCD_setDisplayScale(LCD_currentFrameBuffer(), scaleExponent(scale)); }

void d_setMosaic(unsigned int x, unsigned int y)
{
    LCD_setDisplayMosaic(LCD_currentFrameBuffer(), scaleExponent(x), scaleExponent(y));
}

// A device set to upside-down use turns the request around. Any non-zero
// request counts as "flip", so a flag of 2 is turned around like 1.
void d_setFlipped(int x, int y)
{
    const int flipped = qv_getFlipped() != 0;
    qv_setDisplayFlipped((x != 0) ^ flipped, (y != 0) ^ flipped);
}

void d_setDisplayOffset(int dx, int dy) { LCD_setDisplayOffset(LCD_currentFrameBuffer(), dx, dy); }

// --- Files --------------------------------------------------------------------------

int f_delete(const char* path, int recursive) { return sd_delete(path, recursive != 0 ? 1 : 0); }

// Bit 7 selects the runtime's unsandboxed path form: never for a game.
SDFileHandle* f_open(const char* path, int mode) { return sd_open(path, mode & ~kSDOpenRaw); }

// --- JSON ---------------------------------------------------------------------------

int capi_json_decode(json_decoder* decoder, json_reader reader, json_value* outval)
{
    return json_decode(decoder, reader.read, reader.userdata, outval);
}

int capi_json_decodeString(json_decoder* decoder, const char* jsonString, json_value* outval)
{
    if (jsonString == nullptr) {
        qv_nullCheckFailed("json_decodeString", "jsonString");
        return 0;
    }
    return json_decodeString(decoder, jsonString, outval);
}

// --- Device -------------------------------------------------------------------------

void qv_exit(void) { quorvane_restart(); }

void qv_introComplete(void)
{
    const int status = qv_getFirstLaunchStatus();
    if (status == 0 || status == 100) qv_incrementFirstLaunchStatus();
}

// Until the web-service client and the game library are linked in, their
// slots answer null or -1.
char* dev_getVESKServer(void) { return qv_getVESKServer != nullptr ? qv_getVESKServer() : nullptr; }

int dev_getGamePathAndInstalledState(const char* title, const char* bundleID, char* outPath, int* outState,
                                     char* outUUID)
{
    if (qv_catalog_getGamePathAndInstalledState != nullptr)
        return qv_catalog_getGamePathAndInstalledState(title, bundleID, outPath, outState, outUUID);
    if (outState != nullptr) *outState = 0;
    return -1;
}

char* dev_addGame(const char* title, const char* bundleID, const char* studio, const char* version, int build,
                  const char* url, uint32_t downloadBytes, uint32_t diskSize)
{
    if (qv_catalog_addGame == nullptr) return nullptr;
    return qv_catalog_addGame(title, bundleID, studio, version, build, url, downloadBytes, diskSize);
}

int dev_setLastLaunchDateToNow(const char* uuid)
{
    return qv_catalog_setLastLaunchDateToNow != nullptr ? qv_catalog_setLastLaunchDateToNow(uuid) : -1;
}

int dev_downloadGame(const char* uuid, DownloadCompletionCallback* callback)
{
    return qv_catalog_downloadGame != nullptr ? qv_catalog_downloadGame(uuid, callback) : -1;
}

int dev_cancelGameDownload(const char* uuid)
{
    return qv_catalog_cancelGameDownload != nullptr ? qv_catalog_cancelGameDownload(uuid) : -1;
}

int zeroProgress(uint32_t* bytes, uint32_t* total)
{
    if (bytes != nullptr) *bytes = 0;
    if (total != nullptr) *total = 0;
    return -1;
}

int dev_getGameDownloadProgress(const char* uuid, uint32_t* bytes, uint32_t* total)
{
    if (qv_catalog_getGameDownloadProgress != nullptr) return qv_catalog_getGameDownloadProgress(uuid, bytes, total);
    return zeroProgress(bytes, total);
}

int dev_getGameUnzipProgress(const char* uuid, uint32_t* bytes, uint32_t* total)
{
    if (qv_catalog_getGameUnzipProgress != nullptr) return qv_catalog_getGameUnzipProgress(uuid, bytes, total);
    return zeroProgress(bytes, total);
}

const qv_device systemDeviceFunctions = {
    .exit = qv_exit,
    .introComplete = qv_introComplete,
    .setReduceFlashing = qv_setReduceFlashing,
    .switchToGame = switchToGame,
    .getServerName = dev_getVESKServer,
    .getGamePathAndInstalledState = dev_getGamePathAndInstalledState,
    .addGame = dev_addGame,
    .setLastLaunchDateToNow = dev_setLastLaunchDateToNow,
    .downloadGame = dev_downloadGame,
    .cancelGameDownload = dev_cancelGameDownload,
    .getGameDownloadProgress = dev_getGameDownloadProgress,
    .getGameUnzipProgress = dev_getGameUnzipProgress,
};

}  // namespace

const qv_display qv_disp_ex = {
    .getWidth = d_getWidth,
    .getHeight = d_getHeight,
    .setRefreshRate = setRefreshRate,
    .setInverted = d_setInverted,
    .setScale = d_setScale,
    .setMosaic = d_setMosaic,
    .setFlipped = d_setFlipped,
    .setOffset = d_setDisplayOffset,
    .getRefreshRate = getRefreshRate,
    .getFPS = get_fps,
};

const qv_file qv_file_ex = {
    .geterr = sd_geterr,
    .listfiles = sd_listfiles,
    .stat = sd_stat,
    .mkdir = sd_mkpath,
    .unlink = f_delete,
    .rename = sd_rename,
    .open = f_open,
    .close = sd_close,
    .read = sd_read,
    .write = sd_write,
    .flush = sd_flush,
    .tell = sd_tell,
    .seek = sd_seek,
};

const qv_json qv_json_ex = {
    .initEncoder = json_encoder_init,
    .decode = capi_json_decode,
    .decodeString = capi_json_decodeString,
};

extern "C" {

// All null until a system game loads.
qv_device qv_device_ex = {};

// The sprite and Lua tables are there in programs with the Lua bindings.
QVApi qv_capi_table = {
    .system = &qv_sys_ex,
    .file = &qv_file_ex,
    .graphics = &qv_gfx_ex,
    .sprite = &qv_sprite_ex,
    .display = &qv_disp_ex,
    .sound = &qv_sound_ex,
    .lua = &qv_lua_ex,
    .json = &qv_json_ex,
    .scoreboards = &qv_scoreboards_ex,
    .network = &qv_network_ex,
    .device = nullptr,
};

const struct QVApi* qv_capi = &qv_capi_table;

// Once per game load, after the game's library is bound and before its
// init event: the system-only slots always match the game that runs, and
// nothing the previous game asked for can call into it any more.
void qv_capi_unlockIfSystem(void)
{
    qv_capi_clearServerTimeCallback();
    if (qv_isSystemGame()) {
        qv_device_ex = systemDeviceFunctions;
        qv_capi_table.device = &qv_device_ex;
        qv_addOldWifiFunctions();
    } else {
        qv_removeOldWifiFunctions();
        qv_device_ex = qv_device{};
        qv_capi_table.device = nullptr;
    }
}

}  // extern "C"
