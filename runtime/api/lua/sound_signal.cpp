// The modulation signals of quorvane.sound: lfo, envelope and control-signal
// objects over the engine's signal records, the method table of signal
// methods any of them can be given to, and the signal-value object that
// stands for a value record inside another native object.
//
// Every signal record begins with its SynthSignal head, whose first field is
// the current value, so one object pointer serves as the modulator.
#include <string.h>

#include <climits>

#include "api/lua/scopeguard.h"
#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "base/globals.h"
#include "base/mem.h"

namespace txsound {

namespace {

// testSignalObject tries these classes in order. An object of any of them holds a record that
// begins with SynthSignal, so a class may join the list only if its record has that head too.
const char* const kSignalClasses[] = {kLFOClass, kEnvelopeClass, kControlSignalClass};

float checkFloat(lua_State* L, int index) { return float(luaL_checknumber(L, index)); }

// Gives the native record of the object at argument 1. The class name check is what makes the cast
// from void* valid, so T and classname must belong together. recordGC nulls the pointer when an
// object is finalized, and the null test turns a later method call into a Lua error instead of a
// null access.
template <typename T>
T* selfRecord(lua_State* L, const char* classname)
{
    LuaObject* obj = lua_checkObject(L, 1, classname);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "signal is gone");
    return static_cast<T*>(obj->ptr);
}

// testSignalObject also gives null for a signal object whose record is gone, so that case raises
// the same type error as a value of another type.
SynthSignal* checkSignal(lua_State* L, int index)
{
    SynthSignal* s = testSignalObject(L, index);
    if (s == nullptr) luaL_typeerror(L, index, "signal type (lfo, envelope or controlsignal)");
    return s;
}

int pushValue(lua_State* L, const SynthSignalValue* v)
{
    lua_pushnumber(L, v->value);
    return 1;
}

// The methods the signal classes share, over their own record check Self.
template <typename T, T* (*Self)(lua_State*), void (*Set)(SynthSignal*, int)>
int setSignalFlag(lua_State* L)
{
    // The cast relies on T beginning with its SynthSignal head. A missing or nil argument 2 reads
    // as false and clears the flag.
    Set(reinterpret_cast<SynthSignal*>(Self(L)), lua_toboolean(L, 2));
    return 0;
}

template <typename T, T* (*Self)(lua_State*)>
int getRecordValue(lua_State* L)
{
    return pushValue(L, &reinterpret_cast<SynthSignal*>(Self(L))->v);
}

// --- quorvane.sound.signal

int signalGetValue(lua_State* L)
{
    // Signals are tried first, then signal-value objects, so this one function reads both. The
    // setters below go through checkSignal and refuse a signal-value object, which has a value
    // record but no scale or offset of its own to set here.
    if (SynthSignal* s = testSignalObject(L, 1)) return pushValue(L, SynthSignal_valueRecord(s));
    if (SynthSignalValue* v = testSignalValueObject(L, 1)) return pushValue(L, v);
    return luaL_typeerror(L, 1, "signal type (lfo, envelope or controlsignal)");
}

int signalSetScale(lua_State* L)
{
    SynthSignal_setValueScale(checkSignal(L, 1), checkFloat(L, 2));
    return 0;
}

int signalSetOffset(lua_State* L)
{
    SynthSignal_setValueOffset(checkSignal(L, 1), checkFloat(L, 2));
    return 0;
}

const luaL_Reg signalFunctions[] = {
    {"getValue", signalGetValue, 20200},
    {"setScale", signalSetScale, 0},
    {"setOffset", signalSetOffset, 0},
    {nullptr, nullptr, 0},
};

// --- quorvane.sound.signalvalue

int signalValueGetValue(lua_State* L)
{
    // Null covers both a foreign object and a signal value whose pointer is null; either ends in
    // the type error.
    SynthSignalValue* v = testSignalValueObject(L, 1);
    if (v == nullptr) return luaL_typeerror(L, 1, kSignalValueClass);
    return pushValue(L, v);
}

const luaL_Reg signalValueFunctions[] = {
    {"getValue", signalValueGetValue, 20600},
    {nullptr, nullptr, 0},
};

// --- quorvane.sound.lfo

QVSynthLFO* selfLFO(lua_State* L) { return selfRecord<QVSynthLFO>(L, kLFOClass); }

// Creates an LFO and leaves its object on the stack. The type is read before the allocation, so a
// bad argument raises its error while there is no record to lose.
int lfoNew(lua_State* L)
{
    const bool typed = !lua_isnoneornil(L, 1);
    const int type = typed ? int(luaL_checkinteger(L, 1)) : 0;
    auto* lfo = static_cast<QVSynthLFO*>(qv_malloc(sizeof(QVSynthLFO)));
    if (lfo == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(QVSynthLFO)));
    QVSynthLFO_init(lfo);
    // Without an argument the type that QVSynthLFO_init chose stays; the 0 in type is then not
    // used.
    if (typed) QVSynthLFO_setType(lfo, type);
    newObjectUserdata(L, lfo, kLFOClass);
    return 1;
}

