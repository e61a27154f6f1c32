// quorvane.graphics.video: compiled videos (".qvv") rendered frame by frame
// into an image or the screen; and, for games above format 20699,
// quorvane.graphics.videostream: audio+video streams (".qws") from a file,
// an HTTP response or a TCP connection over the runtime's stream player.
//
// Wrappers that do not own their native object keep its owner alive: the
// image handed out by getContext holds its video object (user value 2 of
// the image), a video object from getVideoPlayer holds its stream object
// (user value 2), and the file player from getFilePlayer holds a reference
// on the player record itself.
//
// Metadata blocks are copied out of the stream's ring buffer and queued on
// the run loop for the load that made them; on the main loop the stream
// object is found by its serial in a table of weak values, so a block whose
// stream was collected meanwhile is dropped.
#include <string.h>

#include "api/gameapi.h"
#include "api/lua/graphics.h"
#include "api/lua/luautil.h"
#include "api/lua/modules.h"
#include "api/lua/network.h"
#include "api/lua/scopeguard.h"
#include "api/lua/sound_internal.h"
#include "api/system_calls.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/runloop.h"
#include "gfx/framebuffer.h"
#include "gfx/streamplayer.h"
#include "gfx/video.h"

namespace {

constexpr const char* kVideoClass = "quorvane.graphics.video";
constexpr const char* kStreamClass = "quorvane.graphics.videostream";

// User values of a video object.
enum { kUVImage = 1, kUVVideoOwner = 2, kVideoValues = 2 };
// User values of a stream object (1 is unused).
enum { kUVConnection = 2, kUVMetadata = 3, kStreamValues = 3 };
// User value of an image that holds the object its bitmap belongs to.
constexpr int kUVImageOwner = 2;

// Registry reference of the table of live stream objects by serial (weak
// values), and the last serial given.
int streamsRef = LUA_NOREF;
uint32_t lastSerial = 0;

struct MetadataBlock {
    uint32_t serial;
    int length;
    char bytes[1];
};

LuaObject* selfObject(lua_State* L, const char* classname, const char* gone)
{
    LuaObject* obj = lua_checkObject(L, 1, classname);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, gone);
    return obj;
}

LCDVideoPlayer* selfVideo(lua_State* L)
{
    return static_cast<LCDVideoPlayer*>(selfObject(L, kVideoClass, "video is gone")->ptr);
}

LCDStreamPlayer* selfStream(lua_State* L)
{
    return static_cast<LCDStreamPlayer*>(selfObject(L, kStreamClass, "video stream is gone")->ptr);
}

const char* errorText(LCDVideoPlayer* p) { return p->error != nullptr ? p->error : "video error"; }

// Opens a game file for reading; when that fails and the name lacks the
// extension, the name with it.
SDFileHandle* openWithExtension(lua_State* L, const char* path, const char* extension)
{
    const int mode = kSDOpenRead | kSDOpenReadData;
    SDFileHandle* file = sd_open(path, mode);
    const size_t n = strlen(path), e = strlen(extension);
    if (file != nullptr || (n >= e && strcmp(path + n - e, extension) == 0)) return file;
    const char* longer = lua_pushfstring(L, "%s%s", path, extension);
    file = sd_open(longer, mode);
    lua_pop(L, 1);
    return file;
}

bool rendersToScreen(LCDVideoPlayer* p)
{
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    return frame != nullptr && p->context != nullptr && p->context == frame->bitmap;
}

// --- video objects

int videoNew(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    SDFileHandle* file = openWithExtension(L, path, ".qvv");
    if (file == nullptr) return 0;
    LCDVideoPlayer* p = newLCDVideoPlayer(file);
    if (p == nullptr) {
        sd_close(file);
        return 0;
    }
    newObjectUserdataWithOwnership(L, p, kVideoClass, kVideoValues, 0, 1);
    return 1;
}

int videoGetSize(lua_State* L)
{
    LCDVideoPlayer* p = selfVideo(L);
    lua_pushinteger(L, p->width);
    lua_pushinteger(L, p->height);
    return 2;
}

int videoGetFrameCount(lua_State* L)
{
    lua_pushinteger(L, selfVideo(L)->frameCount);
    return 1;
}

int videoGetFrameRate(lua_State* L)
{
    lua_pushnumber(L, selfVideo(L)->frameRate);
    return 1;
}

int videoSetContext(lua_State* L)
{
    LCDVideoPlayer* p = selfVideo(L);
    LCDBitmap* bitmap = getBitmapFromUserdata(L, 2);
    if (!LCDVideoPlayer_setContext(p, bitmap)) return luaL_error(L, "%s", errorText(p));
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, kUVImage);
    return 0;
}

