// quorvane.sound.synth and quorvane.sound.instrument: the sources that play
// notes. A synth is one voice over the engine's QVSynth with its embedded
// envelope and its modulators; an instrument plays notes on the synths added
// to it as voices. The Lua objects keep what the native records point to (the
// modulator objects, the voices) in their user values.
//
// Pitches that give no note (zero, negative, NaN, infinite) play nothing: the
// engine gets no frequency or note it would turn into NaN.
#include <float.h>
#include <math.h>

#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "base/mem.h"

namespace txsound {

namespace {

// User values of a synth object.
enum {
    // User values count from 1. The highest number here, 6, must match the count that
    // registerSynthClasses passes for the synth class.
    kValueChannel = 1,
    kValueFinish = 2,
    kValueFinishArg = 3,
    // The engine record holds a bare pointer to a modulator, so this slot and the next hold its
    // Lua object to keep that pointer valid.
    kValueFrequencyMod = 4,
    kValueAmplitudeMod = 5,
    // A table keyed by parameter number, made when the first parameter modulator is set.
    kValueParamMods = 6,
};
// User value 4 of an instrument: its voice synth objects.
constexpr int kValueVoices = 4;

// This is 12 * log2(440) - 69, the offset between 12 * log2(frequency) and a MIDI note number. 440
// Hz gives 105.376 - 36.376 = 69.
constexpr double kNoteOfOneHz = 36.376316562;

// The returned pointer is the one newSourceObject was given, the address of the synth's source, so
// this cast needs source to stay the first member of QVSynth. selfInstrument depends on
// SynthInstrument in the same way.
QVSynth* selfSynth(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kSynthClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "synth is gone");
    return static_cast<QVSynth*>(obj->ptr);
}

SynthInstrument* selfInstrument(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kInstrumentClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "instrument is gone");
    return static_cast<SynthInstrument*>(obj->ptr);
}

// Equal temperament with note 69 at 440 Hz: 12 notes up doubles the frequency, so 81 gives 880,
// and 60 gives about 261.63. Fractional notes work too.
double frequencyOfNote(double note) { return 440.0 * exp2((note - 69.0) / 12.0); }

// NaN fails both comparisons, and the upper bound keeps the later cast to float from overflowing
// to infinity.
bool playable(double frequency) { return frequency > 0.0 && frequency <= double(FLT_MAX); }

// A pitch in Hz: a number, or a note name.
double checkPitchArg(lua_State* L, int index)
{
    // A number is a frequency here, while checkNoteArg takes it as a note number: 69 means 69 Hz
    // in this function. Because the type is tested strictly, a string of digits is read as a note
    // name and not converted to a number.
    if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index);
    if (lua_type(L, index) == LUA_TSTRING) return frequencyOfNote(stringToNote(L, lua_tostring(L, index)));
    luaL_typeerror(L, index, "note name or pitch");
    return 0.0;
}

// A sound-clock frame: now when the argument is absent or nil.
uint32_t optWhen(lua_State* L, int index)
{
    return lua_isnoneornil(L, index) ? SoundLib_getTime() : secondsToFrames(luaL_checknumber(L, index));
}

// The volume, length and time arguments of the play calls, from index 3.
struct NoteArgs {
    float volume;
    float length;
    uint32_t when;
};

// Index 1 is the object and 2 the pitch, so the shared arguments start at 3. A missing volume is
// full volume, a missing length is passed on as -1, and a missing time is 0 seconds, unlike
// optWhen, which uses the current time.
NoteArgs noteArgs(lua_State* L)
{
    NoteArgs a;
    a.volume = lua_isnoneornil(L, 3) ? 1.0f : float(luaL_checknumber(L, 3));
    a.length = lua_isnoneornil(L, 4) ? -1.0f : float(luaL_checknumber(L, 4));
    a.when = secondsToFrames(luaL_optnumber(L, 5, 0.0));
    return a;
}

uint32_t frameArg(lua_State* L, int index)
{
    const lua_Integer v = luaL_optinteger(L, index, 0);
    // Negative frames become 0, so the cast to unsigned cannot turn -1 into a huge position.
    return v > 0 ? uint32_t(v) : 0u;
}

