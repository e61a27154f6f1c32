// The effects of quorvane.sound: one- and two-pole filters, bit crusher,
// ring modulator, delay line with its taps, and overdrive. Each object owns
// its record and keeps the modulators the record points to in its user
// values; a tap keeps its delay line object (user value 1), so the line
// outlives every tap that reads it.
//
// Delay line and tap lengths are checked before the engine sees them: a
// negative, infinite or NaN length, or a line the game heap cannot hold, is
// a Lua error and never a line that renders nothing.
#include <math.h>
#include <string.h>
#include <strings.h>

#include <climits>

#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "base/mem.h"

namespace txsound {

namespace {

// The class names are named arrays because each one is also passed as a `const char*` template
// argument below, and a string literal can't be used there.
constexpr char kOnePoleClass[] = "quorvane.sound.onepolefilter";
constexpr char kTwoPoleClass[] = "quorvane.sound.twopolefilter";
constexpr char kBitCrusherClass[] = "quorvane.sound.bitcrusher";
constexpr char kRingModClass[] = "quorvane.sound.ringmod";
constexpr char kDelayLineClass[] = "quorvane.sound.delayline";
constexpr char kOverdriveClass[] = "quorvane.sound.overdrive";

// checkSoundEffect tries these in order, so a class left out of the list is refused by addEffect
// and removeEffect even if it is registered. Delay line taps don't belong here: they are sources,
// and channels take them through addSource.
const char* const kEffectClasses[] = {kTwoPoleClass, kOnePoleClass, kBitCrusherClass,
                                      kRingModClass, kDelayLineClass, kOverdriveClass};

// The mix modulator's user value, common to every effect.
constexpr int kValueMixMod = 1;

// Resolves argument 1 for every method of a class. Nothing checks that T matches Class, so each
// function table has to use the same pair throughout, or the cast yields a pointer to the wrong
// record type.
template <typename T, const char* Class>
T* selfEffect(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, Class);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "effect is gone");
    return static_cast<T*>(obj->ptr);
}

// A new owned object over a zeroed record of T, set up by Init.
template <typename T, const char* Class, void (*Init)(T*)>
T* pushNewEffect(lua_State* L)
{
    auto* record = static_cast<T*>(qv_calloc(1, sizeof(T)));
    // luaL_error doesn't return, so Init never sees a null record.
    if (record == nullptr) luaL_error(L, "failed to allocate %d bytes", int(sizeof(T)));
    Init(record);
    // The object stays on top of the stack, so a caller can go on setting up the returned record
    // and then simply return 1.
    newObjectUserdata(L, record, Class);
    return record;
}

template <typename T, const char* Class, void (*Init)(T*)>
int effectNew(lua_State* L)
{
    pushNewEffect<T, Class, Init>(L);
    return 1;
}

// A missing or non-numeric argument is a Lua error here, while a numeric string such as "0.5" is
// converted. The value goes to the engine's setter without a range check.
template <typename T, const char* Class, void (*Set)(T*, float)>
int effectSetFloat(lua_State* L)
{
    T* record = selfEffect<T, Class>(L);
    Set(record, float(luaL_checknumber(L, 2)));
    return 0;
}

// Follows Lua's idea of truth: nil, false and a missing argument clear the flag, while any other
// value sets it, the number 0 included.
template <typename T, const char* Class, void (*Set)(T*, int)>
int effectSetFlag(lua_State* L)
{
    T* record = selfEffect<T, Class>(L);
    Set(record, lua_toboolean(L, 2));
    return 0;
}

// Value is the user value that keeps the modulator object alive. It must differ from the other
// slots of the class, slot 1 being the mix modulator's, and must not exceed the count given in
// registerEffectClasses.
template <typename T, const char* Class, void (*Set)(T*, SynthSignal*), int Value>
constexpr lua_CFunction effectSetModulator = setModulatorMethod<T, selfEffect<T, Class>, Set, Value>;

