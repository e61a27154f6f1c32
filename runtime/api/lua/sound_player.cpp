// quorvane.sound.sampleplayer and quorvane.sound.fileplayer: the two sources
// that play recorded sound, a sample in memory or a file (or HTTP response)
// streamed through a buffer. Both carry the source mark of their object as
// the engine callbacks' user data and start in their channel as every
// source does.
#include <string.h>

#include "api/lua/network.h"
#include "api/lua/sound_internal.h"
#include "base/filesys.h"
#include "base/globals.h"
#include "base/mem.h"
#include "base/saturate.h"

namespace txsound {

namespace {

// --- sample player

SamplePlayer* selfPlayer(lua_State* L)
{
    // The class check rejects foreign objects; a null ptr means the object outlived its record.
    // Both raise a Lua error, so callers get a usable pointer or do not continue.
    LuaObject* obj = lua_checkObject(L, 1, kSamplePlayerClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "sample player is gone");
    return static_cast<SamplePlayer*>(obj->ptr);
}

int spNew(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING) {
        // On failure nil and the message are already on the stack and become the results of new.
        if (pushSampleForPath(L, lua_tostring(L, 1)) != 1) return 2;
    } else if (lua_testObject(L, 1, kSampleClass) != nullptr) {
        lua_pushvalue(L, 1);
    } else {
        return luaL_error(L, "argument to quorvane.sound.sampleplayer.new should be a file path or a "
                             "quorvane.sound.sample object");
    }
    // Either branch above left the sample object on top, so the top index names it.
    pushNewSamplePlayer(L, lua_gettop(L));
    return 1;
}

// The copy shares the sample object in user value 6 and takes over volume and rate only. Play
// range, callbacks, rate modulator and channel are not carried across.
int spCopy(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    float left, right;
    SamplePlayer_getVolume(p, &left, &right);
    const float rate = SamplePlayer_getRate(p);
    lua_getiuservalue(L, 1, 6);
    SamplePlayer* copy = pushNewSamplePlayer(L, lua_gettop(L));
    SamplePlayer_setVolume(copy, left, right);
    SamplePlayer_setRate(copy, rate);
    return 1;
}

int spPlay(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const int repeat = int(luaL_optinteger(L, 2, 1));
    // An omitted rate is handed on as 0.0, not 1.0, just like the start time and both volumes in
    // the call below.
    const float rate = float(luaL_optnumber(L, 3, 0.0));
    return playSamplePlayer(L, 1, p, repeat, 0, 0.0f, 0.0f, rate);
}

int spPlayAt(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const uint32_t when = secondsToFrames(luaL_checknumber(L, 2));
    const float left = float(luaL_optnumber(L, 3, 0.0));
    // A missing right volume follows the left one, so playAt(t, 0.5) passes 0.5 for both sides.
    const float right = lua_isnoneornil(L, 4) ? left : float(luaL_checknumber(L, 4));
    const float rate = float(luaL_optnumber(L, 5, 0.0));
    return playSamplePlayer(L, 1, p, 1, when, left, right, rate);
}

int spIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SamplePlayer_isPlaying(selfPlayer(L)));
    return 1;
}

int spStop(lua_State* L)
{
    SamplePlayer_stop(selfPlayer(L));
    return 0;
}

int spSetPaused(lua_State* L)
{
    SamplePlayer_setPaused(selfPlayer(L), lua_toboolean(L, 2));
    return 0;
}

int spSetFinishCallback(lua_State* L)
{
    // Called for its check alone: the object at 1 must be a live sample player before its user
    // values are written.
    selfPlayer(L);
    setCallbackValues(L, 2, 2, 3);
    return 0;
}

int spSetPlayRange(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    SamplePlayer_setPlayRange(p, clampToInt(luaL_checknumber(L, 2)), clampToInt(luaL_checknumber(L, 3)));
    return 0;
}

