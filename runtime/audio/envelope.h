// ADSR envelope signal with velocity sensitivity, rate scaling over a note
// range, legato and a 16-segment curve shape.
#ifndef QV_AUDIO_ENVELOPE_H
#define QV_AUDIO_ENVELOPE_H

#include <stdint.h>

#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVSynthEnvelope {
    SynthSignal signal;
    uint8_t legato;
    float attack;
    float decay;
    float sustain;
    float release;
    float velocitySensitivity;
    float rateScaling;
    float rateScalingLow;
    float rateScalingHigh;
    float blockStartTime;  // note time at the start of the current block
    float time;            // note time at the end of the block; -1 idle
    float timeScale;
    float peak;
    float releaseTime;  // note time at which the release begins; -1 none
    float startLevel;
    float lastLevel;
    float shape[15];  // entries 1..15 of the curve from 0 to 1
} QVSynthEnvelope;

void QVSynthEnvelope_init(QVSynthEnvelope* env);
void QVSynthEnvelope_initWithADSR(QVSynthEnvelope* env, float attack, float decay, float sustain, float release);
void QVSynthEnvelope_setAttack(QVSynthEnvelope* env, float attack);
void QVSynthEnvelope_setDecay(QVSynthEnvelope* env, float decay);
void QVSynthEnvelope_setSustain(QVSynthEnvelope* env, float sustain);
void QVSynthEnvelope_setRelease(QVSynthEnvelope* env, float release);
void QVSynthEnvelope_setLegato(QVSynthEnvelope* env, int legato);
void QVSynthEnvelope_setCurvature(QVSynthEnvelope* env, float curvature);
void QVSynthEnvelope_setVelocitySensitivity(QVSynthEnvelope* env, float sensitivity);
void QVSynthEnvelope_setRateScaling(QVSynthEnvelope* env, float scaling, float lowNote, float highNote);
void QVSynthEnvelope_trigger(QVSynthEnvelope* env, float velocity, float length);

float QVSynthEnvelope_step(SynthSignal* s, int frames);
void QVSynthEnvelope_noteOn(SynthSignal* s, float note, float velocity, float length);
void QVSynthEnvelope_noteOff(SynthSignal* s, int immediate, int frame);
float QVSynthEnvelope_valueAtTime(QVSynthEnvelope* env, float time);
// Seconds from time t to the envelope's next corner (its level there in
// *level), or -1 when none lies ahead.
float QVSynthEnvelope_nextEvent(QVSynthEnvelope* env, float t, float* level);

#ifdef __cplusplus
}
#endif

#endif
