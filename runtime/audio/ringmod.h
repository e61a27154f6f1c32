// Ring modulator: multiplies the channel by a sine carrier read from a
// quarter-wave table over a 16-bit phase.
#ifndef QV_AUDIO_RINGMOD_H
#define QV_AUDIO_RINGMOD_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RingModulator {
    SoundEffect head;
    float frequency;  // Hz
    SynthSignal* frequencyModulator;  // adds value x output rate / 2
    uint16_t phase;  // one cycle = 65536
} RingModulator;

void RingModulator_init(RingModulator* effect);
void RingModulator_setFrequency(RingModulator* effect, float frequency);
void RingModulator_setFrequencyModulator(RingModulator* effect, SynthSignal* signal);
SynthSignal* RingModulator_getFrequencyModulator(RingModulator* effect);

// The carrier at a phase, -32767..32767.
int32_t RingModulator_carrier(uint16_t phase);

#ifdef __cplusplus
}
#endif

#endif
