/*
 * Runs the mixer without an audio device, so tests can compare exact output words. Sources and
 * effects are registered with the engine, renderBlocks pulls blocks through SoundLib_render, and
 * the render callbacks here add their values into the buffers they are handed. The mixer is global
 * state shared by all of this, which is why the fixture resets it before and after each test and
 * renderEffect takes out what it put in.
 */
#include "render_harness.h"

#include <cstring>

#include "base/mem.h"
#include "system/quorvane.h"
#include "platform_double.h"

namespace audiotest {

// Block b starts at word b * frames * 2, so with 256 frames the second block begins at word 512.
// Each block's return value is kept in the same order.
Render renderBlocks(int blocks, int frames)
{
    Render r;
    r.out.assign(static_cast<size_t>(blocks) * static_cast<size_t>(frames) * 2, 0);
    for (int b = 0; b < blocks; ++b)
        r.results.push_back(SoundLib_render(r.out.data() + static_cast<size_t>(b) * frames * 2, frames));
    return r;
}

// Copies the bytes into a heap block and passes it on with a final 1, which makes the sample its
// owner. An empty sample still gets a one-byte block, and bytes may then be null because the copy
// is skipped.
AudioSample* makeSample(const void* bytes, size_t length, int format, uint32_t rate)
{
    uint8_t* data = static_cast<uint8_t*>(qv_malloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(data, bytes, length);
    AudioSample* s = static_cast<AudioSample*>(qv_malloc(AudioSample_allocSize(0)));
    AudioSample_initWithData(s, data, format, rate, static_cast<int>(length), 1);
    return s;
}

AudioSample* makeSample16(const std::vector<int16_t>& samples, bool stereo, uint32_t rate)
{
    return makeSample(samples.data(), samples.size() * 2, stereo ? kSound16bitStereo : kSound16bitMono, rate);
}

// Adds to the buffers instead of overwriting them, so several sources can mix. The cast from
// SoundSource works only while head stays the first member. It returns 1 every time, so this
// source does not end by itself.
static int constRender(SoundSource* s, int32_t* left, int32_t* right, int frames)
{
    ConstSource* c = reinterpret_cast<ConstSource*>(s);
    ++c->renders;
    for (int i = 0; i < frames; ++i) left[i] += c->leftValue;
    if (right != nullptr)
        for (int i = 0; i < frames; ++i) right[i] += c->rightValue;
    return 1;
}

void initConstSource(ConstSource* s, int32_t left, int32_t right, bool stereo)
{
    std::memset(s, 0, sizeof *s);
    SoundSource_init(&s->head, constRender, nullptr);
    s->head.refCount = -1;  // lives on the test's stack
    if (stereo) s->head.flags |= kSourceStereo;
    s->leftValue = left;
    s->rightValue = right;
}

// With 300 recorded frames and blocks of 256, the first call adds 256 frames, the second adds 44
// and still returns 1, and the third returns 0.
static int bufferRender(SoundSource* s, int32_t* left, int32_t* right, int frames)
{
    BufferSource* b = reinterpret_cast<BufferSource*>(s);
    if (b->position >= b->left.size()) return 0;
    for (int i = 0; i < frames && b->position + static_cast<size_t>(i) < b->left.size(); ++i) {
        size_t k = b->position + static_cast<size_t>(i);
        left[i] += b->left[k];
        // A mono source feeds its left data to both sides. A right vector that isn't empty must be
        // at least as long as left, since only left's size bounds the loop.
        if (right != nullptr) right[i] += b->right.empty() ? b->left[k] : b->right[k];
    }
    b->position += static_cast<size_t>(frames);
    return 1;
}

void initBufferSource(BufferSource* s, std::vector<int32_t> left, std::vector<int32_t> right)
{
    // Only the head is cleared: the vectors are live C++ objects, and zeroing their bytes would
    // corrupt them.
    std::memset(&s->head, 0, sizeof s->head);
    SoundSource_init(&s->head, bufferRender, nullptr);
    s->head.refCount = -1;
    if (!right.empty()) s->head.flags |= kSourceStereo;
    s->left = std::move(left);
    s->right = std::move(right);
    s->position = 0;
}

void initValueSignal(ValueSignal* s, float value)
{
    std::memset(&s->signal, 0, sizeof s->signal);
    SynthSignal_init(&s->signal);
    s->signal.offset = value;
}

// Both are removed before returning, so the caller may keep them on its stack. The returned words
// are a separate copy.
Render renderEffect(SoundEffect* effect, SoundSource* source, int blocks, int frames)
{
    if (source != nullptr) SoundLib_addSource(source);
    if (effect != nullptr) SoundLib_addEffect(effect);
    Render r = renderBlocks(blocks, frames);
    if (effect != nullptr) SoundLib_removeEffect(effect);
    if (source != nullptr) SoundLib_removeSource(source);
    return r;
}

void AudioTest::SetUp()
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setHooks(nullptr);
    SoundLib_setSampleRate(44100);
    SoundLib_reset();
    SoundLib_setError(nullptr);
    // Above 11200, where the sample tests see frame counting change, so tests get the newer
    // behaviour unless they set a version themselves.
    qvxversion = 30000;
}

void AudioTest::TearDown()
{
    SoundLib_reset();
    SoundLib_setHooks(nullptr);
    qvxversion = 0;
}

}  // namespace audiotest