// --- synth

// The sample of a waveform-or-sample argument, null for a waveform; a
// compressed sample is refused.
AudioSample* sampleArg(lua_State* L, int index)
{
    AudioSample* sample = checkSample(L, index);
    if (SoundFormat_isADPCM(AudioSample_format(sample)))
        luaL_error(L, "quorvane.sound.synth can only play uncompressed samples");
    return sample;
}

// Tests without raising an error, so the callers can go on to their own message that names both
// accepted kinds of argument.
bool isSampleArg(lua_State* L, int index) { return lua_testObject(L, index, kSampleClass) != nullptr; }

// Leaves the new object on the stack and returns its record. The completion callback is set after
// the object exists because its userdata is the object's mark. luaL_error does not return, so
// callers may use the result without a null test.
QVSynth* pushNewSynth(lua_State* L)
{
    auto* synth = static_cast<QVSynth*>(qv_malloc(sizeof(QVSynth)));
    if (synth == nullptr) luaL_error(L, "failed to allocate %d bytes", int(sizeof(QVSynth)));
    QVSynth_init(synth);
    LuaObject* obj = newSourceObject(L, &synth->source, kSynthClass);
    SoundSource_setCompletionCallback(&synth->source, noteSourceFinishedPlaying, objectMark(obj));
    return synth;
}

int synthNew(lua_State* L)
{
    // The arguments are read before the record exists, so an error leaves
    // nothing behind.
    if (lua_isnoneornil(L, 1)) {
        pushNewSynth(L);
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
        // A number with a fraction raises its error here, before the synth is created.
        const int waveform = int(luaL_checkinteger(L, 1));
        QVSynth_setWaveform(pushNewSynth(L), waveform);
    } else if (isSampleArg(L, 1)) {
        AudioSample* sample = sampleArg(L, 1);
        const uint32_t start = frameArg(L, 2), end = frameArg(L, 3);
        QVSynth_setSample(pushNewSynth(L), sample, start, end);
    } else {
        return luaL_typeerror(L, 1, "waveform type constant or quorvane.sound.sample object");
    }
    return 1;
}

// A new table with the entries of the table at index.
void pushTableCopy(lua_State* L, int index)
{
    // The new table and the keys pushed below would shift a relative index, so it is fixed first.
    index = lua_absindex(L, index);
    lua_newtable(L);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Doubles the key: the stack goes from key, value to key, key, value. lua_rawset takes the
        // upper pair, and the key that remains is what lua_next needs for the next round. The -4
        // is the new table below these three.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

// Makes a second synth with the same engine settings and then rebuilds the references on the Lua
// side. QVSynth_copy copies pointers to the modulators, so the new object must hold those signals
// itself; otherwise they could be collected along with the original. The channel and finish
// callback slots are not carried over.
int synthCopy(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    QVSynth* copy = pushNewSynth(L);
    const int obj = lua_gettop(L);
    // The copy's init cleared what the object set: its callback comes back.
    void* mark = copy->source.completionUserdata;
    QVSynth_copy(copy, s);
    // The mark is that of the copy, saved before QVSynth_copy, so the end of a note is reported
    // for the copy and not for the original.
    SoundSource_setCompletionCallback(&copy->source, noteSourceFinishedPlaying, mark);
    if (QVSynth_getFrequencyModulator(copy) != nullptr) {
        lua_getiuservalue(L, 1, kValueFrequencyMod);
        lua_setiuservalue(L, obj, kValueFrequencyMod);
    }
    if (QVSynth_getAmplitudeModulator(copy) != nullptr) {
        lua_getiuservalue(L, 1, kValueAmplitudeMod);
        lua_setiuservalue(L, obj, kValueAmplitudeMod);
    }
    if (copy->parameterModulatorCount > 0) {
        if (lua_getiuservalue(L, 1, kValueParamMods) != LUA_TTABLE)
            return luaL_error(L, "was expecting a table for kValueParamMods");
        // The table is copied, not shared. With one table for both synths, a new modulator on one
        // would replace the entry that keeps the other's signal alive.
        pushTableCopy(L, -1);
        lua_setiuservalue(L, obj, kValueParamMods);
        lua_pop(L, 1);
    }
    // Drops whatever was pushed after the new object, so that the object is on top as the single
    // result.
    lua_settop(L, obj);
    return 1;
}

// Takes the same kinds of argument as the constructor but applies them to an existing synth, and
// here the waveform is required: nil is an error instead of the default.
int synthSetWaveform(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        QVSynth_setWaveform(s, int(luaL_checkinteger(L, 2)));
    } else if (isSampleArg(L, 2)) {
        AudioSample* sample = sampleArg(L, 2);
        QVSynth_setSample(s, sample, frameArg(L, 3), frameArg(L, 4));
    } else {
        return luaL_error(L, "setWaveform expects a waveform constant or a quorvane.sound.sample object");
    }
    return 0;
}