// The function and its argument go into user values 4 and 5, and the engine gets the object's mark
// to report loops with. Anything but a function takes the engine hook off, while the two user
// values keep what they held.
int spSetLoopCallback(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    if (lua_type(L, 2) == LUA_TFUNCTION) {
        setCallbackValues(L, 2, 4, 5);
        SamplePlayer_setLoopCallback(p, noteSoundLooped, objectMark(lua_checkObject(L, 1, kSamplePlayerClass)));
    } else {
        SamplePlayer_setLoopCallback(p, nullptr, nullptr);
    }
    return 0;
}

int spSetRate(lua_State* L)
{
    SamplePlayer_setRate(selfPlayer(L), float(luaL_checknumber(L, 2)));
    return 0;
}

int spGetRate(lua_State* L)
{
    lua_pushnumber(L, SamplePlayer_getRate(selfPlayer(L)));
    return 1;
}

int spSetRateMod(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    SynthSignal* signal = getSignalValueArg(L, 2);
    // Setting the current signal again changes nothing, so user value 7 keeps the object it
    // already holds.
    if (signal == SamplePlayer_getRateModulator(p)) return 0;
    SamplePlayer_setRateModulator(p, signal);
    lua_pushvalue(L, 2);
    // The engine is given a bare signal pointer; this reference keeps the Lua object behind it
    // from being collected while the player has it.
    lua_setiuservalue(L, 1, 7);
    return 0;
}

int spSetVolume(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const float left = float(luaL_checknumber(L, 2));
    const float right = lua_isnoneornil(L, 3) ? left : float(luaL_checknumber(L, 3));
    SamplePlayer_setVolume(p, left, right);
    return 0;
}

int spGetVolume(lua_State* L)
{
    float left = 0.0f, right = 0.0f;
    SamplePlayer_getVolume(selfPlayer(L), &left, &right);
    lua_pushnumber(L, left);
    lua_pushnumber(L, right);
    return 2;
}

// Reads the sample pointer and its rate under one lock, so both belong to the same sample. Gives 0
// without a sample, and the offset and length methods then return no value instead of dividing by
// zero.
uint32_t playerSampleRate(SamplePlayer* p)
{
    SoundLockGuard lock;
    return p->sample != nullptr ? p->sample->rate : 0;
}

int spGetOffset(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const uint32_t rate = playerSampleRate(p);
    if (rate == 0) return 0;
    // Sample frames to seconds: frame 22050 of a 44100 Hz sample is 0.5.
    lua_pushnumber(L, double(SamplePlayer_getOffset(p)) / double(rate));
    return 1;
}

int spSetOffset(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const double seconds = luaL_checknumber(L, 2);
    const uint32_t rate = playerSampleRate(p);
    if (rate == 0) return 0;
    // The reverse of getOffset: 0.5 seconds at 44100 Hz is frame 22050. The product is formed in
    // double and only then brought into int range.
    SamplePlayer_setOffset(p, clampToInt(double(rate) * seconds));
    return 0;
}

int spGetLength(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    const uint32_t rate = playerSampleRate(p);
    if (rate == 0) return 0;
    lua_pushnumber(L, double(SamplePlayer_getLength(p)) / double(rate));
    return 1;
}

// The engine is switched to the new sample before user value 6 lets go of the old object, so the
// old one is not collectable while still in use. getSample and copy read the same user value.
int spSetSample(lua_State* L)
{
    SamplePlayer* p = selfPlayer(L);
    AudioSample* s = checkSample(L, 2);
    SamplePlayer_setSample(p, s);
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, 6);
    return 0;
}

int spGetSample(lua_State* L)
{
    selfPlayer(L);
    lua_getiuservalue(L, 1, 6);
    return 1;
}

