// The head every sound source starts with: volumes, flags, reference count,
// and the render and dealloc functions the mixer and the owners call.
#ifndef QV_AUDIO_SOURCE_H
#define QV_AUDIO_SOURCE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SoundSource;

// Flag bits of SoundSource.flags.
enum {
    kSourceStereo = 1 << 0,     // renders different left and right
    kSourcePlaying = 1 << 1,
    kSourceInChannel = 1 << 3,
};

typedef void (*sndCallbackProc)(struct SoundSource* source, void* userdata);
// Adds frames into the mix buffers (right is NULL for a mono render);
// non-zero when something sounded.
typedef int (*SoundSourceRenderFunc)(struct SoundSource* source, int32_t* left, int32_t* right, int frames);
typedef void (*SoundSourceDeallocFunc)(struct SoundSource* source);

typedef struct SoundSource {
    struct SoundSource* next;
    float leftVolume;
    float rightVolume;
    uint8_t flags;
    int16_t refCount;  // -1: not counted, never freed by a release
    SoundSourceDeallocFunc dealloc;
    SoundSourceRenderFunc render;
    sndCallbackProc completionCallback;
    void* completionUserdata;
} SoundSource;

void SoundSource_init(SoundSource* source, SoundSourceRenderFunc render, SoundSourceDeallocFunc dealloc);
SoundSource* SoundSource_retain(SoundSource* source);
void SoundSource_release(SoundSource* source);
void SoundSource_setVolume(SoundSource* source, float left, float right);
void SoundSource_getVolume(SoundSource* source, float* left, float* right);
int SoundSource_isPlaying(SoundSource* source);
void SoundSource_setCompletionCallback(SoundSource* source, sndCallbackProc callback, void* userdata);
int SoundSource_render(SoundSource* source, int32_t* left, int32_t* right, int frames);

#ifdef __cplusplus
}
#endif

#endif
