// The audio+video stream player: plays a ".qws" stream that arrives from an
// open file, an HTTP response or a TCP connection. MP3 frames go to a file
// player fed by the stream; video frames and metadata blocks wait in a ring
// buffer with a queue of due times, and each game frame
// LCDStreamPlayer_update decodes the video frames that are due (by the
// audio clock, or by the stream's own timing packets) into the embedded
// video player. The parser takes data in pieces of any size.
//
// Stream layout: packets that start with the sync byte 0xFF and a tag:
//   0xE0-0xFF  one whole MP3 frame (0xFF and the tag are its header's first
//              two bytes; the frame's length comes from its header)
//   0xC0-0xC3  a video frame of type tag & 3: u16 big-endian length, then
//              one zlib stream of the image (1) or the difference (2)
//   0xD1       metadata: u16 big-endian length, then the game's bytes
//   0xD0       timing: u16 big-endian milliseconds (at most 1000)
//   0xF0 0 0   empty: ends the current parse call
// A video, metadata or audio packet must be followed by 0xFF; anything else
// (or an unknown tag) drops what is queued and seeks the next 0xFF.
//
// Threads: game thread only. The connections' callbacks arrive on the
// network thread; they only pause the connection or note the data and post
// a run-loop step for the load that opened it, and that step feeds the
// parser on the game thread.
#ifndef QV_GFX_STREAMPLAYER_H
#define QV_GFX_STREAMPLAYER_H

#include <stddef.h>
#include <stdint.h>

#include "base/ringbuffer.h"
#include "gfx/stream_calls.h"
#include "gfx/video.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kStreamRingSize = 512000,
    kStreamQueueSize = 129,
    kStreamMaxQueued = 127,
    kStreamReadBufferSize = 2048,
    kStreamTCPReadSize = 1024,
    kStreamMetadataBit = 4,
};

// Parser states.
enum {
    kStreamSeekSync = 0,
    kStreamHeader = 1,
    kStreamAudioPayload = 2,
    kStreamVideoPayload = 3,
    kStreamMetadataPayload = 4,
    kStreamAudioFrameComplete = 5,
};

struct LCDStreamPlayer;
// A metadata block: length bytes readable from the view (a copy of the
// ring buffer's positions at the block), valid during the call.
typedef void (*LCDStreamMetadataCallback)(struct LCDStreamPlayer* player, RingBuffer* view, int length);

typedef struct LCDStreamQueueEntry {
    int32_t due;    // milliseconds
    uint32_t word;  // payload length << 3 | 4 for metadata | video frame type
} LCDStreamQueueEntry;

typedef struct LCDStreamPlayer {
    int32_t state;
    uint8_t header[3];
    // Header bytes read; -1 while the sync byte of the next packet is still
    // to be seen (after a payload).
    int8_t headerCount;
    int32_t bytesRead;
    int32_t audioFrameSize;
    int32_t payloadRemaining;
    FilePlayer* audio;
    int32_t streamTime;  // microseconds
    int32_t startTime;   // milliseconds of the runtime clock, 0 before the first timing packet
    RingBuffer ring;
    LCDVideoPlayer video;
    int32_t queued;
    LCDStreamMetadataCallback metadataCallback;
    uint8_t readBuffer[kStreamReadBufferSize];
    int32_t readOffset;  // bytes of the read buffer not yet taken: offset .. length
    int32_t readLength;
    SDFileHandle* file;
    HTTPConnection* http;
    TCPConnection* tcp;
    int32_t tcpReadError;
    LCDStreamQueueEntry queue[kStreamQueueSize];
    int32_t writeIndex;
    int32_t readIndex;
    // The ring-buffer view an MP3 frame is handed to the audio player
    // through; kept while the audio player has no room for the frame, so
    // that the frame goes on where the player stopped taking it.
    RingBuffer audioView;
    int32_t audioViewReady;
    // For the owner (the Lua binding keeps its object's serial here).
    uint32_t userdata;
} LCDStreamPlayer;

LCDStreamPlayer* newLCDStreamPlayer(void);
// Releases what the player holds; the record itself is the caller's to
// free. The file is not closed (it is the caller's).
void LCDStreamPlayer_deinit(LCDStreamPlayer* player);

FilePlayer* LCDStreamPlayer_getFilePlayer(LCDStreamPlayer* player);
LCDVideoPlayer* LCDStreamPlayer_getVideoPlayer(LCDStreamPlayer* player);
void LCDStreamPlayer_setBufferSize(LCDStreamPlayer* player, int ringBytes, float audioSeconds);
void LCDStreamPlayer_setFile(LCDStreamPlayer* player, SDFileHandle* file);
void LCDStreamPlayer_setHTTPConnection(LCDStreamPlayer* player, HTTPConnection* connection);
void LCDStreamPlayer_setTCPConnection(LCDStreamPlayer* player, TCPConnection* connection);
void LCDStreamPlayer_setMetadataCallback(LCDStreamPlayer* player, LCDStreamMetadataCallback callback);
void LCDStreamPlayer_reset(LCDStreamPlayer* player);
int LCDStreamPlayer_resync(LCDStreamPlayer* player);
// The number of bytes the parser took (0 while the queue is full).
int LCDStreamPlayer_addData(LCDStreamPlayer* player, const uint8_t* bytes, int length);
int LCDStreamPlayer_update(LCDStreamPlayer* player);
int LCDStreamPlayer_getBufferedFrameCount(LCDStreamPlayer* player);
int LCDStreamPlayer_getBytesRead(LCDStreamPlayer* player);

// The HTTP source's response step (game thread): the parser's take for
// status 200, -1 for any other status.
int streamResponseCallback(HTTPConnection* connection, int status, const char* data, size_t length);
// The TCP source's step (game thread): reads what the connection holds,
// 1,024 bytes at a time, into the parser; what it does not take is dropped.
void receiveTCPData(TCPConnection* connection);
// The read function the video decoder is given.
int ringbufferread(void* ring, void* buffer, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
