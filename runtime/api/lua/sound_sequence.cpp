// quorvane.sound.sequence and quorvane.sound.track: the step sequencer.
// Steps are counted from 1 in Lua and from 0 in the engine.
//
// A playing sequence is pinned once, however often play is called while it
// plays (the engine starts it only once), and the pin comes off when its
// finish has been delivered; a stop delivers one too. The finish reaches the
// main loop through a record inside the sequence object, so the audio thread
// never allocates to hand it over.
#include <climits>

#include "api/lua/sound_internal.h"
#include "api/lua/sound_signal.h"
#include "api/system_calls.h"
#include "base/globals.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace txsound {

namespace {

constexpr const char* kSequenceClass = "quorvane.sound.sequence";
constexpr const char* kTrackClass = "quorvane.sound.track";

// User values of a sequence object.
enum {
    // A table of track objects by 1-based index. It keeps the objects alive and lets
    // getTrackAtIndex return the same one each time.
    kValueTracks = 1,
    // The second argument of the latest play call; it is called at a finish only if it is a
    // function.
    kValueFinish = 2,
};
// User values of a track object.
enum {
    // Keeps the instrument object from being collected while the track refers to its engine
    // instrument.
    kValueInstrument = 1,
    kValueSignals = 2,
};
// User value 4 of an instrument: its voice synth objects.
constexpr int kValueVoices = 4;

// Carried by a sequence object after its LuaObject header.
struct SequenceMark {
    PendingFinish pending;  // first: the handler gets it back
    // Set in sequenceNew. It points at the object this mark lies in, so it stays valid as long as
    // the mark and needs no reference.
    LuaObject* object;
};

constexpr int kSequenceObjectSize = kLuaObjectHeaderSize + int(sizeof(SequenceMark));

// Valid only for objects made with kSequenceObjectSize, as sequenceNew does; with a smaller one
// this would point past the block.
SequenceMark* sequenceMark(LuaObject* obj)
{
    return reinterpret_cast<SequenceMark*>(reinterpret_cast<uint8_t*>(obj) + kLuaObjectHeaderSize);
}

SoundSequence* selfSequence(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kSequenceClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "sequence is gone");
    return static_cast<SoundSequence*>(obj->ptr);
}

SequenceTrack* selfTrack(lua_State* L)
{
    LuaObject* obj = lua_checkObject(L, 1, kTrackClass);
    if (obj->ptr == nullptr) luaL_argerror(L, 1, "track is gone");
    return static_cast<SequenceTrack*>(obj->ptr);
}

// Lua integers may be narrower than the engine's counts: every conversion
// goes through 64 bits.
int toInt(lua_Integer v)
{
    const int64_t w = int64_t(v);
    // Clamps instead of wrapping: 3000000000 becomes INT_MAX.
    return w > INT_MAX ? INT_MAX : (w < INT_MIN ? INT_MIN : int(w));
}

// A 1-based Lua step as the engine's step: below 1 it is step 0.
uint32_t engineStep(lua_Integer step)
{
    const int64_t s = int64_t(step) - 1;
    if (s <= 0) return 0;
    return s >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(s);
}

// For lengths, which have no offset: -3 becomes 0 and 8 stays 8.
uint32_t toCount(lua_Integer v)
{
    const int64_t w = int64_t(v);
    return w <= 0 ? 0 : (w >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(w));
}

// An engine count as a Lua value: an integer where it fits.
void pushCount(lua_State* L, int64_t v)
{
    // With 32-bit Lua integers, a count of 3000000000 is pushed as a float instead of turning
    // negative.
    if (v > int64_t(LUA_MAXINTEGER))
        lua_pushnumber(L, lua_Number(v));
    else
        lua_pushinteger(L, lua_Integer(v));
}

// --- finish delivery

// Main thread: the sequence's finishes, count of them, with the object
// still pinned by each.
void sequenceFinishDelivered(lua_State* L, PendingFinish* pending, int count)
{
    // The cast holds because pending is the first member of SequenceMark.
    LuaObject* obj = reinterpret_cast<SequenceMark*>(pending)->object;
    const int top = lua_gettop(L);
    for (int i = 0; i < count; ++i) {
        // Each finish takes off one pin. With none left, obj->ref no longer stands for a pinned
        // object and a further release would be unbalanced.
        if ((obj->retain & kLuaObjectRetainMask) == 0) break;
        // The object on the stack stays reachable through the callback and the release, even if
        // that release drops the last pin.
        lua_rawgeti(L, LUA_REGISTRYINDEX, obj->ref);
        const int index = lua_gettop(L);
        if (lua_getiuservalue(L, index, kValueFinish) == LUA_TFUNCTION) {
            lua_pushvalue(L, index);
            // A protected call, so an error in the script's callback is saved and the pin still
            // comes off below.
            if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
                qv_saveLuaError();
                lua_pop(L, 1);
            }
        }
        // Released after the callback, so the object is still pinned while it runs. A play call
        // from inside the callback takes a pin of its own.
        lua_release(L, obj);
        lua_settop(L, top);
    }
}