// Binds an engine setter to selfLFO through setFloatMethod, so each table entry below needs just
// the setter's name.
template <void (*Set)(QVSynthLFO*, float)>
constexpr lua_CFunction lfoSetFloat = setFloatMethod<QVSynthLFO, selfLFO, Set>;

int lfoSetType(lua_State* L)
{
    QVSynthLFO* lfo = selfLFO(L);
    QVSynthLFO_setType(lfo, int(luaL_checkinteger(L, 2)));
    return 0;
}

int lfoSetDelay(lua_State* L)
{
    QVSynthLFO* lfo = selfLFO(L);
    // Both numbers are required. They are checked before the call, so an error leaves the delay as
    // it was.
    QVSynthLFO_setDelay(lfo, checkFloat(L, 2), checkFloat(L, 3));
    return 0;
}

int lfoSetArpeggio(lua_State* L)
{
    QVSynthLFO* lfo = selfLFO(L);
    // Every argument after the object is a step: a call with the object and three numbers has a
    // top of 4 and gives n = 3.
    const int n = lua_gettop(L) - 1;
    // On the game heap: a call may pass as many steps as the Lua stack holds.
    float none = 0.0f;
    // With no steps nothing is allocated, and the engine gets a count of 0 with a valid pointer to
    // a dummy float. The guard below compares against that dummy so that it is not passed to
    // qv_free.
    float* steps = n > 0 ? static_cast<float*>(qv_malloc(sizeof(float) * size_t(n))) : &none;
    if (steps == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(float) * size_t(n)));
    qvapi::ScopeGuard release([&] {
        if (steps != &none) qv_free(steps);
    });
    // Step i comes from stack index i + 2, since index 1 is the object: steps[0] is argument 2.
    for (int i = 0; i < n; ++i) steps[i] = checkFloat(L, i + 2);
    QVSynthLFO_setArpeggiation(lfo, n, steps);
    return 0;
}

int lfoSetRandomSeed(lua_State* L)
{
    QVSynthLFO* lfo = selfLFO(L);
    // The cast to unsigned wraps a negative seed instead of refusing it, so -1 becomes the largest
    // unsigned value.
    QVSynthLFO_setRandomSeed(lfo, unsigned(luaL_checkinteger(L, 2)));
    return 0;
}

// Runs from recordGC for an owned record. The deinit has to come first, as it still works on the
// memory that qv_free gives back.
void freeLFO(void* record)
{
    QVSynthLFO_deinit(static_cast<QVSynthLFO*>(record));
    qv_free(record);
}

// For an LFO, setOffset and setScale are second names for setCenter and setDepth. They set the
// LFO's own fields and do not go through signalSetOffset and signalSetScale, as the envelope and
// control-signal tables do.
const luaL_Reg lfoFunctions[] = {
    {"__gc", recordGC<freeLFO>, 0},
    {"new", lfoNew, 0},
    {"setType", lfoSetType, 0},
    {"setGlobal", setSignalFlag<QVSynthLFO, selfLFO, SynthSignal_setGlobal>, 0},
    {"setCenter", lfoSetFloat<QVSynthLFO_setCenter>, 0},
    {"setOffset", lfoSetFloat<QVSynthLFO_setCenter>, 30002},
    {"setDepth", lfoSetFloat<QVSynthLFO_setDepth>, 0},
    {"setScale", lfoSetFloat<QVSynthLFO_setDepth>, 30002},
    {"setRate", lfoSetFloat<QVSynthLFO_setRate>, 0},
    {"setPhase", lfoSetFloat<QVSynthLFO_setPhase>, 0},
    {"setStartPhase", lfoSetFloat<QVSynthLFO_setStartPhase>, 20100},
    {"setDelay", lfoSetDelay, 0},
    {"setArpeggio", lfoSetArpeggio, 0},
    {"setRetrigger", setSignalFlag<QVSynthLFO, selfLFO, SynthSignal_setRetrigger>, 0},
    {"getValue", getRecordValue<QVSynthLFO, selfLFO>, 20600},
    {"setRandomSeed", lfoSetRandomSeed, 30100},
    {nullptr, nullptr, 0},
};