int videoGetContext(lua_State* L)
{
    LCDVideoPlayer* p = selfVideo(L);
    if (lua_getiuservalue(L, 1, kUVImage) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    LCDBitmap* bitmap = LCDVideoPlayer_getContext(p);
    if (bitmap == nullptr) return luaL_error(L, "%s", errorText(p));
    LuaObject* image = luaBitmapForImage(L, bitmap);
    if (image == nullptr) return luaL_error(L, "%s", errorText(p));
    // A wrapper of the player's own bitmap keeps the video alive.
    if ((image->ownership & kLuaObjectOwned) == 0 && bitmap != LCD_currentFrameBuffer()->bitmap) {
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, -2, kUVImageOwner);
    }
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, kUVImage);
    return 1;
}

int videoUseScreenContext(lua_State* L)
{
    LCDVideoPlayer* p = selfVideo(L);
    LCDFrameBuffer* frame = LCD_currentFrameBuffer();
    if (!LCDVideoPlayer_setContext(p, frame != nullptr ? frame->bitmap : nullptr))
        return luaL_error(L, "%s", errorText(p));
    lua_pushnil(L);
    lua_setiuservalue(L, 1, kUVImage);
    return 0;
}

int videoRenderFrame(lua_State* L)
{
    LCDVideoPlayer* p = selfVideo(L);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const int frame = n < 1 || n > 0x10000 ? -1 : int(n - 1);
    if (!LCDVideoPlayer_renderFrame(p, frame)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, errorText(p));
        return 2;
    }
    if (rendersToScreen(p)) LCD_addUpdateRect(LCD_currentFrameBuffer(), LCDRect{0, 400, 0, 240});
    lua_pushboolean(L, 1);
    return 1;
}

int videoGetCurrentFrame(lua_State* L)
{
    lua_pushinteger(L, selfVideo(L)->currentFrame);
    return 1;
}

// The finalizer of both classes: an object that owns its native record
// frees it with the class's function.
template <typename Record, void (*Free)(Record*)>
int ownedGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    if (obj->ownership & kLuaObjectOwned) Free(static_cast<Record*>(obj->ptr));
    obj->ptr = nullptr;
    return 0;
}

void freeVideo(LCDVideoPlayer* p)
{
    LCDVideoPlayer_deinit(p);
    qv_free(p);
}

const luaL_Reg videoFunctions[] = {
    {"__gc", ownedGC<LCDVideoPlayer, freeVideo>, 0},
    {"new", videoNew, 0},
    {"getSize", videoGetSize, 0},
    {"getFrameCount", videoGetFrameCount, 0},
    {"getFrameRate", videoGetFrameRate, 0},
    {"setContext", videoSetContext, 0},
    {"getContext", videoGetContext, 0},
    {"useScreenContext", videoUseScreenContext, 0},
    {"renderFrame", videoRenderFrame, 0},
    {"getCurrentFrame", videoGetCurrentFrame, 0},
    {nullptr, nullptr, 0},
};

// --- metadata delivery

int deliverMetadata(void* userdata)
{
    auto* block = static_cast<MetadataBlock*>(userdata);
    qvapi::ScopeGuard release([&] { qv_free(block); });
    if (L == nullptr || streamsRef == LUA_NOREF) return 0;
    lua_State* state = L;
    const int top = lua_gettop(state);
    qvapi::ScopeGuard restore([&] { lua_settop(state, top); });
    if (lua_rawgeti(state, LUA_REGISTRYINDEX, streamsRef) != LUA_TTABLE) return 0;
    if (lua_rawgeti(state, -1, lua_Integer(block->serial)) != LUA_TUSERDATA) return 0;
    const int object = lua_gettop(state);
    if (lua_getiuservalue(state, object, kUVMetadata) != LUA_TFUNCTION) return 0;
    lua_pushvalue(state, object);
    lua_pushlstring(state, block->bytes, size_t(block->length));
    if (lua_execOnThread(nullptr, 2, 0, 1) != 0) qv_saveLuaError();
    return 0;
}

void queueMetadata(LCDStreamPlayer* player, RingBuffer* view, int length)
{
    if (length < 0) return;
    auto* block = static_cast<MetadataBlock*>(qv_malloc(sizeof(MetadataBlock) + size_t(length)));
    if (block == nullptr) return;
    block->serial = player->userdata;
    block->length = RingBuffer_readData(view, block->bytes, length);
    if (!addRunloopCallbackForGeneration(qv_runloopGeneration(), deliverMetadata, block)) qv_free(block);
}

