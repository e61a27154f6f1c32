// Polyphonic instrument: a stereo sound source owning a pool of synth voices,
// each serving a note range with its own transpose. It picks a voice per
// note, steals the oldest when all are busy, and bends sounding notes.
#ifndef QV_AUDIO_INSTRUMENT_H
#define QV_AUDIO_INSTRUMENT_H

#include <stdint.h>

#include "audio/source.h"
#include "audio/synth.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SynthInstrumentVoice {
    QVSynth* synth;        // retained
    uint32_t noteOnTime;   // sound clock at its last note start
    uint32_t noteOffTime;  // clock at its last note-off; 0 none since the note-on
    float lowNote;
    float highNote;
    float transpose;
    float note;     // MIDI note it plays
    uint8_t inUse;  // playing a note (MIDI note 0 included)
} SynthInstrumentVoice;

typedef struct SynthInstrument {
    SoundSource source;
    SynthInstrumentVoice* voices;
    int voiceCount;
    float transpose;
    float pitchBendRange;
} SynthInstrument;

void SynthInstrument_init(SynthInstrument* inst);
void SynthInstrument_deinit(SynthInstrument* inst);
int SynthInstrument_addVoice(SynthInstrument* inst, QVSynth* synth, float lowNote, float highNote, float transpose);
QVSynth* SynthInstrument_playMIDINote(SynthInstrument* inst, float note, float velocity, float length, uint32_t when);
QVSynth* SynthInstrument_playNote(SynthInstrument* inst, float frequency, float velocity, float length, uint32_t when);
void SynthInstrument_noteOff(SynthInstrument* inst, float note, uint32_t when);
void SynthInstrument_allNotesOff(SynthInstrument* inst, uint32_t when);
void SynthInstrument_setPitchBend(SynthInstrument* inst, float bend);
void SynthInstrument_setPitchBendRange(SynthInstrument* inst, float halfSteps);
void SynthInstrument_setTranspose(SynthInstrument* inst, float halfSteps);
int SynthInstrument_activeVoiceCount(SynthInstrument* inst);
int SynthInstrument_render(SoundSource* source, int32_t* left, int32_t* right, int frames);

#ifdef __cplusplus
}
#endif

#endif
