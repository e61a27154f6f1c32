// Feeds arbitrary bytes to the MP3 frame search and decoder as a stream
// source (in pieces sized by the first byte), renders the player, and runs
// the decoder entry points straight over the bytes too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "platform_double.h"

namespace {

// A cursor over the input, which it borrows and never frees. `at` stays at or below `size`, so the
// subtraction in readSource cannot wrap.
struct Source {
    const uint8_t* data;
    size_t size, at;
    int piece;
};

// Hands out the smallest of what is left, what was asked for and one piece, and 0 once the input
// is used up. With 600 bytes and a piece of 250, large requests get 250, 250, 100, then 0.
int readSource(uint8_t* buffer, int length, void* userdata)
{
    Source* s = static_cast<Source*>(userdata);
    size_t n = s->size - s->at;
    if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
    if (n > static_cast<size_t>(s->piece)) n = static_cast<size_t>(s->piece);
    if (buffer != nullptr && n > 0) std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    static HMP3Decoder decoder = nullptr;
    if (!ready) {
        qvtest::resetPlatform();
        SoundLib_init();
        SoundLib_setSampleRate(44100);
        decoder = MP3InitDecoder();
        ready = true;
    }
    SoundLib_reset();

    // The entry points over the raw bytes, frame after frame.
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<int16_t> out(QV_MP3_MAX_FRAME_OUTPUT / 2);
    // The decoder is kept from one input to the next, so its state is reset before each.
    MP3ResetState(decoder);
    int at = 0;
    for (int frames = 0; frames < 64 && at < static_cast<int>(size); ++frames) {
        int sync = MP3FindSyncWord(bytes.data() + at, static_cast<int>(size) - at);
        if (sync < 0) break;
        at += sync;
        if (at + 3 < static_cast<int>(size)) GetMP3FrameSize(bytes[at + 1], bytes[at + 2], bytes[at + 3], nullptr, nullptr, nullptr);
        unsigned char* in = bytes.data() + at;
        int left = static_cast<int>(size) - at;
        int main = MP3DecodeHeader(decoder, &in, &left, nullptr);
        if (main < 0) {
            // Stepping past the refused sync word keeps the next search from finding it again.
            at += 1;
            continue;
        }
        MP3DecodeFrame(decoder, &in, &left, out.data(), 0);
        // `in` was advanced by the decoder; its distance from the start of the buffer is the next
        // search offset.
        at = static_cast<int>(in - bytes.data());
        if (at <= 0) break;
    }

    // The first byte gives pieces of 1 to 256 bytes, never 0, which would look like the end of the
    // data.
    Source source{data, size, 0, size > 0 ? 1 + data[0] % 700 : 1};
    FilePlayer player;
    FilePlayer_init(&player);
    player.source.refCount = -1;
    FilePlayer_setMP3StreamSource(&player, readSource, &source, 4096);
    FilePlayer_play(&player, 1);
    std::vector<int32_t> mix(512);
    for (int b = 0; b < 64; ++b) {
        std::fill(mix.begin(), mix.end(), 0);
        SoundLib_update();
        SoundLib_render(mix.data(), 256);
    }
    FilePlayer_stop(&player);
    FilePlayer_deinit(&player);
    return 0;
}