// --- stream objects

int streamNew(lua_State* L)
{
    HTTPConnection* http = tx_network_testHTTPConnection(L, 1);
    LuaObject* tcpObject = http == nullptr ? lua_testObject(L, 1, kTCPClass) : nullptr;
    auto* tcp = tcpObject != nullptr ? static_cast<TCPConnection*>(tcpObject->ptr) : nullptr;
    SDFileHandle* file = nullptr;
    if (http == nullptr && tcp == nullptr) {
        if (lua_type(L, 1) != LUA_TSTRING) return luaL_typeerror(L, 1, "file name or http or tcp object");
        file = openWithExtension(L, lua_tostring(L, 1), ".qws");
        if (file == nullptr) return 0;
    }
    LCDStreamPlayer* p = newLCDStreamPlayer();
    if (p == nullptr) {
        if (file != nullptr) sd_close(file);
        return luaL_error(L, "out of memory for the video stream");
    }
    if (http != nullptr)
        LCDStreamPlayer_setHTTPConnection(p, http);
    else if (tcp != nullptr)
        LCDStreamPlayer_setTCPConnection(p, tcp);
    else
        LCDStreamPlayer_setFile(p, file);
    p->userdata = ++lastSerial;
    newObjectUserdataWithOwnership(L, p, kStreamClass, kStreamValues, 0, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, streamsRef);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, lua_Integer(p->userdata));
    lua_pop(L, 1);
    LCDStreamPlayer_setMetadataCallback(p, queueMetadata);
    if (file == nullptr) {
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, -2, kUVConnection);
    }
    return 1;
}

int streamUpdate(lua_State* L)
{
    LCDStreamPlayer_update(selfStream(L));
    return 0;
}

int streamGetVideoPlayer(lua_State* L)
{
    LCDStreamPlayer* p = selfStream(L);
    newObjectUserdataWithOwnership(L, LCDStreamPlayer_getVideoPlayer(p), kVideoClass, kVideoValues, 0, 0);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, kUVVideoOwner);
    return 1;
}

int streamGetFilePlayer(lua_State* L)
{
    using namespace txsound;
    FilePlayer* player = LCDStreamPlayer_getFilePlayer(selfStream(L));
    if (getObjectForSource(L, &player->source) != nullptr) return 1;
    lua_pop(L, 1);
    // The object holds a reference of its own on the record, which outlives
    // the stream while the object does.
    SoundSource_retain(&player->source);
    LuaObject* obj = newSourceObject(L, &player->source, kFilePlayerClass);
    SoundSource_setCompletionCallback(&player->source, noteSourceFinishedPlaying, objectMark(obj));
    return 1;
}

int streamGetBufferedFrameCount(lua_State* L)
{
    lua_pushinteger(L, LCDStreamPlayer_getBufferedFrameCount(selfStream(L)));
    return 1;
}

int streamGetBytesRead(lua_State* L)
{
    lua_pushinteger(L, LCDStreamPlayer_getBytesRead(selfStream(L)));
    return 1;
}

int streamSetMetadataCallback(lua_State* L)
{
    selfStream(L);
    if (lua_type(L, 2) != LUA_TFUNCTION) return 0;
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, kUVMetadata);
    return 0;
}

// The stream player leaves its file to its owner.
void freeStream(LCDStreamPlayer* p)
{
    SDFileHandle* file = p->file;
    LCDStreamPlayer_deinit(p);
    qv_free(p);
    if (file != nullptr) sd_close(file);
}

const luaL_Reg streamFunctions[] = {
    {"__gc", ownedGC<LCDStreamPlayer, freeStream>, 0},
    {"new", streamNew, 0},
    {"update", streamUpdate, 0},
    {"getVideoPlayer", streamGetVideoPlayer, 0},
    {"getFilePlayer", streamGetFilePlayer, 0},
    {"getBufferedFrameCount", streamGetBufferedFrameCount, 0},
    {"getBytesRead", streamGetBytesRead, 0},
    {"setMetadataCallback", streamSetMetadataCallback, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" void tx_registerVideo(lua_State* L)
{
    lua_registerClass(L, kVideoClass, videoFunctions, nullptr, 0);
    if (qvxversion <= 20699) return;
    // A new game state: serials start again in a new table.
    lastSerial = 0;
    lua_makeWeakTable(L);
    streamsRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_registerClass(L, kStreamClass, streamFunctions, nullptr, 0);
}
