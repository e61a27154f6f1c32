// The file player a stream player feeds: MP3 frames are pushed into it one
// at a time (FilePlayer_addMP3FrameFromRingBuffer) instead of being read by
// its refill. The stream player sits beside the audio engine, so it reaches
// these calls through its own copy of the declarations (gfx/stream_calls.h).
#ifndef QV_AUDIO_STREAMFEED_H
#define QV_AUDIO_STREAMFEED_H

#include "audio/fileplayer.h"

#ifdef __cplusplus
extern "C" {
#endif

// A file player on the game heap (qv_malloc): 16-bit stereo, a 5-second
// buffer, stop on underflow, and fed by its owner (kFilePlayerFedByOwner).
// Null when memory runs out.
FilePlayer* FilePlayer_newStreamFed(void);
// The format of the frames pushed next: 16-bit stereo, or mono when 0.
void FilePlayer_setStreamFedFormat(FilePlayer* player, int stereo);
// Gives up the owner's reference (SoundSource_release).
void FilePlayer_releaseStreamFed(FilePlayer* player);

#ifdef __cplusplus
}
#endif

#endif