// The engine's finish callback (audio thread, or main thread for a stop).
void sequenceFinished(SoundSequence*, void* userdata)
{
    postPendingFinish(&static_cast<SequenceMark*>(userdata)->pending);
}

// --- track

SequenceTrack* pushNewTrack(lua_State* L)
{
    auto* track = static_cast<SequenceTrack*>(qv_calloc(1, sizeof(SequenceTrack)));
    if (track == nullptr) luaL_error(L, "failed to allocate %d bytes", int(sizeof(SequenceTrack)));
    SequenceTrack_init(track);
    newObjectUserdata(L, track, kTrackClass);
    return track;
}

int trackNew(lua_State* L)
{
    pushNewTrack(L);
    return 1;
}

int trackGetPolyphony(lua_State* L)
{
    lua_pushinteger(L, selfTrack(L)->mostOpenNotes);
    return 1;
}

int trackGetNotesActive(lua_State* L)
{
    lua_pushinteger(L, SequenceTrack_activeVoiceCount(selfTrack(L)));
    return 1;
}

int trackSetInstrument(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    // Fixes the stack at two slots, so a missing argument reads as nil and ends in the type error
    // below.
    lua_settop(L, 2);
    if (LuaObject* inst = lua_testObject(L, 2, kInstrumentClass)) {
        lua_getiuservalue(L, 1, kValueInstrument);
        const bool same = lua_rawequal(L, -1, 2);
        lua_pop(L, 1);
        // Setting the instrument the track already has does nothing; the engine is not called.
        if (same) return 0;
        if (inst->ptr == nullptr) return luaL_argerror(L, 2, "instrument is gone");
    } else if (lua_testObject(L, 2, kSynthClass) != nullptr) {
        // A synth is replaced at index 2 by an instrument object made for it, so the code below
        // handles both cases alike.
        pushInstrumentOfSynth(L, 2);
        lua_replace(L, 2);
    } else {
        return luaL_typeerror(L, 2, "instrument or synth");
    }
    auto* inst = static_cast<SynthInstrument*>(static_cast<LuaObject*>(lua_touserdata(L, 2))->ptr);
    lua_pushvalue(L, 2);
    // Stored before the engine gets the pointer, so the object is already held when the track
    // starts to use it. getInstrument returns this same object.
    lua_setiuservalue(L, 1, kValueInstrument);
    SequenceTrack_setInstrument(track, inst);
    return 0;
}

int trackGetInstrument(lua_State* L)
{
    // Called only for its argument check. A track object that was never given an instrument yields
    // nil.
    selfTrack(L);
    lua_getiuservalue(L, 1, kValueInstrument);
    return 1;
}

int trackSetMuted(lua_State* L)
{
    // A missing argument counts as false and unmutes the track.
    SequenceTrack_setMuted(selfTrack(L), lua_toboolean(L, 2));
    return 0;
}

// Without arguments returns the whole track, with one step the notes of that step, and with two
// those from the first through the last. The loop stops at the first note past the end, so it
// relies on the engine keeping notes in step order.
int trackGetNotes(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    int index = 0;
    int64_t last = int64_t(UINT32_MAX);
    if (!lua_isnoneornil(L, 2)) {
        const lua_Integer step = luaL_checkinteger(L, 2);
        const lua_Integer endStep = luaL_optinteger(L, 3, step);
        index = SequenceTrack_indexForStep(track, engineStep(step));
        // An end below 1 becomes -1, which no step can match, so getNotes(1, 0) returns an empty
        // table. engineStep alone would turn that 0 into step 0 and include the first step.
        last = endStep < 1 ? -1 : int64_t(engineStep(endStep));
    }
    lua_newtable(L);
    uint32_t step = 0, length = 0;
    float note = 0.0f, velocity = 0.0f;
    for (int n = 1; SequenceTrack_getNoteAtIndex(track, index, &step, &length, &note, &velocity); ++index, ++n) {
        if (int64_t(step) > last) break;
        lua_createtable(L, 0, 4);
        // Widened before adding 1, so the highest 32-bit step does not wrap to 0.
        pushCount(L, int64_t(step) + 1);
        lua_setfield(L, -2, "step");
        pushCount(L, length);
        lua_setfield(L, -2, "length");
        lua_pushnumber(L, note);
        lua_setfield(L, -2, "note");
        lua_pushnumber(L, velocity);
        lua_setfield(L, -2, "velocity");
        lua_rawseti(L, -2, n);
    }
    return 1;
}

