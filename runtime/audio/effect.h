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

#ifdef __cplusplus
}
#endif

#endif