const luaL_Reg samplePlayerFunctions[] = {
    {"__gc", sourceGC, 0},
    {"_initobj", registerSource, 0},
    {"new", spNew, 0},
    {"copy", spCopy, 0},
    {"play", spPlay, 0},
    {"playAt", spPlayAt, 0},
    {"isPlaying", spIsPlaying, 0},
    {"stop", spStop, 0},
    {"setPaused", spSetPaused, 0},
    {"setFinishCallback", spSetFinishCallback, 0},
    {"setPlayRange", spSetPlayRange, 0},
    {"setLoopCallback", spSetLoopCallback, 0},
    {"setRate", spSetRate, 0},
    {"getRate", spGetRate, 0},
    {"setRateMod", spSetRateMod, 0},
    {"setVolume", spSetVolume, 0},
    {"getVolume", spGetVolume, 0},
    {"getOffset", spGetOffset, 0},
    {"setOffset", spSetOffset, 0},
    {"getLength", spGetLength, 0},
    {"setSample", spSetSample, 0},
    {"getSample", spGetSample, 0},
    {nullptr, nullptr, 0},
};

// --- file player

FilePlayer* selfFile(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kFilePlayerClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "file player is gone");
    return static_cast<FilePlayer*>(obj->ptr);
}

SourceMark* selfMark(lua_State* L) { return objectMark(lua_checkObject(L, 1, kFilePlayerClass)); }

// Reports false and the file system's error, where a failed new reports nil in the first place.
int loadFailed(lua_State* L, const char* path)
{
    lua_pushboolean(L, 0);
    lua_pushfstring(L, "Couldn't load file at %s: %s", path, sd_geterr());
    return 2;
}

// Builds the record first and wraps it in a Lua object last, so a file that cannot be opened
// leaves no half-made object behind. With no argument, or just a number as buffer length in
// seconds, the player starts without a file.
int fpNew(lua_State* L)
{
    auto* p = static_cast<FilePlayer*>(qv_malloc(sizeof(FilePlayer)));
    if (p == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(FilePlayer)));
    FilePlayer_init(p);
    // Until newSourceObject has run no finalizer knows the record, so a failed open has to tear it
    // down and free it here.
    auto discard = [&](const char* path) {
        FilePlayer_deinit(p);
        qv_free(p);
        lua_pushnil(L);
        lua_pushfstring(L, "Couldn't load file at %s: %s", path, sd_geterr());
        return 2;
    };
    // Tests the actual type, so a numeric string such as "2" is taken as a path and not as a
    // buffer length.
    if (lua_isnoneornil(L, 1) || lua_type(L, 1) == LUA_TNUMBER) {
        if (lua_type(L, 1) == LUA_TNUMBER) FilePlayer_setBufferSize(p, 0, float(lua_tonumber(L, 1)));
    } else {
        // A quorvane.network.http object streams its response; anything
        // else names a file.
        if (HTTPConnection* http = tx_network_testHTTPConnection(L, 1)) {
            // A missing second argument reads as 0. A positive number given here also sets the
            // buffer size further down.
            FilePlayer_setHTTPConnection(p, http, qv_clampToInt32(int64_t(lua_tonumber(L, 2))));
            if (!FilePlayer_isValid(p)) return discard("(stream)");
        } else {
            const char* path = luaL_checkstring(L, 1);
            FilePlayer_setPath(p, path);
            if (!FilePlayer_isValid(p)) return discard(path);
        }
        if (lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) > 0.0)
            FilePlayer_setBufferSize(p, 0, float(lua_tonumber(L, 2)));
    }
    // From here the Lua object owns the record, and sourceGC releases it.
    LuaObject* obj = newSourceObject(L, &p->source, kFilePlayerClass);
    SourceMark* mark = objectMark(obj);
    SoundSource_setCompletionCallback(&p->source, noteSourceFinishedPlaying, mark);
    linkLiveFilePlayer(mark);
    return 1;
}

