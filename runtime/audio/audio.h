// What the rest of the runtime uses of the sound library: the mixer lock,
// channels, sample and file players. The audio engine implements it.
#ifndef QV_AUDIO_AUDIO_H
#define QV_AUDIO_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SoundChannel;
struct SoundSource;
struct AudioSample;
struct SamplePlayer;
struct FilePlayer;
struct RingBuffer;

typedef void (*sndCallbackProc)(struct SoundSource* source, void* userdata);

extern uint32_t SoundLib_sampleRate;

void SoundLib_init(void);
void SoundLib_lock(void);
void SoundLib_unlock(void);
void SoundLib_reset(void);
void SoundLib_pushChannel(struct SoundChannel* channel);
void SoundLib_popChannel(void);
void SoundLib_addChannel(struct SoundChannel* channel);
void SoundLib_removeChannel(struct SoundChannel* channel);

void SoundChannel_init(struct SoundChannel* channel);
void SoundChannel_addSource(struct SoundChannel* channel, struct SoundSource* source);
void SoundChannel_removeSource(struct SoundChannel* channel, struct SoundSource* source);

void SoundSource_setCompletionCallback(struct SoundSource* source, sndCallbackProc callback, void* userdata);
void SoundSource_release(struct SoundSource* source);

void AudioSample_initWithData(struct AudioSample* sample, uint8_t* data, int format, uint32_t rate,
                              int byteCount, int freeData);

void SamplePlayer_init(struct SamplePlayer* player);
void SamplePlayer_deinit(struct SamplePlayer* player);
void SamplePlayer_setSample(struct SamplePlayer* player, struct AudioSample* sample);
void SamplePlayer_play(struct SamplePlayer* player, int repeat, float rate);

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
