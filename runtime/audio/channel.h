// Mixer channels: a list of sources summed, a list of effects over the sum,
// then volume and pan with optional modulators. Also the callback source
// (rendered by game code) and the channel source (replays a channel's block).
#ifndef QV_AUDIO_CHANNEL_H
#define QV_AUDIO_CHANNEL_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"
#include "audio/source.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SoundChannelSource;

// Flag bits of SoundChannel.flags.
enum {
    kChannelSounded = 1 << 1,  // the channel sounded in the last block
    // The mixer's marks while it renders a block (channels in an order that
    // puts delay lines before the taps that read them).
    kChannelRendering = 1 << 2,
    kChannelRendered = 1 << 3,
};

typedef struct SoundChannel {
    struct SoundChannel* next;
    SoundSource* sources;
    SoundEffect* effects;
    uint8_t flags;
    float pan;
    float volume;
    SynthSignal* panModulator;
    float lastPanModulatorValue;
    SynthSignal* volumeModulator;
    float lastVolumeModulatorValue;
    SynthSignalValue dryLevel;
    SynthSignalValue wetLevel;
    struct SoundChannelSource* channelSource;
} SoundChannel;

#define QV_MIX_BLOCK_FRAMES 256

typedef struct SoundChannelSource {
    SoundSource source;
    uint8_t hasData;
    uint8_t stereo;
    int32_t left[QV_MIX_BLOCK_FRAMES];
    int32_t right[QV_MIX_BLOCK_FRAMES];
} SoundChannelSource;

// Game render callback of a callback source: fills up to frames 16-bit
// samples; 0 means silence.
typedef int (*AudioSourceFunction)(void* userdata, int16_t* left, int16_t* right, int frames);

typedef struct SoundCallbackSource {
    SoundSource source;
    AudioSourceFunction callback;
    void* userdata;
} SoundCallbackSource;

void SoundChannel_init(SoundChannel* channel);
void SoundChannel_deinit(SoundChannel* channel);
void SoundChannel_setVolume(SoundChannel* channel, float volume);
float SoundChannel_getVolume(SoundChannel* channel);
void SoundChannel_setPan(SoundChannel* channel, float pan);
void SoundChannel_setVolumeModulator(SoundChannel* channel, SynthSignal* signal);
void SoundChannel_setPanModulator(SoundChannel* channel, SynthSignal* signal);
SynthSignal* SoundChannel_getVolumeModulator(SoundChannel* channel);
SynthSignal* SoundChannel_getPanModulator(SoundChannel* channel);
// The level records, usable as modulators (they are never stepped).
SynthSignal* SoundChannel_getDryLevelSignal(SoundChannel* channel);
SynthSignal* SoundChannel_getWetLevelSignal(SoundChannel* channel);
SoundChannelSource* SoundChannel_getChannelSource(SoundChannel* channel);
int SoundChannel_addSource(SoundChannel* channel, SoundSource* source);
int SoundChannel_removeSource(SoundChannel* channel, SoundSource* source);
int SoundChannel_addEffect(SoundChannel* channel, SoundEffect* effect);
int SoundChannel_removeEffect(SoundChannel* channel, SoundEffect* effect);
SoundCallbackSource* SoundChannel_addCallbackSource(SoundChannel* channel, AudioSourceFunction callback,
                                                    void* userdata, int stereo);

// Fed by the mixer after the producing channel's effects.
void SoundChannelSource_copy(SoundChannelSource* source, const int32_t* left, const int32_t* right, int frames,
                             int stereo);
void SoundChannelSource_clear(SoundChannelSource* source);

// Operations on the current head channel of the mixer.
int SoundLib_addSource(SoundSource* source);
int SoundLib_removeSource(SoundSource* source);
int SoundLib_addEffect(SoundEffect* effect);
void SoundLib_removeEffect(SoundEffect* effect);
SoundCallbackSource* SoundLib_addCallbackSource(AudioSourceFunction callback, void* userdata, int stereo);

#ifdef __cplusplus
}
#endif

#endif