// Fails in two ways: the engine refuses the path and its own message is returned, or the path is
// set but the player is not valid afterwards and the file error is returned.
int fpLoad(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const char* path = luaL_checkstring(L, 2);
    if (!FilePlayer_setPath(p, path)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, SoundLib_getError());
        return 2;
    }
    if (!FilePlayer_isValid(p)) return loadFailed(L, path);
    lua_pushboolean(L, 1);
    return 1;
}

// Shared by play and unpausing. Without a given repeat count, a player past frame 0 resumes with
// its stored count: paused at frame 5000 after play(3), it goes on with 3. At the start it takes 0
// if a loop range is set or pending, else 1.
int playFile(lua_State* L, FilePlayer* p, bool repeatGiven, int repeat)
{
    if (!repeatGiven) {
        uint16_t previous;
        bool looped;
        {
            SoundLockGuard lock;
            previous = p->repeatCount;
            looped = p->loopEnd != 0 || p->loopStart != 0 || (p->secondsPending & 1) != 0;
        }
        if (FilePlayer_getCurrentOffset(p) > 0)
            repeat = previous;
        else
            repeat = looped ? 0 : 1;
    }
    // A finish still queued from an earlier play would otherwise be delivered on a later frame and
    // be taken for the end of this one.
    purgeNotifications(&p->source);
    if (!startInChannel(L, 1, &p->source, false)) return 2;
    if (!FilePlayer_play(p, repeat)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, SoundLib_getError());
        return 2;
    }
    // Entered only after the engine accepted the play, which is why startInChannel was told not to
    // do it.
    addPlayingSource(L, 1, &p->source);
    lua_pushboolean(L, 1);
    return 1;
}

int fpPlay(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const bool given = !lua_isnoneornil(L, 2);
    // Nil counts as not given, but an explicit 0 is passed through as a repeat count.
    return playFile(L, p, given, given ? int(luaL_checkinteger(L, 2)) : 0);
}

int fpIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SoundSource_isPlaying(&selfFile(L)->source));
    return 1;
}

int fpStop(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    FilePlayer_stop(p);
    // The rewind makes the next play without a count start afresh in playFile; pause leaves the
    // offset, so that play resumes.
    FilePlayer_setCurrentOffset(p, 0);
    return 0;
}

void pauseFile(FilePlayer* p)
{
    FilePlayer_pause(p);
    // Takes the paused source out of the engine's sources; playing again adds it back through
    // startInChannel.
    SoundLib_removeSource(&p->source);
}

int fpPause(lua_State* L)
{
    pauseFile(selfFile(L));
    return 0;
}

int fpSetPaused(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    if (lua_toboolean(L, 2)) {
        pauseFile(p);
        return 0;
    }
    // Unpausing is a play without a repeat count and returns its results. It does not ask whether
    // the player was paused.
    lua_settop(L, 1);
    return playFile(L, p, false, 0);
}

int fpDidUnderrun(lua_State* L)
{
    lua_pushboolean(L, FilePlayer_didUnderrun(selfFile(L)));
    return 1;
}

int fpSetStopOnUnderrun(lua_State* L)
{
    FilePlayer_setStopOnUnderflow(selfFile(L), lua_toboolean(L, 2));
    return 0;
}

