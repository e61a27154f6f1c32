// What the stream player uses of the audio engine (the pushed-frame file
// player, the MP3 frame header) and of the HTTP and TCP clients, which sit
// beside the graphics layer rather than below it: the same declarations
// once more, so that the stream player calls them without including those
// layers. A test includes both sides and compares the declarations.
#ifndef QV_GFX_STREAM_CALLS_H
#define QV_GFX_STREAM_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include "base/ringbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FilePlayer FilePlayer;
typedef struct HTTPConnection HTTPConnection;
typedef struct TCPConnection TCPConnection;

// audio/streamfeed.h, audio/fileplayer.h, audio/mp3stream.h, audio/mp3dec.h,
// audio/soundlib.h
FilePlayer* FilePlayer_newStreamFed(void);
void FilePlayer_setStreamFedFormat(FilePlayer* player, int stereo);
void FilePlayer_releaseStreamFed(FilePlayer* player);
int FilePlayer_setBufferSize(FilePlayer* player, int reopen, float seconds);
int FilePlayer_play(FilePlayer* player, int repeat);
void FilePlayer_stop(FilePlayer* player);
int FilePlayer_isPlaying(FilePlayer* player);
uint32_t FilePlayer_getPlayTime(FilePlayer* player);
float FilePlayer_getBufferSeconds(FilePlayer* player);
int FilePlayer_addMP3FrameFromRingBuffer(FilePlayer* player, RingBuffer* ring, int frameBytes);
int GetMP3FrameSize(uint8_t b1, uint8_t b2, uint8_t b3, int* stereo, int* sampleRate, int* samplesPerFrame);
extern uint32_t SoundLib_sampleRate;

// net/http.h, net/tcp.h, net/generation.h
typedef int (*qv_httpResponseCallback)(HTTPConnection* connection, int status, const char* data, size_t length,
                                       int contentLength);
typedef void (*TCPDataCallback)(void* userdata);
HTTPConnection* qv_http_retain(HTTPConnection* connection);
void qv_http_release(HTTPConnection* connection);
void qv_http_close(HTTPConnection* connection);
int qv_http_read(HTTPConnection* connection, void* buffer, size_t length);
size_t qv_http_getBytesAvailable(HTTPConnection* connection);
int qv_http_getRepsonseStatus(HTTPConnection* connection);
void qv_http_setKeepAlive(HTTPConnection* connection, int flag);
void qv_http_setResponseCallback(HTTPConnection* connection, qv_httpResponseCallback callback);
void qv_http_setResponseCallbackPaused(HTTPConnection* connection, int paused);
void qv_http_setUserdata(HTTPConnection* connection, void* userdata);
void* qv_http_getUserdata(HTTPConnection* connection);
uint32_t qv_http_getGeneration(HTTPConnection* connection);
TCPConnection* qv_tcp_retain(TCPConnection* connection);
void qv_tcp_release(TCPConnection* connection);
void qv_tcp_close(TCPConnection* connection);
size_t qv_tcp_getBytesAvailable(TCPConnection* connection);
int qv_tcp_read(TCPConnection* connection, void* buffer, size_t length);
void qv_tcp_setDataAvailableCallback(TCPConnection* connection, TCPDataCallback callback, void* userdata);
void* qv_tcp_getUserdata(TCPConnection* connection);
void qv_tcp_setUserdata(TCPConnection* connection, void* userdata);
uint32_t qv_tcp_getGeneration(TCPConnection* connection);

#ifdef __cplusplus
}
#endif

#endif