// Adds the note table at index.
void addNoteTable(lua_State* L, SequenceTrack* track, int index)
{
    // The pushes below would shift a relative index, and trackSetNotes passes -1.
    index = lua_absindex(L, index);
    // Checks that the keys are there before converting them, so a missing one is named in the
    // error. The note is added only after its fields have been read, so a bad table adds nothing.
    for (const char* key : {"step", "length", "note"}) {
        if (lua_getfield(L, index, key) == LUA_TNIL) luaL_error(L, "value required for '%s' key", key);
        lua_pop(L, 1);
    }
    lua_getfield(L, index, "step");
    const uint32_t step = engineStep(luaL_checkinteger(L, -1));
    lua_getfield(L, index, "length");
    const uint32_t length = toCount(luaL_checkinteger(L, -1));
    lua_getfield(L, index, "note");
    const float note = checkNoteArg(L, -1, "note name or MIDI note number");
    lua_getfield(L, index, "velocity");
    // Only a real number counts; a missing velocity or a string gives 0.0, whereas the plain
    // arguments of addNote default to 1.0.
    const float velocity = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 4);
    SequenceTrack_addNoteEvent(track, step, length, note, velocity);
}

int trackAddNote(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    if (lua_type(L, 2) == LUA_TTABLE) {
        addNoteTable(L, track, 2);
        return 0;
    }
    const uint32_t step = engineStep(luaL_checkinteger(L, 2));
    const float note = checkNoteArg(L, 3, "note name or MIDI note number");
    const uint32_t length = toCount(luaL_optinteger(L, 4, 0));
    // Goes by the argument count, so an explicit nil as fifth argument is an error and not the
    // default.
    const float velocity = lua_gettop(L) < 5 ? 1.0f : float(luaL_checknumber(L, 5));
    SequenceTrack_addNoteEvent(track, step, length, note, velocity);
    return 0;
}

int trackRemoveNote(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    const uint32_t step = engineStep(luaL_checkinteger(L, 2));
    const float note = checkNoteArg(L, 3, "note name or MIDI note number");
    SequenceTrack_removeNoteEvent(track, step, note);
    return 0;
}

int trackClearNotes(lua_State* L)
{
    SequenceTrack_clearNotes(selfTrack(L));
    return 0;
}

int trackSetNotes(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    // The old notes go before the new ones are read, so an error in entry 3 leaves just entries 1
    // and 2 in the track.
    SequenceTrack_clearNotes(track);
    for (lua_Integer i = 1;; ++i) {
        const int type = lua_geti(L, 2, i);
        // The list ends at its first nil, so entries after a gap are not added.
        if (type == LUA_TNIL) break;
        if (type != LUA_TTABLE) return luaL_error(L, "expected note table");
        addNoteTable(L, track, -1);
        lua_pop(L, 1);
    }
    return 0;
}

int trackGetLength(lua_State* L)
{
    pushCount(L, SequenceTrack_getLength(selfTrack(L)));
    return 1;
}

int trackGetControlSignals(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    // Built on the first call and then reused, so a script gets the same table and signal objects
    // on later calls.
    if (lua_getiuservalue(L, 1, kValueSignals) == LUA_TTABLE) return 1;
    lua_pop(L, 1);
    const int count = SequenceTrack_getControlSignalCount(track);
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        ControlSignal* signal = SequenceTrack_getControlSignal(track, i);
        if (signal == nullptr) continue;
        // The new object needs a reference of its own, apart from the track's, since its
        // collection must not end a signal the track still uses.
        newObjectUserdata(L, ControlSignal_retain(signal), kControlSignalClass);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, kValueSignals);
    return 1;
}

