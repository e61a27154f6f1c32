// Instrument voice choice, note-offs, bends and the render over the voices.
// Each entry carries its own in-use flag, so a voice playing MIDI note 0 is
// neither taken as free nor released by a note-off meant for no voice.
#include "audio/instrument.h"

#include <math.h>
#include <string.h>

#include "audio/soundlib.h"
#include "base/mem.h"
#include "platform/platform.h"

extern "C" {

// The memset has to come first, since it would wipe what SoundSource_init sets up. The source is
// given the render function and a destructor that casts back to the instrument, which works
// because source is the first member. A bend range of 12 makes a bend of 1.0 one octave.
void SynthInstrument_init(SynthInstrument* inst)
{
    if (inst == nullptr) return;
    memset(inst, 0, sizeof *inst);
    SoundSource_init(&inst->source, SynthInstrument_render,
                     [](SoundSource* s) { SynthInstrument_deinit((SynthInstrument*)s); });
    inst->source.flags |= kSourceStereo;
    inst->pitchBendRange = 12.0f;
}

// Releases the voices and their array but not the instrument's own memory. Fields are cleared as
// they are taken, so a second call finds a count of 0.
void SynthInstrument_deinit(SynthInstrument* inst)
{
    if (inst == nullptr) return;
    SynthInstrumentVoice* voices;
    int count;
    {
        // Only the detaching happens under the lock; the releases and the free then work on local
        // copies that the instrument no longer points to.
        SoundLockGuard lock;
        voices = inst->voices;
        count = inst->voiceCount;
        inst->voices = nullptr;
        inst->voiceCount = 0;
    }
    for (int i = 0; i < count; ++i) {
        // The flag is cleared before the release, because the synth may be gone once its reference
        // is dropped.
        voices[i].synth->source.flags &= (uint8_t)~kSourceInChannel;
        SoundSource_release(&voices[i].synth->source);
    }
    qv_free(voices);
}

// Returns 1 when the voice was added, and 0 for a null argument, a synth already marked as in a
// channel, or a failed allocation, in which cases nothing has changed. The old array is freed
// after the lock is dropped.
int SynthInstrument_addVoice(SynthInstrument* inst, QVSynth* synth, float lowNote, float highNote, float transpose)
{
    if (inst == nullptr || synth == nullptr) return 0;
    if ((synth->source.flags & kSourceInChannel) != 0) return 0;
    // The larger array is made here on the game thread and swapped in under
    // the lock.
    SynthInstrumentVoice* grown = static_cast<SynthInstrumentVoice*>(
        qv_malloc(sizeof(SynthInstrumentVoice) * (size_t)(inst->voiceCount + 1)));
    if (grown == nullptr) return 0;
    SynthInstrumentVoice* old;
    {
        SoundLockGuard lock;
        if (inst->voiceCount > 0) memcpy(grown, inst->voices, sizeof(SynthInstrumentVoice) * (size_t)inst->voiceCount);
        SynthInstrumentVoice& v = grown[inst->voiceCount];
        memset(&v, 0, sizeof v);
        v.synth = synth;
        v.lowNote = lowNote;
        v.highNote = highNote;
        v.transpose = transpose;
        // This reference is given back in SynthInstrument_deinit; the flag beside it keeps the
        // synth from being added a second time.
        SoundSource_retain(&synth->source);
        synth->source.flags |= kSourceInChannel;
        old = inst->voices;
        inst->voices = grown;
        inst->voiceCount += 1;
    }
    qv_free(old);
    return 1;
}

// Looks for a voice in three passes, each tried only if the one before found nothing: a free
// voice, the one released longest ago, then the one started longest ago. Returns null when no
// voice covers the note, which includes a NaN note, as its comparisons all fail.
QVSynth* SynthInstrument_playMIDINote(SynthInstrument* inst, float note, float velocity, float length, uint32_t when)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_playMIDINote", "inst");
        return nullptr;
    }
    SoundLockGuard lock;
    const uint32_t now = SoundLib_getTime();
    SynthInstrumentVoice* chosen = nullptr;
    // Both range ends are inclusive, and where ranges overlap the voice added first wins.
    for (int i = 0; i < inst->voiceCount && chosen == nullptr; ++i) {
        SynthInstrumentVoice& v = inst->voices[i];
        if (v.lowNote <= note && note <= v.highNote && v.inUse == 0) chosen = &v;
    }
    if (chosen == nullptr) {
        for (int i = 0; i < inst->voiceCount; ++i) {
            SynthInstrumentVoice& v = inst->voices[i];
            if (!(v.lowNote <= note && note <= v.highNote)) continue;
            // A time of 0 means no note-off yet and must be skipped, or it would look like the
            // oldest. With note-offs at 500 and 300 and now at 800, the voice with 300 is taken.
            if (v.noteOffTime != 0 && v.noteOffTime < now && (chosen == nullptr || v.noteOffTime < chosen->noteOffTime))
                chosen = &v;
        }
    }
    if (chosen == nullptr) {
        for (int i = 0; i < inst->voiceCount; ++i) {
            SynthInstrumentVoice& v = inst->voices[i];
            if (!(v.lowNote <= note && note <= v.highNote)) continue;
            // Voices started at this very clock value are not stolen. With two voices, a third
            // note at the same time gets null instead of cutting off the first.
            if (v.noteOnTime < now && (chosen == nullptr || v.noteOnTime < chosen->noteOnTime)) chosen = &v;
        }
    }
    if (chosen == nullptr) return nullptr;
    // Note 69 is 440 Hz and 12 notes double it. Note 60 with a voice transpose of 12 gives 72, so
    // 440 x 2^(3/12), about 523.25 Hz.
    float frequency =
        (float)(440.0 * exp2(((double)chosen->transpose + note + inst->transpose - 69.0) / 12.0));
    QVSynth_playNote(chosen->synth, frequency, velocity, length, when);
    // The untransposed note is stored, so a note-off matches the number the caller passed in.
    chosen->note = note;
    chosen->inUse = 1;
    chosen->noteOnTime = now;
    chosen->noteOffTime = 0;
    inst->source.flags |= kSourcePlaying;
    return chosen->synth;
}

