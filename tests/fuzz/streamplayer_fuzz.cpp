// ".qws" streams from arbitrary bytes, fed to the stream player in pieces
// whose sizes the input picks, with an update (due frames decoded) after
// each piece: the ring, the queue and the frame bitmap stay in bounds.
#include <cstdint>
#include <cstdlib>

#include "audio/audio.h"
#include "base/mem.h"
#include "gfx/streamplayer.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    SoundLib_init();
    SoundLib_setHooks(nullptr);
    SoundLib_setSampleRate(44100);
    SoundLib_reset();
    LCDStreamPlayer* p = newLCDStreamPlayer();
    if (p == nullptr) return 0;
    size_t at = 0;
    while (at < size) {
        size_t piece = 1 + data[at] % 251;
        ++at;
        if (piece > size - at) piece = size - at;
        LCDStreamPlayer_addData(p, data + at, int(piece));
        at += piece;
        if (p->queued < 0 || p->queued > kStreamMaxQueued || p->readIndex < 0 || p->readIndex >= kStreamQueueSize ||
            p->writeIndex < 0 || p->writeIndex >= kStreamQueueSize)
            abort();
        qvtest::advanceMillis(40);
        LCDStreamPlayer_update(p);
    }
    LCDStreamPlayer_deinit(p);
    qv_free(p);
    SoundLib_reset();
    return 0;
}
