// A sequence playing on an instrument whose voices run a recording
// generator, installed with QVSynth_setGenerator as a C game would. On the
// first frame it renders after a note start the generator adds 1 << 16 to
// the left output, after a release 1: the rendered output then shows the
// exact frame of every note-on and release.
#ifndef QV_TESTS_AUDIO_SEQUENCE_FIXTURE_H
#define QV_TESTS_AUDIO_SEQUENCE_FIXTURE_H

#include <cstdint>
#include <vector>

#include "base/mem.h"
#include "render_harness.h"

namespace audiotest {

struct NoteMarks {
    std::vector<float>* notes = nullptr;  // MIDI notes of every voice's note-ons, in order
    int pendingOn = 0;
    int pendingOff = 0;
};

struct MarkedFrames {
    std::vector<uint32_t> on;
    std::vector<uint32_t> off;
};

class RecordingInstrument {
public:
    explicit RecordingInstrument(int voiceCount = 4) : voices_(static_cast<size_t>(voiceCount)), marks_(voices_.size())
    {
        SynthInstrument_init(&inst);
        inst.source.refCount = -1;  // owned here, never freed by a release
        for (size_t i = 0; i < voices_.size(); ++i) {
            QVSynth& s = voices_[i];
            marks_[i].notes = &notes_;
            QVSynth_init(&s);
            s.source.refCount = -1;
            QVSynth_setGenerator(&s, 0, render, noteOn, release, nullptr, noDealloc, nullptr, &marks_[i]);
            SynthInstrument_addVoice(&inst, &s, 0, 127, 0);
        }
        SoundLib_addSource(&inst.source);
    }
    ~RecordingInstrument()
    {
        SoundLib_removeSource(&inst.source);
        SynthInstrument_deinit(&inst);
        for (QVSynth& s : voices_) QVSynth_deinit(&s);
    }
    RecordingInstrument(const RecordingInstrument&) = delete;
    RecordingInstrument& operator=(const RecordingInstrument&) = delete;

    // Note-ons of every voice in the order they happened (within a block,
    // voice by voice).
    const std::vector<float>& notes() const { return notes_; }
    QVSynth& voice(size_t i) { return voices_[i]; }

    SynthInstrument inst;

private:
    static int render(SynthGenerator* g, int32_t* left, int32_t*, int frames, uint32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t)
    {
        NoteMarks* m = static_cast<NoteMarks*>(g->data);
        if (frames > 0) left[0] += (m->pendingOn << 16) + m->pendingOff;
        m->pendingOn = m->pendingOff = 0;
        return 1;
    }
    static void noteOn(SynthGenerator* g, float note, float, float)
    {
        NoteMarks* m = static_cast<NoteMarks*>(g->data);
        m->notes->push_back(note);
        ++m->pendingOn;
    }
    static void release(SynthGenerator* g, int) { ++static_cast<NoteMarks*>(g->data)->pendingOff; }
    static void noDealloc(SynthGenerator*) {}

    std::vector<QVSynth> voices_;
    std::vector<NoteMarks> marks_;
    std::vector<float> notes_;
};

// The frames of the marks in rendered output, once per mark.
inline MarkedFrames marks(const Render& r, uint32_t firstFrame = 0)
{
    MarkedFrames m;
    for (size_t i = 0; i < r.frames(); ++i) {
        const int32_t v = r.left(i);
        for (int k = 0; k < (v >> 16); ++k) m.on.push_back(firstFrame + static_cast<uint32_t>(i));
        for (int k = 0; k < (v & 0xFFFF); ++k) m.off.push_back(firstFrame + static_cast<uint32_t>(i));
    }
    return m;
}

// The first frame of a step: truncate(rate x step / tempo).
inline uint32_t stepFrame(uint32_t step, double tempo, double rate = 44100.0)
{
    return static_cast<uint32_t>(rate * step / tempo);
}

// A track or control signal on the game heap, as the engine frees them.
inline SequenceTrack* newTrack()
{
    SequenceTrack* t = static_cast<SequenceTrack*>(qv_calloc(1, sizeof(SequenceTrack)));
    SequenceTrack_init(t);
    return t;
}

inline ControlSignal* newControlSignal(int controller = 1)
{
    ControlSignal* c = static_cast<ControlSignal*>(qv_calloc(1, sizeof(ControlSignal)));
    ControlSignal_init(c, controller);
    return c;
}

}  // namespace audiotest

#endif
