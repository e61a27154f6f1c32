// The sound library's mixer: a pull mixer that renders its channel list in
// blocks of up to 256 stereo frames for the host's audio thread, the sound
// lock shared with that thread, the sound clock, playing sequences, and the
// switch to another channel list while the game is paused or locked.
#ifndef QV_AUDIO_SOUNDLIB_H
#define QV_AUDIO_SOUNDLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SoundChannel;
struct SoundSequence;
struct FilePlayer;

// Output rate of every rate and time conversion in the engine (Hz).
extern uint32_t SoundLib_sampleRate;

void SoundLib_init(void);
void SoundLib_setSampleRate(uint32_t rate);
void SoundLib_lock(void);
void SoundLib_unlock(void);
void SoundLib_setError(const char* text);
const char* SoundLib_getError(void);
uint32_t SoundLib_getTime(void);
// Counts the mixer's blocks: it goes up by one as each block starts (audio
// thread, under the sound lock).
uint32_t SoundLib_getBlockSerial(void);
void SoundLib_resetTime(void);
void SoundLib_reset(void);

int SoundLib_addChannel(struct SoundChannel* channel);
int SoundLib_removeChannel(struct SoundChannel* channel);
void SoundLib_pushChannel(struct SoundChannel* channel);
void SoundLib_popChannel(void);
// The host says whether its audio thread pulls blocks now. While none does
// (the default), a push or pop switches the channel list at once in the
// caller instead of waiting for a block.
void SoundLib_setOutputRunning(int running);
// The game's own head channel, and the head of the list being rendered.
struct SoundChannel* SoundLib_getDefaultChannel(void);
struct SoundChannel* SoundLib_getCurrentChannel(void);

typedef void (*SoundSequenceFinishedCallback)(struct SoundSequence* sequence, void* userdata);

// What the mixer keeps in a sequence: a SoundSequence record begins with
// this, so its first field links the playing list.
typedef struct SoundSequencePlayState {
    struct SoundSequence* next;
    SoundSequenceFinishedCallback finishCallback;
    void* finishUserdata;
    int32_t playCount;  // above 0 while it plays
} SoundSequencePlayState;

void SoundLib_playSequence(struct SoundSequence* sequence, SoundSequenceFinishedCallback callback, void* userdata);
struct SoundSequence* SoundLib_stopSequence(struct SoundSequence* sequence);
// Takes a sequence out of the playing list without its finish callback:
// for a sequence whose record is going away.
void SoundLib_forgetSequence(struct SoundSequence* sequence);

void SoundLib_update(void);
// Mixes one block into out (two words per frame, added, in the engine's
// sample scale); 1 when some channel sounded.
int SoundLib_render(int32_t* out, int frames);

// 1 on the thread that is inside SoundLib_render: code that may run there
// must not allocate.
int SoundLib_isRendering(void);

// Calls into the file players and the sequencer. Each stays a no-op until
// the module that owns it installs its functions.
typedef struct SoundLibHooks {
    void (*updateFilePlayers)(void);
    struct FilePlayer* (*getActiveFilePlayers)(void);
    void (*restoreActiveFilePlayers)(struct FilePlayer* list);
    void (*resetFilePlayers)(void);
    // 0 when the sequence finished.
    int (*sequenceStep)(struct SoundSequence* sequence, int frames);
    uint32_t (*sequenceGetTime)(struct SoundSequence* sequence);
    void (*sequenceSetTime)(struct SoundSequence* sequence, uint32_t time);
} SoundLibHooks;

// Installs the non-NULL entries of hooks (NULL resets all to no-ops).
void SoundLib_setHooks(const SoundLibHooks* hooks);

#ifdef __cplusplus
}

// Holds the sound lock for a scope.
struct SoundLockGuard {
    SoundLockGuard() { SoundLib_lock(); }
    ~SoundLockGuard() { SoundLib_unlock(); }
    SoundLockGuard(const SoundLockGuard&) = delete;
    SoundLockGuard& operator=(const SoundLockGuard&) = delete;
};
#endif

#endif
