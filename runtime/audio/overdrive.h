// Overdrive: a gain followed by an asymmetric clipping window (offset plus
// or minus limit) that moves linearly over a block when it changes.
#ifndef QV_AUDIO_OVERDRIVE_H
#define QV_AUDIO_OVERDRIVE_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Overdrive {
    SoundEffect head;
    float gain;
    float limit;
    float lastLimit;  // used in the previous block
    SynthSignal* limitModulator;
    float offset;
    float lastOffset;
    SynthSignal* offsetModulator;
} Overdrive;

void Overdrive_init(Overdrive* effect);
void Overdrive_setGain(Overdrive* effect, float gain);
void Overdrive_setLimit(Overdrive* effect, float limit);
void Overdrive_setOffset(Overdrive* effect, float offset);
void Overdrive_setLimitModulator(Overdrive* effect, SynthSignal* signal);
void Overdrive_setOffsetModulator(Overdrive* effect, SynthSignal* signal);
SynthSignal* Overdrive_getLimitModulator(Overdrive* effect);
SynthSignal* Overdrive_getOffsetModulator(Overdrive* effect);

#ifdef __cplusplus
}
#endif

#endif
