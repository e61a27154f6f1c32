// quorvane.sound: the module's functions and constants, the queue that
// carries the audio thread's events (a source finished, looped, ended a
// fade) to Lua once per frame, the source map and playing table, the start
// of a source in its channel and the argument helpers the sound classes
// share.
//
// The queue holds 31 deliverable entries. A finish that finds it full is not
// lost: it is marked in the source's own mark record (its object carries it)
// and linked into an overflow list, which later drains move into the queue
// in posting order. Loop and fade events beyond the queue are dropped. The
// audio thread only takes the notification mutex and writes these records;
// it never allocates and never touches Lua.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <climits>
#include <mutex>

#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "api/lua/modules.h"
#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "base/globals.h"
#include "base/mem.h"
#include "platform/platform.h"
#include "api/system_calls.h"

namespace txsound {

int playingTableRef = -1;
int sourceMapRef = -1;

namespace {

struct Notification {
    SoundSource* source;
    SoundHandler handler;
};

constexpr int kQueueEntries = 32;
constexpr int kQueueDeliverable = kQueueEntries - 1;

// Made once for the process: the audio thread may hold it while a game's
// Lua state is being built.
std::mutex& notificationMutex()
{
    static std::mutex m;
    return m;
}

Notification queue[kQueueEntries];
int queueCount = 0;
SourceMark* overflowHead = nullptr;
SourceMark* overflowTail = nullptr;
bool micFinishOverflow = false;
// The entries the running drain delivers (main thread only).
Notification* drained = nullptr;
int drainedCount = 0;

int defaultChannelRef = -1;
// Finishes handed over by postPendingFinish, oldest first.
PendingFinish* pendingHead = nullptr;
PendingFinish* pendingTail = nullptr;
int headphoneCallbackRef = -2;
SourceMark* liveFilePlayers = nullptr;

void finishedHandler(lua_State* L, SoundSource* source);
void samplePlayerFinishedHandler(lua_State* L, SoundSource* source);
void loopHandler(lua_State* L, SoundSource* source);
void fadeHandler(lua_State* L, SoundSource* source);

bool isFinish(SoundHandler h) { return h == finishedHandler || h == samplePlayerFinishedHandler; }

// Caller holds the mutex.
void post(SoundSource* source, SoundHandler handler, SourceMark* mark)
{
    // A finish waits behind the finishes already in the overflow, so they
    // keep their order; a loop or fade event takes any free entry.
    const bool finish = isFinish(handler);
    if (queueCount < kQueueDeliverable && (overflowHead == nullptr || !finish)) {
        queue[queueCount++] = {source, handler};
        return;
    }
    if (!finish || mark == nullptr || mark->pendingFinish != nullptr) return;
    mark->pendingFinish = handler;
    mark->overflowNext = nullptr;
    if (overflowTail != nullptr)
        overflowTail->overflowNext = mark;
    else
        overflowHead = mark;
    overflowTail = mark;
}

void postLocked(SoundSource* source, SoundHandler handler, void* mark)
{
    std::lock_guard<std::mutex> guard(notificationMutex());
    post(source, handler, static_cast<SourceMark*>(mark));
}

// Caller holds the mutex: moves what waits in the overflow into the queue.
void refillFromOverflow()
{
    if (micFinishOverflow && queueCount < kQueueDeliverable) {
        queue[queueCount++] = {nullptr, micRecordingFinished};
        micFinishOverflow = false;
    }
    while (overflowHead != nullptr && queueCount < kQueueDeliverable) {
        SourceMark* m = overflowHead;
        overflowHead = m->overflowNext;
        if (overflowHead == nullptr) overflowTail = nullptr;
        queue[queueCount++] = {m->source, m->pendingFinish};
        m->pendingFinish = nullptr;
        m->overflowNext = nullptr;
    }
}

// Caller holds the mutex.
bool unlinkOverflow(SourceMark* mark)
{
    SourceMark* prev = nullptr;
    for (SourceMark* m = overflowHead; m != nullptr; prev = m, m = m->overflowNext) {
        if (m != mark) continue;
        if (prev != nullptr)
            prev->overflowNext = m->overflowNext;
        else
            overflowHead = m->overflowNext;
        if (overflowTail == m) overflowTail = prev;
        m->pendingFinish = nullptr;
        m->overflowNext = nullptr;
        return true;
    }
    return false;
}

void clearQueue()
{
    std::lock_guard<std::mutex> guard(notificationMutex());
    queueCount = 0;
    for (SourceMark* m = overflowHead; m != nullptr;) {
        SourceMark* next = m->overflowNext;
        m->pendingFinish = nullptr;
        m->overflowNext = nullptr;
        m = next;
    }
    overflowHead = overflowTail = nullptr;
    micFinishOverflow = false;
    for (PendingFinish* p = pendingHead; p != nullptr;) {
        PendingFinish* next = p->next;
        p->next = nullptr;
        p->count = 0;
        p = next;
    }
    pendingHead = pendingTail = nullptr;
}

// Delivers the finishes pending when the drain began. Each record is taken
// off the list (and its count zeroed) before its handler runs, so a finish
// posted by the handler waits for the next frame.
void deliverPendingFinishes(lua_State* L)
{
    PendingFinish* list;
    {
        std::lock_guard<std::mutex> guard(notificationMutex());
        list = pendingHead;
        pendingHead = pendingTail = nullptr;
    }
    for (;;) {
        PendingFinish* p;
        int count;
        {
            std::lock_guard<std::mutex> guard(notificationMutex());
            p = list;
            if (p == nullptr) return;
            list = p->next;
            p->next = nullptr;
            count = p->count;
            p->count = 0;
        }
        if (count > 0) p->handler(L, p, count);
    }
}

// Calls the function in user value fnValue with (object, user value
// argValue); the object is at index. Errors are kept as the game's error.
void callUserValue(lua_State* L, int index, int fnValue, int argValue)
{
    index = lua_absindex(L, index);
    if (lua_getiuservalue(L, index, fnValue) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushvalue(L, index);
    lua_getiuservalue(L, index, argValue);
    if (lua_exec(L, 2, 0) != 0) {
        qv_saveLuaError();
        lua_pop(L, 1);
    }
}

bool sourceStillPlaying(SoundSource* source, bool samplePlayer)
{
    if (samplePlayer) return SamplePlayer_isPlaying(reinterpret_cast<SamplePlayer*>(source)) != 0;
    return SoundSource_isPlaying(source) != 0;
}

// Finish steps 2 and 3: a source that stays stopped leaves its channel; the
// playing table lets go of it either way. obj is the index of its object or
// 0 when it has none.
void finishCleanup(lua_State* L, int obj, SoundSource* source, bool samplePlayer)
{
    if (!sourceStillPlaying(source, samplePlayer)) removeFromItsChannel(L, obj, source);
    removePlayingSource(L, source);
}

void runFinished(lua_State* L, SoundSource* source, bool samplePlayer)
{
    LuaObject* obj = getObjectForSource(L, source);
    const int index = lua_gettop(L);
    if (obj != nullptr) callUserValue(L, index, 2, 3);
    finishCleanup(L, obj != nullptr ? index : 0, source, samplePlayer);
    lua_settop(L, index - 1);
}

void finishedHandler(lua_State* L, SoundSource* source) { runFinished(L, source, false); }
void samplePlayerFinishedHandler(lua_State* L, SoundSource* source) { runFinished(L, source, true); }

void loopHandler(lua_State* L, SoundSource* source)
{
    if (getObjectForSource(L, source) != nullptr) callUserValue(L, -1, 4, 5);
    lua_pop(L, 1);
}

void fadeHandler(lua_State* L, SoundSource* source)
{
    if (getObjectForSource(L, source) != nullptr) {
        const int index = lua_gettop(L);
        // The fade callback fires once: it is cleared before it runs so a
        // new fade set from inside it stays.
        lua_getiuservalue(L, index, 6);
        lua_getiuservalue(L, index, 7);
        lua_pushnil(L);
        lua_setiuservalue(L, index, 6);
        lua_pushnil(L);
        lua_setiuservalue(L, index, 7);
        if (lua_type(L, -2) == LUA_TFUNCTION) {
            lua_pushvalue(L, index);
            lua_insert(L, -2);
            if (lua_exec(L, 2, 0) != 0) {
                qv_saveLuaError();
                lua_pop(L, 1);
            }
        }
        lua_settop(L, index);
    }
    lua_pop(L, 1);
}

int deliver(lua_State* L)
{
    for (int i = 0; i < drainedCount; ++i) {
        const Notification n = drained[i];
        if (n.handler != nullptr) n.handler(L, n.source);
    }
    deliverPendingFinishes(L);
    return 0;
}

// Pushes the table behind a registry reference, making it on first use.
void pushTable(lua_State* L, int& ref, bool weak)
{
    if (ref >= 0 && lua_rawgeti(L, LUA_REGISTRYINDEX, ref) == LUA_TTABLE) return;
    if (ref >= 0) lua_pop(L, 1);
    if (weak)
        lua_makeWeakTable(L);
    else
        lua_newtable(L);
    lua_pushvalue(L, -1);
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

// --- module functions

int getSampleRate(lua_State* L)
{
    lua_pushnumber(L, lua_Number(SoundLib_sampleRate));
    return 1;
}

int resetTime(lua_State*)
{
    SoundLib_resetTime();
    return 0;
}

int getCurrentTime(lua_State* L)
{
    lua_pushnumber(L, lua_Number(SoundLib_getTime()) / lua_Number(SoundLib_sampleRate));
    return 1;
}

int addEffect(lua_State* L)
{
    pushDefaultChannel(L);
    channelAddEffect(L, lua_gettop(L), 1);
    return 0;
}

int removeEffect(lua_State* L)
{
    pushDefaultChannel(L);
    channelRemoveEffect(L, lua_gettop(L), 1);
    return 0;
}

int playingSources(lua_State* L)
{
    lua_newtable(L);
    const int table = lua_gettop(L);
    // The list is read under the sound lock; the objects are pushed after.
    constexpr int kMaxListed = 1024;
    SoundSource* found[kMaxListed];
    int n = 0;
    {
        SoundLockGuard lock;
        for (SoundChannel* ch = SoundLib_getDefaultChannel(); ch != nullptr; ch = ch->next)
            for (SoundSource* s = ch->sources; s != nullptr && n < kMaxListed; s = s->next) found[n++] = s;
    }
    for (int i = 0; i < n; ++i) {
        if (getObjectForSource(L, found[i]) != nullptr)
            lua_rawseti(L, table, i + 1);
        else
            lua_pop(L, 1);
    }
    return 1;
}

void hpchanged(int headphone, int mic)
{
    if (L == nullptr || headphoneCallbackRef < 0) return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, headphoneCallbackRef);
    lua_pushboolean(L, headphone);
    lua_pushboolean(L, mic);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        qv_saveLuaError();
        lua_pop(L, 1);
    }
}

int getHeadphoneState(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        if (headphoneCallbackRef >= 0) luaL_unref(L, LUA_REGISTRYINDEX, headphoneCallbackRef);
        lua_pushvalue(L, -1);
        headphoneCallbackRef = lua_type(L, -1) == LUA_TFUNCTION ? luaL_ref(L, LUA_REGISTRYINDEX) : -2;
        if (headphoneCallbackRef == -2) lua_pop(L, 1);
        qv_setHeadphoneStateChangeCallback(hpchanged);
    } else if (lua_gettop(L) >= 1 && lua_isnil(L, 1)) {
        if (headphoneCallbackRef >= 0) luaL_unref(L, LUA_REGISTRYINDEX, headphoneCallbackRef);
        headphoneCallbackRef = -2;
        qv_setHeadphoneStateChangeCallback(nullptr);
    }
    int headphone = 0, mic = 0;
    qv_getHeadphoneState(&headphone, &mic);
    lua_pushboolean(L, headphone);
    lua_pushboolean(L, mic);
    return 2;
}

int setOutputsActive(lua_State* L)
{
    logToConsole("quorvane.sound.setOutputsActive(%i, %i) has no effect in the simulator", lua_toboolean(L, 1),
                 lua_toboolean(L, 2));
    return 0;
}

int playSystemSound(lua_State* L)
{
    qv_playSystemSound(int(luaL_checkinteger(L, 1)));
    return 0;
}

const luaL_Reg soundFunctions[] = {
    {"getSampleRate", getSampleRate, 0},
    {"resetTime", resetTime, 0},
    {"getCurrentTime", getCurrentTime, 0},
    {"addEffect", addEffect, 0},
    {"removeEffect", removeEffect, 0},
    {"playingSources", playingSources, 0},
    {"getHeadphoneState", getHeadphoneState, 10007},
    {"setOutputsActive", setOutputsActive, 10007},
    {nullptr, nullptr, 0},
};

#define QV_INT(name, v) {name, kRegConstantInt, {.i = v}, 0}
const RegConstant soundConstants[] = {
    QV_INT("kFormat8bitMono", 0),   QV_INT("kFormat8bitStereo", 1),  QV_INT("kFormat16bitMono", 2),
    QV_INT("kFormat16bitStereo", 3), QV_INT("kWaveSquare", 0),        QV_INT("kWaveTriangle", 1),
    QV_INT("kWaveSine", 2),          QV_INT("kWaveNoise", 3),         QV_INT("kWaveSawtooth", 4),
    QV_INT("kWavePOPhase", 5),       QV_INT("kWavePODigital", 6),     QV_INT("kWavePOVosim", 7),
    QV_INT("kLFOSquare", 0),         QV_INT("kLFOTriangle", 1),       QV_INT("kLFOSine", 2),
    QV_INT("kLFOSampleAndHold", 3),  QV_INT("kLFOSawtoothUp", 4),     QV_INT("kLFOSawtoothDown", 5),
    QV_INT("kFilterLowPass", 0),     QV_INT("kFilterHighPass", 1),    QV_INT("kFilterBandPass", 2),
    QV_INT("kFilterNotch", 3),       QV_INT("kFilterPEQ", 4),         QV_INT("kFilterLowShelf", 5),
    QV_INT("kFilterHighShelf", 6),   {nullptr, 0, {.i = 0}, 0},
};

const RegConstant systemSoundConstants[] = {
    QV_INT("kSoundSelectNext", 0), QV_INT("kSoundSelectPrevious", 0), QV_INT("kSoundAction", 2),
    QV_INT("kSoundDenial", 3),     QV_INT("kSoundAlert", 4),          QV_INT("kSoundError", 5),
    QV_INT("kSoundMenuOpen", 6),   QV_INT("kSoundMenuClose", 0),      QV_INT("kSoundVolume00", 8),
    QV_INT("kSoundVolume01", 9),   QV_INT("kSoundVolume02", 10),      QV_INT("kSoundVolume03", 11),
    QV_INT("kSoundVolume04", 12),  QV_INT("kSoundVolume05", 13),      QV_INT("kSoundVolume06", 14),
    QV_INT("kSoundVolume07", 15),  QV_INT("kSoundVolume08", 16),      QV_INT("kSoundVolume09", 17),
    QV_INT("kSoundVolume10", 18),  QV_INT("kSoundScreenshot", 19),    {nullptr, 0, {.i = 0}, 0},
};
#undef QV_INT

}  // namespace