// Every effect record begins with its SoundEffect head.
template <typename T, const char* Class>
int effectSetMix(lua_State* L)
{
    auto* head = reinterpret_cast<SoundEffect*>(selfEffect<T, Class>(L));
    // Unlike effectSetFloat, this raises no error for a wrong type: nil, a missing argument and
    // even the string "0.5" all set the mix to 0.
    SoundEffect_setMix(head, lua_type(L, 2) == LUA_TNUMBER ? float(lua_tonumber(L, 2)) : 0.0f);
    return 0;
}

// Gives SoundEffect_setMixModulator a T* parameter, since effectSetModulator needs a setter of
// exactly that signature as its template argument.
template <typename T>
void setMixModulatorOf(T* record, SynthSignal* signal)
{
    SoundEffect_setMixModulator(reinterpret_cast<SoundEffect*>(record), signal);
}

template <typename T, const char* Class>
constexpr lua_CFunction effectSetMixMod = effectSetModulator<T, Class, setMixModulatorOf<T>, kValueMixMod>;

// The entries every effect class has.
#define QV_EFFECT_COMMON(T, Class, Free) \
    {"__gc", recordGC<Free>, 0}, {"setMix", effectSetMix<T, Class>, 0}, {"setMixMod", effectSetMixMod<T, Class>, 0}

// --- one-pole filter

const luaL_Reg onePoleFunctions[] = {
    QV_EFFECT_COMMON(OnePoleFilter, kOnePoleClass, qv_free),
    {"new", effectNew<OnePoleFilter, kOnePoleClass, OnePoleFilter_init>, 0},
    {"setParameter", effectSetFloat<OnePoleFilter, kOnePoleClass, OnePoleFilter_setParameter>, 0},
    {"setParameterMod", effectSetModulator<OnePoleFilter, kOnePoleClass, OnePoleFilter_setParameterModulator, 2>, 0},
    {nullptr, nullptr, 0},
};

// --- two-pole filter

struct FilterName {
    const char* name;
    int type;
};

// Alternative spellings share a number, so "lowshelf" and "loshelf" both give 5. The numbers are
// passed unchanged to TwoPoleFilter_setType.
const FilterName kFilterNames[] = {
    {"lowpass", 0}, {"lopass", 0}, {"highpass", 1}, {"hipass", 1},    {"bandpass", 2},  {"notch", 3},
    {"peq", 4},     {"lowshelf", 5}, {"loshelf", 5}, {"highshelf", 6}, {"hishelf", 6},
};

// Accepts a whole number or a name. 2 and 2.0 both give 2; 2.5 fails the integer test, isn't a
// string either, and ends in the argument error. Numbers aren't checked against the table, so 9 is
// passed on as 9.
int checkFilterType(lua_State* L, int index)
{
    int isInteger = 0;
    // The type test comes first because lua_tointegerx would also convert a string: "2" has to be
    // looked up as a name, and is then reported as unknown.
    const lua_Integer n = lua_type(L, index) == LUA_TNUMBER ? lua_tointegerx(L, index, &isInteger) : 0;
    if (isInteger) return clampToInt(double(n));
    if (lua_type(L, index) == LUA_TSTRING) {
        const char* text = lua_tostring(L, index);
        for (const FilterName& f : kFilterNames)
            if (strcasecmp(text, f.name) == 0) return f.type;
        return luaL_error(L, "unknown filter type: %s", text);
    }
    return luaL_argerror(L, index, "expected a valid filter type");
}

int twoPoleNew(lua_State* L)
{
    // Only an absent argument counts as untyped. new() keeps the type TwoPoleFilter_init chose,
    // while new(nil) goes to checkFilterType and is an error.
    const bool typed = !lua_isnone(L, 1);
    // Checked before the record is allocated, so a bad type raises its error with nothing to free.
    const int type = typed ? checkFilterType(L, 1) : 0;
    TwoPoleFilter* filter = pushNewEffect<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_init>(L);
    if (typed) TwoPoleFilter_setType(filter, type);
    return 1;
}

