// What the files of quorvane.sound share: class names, the per-source mark
// record, the notification queue's posters and purge, the source map and
// playing table, starting a source in its channel, and the argument helpers.
// Main loop only, except for the posters (audio thread) and the microphone
// feed.
#ifndef QV_API_LUA_SOUND_INTERNAL_H
#define QV_API_LUA_SOUND_INTERNAL_H

#include <stdint.h>

#include "api/lua/luautil.h"
#include "audio/audio.h"

namespace txsound {

inline constexpr const char* kSoundModule = "quorvane.sound";
inline constexpr const char* kSampleClass = "quorvane.sound.sample";
inline constexpr const char* kSamplePlayerClass = "quorvane.sound.sampleplayer";
inline constexpr const char* kFilePlayerClass = "quorvane.sound.fileplayer";
inline constexpr const char* kMicInputClass = "quorvane.sound.micinput";
inline constexpr const char* kChannelClass = "quorvane.sound.channel";
inline constexpr const char* kChannelSourceClass = "quorvane.sound.channelsource";
inline constexpr const char* kDelayLineTapClass = "quorvane.sound.delaylinetap";

// A main-thread handler of a notification, called with the native source.
typedef void (*SoundHandler)(lua_State* L, SoundSource* source);

// Carried by every source object after its LuaObject header and given to
// the engine as the callbacks' user data. A finish that finds the queue
// full is marked here and linked into the overflow list, so it is delivered
// on a later frame instead of being lost; the audio thread only writes
// these fields, under the notification mutex.
struct SourceMark {
    SoundSource* source;
    SoundHandler pendingFinish;  // non-null while linked in the overflow list
    SourceMark* overflowNext;
    // The file players of the game, so their files close when it ends.
    SourceMark* liveNext;
    SourceMark* livePrev;
};

inline constexpr int kSourceObjectSize = kLuaObjectHeaderSize + int(sizeof(SourceMark));

SourceMark* objectMark(LuaObject* obj);

// Wraps a new source record in an owned object of the class with its mark
// (the class's _initobj enters it into the source map). The object is left
// on the stack.
LuaObject* newSourceObject(lua_State* L, SoundSource* source, const char* classname);
// The finalizer of every source class: purges its notifications (running the
// channel clean-up of a pending finish), detaches the engine callbacks from
// the mark and releases the record.
int sourceGC(lua_State* L);

// The engine callbacks (audio thread, or main thread when a stop finishes a
// source at once).
void noteSamplePlayerFinishedPlaying(SoundSource* source, void* mark);
void noteSourceFinishedPlaying(SoundSource* source, void* mark);
void noteSoundLooped(SoundSource* source, void* mark);
void noteFadeFinished(FilePlayer* player, void* mark);

// Removes every pending entry of the source (queue, overflow list, drained
// copy); returns 1 when a finish was among them.
int purgeNotifications(SoundSource* source);

// Pushes the source's Lua object (or nil); returns it or null.
LuaObject* getObjectForSource(lua_State* L, SoundSource* source);
void addPlayingSource(lua_State* L, int index, SoundSource* source);
void removePlayingSource(lua_State* L, SoundSource* source);
int registerSource(lua_State* L);

// The channel a source object (at index) plays in: its user value 1's
// channel, else the mixer's default channel.
SoundChannel* channelOfObject(lua_State* L, int index);
// The channel of the mixer's list that holds the source now, or null. A
// source given to another channel keeps playing where it is until it
// finishes, so its clean-up looks here before its user value 1.
SoundChannel* channelHoldingSource(SoundSource* source);
// Takes a stopped source out of the channel that holds it (else out of the
// channel of its object at index, 0 for none).
void removeFromItsChannel(lua_State* L, int index, SoundSource* source);
// Adds the source of the object at index to its channel unless it is in one;
// addToPlaying puts the object into the playing table when it was added. On
// failure pushes false and the engine's message and returns 0.
int startInChannel(lua_State* L, int index, SoundSource* source, bool addToPlaying);

// Seconds to sample frames at the output rate: truncated, saturating, NaN 0.
uint32_t secondsToFrames(double seconds);
int32_t clampToInt(double value);
int bytesPerFrame(int format);
// An optional modulator argument: nil gives null, a signal object its signal.
SynthSignal* getSignalValueArg(lua_State* L, int index);
// A modulator setter of channels, effects and taps: Self checks the object
// at 1 and gives its record; the signal (argument 2) is set and kept in user
// value Value every time, also when it is the current one.
template <typename T, T* (*Self)(lua_State*), void (*Set)(T*, SynthSignal*), int Value>
int setModulatorMethod(lua_State* L)
{
    T* record = Self(L);
    SynthSignal* signal = getSignalValueArg(L, 2);
    Set(record, signal);
    lua_pushvalue(L, 2);
    lua_setiuservalue(L, 1, Value);
    return 0;
}
// Stores fn and arg (arguments at index and index + 1) in user values.
void setCallbackValues(lua_State* L, int index, int fnValue, int argValue);

// The sample object at index (a class check).
AudioSample* checkSample(lua_State* L, int index);
// Pushes a sample object for a path (an imported sample, or loaded): 1 with
// the object, or 2 with nil and the message.
int pushSampleForPath(lua_State* L, const char* path);
// A new sample player over the sample object at index, left on the stack.
SamplePlayer* pushNewSamplePlayer(lua_State* L, int sampleIndex);
// The sample player's play with (repeat, when, left, right, rate) after the
// purge and the start in channel, object at index 1; pushes the result(s).
int playSamplePlayer(lua_State* L, int index, SamplePlayer* player, int repeat, uint32_t when, float left,
                     float right, float rate);

// The microphone's game-end stop, and the handler of a finished recording.
void micGameEnded(void);
void micRecordingFinished(lua_State* L, SoundSource* unused);
// The channel-less notification the microphone feed posts.
void postMicFinished(void);

// Volumes of any source object at index 1: (left [, right]) and (left, right).
int sourceSetVolume(lua_State* L, SoundSource* source);
int sourceGetVolume(lua_State* L, SoundSource* source);

// The effect object at index (any effect class); else the add/removeEffect
// error.
SoundEffect* checkSoundEffect(lua_State* L, int index);
// A channel object's effect calls: the engine's add or remove, and the
// object's effect table (user value 1) kept in step.
void channelAddEffect(lua_State* L, int channelIndex, int effectIndex);
void channelRemoveEffect(lua_State* L, int channelIndex, int effectIndex);
// Pushes the object of the mixer's default channel.
void pushDefaultChannel(lua_State* L);

// A finish the audio thread hands to the main loop without allocating: the
// record lives in the object that waits for it (pinned meanwhile). Posting
// counts finishes; a record is linked once however many are pending.
struct PendingFinish;
typedef void (*PendingFinishHandler)(lua_State* L, PendingFinish* pending, int count);
struct PendingFinish {
    PendingFinish* next;
    int count;
    PendingFinishHandler handler;
};
// Any thread; takes only the notification mutex.
void postPendingFinish(PendingFinish* pending);

// Registration of the files' classes.
void registerSampleClass(lua_State* L);
void registerPlayerClasses(lua_State* L);
void registerMicInput(lua_State* L);
void registerChannelClasses(lua_State* L);
void registerEffectClasses(lua_State* L);
void registerSequenceClasses(lua_State* L);

// File players the game still has: closed when it ends.
void linkLiveFilePlayer(SourceMark* mark);
void closeLiveFilePlayers(void);

// What the game loader and the frame step call (through the entry points of
// sound_hooks.cpp): forget the old state's references, end the game's sound
// (queue emptied, files closed, microphone stopped), deliver the frame's
// notifications (0, or 2 with the error on the stack).
void resetModuleState(void);
void gameEnding(void);
int processNotifications(void);

extern int playingTableRef;
extern int sourceMapRef;

}  // namespace txsound

// A note name ("C4", "Db3", "a#-1") as a MIDI note number; a Lua error for
// text that is not one.
extern "C" float stringToNote(lua_State* L, const char* text);

#endif