int synthSetWavetable(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    AudioSample* sample = checkSample(L, 2);
    const lua_Integer size = luaL_checkinteger(L, 3);
    // The smallest 2^k (k at least 1) not below the size must be the size.
    int log2size = 1;
    while (log2size < 30 && (lua_Integer(1) << log2size) < size) ++log2size;
    // For 256 the loop stops at 8 and the sizes agree. For 300 it stops at 9, and 512 differs, so
    // the size is refused. Sizes of 1, 0 and below stop at once with 2 and are refused too; the
    // cap of 30 bounds the shift for very large sizes.
    if ((lua_Integer(1) << log2size) != size) return luaL_error(L, "wavetable size must be a power of two");
    const int columns = int(luaL_optinteger(L, 4, 0));
    const int rows = int(luaL_optinteger(L, 5, 0));
    // The engine makes the final decision on the sample and the grid. Its message goes through %s
    // so that a percent sign in it is not taken as a format.
    if (!QVSynth_setWavetable(s, sample, log2size, columns, rows)) return luaL_error(L, "%s", SoundLib_getError());
    return 0;
}

int synthClearEnvelope(lua_State* L)
{
    QVSynth_clearEnvelope(selfSynth(L));
    return 0;
}

float checkFloat(lua_State* L, int index) { return float(luaL_checknumber(L, index)); }

int synthSetADSR(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    // All four values are read before the first setter runs, so a bad argument leaves the whole
    // envelope unchanged.
    const float attack = checkFloat(L, 2), decay = checkFloat(L, 3), sustain = checkFloat(L, 4),
                release = checkFloat(L, 5);
    QVSynth_setAttackTime(s, attack);
    QVSynth_setDecayTime(s, decay);
    QVSynth_setSustainLevel(s, sustain);
    QVSynth_setReleaseTime(s, release);
    // The curvature is optional and is set only from a real number; any other type in argument 6
    // is skipped without an error.
    if (lua_type(L, 6) == LUA_TNUMBER) QVSynthEnvelope_setCurvature(QVSynth_getEnvelope(s), float(lua_tonumber(L, 6)));
    return 0;
}

template <void (*Set)(QVSynth*, float)>
constexpr lua_CFunction synthSetFloat = setFloatMethod<QVSynth, selfSynth, Set>;

int synthSetEnvelopeCurvature(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    QVSynthEnvelope_setCurvature(QVSynth_getEnvelope(s), checkFloat(L, 2));
    return 0;
}

// Gives an envelope object over the envelope embedded in the synth, so changes made through it act
// on the synth directly. The object must not own the record, since freeEnvelope would hand qv_free
// an address inside the synth. User value 1 holds the synth, which keeps the embedded envelope
// valid for as long as the script has the object.
int synthGetEnvelope(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    newObjectUserdataWithOwnership(L, QVSynth_getEnvelope(s), kEnvelopeClass, 0, 0, 0);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    return 1;
}

int synthSetLegato(lua_State* L)
{
    QVSynthEnvelope_setLegato(QVSynth_getEnvelope(selfSynth(L)), lua_toboolean(L, 2));
    return 0;
}

int synthSetParameter(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    // The parameter number is read as a plain number and clamped to int, so a fraction or an
    // out-of-range value does not raise the integer error that luaL_checkinteger would.
    QVSynth_setParameter(s, clampToInt(luaL_checknumber(L, 2)), checkFloat(L, 3));
    return 0;
}

