// Synth voice: note scheduling on the sound clock and chunked rendering.
// Game-thread calls take the sound lock; the render runs under it on the
// audio thread and allocates nothing.
#include "audio/synth.h"

#include <math.h>
#include <string.h>

#include "audio/channel.h"
#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "base/globals.h"
#include "platform/platform.h"

namespace {

// Serves two fields: in a note's start it means there is no note, in framesPlayed it means nothing
// is sounding. A note can therefore be set and still be waiting for its start.
constexpr uint32_t kNone = QV_SYNTH_NO_NOTE;
constexpr int kMinChunk = 16;

// Compares through the signed difference so that the 32-bit clock may wrap: t = 0xFFFFFFF0 and now
// = 0x10 differ by -32, so t counts as past. Holds while the two are less than 2^31 frames apart.
inline bool notLater(uint32_t t, uint32_t now) { return (int32_t)(t - now) <= 0; }

// Inverse of the conversion in QVSynth_playMIDINote: 440 Hz gives 105.376 - 36.376 = 69. Zero
// would give minus infinity, but QVSynth_playNote turns that frequency into a note-off first.
float midiNoteFor(float frequency) { return (float)(12.0 * log2((double)frequency) - 36.376316562); }

// A generator with its own dealloc must free its data there; otherwise data is taken as a single
// qv_malloc block. The function pointers stay, so a caller that keeps the synth has to install a
// new generator next.
void deallocGenerator(SynthGenerator* g)
{
    if (g->dealloc != nullptr)
        g->dealloc(g);
    else if (g->data != nullptr)
        qv_free(g->data);
    g->data = nullptr;
}

// Leaves out the envelope, which callers handle themselves. A signal plugged into two slots gets
// fn twice.
void eachModulator(QVSynth* s, void (*fn)(SynthSignal*, void*), void* arg)
{
    if (s->frequencyModulator != nullptr) fn(s->frequencyModulator, arg);
    if (s->amplitudeModulator != nullptr) fn(s->amplitudeModulator, arg);
    for (int i = 0; i < s->parameterModulatorCount; ++i)
        if (s->parameterModulators[i] != nullptr) fn(s->parameterModulators[i], arg);
}

struct NoteArgs {
    float frequency, velocity, length;
};

// The generator and the envelope get the pitch as a MIDI note, the modulators get the plain
// frequency.
void noteOn(QVSynth* s, const QVSynthNote& note)
{
    float midi = midiNoteFor(note.frequency);
    if (s->generator.noteOn != nullptr) s->generator.noteOn(&s->generator, midi, note.velocity, note.length);
    QVSynthEnvelope_noteOn(&s->envelope.signal, midi, note.velocity, note.length);
    NoteArgs a = {note.frequency, note.velocity, note.length};
    eachModulator(
        s,
        [](SynthSignal* m, void* p) {
            NoteArgs* n = static_cast<NoteArgs*>(p);
            SynthSignal_noteOn(m, n->frequency, n->velocity, n->length);
        },
        &a);
}

// frame is the offset in the block at which the note is let go. The flag keeps releasePoint in
// QVSynth_render from scheduling a second release for the same note.
void release(QVSynth* s, int frame)
{
    s->voiceFlags |= kSynthReleased;
    QVSynthEnvelope_noteOff(&s->envelope.signal, 0, frame);
    if (s->generator.release != nullptr) s->generator.release(&s->generator, 0);
    eachModulator(
        s, [](SynthSignal* m, void* p) { SynthSignal_noteOff(m, 0, *static_cast<int*>(p)); }, &frame);
}

// Setting framesPlayed to 0 is what turns a waiting note into a sounding one. The released flag
// has to go first, or the new note would never reach its own release point.
void startCurrent(QVSynth* s)
{
    s->framesPlayed = 0;
    s->voiceFlags &= (uint8_t)~kSynthReleased;
    noteOn(s, s->current);
}

// The value of a modulator for a chunk starting at frame p.
float valueAt(SynthSignal* m, int p)
{
    // A record describes one change per block. With changeFrame 100, a chunk starting at 64 gets
    // valueBefore and a chunk starting at 100 gets value.
    SynthSignalValue* v = SynthSignal_valueRecord(m);
    if (v->changeFrame > p) return v->valueBefore;
    return v->value;
}

void earliestChange(SynthSignal* m, int pos, int* end)
{
    if (m == nullptr) return;
    int32_t cf = SynthSignal_valueRecord(m)->changeFrame;
    // Pulls the chunk end back to the change, so one modulator value holds for the chunk. A change
    // exactly at pos is left out: valueAt already returns the new value there, and cutting there
    // would leave an empty chunk.
    if (cf > pos && cf < *end) *end = cf;
}

// trunc(2^octaves x frequency / rate x 2^32), saturating at UINT32_MAX; NaN
// and negatives give 0.
uint32_t stepFor(double octaves, double frequency)
{
    // A 32-bit phase that adds this step each frame wraps frequency times a second: 441 Hz at
    // 44100 Hz gives 0.01 x 2^32, truncated to 42949672. The checks below come before the cast
    // because converting an out-of-range double is undefined.
    double v = exp2(octaves) * frequency / (double)SoundLib_sampleRate * 4294967296.0;
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)v;
}