int trackAddControlSignal(lua_State* L)
{
    SequenceTrack* track = selfTrack(L);
    LuaObject* obj = lua_checkObject(L, 2, kControlSignalClass);
    if (obj->ptr == nullptr) return luaL_argerror(L, 2, "control signal is gone");
    SequenceTrack_addControlSignal(track, static_cast<ControlSignal*>(obj->ptr));
    if (lua_getiuservalue(L, 1, kValueSignals) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, 1, kValueSignals);
    }
    lua_pushvalue(L, 2);
    // The count already includes the signal just added, so a track's first signal goes to index 1.
    lua_rawseti(L, -2, SequenceTrack_getControlSignalCount(track));
    return 0;
}

int trackGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    auto* track = static_cast<SequenceTrack*>(obj->ptr);
    obj->ptr = nullptr;
    // Gives back one reference instead of freeing, as a sequence may still hold the track.
    if (obj->ownership & kLuaObjectOwned) SequenceTrack_release(track);
    return 0;
}

const luaL_Reg trackFunctions[] = {
    {"__gc", trackGC, 0},
    {"new", trackNew, 0},
    {"getPolyphony", trackGetPolyphony, 0},
    {"getNotesActive", trackGetNotesActive, 0},
    {"setInstrument", trackSetInstrument, 0},
    {"getInstrument", trackGetInstrument, 0},
    {"setMuted", trackSetMuted, 0},
    {"getNotes", trackGetNotes, 0},
    {"addNote", trackAddNote, 0},
    {"removeNote", trackRemoveNote, 0},
    {"clearNotes", trackClearNotes, 0},
    {"setNotes", trackSetNotes, 0},
    {"getLength", trackGetLength, 0},
    {"getControlSignals", trackGetControlSignals, 0},
    {"addControlSignal", trackAddControlSignal, 0},
    {nullptr, nullptr, 0},
};

// --- sequence

// Pushes the sequence object's track table (user value 1), made when absent.
void pushTrackTable(lua_State* L, int seqIndex)
{
    if (lua_getiuservalue(L, seqIndex, kValueTracks) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, seqIndex, kValueTracks);
}

int sequenceNew(lua_State* L)
{
    const char* path = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    auto* seq = static_cast<SoundSequence*>(qv_calloc(1, sizeof(SoundSequence)));
    if (seq == nullptr) return luaL_error(L, "failed to allocate %d bytes", int(sizeof(SoundSequence)));
    SoundSequence_init(seq);
    // The larger size makes room for the SequenceMark behind the header. The mark must be filled
    // in before play can hand it to the engine.
    LuaObject* obj = newObjectUserdataWithValuesAndSize(L, seq, kSequenceClass, 0, kSequenceObjectSize);
    SequenceMark* mark = sequenceMark(obj);
    mark->pending = PendingFinish{nullptr, 0, sequenceFinishDelivered};
    mark->object = obj;
    const int index = lua_gettop(L);
    pushTrackTable(L, index);
    if (path != nullptr) {
        // The sequence is returned alone either way; a file that could not
        // be read (or only in part) is named in the log.
        if (!SoundSequence_loadFromFile(seq, path))
            logWarningToConsole("quorvane.sound.sequence.new: couldn't load the MIDI file %s", path);
        // Read after a failed load as well, so tracks taken from part of a file still get their
        // objects.
        const int count = SoundSequence_getTrackCount(seq);
        for (int i = 0; i < count; ++i) {
            SequenceTrack* track = SoundSequence_getTrackAtIndex(seq, i);
            if (track == nullptr) continue;
            // Retained for the object, so a track taken from the sequence can outlive it.
            newObjectUserdata(L, SequenceTrack_retain(track), kTrackClass);
            lua_rawseti(L, -2, i + 1);
        }
    }
    lua_settop(L, index);
    return 1;
}

// Puts each track's instrument into its channel before the sequence plays.
void putInstrumentsInChannels(lua_State* L, SoundSequence* seq)
{
    const int count = SoundSequence_getTrackCount(seq);
    for (int i = 0; i < count; ++i) {
        SequenceTrack* track = SoundSequence_getTrackAtIndex(seq, i);
        SynthInstrument* inst = track != nullptr ? SequenceTrack_getInstrument(track) : nullptr;
        if (inst == nullptr) continue;
        // Instruments driven by a sequence post no finish notifications.
        SoundSource_setCompletionCallback(&inst->source, nullptr, nullptr);
        // A value is on the stack whether or not an object was found, as the pop at the end of the
        // loop expects.
        const bool found = getObjectForSource(L, &inst->source) != nullptr;
        const int obj = lua_gettop(L);
        // For newer games, an instrument with no channel of its own looks at its first voice. Each
        // step of the chain runs only if the one before found the right type, and settop clears
        // whatever it left behind.
        if (found && qvxversion > 30099 && lua_getiuservalue(L, obj, 1) != LUA_TUSERDATA) {
            // The channel of the first voice becomes the instrument's.
            if (lua_getiuservalue(L, obj, kValueVoices) == LUA_TTABLE && lua_rawgeti(L, -1, 1) == LUA_TUSERDATA &&
                lua_getiuservalue(L, -1, 1) == LUA_TUSERDATA && lua_testObject(L, -1, kChannelClass) != nullptr) {
                lua_pushvalue(L, -1);
                lua_setiuservalue(L, obj, 1);
            }
        }
        lua_settop(L, obj);
        // An instrument with no Lua object plays through the default channel.
        SoundChannel* channel = found ? channelOfObject(L, obj) : SoundLib_getDefaultChannel();
        SoundChannel_addSource(channel, &inst->source);
        lua_pop(L, 1);
    }
}

