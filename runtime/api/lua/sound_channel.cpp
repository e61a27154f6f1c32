// quorvane.sound.channel and quorvane.sound.channelsource: mixer channels
// with their sources, effects, pan and volume, and a channel's output used
// as a source in another channel.
//
// A channel made by new is pinned while the mixer lists it, so it cannot be
// collected under the audio thread; its effect table (user value 1) keeps
// the effect objects alive while they are in it, and the playing table the
// taps and channel sources added to it. A refusal of the engine (a source
// already in a channel, an effect already in use) changes neither table.
#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "base/globals.h"
#include "base/mem.h"

namespace txsound {

namespace {

// User values of a channel object.
enum {
    kValueEffects = 1,
    kValuePanMod = 3,
    kValueVolumeMod = 4,
    kValueDryLevel = 5,
    kValueWetLevel = 6,
};

SoundChannel* selfChannel(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kChannelClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "channel is gone");
    return static_cast<SoundChannel*>(obj->ptr);
}

// A source argument at index 2; immediate tells the sources that join the
// channel at once (taps and channel sources).
SoundSource* checkSoundSource(lua_State* L, bool* immediate)
{
    static const char* const kLater[] = {kSynthClass, kSamplePlayerClass, kFilePlayerClass, kInstrumentClass};
    static const char* const kAtOnce[] = {kDelayLineTapClass, kChannelSourceClass};
    for (const char* classname : kLater) {
        LuaObject* obj = lua_testObject(L, 2, classname);
        if (obj != nullptr && obj->ptr != nullptr) {
            *immediate = false;
            return static_cast<SoundSource*>(obj->ptr);
        }
    }
    for (const char* classname : kAtOnce) {
        LuaObject* obj = lua_testObject(L, 2, classname);
        if (obj != nullptr && obj->ptr != nullptr) {
            *immediate = true;
            return static_cast<SoundSource*>(obj->ptr);
        }
    }
    luaL_argerror(L, 2, "valid source type");
    return nullptr;
}

int channelNew(lua_State* L)
{
    auto* channel = static_cast<SoundChannel*>(qv_malloc(sizeof(SoundChannel)));
    if (channel == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(SoundChannel)));
    SoundChannel_init(channel);
    LuaObject* obj = newObjectUserdata(L, channel, kChannelClass);
    if (SoundLib_addChannel(channel)) lua_retain(L, obj);
    return 1;
}

int channelRemove(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    if (SoundLib_removeChannel(channel)) lua_release(L, static_cast<LuaObject*>(lua_touserdata(L, 1)));
    return 0;
}

int channelAddEffectMethod(lua_State* L)
{
    selfChannel(L);
    channelAddEffect(L, 1, 2);
    return 0;
}

int channelRemoveEffectMethod(lua_State* L)
{
    selfChannel(L);
    channelRemoveEffect(L, 1, 2);
    return 0;
}

int channelAddSource(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    bool immediate = false;
    SoundSource* source = checkSoundSource(L, &immediate);
    if (!immediate) {
        // The source joins this channel the next time it starts.
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, 2, 1);
    } else if (SoundChannel_addSource(channel, source)) {
        addPlayingSource(L, 2, source);
    } else {
        lua_pushboolean(L, 0);
        lua_pushstring(L, SoundLib_getError());
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int channelRemoveSource(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    bool immediate = false;
    SoundSource* source = checkSoundSource(L, &immediate);
    SoundChannel_removeSource(channel, source);
    removePlayingSource(L, source);
    // Only a channel is cleared: a tap's user value 1 is its delay line,
    // which it reads for as long as it lives.
    if (lua_getiuservalue(L, 2, 1) == LUA_TUSERDATA && lua_testObject(L, -1, kChannelClass) != nullptr) {
        lua_pushnil(L);
        lua_setiuservalue(L, 2, 1);
    }
    return 0;
}

int channelSetPan(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    SoundChannel_setPan(channel, float(luaL_checknumber(L, 2)));
    return 0;
}

int channelSetVolume(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    SoundChannel_setVolume(channel, float(luaL_checknumber(L, 2)));
    return 0;
}

int channelGetVolume(lua_State* L)
{
    lua_pushnumber(L, SoundChannel_getVolume(selfChannel(L)));
    return 1;
}

template <void (*Set)(SoundChannel*, SynthSignal*), int Value>
constexpr lua_CFunction channelSetModulator = setModulatorMethod<SoundChannel, selfChannel, Set, Value>;

template <SynthSignal* (*Get)(SoundChannel*), int Value>
int channelLevelSignal(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    if (lua_getiuservalue(L, 1, Value) == LUA_TUSERDATA) return 1;
    lua_pop(L, 1);
    pushSignalValue(L, reinterpret_cast<SynthSignalValue*>(Get(channel)), 1);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, Value);
    return 1;
}

