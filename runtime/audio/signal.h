// Modulation signals: the value record every modulator slot reads, the
// common signal head, and the global and per-block lists the mixer steps.
#ifndef QV_AUDIO_SIGNAL_H
#define QV_AUDIO_SIGNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of SynthSignalValue.flags.
enum {
    kSignalWanted = 1 << 0,     // installed as a modulator somewhere
    kSignalGlobal = 1 << 1,     // stepped by the mixer every block
    kSignalValid = 1 << 2,      // a real signal (bare value records are not)
    kSignalUpdated = 1 << 3,    // already stepped in this block
    kSignalSmooth = 1 << 4,     // consumers ramp from the last block's value
    kSignalRetrigger = 1 << 5,  // restarts on each note
};

// The head of every signal and the whole of a channel's level records.
// Frames before changeFrame use valueBefore; -1 means no change this block.
typedef struct SynthSignalValue {
    float value;
    int32_t changeFrame;
    float valueBefore;
    uint8_t flags;
} SynthSignalValue;

struct SynthSignal;

typedef float (*SynthSignalStepFunc)(struct SynthSignal* signal, int frames);
typedef void (*SynthSignalNoteOnFunc)(struct SynthSignal* signal, float note, float velocity, float length);
typedef void (*SynthSignalNoteOffFunc)(struct SynthSignal* signal, int immediate, int frame);

typedef struct SynthSignal {
    SynthSignalValue v;
    struct SynthSignal* next;
    SynthSignalStepFunc step;
    float scale;
    float offset;
    SynthSignalNoteOnFunc noteOn;
    SynthSignalNoteOffFunc noteOff;
} SynthSignal;

// A modulator slot may hold a bare value record (a channel's dry or wet
// level); only its value fields may be read through this.
static inline SynthSignalValue* SynthSignal_valueRecord(SynthSignal* signal)
{
    return (SynthSignalValue*)signal;
}

void SynthSignal_init(SynthSignal* signal);
void SynthSignal_step(SynthSignal* signal, int frames);
void SynthSignal_setValueScale(SynthSignal* signal, float scale);
void SynthSignal_setValueOffset(SynthSignal* signal, float offset);
void SynthSignal_noteOn(SynthSignal* signal, float frequency, float velocity, float length);
void SynthSignal_noteOff(SynthSignal* signal, int immediate, int frame);
void SynthSignal_stepGlobalSignals(int frames);
void SynthSignal_clearUpdatedFlags(void);
void SynthSignal_setGlobal(SynthSignal* signal, int flag);
void SynthSignal_setRetrigger(SynthSignal* signal, int flag);
void SynthSignal_reset(void);

// Marks a modulator as in use; the mixer fills level records only then.
static inline void SynthSignal_setWanted(SynthSignal* signal)
{
    if (signal != 0) SynthSignal_valueRecord(signal)->flags |= kSignalWanted;
}

#ifdef __cplusplus
}
#endif

#endif