int synthSetParameterMod(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    const int parameter = clampToInt(luaL_checknumber(L, 2));
    SynthSignal* signal = getSignalValueArg(L, 3);
    // When the engine already has this signal nothing changes, and the reference made when it was
    // first set still stands.
    if (signal == QVSynth_getParameterModulator(s, parameter)) return 0;
    QVSynth_setParameterModulator(s, parameter, signal);
    // The first modulator creates the table. It is duplicated before being stored, so in both
    // cases the table is on top of the stack for the write below.
    if (lua_getiuservalue(L, 1, kValueParamMods) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, 1, kValueParamMods);
    }
    lua_pushvalue(L, 3);
    // The table uses the same clamped number as the engine, so a new signal for a parameter takes
    // the place of the reference to the earlier one.
    lua_rawseti(L, -2, parameter);
    return 0;
}

int synthSetVolume(lua_State* L) { return sourceSetVolume(L, &selfSynth(L)->source); }
int synthGetVolume(lua_State* L) { return sourceGetVolume(L, &selfSynth(L)->source); }

// The frequency and amplitude modulator setters: the signal is set and kept
// in its user value when it differs from the current one.
template <SynthSignal* (*Get)(QVSynth*), void (*Set)(QVSynth*, SynthSignal*), int Value>
int synthSetModulator(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    SynthSignal* signal = getSignalValueArg(L, 2);
    if (signal == Get(s)) return 0;
    // The engine switches to the new signal before the user value is overwritten, so the old
    // signal stays referenced until nothing in this synth points to it.
    Set(s, signal);
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, Value);
    return 0;
}

// Shared end of playNote and playMIDINote, with the pitch already in Hz. All arguments are read
// before any sound changes. An unplayable pitch still returns true, after ending the note that
// sounds.
int playSynthNote(lua_State* L, QVSynth* s, double frequency)
{
    const NoteArgs a = noteArgs(L);
    if (!playable(frequency)) {
        // No note: the one sounding ends as a frequency of 0 would end it.
        QVSynth_noteOff(s, a.when);
        lua_pushboolean(L, 1);
        return 1;
    }
    purgeNotifications(&s->source);
    // A refusal returns the two values on top of the stack and leaves the note unplayed.
    if (!startInChannel(L, 1, &s->source, true)) return 2;
    QVSynth_playNote(s, float(frequency), a.volume, a.length, a.when);
    lua_pushboolean(L, 1);
    return 1;
}

int synthPlayNote(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    return playSynthNote(L, s, checkPitchArg(L, 2));
}

int synthPlayMIDINote(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    // The note is turned into a frequency so that both play methods share one path: 69 plays 440
    // Hz.
    return playSynthNote(L, s, frequencyOfNote(checkNoteArg(L, 2, "note name or MIDI note number")));
}

int synthNoteOff(lua_State* L)
{
    QVSynth* s = selfSynth(L);
    QVSynth_noteOff(s, optWhen(L, 2));
    return 0;
}

int synthStop(lua_State* L)
{
    QVSynth_stop(selfSynth(L));
    return 0;
}

int synthIsPlaying(lua_State* L)
{
    lua_pushboolean(L, QVSynth_isPlaying(selfSynth(L)));
    return 1;
}

int synthSetFinishCallback(lua_State* L)
{
    // Called for its check alone: a wrong or finalized object raises an error before the callback
    // slots change.
    selfSynth(L);
    setCallbackValues(L, 2, kValueFinish, kValueFinishArg);
    return 0;
}

// Finalizer of a synth. A playing synth gets its note off first; an owned one is then taken out of
// the engine's lists. sourceGC comes last because every step before it still uses the record.
int synthGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    auto* s = static_cast<QVSynth*>(obj->ptr);
    bool playing;
    {
        // The flags are read under the sound lock. The inner block ends the lock before the engine
        // calls that follow.
        SoundLockGuard lock;
        playing = (s->source.flags & kSourcePlaying) != 0;
    }
    if (playing) QVSynth_noteOff(s, SoundLib_getTime());
    if (obj->ownership & kLuaObjectOwned) {
        SoundLib_removeSource(&s->source);
        // An embedded envelope the game made global leaves the mixer's list
        // before the record can go.
        SynthSignal_setGlobal(&s->envelope.signal, 0);
    }
    return sourceGC(L);
}

