// Feeds arbitrary bytes to the ".qva" reader and, when it accepts them, plays
// the sample through the mixer at a rate taken from the input, expands it in
// place, and decodes the body as raw ADPCM data in odd-sized pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        qvtest::resetPlatform();  // the platform contract comes from the test double
        SoundLib_init();
        SoundLib_setSampleRate(44100);
        ready = true;
    }
    SoundLib_reset();

    // Raw decoder over the whole input, both layouts.
    for (int stereo = 0; stereo < 2; ++stereo) {
        ADPCMState st;
        ADPCM_initWithData(&st, data, static_cast<uint32_t>(size), stereo);
        int16_t out[130];
        int piece = size > 0 ? 2 + data[0] % 127 : 7;
        for (int i = 0; i < 4096; ++i)
            if (ADPCM_decode(&st, out, piece) <= 0) break;
    }

    AudioSample* sample = AudioSample_newFromQVA(data, size);
    if (sample == nullptr) return 0;

    const uint8_t knob = size > 16 ? data[size - 1] : 0;
    const float rates[] = {1.0f, 0.5f, 2.0f, -1.0f, 1.37f, 0.0f, 7.9f, -0.3f};
    SamplePlayer player;
    SamplePlayer_init(&player);
    player.source.refCount = -1;
    SamplePlayer_setSample(&player, sample);
    SamplePlayer_setPlayRange(&player, knob % 5, knob % 3 == 0 ? 0 : knob);
    SamplePlayer_play(&player, static_cast<int>(knob % 4) - 1, 0, 0, 0, rates[knob % 8]);
    std::vector<int32_t> out(512);
    for (int b = 0; b < 8; ++b) {
        std::fill(out.begin(), out.end(), 0);
        SoundLib_render(out.data(), 256);
    }
    SoundLib_removeSource(&player.source);
    SamplePlayer_deinit(&player);

    AudioSample_decompress(sample);
    AudioSample_getFrameCount(sample);
    AudioSample_release(sample);
    return 0;
}
