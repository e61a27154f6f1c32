// Channel filters: the two-pole filter (biquad with seven responses, in
// single-precision floats) and the one-pole filter (fixed point).
#ifndef QV_AUDIO_FILTERS_H
#define QV_AUDIO_FILTERS_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

// The response a two-pole filter computes, kept in TwoPoleFilter.type as a plain int32_t and
// passed to TwoPoleFilter_setType as an int. The values are spelled out, so a new response needs
// an unused number rather than a place in the middle.
typedef enum {
    kFilterTypeLowPass = 0,
    kFilterTypeHighPass = 1,
    kFilterTypeBandPass = 2,
    kFilterTypeNotch = 3,
    kFilterTypePEQ = 4,
    kFilterTypeLowShelf = 5,
    kFilterTypeHighShelf = 6,
} TwoPoleFilterType;

// x[n-1], x[n-2], y[n-1], y[n-2] of one side.
typedef struct TwoPoleFilterState {
    float x1, x2, y1, y2;
} TwoPoleFilterState;

// head must stay the first member, so that the filter's address is also the address of its
// SoundEffect.
typedef struct TwoPoleFilter {
    SoundEffect head;
    // Division by a0 makes that coefficient 1, which is why five values are enough and a0 has no
    // field.
    float a1, a2, b0, b1, b2;  // divided by a0
    // Each side has its own history; sharing one would mix the left channel's past samples into
    // the right.
    TwoPoleFilterState leftState;
    TwoPoleFilterState rightState;
    float lastFrequency;
    float lastResonance;
    float lastGain;
    uint8_t ringing;
    uint8_t dirty;
    float frequency;  // Hz
    SynthSignal* frequencyModulator;
    float gain;  // dB, shelves and peaking EQ
    float resonance;
    SynthSignal* resonanceModulator;
    int32_t type;
} TwoPoleFilter;

typedef struct OnePoleFilter {
    SoundEffect head;
    float parameter;  // -1..1: below 0 low-pass, above 0 high-pass
    // One value per side is the whole memory here, against four per side in the two-pole filter.
    float leftState;
    float rightState;
    SynthSignal* parameterModulator;
} OnePoleFilter;

void TwoPoleFilter_init(TwoPoleFilter* filter);
void TwoPoleFilter_setType(TwoPoleFilter* filter, int type);
void TwoPoleFilter_setFrequency(TwoPoleFilter* filter, float frequency);
void TwoPoleFilter_setResonance(TwoPoleFilter* filter, float resonance);
void TwoPoleFilter_setGain(TwoPoleFilter* filter, float gain);
void TwoPoleFilter_setFrequencyModulator(TwoPoleFilter* filter, SynthSignal* signal);
void TwoPoleFilter_setResonanceModulator(TwoPoleFilter* filter, SynthSignal* signal);
SynthSignal* TwoPoleFilter_getFrequencyModulator(TwoPoleFilter* filter);
SynthSignal* TwoPoleFilter_getResonanceModulator(TwoPoleFilter* filter);

void OnePoleFilter_init(OnePoleFilter* filter);
void OnePoleFilter_setParameter(OnePoleFilter* filter, float parameter);
void OnePoleFilter_setParameterModulator(OnePoleFilter* filter, SynthSignal* signal);
SynthSignal* OnePoleFilter_getParameterModulator(OnePoleFilter* filter);

#ifdef __cplusplus
}
#endif

#endif