// --- quorvane.sound.envelope

QVSynthEnvelope* selfEnvelope(lua_State* L) { return selfRecord<QVSynthEnvelope>(L, kEnvelopeClass); }

// With no arguments the envelope has attack, decay and release of 0 and a sustain of 1. All four
// are read before the allocation, so an argument error leaves no record behind.
int envelopeNew(lua_State* L)
{
    const float attack = float(luaL_optnumber(L, 1, 0.0)), decay = float(luaL_optnumber(L, 2, 0.0)),
                sustain = float(luaL_optnumber(L, 3, 1.0)), release = float(luaL_optnumber(L, 4, 0.0));
    auto* env = static_cast<QVSynthEnvelope*>(qv_malloc(sizeof(QVSynthEnvelope)));
    if (env == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(QVSynthEnvelope)));
    QVSynthEnvelope_initWithADSR(env, attack, decay, sustain, release);
    newObjectUserdata(L, env, kEnvelopeClass);
    return 1;
}

template <void (*Set)(QVSynthEnvelope*, float)>
constexpr lua_CFunction envelopeSetFloat = setFloatMethod<QVSynthEnvelope, selfEnvelope, Set>;

// The note range defaults to 36 through 84, two octaves either side of note 60. Each end may be
// left out or nil on its own, and all arguments are checked before the envelope changes.
int envelopeSetRateScaling(lua_State* L)
{
    QVSynthEnvelope* env = selfEnvelope(L);
    const float scaling = checkFloat(L, 2);
    const float start = lua_isnoneornil(L, 3) ? 36.0f : checkNoteArg(L, 3, "note name or MIDI note number");
    const float end = lua_isnoneornil(L, 4) ? 84.0f : checkNoteArg(L, 4, "note name or MIDI note number");
    QVSynthEnvelope_setRateScaling(env, scaling, start, end);
    return 0;
}

int envelopeSetLegato(lua_State* L)
{
    QVSynthEnvelope_setLegato(selfEnvelope(L), lua_toboolean(L, 2));
    return 0;
}

int envelopeTrigger(lua_State* L)
{
    QVSynthEnvelope* env = selfEnvelope(L);
    const float velocity = checkFloat(L, 2);
    // The argument count decides here, not nil: a call without a length passes -1, while an
    // explicit nil as argument 3 raises a number error.
    const float length = lua_gettop(L) < 3 ? -1.0f : checkFloat(L, 3);
    QVSynthEnvelope_trigger(env, velocity, length);
    return 0;
}

void freeEnvelope(void* record)
{
    // A global envelope leaves the mixer's list before its memory goes.
    SynthSignal_setGlobal(&static_cast<QVSynthEnvelope*>(record)->signal, 0);
    qv_free(record);
}

const luaL_Reg envelopeFunctions[] = {
    {"__gc", recordGC<freeEnvelope>, 0},
    {"new", envelopeNew, 0},
    {"setAttack", envelopeSetFloat<QVSynthEnvelope_setAttack>, 0},
    {"setDecay", envelopeSetFloat<QVSynthEnvelope_setDecay>, 0},
    {"setSustain", envelopeSetFloat<QVSynthEnvelope_setSustain>, 0},
    {"setRelease", envelopeSetFloat<QVSynthEnvelope_setRelease>, 0},
    {"setCurvature", envelopeSetFloat<QVSynthEnvelope_setCurvature>, 11300},
    {"setVelocitySensitivity", envelopeSetFloat<QVSynthEnvelope_setVelocitySensitivity>, 11300},
    {"setRateScaling", envelopeSetRateScaling, 11300},
    {"setLegato", envelopeSetLegato, 0},
    {"setRetrigger", setSignalFlag<QVSynthEnvelope, selfEnvelope, SynthSignal_setRetrigger>, 0},
    {"setGlobal", setSignalFlag<QVSynthEnvelope, selfEnvelope, SynthSignal_setGlobal>, 0},
    {"trigger", envelopeTrigger, 0},
    {"setScale", signalSetScale, 0},
    {"setOffset", signalSetOffset, 0},
    {"getValue", getRecordValue<QVSynthEnvelope, selfEnvelope>, 20600},
    {nullptr, nullptr, 0},
};

// --- quorvane.sound.controlsignal

