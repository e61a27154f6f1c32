// Delay line: an effect that keeps the last frames of its channel in a ring
// buffer, outputs a wet/dry mix of the input and the frame from one length
// ago, and writes input plus feedback back. A tap is a sound source reading
// the same buffer at its own delay, which a signal may move.
#ifndef QV_AUDIO_DELAYLINE_H
#define QV_AUDIO_DELAYLINE_H

#include <stdint.h>

#include "audio/effect.h"
#include "audio/signal.h"
#include "audio/source.h"

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of DelayLine.inputFlags.
enum {
    kDelayLineInputStereo = 1 << 0,  // the last block with sound had a right buffer
};

// Words of DelayLine.history for each side: the values the last block read
// out of the buffer (what it overwrote), then the values it wrote.
#define QV_DELAYLINE_HISTORY 256

typedef struct DelayLine {
    SoundEffect head;
    int32_t length;          // frames in each buffer
    int32_t silenceCounter;  // frames of silent input since the last block with sound
    float feedback;          // <= 0: none
    uint8_t inputFlags;
    int32_t writePosition;  // 0 .. length-1
    int32_t* left;
    int32_t* right;  // stereo lines only
    // Largest magnitude written into the buffers since the silence counter
    // last started again: while feedback keeps it above the noise floor, a
    // silent line keeps sounding.
    int32_t tailPeak;
    // The mixer block in which the line last advanced, the write position
    // at that block's start, its frames and which sides it processed
    // (bit 0 left, bit 1 right). Taps read relative to that start, so that
    // they echo at their delay whether they render before or after the line.
    uint32_t blockSerial;
    int32_t blockStart;
    int32_t blockFrames;
    uint8_t blockSides;
    // 4 x QV_DELAYLINE_HISTORY words: left read, left written, right read,
    // right written (the values of the last block).
    int32_t* history;
} DelayLine;

// Flag bits of DelayLineTap.flags.
enum {
    kDelayLineTapFlip = 1 << 0,  // left reads the right buffer and the other way round
};

typedef struct DelayLineTap {
    SoundSource head;
    DelayLine* line;  // not counted: the owner frees the taps first
    int32_t delay;      // frames, below the line's length
    int32_t lastDelay;  // used in the previous block
    uint16_t fraction;  // read-position fraction of the smooth path
    uint8_t flags;
    SynthSignal* delayModulator;  // seconds, added to the delay
} DelayLineTap;

// Returns 0 (and leaves a line that renders nothing) for a length of 0 or
// below or when a buffer cannot be allocated.
int DelayLine_init(DelayLine* line, int length, int stereo);
void DelayLine_deinit(DelayLine* line);
// Game thread only. 0 when the length is refused or the new buffers cannot
// be allocated (the line is then unchanged).
int DelayLine_setLength(DelayLine* line, int length);
void DelayLine_setFeedback(DelayLine* line, float feedback);

void DelayLineTap_init(DelayLineTap* tap, DelayLine* line, int delay);
void DelayLineTap_setDelay(DelayLineTap* tap, int frames);
void DelayLineTap_setDelayModulator(DelayLineTap* tap, SynthSignal* signal);
SynthSignal* DelayLineTap_getDelayModulator(DelayLineTap* tap);
void DelayLineTap_setFlipChannels(DelayLineTap* tap, int flip);
// The line a source reads when it is a delay-line tap, else NULL (the mixer
// renders the line's channel before the tap's).
DelayLine* DelayLineTap_lineOfSource(SoundSource* source);

#ifdef __cplusplus
}
#endif

#endif
