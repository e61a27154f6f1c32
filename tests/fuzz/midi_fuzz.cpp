// Standard MIDI files from arbitrary bytes over a memory disk: load, then
// play what loaded for a few blocks on one small instrument per track, with
// a loop over the sequence's start when the last byte asks for one.
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "base/filesys.h"
#include "system/quorvane.h"
#include "memory_disk.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        qvtest::resetPlatform();
        SoundLib_init();
        SoundLib_setSampleRate(44100);
        qvxversion = 30000;
        ready = true;
    }
    qvtest::clearNullChecks();
    SoundLib_reset();
    fuzzdisk::use(data, size);
    sd_setWorkingPath("/Games/F.qvx/");

    SoundSequence seq;
    SoundSequence_init(&seq);
    SoundSequence_loadFromFile(&seq, "song.mid");

    QVSynth voice;
    QVSynth_init(&voice);
    voice.source.refCount = -1;
    QVSynth_setWaveform(&voice, kWaveformSquare);
    SynthInstrument inst;
    SynthInstrument_init(&inst);
    inst.source.refCount = -1;
    SynthInstrument_addVoice(&inst, &voice, 0, 127, 0);
    SoundLib_addSource(&inst.source);
    for (int i = 0; i < SoundSequence_getTrackCount(&seq) && i < 64; ++i) {
        SequenceTrack* t = SoundSequence_getTrackAtIndex(&seq, i);
        if (t != nullptr) SequenceTrack_setInstrument(t, &inst);
    }
    const uint8_t knob = size > 0 ? data[size - 1] : 0;
    if (knob & 1) SoundSequence_setLoops(&seq, 0, knob >> 1, knob & 2 ? 0 : 1);
    SoundSequence_getLength(&seq);
    SoundLib_playSequence(&seq, nullptr, nullptr);
    std::vector<int32_t> out(512);
    for (int b = 0; b < 8; ++b) SoundLib_render(out.data(), 256);
    SoundLib_stopSequence(&seq);
    SoundSequence_deinit(&seq);
    SoundLib_removeSource(&inst.source);
    SynthInstrument_deinit(&inst);
    QVSynth_deinit(&voice);
    return 0;
}
