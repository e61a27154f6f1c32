// The head every effect starts with. The mixer knows effects only through
// it; the effect kinds and their set-up live with the effects themselves.
#ifndef QV_AUDIO_EFFECT_H
#define QV_AUDIO_EFFECT_H

#include <stdint.h>

#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SoundEffect;

// Flag bits of SoundEffect.flags.
enum {
    kEffectInUse = 1 << 0,   // in a channel's effect list
    kEffectStereo = 1 << 1,  // always gets a right buffer
};

// Processes the buffers in place (right NULL for a mono channel); non-zero
// when the output may hold sound.
typedef int (*SoundEffectRenderFunc)(struct SoundEffect* effect, int32_t* left, int32_t* right, int frames,
                                     int inputSounded);

typedef struct SoundEffect {
    uint8_t flags;
    struct SoundEffect* next;
    float mix;
    SynthSignal* mixModulator;
    SoundEffectRenderFunc render;
    void* userdata;
} SoundEffect;

void SoundEffect_init(SoundEffect* effect);
void SoundEffect_setMix(SoundEffect* effect, float mix);
void SoundEffect_setMixModulator(SoundEffect* effect, SynthSignal* signal);
SynthSignal* SoundEffect_getMixModulator(SoundEffect* effect);

// The current value of a modulator slot (a signal or a bare level record).
static inline float SoundEffect_modulatorValue(SynthSignal* signal)
{
    return SynthSignal_valueRecord(signal)->value;
}

// Steps the mix modulator (when set) and returns mix + its value, or the
// stored mix without one.
float SoundEffect_stepMix(SoundEffect* effect, int frames);

#ifdef __cplusplus
}
#endif

#endif