// What the spans of one block share. QVSynth_render fills in the inputs, and renderSpan reports
// back through the flags.
struct BlockState {
    int32_t* left;
    int32_t* right;
    int n;
    int blockFrames;  // for the smooth frequency ramp
    // Lifts the minimum chunk length for the block, so that frames around a release are cut
    // exactly.
    bool releaseInBlock;
    bool sounded;
    // Set when a chunk was skipped at zero gain. It keeps a voice without an envelope alive, since
    // the generator had no chance to show that it still has sound.
    bool silentChunk;
    bool anyChunk;
    float fmStart, fmEnd;  // smooth frequency modulation across the block
    bool fmSmooth;
};

// Renders the chunks of [pos, end) of the current note.
void renderSpan(QVSynth* s, BlockState& b, int pos, int end)
{
    const double rate = (double)SoundLib_sampleRate;
    while (pos < end) {
        int chunkEnd = end;
        earliestChange(s->frequencyModulator, pos, &chunkEnd);
        earliestChange(s->amplitudeModulator, pos, &chunkEnd);
        for (int i = 0; i < s->parameterModulatorCount; ++i) earliestChange(s->parameterModulators[i], pos, &chunkEnd);
        const bool envelopeInUse = (s->voiceFlags & kSynthEnvelopeInUse) != 0;
        bool corner = false;
        float cornerLevel = 0.0f;
        if (envelopeInUse) {
            float lvl = 0.0f;
            // A result of 0 or more is the time in seconds to the next envelope corner, with the
            // level there in lvl. Ending the chunk on the corner lets the straight gain ramp
            // follow the envelope's bend: 0.01 s at 44100 Hz puts it 441 frames on.
            float dt = QVSynthEnvelope_nextEvent(&s->envelope, (float)((double)s->framesPlayed / rate), &lvl);
            if (dt >= 0.0f) {
                int64_t at = pos + (int64_t)llround((double)dt * rate);
                if (at > pos && at <= chunkEnd) {
                    chunkEnd = (int)at;
                    corner = true;
                    cornerLevel = lvl;
                }
            }
        }
        // Keeps close events from splitting the block into tiny chunks. At pos 100 with a change
        // at 105, the chunk runs to 116 when the span is long enough, and the new value is picked
        // up there, up to 15 frames late.
        if (chunkEnd - pos < kMinChunk && !b.releaseInBlock) {
            int longer = pos + kMinChunk;
            chunkEnd = longer < b.n ? longer : b.n;
            if (chunkEnd > end) chunkEnd = end;  // never across a note start
            if (chunkEnd <= pos) chunkEnd = end;
        }
        const int frames = chunkEnd - pos;
        // Counted before the level is worked out, because the gain wanted is the one at the end of
        // the chunk; the corner search above needed the time at its start.
        s->framesPlayed += (uint32_t)frames;
        float level;
        if (corner)
            level = cornerLevel;
        else if (envelopeInUse)
            level = QVSynthEnvelope_valueAtTime(&s->envelope, (float)((double)s->framesPlayed / rate));
        else
            level = s->envelope.peak;
        if (s->amplitudeModulator != nullptr) level *= valueAt(s->amplitudeModulator, pos);
        const int32_t gl = qv_gainFromFloat(level * s->source.leftVolume);
        const int32_t gr = qv_gainFromFloat(level * s->source.rightVolume);
        b.anyChunk = true;
        // Nothing can be heard when the gain is zero at both ends, so the generator is not called
        // and its state does not move. A fade from or to zero has one non-zero gain and is still
        // rendered.
        if (s->lastLeftGain == 0 && s->lastRightGain == 0 && gl == 0 && gr == 0) {
            b.silentChunk = true;
        } else if (s->generator.render != nullptr) {
            double f = (double)s->current.frequency;
            // The cap applies to the note's own frequency; transpose and modulation come in
            // afterwards and can still raise the step beyond it.
            if (qvxversion > 20399 && SynthGenerator_isNoise(&s->generator) && f > 2756.0) f = 2756.0;
            // Half steps become octaves, the unit stepFor takes; a modulator value is added in
            // octaves too, so 1.0 doubles the frequency.
            const double base = (double)s->transpose / 12.0;
            double startOct, endOct;
            if (b.fmSmooth) {
                // Position in the block picks the point on the ramp: from 0 to 1 octave over 256
                // frames, a chunk from 64 to 128 goes from 0.25 to 0.5. Neighbouring chunks meet
                // at the same value.
                startOct = base + b.fmStart + (double)(b.fmEnd - b.fmStart) * pos / b.blockFrames;
                endOct = base + b.fmStart + (double)(b.fmEnd - b.fmStart) * chunkEnd / b.blockFrames;
            } else {
                startOct = endOct = base + (s->frequencyModulator != nullptr ? valueAt(s->frequencyModulator, pos) : 0.0);
            }
            const uint32_t step = stepFor(startOct, f);
            int32_t change = 0;
            if (endOct != startOct) {
                // Widened to 64 bits because the end step may be below the start: 1000 down to 900
                // over 50 frames gives -2 per frame.
                int64_t d = ((int64_t)stepFor(endOct, f) - (int64_t)step) / frames;
                change = (int32_t)d;
            }
            // The old and new gains go in together so that the generator can ramp between them. A
            // mono render passes no right buffer.
            int r = s->generator.render(&s->generator, b.left + pos, b.right != nullptr ? b.right + pos : nullptr,
                                        frames, step, change, s->lastLeftGain, gl, s->lastRightGain, gr);
            if (r != 0) b.sounded = true;
        }
        // Kept across blocks and notes, so a retriggered note ramps from the level last reached
        // instead of jumping.
        s->lastLeftGain = gl;
        s->lastRightGain = gr;
        pos = chunkEnd;
    }
}