ControlSignal* selfControl(lua_State* L) { return selfRecord<ControlSignal>(L, kControlSignalClass); }

// Lua's 1-based step as the engine's 0-based one, without overflow; below 0
// the engine keeps it as step 0.
int engineStep(lua_Integer step)
{
    // The subtraction is done in 64 bits so that the smallest 32-bit step cannot wrap round to a
    // large positive one; it is clamped to INT_MIN instead. Step 1 gives 0, and step 0 gives -1.
    const int64_t s = int64_t(step) - 1;
    return s < int64_t(INT_MIN) ? INT_MIN : int(s);
}

// Adds the event table at index; "step" and "value" are required.
void addEventTable(lua_State* L, ControlSignal* c, int index)
{
    // Callers may pass -1. The pushes below would shift what a relative index means, so it is made
    // absolute first.
    index = lua_absindex(L, index);
    // Both keys are tested for presence before either is converted, so a missing key gets an error
    // that names it instead of a conversion error.
    for (const char* key : {"step", "value"}) {
        if (lua_getfield(L, index, key) == LUA_TNIL) luaL_error(L, "value required for '%s' key", key);
        lua_pop(L, 1);
    }
    lua_getfield(L, index, "step");
    int isInteger = 0;
    const lua_Integer step = lua_tointegerx(L, -1, &isInteger);
    // lua_tointegerx also takes a float with an integral value, so 3.0 passes as step 3 and 3.5
    // raises this error.
    if (!isInteger) luaL_error(L, "value for 'step' key must be an integer");
    lua_getfield(L, index, "value");
    const float value = float(luaL_checknumber(L, -1));
    lua_getfield(L, index, "interpolate");
    // A missing interpolate key reads as nil and so as false.
    const int interpolate = lua_toboolean(L, -1);
    lua_pop(L, 3);
    ControlSignal_addEvent(c, engineStep(step), interpolate, value);
}

int controlNew(lua_State* L)
{
    const int controller = int(luaL_optinteger(L, 1, 0));
    // The record starts zeroed before ControlSignal_init sets it up. The controller number was
    // read above, so an argument error comes before the allocation.
    auto* c = static_cast<ControlSignal*>(qv_calloc(1, sizeof(ControlSignal)));
    if (c == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(ControlSignal)));
    ControlSignal_init(c, controller);
    newObjectUserdata(L, c, kControlSignalClass);
    return 1;
}

int controlAddEvent(lua_State* L)
{
    ControlSignal* c = selfControl(L);
    // Two call forms are accepted: one table with named fields, or step, value and an optional
    // interpolate flag as separate arguments. Both convert the step through engineStep, so scripts
    // use 1-based steps in either form.
    if (lua_type(L, 2) == LUA_TTABLE) {
        addEventTable(L, c, 2);
        return 0;
    }
    const lua_Integer step = luaL_checkinteger(L, 2);
    const float value = checkFloat(L, 3);
    ControlSignal_addEvent(c, engineStep(step), lua_toboolean(L, 4), value);
    return 0;
}

int controlClearEvents(lua_State* L)
{
    ControlSignal_clearEvents(selfControl(L));
    return 0;
}

// Builds a fresh array of event tables, so a script that changes the result does not change the
// signal; it has to assign the array back, which goes through controlNewIndex. The engine keeps
// the step and the interpolate flag in one integer, and the two masks take them apart. A stored
// step of 0 is shown as 1, undoing engineStep.
void pushEvents(lua_State* L, ControlSignal* c)
{
    lua_createtable(L, c->count, 0);
    for (int i = 0; i < c->count; ++i) {
        const ControlSignalEvent e = c->events[i];
        lua_createtable(L, 0, 3);
        // A step the engine got from elsewhere may lie beyond Lua's integers.
        const int64_t step = int64_t(e.step & QV_CONTROL_STEP_MASK) + 1;
        if (step > int64_t(LUA_MAXINTEGER))
            lua_pushnumber(L, lua_Number(step));
        else
            lua_pushinteger(L, lua_Integer(step));
        lua_setfield(L, -2, "step");
        lua_pushnumber(L, e.value);
        lua_setfield(L, -2, "value");
        lua_pushboolean(L, (e.step & QV_CONTROL_INTERPOLATE) != 0);
        lua_setfield(L, -2, "interpolate");
        lua_rawseti(L, -2, i + 1);
    }
}

bool isEventsKey(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING && strncmp(lua_tostring(L, index), "events", 6) == 0;
}