// Names, functions and a number for each synth method, closed by the null entry. The four envelope
// times and levels use synthSetFloat directly, while setADSR sets them together.
const luaL_Reg synthFunctions[] = {
    {"__gc", synthGC, 0},
    {"_initobj", registerSource, 0},
    {"new", synthNew, 0},
    {"copy", synthCopy, 0},
    {"setWaveform", synthSetWaveform, 0},
    {"setWavetable", synthSetWavetable, 20100},
    {"clearEnvelope", synthClearEnvelope, 20600},
    {"setADSR", synthSetADSR, 0},
    {"setAttack", synthSetFloat<QVSynth_setAttackTime>, 0},
    {"setDecay", synthSetFloat<QVSynth_setDecayTime>, 0},
    {"setSustain", synthSetFloat<QVSynth_setSustainLevel>, 0},
    {"setRelease", synthSetFloat<QVSynth_setReleaseTime>, 0},
    {"setEnvelopeCurvature", synthSetEnvelopeCurvature, 11300},
    {"getEnvelope", synthGetEnvelope, 11300},
    {"setLegato", synthSetLegato, 0},
    {"setParameter", synthSetParameter, 0},
    {"setParameterMod", synthSetParameterMod, 0},
    {"setVolume", synthSetVolume, 0},
    {"getVolume", synthGetVolume, 0},
    {"setFrequencyMod",
     synthSetModulator<QVSynth_getFrequencyModulator, QVSynth_setFrequencyModulator, kValueFrequencyMod>, 0},
    {"setAmplitudeMod",
     synthSetModulator<QVSynth_getAmplitudeModulator, QVSynth_setAmplitudeModulator, kValueAmplitudeMod>, 0},
    {"playNote", synthPlayNote, 0},
    {"playMIDINote", synthPlayMIDINote, 0},
    {"noteOff", synthNoteOff, 0},
    {"stop", synthStop, 0},
    {"isPlaying", synthIsPlaying, 0},
    {"setFinishCallback", synthSetFinishCallback, 0},
    {nullptr, nullptr, 0},
};

// --- instrument

// Adds the synth object at index as a voice of the instrument object at
// instIndex; the Lua error of a refusal.
void addVoice(lua_State* L, int instIndex, int index, float low, float high, float transpose)
{
    auto* inst = static_cast<SynthInstrument*>(lua_checkObject(L, instIndex, kInstrumentClass)->ptr);
    LuaObject* voice = lua_checkObject(L, index, kSynthClass);
    if (voice->ptr == nullptr) luaL_argerror(L, index, "synth is gone");
    auto* synth = static_cast<QVSynth*>(voice->ptr);
    // The engine decides first. A refused synth raises the error before its callback is cleared or
    // it enters the voices table, so it stays as it was.
    if (!SynthInstrument_addVoice(inst, synth, low, high, transpose))
        luaL_error(L, "synths may only be in one instrument or channel at a time");
    // Voices never post notifications: the instrument finishes instead.
    SoundSource_setCompletionCallback(&synth->source, nullptr, nullptr);
    if (lua_getiuservalue(L, instIndex, kValueVoices) != LUA_TTABLE)
        luaL_error(L, "was expecting a table for kValueVoices");
    lua_pushvalue(L, index);
    // Appends the synth object: an empty table has length 0, so the first voice goes to slot 1.
    // This reference keeps the synth alive while the instrument's record points to it.
    lua_rawseti(L, -2, lua_Integer(lua_rawlen(L, -2)) + 1);
    lua_pop(L, 1);
}

// A new instrument object with no voices, left on the stack.
SynthInstrument* pushNewInstrument(lua_State* L)
{
    auto* inst = static_cast<SynthInstrument*>(qv_malloc(sizeof(SynthInstrument)));
    if (inst == nullptr) luaL_error(L, "failed to allocate %d bytes", int(sizeof(SynthInstrument)));
    SynthInstrument_init(inst);
    LuaObject* obj = newSourceObject(L, &inst->source, kInstrumentClass);
    SoundSource_setCompletionCallback(&inst->source, noteSourceFinishedPlaying, objectMark(obj));
    // The table exists from the start because addVoice raises an error when the slot holds
    // anything else.
    lua_newtable(L);
    lua_setiuservalue(L, -2, kValueVoices);
    return inst;
}