// Advances every signal by the whole block at once; renderSpan then finds the moment of a change
// in the value records. Generator parameters are different: they are set once per block, to the
// value after the change.
void stepModulators(QVSynth* s, int n)
{
    SynthSignal_step(&s->envelope.signal, n);
    if (s->frequencyModulator != nullptr) SynthSignal_step(s->frequencyModulator, n);
    if (s->amplitudeModulator != nullptr) SynthSignal_step(s->amplitudeModulator, n);
    for (int i = 0; i < s->parameterModulatorCount; ++i) {
        SynthSignal* m = s->parameterModulators[i];
        if (m == nullptr) continue;
        SynthSignal_step(m, n);
        if (s->generator.setParameter != nullptr)
            s->generator.setParameter(&s->generator, i, SynthSignal_valueRecord(m)->value);
    }
}

// Runs in two settings: from the render, where the audio thread holds the sound lock, and from
// QVSynth_stop, in the caller's thread after the lock is released.
void finishCompletion(QVSynth* s)
{
    if (s->source.completionCallback != nullptr) s->source.completionCallback(&s->source, s->source.completionUserdata);
}

}  // namespace

extern "C" {

// Wipes the record without freeing anything, so it is for new memory or a synth already
// deinitialised; on a live one the generator data and the modulator array would leak. The caller
// starts with one reference, a triangle wave and no note.
void QVSynth_init(QVSynth* synth)
{
    if (synth == nullptr) return;
    memset(synth, 0, sizeof *synth);
    SoundSource_init(&synth->source, QVSynth_render, [](SoundSource* src) { QVSynth_deinit((QVSynth*)src); });
    QVSynthEnvelope_initWithADSR(&synth->envelope, 0.0f, 0.0f, 1.0f, 0.005f);
    synth->voiceFlags = kSynthEnvelopeInUse;
    synth->generator.synth = synth;
    SynthGenerator_setTriangle(&synth->generator);
    synth->framesPlayed = kNone;
    synth->current.start = kNone;
    synth->queued.start = kNone;
}

// Frees what the record holds but not the record, which SoundSource_release frees afterwards. The
// modulator array goes, the signals in it are left alone. Nothing here unlinks the source, so it
// must already be out of its channel.
void QVSynth_deinit(QVSynth* synth)
{
    if (synth == nullptr) return;
    SoundLockGuard lock;
    qv_free(synth->parameterModulators);
    synth->parameterModulators = nullptr;
    synth->parameterModulatorCount = 0;
    deallocGenerator(&synth->generator);
}

// Initialises synth first, so the two must be different records and synth must hold nothing that
// needs freeing. The modulator signals end up shared by both; notes are not carried over, and the
// copy starts out idle.
void QVSynth_copy(QVSynth* synth, QVSynth* source)
{
    if (synth == nullptr || source == nullptr) return;
    QVSynth_init(synth);
    SoundLockGuard lock;
    synth->source.leftVolume = source->source.leftVolume;
    synth->source.rightVolume = source->source.rightVolume;
    synth->envelope = source->envelope;
    synth->voiceFlags = source->voiceFlags & kSynthEnvelopeInUse;
    synth->frequencyModulator = source->frequencyModulator;
    synth->amplitudeModulator = source->amplitudeModulator;
    SynthSignal_setWanted(synth->frequencyModulator);
    SynthSignal_setWanted(synth->amplitudeModulator);
    if (source->parameterModulatorCount > 0) {
        size_t bytes = sizeof(SynthSignal*) * (size_t)source->parameterModulatorCount;
        // When memory runs out the copy goes on without parameter modulators; the array and its
        // count are set together, so loops over the count stay in bounds.
        synth->parameterModulators = static_cast<SynthSignal**>(qv_malloc(bytes));
        if (synth->parameterModulators != nullptr) {
            memcpy(synth->parameterModulators, source->parameterModulators, bytes);
            synth->parameterModulatorCount = source->parameterModulatorCount;
            for (int i = 0; i < synth->parameterModulatorCount; ++i) SynthSignal_setWanted(synth->parameterModulators[i]);
        }
    }
    deallocGenerator(&synth->generator);
    synth->generator = source->generator;
    synth->generator.synth = synth;
    // The struct assignment also copied the data pointer. It is cleared so that two synths never
    // free the same block, and the generator's copy function, if there is one, has to supply the
    // new synth's own data.
    synth->generator.data = nullptr;
    if (source->generator.copy != nullptr) source->generator.copy(&source->generator, &synth->generator);
    if (source->source.flags & kSourceStereo) synth->source.flags |= kSourceStereo;
}

void QVSynth_setWaveform(QVSynth* synth, int waveform)
{
    // The range check is what lets the default case below stand for the last waveform.
    if (synth == nullptr || waveform < kWaveformSquare || waveform > kWaveformPOVosim) return;
    SoundLockGuard lock;
    deallocGenerator(&synth->generator);
    SynthGenerator* g = &synth->generator;
    g->synth = synth;
    switch (waveform) {
    case kWaveformSquare: SynthGenerator_setSquare(g); break;
    case kWaveformTriangle: SynthGenerator_setTriangle(g); break;
    case kWaveformSine: SynthGenerator_setSine(g); break;
    case kWaveformNoise: SynthGenerator_setNoise(g); break;
    case kWaveformSawtooth: SynthGenerator_setSawtooth(g); break;
    case kWaveformPOPhase: SynthGenerator_setPhaseDistortion(g); break;
    case kWaveformPODigital: SynthGenerator_setDigital(g); break;
    default: SynthGenerator_setVosim(g); break;
    }
    // These waveforms are rendered as mono. The envelope is switched on because without it a note
    // ends only once the generator stops sounding.
    synth->source.flags &= (uint8_t)~kSourceStereo;
    synth->voiceFlags |= kSynthEnvelopeInUse;
}

// Takes over data: it is freed through dealloc, or by qv_free when dealloc is null. The stereo
// flag and the use of the envelope stay as the previous generator left them.
void QVSynth_setGenerator(QVSynth* synth, int parameterCount, SynthRenderFunc render, SynthNoteOnFunc noteOn,
                          SynthReleaseFunc release, SynthSetParameterFunc setParameter, SynthDeallocFunc dealloc,
                          SynthCopyFunc copy, void* data)
{
    if (synth == nullptr) return;
    SoundLockGuard lock;
    deallocGenerator(&synth->generator);
    SynthGenerator* g = &synth->generator;
    memset(g, 0, sizeof *g);
    g->synth = synth;
    g->render = render;
    g->noteOn = noteOn;
    g->release = release;
    g->setParameter = setParameter;
    g->dealloc = dealloc;
    g->copy = copy;
    g->parameterCount = parameterCount;
    g->data = data;
}

void QVSynth_setSample(QVSynth* synth, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd)
{
    if (synth == nullptr || sample == nullptr) return;
    // Built aside and swapped in only on success, so a sample that is refused leaves the current
    // generator untouched and still playing. The old data is freed under the lock, when no render
    // can be using it.
    SynthGenerator fresh;
    memset(&fresh, 0, sizeof fresh);
    fresh.synth = synth;
    int envelopeInUse = 0, stereo = 0;
    if (!SynthGenerator_setSample(&fresh, sample, sustainStart, sustainEnd, &envelopeInUse, &stereo)) return;
    SoundLockGuard lock;
    deallocGenerator(&synth->generator);
    synth->generator = fresh;
    // The sample generator decides whether the envelope shapes the sound. If not, the voice ends
    // by itself in the first block where the generator has nothing left to add.
    if (envelopeInUse)
        synth->voiceFlags |= kSynthEnvelopeInUse;
    else
        synth->voiceFlags &= (uint8_t)~kSynthEnvelopeInUse;
    if (stereo)
        synth->source.flags |= kSourceStereo;
    else
        synth->source.flags &= (uint8_t)~kSourceStereo;
}

// Works like QVSynth_setSample, with 0 meaning that nothing changed, but always uses the envelope
// and renders mono.
int QVSynth_setWavetable(QVSynth* synth, AudioSample* sample, int log2size, int columns, int rows)
{
    if (synth == nullptr || sample == nullptr) return 0;
    SynthGenerator fresh;
    memset(&fresh, 0, sizeof fresh);
    fresh.synth = synth;
    if (!SynthGenerator_setWavetable(&fresh, sample, log2size, columns, rows)) return 0;
    SoundLockGuard lock;
    deallocGenerator(&synth->generator);
    synth->generator = fresh;
    synth->voiceFlags |= kSynthEnvelopeInUse;
    synth->source.flags &= (uint8_t)~kSourceStereo;
    return 1;
}

void QVSynth_setAttackTime(QVSynth* synth, float seconds)
{
    if (synth == nullptr) return;
    QVSynthEnvelope_setAttack(&synth->envelope, seconds);
    // Like the other three envelope setters, this puts the envelope back in use after
    // QVSynth_clearEnvelope.
    synth->voiceFlags |= kSynthEnvelopeInUse;
}

void QVSynth_setDecayTime(QVSynth* synth, float seconds)
{
    if (synth == nullptr) return;
    QVSynthEnvelope_setDecay(&synth->envelope, seconds);
    synth->voiceFlags |= kSynthEnvelopeInUse;
}

void QVSynth_setSustainLevel(QVSynth* synth, float level)
{
    if (synth == nullptr) return;
    QVSynthEnvelope_setSustain(&synth->envelope, level);
    synth->voiceFlags |= kSynthEnvelopeInUse;
}

void QVSynth_setReleaseTime(QVSynth* synth, float seconds)
{
    if (synth == nullptr) return;
    // Even a release time of 0 becomes 5 ms, so a released note fades instead of breaking off.
    QVSynthEnvelope_setRelease(&synth->envelope, seconds < 0.005f ? 0.005f : seconds);
    synth->voiceFlags |= kSynthEnvelopeInUse;
}

// Restores the times and levels that QVSynth_init sets, but with the envelope out of use: the
// level then stays at the envelope's peak.
void QVSynth_clearEnvelope(QVSynth* synth)
{
    if (synth == nullptr) return;
    SoundLockGuard lock;
    synth->envelope.attack = 0.0f;
    synth->envelope.decay = 0.0f;
    synth->envelope.sustain = 1.0f;
    synth->envelope.release = 0.005f;
    synth->voiceFlags &= (uint8_t)~kSynthEnvelopeInUse;
}

QVSynthEnvelope* QVSynth_getEnvelope(QVSynth* synth) { return synth != nullptr ? &synth->envelope : nullptr; }

void QVSynth_setFrequencyModulator(QVSynth* synth, SynthSignal* signal)
{
    if (synth == nullptr) return;
    // The render tests this pointer and then reads through it several times in a block, so it must
    // not change in between.
    SoundLockGuard lock;
    synth->frequencyModulator = signal;
    SynthSignal_setWanted(signal);
}

void QVSynth_setAmplitudeModulator(QVSynth* synth, SynthSignal* signal)
{
    if (synth == nullptr) return;
    SoundLockGuard lock;
    synth->amplitudeModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* QVSynth_getFrequencyModulator(QVSynth* synth)
{
    return synth != nullptr ? synth->frequencyModulator : nullptr;
}

SynthSignal* QVSynth_getAmplitudeModulator(QVSynth* synth)
{
    return synth != nullptr ? synth->amplitudeModulator : nullptr;
}

// A null signal empties its slot and never shrinks the array. An index past the end grows it: with
// 2 slots, index 5 gives 6, and slots 2 to 4 stay null.
void QVSynth_setParameterModulator(QVSynth* synth, int index, SynthSignal* signal)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("QVSynth_setParameterModulator", "s");
        return;
    }
    if (index < 0) return;
    if (signal == nullptr) {
        SoundLockGuard lock;
        if (index < synth->parameterModulatorCount) synth->parameterModulators[index] = nullptr;
        return;
    }
    if (index >= synth->parameterModulatorCount) {
        if (index >= 0x10000) return;  // far beyond any generator's parameters
        // Grown on the game thread; the render sees the old array or the new one.
        size_t count = (size_t)index + 1;
        SynthSignal** grown = static_cast<SynthSignal**>(qv_calloc(count, sizeof(SynthSignal*)));
        if (grown == nullptr) return;
        // Carries the old array out of the locked scope, so the audio thread does not wait while
        // it is freed.
        SynthSignal** old;
        {
            SoundLockGuard lock;
            if (synth->parameterModulatorCount > 0)
                memcpy(grown, synth->parameterModulators, sizeof(SynthSignal*) * (size_t)synth->parameterModulatorCount);
            old = synth->parameterModulators;
            grown[index] = signal;
            synth->parameterModulators = grown;
            synth->parameterModulatorCount = (int)count;
            SynthSignal_setWanted(signal);
        }
        qv_free(old);
        return;
    }
    SoundLockGuard lock;
    synth->parameterModulators[index] = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* QVSynth_getParameterModulator(QVSynth* synth, int index)
{
    if (synth == nullptr || index < 0 || index >= synth->parameterModulatorCount) return nullptr;
    return synth->parameterModulators[index];
}

int QVSynth_getParameterCount(QVSynth* synth) { return synth != nullptr ? synth->generator.parameterCount : 0; }

// Returns 0 when the generator takes no parameters. A modulator on the same index overwrites the
// value at the next block.
int QVSynth_setParameter(QVSynth* synth, int parameter, float value)
{
    if (synth == nullptr || synth->generator.setParameter == nullptr) return 0;
    SoundLockGuard lock;
    return synth->generator.setParameter(&synth->generator, parameter, value);
}

// Read again for each chunk, so a change also bends a note that is already sounding.
void QVSynth_setTranspose(QVSynth* synth, float halfSteps)
{
    if (synth == nullptr) return;
    synth->transpose = halfSteps;
}

// A note that is due starts here and drops any queued one. A later note waits in current if that
// is free, otherwise in queued, where it replaces the one before: there is room for a single
// follower.
void QVSynth_playNote(QVSynth* synth, float frequency, float velocity, float length, uint32_t when)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("QVSynth_playNote", "c");
        return;
    }
    if (frequency == 0.0f) {
        QVSynth_noteOff(synth, when);
        return;
    }
    // Joining the channel before the playing flag is set is harmless: the render returns at once
    // for a voice that is not playing.
    if ((synth->source.flags & kSourceInChannel) == 0) SoundLib_addSource(&synth->source);
    SoundLockGuard lock;
    if (synth->framesPlayed == kNone) synth->generator.p1 = 0;
    synth->source.flags |= kSourcePlaying;
    synth->voiceFlags &= (uint8_t)~kSynthReleased;
    QVSynthNote note = {when, length, velocity, frequency};
    const uint32_t now = SoundLib_getTime();
    if (notLater(when, now)) {
        synth->current = note;
        synth->queued.start = kNone;
        startCurrent(synth);
    } else if (synth->current.start != kNone) {
        synth->queued = note;
    } else {
        synth->current = note;
    }
}