// --- shared helpers

SourceMark* objectMark(LuaObject* obj)
{
    return reinterpret_cast<SourceMark*>(reinterpret_cast<uint8_t*>(obj) + kLuaObjectHeaderSize);
}

LuaObject* newSourceObject(lua_State* L, SoundSource* source, const char* classname)
{
    LuaObject* obj = newObjectUserdataWithValuesAndSize(L, source, classname, 0, kSourceObjectSize);
    objectMark(obj)->source = source;
    return obj;
}

int sourceGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    auto* source = static_cast<SoundSource*>(obj->ptr);
    SourceMark* mark = objectMark(obj);
    // The object is already marked freed, so its class is told by its
    // record's functions.
    const bool samplePlayer = source->render == SamplePlayer_render;
    const bool filePlayer = FilePlayer_isFilePlayer(source) != 0;
    // A finish that was still to come has its channel clean-up now: the
    // entry may not outlive the object.
    if (purgeNotifications(source) && !sourceStillPlaying(source, samplePlayer)) removeFromItsChannel(L, 1, source);
    {
        // Later events of a source that outlives its object (in a channel)
        // post without a mark.
        SoundLockGuard lock;
        if (source->completionUserdata == mark) source->completionUserdata = nullptr;
        if (samplePlayer) {
            auto* p = reinterpret_cast<SamplePlayer*>(source);
            if (p->loopUserdata == mark) p->loopUserdata = nullptr;
        } else if (filePlayer) {
            auto* p = reinterpret_cast<FilePlayer*>(source);
            if (p->loopUserdata == mark) p->loopUserdata = nullptr;
            if (p->fadeUserdata == mark) p->fadeUserdata = nullptr;
        }
    }
    if (mark->livePrev != nullptr || liveFilePlayers == mark) {
        if (mark->livePrev != nullptr)
            mark->livePrev->liveNext = mark->liveNext;
        else
            liveFilePlayers = mark->liveNext;
        if (mark->liveNext != nullptr) mark->liveNext->livePrev = mark->livePrev;
    }
    obj->ptr = nullptr;
    if (obj->ownership & kLuaObjectOwned) SoundSource_release(source);
    return 0;
}