int twoPoleSetType(lua_State* L)
{
    TwoPoleFilter* filter = selfEffect<TwoPoleFilter, kTwoPoleClass>(L);
    TwoPoleFilter_setType(filter, checkFilterType(L, 2));
    return 0;
}

const luaL_Reg twoPoleFunctions[] = {
    QV_EFFECT_COMMON(TwoPoleFilter, kTwoPoleClass, qv_free),
    {"new", twoPoleNew, 0},
    {"setFrequency", effectSetFloat<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_setFrequency>, 0},
    {"setFrequencyMod", effectSetModulator<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_setFrequencyModulator, 4>, 0},
    {"setResonance", effectSetFloat<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_setResonance>, 0},
    {"setResonanceMod", effectSetModulator<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_setResonanceModulator, 3>, 0},
    {"setGain", effectSetFloat<TwoPoleFilter, kTwoPoleClass, TwoPoleFilter_setGain>, 0},
    {"setType", twoPoleSetType, 0},
    {nullptr, nullptr, 0},
};

// --- bit crusher

const luaL_Reg bitCrusherFunctions[] = {
    QV_EFFECT_COMMON(BitCrusher, kBitCrusherClass, qv_free),
    {"new", effectNew<BitCrusher, kBitCrusherClass, BitCrusher_init>, 0},
    {"setExponential", effectSetFlag<BitCrusher, kBitCrusherClass, BitCrusher_setExponential>, 30100},
    {"setDepth", effectSetFloat<BitCrusher, kBitCrusherClass, BitCrusher_setDepth>, 30100},
    {"setDepthMod", effectSetModulator<BitCrusher, kBitCrusherClass, BitCrusher_setDepthModulator, 4>, 30100},
    {"setDownsampling", effectSetFloat<BitCrusher, kBitCrusherClass, BitCrusher_setDownsampling>, 30100},
    {"setDownsamplingMod",
     effectSetModulator<BitCrusher, kBitCrusherClass, BitCrusher_setDownsamplingModulator, 5>, 30100},
    {"setAmount", effectSetFloat<BitCrusher, kBitCrusherClass, BitCrusher_setAmount>, 0},
    {"setAmountMod", effectSetModulator<BitCrusher, kBitCrusherClass, BitCrusher_setAmountModulator, 2>, 0},
    {"setUndersampling", effectSetFloat<BitCrusher, kBitCrusherClass, BitCrusher_setUndersampling>, 0},
    {"setUndersamplingMod",
     effectSetModulator<BitCrusher, kBitCrusherClass, BitCrusher_setUndersampleModulator, 3>, 0},
    {nullptr, nullptr, 0},
};

// --- ring modulator

const luaL_Reg ringModFunctions[] = {
    QV_EFFECT_COMMON(RingModulator, kRingModClass, qv_free),
    {"new", effectNew<RingModulator, kRingModClass, RingModulator_init>, 0},
    {"setFrequency", effectSetFloat<RingModulator, kRingModClass, RingModulator_setFrequency>, 0},
    {"setFrequencyMod",
     effectSetModulator<RingModulator, kRingModClass, RingModulator_setFrequencyModulator, 4>, 0},
    {nullptr, nullptr, 0},
};

// --- delay line and taps

// User values of a tap.
enum {
    // The tap's record holds a bare pointer to the line, and this slot is what keeps that pointer
    // valid. Storing anything else here would let the line be collected under the tap.
    kValueTapLine = 1,
    kValueTapDelayMod = 2,
};

// A length in seconds as frames at the output rate; a Lua error for one
// that is negative, not finite, or beyond the engine's frame counts.
int checkFrames(lua_State* L, int index, const char* what)
{
    const double seconds = luaL_checknumber(L, index);
    const double frames = seconds * double(SoundLib_sampleRate);
    // Both tests are negated so that NaN, which fails every comparison, is refused too. Infinity
    // fails the second one, which also keeps the cast to int below within range.
    if (!(seconds >= 0.0) || !(frames < double(INT_MAX)))
        luaL_error(L, "%s must be a finite number of seconds, 0 or more", what);
    // Rounds down: at a rate of 44100, 0.5 seconds gives 22050 frames, and 0.00001 seconds (0.441
    // frames) gives 0.
    return int(frames);
}

