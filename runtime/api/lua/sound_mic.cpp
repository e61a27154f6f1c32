// quorvane.sound.micinput: the microphone's level and recording into a
// sample. The feed runs on the host's audio thread: it reads the flags and
// writes the target sample's data and length under the sound lock, and the
// end of a recording reaches Lua through the sound notification queue (no
// allocation on that thread).
#include <stdlib.h>

#include <atomic>

#include "api/lua/luarun.h"
#include "api/lua/sound_internal.h"
#include "platform/platform.h"
#include "api/system_calls.h"
#include "base/globals.h"

namespace txsound {

namespace {

// Guarded by the sound lock: what the feed writes into.
AudioSample* target = nullptr;
bool recording = false;
bool listening = false;
// Main loop only.
LuaObject* targetObject = nullptr;
// Registry reference of the completion function. -2 is Lua's LUA_NOREF, so the fn >= 0 tests below
// tell whether there is one to call and unreference.
int callbackRef = -2;
// The user's answer to the access prompt: -1 none yet, 0 denied, 1 allowed.
int accessAnswer = -1;
std::atomic<float> level{0.0f};

// Takes mono 16-bit input, one value per frame. The result is 1 while listening or recording still
// needs input, and 0 in the very call that fills the sample when nobody listens.
int micinputCallback(void*, int16_t* samples, int count)
{
    SoundLockGuard lock;
    if (listening && count > 0) {
        double sum = 0;
        for (int i = 0; i < count; ++i) sum += abs(int(samples[i]));
        // The mean of the absolute values: 100 and -300 give 200.
        level.store(float(sum / count));
    }
    if (recording && target != nullptr && count > 0) {
        const int format = AudioSample_format(target);
        // Log2 of the bytes per frame, one step for 16-bit and one for stereo: 16-bit stereo gives
        // 2, so 10 frames take 10 << 2 = 40 bytes.
        const int shift = (format > 1 ? 1 : 0) + (format & 1);
        uint8_t* at = AudioSample_dataPointer(target) + target->length;
        int frames = count;
        bool ends = false;
        if (format > kSound16bitStereo) {
            frames = 0;
            ends = true;
        } else if (uint64_t(target->length) + (uint64_t(count) << shift) >= target->capacity) {
            // Only whole frames that still fit are kept. With capacity 1000, length 996 and 16-bit
            // mono, 10 new frames would reach 1016, so (1000 - 996) >> 1 = 2 are stored and the
            // recording ends. Filling the buffer exactly ends it too.
            frames = int((target->capacity - target->length) >> shift);
            ends = true;
        }
        for (int i = 0; i < frames; ++i) {
            const int16_t s = samples[i];
            switch (format) {
            case kSound8bitMono: at[i] = uint8_t(s >> 8); break;
            case kSound8bitStereo: at[2 * i] = at[2 * i + 1] = uint8_t(s >> 8); break;
            case kSound16bitMono: reinterpret_cast<int16_t*>(at)[i] = s; break;
            default:
                reinterpret_cast<int16_t*>(at)[2 * i] = s;
                reinterpret_cast<int16_t*>(at)[2 * i + 1] = s;
                break;
            }
        }
        target->length += uint32_t(frames) << shift;
        if (ends) {
            // Cleared under the same lock as the write, so later buffers neither run past the end
            // nor post a second finish.
            recording = false;
            postMicFinished();
        }
    }
    return (listening || recording) ? 1 : 0;
}

bool isListening()
{
    SoundLockGuard lock;
    return listening;
}

void stopCaptureUnlessListening()
{
    if (!isListening()) qv_stopRecordingFromMicrophone();
}

// Asks for the target object, not the recording flag: a recording that filled its sample still
// counts until micRecordingFinished has taken it.
bool recordingInProgress()
{
    SoundLockGuard lock;
    return targetObject != nullptr;
}

void answer(int allowed, void*) { accessAnswer = allowed ? 1 : 0; }

int requestAccessDone(lua_State* L, int, lua_KContext)
{
    // Each resume without an answer yields again, so the coroutine waits here until answer() has
    // run.
    if (accessAnswer < 0) return lua_yieldk(L, 0, 0, requestAccessDone);
    qv_setMessageForYieldError(nullptr);
    lua_pushboolean(L, accessAnswer == 1);
    return 1;
}

int requestAccess(lua_State* L)
{
    const char* prompt = luaL_optstring(L, 1, nullptr);
    accessAnswer = -1;
    switch (qv_requestMicrophoneAccess(prompt, answer, nullptr)) {
    case kAccessAllowed: lua_pushboolean(L, 1); return 1;
    case kAccessDenied: lua_pushboolean(L, 0); return 1;
    default: break;
    }
    qv_setMessageForYieldError("Microphone access must be requested from quorvane.update()");
    return lua_yieldk(L, 0, 0, requestAccessDone);
}

// Runs directly when access is already allowed, else as the continuation after the prompt, with
// the Lua arguments still at their indexes. Sample and callback are checked only once access is
// given, so a denial returns false even for wrong arguments.
int recordContinue(lua_State* L, int, lua_KContext)
{
    if (accessAnswer < 0) return lua_yieldk(L, 0, 0, recordContinue);
    qv_setMessageForYieldError(nullptr);
    if (accessAnswer != 1) {
        lua_pushboolean(L, 0);
        return 1;
    }
    LuaObject* obj = lua_checkObject(L, 1, kSampleClass);
    AudioSample* sample = checkSample(L, 1);
    if (lua_type(L, 2) != LUA_TFUNCTION)
        return luaL_error(L, "The second argument to recordToSample() should be a completion callback function");
    // Keeps the sample alive while the feed writes into its record; micRecordingFinished or the
    // failure path below releases it.
    lua_retain(L, obj);
    lua_pushvalue(L, 2);
    callbackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    targetObject = obj;
    bool start;
    {
        SoundLockGuard lock;
        sample->length = 0;
        target = sample;
        // When the feed already runs for listening, raising the flag is enough. Flag and target
        // are set before a new capture starts, so its first buffer is recorded.
        start = !listening && !recording;
        recording = true;
    }
    if (start && qv_recordFromMicrophone(micinputCallback, nullptr, 3) == 0) {
        // No capture: the recording is given up (its callback is not run).
        {
            SoundLockGuard lock;
            recording = false;
            target = nullptr;
        }
        targetObject = nullptr;
        luaL_unref(L, LUA_REGISTRYINDEX, callbackRef);
        callbackRef = -2;
        lua_release(L, obj);
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    return 1;
}

int recordToSample(lua_State* L)
{
    // An unfinished recording is completed first, callback included, even if the new request is
    // then denied.
    if (recordingInProgress()) micRecordingFinished(L, nullptr);
    const char* prompt = luaL_optstring(L, 3, nullptr);
    accessAnswer = -1;
    switch (qv_requestMicrophoneAccess(prompt, answer, nullptr)) {
    case kAccessAllowed: accessAnswer = 1; return recordContinue(L, 0, 0);
    case kAccessDenied: lua_pushboolean(L, 0); return 1;
    default: break;
    }
    qv_setMessageForYieldError("Microphone access must be requested from quorvane.update()");
    return lua_yieldk(L, 0, 0, recordContinue);
}

int stopRecording(lua_State* L)
{
    stopCaptureUnlessListening();
    if (recordingInProgress()) micRecordingFinished(L, nullptr);
    return 0;
}

int startListening(lua_State* L)
{
    if (!lua_isnoneornil(L, 1)) logToConsole("The startListening() source argument has no effect in the simulator");
    const int result = qv_recordFromMicrophone(micinputCallback, nullptr, 3);
    if (result == 0) {
        lua_pushboolean(L, 0);
        return 1;
    }
    {
        SoundLockGuard lock;
        listening = true;
    }
    lua_pushboolean(L, 1);
    lua_pushstring(L, result == 2 ? "headset" : "device");
    return 2;
}

// A recording shares the capture that stops here, so it is finished as well and its callback gets
// what was captured so far.
int stopListening(lua_State* L)
{
    {
        SoundLockGuard lock;
        listening = false;
    }
    qv_stopRecordingFromMicrophone();
    if (recordingInProgress()) micRecordingFinished(L, nullptr);
    level.store(0.0f);
    return 0;
}

int getLevel(lua_State* L)
{
    // A mean of 16384 gives 0.5; input held at -32768 gives 1.0.
    lua_pushnumber(L, double(level.load()) / 32768.0);
    return 1;
}

int getSource(lua_State* L)
{
    int headphone = 0, mic = 0;
    qv_getHeadphoneState(&headphone, &mic);
    lua_pushstring(L, mic ? "headset" : "device");
    return 1;
}

const luaL_Reg micFunctions[] = {
    {"requestAccess", requestAccess, 30100},
    {"recordToSample", recordToSample, 0},
    {"stopRecording", stopRecording, 0},
    {"startListening", startListening, 0},
    {"stopListening", stopListening, 0},
    {"getLevel", getLevel, 0},
    {"getSource", getSource, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// Reached from the notification queue or called directly by the stop functions. The shared fields
// move into locals before the Lua callback runs, so a stopRecording call inside the callback finds
// nothing in progress and does not run it again.
void micRecordingFinished(lua_State* L, SoundSource*)
{
    LuaObject* obj = targetObject;
    {
        SoundLockGuard lock;
        target = nullptr;
        recording = false;
    }
    targetObject = nullptr;
    const int fn = callbackRef;
    callbackRef = -2;
    if (obj != nullptr) {
        if (fn >= 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
            lua_rawgeti(L, LUA_REGISTRYINDEX, obj->ref);
            if (lua_exec(L, 1, 0) != 0) {
                qv_saveLuaError();
                lua_pop(L, 1);
            }
        }
        lua_release(L, obj);
    }
    if (fn >= 0) luaL_unref(L, LUA_REGISTRYINDEX, fn);
    stopCaptureUnlessListening();
}

// Has no Lua state to work with, so the callback is not run and the references are just dropped.
// With both flags down the feed returns 0 and leaves the sample alone.
void micGameEnded(void)
{
    {
        SoundLockGuard lock;
        target = nullptr;
        recording = false;
        listening = false;
    }
    targetObject = nullptr;
    callbackRef = -2;
    accessAnswer = -1;
    level.store(0.0f);
}

void registerMicInput(lua_State* L) { lua_registerStaticClass(L, kMicInputClass, micFunctions, nullptr); }

}  // namespace txsound
