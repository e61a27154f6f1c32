// Source head operations and its reference counting.
#include "audio/source.h"

#include <stddef.h>

#include "audio/soundlib.h"
#include "base/mem.h"

namespace {

// Stands in when a source is initialised without a render function: it adds nothing and returns 0,
// so the source counts as silent instead of holding a null pointer.
int nullProc(SoundSource*, int32_t*, int32_t*, int) { return 0; }

float clampVolume(float v)
{
    if (v > 1.0f) return 1.0f;
    return v >= 0.0f ? v : 0.0f;  // NaN is 0 too
}

}  // namespace

extern "C" {

void SoundSource_init(SoundSource* source, SoundSourceRenderFunc render, SoundSourceDeallocFunc dealloc)
{
    if (source == nullptr) return;
    source->next = nullptr;
    source->refCount = 1;
    source->leftVolume = 1.0f;
    source->rightVolume = 1.0f;
    // Clears the low four bits, which cover stereo, playing and in-channel; the upper four keep
    // whatever the memory held.
    source->flags &= (uint8_t)~0x0F;
    source->render = render != nullptr ? render : nullProc;
    source->dealloc = dealloc;
    source->completionCallback = nullptr;
    source->completionUserdata = nullptr;
}

SoundSource* SoundSource_retain(SoundSource* source)
{
    // The count stops at INT16_MAX because one more would not fit, and -1 stays -1.
    if (source != nullptr && source->refCount != -1 && source->refCount < INT16_MAX) ++source->refCount;
    return source;
}

void SoundSource_release(SoundSource* source)
{
    if (source == nullptr || source->refCount == -1) return;
    if (source->refCount == 1) {
        // dealloc may tear down only what the record holds. The record itself goes to qv_free
        // right after, so dealloc must not free it, and a counted source must come from that heap.
        if (source->dealloc != nullptr) source->dealloc(source);
        qv_free(source);
        return;
    }
    --source->refCount;
}

void SoundSource_setVolume(SoundSource* source, float left, float right)
{
    if (source == nullptr) return;
    // Both sides change under one lock, so a block never mixes the new left volume with the old
    // right one.
    SoundLib_lock();
    source->leftVolume = clampVolume(left);
    source->rightVolume = clampVolume(right);
    SoundLib_unlock();
}

void SoundSource_getVolume(SoundSource* source, float* left, float* right)
{
    if (source == nullptr) return;
    SoundLib_lock();
    if (left != nullptr) *left = source->leftVolume;
    if (right != nullptr) *right = source->rightVolume;
    SoundLib_unlock();
}

int SoundSource_isPlaying(SoundSource* source)
{
    if (source == nullptr) return 0;
    SoundLib_lock();
    int playing = (source->flags & kSourcePlaying) != 0;
    SoundLib_unlock();
    return playing;
}

void SoundSource_setCompletionCallback(SoundSource* source, sndCallbackProc callback, void* userdata)
{
    if (source == nullptr) return;
    SoundLib_lock();
    source->completionCallback = callback;
    source->completionUserdata = userdata;
    SoundLib_unlock();
}

int SoundSource_render(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    if (source == nullptr || source->render == nullptr) return 0;
    return source->render(source, left, right, frames);
}

}