int channelGetOutputAsSource(lua_State* L)
{
    SoundChannel* channel = selfChannel(L);
    bool existed;
    {
        SoundLockGuard lock;
        existed = channel->channelSource != nullptr;
    }
    SoundChannelSource* cs = SoundChannel_getChannelSource(channel);
    if (cs == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(SoundChannelSource)));
    if (getObjectForSource(L, &cs->source) != nullptr) return 1;
    lua_pop(L, 1);
    // The engine gives the first caller a reference of its own; a later
    // object (the first one was collected) takes one, so its release never
    // takes the channel's.
    if (existed) SoundSource_retain(&cs->source);
    newSourceObject(L, &cs->source, kChannelSourceClass);
    return 1;
}

int channelGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    auto* channel = static_cast<SoundChannel*>(obj->ptr);
    obj->ptr = nullptr;
    if (!(obj->ownership & kLuaObjectOwned)) return 0;
    SoundChannel_deinit(channel);
    qv_free(channel);
    return 0;
}

const luaL_Reg channelFunctions[] = {
    {"__gc", channelGC, 0},
    {"new", channelNew, 0},
    {"remove", channelRemove, 0},
    {"addEffect", channelAddEffectMethod, 0},
    {"removeEffect", channelRemoveEffectMethod, 0},
    {"addSource", channelAddSource, 0},
    {"removeSource", channelRemoveSource, 0},
    {"setPan", channelSetPan, 0},
    {"setPanMod", channelSetModulator<SoundChannel_setPanModulator, kValuePanMod>, 0},
    {"setVolume", channelSetVolume, 0},
    {"getVolume", channelGetVolume, 0},
    {"setVolumeMod", channelSetModulator<SoundChannel_setVolumeModulator, kValueVolumeMod>, 0},
    {"getDryLevelSignal", channelLevelSignal<SoundChannel_getDryLevelSignal, kValueDryLevel>, 20600},
    {"getWetLevelSignal", channelLevelSignal<SoundChannel_getWetLevelSignal, kValueWetLevel>, 20600},
    {"getOutputAsSource", channelGetOutputAsSource, 30100},
    {nullptr, nullptr, 0},
};

// --- quorvane.sound.channelsource

SoundSource* selfChannelSource(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kChannelSourceClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "channel source is gone");
    return static_cast<SoundSource*>(obj->ptr);
}

int channelSourceSetVolume(lua_State* L) { return sourceSetVolume(L, selfChannelSource(L)); }
int channelSourceGetVolume(lua_State* L) { return sourceGetVolume(L, selfChannelSource(L)); }

const luaL_Reg channelSourceFunctions[] = {
    {"__gc", sourceGC, 0},
    {"_initobj", registerSource, 0},
    {"setVolume", channelSourceSetVolume, 0},
    {"getVolume", channelSourceGetVolume, 0},
    {nullptr, nullptr, 0},
};

// Pushes the channel object's effect table, made when makeIt and absent;
// returns false (nothing pushed) when there is none.
bool pushEffectTable(lua_State* L, int channelIndex, bool makeIt)
{
    if (lua_getiuservalue(L, channelIndex, kValueEffects) == LUA_TTABLE) return true;
    lua_pop(L, 1);
    if (!makeIt) return false;
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, channelIndex, kValueEffects);
    return true;
}

}  // namespace

void channelAddEffect(lua_State* L, int channelIndex, int effectIndex)
{
    channelIndex = lua_absindex(L, channelIndex);
    effectIndex = lua_absindex(L, effectIndex);
    SoundEffect* effect = checkSoundEffect(L, effectIndex);
    auto* channel = static_cast<SoundChannel*>(lua_checkObject(L, channelIndex, kChannelClass)->ptr);
    if (!SoundChannel_addEffect(channel, effect)) return;
    pushEffectTable(L, channelIndex, true);
    lua_pushlightuserdata(L, effect);
    lua_pushvalue(L, effectIndex);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void channelRemoveEffect(lua_State* L, int channelIndex, int effectIndex)
{
    channelIndex = lua_absindex(L, channelIndex);
    effectIndex = lua_absindex(L, effectIndex);
    SoundEffect* effect = checkSoundEffect(L, effectIndex);
    auto* channel = static_cast<SoundChannel*>(lua_checkObject(L, channelIndex, kChannelClass)->ptr);
    SoundChannel_removeEffect(channel, effect);
    if (!pushEffectTable(L, channelIndex, false)) return;
    lua_pushlightuserdata(L, effect);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void registerChannelClasses(lua_State* L)
{
    lua_registerClass(L, kChannelClass, channelFunctions, nullptr, 6);
    if (qvxversion > 30099) lua_registerClass(L, kChannelSourceClass, channelSourceFunctions, nullptr, 6);
}

}  // namespace txsound
