/*
 * Builds and releases a file player whose owner pushes the audio in. Format, buffer size and
 * underflow stop are set before the new record is handed out; later format changes take the sound
 * lock.
 */
#include "audio/streamfeed.h"

#include "audio/sample.h"
#include "audio/soundlib.h"
#include "base/mem.h"

extern "C" {

FilePlayer* FilePlayer_newStreamFed(void)
{
    auto* p = static_cast<FilePlayer*>(qv_malloc(sizeof(FilePlayer)));
    if (p == nullptr) return nullptr;
    FilePlayer_init(p);
    p->format = kSound16bitStereo;
    FilePlayer_setBufferSize(p, 0, 5.0f);
    FilePlayer_setStopOnUnderflow(p, 1);
    p->playerFlags |= kFilePlayerFedByOwner;
    return p;
}

void FilePlayer_setStreamFedFormat(FilePlayer* p, int stereo)
{
    if (p == nullptr) return;
    SoundLockGuard lock;
    p->format = stereo ? kSound16bitStereo : kSound16bitMono;
}

void FilePlayer_releaseStreamFed(FilePlayer* p)
{
    if (p != nullptr) SoundSource_release(&p->source);
}

}