int fpSetBufferSize(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const float seconds = float(luaL_checknumber(L, 2));
    // Calling this during playback raises a Lua error, while a size the engine refuses comes back
    // as false and a message.
    if (SoundSource_isPlaying(&p->source))
        return luaL_error(L, "quorvane.sound.fileplayer.setBufferSize may not be called while the file is playing");
    if (!FilePlayer_setBufferSize(p, 1, seconds)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, SoundLib_getError());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int fpSetFinishCallback(lua_State* L)
{
    selfFile(L);
    setCallbackValues(L, 2, 2, 3);
    return 0;
}

// Expects the player object at index 1, where selfMark looks. A value that is not a function is
// ignored and an earlier loop callback stays in place, unlike in the sample player's setter.
void setFileLoopCallback(lua_State* L, FilePlayer* p, int index)
{
    if (lua_type(L, index) != LUA_TFUNCTION) return;
    setCallbackValues(L, index, 4, 5);
    FilePlayer_setLoopCallback(p, noteSoundLooped, selfMark(L));
}

int fpSetLoopRange(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const float start = float(luaL_checknumber(L, 2));
    const bool endGiven = lua_type(L, 3) == LUA_TNUMBER;
    const float end = endGiven ? float(lua_tonumber(L, 3)) : 0.0f;
    FilePlayer_setLoopRangeSeconds(p, start, end);
    // The end is optional, so the callback's place depends on it: (2, 5, fn) finds fn at index 4,
    // while (2, fn) passes 0.0 as the end and finds fn at 3.
    setFileLoopCallback(L, p, endGiven ? 4 : 3);
    return 0;
}

int fpSetLoopCallback(lua_State* L)
{
    setFileLoopCallback(L, selfFile(L), 2);
    return 0;
}

int fpSetRate(lua_State* L)
{
    FilePlayer_setRate(selfFile(L), float(luaL_checknumber(L, 2)));
    return 0;
}

int fpGetRate(lua_State* L)
{
    lua_pushnumber(L, FilePlayer_getRate(selfFile(L)));
    return 1;
}

int fpSetRateMod(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    SynthSignal* signal = getSignalValueArg(L, 2);
    if (signal == FilePlayer_getRateModulator(p)) return 0;
    FilePlayer_setRateModulator(p, signal);
    lua_pushvalue(L, 2);
    // The slot is 8 here, since 6 and 7 hold the fade callback and its argument.
    lua_setiuservalue(L, 1, 8);
    return 0;
}

// Without a positive fade time the volume is set at once and no fade notice is asked for, even if
// a function was passed.
int fpSetVolume(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const int n = lua_gettop(L);
    const float left = float(luaL_checknumber(L, 2));
    const float right = n < 3 || lua_isnil(L, 3) ? left : float(luaL_checknumber(L, 3));
    const double fade = luaL_optnumber(L, 4, 0.0);
    // Stored before the fade starts, so the function is in place when the notice arrives.
    if (n > 4 && lua_type(L, 5) == LUA_TFUNCTION) setCallbackValues(L, 5, 6, 7);
    if (fade > 0.0) {
        const uint32_t frames = secondsToFrames(fade);
        // The frame count saturates as unsigned and is then limited to int: 4294967295 becomes
        // 2147483647 rather than negative.
        FilePlayer_fadeVolume(p, clampToInt(double(frames)), n >= 5 ? noteFadeFinished : nullptr,
                              n >= 5 ? selfMark(L) : nullptr, left, right);
    } else {
        FilePlayer_setVolume(p, left, right);
    }
    return 0;
}

int fpGetVolume(lua_State* L)
{
    float left = 0.0f, right = 0.0f;
    SoundSource_getVolume(&selfFile(L)->source, &left, &right);
    lua_pushnumber(L, left);
    lua_pushnumber(L, right);
    return 2;
}

uint32_t fileRate(FilePlayer* p)
{
    SoundLockGuard lock;
    return p->fileSampleRate;
}

int fpGetLength(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const uint32_t frames = FilePlayer_getLength(p);
    const uint32_t rate = fileRate(p);
    if (rate == 0) {
        lua_pushnil(L);
        // Held while the path is read; lua_pushfstring copies the text, so the message does not
        // depend on the player afterwards.
        SoundLockGuard lock;
        lua_pushfstring(L, "The file at %s could not be loaded", p->path != nullptr ? p->path : "(stream)");
        return 2;
    }
    lua_pushnumber(L, double(frames) / double(rate));
    return 1;
}

int fpGetOffset(lua_State* L)
{
    FilePlayer* p = selfFile(L);
    const int frame = FilePlayer_getCurrentOffset(p);
    const uint32_t rate = fileRate(p);
    // An unknown rate or a frame at or below zero reads as 0.0, so there is no division by zero
    // and no negative time.
    lua_pushnumber(L, rate != 0 && frame > 0 ? double(frame) / double(rate) : 0.0);
    return 1;
}

int fpSetOffset(lua_State* L)
{
    // Seconds go to the engine unconverted, so this works without knowing the file's rate.
    FilePlayer_setCurrentOffsetSeconds(selfFile(L), float(luaL_checknumber(L, 2)));
    return 0;
}

const luaL_Reg filePlayerFunctions[] = {
    {"__gc", sourceGC, 0},
    {"_initobj", registerSource, 0},
    {"new", fpNew, 0},
    {"load", fpLoad, 0},
    {"play", fpPlay, 0},
    {"isPlaying", fpIsPlaying, 0},
    {"stop", fpStop, 0},
    {"pause", fpPause, 0},
    {"setPaused", fpSetPaused, 30100},
    {"didUnderrun", fpDidUnderrun, 0},
    {"setStopOnUnderrun", fpSetStopOnUnderrun, 0},
    {"setBufferSize", fpSetBufferSize, 0},
    {"setFinishCallback", fpSetFinishCallback, 0},
    {"setLoopRange", fpSetLoopRange, 0},
    {"setLoopCallback", fpSetLoopCallback, 0},
    {"setRate", fpSetRate, 0},
    {"getRate", fpGetRate, 0},
    {"setRateMod", fpSetRateMod, 0},
    {"setVolume", fpSetVolume, 0},
    {"getVolume", fpGetVolume, 0},
    {"getLength", fpGetLength, 0},
    {"getOffset", fpGetOffset, 0},
    {"setOffset", fpSetOffset, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

SamplePlayer* pushNewSamplePlayer(lua_State* L, int sampleIndex)
{
    // Made absolute because the pushes below would shift a relative index.
    sampleIndex = lua_absindex(L, sampleIndex);
    // Checked before the allocation, so a wrong argument raises its error with nothing to free.
    AudioSample* sample = checkSample(L, sampleIndex);
    auto* p = static_cast<SamplePlayer*>(qv_malloc(sizeof(SamplePlayer)));
    if (p == nullptr) luaL_error(L, "failed to allocate %d bytes", int(sizeof(SamplePlayer)));
    SamplePlayer_init(p);
    SamplePlayer_setSample(p, sample);
    LuaObject* obj = newSourceObject(L, &p->source, kSamplePlayerClass);
    SoundSource_setCompletionCallback(&p->source, noteSamplePlayerFinishedPlaying, objectMark(obj));
    lua_pushvalue(L, sampleIndex);
    // The new player sits just below the pushed sample, hence -2. The reference keeps the sample
    // alive as long as the player object, which is left on top for the caller.
    lua_setiuservalue(L, -2, 6);
    return p;
}

int playSamplePlayer(lua_State* L, int index, SamplePlayer* player, int repeat, uint32_t when, float left,
                     float right, float rate)
{
    // Purged before the start, so that a finish left over from the previous play is not delivered
    // against the new one.
    purgeNotifications(&player->source);
    if (!startInChannel(L, index, &player->source, true)) return 2;
    SamplePlayer_play(player, repeat, when, left, right, rate);
    lua_pushboolean(L, 1);
    return 1;
}

void registerPlayerClasses(lua_State* L)
{
    // Seven user values: 1 channel, 2 and 3 finish callback with argument, 4 and 5 loop callback
    // with argument, 6 sample, 7 rate modulator. A new slot needs a higher count here.
    lua_registerClass(L, kSamplePlayerClass, samplePlayerFunctions, nullptr, 7);
    // The first five match the sample player's; 6 and 7 are the fade callback with its argument, 8
    // the rate modulator.
    lua_registerClass(L, kFilePlayerClass, filePlayerFunctions, nullptr, 8);
}

}  // namespace txsound