QVSynth* SynthInstrument_playNote(SynthInstrument* inst, float frequency, float velocity, float length, uint32_t when)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_playNote", "inst");
        return nullptr;
    }
    // The inverse of the formula above without transposes: 440 Hz gives 105.376 - 36.376 = 69.
    // Frequencies between semitones give fractional notes.
    float note = (float)(12.0 * log2((double)frequency) - 36.376316562);
    return SynthInstrument_playMIDINote(inst, note, velocity, length, when);
}

// Releases every voice holding exactly this note, so a note started twice is ended on both. The
// voices stay in use until the render finds them finished.
void SynthInstrument_noteOff(SynthInstrument* inst, float note, uint32_t when)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_noteOff", "inst");
        return;
    }
    SoundLockGuard lock;
    for (int i = 0; i < inst->voiceCount; ++i) {
        SynthInstrumentVoice& v = inst->voices[i];
        if (v.inUse == 0 || v.note != note) continue;
        QVSynth_noteOff(v.synth, when);
        v.noteOffTime = SoundLib_getTime();
    }
}

void SynthInstrument_allNotesOff(SynthInstrument* inst, uint32_t when)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_allNotesOff", "inst");
        return;
    }
    SoundLockGuard lock;
    for (int i = 0; i < inst->voiceCount; ++i) {
        QVSynth_noteOff(inst->voices[i].synth, when);
        // Idle voices are stamped too. That does no harm to voice choice, since a free voice is
        // taken by the first pass and the time is reset to 0 when it plays.
        inst->voices[i].noteOffTime = SoundLib_getTime();
    }
}

// The bend is a fraction of the range: 0.5 with a range of 12 transposes by 6 half steps. Changing
// the range later has no effect until the next call here.
void SynthInstrument_setPitchBend(SynthInstrument* inst, float bend)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_setPitchBend", "inst");
        return;
    }
    SoundLockGuard lock;
    for (int i = 0; i < inst->voiceCount; ++i) QVSynth_setTranspose(inst->voices[i].synth, bend * inst->pitchBendRange);
}

void SynthInstrument_setPitchBendRange(SynthInstrument* inst, float halfSteps)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_setPitchBendRange", "inst");
        return;
    }
    inst->pitchBendRange = halfSteps;
}

// Read only when a note starts, so sounding notes keep their pitch.
void SynthInstrument_setTranspose(SynthInstrument* inst, float halfSteps)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_setTranspose", "inst");
        return;
    }
    inst->transpose = halfSteps;
}

int SynthInstrument_activeVoiceCount(SynthInstrument* inst)
{
    if (inst == nullptr) {
        qv_nullCheckFailed("SynthInstrument_activeVoiceCount", "inst");
        return 0;
    }
    SoundLockGuard lock;
    int count = 0;
    // Asks the synths themselves rather than inUse, which is cleared only during a render.
    for (int i = 0; i < inst->voiceCount; ++i) count += QVSynth_isPlaying(inst->voices[i].synth);
    return count;
}

int SynthInstrument_render(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    SynthInstrument* inst = reinterpret_cast<SynthInstrument*>(source);
    int result = 0;
    bool anyPlaying = false;
    for (int i = 0; i < inst->voiceCount; ++i) {
        SynthInstrumentVoice& v = inst->voices[i];
        if (v.inUse == 0) continue;
        QVSynth* s = v.synth;
        const float l = s->source.leftVolume, r = s->source.rightVolume;
        // The instrument's volume is multiplied in for this one call and the voice's own put back
        // afterwards; otherwise the product would shrink or grow with each block.
        s->source.leftVolume = l * inst->source.leftVolume;
        s->source.rightVolume = r * inst->source.rightVolume;
        result |= QVSynth_render(&s->source, left, right, frames) != 0;
        s->source.leftVolume = l;
        s->source.rightVolume = r;
        // Both conditions are needed: a synth that is not playing may still hold a note in
        // current, and freeing it then would let another note take its place.
        if ((s->source.flags & kSourcePlaying) == 0 && s->current.start == QV_SYNTH_NO_NOTE) {
            v.inUse = 0;
            v.note = 0.0f;
        } else {
            anyPlaying = true;
        }
    }
    // Completion is reported once, on the change from playing to silent. The flag is cleared
    // before the callback, so a note started inside the callback can set it again.
    if ((inst->source.flags & kSourcePlaying) != 0 && !anyPlaying) {
        inst->source.flags &= (uint8_t)~kSourcePlaying;
        if (inst->source.completionCallback != nullptr)
            inst->source.completionCallback(&inst->source, inst->source.completionUserdata);
    }
    return result;
}

}
