// Control signals: modulation signals whose value follows a list of timed
// events (step, value, interpolate toward the next). A sequence positions
// them and steps them on the mixer's clock; the MIDI loader fills them from
// controller messages and pitch bends.
#ifndef QV_AUDIO_CONTROLSIGNAL_H
#define QV_AUDIO_CONTROLSIGNAL_H

#include <stdint.h>

#include "audio/signal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Bit 31 of ControlSignalEvent.step: interpolate toward the next event.
#define QV_CONTROL_INTERPOLATE 0x80000000u
#define QV_CONTROL_STEP_MASK 0x7FFFFFFFu
// The most events one signal holds (the count is 16 bits).
#define QV_CONTROL_MAX_EVENTS 65535

typedef struct ControlSignalEvent {
    uint32_t step;  // bits 0-30 the step, bit 31 interpolate
    float value;
} ControlSignalEvent;

typedef struct ControlSignal {
    SynthSignal signal;
    int refCount;
    int controller;  // MIDI controller number; 0 for a pitch-bend signal
    uint16_t capacity;
    uint16_t count;
    int current;  // index of the current event, -1 before the first
    float tempo;  // steps per second of the event times
    int64_t time;  // frames since step 0 at the end of the last block
    ControlSignalEvent* events;  // sorted by step, on the game heap
    float value;                 // current value before scale and offset
    float target;                // interpolation target
    int64_t endFrame;            // frame of the target; 0 when not interpolating
    uint8_t droppedLogged;       // the full-signal warning was given
} ControlSignal;

// The record must come from qv_malloc (or qv_calloc): the last release frees it.
void ControlSignal_init(ControlSignal* signal, int controller);
void ControlSignal_deinit(ControlSignal* signal);
ControlSignal* ControlSignal_retain(ControlSignal* signal);
void ControlSignal_release(ControlSignal* signal);
void ControlSignal_addEvent(ControlSignal* signal, int step, int interpolate, float value);
void ControlSignal_removeEvent(ControlSignal* signal, int step);
void ControlSignal_clearEvents(ControlSignal* signal);
void ControlSignal_setStep(ControlSignal* signal, int step, int frameOffset, float tempo);
float ControlSignal_step(SynthSignal* signal, int frames);

#ifdef __cplusplus
}
#endif

#endif
