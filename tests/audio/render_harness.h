// Offline render harness for the audio engine: puts the mixer in a known
// state, renders blocks into plain buffers the way the host's audio thread
// would, and builds small samples and test sources.
#ifndef QV_TESTS_AUDIO_RENDER_HARNESS_H
#define QV_TESTS_AUDIO_RENDER_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/audio.h"

namespace audiotest {

// Interleaved left/right words of the rendered blocks, and what each block's
// render returned.
struct Render {
    std::vector<int32_t> out;
    std::vector<int> results;
    int32_t left(size_t frame) const { return out[2 * frame]; }
    int32_t right(size_t frame) const { return out[2 * frame + 1]; }
    size_t frames() const { return out.size() / 2; }
};

// Renders blocks of the given size from a cleared output, as the host does.
Render renderBlocks(int blocks, int frames = 256);

// A sample on the game heap that owns a copy of the bytes.
AudioSample* makeSample(const void* bytes, size_t length, int format, uint32_t rate);
AudioSample* makeSample16(const std::vector<int16_t>& samples, bool stereo, uint32_t rate = 44100);

// A source that adds a constant value to every frame (one per side).
struct ConstSource {
    SoundSource head;
    int32_t leftValue;
    int32_t rightValue;
    int renders;
};
void initConstSource(ConstSource* s, int32_t left, int32_t right, bool stereo);

// A source that adds recorded frames, one block after another, then falls
// silent (render result 0). right empty: a mono source.
struct BufferSource {
    SoundSource head;
    std::vector<int32_t> left;
    std::vector<int32_t> right;
    size_t position;
};
void initBufferSource(BufferSource* s, std::vector<int32_t> left, std::vector<int32_t> right = {});

// A modulator whose value is whatever the test stores in value().
struct ValueSignal {
    SynthSignal signal;
    void set(float v) { signal.offset = v; }
};
void initValueSignal(ValueSignal* s, float value);

// Renders blocks of the default channel with source and effect in it (either
// may be NULL) and takes them out again.
Render renderEffect(SoundEffect* effect, SoundSource* source, int blocks, int frames = 256);

// Resets the engine, the platform double and the game's format version.
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace audiotest

#endif