void linkLiveFilePlayer(SourceMark* mark)
{
    mark->livePrev = nullptr;
    mark->liveNext = liveFilePlayers;
    if (liveFilePlayers != nullptr) liveFilePlayers->livePrev = mark;
    liveFilePlayers = mark;
}

void closeLiveFilePlayers(void)
{
    for (SourceMark* m = liveFilePlayers; m != nullptr; m = m->liveNext)
        FilePlayer_deinit(reinterpret_cast<FilePlayer*>(m->source));
    liveFilePlayers = nullptr;
}

void noteSamplePlayerFinishedPlaying(SoundSource* source, void* mark)
{
    postLocked(source, samplePlayerFinishedHandler, mark);
}
void noteSourceFinishedPlaying(SoundSource* source, void* mark) { postLocked(source, finishedHandler, mark); }
void noteSoundLooped(SoundSource* source, void* mark) { postLocked(source, loopHandler, mark); }
void noteFadeFinished(FilePlayer* player, void* mark) { postLocked(&player->source, fadeHandler, mark); }

void postMicFinished(void)
{
    std::lock_guard<std::mutex> guard(notificationMutex());
    if (overflowHead == nullptr && queueCount < kQueueDeliverable)
        queue[queueCount++] = {nullptr, micRecordingFinished};
    else
        micFinishOverflow = true;
}