// Serves both as the class's Free and as the cleanup when DelayLine_init fails, so
// DelayLine_deinit must cope with a line that was only partly set up. It has to run before the
// record itself is freed.
void freeDelayLine(void* record)
{
    DelayLine_deinit(static_cast<DelayLine*>(record));
    qv_free(record);
}

int delayLineNew(lua_State* L)
{
    const int length = checkFrames(L, 1, "delay line length");
    auto* line = static_cast<DelayLine*>(qv_calloc(1, sizeof(DelayLine)));
    if (line == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(DelayLine)));
    if (!DelayLine_init(line, length, 1)) {
        // checkFrames has refused negative lengths, so this means exactly 0, which a positive
        // length shorter than one frame also gives. It separates the engine's own refusal from a
        // lack of memory.
        const bool empty = length <= 0;
        // No Lua object owns the line yet and luaL_error doesn't return, so the line must be freed
        // before either error is raised.
        freeDelayLine(line);
        if (empty) return luaL_error(L, "%s", SoundLib_getError());
        // The size is worked out in double and capped because the message takes an int: 1000
        // frames give 8000 bytes, but 300000000 frames would give 2400000000, more than an int
        // holds.
        return luaL_error(L, "failed to allocate %d bytes for the delay line",
                          int(fmin(double(length) * 2.0 * sizeof(int32_t), double(INT_MAX))));
    }
    newObjectUserdata(L, line, kDelayLineClass);
    return 1;
}

// A tap delay in frames from argument index: at most the line's length.
int checkTapDelay(lua_State* L, int index, const DelayLine* line)
{
    // The comparison is in whole frames after rounding down, so a delay of 100.5 frames passes for
    // a line of 100, and 101 doesn't.
    const int frames = checkFrames(L, index, "tap delay");
    if (frames > line->length) luaL_error(L, "tap delay can't be greater than delay line length");
    return frames;
}

int delayLineAddTap(lua_State* L)
{
    DelayLine* line = selfEffect<DelayLine, kDelayLineClass>(L);
    // Checked ahead of the allocation, so a refused delay leaves no tap behind.
    const int delay = checkTapDelay(L, 2, line);
    auto* tap = static_cast<DelayLineTap*>(qv_calloc(1, sizeof(DelayLineTap)));
    if (tap == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(DelayLineTap)));
    DelayLineTap_init(tap, line, delay);
    newSourceObject(L, &tap->head, kDelayLineTapClass);
    // Ties the line object to the new tap. The push moves the tap to index -2, and setting the
    // user value pops the line again, leaving the tap on top as the result.
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, kValueTapLine);
    return 1;
}

// As with setMix, anything but a real number sets the feedback to 0 instead of raising an error.
int delayLineSetFeedback(lua_State* L)
{
    DelayLine* line = selfEffect<DelayLine, kDelayLineClass>(L);
    DelayLine_setFeedback(line, lua_type(L, 2) == LUA_TNUMBER ? float(lua_tonumber(L, 2)) : 0.0f);
    return 0;
}

// Garbage collection goes through freeDelayLine here; plain qv_free would skip DelayLine_deinit.
const luaL_Reg delayLineFunctions[] = {
    QV_EFFECT_COMMON(DelayLine, kDelayLineClass, freeDelayLine),
    {"_initobj", registerSource, 0},
    {"new", delayLineNew, 0},
    {"addTap", delayLineAddTap, 0},
    {"setFeedback", delayLineSetFeedback, 0},
    {nullptr, nullptr, 0},
};

DelayLineTap* selfTap(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kDelayLineTapClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "tap is gone");
    return static_cast<DelayLineTap*>(obj->ptr);
}

