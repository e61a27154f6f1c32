// MP3 data for the file player: the per-player MP3 state, the search for
// the first frame (ID3v2 tags skipped), decoding one frame into the
// player's ring buffer, stream sources (a read function or an HTTP
// connection) and frames pushed one at a time by the stream player.
#ifndef QV_AUDIO_MP3STREAM_H
#define QV_AUDIO_MP3STREAM_H

#include <stdint.h>

#include "audio/fileplayer.h"
#include "audio/mp3dec.h"
#include "base/ringbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MP3_HEADER_WINDOW 38

typedef struct FilePlayerMP3State {
    uint8_t window[QV_MP3_MAX_FRAME];
    int held;
    HMP3Decoder decoder;
    int startPosition;
    int decoded;
    int frameCount;
    int dataStart;
    int dataSize;
    int skipRemaining;  // bytes of an ID3v2 tag a stream has still to discard
    // A file that begins with an Info/Xing frame gives its frame count (and
    // with an encoder's tag its delay and padding): then positions are
    // exact. exact is set, frameTotal frames of framesPerFrame output
    // frames follow, the first trim output frames are the encoder's delay
    // and the decoder's own, audible frames remain after trimming the
    // padding. outPos is the output frame of the next decoded frame's first
    // sample (negative inside the trimmed start), dropUntil the first
    // output frame a seek wants.
    int exact;
    int framesPerFrame;
    int trim;
    uint32_t frameTotal;
    uint32_t audible;
    double frameBytes;  // average file bytes of a frame
    int64_t outPos;
    int64_t dropUntil;
    int16_t scratch[QV_MP3_MAX_FRAME_OUTPUT / 2];
} FilePlayerMP3State;

// Made on the game thread; null when out of memory.
FilePlayerMP3State* FilePlayerMP3State_new(void);
void FilePlayerMP3State_free(FilePlayerMP3State* state);

void FilePlayer_setHTTPConnection(FilePlayer* player, struct HTTPConnection* connection, int bufferFrames);
void FilePlayer_setMP3StreamSource(FilePlayer* player, SoundStreamSourceFunction source, void* userdata,
                                   int bufferFrames);
int FilePlayer_addMP3FrameFromRingBuffer(FilePlayer* player, RingBuffer* ring, int frameBytes);

// Inside the file player.
int findMP3Data(FilePlayer* player, int fileSize);
int _decodeNextMP3Frame(FilePlayer* player);
int fileplayerHTTPSource(uint8_t* buffer, int length, void* userdata);
// Seek in an MP3 file to an output offset: proportional with a short
// backward search for a frame header; exact for a file with an Info frame.
void mp3_seekFile(FilePlayer* player, uint32_t offset);
// The output offset reading has reached in a file with an Info frame.
int64_t mp3_exactReadOffset(FilePlayer* player);

int fileplayer_bytesPerFrame(int format);
void fileplayer_recomputeStep(FilePlayer* player);
int64_t fileplayer_readOffset(FilePlayer* player);
void fileplayer_setReadOffset(FilePlayer* player, uint32_t offset);
void fileplayer_setSampleRate(FilePlayer* player, uint32_t rate);
int fileplayer_openFile(FilePlayer* player);

#ifdef __cplusplus
}
#endif

#endif