void QVSynth_playMIDINote(QVSynth* synth, float note, float velocity, float length, uint32_t when)
{
    QVSynth_playNote(synth, (float)(440.0 * exp2(((double)note - 69.0) / 12.0)), velocity, length, when);
}

// Shortens the note instead of releasing it; the render does the release when framesPlayed reaches
// the length. With 4410 frames played at 44100 Hz and when 4410 frames ahead, the length becomes
// 0.2 s.
void QVSynth_noteOff(QVSynth* synth, uint32_t when)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("QVSynth_noteOff", "c");
        return;
    }
    SoundLockGuard lock;
    // No note is sounding, so there is no length to cut. A queued note moves up in place of the
    // waiting one; without a queued note, the waiting one stays.
    if (synth->framesPlayed == kNone) {
        if (synth->queued.start != kNone) {
            synth->current = synth->queued;
            synth->queued.start = kNone;
        }
        return;
    }
    const uint32_t now = SoundLib_getTime();
    const double rate = (double)SoundLib_sampleRate;
    if (!notLater(when, now))
        synth->current.length = (float)(((double)(when - now) + (double)synth->framesPlayed) / rate);
    else
        synth->current.length = (float)((double)synth->framesPlayed / rate);
}

// Cuts the sound at once, with no release phase. The completion callback runs only if the voice
// was playing, so a second stop does not call it again.
void QVSynth_stop(QVSynth* synth)
{
    if (synth == nullptr) {
        qv_nullCheckFailed("QVSynth_stop", "c");
        return;
    }
    bool wasPlaying;
    {
        SoundLockGuard lock;
        synth->current.start = kNone;
        synth->queued.start = kNone;
        synth->framesPlayed = kNone;
        wasPlaying = (synth->source.flags & kSourcePlaying) != 0;
        synth->source.flags &= (uint8_t)~kSourcePlaying;
    }
    if (wasPlaying) finishCompletion(synth);
}

