// What the rest of the runtime uses of the sound library: the mixer and its
// lock, channels, sources, signals, samples and sample players, synths and
// instruments, the sequencer and its MIDI loader, and the file
// player's entry points (declared here until the file player exists).
#ifndef QV_AUDIO_AUDIO_H
#define QV_AUDIO_AUDIO_H

#include <stdint.h>

#include "audio/adpcm.h"
#include "audio/bitcrusher.h"
#include "audio/channel.h"
#include "audio/controlsignal.h"
#include "audio/delayline.h"
#include "audio/effect.h"
#include "audio/envelope.h"
#include "audio/filters.h"
#include "audio/instrument.h"
#include "audio/lfo.h"
#include "audio/midi.h"
#include "audio/overdrive.h"
#include "audio/ringmod.h"
#include "audio/sample.h"
#include "audio/sampleplayer.h"
#include "audio/sequence.h"
#include "audio/signal.h"
#include "audio/soundlib.h"
#include "audio/source.h"
#include "audio/synth.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FilePlayer;
struct RingBuffer;

void FilePlayer_init(struct FilePlayer* player);
void FilePlayer_setBufferSize(struct FilePlayer* player, int reopen, float seconds);
void FilePlayer_setStopOnUnderflow(struct FilePlayer* player, int flag);
int FilePlayer_play(struct FilePlayer* player, int repeat);
void FilePlayer_stop(struct FilePlayer* player);
uint32_t FilePlayer_getPlayTime(struct FilePlayer* player);
float FilePlayer_getBufferSeconds(struct FilePlayer* player);
int FilePlayer_addMP3FrameFromRingBuffer(struct FilePlayer* player, struct RingBuffer* view, int frameLength);

int GetMP3FrameSize(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame);

#ifdef __cplusplus
}
#endif

#endif
