// quorvane.sound.sample: sound data in memory, empty (for recording),
// imported with the game or loaded from a ".qva" file, and saved as a WAV
// or ".qva" file. An owned sample object holds one reference of its
// AudioSample; players and subsamples retain it in the engine.
#include <math.h>
#include <string.h>

#include "api/datafile.h"
#include "api/lua/modules.h"
#include "api/lua/sound_internal.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"

namespace txsound {

namespace {

// Raises a Lua error for a wrong argument or an emptied object, so callers use the result without
// a null test.
AudioSample* selfSample(lua_State* L) { return checkSample(L, 1); }

// Works once per object: ptr is cleared at the end, so a second call returns at the null test and
// later methods get the error in checkSample.
int sampleGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    // An object without the owned flag holds no reference of its own, so it must not give one
    // back.
    if (obj->ownership & kLuaObjectOwned) AudioSample_release(static_cast<AudioSample*>(obj->ptr));
    obj->ptr = nullptr;
    return 0;
}

// An empty sample of the given length in seconds at the output rate.
int newEmpty(lua_State* L)
{
    const double seconds = luaL_checknumber(L, 1);
    const int format = int(luaL_optinteger(L, 2, kSound16bitStereo));
    luaL_argcheck(L, format >= 0 && format <= kSoundADPCMStereo, 2, "unknown sample format");
    // The size is worked out in double so that a huge length can't overflow before it is checked.
    // At 44100 frames a second and 4 bytes a frame, 0.5 seconds gives 88200 bytes.
    const double bytes = double(SoundLib_sampleRate) * (seconds * double(bytesPerFrame(format)));
    const int32_t size = clampToInt(bytes);
    if (seconds < 0.0) return luaL_argerror(L, 1, "sample length is negative");
    // A size no block can have is refused as the allocation it would be.
    if (!(bytes >= 0.0) && !isnan(bytes)) return luaL_error(L, "failed to allocate %d bytes", size);
    // Leaves room for the header, so header and data together stay below INT32_MAX and the total
    // still fits the int passed to newSampleUserdata.
    if (bytes >= double(INT32_MAX - QV_AUDIOSAMPLE_HEADER)) return luaL_error(L, "failed to allocate %d bytes", size);
    auto* sample = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(size_t(size))));
    if (sample == nullptr) return luaL_error(L, "failed to allocate %d bytes", size);
    AudioSample_init(sample, uint32_t(size), format, SoundLib_sampleRate);
    // The block has its full size as room, but nothing is recorded in it yet.
    sample->length = 0;
    newSampleUserdata(L, sample, int(AudioSample_allocSize(size_t(size))));
    return 1;
}

int sampleNew(lua_State* L)
{
    // lua_type doesn't convert, so the string "2" is taken as a path and only a real number asks
    // for an empty sample.
    if (lua_type(L, 1) == LUA_TNUMBER) return newEmpty(L);
    if (lua_type(L, 1) == LUA_TSTRING) return pushSampleForPath(L, lua_tostring(L, 1));
    return luaL_error(L, "quorvane.sound.sample.new argument should be a file path or a number of bytes to allocate");
}