// Tells whether a note is sounding. One still waiting for its start gives 0 here, while
// SoundSource_isPlaying already gives 1.
int QVSynth_isPlaying(QVSynth* synth) { return synth != nullptr && synth->framesPlayed != kNone ? 1 : 0; }

// Order matters: settle which note plays and from which frame, apply a release due there, step the
// modulators, render the spans, then decide whether the voice has ended.
int QVSynth_render(SoundSource* source, int32_t* left, int32_t* right, int frames)
{
    QVSynth* s = reinterpret_cast<QVSynth*>(source);
    if ((s->source.flags & kSourcePlaying) == 0 || frames <= 0) return 0;
    const uint32_t T = SoundLib_getTime();
    const int n = frames;
    const double rate = (double)SoundLib_sampleRate;

    // A follower that is due at the start of the block takes over even if the current note is
    // still sounding.
    if (s->queued.start != kNone && notLater(s->queued.start, T)) {
        s->current = s->queued;
        s->queued.start = kNone;
        startCurrent(s);
    }
    int pos = 0;
    if (s->framesPlayed == kNone) {
        if (s->current.start == kNone) {
            // Playing with nothing to play: the voice ends here.
            s->source.flags &= (uint8_t)~kSourcePlaying;
            finishCompletion(s);
            return 0;
        }
        // With T = 1000 and 256 frames, a start at 1100 begins at frame 100 of this block, while a
        // start at 1300 is 300 frames off and waits for a later one.
        const uint32_t offset = s->current.start - T;
        if (!notLater(s->current.start, T) && offset >= (uint32_t)n) return 0;
        pos = notLater(s->current.start, T) ? 0 : (int)offset;
        startCurrent(s);
    }

    BlockState b;
    b.left = left;
    b.right = right;
    b.n = n;
    b.blockFrames = n;
    b.sounded = b.silentChunk = b.anyChunk = false;
    b.releaseInBlock = false;
    b.fmSmooth = false;
    b.fmStart = b.fmEnd = 0.0f;

    // Release point of the current note.
    auto releasePoint = [&](int from) -> int {
        // Returns the release frame in this block, or -1 for none. A negative length holds the
        // note until a note-off. At 44100 Hz, 0.5 s is 22050 frames: with 22000 played, the
        // release falls 50 frames after from.
        if (s->current.length < 0.0f || (s->voiceFlags & kSynthReleased) != 0) return -1;
        // Rounded: a length that a note-off computed from a frame count
        // truncates to one frame early.
        int64_t r = qv_truncToInt64d(nearbyint((double)s->current.length * rate)) - (int64_t)s->framesPlayed;
        if (r <= 0) return from;
        return from + r < n ? (int)(from + r) : -1;
    };
    int releaseAt = releasePoint(pos);
    // Done before stepModulators, so that the envelope and the modulators take the note-off into
    // account when they advance through this block.
    if (releaseAt == pos) {
        release(s, pos);
        releaseAt = -1;
    }
    b.releaseInBlock = releaseAt >= 0;

    stepModulators(s, n);
    if (s->frequencyModulator != nullptr &&
        (SynthSignal_valueRecord(s->frequencyModulator)->flags & kSignalSmooth) != 0) {
        b.fmSmooth = true;
        // The ramp starts where the last block's ended, which keeps the pitch from stepping at
        // block borders.
        b.fmStart = s->lastFrequencyModulatorValue;
        b.fmEnd = SynthSignal_valueRecord(s->frequencyModulator)->value;
        s->lastFrequencyModulatorValue = b.fmEnd;
    }

    // Each pass renders up to the nearest event and then handles it. In 256 frames with a release
    // at 100 and a follower at 180, the spans are 0 to 100, 100 to 180 and 180 to 256.
    while (pos < n) {
        int end = n;
        int queuedAt = -1;
        if (s->queued.start != kNone) {
            uint32_t off = s->queued.start - T;
            // A follower whose start lies before pos, possible when the current note itself began
            // inside this block, starts at pos instead of going back.
            if (off < (uint32_t)n) queuedAt = (int)off > pos ? (int)off : pos;
        }
        if (queuedAt >= 0 && queuedAt < end) end = queuedAt;
        if (releaseAt >= 0 && releaseAt < end) end = releaseAt;
        renderSpan(s, b, pos, end);
        pos = end;
        // When both events share a frame, the old note is released before the new one starts; the
        // other way round, the release would hit the new note.
        if (pos == releaseAt) {
            if ((s->voiceFlags & kSynthReleased) == 0) release(s, pos);
            releaseAt = -1;
        }
        if (pos == queuedAt) {
            s->current = s->queued;
            s->queued.start = kNone;
            startCurrent(s);
            releaseAt = releasePoint(pos);
            if (releaseAt == pos) {
                release(s, pos);
                releaseAt = -1;
            }
            if (releaseAt >= 0) b.releaseInBlock = true;
        }
    }

    const bool envelopeInUse = (s->voiceFlags & kSynthEnvelopeInUse) != 0;
    // The envelope marks its end with a time of -1. Without it, a note ends after a block in which
    // the generator added nothing and no chunk was skipped as silent.
    const bool ended = envelopeInUse ? s->envelope.time == -1.0f : (!b.sounded && !b.silentChunk);
    if (ended) {
        s->framesPlayed = kNone;
        s->current.start = kNone;
        s->envelope.time = -1.0f;
        // A follower still queued here starts after this block. It becomes the waiting note, and
        // the voice keeps its playing flag.
        if (s->queued.start != kNone) {
            s->current = s->queued;
            s->queued.start = kNone;
        } else {
            // A note that ran out by itself has had no note-off yet, so the generator and
            // modulators get it now, at the end of the block.
            if ((s->voiceFlags & kSynthReleased) == 0) release(s, n);
            s->source.flags &= (uint8_t)~kSourcePlaying;
        }
    }
    // The callback runs inside the render, so it must not allocate.
    if ((s->source.flags & kSourcePlaying) == 0) finishCompletion(s);
    return b.sounded ? 1 : 0;
}

}
