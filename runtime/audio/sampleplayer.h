// The sound source that plays an AudioSample: rate and rate modulator, play
// range, repeat counts and back-and-forth, scheduled starts on the sound
// clock, fades on start, stop, pause and resume. Also the shared sample
// renderer used by every source that reads sample frames.
#ifndef QV_AUDIO_SAMPLEPLAYER_H
#define QV_AUDIO_SAMPLEPLAYER_H

#include <stdint.h>

#include "audio/adpcm.h"
#include "audio/sample.h"
#include "audio/signal.h"
#include "audio/source.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bits of SamplePlayer.playerFlags.
enum {
    kPlayerFadeOut = 1 << 0,         // in the next rendered segment
    kPlayerFadeIn = 1 << 1,          // in the next rendered segment
    kPlayerPaused = 1 << 2,
    kPlayerStartRequested = 1 << 3,
    kPlayerPlayVolume = 1 << 4,      // the play volume is in force
};

// ADPCM samples are decoded ahead into a buffer whose first frame is the
// frame at the player's position. Mono data is decoded two blocks at a time
// into the staging buffer (when its blocks fit) and handed on from there.
#define QV_ADPCM_STAGING_SAMPLES 4096
typedef struct SamplePlayerADPCM {
    ADPCMState decoder;
    int16_t* buffer;
    int32_t capacity;  // samples
    int32_t count;     // decoded samples waiting
    int16_t* staging;  // QV_ADPCM_STAGING_SAMPLES samples, or NULL
    int32_t stagingStart;
    int32_t stagingCount;  // samples waiting in staging from stagingStart
} SamplePlayerADPCM;

typedef struct SamplePlayer {
    SoundSource source;
    AudioSample* sample;
    SamplePlayerADPCM* adpcm;
    uint32_t startTime;
    int32_t pendingOffset;
    int32_t pendingRangeStart;
    int32_t pendingRangeEnd;
    float playVolumeLeft;
    float playVolumeRight;
    int32_t pendingStep;
    int32_t pendingRepeat;
    int32_t repeat;  // 1 last pass, n > 1 passes left, 0 or below -1 forever, -1 back and forth
    int32_t rangeStart;
    int32_t rangeEnd;
    sndCallbackProc loopCallback;
    void* loopUserdata;
    int32_t position;
    SynthSignal* rateModulator;
    float lastRateModulatorValue;
    float volumeLeft;
    float volumeRight;
    float rate;
    int32_t step;  // 16.16 frames per output frame
    uint16_t fraction;
    uint8_t playerFlags;
} SamplePlayer;

void SamplePlayer_init(SamplePlayer* player);
void SamplePlayer_deinit(SamplePlayer* player);
void SamplePlayer_setSample(SamplePlayer* player, AudioSample* sample);
void SamplePlayer_play(SamplePlayer* player, int repeat, uint32_t when, float left, float right, float rate);
void SamplePlayer_stop(SamplePlayer* player);
void SamplePlayer_setPaused(SamplePlayer* player, int paused);
int SamplePlayer_isPlaying(SamplePlayer* player);
void SamplePlayer_setRate(SamplePlayer* player, float rate);
float SamplePlayer_getRate(SamplePlayer* player);
void SamplePlayer_setRateModulator(SamplePlayer* player, SynthSignal* signal);
SynthSignal* SamplePlayer_getRateModulator(SamplePlayer* player);
void SamplePlayer_setPlayRange(SamplePlayer* player, int start, int end);
void SamplePlayer_setOffset(SamplePlayer* player, int frame);
int SamplePlayer_getOffset(SamplePlayer* player);
int SamplePlayer_getLength(SamplePlayer* player);
void SamplePlayer_setLoopCallback(SamplePlayer* player, sndCallbackProc callback, void* userdata);
void SamplePlayer_setVolume(SamplePlayer* player, float left, float right);
void SamplePlayer_getVolume(SamplePlayer* player, float* left, float* right);
int SamplePlayer_render(SoundSource* source, int32_t* left, int32_t* right, int frames);

// Renders up to n frames of sample data starting at *position (frames) with
// a 16.16 step that grows by stepChange per frame, interpolating unless the
// step is exactly 1.0, with 4.28 gains ramping towards their targets.
// Stops when the position leaves [start, end). Returns the frames rendered
// and leaves the position (clamped to [start, end]), fraction and gains
// reached.
int fillSampleBuffer(int32_t* left, int32_t* right, int n, const void* data, int start, int end, int* position,
                     int format, int32_t step, int32_t stepChange, uint16_t* fraction, int32_t* leftGain,
                     int32_t leftTarget, int32_t* rightGain, int32_t rightTarget);

#ifdef __cplusplus
}
#endif

#endif