int instrumentNew(lua_State* L)
{
    // Must be read before the instrument is pushed. In a call without arguments the new object
    // itself lands at index 1 and would look like a voice.
    const bool withVoice = !lua_isnoneornil(L, 1);
    pushNewInstrument(L);
    // The range from -10000 to 10000 lies far beyond the MIDI notes on both sides, so this voice
    // takes every ordinary note, untransposed.
    if (withVoice) addVoice(L, lua_gettop(L), 1, -10000.0f, 10000.0f, 0.0f);
    return 1;
}

// The argument count picks the range. With only a synth it covers all notes. With one note the
// voice answers to that note alone and sounds as note 60: 72 gives a transpose of -12. With two
// notes and no transpose, the lowest one maps to 60, so a range from 48 gives +12 and 50 sounds as
// 62.
int instrumentAddVoice(lua_State* L)
{
    selfInstrument(L);
    const int n = lua_gettop(L);
    float low = -10000.0f, high = 10000.0f, transpose = 0.0f;
    if (n == 3) {
        low = high = checkNoteArg(L, 3, "note name or MIDI note number");
        transpose = 60.0f - low;
    } else if (n >= 4) {
        low = checkNoteArg(L, 3, "note name or MIDI note number");
        high = checkNoteArg(L, 4, "note name or MIDI note number");
        transpose = n >= 5 ? checkFloat(L, 5) : 60.0f - low;
    }
    addVoice(L, 1, 2, low, high, transpose);
    return 0;
}

int instrumentPlay(lua_State* L, double note)
{
    SynthInstrument* inst = selfInstrument(L);
    const NoteArgs a = noteArgs(L);
    // An explicit volume of 0 starts nothing and returns no value, unlike the true of the other
    // paths.
    if (lua_type(L, 3) == LUA_TNUMBER && a.volume == 0.0f) return 0;
    // Pushed only after noteArgs has read the arguments: in a call with just a pitch, this value
    // lands at index 3, where the volume would be read.
    lua_pushboolean(L, 1);
    // A note of no pitch finds no voice; nothing starts.
    if (!(fabs(note) <= double(FLT_MAX))) return 1;
    purgeNotifications(&inst->source);
    if (!startInChannel(L, 1, &inst->source, true)) return 2;
    SynthInstrument_playMIDINote(inst, float(note), a.volume, a.length, a.when);
    return 1;
}

// A number is a frequency and is converted to a note, the inverse of frequencyOfNote; a name
// already gives a note. A frequency of 0 becomes minus infinity and a negative one NaN, and
// instrumentPlay starts nothing for either.
int instrumentPlayNote(lua_State* L)
{
    selfInstrument(L);
    double note;
    if (lua_type(L, 2) == LUA_TNUMBER)
        note = 12.0 * log2(lua_tonumber(L, 2)) - kNoteOfOneHz;
    else
        note = checkNoteArg(L, 2, "note name or pitch");
    return instrumentPlay(L, note);
}

int instrumentPlayMIDINote(lua_State* L)
{
    selfInstrument(L);
    return instrumentPlay(L, checkNoteArg(L, 2, "note name or MIDI note number"));
}

int instrumentNoteOff(lua_State* L)
{
    SynthInstrument* inst = selfInstrument(L);
    // A number is a MIDI note here, also for a note started by playNote with a frequency: the note
    // begun with 440 is ended with 69.
    const float note = checkNoteArg(L, 2, "note name or MIDI note number");
    SynthInstrument_noteOff(inst, note, optWhen(L, 3));
    return 0;
}

int instrumentAllNotesOff(lua_State* L)
{
    SynthInstrument* inst = selfInstrument(L);
    SynthInstrument_allNotesOff(inst, optWhen(L, 2));
    return 0;
}

