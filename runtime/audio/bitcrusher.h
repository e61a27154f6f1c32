// Bit crusher: sample quantisation (linear, or proportional to each sample's
// magnitude) and sample-and-hold undersampling.
#ifndef QV_AUDIO_BITCRUSHER_H
#define QV_AUDIO_BITCRUSHER_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Holds the state of one bit crusher: base settings written by the setters and optional modulators
// that the render function steps once per block. Amount and depth together set how many low bits
// are lost, while downsampling and undersampling together set how long each sample is held.
typedef struct BitCrusher {
    // Has to stay the first member, because the render function casts the SoundEffect pointer back
    // to BitCrusher.
    SoundEffect head;
    uint8_t exponential;
    float depth;  // 0..1
    // Added to depth; a sum below 0 counts as 0.
    SynthSignal* depthModulator;
    float downsampling;  // 0..1
    // Added to downsampling, with the same lower limit.
    SynthSignal* downsamplingModulator;
    float amount;  // 0..1
    SynthSignal* amountModulator;  // multiplies the amount
    float undersampling;           // >= 0
    SynthSignal* undersamplingModulator;  // multiplies the undersampling
} BitCrusher;

void BitCrusher_init(BitCrusher* effect);
void BitCrusher_setAmount(BitCrusher* effect, float amount);
void BitCrusher_setDepth(BitCrusher* effect, float depth);
void BitCrusher_setDownsampling(BitCrusher* effect, float downsampling);
void BitCrusher_setUndersampling(BitCrusher* effect, float undersampling);
void BitCrusher_setExponential(BitCrusher* effect, int flag);
void BitCrusher_setAmountModulator(BitCrusher* effect, SynthSignal* signal);
void BitCrusher_setDepthModulator(BitCrusher* effect, SynthSignal* signal);
void BitCrusher_setDownsamplingModulator(BitCrusher* effect, SynthSignal* signal);
void BitCrusher_setUndersampleModulator(BitCrusher* effect, SynthSignal* signal);
SynthSignal* BitCrusher_getAmountModulator(BitCrusher* effect);
SynthSignal* BitCrusher_getDepthModulator(BitCrusher* effect);
SynthSignal* BitCrusher_getDownsamplingModulator(BitCrusher* effect);
SynthSignal* BitCrusher_getUndersampleModulator(BitCrusher* effect);

#ifdef __cplusplus
}
#endif

#endif
