// What the rest of the runtime uses of the sound library: the mixer and its
// lock, channels, sources, signals, samples and sample players, synths and
// instruments, the sequencer and its MIDI loader, the file player and the
// MP3 decoder entry points.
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
#include "audio/fileplayer.h"
#include "audio/filters.h"
#include "audio/instrument.h"
#include "audio/lfo.h"
#include "audio/midi.h"
#include "audio/mp3dec.h"
#include "audio/mp3stream.h"
#include "audio/overdrive.h"
#include "audio/ringmod.h"
#include "audio/sample.h"
#include "audio/sampleplayer.h"
#include "audio/sequence.h"
#include "audio/signal.h"
#include "audio/soundlib.h"
#include "audio/source.h"
#include "audio/synth.h"

#endif