int sampleGetSubsample(lua_State* L)
{
    AudioSample* s = selfSample(L);
    // Bounds are only clamped to int here; a range the engine turns down comes back as null and
    // reaches the script as nil.
    const int start = int(clampToInt(luaL_checknumber(L, 2)));
    const int end = int(clampToInt(luaL_checknumber(L, 3)));
    AudioSample* sub = AudioSample_getSubsample(s, start, end);
    if (sub == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    newSampleUserdata(L, sub, QV_AUDIOSAMPLE_HEADER);
    return 1;
}

// Accepts userdata of whatever class, whereas pushSampleForPath wants a sample. The stack is put
// back to its old height, whatever the lookup pushed.
bool isImported(lua_State* L, const char* path)
{
    const int top = lua_gettop(L);
    const bool found = lua_getImport(L, path) != LUA_TNIL && lua_isuserdata(L, -1);
    lua_settop(L, top);
    return found;
}

int sampleLoad(lua_State* L)
{
    AudioSample* s = selfSample(L);
    const char* path = luaL_checkstring(L, 2);
    if (isImported(L, path))
        return luaL_error(L, "the sample at %s was imported into main.qvz, so it can't be loaded from disk", path);
    // A sample with data set points at its audio instead of carrying it behind its header, and
    // load overwrites only the latter kind.
    if (s->data != nullptr) return luaL_error(L, "can't load data into a sample pointer");
    // The file is read into a buffer of its own first: a failed or
    // oversized load leaves the sample as it was, and the copy into the
    // sample is all a player reading it has to wait for.
    void* buffer = nullptr;
    int size = 0;
    int value = 0;
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileAudio, 0, &buffer, &size, &value) != kQVLoadOK) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, qv_getLoadError());
        return 2;
    }
    // The value packs the format in bits 24 to 29 and the rate in the low 24 bits: 0x0300AC44 is
    // format 3 at 44100. sampleSave writes the same layout.
    const int format = (value >> 24) & 0x3F;
    const char* problem = nullptr;
    // Size is tested first, so an oversized file is reported as such even when its data is invalid
    // too.
    if (uint32_t(size) > s->capacity)
        problem = "buffer too small";
    else if (!AudioSample_checkData(static_cast<uint8_t*>(buffer), uint32_t(size), format))
        problem = "invalid audio data";
    if (problem == nullptr) {
        // Data, format, rate and length change under one lock; otherwise a player could read new
        // bytes with the old format or length.
        SoundLockGuard lock;
        memcpy(AudioSample_dataPointer(s), buffer, size_t(size));
        // Only the low byte of word holds the format; the upper bits are kept.
        s->word = (s->word & ~0xFFu) | uint32_t(format);
        s->rate = uint32_t(value) & 0xFFFFFF;
        // Capacity stays as it was, so a longer file can still be loaded after a short one.
        s->length = uint32_t(size);
    }
    // Freed before a message is pushed, since a Lua memory error there would jump past the free.
    qv_free(buffer);
    if (problem != nullptr) {
        lua_pushboolean(L, 0);
        if (uint32_t(size) > s->capacity)
            lua_pushfstring(L, "%s, %d bytes needed", problem, size);
        else
            lua_pushstring(L, problem);
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int sampleGetSampleRate(lua_State* L)
{
    lua_pushinteger(L, lua_Integer(selfSample(L)->rate));
    return 1;
}

int sampleGetFormat(lua_State* L)
{
    lua_pushinteger(L, AudioSample_format(selfSample(L)));
    return 1;
}

int sampleGetLength(lua_State* L)
{
    AudioSample* s = selfSample(L);
    const double bpf = double(bytesPerFrame(AudioSample_format(s)));
    const double out = double(SoundLib_sampleRate);
    // A recording may be appending to the sample meanwhile.
    uint32_t length;
    int frames;
    {
        SoundLockGuard lock;
        length = s->length;
        frames = AudioSample_getFrameCount(s);
    }
    // Older games get the byte length measured at the output rate, newer ones the frames at the
    // sample's own rate. With output at 44100, 22050 frames of 16-bit mono at 22050 (44100 bytes)
    // give 0.5 for the former and 1.0 for the latter.
    if (qvxversion < 20701)
        lua_pushnumber(L, double(length) / (out * bpf));
    else
        lua_pushnumber(L, s->rate != 0 ? double(frames) / double(s->rate) : 0.0);
    lua_pushnumber(L, double(s->capacity) / (out * bpf));
    return 2;
}

int samplePlay(lua_State* L)
{
    const int repeat = int(luaL_optinteger(L, 2, 1));
    const float rate = float(luaL_optnumber(L, 3, 0.0));
    // The arguments are read before the player is made, so a bad one raises first. The player then
    // takes the sample's place at index 1, where playSamplePlayer is told to find it.
    SamplePlayer* p = pushNewSamplePlayer(L, 1);
    lua_replace(L, 1);
    return playSamplePlayer(L, 1, p, repeat, 0, 0.0f, 0.0f, rate);
}

int samplePlayAt(lua_State* L)
{
    const uint32_t when = secondsToFrames(luaL_checknumber(L, 2));
    const float left = float(luaL_optnumber(L, 3, 0.0));
    // With no right volume both sides use the left one: playAt(2, 0.5) plays at 0.5 on each.
    const float right = lua_isnoneornil(L, 4) ? left : float(luaL_checknumber(L, 4));
    const float rate = float(luaL_optnumber(L, 5, 0.0));
    SamplePlayer* p = pushNewSamplePlayer(L, 1);
    lua_replace(L, 1);
    return playSamplePlayer(L, 1, p, 1, when, left, right, rate);
}

// Writes byte by byte, so neither the host's byte order nor the alignment of at matters: 0xAC44
// becomes 44 AC 00 00.
void putLE32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

void putLE16(uint8_t* at, uint32_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

// A short write counts as failure, and an empty one succeeds without a call.
bool writeAll(SDFileHandle* f, const void* data, uint32_t n)
{
    return n == 0 || sd_write(f, data, n) == int(n);
}

// Handles only formats 0 to 3, the PCM ones, so the caller expands ADPCM first. Bit 0 means stereo
// and values from 2 up mean 16 bits: format 3 gives 2 channels and 4 bytes a frame, or 176400
// bytes a second at 44100.
bool writeWAV(SDFileHandle* f, const uint8_t* data, int format, uint32_t rate, uint32_t length)
{
    const uint32_t channels = uint32_t(format & 1) + 1;
    const uint32_t bits = format < 2 ? 8 : 16;
    const uint32_t align = channels * bits / 8;
    uint8_t h[44];
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    putLE32(h + 4, length + 36);
    memcpy(h + 8, "WAVEfmt ", 8);
    putLE32(h + 16, 16);
    putLE16(h + 20, 1);
    putLE16(h + 22, channels);
    putLE32(h + 24, rate);
    putLE32(h + 28, rate * align);
    putLE16(h + 32, align);
    putLE16(h + 34, bits);
    memcpy(h + 36, "data", 4);
    putLE32(h + 40, length);
    if (!writeAll(f, h, sizeof h)) return false;
    if (bits == 16) return writeAll(f, data, length);
    // WAV stores 8-bit data unsigned.
    uint8_t block[256];
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = length - done < sizeof block ? length - done : uint32_t(sizeof block);
        // Converted in a small block so the sample in memory stays signed. The sum wraps in 8
        // bits: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
        for (uint32_t i = 0; i < n; ++i) block[i] = uint8_t(data[done + i] + 128);
        if (!writeAll(f, block, n)) return false;
        done += n;
    }
    return true;
}

int sampleSave(lua_State* L)
{
    AudioSample* s = selfSample(L);
    size_t pathLength = 0;
    const char* path = luaL_checklstring(L, 2, &pathLength);
    uint8_t* data;
    SoundFormat format;
    uint32_t rate, length;
    {
        // A recording appends beyond the length read here, never below it.
        SoundLockGuard lock;
        AudioSample_getData(s, &data, &format, &rate, &length);
    }
    // The test is case-sensitive and wants a character before the extension; other paths get the
    // ".qva" layout.
    const bool wav = pathLength >= 5 && strcmp(path + pathLength - 4, ".wav") == 0;

    // ADPCM goes into a WAV file as the 16-bit PCM it decodes to.
    AudioSample* expanded = nullptr;
    if (wav && SoundFormat_isADPCM(format)) {
        // Decoding works on a copy, so the script's sample stays ADPCM. At least one byte is
        // requested, as a null result for zero bytes would look like a failure.
        auto* copy = static_cast<uint8_t*>(qv_malloc(length > 0 ? length : 1));
        expanded = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
        if (copy == nullptr || expanded == nullptr) {
            qv_free(copy);
            qv_free(expanded);
            lua_pushboolean(L, 0);
            return 1;
        }
        memcpy(copy, data, length);
        // From here expanded stands for copy as well: no path frees copy itself, and each one
        // releases expanded.
        AudioSample_initWithData(expanded, copy, format, rate, int(length), 1);
        if (!AudioSample_decompress(expanded)) {
            AudioSample_release(expanded);
            lua_pushboolean(L, 0);
            return 1;
        }
        AudioSample_getData(expanded, &data, &format, &rate, &length);
    }

    // Opened only once the data is ready, so running out of memory above leaves an existing file
    // untouched.
    SDFileHandle* f = sd_open(path, 4);
    bool ok = f != nullptr;
    if (ok) {
        if (wav) {
            ok = writeWAV(f, data, int(format), rate, length);
        } else {
            uint8_t h[16];
            memcpy(h, "Quorvane AUD", 12);
            putLE32(h + 12, uint32_t(format) << 24 | (rate & 0xFFFFFF));
            ok = writeAll(f, h, sizeof h) && writeAll(f, data, length);
        }
        // Closed even after a failed write, and a failing close fails the save, since buffered
        // data may be written only then.
        if (sd_close(f) != 0) ok = false;
    }
    if (expanded != nullptr) AudioSample_release(expanded);
    lua_pushboolean(L, ok ? 1 : 0);
    return 1;
}

int sampleDecompress(lua_State* L)
{
    AudioSample* s = selfSample(L);
    int ok;
    {
        // Taken after selfSample, which may raise a Lua error and so must not run with the lock
        // held.
        SoundLockGuard lock;
        ok = AudioSample_decompress(s);
    }
    lua_pushboolean(L, ok);
    if (ok) return 1;
    lua_pushstring(L, "not enough memory");
    return 2;
}

const luaL_Reg sampleFunctions[] = {
    {"__gc", sampleGC, 0},
    {"new", sampleNew, 0},
    {"getSubsample", sampleGetSubsample, 0},
    {"load", sampleLoad, 0},
    {"getSampleRate", sampleGetSampleRate, 0},
    {"getFormat", sampleGetFormat, 0},
    {"getLength", sampleGetLength, 0},
    {"play", samplePlay, 0},
    {"playAt", samplePlayAt, 0},
    {"save", sampleSave, 0},
    {"decompress", sampleDecompress, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

AudioSample* checkSample(lua_State* L, int index)
{
    LuaObject* obj = lua_checkObject(L, index, kSampleClass);
    if (obj->ptr == nullptr) luaL_argerror(L, index, "sample has no data");
    return static_cast<AudioSample*>(obj->ptr);
}

// Returns the number of values pushed: one for a sample, or two for nil and a message. Imports are
// tried before the disk.
int pushSampleForPath(lua_State* L, const char* path)
{
    const int top = lua_gettop(L);
    if (lua_getImport(L, path) != LUA_TNIL && lua_testObject(L, -1, kSampleClass) != nullptr) {
        lua_replace(L, top + 1);
        lua_settop(L, top + 1);
        return 1;
    }
    lua_settop(L, top);
    void* buffer = nullptr;
    int size = 0;
    int value = 0;
    // Asks for free space of header size before the audio, so the buffer itself becomes the
    // AudioSample and nothing is copied.
    if (qv_loadDataAtPathIntoBuffer(path, kQVDataFileAudio, QV_AUDIOSAMPLE_HEADER, &buffer, &size, &value) !=
        kQVLoadOK) {
        lua_pushnil(L);
        lua_pushstring(L, qv_getLoadError());
        return 2;
    }
    const int format = (value >> 24) & 0x3F;
    const uint8_t* data = static_cast<uint8_t*>(buffer) + QV_AUDIOSAMPLE_HEADER;
    // The header is still unset here, so a rejected buffer is freed as plain memory, not released
    // as a sample.
    if (!AudioSample_checkData(data, uint32_t(size), format)) {
        qv_free(buffer);
        lua_pushnil(L);
        lua_pushfstring(L, "invalid audio data in %s", path);
        return 2;
    }
    auto* sample = static_cast<AudioSample*>(buffer);
    AudioSample_init(sample, uint32_t(size), format, uint32_t(value) & 0xFFFFFF);
    newSampleUserdata(L, sample, int(AudioSample_allocSize(size_t(size))));
    return 1;
}

void registerSampleClass(lua_State* L) { lua_registerClass(L, kSampleClass, sampleFunctions, nullptr, 0); }

}  // namespace txsound