int tapSetDelay(lua_State* L)
{
    DelayLineTap* tap = selfTap(L);
    // The new delay is held to the same limit as in addTap. Reading tap->line is valid even if the
    // script has dropped the line, because the tap's user value still refers to it.
    DelayLineTap_setDelay(tap, checkTapDelay(L, 2, tap->line));
    return 0;
}

int tapSetFlipChannels(lua_State* L)
{
    DelayLineTap_setFlipChannels(selfTap(L), lua_toboolean(L, 2));
    return 0;
}

// The volume helpers work on any SoundSource, so they are given the head embedded in the tap.
int tapSetVolume(lua_State* L) { return sourceSetVolume(L, &selfTap(L)->head); }
int tapGetVolume(lua_State* L) { return sourceGetVolume(L, &selfTap(L)->head); }

// Taps are released by sourceGC, as sources, and have no mix entries. The delay modulator uses
// setModulatorMethod directly because its self function is selfTap, not selfEffect.
const luaL_Reg tapFunctions[] = {
    {"__gc", sourceGC, 0},
    {"setDelay", tapSetDelay, 0},
    {"setDelayMod", setModulatorMethod<DelayLineTap, selfTap, DelayLineTap_setDelayModulator, kValueTapDelayMod>, 0},
    {"setFlipChannels", tapSetFlipChannels, 0},
    {"setVolume", tapSetVolume, 0},
    {"getVolume", tapGetVolume, 0},
    {nullptr, nullptr, 0},
};

// --- overdrive

const luaL_Reg overdriveFunctions[] = {
    QV_EFFECT_COMMON(Overdrive, kOverdriveClass, qv_free),
    {"new", effectNew<Overdrive, kOverdriveClass, Overdrive_init>, 0},
    {"setGain", effectSetFloat<Overdrive, kOverdriveClass, Overdrive_setGain>, 0},
    {"setLimit", effectSetFloat<Overdrive, kOverdriveClass, Overdrive_setLimit>, 0},
    {"setLimitMod", effectSetModulator<Overdrive, kOverdriveClass, Overdrive_setLimitModulator, 2>, 0},
    {"setOffset", effectSetFloat<Overdrive, kOverdriveClass, Overdrive_setOffset>, 0},
    {"setOffsetMod", effectSetModulator<Overdrive, kOverdriveClass, Overdrive_setOffsetModulator, 3>, 0},
    {nullptr, nullptr, 0},
};

#undef QV_EFFECT_COMMON

}  // namespace

// An object whose record is gone is passed over like one of a foreign class and ends in the same
// error. The cast relies on each listed record starting with its SoundEffect head.
SoundEffect* checkSoundEffect(lua_State* L, int index)
{
    for (const char* classname : kEffectClasses) {
        LuaObject* obj = lua_testObject(L, index, classname);
        if (obj != nullptr && obj->ptr != nullptr) return static_cast<SoundEffect*>(obj->ptr);
    }
    luaL_error(L, "argument to add/removeEffect must be a quorvane.sound.effect object");
    return nullptr;
}

// The last argument is the number of user values per object and must cover the highest slot its
// class uses: the ring modulator uses only 1 and 4, yet needs 4. With a smaller count
// lua_setiuservalue would store nothing, and the modulator could be collected while the record
// still points to it.
void registerEffectClasses(lua_State* L)
{
    lua_registerClass(L, kOnePoleClass, onePoleFunctions, nullptr, 2);
    lua_registerClass(L, kTwoPoleClass, twoPoleFunctions, nullptr, 4);
    lua_registerClass(L, kBitCrusherClass, bitCrusherFunctions, nullptr, 5);
    lua_registerClass(L, kRingModClass, ringModFunctions, nullptr, 4);
    lua_registerClass(L, kDelayLineClass, delayLineFunctions, nullptr, 1);
    lua_registerClass(L, kDelayLineTapClass, tapFunctions, nullptr, 2);
    lua_registerClass(L, kOverdriveClass, overdriveFunctions, nullptr, 3);
}

}  // namespace txsound