int sequenceGoToStep(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    const lua_Integer step = luaL_checkinteger(L, 2);
    const int play = lua_toboolean(L, 3);
    if (play) putInstrumentsInChannels(L, seq);
    // Steps from 1 up lose one, while 0 and below pass as they are: 5 becomes 4, 1 and 0 both
    // become 0, and -2 stays -2.
    SoundSequence_goToStep(seq, step > 0 ? toInt(step - 1) : toInt(step), 0, play);
    return 0;
}

int sequenceGetCurrentStep(lua_State* L)
{
    pushCount(L, int64_t(SoundSequence_getCurrentStep(selfSequence(L), nullptr)) + 1);
    return 1;
}

int sequencePlay(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    // A play call without a callback stores nil, which drops the one from an earlier call. This
    // holds even when the sequence is already playing.
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, kValueFinish);
    putInstrumentsInChannels(L, seq);
    // The pin is taken first (it may allocate) and given back when the
    // engine already plays the sequence: that run has its pin.
    lua_retain(L, obj);
    bool started;
    {
        // Test and start share one lock, so the sequence can't finish or start in between and
        // leave the pin count wrong.
        SoundLockGuard lock;
        started = seq->play.playCount <= 0;
        if (started) SoundLib_playSequence(seq, sequenceFinished, sequenceMark(obj));
    }
    // Done after the lock is gone, so no Lua work runs while the audio thread waits.
    if (!started) lua_release(L, obj);
    return 0;
}

int sequenceStop(lua_State* L)
{
    SoundLib_stopSequence(selfSequence(L));
    return 0;
}

int sequenceIsPlaying(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    // Taken after selfSequence, which may raise a Lua error and so must not run under the lock.
    SoundLockGuard lock;
    lua_pushboolean(L, seq->play.playCount > 0);
    return 1;
}

int sequenceGetTempo(lua_State* L)
{
    lua_pushnumber(L, SoundSequence_getTempo(selfSequence(L)));
    return 1;
}

int sequenceSetTempo(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    SoundSequence_setTempo(seq, float(luaL_checknumber(L, 2)));
    return 0;
}

int sequenceSetLoops(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    // With a count alone, the loop spans the whole sequence: a length of 64 gives steps 0 to 63.
    if (lua_gettop(L) < 3) {
        const int count = toInt(luaL_checkinteger(L, 2));
        const uint32_t length = SoundSequence_getLength(seq);
        SoundSequence_setLoops(seq, 0, length > uint32_t(INT_MAX) ? INT_MAX : int(length) - 1, count);
        return 0;
    }
    const lua_Integer start = luaL_checkinteger(L, 2);
    const lua_Integer end = luaL_checkinteger(L, 3);
    const int count = toInt(luaL_optinteger(L, 4, 0));
    // Both bounds lose one for the engine: setLoops(1, 16) loops steps 0 to 15. A start below 1 is
    // taken as the first step.
    SoundSequence_setLoops(seq, start > 1 ? toInt(start - 1) : 0, toInt(end - 1), count);
    return 0;
}

int sequenceGetTrackCount(lua_State* L)
{
    lua_pushinteger(L, SoundSequence_getTrackCount(selfSequence(L)));
    return 1;
}

