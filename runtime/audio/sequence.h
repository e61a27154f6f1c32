// The step sequencer. A sequence holds tracks and a tempo in steps per
// second and keeps its time in frames; while it plays the mixer steps it once
// per block, and each track schedules the note starts and ends that fall in
// the block on its instrument at their exact frames. A track also holds
// control signals, one of which may drive the instrument's pitch bend.
//
// A step s begins at frame truncate(output rate x s / tempo).
#ifndef QV_AUDIO_SEQUENCE_H
#define QV_AUDIO_SEQUENCE_H

#include <stdint.h>

#include "audio/controlsignal.h"
#include "audio/instrument.h"
#include "audio/soundlib.h"

#ifdef __cplusplus
extern "C" {
#endif

// A note entry; velocity 0 is a note-off for the note at its step.
typedef struct SequenceNote {
    uint32_t step;
    uint32_t length;  // steps
    float note;       // MIDI note
    float velocity;   // 0..1
} SequenceNote;

#define QV_TRACK_LENGTH_STALE 0xFFFFFFFFu

typedef struct SequenceTrack {
    SynthInstrument* instrument;  // retained
    int refCount;
    int noteCount;
    int noteCapacity;
    SequenceNote* notes;  // sorted by step, on the game heap
    uint32_t length;      // end of the last note in steps; QV_TRACK_LENGTH_STALE to recompute
    ControlSignal* pitchBendSignal;
    float pitchBendRange;  // half steps, given to the instrument when it is set
    float lastBend;        // the bend last passed to the instrument
    int controlSignalCount;
    int controlSignalCapacity;
    ControlSignal** controlSignals;  // each retained
    int playPosition;                // index of the next note to schedule
    int openNotes;                   // kept by the MIDI loader: notes not yet closed
    int mostOpenNotes;               // and the peak of that count (the polyphony)
    int muted;
} SequenceTrack;

typedef struct SoundSequence {
    SoundSequencePlayState play;  // link, finish callback and play counter of the mixer
    int trackCount;
    SequenceTrack** tracks;  // each retained; slots may be empty
    int loopStart;
    int loopEnd;  // end step + 1; 0 no loop
    int loopCount;  // 0 for ever
    int loopsPlayed;
    uint32_t time;  // frames from step 0
    float tempo;    // steps per second
} SoundSequence;

// Records given to the init functions come from qv_malloc (or qv_calloc):
// a track's last release frees it.
void SequenceTrack_init(SequenceTrack* track);
void SequenceTrack_deinit(SequenceTrack* track);
SequenceTrack* SequenceTrack_retain(SequenceTrack* track);
void SequenceTrack_release(SequenceTrack* track);
void SequenceTrack_setInstrument(SequenceTrack* track, SynthInstrument* instrument);
SynthInstrument* SequenceTrack_getInstrument(SequenceTrack* track);
void SequenceTrack_addNoteEvent(SequenceTrack* track, uint32_t step, uint32_t length, float note, float velocity);
int SequenceTrack_removeNoteEvent(SequenceTrack* track, uint32_t step, float note);
int SequenceTrack_getNoteAtIndex(SequenceTrack* track, int index, uint32_t* step, uint32_t* length, float* note,
                                 float* velocity);
void SequenceTrack_clearNotes(SequenceTrack* track);
int SequenceTrack_indexForStep(SequenceTrack* track, uint32_t step);
uint32_t SequenceTrack_getLength(SequenceTrack* track);
void SequenceTrack_addControlSignal(SequenceTrack* track, ControlSignal* signal);
int SequenceTrack_getControlSignalCount(SequenceTrack* track);
ControlSignal* SequenceTrack_getControlSignal(SequenceTrack* track, int index);
ControlSignal* SequenceTrack_getSignalForController(SequenceTrack* track, int controller, int create);
ControlSignal* SequenceTrack_getPitchBendSignal(SequenceTrack* track);
void SequenceTrack_clearControlEvents(SequenceTrack* track);
int SequenceTrack_activeVoiceCount(SequenceTrack* track);
void SequenceTrack_setMuted(SequenceTrack* track, int muted);
// Schedules the notes of frames [time, time + frames) of the sequence; 0
// when the track has nothing more to play.
int SequenceTrack_step(SequenceTrack* track, uint32_t time, int frames, float tempo);

// Sequences start stopped at tempo 16. The first init installs the mixer's
// sequence hooks.
void SoundSequence_init(SoundSequence* seq);
void SoundSequence_deinit(SoundSequence* seq);
SequenceTrack* SoundSequence_addTrack(SoundSequence* seq);
void SoundSequence_setTrackAtIndex(SoundSequence* seq, SequenceTrack* track, int index);
SequenceTrack* SoundSequence_getTrackAtIndex(SoundSequence* seq, int index);
int SoundSequence_getTrackCount(SoundSequence* seq);
void SoundSequence_setTempo(SoundSequence* seq, float stepsPerSecond);
float SoundSequence_getTempo(SoundSequence* seq);
void SoundSequence_setLoops(SoundSequence* seq, int start, int end, int count);
uint32_t SoundSequence_getLength(SoundSequence* seq);
void SoundSequence_setStep(SoundSequence* seq, int step, int frameOffset);
void SoundSequence_goToStep(SoundSequence* seq, int step, int frameOffset, int play);
void SoundSequence_setTime(SoundSequence* seq, uint32_t time);
uint32_t SoundSequence_getTime(SoundSequence* seq);
int SoundSequence_getCurrentStep(SoundSequence* seq, int* frameOffset);
void SoundSequence_allNotesOff(SoundSequence* seq);
// The mixer's step: 0 when the sequence has finished.
int SoundSequence_step(SoundSequence* seq, int frames);

#ifdef __cplusplus
}
#endif

#endif
