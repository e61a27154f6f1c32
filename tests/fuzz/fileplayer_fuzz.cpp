// Opens arbitrary bytes as a ".qva" file and as an MP3 file in the file
// player (over a one-file memory disk), plays each with a loop and a seek
// taken from the input, and renders blocks as the audio thread does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "memory_disk.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        qvtest::resetPlatform();
        SoundLib_init();
        SoundLib_setSampleRate(44100);
        ready = true;
    }
    SoundLib_reset();
    fuzzdisk::use(data, size);
    const uint8_t knob = size > 0 ? data[size - 1] : 0;
    for (const char* path : {"/System/f.qva", "/System/f.mp3"}) {
        FilePlayer player;
        FilePlayer_init(&player);
        player.source.refCount = -1;
        if (FilePlayer_setPath(&player, path)) {
            if (knob & 1) FilePlayer_setLoopRange(&player, knob * 3u, knob * 40u);
            if (knob & 2) FilePlayer_setCurrentOffset(&player, knob * 100u);
            if (knob & 4) FilePlayer_setRate(&player, 0.37f * static_cast<float>(knob % 9));
            if (FilePlayer_play(&player, knob % 3)) {
                std::vector<int32_t> mix(512);
                for (int b = 0; b < 48; ++b) {
                    std::fill(mix.begin(), mix.end(), 0);
                    SoundLib_update();
                    SoundLib_render(mix.data(), 256);
                    if (b == 20) FilePlayer_setCurrentOffset(&player, knob);
                }
                FilePlayer_getCurrentOffset(&player);
                FilePlayer_stop(&player);
            }
        }
        FilePlayer_deinit(&player);
    }
    return 0;
}
