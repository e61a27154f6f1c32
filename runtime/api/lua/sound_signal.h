// What the synth, instrument and signal classes of quorvane.sound share with
// the rest of the module: their class names, the signal checks the modulator
// arguments use, the signal-value object other classes hand out over their
// level records, note arguments, and the registration of the classes.
// Main loop only.
#ifndef QV_API_LUA_SOUND_SIGNAL_H
#define QV_API_LUA_SOUND_SIGNAL_H

#include "api/lua/luautil.h"
#include "audio/audio.h"

namespace txsound {

inline constexpr const char* kSynthClass = "quorvane.sound.synth";
inline constexpr const char* kInstrumentClass = "quorvane.sound.instrument";
inline constexpr const char* kSignalClass = "quorvane.sound.signal";
inline constexpr const char* kSignalValueClass = "quorvane.sound.signalvalue";
inline constexpr const char* kLFOClass = "quorvane.sound.lfo";
inline constexpr const char* kEnvelopeClass = "quorvane.sound.envelope";
inline constexpr const char* kControlSignalClass = "quorvane.sound.controlsignal";

// The signal of the lfo, envelope or control-signal object at index; null
// when the value is none of them or its record is gone.
SynthSignal* testSignalObject(lua_State* L, int index);
// The value record of the signal-value object at index, or null.
SynthSignalValue* testSignalValueObject(lua_State* L, int index);
// Pushes a signal-value object (not owned) over a record inside the native
// object of the Lua object at ownerIndex, which it keeps alive.
void pushSignalValue(lua_State* L, SynthSignalValue* record, int ownerIndex);

// A MIDI note argument: a number, or a note name; else a type error that
// names what was expected.
float checkNoteArg(lua_State* L, int index, const char* expected);

// A setter method of one float: Self checks the object at 1 and gives its
// record, Set takes argument 2.
template <typename T, T* (*Self)(lua_State*), void (*Set)(T*, float)>
int setFloatMethod(lua_State* L)
{
    T* record = Self(L);
    Set(record, float(luaL_checknumber(L, 2)));
    return 0;
}

// A new instrument object (left on the stack) whose only voice is the synth
// object at synthIndex, for every note; the Lua error of a refusal.
SynthInstrument* pushInstrumentOfSynth(lua_State* L, int synthIndex);

// The finalizer of a signal or effect object: Free lets go of an owned
// record.
template <void (*Free)(void*)>
int recordGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    void* record = obj->ptr;
    obj->ptr = nullptr;
    if (obj->ownership & kLuaObjectOwned) Free(record);
    return 0;
}

void registerSynthClasses(lua_State* L);
void registerSignalClasses(lua_State* L);

}  // namespace txsound

#endif