int instrumentSetPitchBend(lua_State* L)
{
    SynthInstrument* inst = selfInstrument(L);
    // Without an argument the bend goes back to 0.
    SynthInstrument_setPitchBend(inst, float(luaL_optnumber(L, 2, 0.0)));
    return 0;
}


int instrumentSetVolume(lua_State* L) { return sourceSetVolume(L, &selfInstrument(L)->source); }
int instrumentGetVolume(lua_State* L) { return sourceGetVolume(L, &selfInstrument(L)->source); }

int instrumentIsPlaying(lua_State* L)
{
    lua_pushboolean(L, SoundSource_isPlaying(&selfInstrument(L)->source));
    return 1;
}

int instrumentGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    // The channel lets go of the instrument while the record still exists; sourceGC comes after
    // that.
    removeFromItsChannel(L, 1, static_cast<SoundSource*>(obj->ptr));
    return sourceGC(L);
}

// stop is a second name for allNotesOff, so it takes the same optional time argument.
const luaL_Reg instrumentFunctions[] = {
    {"__gc", instrumentGC, 0},
    {"_initobj", registerSource, 0},
    {"new", instrumentNew, 0},
    {"setPitchBend", instrumentSetPitchBend, 20600},
    {"setPitchBendRange", setFloatMethod<SynthInstrument, selfInstrument, SynthInstrument_setPitchBendRange>,
     20600},
    {"setTranspose", setFloatMethod<SynthInstrument, selfInstrument, SynthInstrument_setTranspose>, 0},
    {"addVoice", instrumentAddVoice, 0},
    {"playNote", instrumentPlayNote, 0},
    {"playMIDINote", instrumentPlayMIDINote, 0},
    {"noteOff", instrumentNoteOff, 0},
    {"getVolume", instrumentGetVolume, 0},
    {"setVolume", instrumentSetVolume, 0},
    {"allNotesOff", instrumentAllNotesOff, 0},
    {"isPlaying", instrumentIsPlaying, 30100},
    {"stop", instrumentAllNotesOff, 30100},
    {nullptr, nullptr, 0},
};

}  // namespace

int sourceSetVolume(lua_State* L, SoundSource* source)
{
    const float left = checkFloat(L, 2);
    // One number sets both sides. The two are read before the engine call, so an error in the
    // second leaves the volume unchanged.
    const float right = lua_isnoneornil(L, 3) ? left : checkFloat(L, 3);
    SoundSource_setVolume(source, left, right);
    return 0;
}

int sourceGetVolume(lua_State* L, SoundSource* source)
{
    float left = 0.0f, right = 0.0f;
    SoundSource_getVolume(source, &left, &right);
    lua_pushnumber(L, left);
    lua_pushnumber(L, right);
    return 2;
}

// The class check comes before the instrument is created, so a wrong argument leaves nothing on
// the stack. The index is made absolute because the new instrument is pushed before addVoice reads
// the synth.
SynthInstrument* pushInstrumentOfSynth(lua_State* L, int synthIndex)
{
    synthIndex = lua_absindex(L, synthIndex);
    lua_checkObject(L, synthIndex, kSynthClass);
    SynthInstrument* inst = pushNewInstrument(L);
    addVoice(L, lua_gettop(L), synthIndex, -10000.0f, 10000.0f, 0.0f);
    return inst;
}

float checkNoteArg(lua_State* L, int index, const char* expected)
{
    // A number is taken as the note itself, fractions included, so 60.5 lies between two keys.
    // Strings, even ones made of digits, go to stringToNote.
    if (lua_type(L, index) == LUA_TNUMBER) return float(lua_tonumber(L, index));
    if (lua_type(L, index) == LUA_TSTRING) return stringToNote(L, lua_tostring(L, index));
    luaL_typeerror(L, index, expected);
    return 0.0f;
}

void registerSynthClasses(lua_State* L)
{
    // The last argument is the number of user values: 6 reaches kValueParamMods, and the 4 for
    // instruments reaches kValueVoices. A new slot in either class needs its number raised here.
    lua_registerClass(L, kSynthClass, synthFunctions, nullptr, 6);
    lua_registerClass(L, kInstrumentClass, instrumentFunctions, nullptr, 4);
}

}  // namespace txsound
