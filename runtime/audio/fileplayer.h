// The file player: a sound source that streams audio too long to hold in
// memory (".qva" files, plain or IMA ADPCM, MP3 files and MP3 streams). The
// refill decodes ahead into a ring buffer on the audio thread before each
// block, under the sound lock; the render plays that buffer out with a rate,
// a rate modulator, a fade, a loop range and a repeat count.
//
// Everything the refill and the render need is made on the game thread
// (setting the path, opening, play, setting a stream source): the audio
// thread allocates nothing. Every game-thread call takes the sound lock.
#ifndef QV_AUDIO_FILEPLAYER_H
#define QV_AUDIO_FILEPLAYER_H

#include <stdint.h>

#include "audio/adpcm.h"
#include "audio/signal.h"
#include "audio/source.h"
#include "base/ringbuffer.h"
#include "platform/filesystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FilePlayerMP3State;
struct HTTPConnection;

// Bytes delivered into buffer (0: none yet); a null buffer asks the source
// to discard up to length bytes.
typedef int (*SoundStreamSourceFunction)(uint8_t* buffer, int length, void* userdata);
typedef sndCallbackProc SoundLoopCallback;
typedef void (*FilePlayerFadeCallback)(struct FilePlayer* player, void* userdata);

// Bits of FilePlayer.playerFlags.
enum {
    kFilePlayerUnderrun = 1 << 0,
    kFilePlayerStopOnUnderflow = 1 << 1,
    kFilePlayerReachedEnd = 1 << 3,
    kFilePlayerFoundMP3Header = 1 << 4,
    kFilePlayerFedByOwner = 1 << 5,
};

#define QV_FILEPLAYER_STREAM_LENGTH 0xFFFFFFFFu

typedef struct FilePlayer {
    SoundSource source;
    struct FilePlayer* next;
    uint16_t repeatCount;
    uint8_t playerFlags;
    uint32_t loopStart;  // output bytes
    uint32_t loopEnd;    // output bytes; 0 = the end of the data
    SoundLoopCallback loopCallback;
    void* loopUserdata;
    uint8_t format;
    char* path;
    SDFileHandle* file;
    uint32_t resumePosition;  // output bytes
    void* streamUserdata;
    SoundStreamSourceFunction streamSource;
    struct FilePlayerMP3State* mp3;
    ADPCMState* adpcm;
    struct HTTPConnection* http;
    uint32_t dataLength;
    uint32_t fileSampleRate;
    float bufferLength;
    uint32_t streamRate;
    int rateChangePosition;
    float fadeTargetLeft;
    float fadeTargetRight;
    int fadeFramesLeft;
    FilePlayerFadeCallback fadeCallback;
    void* fadeUserdata;
    SynthSignal* rateModulator;
    float lastModulatorValue;
    float rate;
    uint32_t step;
    uint16_t phase;
    uint32_t playTime;
    RingBuffer ring;
    // Settings given in seconds while the sample rate is unknown; applied
    // in frames once it is known.
    uint8_t secondsPending;  // bit 0 loop range, bit 1 start offset
    float loopStartSeconds;
    float loopEndSeconds;
    float startSeconds;
    // Output offset of the ADPCM decoder's next byte.
    uint32_t adpcmPosition;
} FilePlayer;

void FilePlayer_init(FilePlayer* player);
void FilePlayer_deinit(FilePlayer* player);
// Non-zero when the source is the head of a file player.
int FilePlayer_isFilePlayer(const SoundSource* source);
int FilePlayer_setPath(FilePlayer* player, const char* path);
int FilePlayer_isValid(FilePlayer* player);
int FilePlayer_setBufferSize(FilePlayer* player, int reopen, float seconds);
int FilePlayer_play(FilePlayer* player, int repeat);
void FilePlayer_pause(FilePlayer* player);
void FilePlayer_stop(FilePlayer* player);
int FilePlayer_isPlaying(FilePlayer* player);
void FilePlayer_setStopOnUnderflow(FilePlayer* player, int flag);
void FilePlayer_setRate(FilePlayer* player, float rate);
float FilePlayer_getRate(FilePlayer* player);
void FilePlayer_setRateModulator(FilePlayer* player, SynthSignal* signal);
SynthSignal* FilePlayer_getRateModulator(FilePlayer* player);
void FilePlayer_setLoopRange(FilePlayer* player, uint32_t start, uint32_t end);
void FilePlayer_setLoopRangeSeconds(FilePlayer* player, float start, float end);
void FilePlayer_setLoopCallback(FilePlayer* player, SoundLoopCallback callback, void* userdata);
void FilePlayer_setCurrentOffset(FilePlayer* player, uint32_t frame);
void FilePlayer_setCurrentOffsetSeconds(FilePlayer* player, float seconds);
int FilePlayer_getCurrentOffset(FilePlayer* player);
uint32_t FilePlayer_getLength(FilePlayer* player);
void FilePlayer_fadeVolume(FilePlayer* player, int frames, FilePlayerFadeCallback callback, void* userdata,
                           float left, float right);
void FilePlayer_setVolume(FilePlayer* player, float left, float right);
uint32_t FilePlayer_getPlayTime(FilePlayer* player);
float FilePlayer_getBufferSeconds(FilePlayer* player);
// Reads and clears the underrun flag.
int FilePlayer_didUnderrun(FilePlayer* player);

// The mixer's side (audio thread).
void updateFilePlayers(void);
FilePlayer* getActiveFilePlayers(void);
void restoreActiveFilePlayers(FilePlayer* list);
void resetFilePlayers(void);
void FilePlayer_fillOutputBuffers(FilePlayer* player);
int FilePlayer_render(SoundSource* source, int32_t* left, int32_t* right, int frames);

// Installs the file players' calls into the mixer (done by FilePlayer_init
// and FilePlayer_play too).
void FilePlayer_installHooks(void);

#ifdef __cplusplus
}
#endif

#endif
