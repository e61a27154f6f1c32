// Synth voice: a sound source that plays one note at a time from a sound
// generator, shaped by an embedded envelope and modulated by signals. Notes
// are scheduled on the mixer's clock (one current, one queued) and rendered
// in chunks cut at modulator changes, envelope corners and note events.
#ifndef QV_AUDIO_SYNTH_H
#define QV_AUDIO_SYNTH_H

#include <stdint.h>

#include "audio/envelope.h"
#include "audio/sample.h"
#include "audio/signal.h"
#include "audio/source.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QVSynth;
struct SynthGenerator;

typedef enum {
    kWaveformSquare = 0,
    kWaveformTriangle = 1,
    kWaveformSine = 2,
    kWaveformNoise = 3,
    kWaveformSawtooth = 4,
    kWaveformPOPhase = 5,
    kWaveformPODigital = 6,
    kWaveformPOVosim = 7,
} SoundWaveform;

// Adds frames samples (gain x sample >> 28, low four bits cleared) with each
// gain ramping from start to end over the chunk; the step (u32 phase per
// frame) grows by stepChange per frame. Non-zero when it produced sound.
typedef int (*SynthRenderFunc)(struct SynthGenerator* generator, int32_t* left, int32_t* right, int frames,
                               uint32_t step, int32_t stepChange, int32_t leftGain, int32_t leftGainEnd,
                               int32_t rightGain, int32_t rightGainEnd);
typedef void (*SynthNoteOnFunc)(struct SynthGenerator* generator, float note, float velocity, float length);
typedef void (*SynthReleaseFunc)(struct SynthGenerator* generator, int ended);
// parameter counts from 0; 1 when taken.
typedef int (*SynthSetParameterFunc)(struct SynthGenerator* generator, int parameter, float value);
typedef void (*SynthDeallocFunc)(struct SynthGenerator* generator);
typedef void (*SynthCopyFunc)(struct SynthGenerator* from, struct SynthGenerator* to);

typedef struct SynthGenerator {
    SynthCopyFunc copy;
    SynthDeallocFunc dealloc;
    SynthRenderFunc render;
    SynthNoteOnFunc noteOn;
    SynthReleaseFunc release;
    int parameterCount;
    SynthSetParameterFunc setParameter;
    uint32_t p1;  // the built-in oscillators' phase
    uint32_t p2;  // their second state word
    struct QVSynth* synth;
    void* data;
} SynthGenerator;

typedef struct QVSynthNote {
    uint32_t start;  // frame on the sound clock; (uint32_t)-1 none
    float length;    // seconds; -1 until note-off
    float velocity;
    float frequency;  // Hz
} QVSynthNote;

// Bits of QVSynth.voiceFlags.
enum {
    kSynthReleased = 1 << 0,
    kSynthEnvelopeInUse = 1 << 1,
};

#define QV_SYNTH_NO_NOTE 0xFFFFFFFFu

typedef struct QVSynth {
    SoundSource source;
    SynthGenerator generator;
    int32_t lastLeftGain;
    int32_t lastRightGain;
    QVSynthNote current;
    QVSynthNote queued;
    uint32_t framesPlayed;  // of the current note; (uint32_t)-1 not playing
    uint8_t voiceFlags;
    QVSynthEnvelope envelope;
    float transpose;  // half steps
    SynthSignal* frequencyModulator;
    float lastFrequencyModulatorValue;
    SynthSignal* amplitudeModulator;
    int parameterModulatorCount;
    SynthSignal** parameterModulators;
} QVSynth;

void QVSynth_init(QVSynth* synth);
void QVSynth_deinit(QVSynth* synth);
void QVSynth_copy(QVSynth* synth, QVSynth* source);
void QVSynth_setWaveform(QVSynth* synth, int waveform);
void QVSynth_setGenerator(QVSynth* synth, int parameterCount, SynthRenderFunc render, SynthNoteOnFunc noteOn,
                          SynthReleaseFunc release, SynthSetParameterFunc setParameter, SynthDeallocFunc dealloc,
                          SynthCopyFunc copy, void* data);
void QVSynth_setSample(QVSynth* synth, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd);
int QVSynth_setWavetable(QVSynth* synth, AudioSample* sample, int log2size, int columns, int rows);
void QVSynth_setAttackTime(QVSynth* synth, float seconds);
void QVSynth_setDecayTime(QVSynth* synth, float seconds);
void QVSynth_setSustainLevel(QVSynth* synth, float level);
void QVSynth_setReleaseTime(QVSynth* synth, float seconds);
void QVSynth_clearEnvelope(QVSynth* synth);
QVSynthEnvelope* QVSynth_getEnvelope(QVSynth* synth);
void QVSynth_setFrequencyModulator(QVSynth* synth, SynthSignal* signal);
void QVSynth_setAmplitudeModulator(QVSynth* synth, SynthSignal* signal);
SynthSignal* QVSynth_getFrequencyModulator(QVSynth* synth);
SynthSignal* QVSynth_getAmplitudeModulator(QVSynth* synth);
void QVSynth_setParameterModulator(QVSynth* synth, int index, SynthSignal* signal);
SynthSignal* QVSynth_getParameterModulator(QVSynth* synth, int index);
int QVSynth_getParameterCount(QVSynth* synth);
int QVSynth_setParameter(QVSynth* synth, int parameter, float value);
void QVSynth_setTranspose(QVSynth* synth, float halfSteps);
void QVSynth_playNote(QVSynth* synth, float frequency, float velocity, float length, uint32_t when);
void QVSynth_playMIDINote(QVSynth* synth, float note, float velocity, float length, uint32_t when);
void QVSynth_noteOff(QVSynth* synth, uint32_t when);
void QVSynth_stop(QVSynth* synth);
int QVSynth_isPlaying(QVSynth* synth);
int QVSynth_render(SoundSource* source, int32_t* left, int32_t* right, int frames);

// Tables shared by the generators, filled at start-up: round(32767 sin(2 pi
// i / 1024)) and 32767 sin^2(pi i / 1024).
extern int16_t _g_sine[1024];
extern int16_t _g_sineSq[1024];

// The generators, installed by QVSynth_setWaveform and friends.
void SynthGenerator_setSquare(SynthGenerator* g);
void SynthGenerator_setTriangle(SynthGenerator* g);
void SynthGenerator_setSine(SynthGenerator* g);
void SynthGenerator_setNoise(SynthGenerator* g);
void SynthGenerator_setSawtooth(SynthGenerator* g);
int SynthGenerator_isNoise(const SynthGenerator* g);
void SynthGenerator_setPhaseDistortion(SynthGenerator* g);
void SynthGenerator_setDigital(SynthGenerator* g);
void SynthGenerator_setVosim(SynthGenerator* g);
// A parameter byte (0..255) of one of the three models above; -1 otherwise.
int DaDuzev_getParameter(SynthGenerator* g, int parameter);
// 0 when the sample cannot be used (the generator is unchanged).
int SynthGenerator_setSample(SynthGenerator* g, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd,
                             int* envelopeInUse, int* stereo);
int SynthGenerator_setWavetable(SynthGenerator* g, AudioSample* sample, int log2size, int columns, int rows);

// A band-limited table (256 entries, 32767 for the full waveform's peak) for
// a range 0..5 of the sawtooth (which 0) or triangle (which 1) sets; NULL
// outside.
const int32_t* SynthGenerator_bandLimitedTable(int which, int range);

#ifdef __cplusplus
}
#endif

#endif