int purgeNotifications(SoundSource* source)
{
    int finish = 0;
    std::lock_guard<std::mutex> guard(notificationMutex());
    int kept = 0;
    for (int i = 0; i < queueCount; ++i) {
        if (queue[i].source == source) {
            finish |= isFinish(queue[i].handler) ? 1 : 0;
            continue;
        }
        queue[kept++] = queue[i];
    }
    queueCount = kept;
    for (SourceMark* m = overflowHead; m != nullptr; m = m->overflowNext) {
        if (m->source != source) continue;
        unlinkOverflow(m);
        finish = 1;
        break;
    }
    for (int i = 0; i < drainedCount; ++i) {
        if (drained[i].source != source || drained[i].handler == nullptr) continue;
        finish |= isFinish(drained[i].handler) ? 1 : 0;
        drained[i].handler = nullptr;
    }
    return finish;
}

LuaObject* getObjectForSource(lua_State* L, SoundSource* source)
{
    if (sourceMapRef < 0 || lua_rawgeti(L, LUA_REGISTRYINDEX, sourceMapRef) != LUA_TTABLE) {
        if (sourceMapRef >= 0) lua_pop(L, 1);
        lua_pushnil(L);
        return nullptr;
    }
    lua_pushlightuserdata(L, source);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, -1));
    if (obj == nullptr || obj->ptr != source) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return nullptr;
    }
    return obj;
}