int sequenceGetTrackAtIndex(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    const lua_Integer n = luaL_checkinteger(L, 2);
    pushTrackTable(L, 1);
    // An object already made for this index is returned again, so the instrument stored in its
    // user values is still there.
    if (lua_rawgeti(L, -1, n) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    SequenceTrack* track = n >= 1 && n <= INT_MAX ? SoundSequence_getTrackAtIndex(seq, int(n - 1)) : nullptr;
    if (track == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    newObjectUserdata(L, SequenceTrack_retain(track), kTrackClass);
    lua_pushvalue(L, -1);
    // A copy goes into the table, now third from the top, and the original stays as the result.
    lua_rawseti(L, -3, n);
    return 1;
}

// Sets the track object at trackIndex (or nil) at the 1-based index n.
void setTrackAt(lua_State* L, SoundSequence* seq, lua_Integer n, int trackIndex)
{
    // Made absolute because the track table is pushed before the index is used again. The sequence
    // itself must be at index 1.
    trackIndex = lua_absindex(L, trackIndex);
    SequenceTrack* track = nullptr;
    if (!lua_isnoneornil(L, trackIndex)) {
        LuaObject* obj = lua_checkObject(L, trackIndex, kTrackClass);
        if (obj->ptr == nullptr) luaL_argerror(L, trackIndex, "track is gone");
        track = static_cast<SequenceTrack*>(obj->ptr);
    }
    SoundSequence_setTrackAtIndex(seq, track, n >= 1 && n <= INT_MAX ? int(n - 1) : -1);
    pushTrackTable(L, 1);
    if (track != nullptr)
        lua_pushvalue(L, trackIndex);
    else
        lua_pushnil(L);
    lua_rawseti(L, -2, n);
    lua_pop(L, 1);
}

int sequenceSetTrackAtIndex(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    setTrackAt(L, seq, luaL_checkinteger(L, 2), 3);
    return 0;
}

int sequenceAddTrack(lua_State* L)
{
    SoundSequence* seq = selfSequence(L);
    // Noted before settop, after which a missing argument can't be told from nil.
    const bool made = lua_isnoneornil(L, 2);
    lua_settop(L, 2);
    if (made) {
        pushNewTrack(L);
        lua_replace(L, 2);
    }
    // One past the count appends: with 3 tracks this is Lua index 4, the engine's index 3.
    setTrackAt(L, seq, lua_Integer(SoundSequence_getTrackCount(seq)) + 1, 2);
    // Only a track made here is returned; a caller who passed one already has it.
    if (!made) return 0;
    lua_settop(L, 2);
    return 1;
}

int sequenceGetLength(lua_State* L)
{
    pushCount(L, SoundSequence_getLength(selfSequence(L)));
    return 1;
}

int sequenceAllNotesOff(lua_State* L)
{
    SoundSequence_allNotesOff(selfSequence(L));
    return 0;
}

int sequenceGC(lua_State* L)
{
    auto* obj = static_cast<LuaObject*>(lua_touserdata(L, 1));
    if (obj == nullptr || obj->ptr == nullptr) return 0;
    auto* seq = static_cast<SoundSequence*>(obj->ptr);
    // Cleared first, so a second call does nothing and methods report that the sequence is gone.
    obj->ptr = nullptr;
    if (!(obj->ownership & kLuaObjectOwned)) return 0;
    // A sequence has no reference count, unlike a track: deinit tears down its contents and the
    // block from qv_calloc is then freed.
    SoundSequence_deinit(seq);
    qv_free(seq);
    return 0;
}

const luaL_Reg sequenceFunctions[] = {
    {"__gc", sequenceGC, 0},
    {"new", sequenceNew, 0},
    {"goToStep", sequenceGoToStep, 0},
    {"getCurrentStep", sequenceGetCurrentStep, 0},
    {"play", sequencePlay, 0},
    {"stop", sequenceStop, 0},
    {"isPlaying", sequenceIsPlaying, 0},
    {"getTempo", sequenceGetTempo, 0},
    {"setTempo", sequenceSetTempo, 0},
    {"setLoops", sequenceSetLoops, 0},
    {"getTrackCount", sequenceGetTrackCount, 0},
    {"getTrackAtIndex", sequenceGetTrackAtIndex, 0},
    {"setTrackAtIndex", sequenceSetTrackAtIndex, 0},
    {"addTrack", sequenceAddTrack, 0},
    {"getLength", sequenceGetLength, 0},
    {"allNotesOff", sequenceAllNotesOff, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// Both classes keep values in user value slots 1 and 2, which goes with the 2 passed here; a third
// slot would need a higher number.
void registerSequenceClasses(lua_State* L)
{
    lua_registerClass(L, kSequenceClass, sequenceFunctions, nullptr, 2);
    lua_registerClass(L, kTrackClass, trackFunctions, nullptr, 2);
}

}  // namespace txsound