int controlIndex(lua_State* L)
{
    // Methods are looked up first, and the events array is built only when that lookup finds
    // nothing. Other unknown keys return no value, which Lua reads as nil.
    if (lua_indexMetatable(L)) return 1;
    if (isEventsKey(L, 2)) {
        pushEvents(L, selfControl(L));
        return 1;
    }
    return 0;
}

int controlNewIndex(lua_State* L)
{
    ControlSignal* c = selfControl(L);
    // Assignments to other keys are dropped without an error and store nothing.
    if (!isEventsKey(L, 2)) return 0;
    luaL_checktype(L, 3, LUA_TTABLE);
    // Assigning events replaces the list instead of adding to it. The type of the new value is
    // checked before this, so assigning something other than a table leaves the old events in
    // place.
    ControlSignal_clearEvents(c);
    const lua_Integer n = luaL_len(L, 3);
    for (lua_Integer i = 1; i <= n; ++i) {
        if (lua_geti(L, 3, i) != LUA_TTABLE) luaL_error(L, "event %d must be a table", int(i));
        // The event table was just pushed by lua_geti, so it is at -1. The pop after the call
        // keeps the stack level from growing with the number of events.
        addEventTable(L, c, -1);
        lua_pop(L, 1);
    }
    return 0;
}

int controlGetControllerType(lua_State* L)
{
    lua_pushinteger(L, selfControl(L)->controller);
    return 1;
}

int controlSetControllerType(lua_State* L)
{
    ControlSignal* c = selfControl(L);
    c->controller = int(luaL_checkinteger(L, 2));
    return 0;
}

// Control signals are let go through the engine's release function; unlike freeLFO and
// freeEnvelope, this finalizer does not call qv_free itself.
void releaseControl(void* record) { ControlSignal_release(static_cast<ControlSignal*>(record)); }

const luaL_Reg controlFunctions[] = {
    {"__gc", recordGC<releaseControl>, 0},
    {"__index", controlIndex, 0},
    {"__newindex", controlNewIndex, 0},
    {"new", controlNew, 0},
    {"addEvent", controlAddEvent, 0},
    {"clearEvents", controlClearEvents, 0},
    {"getControllerType", controlGetControllerType, 0},
    {"setControllerType", controlSetControllerType, 0},
    {"getValue", getRecordValue<ControlSignal, selfControl>, 20600},
    {"setOffset", signalSetOffset, 30002},
    {"setScale", signalSetScale, 30002},
    {nullptr, nullptr, 0},
};

}  // namespace

// The first class that matches decides, even when its record pointer is null. The cast from void*
// holds because the records of all three classes begin with SynthSignal.
SynthSignal* testSignalObject(lua_State* L, int index)
{
    for (const char* classname : kSignalClasses) {
        if (LuaObject* obj = lua_testObject(L, index, classname)) return static_cast<SynthSignal*>(obj->ptr);
    }
    return nullptr;
}

SynthSignalValue* testSignalValueObject(lua_State* L, int index)
{
    LuaObject* obj = lua_testObject(L, index, kSignalValueClass);
    return obj != nullptr ? static_cast<SynthSignalValue*>(obj->ptr) : nullptr;
}

void pushSignalValue(lua_State* L, SynthSignalValue* record, int ownerIndex)
{
    // Made absolute before the new object is pushed: an ownerIndex of -1 would otherwise name the
    // new object, which would then keep itself instead of its owner.
    ownerIndex = lua_absindex(L, ownerIndex);
    newObjectUserdataWithOwnership(L, record, kSignalValueClass, 1, 0, 0);
    lua_pushvalue(L, ownerIndex);
    // The record lies inside the owner's native object, so the reference in user value 1 is what
    // stops the owner from being collected while a script still holds the signal value.
    lua_setiuservalue(L, -2, 1);
}

void registerSignalClasses(lua_State* L)
{
    lua_registerClass(L, kSignalClass, signalFunctions, nullptr, 0);
    // The signal-value class exists from qvxversion 20600 up, the same number its getValue entry
    // carries.
    if (qvxversion > 20599) lua_registerClass(L, kSignalValueClass, signalValueFunctions, nullptr, 0);
    lua_registerClass(L, kLFOClass, lfoFunctions, nullptr, 0);
    // The 1 gives envelopes a user value: synthGetEnvelope stores the synth there when the
    // envelope is the one embedded in it.
    lua_registerClass(L, kEnvelopeClass, envelopeFunctions, nullptr, 1);
    lua_registerClass(L, kControlSignalClass, controlFunctions, nullptr, 0);
}

}  // namespace txsound