int registerSource(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr) return 0;
    pushTable(L, sourceMapRef, true);
    lua_pushlightuserdata(L, obj->ptr);
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    return 0;
}

void addPlayingSource(lua_State* L, int index, SoundSource* source)
{
    index = lua_absindex(L, index);
    pushTable(L, playingTableRef, false);
    lua_pushlightuserdata(L, source);
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void removePlayingSource(lua_State* L, SoundSource* source)
{
    if (playingTableRef < 0) return;
    if (lua_rawgeti(L, LUA_REGISTRYINDEX, playingTableRef) == LUA_TTABLE) {
        lua_pushlightuserdata(L, source);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

void postPendingFinish(PendingFinish* pending)
{
    std::lock_guard<std::mutex> guard(notificationMutex());
    if (pending->count++ > 0) return;
    pending->next = nullptr;
    if (pendingTail != nullptr)
        pendingTail->next = pending;
    else
        pendingHead = pending;
    pendingTail = pending;
}

void pushDefaultChannel(lua_State* L)
{
    if (defaultChannelRef < 0 || lua_rawgeti(L, LUA_REGISTRYINDEX, defaultChannelRef) != LUA_TUSERDATA)
        luaL_error(L, "no default channel object");
}

SoundChannel* channelHoldingSource(SoundSource* source)
{
    SoundLockGuard lock;
    for (SoundChannel* ch = SoundLib_getDefaultChannel(); ch != nullptr; ch = ch->next)
        for (SoundSource* s = ch->sources; s != nullptr; s = s->next)
            if (s == source) return ch;
    return nullptr;
}

void removeFromItsChannel(lua_State* L, int index, SoundSource* source)
{
    SoundChannel* channel = channelHoldingSource(source);
    if (channel == nullptr) channel = index != 0 ? channelOfObject(L, index) : SoundLib_getDefaultChannel();
    SoundChannel_removeSource(channel, source);
}

SoundChannel* channelOfObject(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    SoundChannel* channel = nullptr;
    if (lua_getiuservalue(L, index, 1) == LUA_TUSERDATA) {
        if (LuaObject* c = lua_testObject(L, -1, kChannelClass)) channel = static_cast<SoundChannel*>(c->ptr);
    }
    lua_pop(L, 1);
    return channel != nullptr ? channel : SoundLib_getDefaultChannel();
}

int startInChannel(lua_State* L, int index, SoundSource* source, bool addToPlaying)
{
    bool inChannel;
    {
        SoundLockGuard lock;
        inChannel = (source->flags & kSourceInChannel) != 0;
    }
    if (inChannel) return 1;
    if (!SoundChannel_addSource(channelOfObject(L, index), source)) {
        lua_pushboolean(L, 0);
        lua_pushstring(L, SoundLib_getError());
        return 0;
    }
    if (addToPlaying) addPlayingSource(L, index, source);
    return 1;
}

int32_t clampToInt(double value)
{
    if (isnan(value)) return 0;
    if (value >= double(INT32_MAX)) return INT32_MAX;
    if (value <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(value);
}

uint32_t secondsToFrames(double seconds)
{
    const double frames = seconds * double(SoundLib_sampleRate);
    if (isnan(frames) || frames <= 0.0) return 0;
    if (frames >= double(UINT32_MAX)) return UINT32_MAX;
    return uint32_t(frames);
}

int bytesPerFrame(int format) { return (format < 2 ? 1 : 2) << (format & 1); }

SynthSignal* getSignalValueArg(lua_State* L, int index)
{
    if (lua_topointer(L, index) == nullptr) return nullptr;
    if (SynthSignal* signal = testSignalObject(L, index)) return signal;
    if (SynthSignalValue* value = testSignalValueObject(L, index)) return reinterpret_cast<SynthSignal*>(value);
    luaL_typeerror(L, index, "signal type (lfo, envelope or controlsignal) or signal value");
    return nullptr;
}

void setCallbackValues(lua_State* L, int index, int fnValue, int argValue)
{
    lua_pushvalue(L, index);
    lua_setiuservalue(L, 1, fnValue);
    lua_pushvalue(L, index + 1);
    lua_setiuservalue(L, 1, argValue);
}

void resetModuleState(void)
{
    // The Lua state these referred to is gone with the game heap.
    sourceMapRef = -1;
    defaultChannelRef = -1;
    playingTableRef = -1;
    headphoneCallbackRef = -2;
    liveFilePlayers = nullptr;
    {
        std::lock_guard<std::mutex> guard(notificationMutex());
        pendingHead = pendingTail = nullptr;
    }
    micGameEnded();
}

void gameEnding(void)
{
    clearQueue();
    // The game ends: its file players let go of their files while their
    // records still exist, and the microphone stops writing its target.
    closeLiveFilePlayers();
    {
        // What the collector took while it played (and C games' players)
        // is freed with the heap; its decoders' host memory goes now.
        SoundLockGuard lock;
        MP3ReleaseAllDecoders();
    }
    micGameEnded();
}

int processNotifications(void)
{
    if (L == nullptr) return 0;
    Notification copy[kQueueEntries];
    int n;
    {
        std::lock_guard<std::mutex> guard(notificationMutex());
        if (queueCount <= 0 && overflowHead == nullptr && !micFinishOverflow && pendingHead == nullptr) return 0;
        n = queueCount;
        memcpy(copy, queue, sizeof(Notification) * size_t(n));
        drained = copy;
        drainedCount = n;
        queueCount = 0;
        // What overflowed waits for the next frame, ahead of newer posts.
        refillFromOverflow();
    }
    lua_State* state = L;
    const int status = lua_callCFunction(state, deliver);
    {
        std::lock_guard<std::mutex> guard(notificationMutex());
        drained = nullptr;
        drainedCount = 0;
    }
    // On failure the error stays on the stack for the frame step.
    return status != 0 ? 2 : 0;
}

}  // namespace txsound

using namespace txsound;

extern "C" {

// Note names: a letter A-G (either case), then b or #, then an optional
// octave number (octave 4 holds middle C, 60).
float stringToNote(lua_State* L, const char* text)
{
    static const int base[7] = {57, 59, 48, 50, 52, 53, 55};
    const char* p = text;
    const char c = *p;
    int note;
    if (c >= 'A' && c <= 'G')
        note = base[c - 'A'];
    else if (c >= 'a' && c <= 'g')
        note = base[c - 'a'];
    else
        return float(luaL_error(L, "couldn't parse note \"%s\"", text));
    ++p;
    if (*p == 'b') {
        --note;
        ++p;
    } else if (*p == '#') {
        ++note;
        ++p;
    }
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
        const bool negative = *p == '-';
        if (negative) ++p;
        int octave = 0;
        while (*p >= '0' && *p <= '9' && octave < 100000) octave = octave * 10 + (*p++ - '0');
        if (negative) octave = -octave;
        note += octave * 12 - 36;
    }
    return float(note);
}

void tx_registerSound(lua_State* L)
{
    // A new state: its tables are made on first use.
    sourceMapRef = -1;
    playingTableRef = -1;
    headphoneCallbackRef = -2;
    lua_registerStaticClass(L, kSoundModule, soundFunctions, soundConstants);
    registerSynthClasses(L);
    registerSignalClasses(L);
    registerSampleClass(L);
    registerPlayerClasses(L);
    registerMicInput(L);
    registerChannelClasses(L);
    registerEffectClasses(L);
    registerSequenceClasses(L);

    // The object for the mixer's default channel (not owned), pinned for
    // the life of the state.
    newObjectUserdataWithOwnership(L, SoundLib_getDefaultChannel(), kChannelClass, 0, 0, 0);
    defaultChannelRef = luaL_ref(L, LUA_REGISTRYINDEX);

    if (qv_isSystemGame()) {
        lua_addFunction(L, playSystemSound, "quorvane.sound.playSystemSound");
        if (lua_getglobal(L, "quorvane") == LUA_TTABLE && lua_getfield(L, -1, "sound") == LUA_TTABLE) {
            for (const RegConstant* c = systemSoundConstants; c->name != nullptr; ++c) {
                lua_pushinteger(L, c->value.i);
                lua_setfield(L, -2, c->name);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

void newSampleUserdata(lua_State* L, struct AudioSample* sample, int size)
{
    LuaObject* obj = newObjectUserdataWithOwnership(L, sample, kSampleClass, 0, 0, 1);
    const uint32_t bytes = size > 0 ? uint32_t(size) & 0x7FFFFFFFu : 0;
    obj->ownership = (bytes << 1) | kLuaObjectOwned;
}

}  // extern "C"
