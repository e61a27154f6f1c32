// Standard MIDI file loader: fills an empty sequence with one track per
// track chunk (format 1) or per channel (format 0). One step is one tick;
// notes, controllers, pitch bends, the pitch-bend range (registered
// parameter 0) and the tempo at tick 0 are taken.
#ifndef QV_AUDIO_MIDI_H
#define QV_AUDIO_MIDI_H

#include "audio/sequence.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads path from the game's folder into seq, which must have no tracks
// yet. 1 on success; 0 when the file is missing or malformed (tracks built
// before the fault stay in the sequence).
int SoundSequence_loadFromFile(SoundSequence* seq, const char* path);

#ifdef __cplusplus
}
#endif

#endif
