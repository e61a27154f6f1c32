// ".qws" fixture streams for the stream player's tests: 400 x 240 images
// with a moving bar, their key and delta frames, the MP3 fixtures split
// into frames, and one stream that interleaves audio, video, metadata and
// timing packets. Kept under 127 video and metadata packets, inside the
// ring and the audio player's buffer, so that a source that drops what the
// parser cannot take (TCP) loses nothing.
#ifndef QV_TESTS_GFX_STREAM_FIXTURE_H
#define QV_TESTS_GFX_STREAM_FIXTURE_H

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/mp3dec.h"
#include "gfx/streamplayer.h"
#include "qvfiles/qvfiles.h"
#include "render_harness.h"

namespace streamtest {

using qvfiles::Bytes;
using qvfiles::FrameType;

constexpr int kRowBytes = 50, kHeight = 240;
// Video frames of the fixture stream (it needs 3 MP3 frames per video frame and 3 more).
constexpr int kVideoFrames = 6;

// Frame f: white, with a black bar 8 rows high at row 12 f and a black
// square whose column moves by f bytes.
inline Bytes image(int f)
{
    Bytes rows(size_t(kRowBytes) * kHeight, 0xFF);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < kRowBytes; ++x) rows[size_t((12 * f + y) % kHeight) * kRowBytes + size_t(x)] = 0;
    for (int y = 100; y < 116; ++y) rows[size_t(y) * kRowBytes + size_t((3 * f) % kRowBytes)] = 0;
    return rows;
}

inline std::vector<Bytes> images(int n)
{
    std::vector<Bytes> out;
    for (int f = 0; f < n; ++f) out.push_back(image(f));
    return out;
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An MP3 file's frames, each with its header.
inline std::vector<Bytes> mp3Frames(const Bytes& file)
{
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF || (file[at + 1] & 0xE0) != 0xE0) {
            ++at;
            continue;
        }
        const int size = GetMP3FrameSize(file[at + 1], file[at + 2], file[at + 3], nullptr, nullptr, nullptr);
        if (size < 4 || at + size_t(size) > file.size()) break;
        frames.emplace_back(file.begin() + long(at), file.begin() + long(at) + size);
        at += size_t(size);
    }
    return frames;
}

inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The stream: a few bytes before the first sync, then per video frame three
// MP3 frames and the frame (a key frame every fourth), a metadata block
// after frames 0 and 5, and the MP3 frames left at the end (at least three
// of them: a frame must be due before the audio ends).
struct Stream {
    Bytes bytes;
    std::vector<Bytes> images;
    std::vector<std::string> metadata;
};

inline Stream audioVideoStream(const std::vector<Bytes>& audio, int videoFrames = kVideoFrames)
{
    Stream s;
    s.images = images(videoFrames);
    std::vector<FrameType> types;
    for (int f = 0; f < videoFrames; ++f) types.push_back(f % 4 == 0 ? FrameType::Key : FrameType::Delta);
    std::vector<Bytes> payloads = qvfiles::videoFramePayloads(s.images, types);
    s.bytes = {'q', 'w', 's', 0};
    size_t nextAudio = 0;
    for (int f = 0; f < videoFrames; ++f) {
        for (int k = 0; k < 3 && nextAudio < audio.size(); ++k) append(s.bytes, audio[nextAudio++]);
        append(s.bytes, qvfiles::streamVideoPacket(types[size_t(f)], payloads[size_t(f)]));
        if (f == 0 || f == 5) {
            s.metadata.push_back("frame " + std::to_string(f));
            append(s.bytes, qvfiles::streamMetadataPacket(text(s.metadata.back())));
        }
    }
    while (nextAudio < audio.size()) append(s.bytes, audio[nextAudio++]);
    return s;
}

// What a stream played: each picture the video player showed after an
// update that took frames, and the left channel of the audio.
struct Playback {
    std::vector<Bytes> frames;
    std::vector<int32_t> audio;
    int framesTaken = 0;
};

// Runs updates (pump first: the run loop, for network sources) until the
// whole stream has arrived, then starts the audio and renders it block by
// block with an update after each, until every video frame was taken and
// the audio has ended.
inline Playback play(LCDStreamPlayer* p, size_t streamBytes, int videoFrames, const std::function<void()>& pump)
{
    Playback out;
    for (int i = 0; i < 5000 && size_t(LCDStreamPlayer_getBytesRead(p)) < streamBytes; ++i) {
        pump();
        LCDStreamPlayer_update(p);
        if (size_t(LCDStreamPlayer_getBytesRead(p)) < streamBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FilePlayer_play(LCDStreamPlayer_getFilePlayer(p), 0);
    LCDVideoPlayer* video = LCDStreamPlayer_getVideoPlayer(p);
    int taken = video->currentFrame;
    for (int b = 0; b < 2000; ++b) {
        audiotest::Render r = audiotest::renderBlocks(1);
        for (size_t k = 0; k < r.frames(); ++k) out.audio.push_back(r.left(k));
        LCDStreamPlayer_update(p);
        if (video->currentFrame != taken) {
            taken = video->currentFrame;
            out.frames.push_back(qvfiles::packedRows(LCDVideoPlayer_getContext(video)));
        }
        if (taken >= videoFrames && !FilePlayer_isPlaying(LCDStreamPlayer_getFilePlayer(p))) break;
    }
    out.framesTaken = taken;
    return out;
}

}  // namespace streamtest

#endif
