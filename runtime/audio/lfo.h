// Low-frequency oscillator signal: eight waveforms over a 16-bit phase, a
// hold-off and ramp after each note, and exact change frames for the
// waveforms that jump.
#ifndef QV_AUDIO_LFO_H
#define QV_AUDIO_LFO_H

#include <stdint.h>

#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    kLFOTypeSquare = 0,
    kLFOTypeTriangle = 1,
    kLFOTypeSine = 2,
    kLFOTypeSampleAndHold = 3,
    kLFOTypeSawtoothUp = 4,
    kLFOTypeSawtoothDown = 5,
    kLFOTypeArpeggiator = 6,
    kLFOTypeFunction = 7,
} LFOType;

struct QVSynthLFO;
typedef float (*QVSynthLFOFunction)(struct QVSynthLFO* lfo, void* userdata);

typedef struct QVSynthLFO {
    SynthSignal signal;
    int32_t type;
    float holdoff;  // seconds of 0 output after a note starts
    float ramp;     // seconds over which the amplitude then rises to 1
    float elapsed;  // seconds since the note started
    uint32_t rate;  // phase advance per second, Hz x 65536
    uint16_t startPhase;
    uint16_t phase;
    uint16_t shiftRegister;  // sample-and-hold
    int32_t stepCount;       // arpeggio
    float* steps;            // arpeggio steps in octaves, on the game heap
    QVSynthLFOFunction function;
    void* functionUserdata;
    float heldValue;  // what the function last returned
} QVSynthLFO;

#define QV_LFO_DEFAULT_SEED 56062

void QVSynthLFO_init(QVSynthLFO* lfo);
void QVSynthLFO_deinit(QVSynthLFO* lfo);
void QVSynthLFO_setType(QVSynthLFO* lfo, int type);
void QVSynthLFO_setRate(QVSynthLFO* lfo, float hz);
void QVSynthLFO_setPhase(QVSynthLFO* lfo, float phase);
void QVSynthLFO_setStartPhase(QVSynthLFO* lfo, float phase);
void QVSynthLFO_setCenter(QVSynthLFO* lfo, float center);
void QVSynthLFO_setDepth(QVSynthLFO* lfo, float depth);
void QVSynthLFO_setDelay(QVSynthLFO* lfo, float holdoff, float ramp);
void QVSynthLFO_setArpeggiation(QVSynthLFO* lfo, int count, const float* steps);
void QVSynthLFO_setFunction(QVSynthLFO* lfo, QVSynthLFOFunction function, void* userdata, int interpolate);
void QVSynthLFO_setRandomSeed(QVSynthLFO* lfo, unsigned int seed);

float QVSynthLFO_step(SynthSignal* s, int frames);
void QVSynthLFO_noteStarted(SynthSignal* s, float note, float velocity, float length);
// The waveform at a phase (no scale, offset or ramp).
float valueForPhase(QVSynthLFO* lfo, uint16_t phase);

#ifdef __cplusplus
}
#endif

#endif
