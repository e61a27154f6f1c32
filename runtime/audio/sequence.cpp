// Tracks and sequences. The game thread edits them, taking the sound lock
// for each change (arrays grow outside the lock and are swapped in under
// it); the audio thread steps them under the same lock and allocates
// nothing.
#include "audio/sequence.h"

#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "base/globals.h"
#include "platform/platform.h"

namespace {

// The first frame of a step at a tempo.
int64_t frameOf(uint64_t step, float tempo)
{
    // The fraction is dropped, so a step begins on the whole frame at or just before its exact
    // time. At 44100 frames a second and tempo 16, step 3 falls on 8268.75 and begins on frame
    // 8268. The tempo must not be zero.
    return qv_truncToInt64d((double)SoundLib_sampleRate * (double)step / (double)tempo);
}

// Seek arithmetic runs in 64 bits and may end below zero, for instance with a negative frame
// offset near the start. Such a time becomes 0 instead of wrapping round to a huge one.
uint32_t clampToU32(int64_t v)
{
    if (v < 0) return 0;
    if (v > (int64_t)UINT32_MAX) return UINT32_MAX;
    return (uint32_t)v;
}

int clampToInt(int64_t v)
{
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return (int)v;
}

// Reports an empty slot, except on the audio thread (the report logs).
void reportMissing(const char* function, const char* argument)
{
    if (!SoundLib_isRendering()) qv_nullCheckFailed(function, argument);
}

// Index of the first note whose step is not below step (first) or above it.
int lowerBound(const SequenceTrack* t, uint32_t step)
{
    // Binary search over notes kept sorted by step; the answer lies in [lo, hi] throughout. With
    // steps 0, 4, 4, 8, looking for 4 gives index 1 and looking for 9 gives noteCount, so callers
    // must check the index before reading a note.
    int lo = 0, hi = t->noteCount;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (t->notes[mid].step < step)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Differs from lowerBound only in passing over equal steps: with steps 0, 4, 4, 8, looking for 4
// gives index 3. Inserting there puts a new note behind those already on its step.
int upperBound(const SequenceTrack* t, uint32_t step)
{
    int lo = 0, hi = t->noteCount;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (t->notes[mid].step <= step)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The sum is made in 64 bits so that a late step plus a long length cannot wrap. An end that
// reaches QV_TRACK_LENGTH_STALE is held one below it, so a real length is never taken for the
// stale marker.
uint32_t noteEnd(const SequenceNote& n)
{
    uint64_t end = (uint64_t)n.step + n.length;
    return end >= QV_TRACK_LENGTH_STALE ? QV_TRACK_LENGTH_STALE - 1 : (uint32_t)end;
}

// Appends a signal to the track's list (capacity doubles); 0 when out of memory.
int appendSignal(SequenceTrack* t, ControlSignal* signal)
{
    ControlSignal** grown = nullptr;
    int capacity = t->controlSignalCapacity;
    // Memory is obtained before the lock is taken, so the audio thread does not wait on the
    // allocator. If that fails the list is unchanged, and the caller still has to deal with its
    // reference to the signal.
    if (t->controlSignalCount == capacity) {
        capacity = capacity < 8 ? 8 : capacity * 2;
        grown = static_cast<ControlSignal**>(qv_malloc(sizeof(ControlSignal*) * (size_t)capacity));
        if (grown == nullptr) return 0;
    }
    ControlSignal** old = nullptr;
    {
        SoundLockGuard lock;
        if (grown != nullptr) {
            if (t->controlSignalCount > 0)
                memcpy(grown, t->controlSignals, sizeof(ControlSignal*) * (size_t)t->controlSignalCount);
            old = t->controlSignals;
            t->controlSignals = grown;
            t->controlSignalCapacity = capacity;
        }
        // The count rises in the same locked section that swaps the array, so the audio thread
        // sees either the old list or the complete new one.
        t->controlSignals[t->controlSignalCount++] = signal;
    }
    // The old array is freed only after the swap, when no locked reader can still be using it;
    // without growth this is null.
    qv_free(old);
    return 1;
}

// The caller owns the new signal and must either store it in a track or release it.
ControlSignal* newSignal(int controller)
{
    ControlSignal* s = static_cast<ControlSignal*>(qv_calloc(1, sizeof(ControlSignal)));
    if (s != nullptr) ControlSignal_init(s, controller);
    return s;
}

// Positions every track and the time; the caller holds the sound lock.
void positionSequence(SoundSequence* seq, uint32_t step, int64_t frameOffset)
{
    // The step and offset go to the control signals as ints, so both are clamped first; the note
    // search below uses the full unsigned step.
    for (int i = 0; i < seq->trackCount; ++i) {
        SequenceTrack* t = seq->tracks[i];
        if (t == nullptr) {
            reportMissing("SequenceTrack_setStep", "track");
            continue;
        }
        const int s = step > (uint32_t)INT32_MAX ? INT32_MAX : (int)step;
        const int o = clampToInt(frameOffset);
        for (int k = 0; k < t->controlSignalCount; ++k) {
            if (t->controlSignals[k] == nullptr) {
                reportMissing("ControlSignal_setStep", "control");
                continue;
            }
            ControlSignal_setStep(t->controlSignals[k], s, o, seq->tempo);
        }
        if (t->pitchBendSignal != nullptr) ControlSignal_setStep(t->pitchBendSignal, s, o, seq->tempo);
        // Notes exactly on the step count as still to be played, since the search finds the first
        // note not below it.
        t->playPosition = lowerBound(t, step);
    }
    // The sequence time is the step's first frame plus the offset, so later block stepping carries
    // on from the same place as the signals and play positions set above.
    seq->time = clampToU32(frameOffset + frameOf(step, seq->tempo));
}

uint32_t stepFromInt(int step) { return step < 0 ? 0u : (uint32_t)step; }

// SoundLib reaches sequences through these function pointers. Each sequence init installs the same
// set again, which changes nothing after the first time.
void installHooks()
{
    SoundLibHooks h = {};
    h.sequenceStep = SoundSequence_step;
    h.sequenceGetTime = SoundSequence_getTime;
    h.sequenceSetTime = SoundSequence_setTime;
    SoundLib_setHooks(&h);
}

}  // namespace

extern "C" {

// --- Tracks -----------------------------------------------------------------

void SequenceTrack_init(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_init", "track");
        return;
    }
    // Wipes the record without releasing anything, so it must not be used on a track that still
    // holds notes, signals or an instrument. The creator owns the first reference.
    memset(track, 0, sizeof *track);
    track->refCount = 1;
    // The pitch-bend range a MIDI player assumes until registered parameter
    // 0 says otherwise.
    track->pitchBendRange = 2.0f;
}

// Everything the track owns is detached under the lock and released after it, so the audio thread
// finds an empty track rather than freed arrays. The reference count is left alone.
void SequenceTrack_deinit(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_deinit", "track");
        return;
    }
    SynthInstrument* instrument;
    SequenceNote* notes;
    ControlSignal** signals;
    int signalCount;
    ControlSignal* bend;
    {
        SoundLockGuard lock;
        instrument = track->instrument;
        notes = track->notes;
        signals = track->controlSignals;
        signalCount = track->controlSignalCount;
        bend = track->pitchBendSignal;
        track->instrument = nullptr;
        track->notes = nullptr;
        track->noteCount = track->noteCapacity = 0;
        track->length = 0;
        track->controlSignals = nullptr;
        track->controlSignalCount = track->controlSignalCapacity = 0;
        track->pitchBendSignal = nullptr;
        track->playPosition = 0;
    }
    for (int i = 0; i < signalCount; ++i)
        if (signals[i] != nullptr) ControlSignal_release(signals[i]);
    qv_free(signals);
    if (bend != nullptr) ControlSignal_release(bend);
    qv_free(notes);
    if (instrument != nullptr) SoundSource_release(&instrument->source);
}

SequenceTrack* SequenceTrack_retain(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_retain", "track");
        return nullptr;
    }
    ++track->refCount;
    return track;
}

// The last release also frees the record itself, so a counted track must have been allocated with
// the qv allocator, as SoundSequence_addTrack does.
void SequenceTrack_release(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_release", "track");
        return;
    }
    if (--track->refCount > 0) return;
    SequenceTrack_deinit(track);
    qv_free(track);
}

// The new instrument is retained before the old one is released, so setting the same instrument
// again cannot drop its last reference. It also takes on the track's pitch-bend range. Null leaves
// the track without an instrument.
void SequenceTrack_setInstrument(SequenceTrack* track, SynthInstrument* instrument)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_setInstrument", "track");
        return;
    }
    SynthInstrument* old;
    {
        SoundLockGuard lock;
        old = track->instrument;
        if (instrument != nullptr) {
            SoundSource_retain(&instrument->source);
            SynthInstrument_setPitchBendRange(instrument, track->pitchBendRange);
        }
        track->instrument = instrument;
    }
    if (old != nullptr) SoundSource_release(&old->source);
}

// The pointer is borrowed: the track keeps its own reference, and a caller who needs the
// instrument for longer must retain it.
SynthInstrument* SequenceTrack_getInstrument(SequenceTrack* track)
{
    return track != nullptr ? track->instrument : nullptr;
}

// Keeps the notes sorted by step, which the searches and the block stepping depend on. Notes on
// the same step stay in the order they were added. When memory runs out the note is dropped
// silently.
void SequenceTrack_addNoteEvent(SequenceTrack* track, uint32_t step, uint32_t length, float note, float velocity)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_addNoteEvent", "track");
        return;
    }
    // Written as a negated test so that NaN also becomes 0. A velocity of 0 is kept as an event
    // and later sent as a note-off.
    if (!(velocity > 0.0f)) velocity = 0.0f;
    if (velocity > 1.0f) velocity = 1.0f;
    SequenceTrack* t = track;
    // Adding in step order, the usual case when a song is loaded, appends without a search.
    const int at = t->noteCount == 0 || t->notes[t->noteCount - 1].step <= step ? t->noteCount : upperBound(t, step);

    SequenceNote* grown = nullptr;
    int capacity = t->noteCapacity;
    if (t->noteCount == t->noteCapacity) {
        if (t->noteCapacity > INT32_MAX - 128) return;
        capacity = t->noteCapacity + 128;
        grown = static_cast<SequenceNote*>(qv_malloc(sizeof(SequenceNote) * (size_t)capacity));
        if (grown == nullptr) return;
    }
    SequenceNote* old = nullptr;
    {
        SoundLockGuard lock;
        if (grown != nullptr) {
            if (t->noteCount > 0) memcpy(grown, t->notes, sizeof(SequenceNote) * (size_t)t->noteCount);
            old = t->notes;
            t->notes = grown;
            t->noteCapacity = capacity;
        }
        memmove(t->notes + at + 1, t->notes + at, sizeof(SequenceNote) * (size_t)(t->noteCount - at));
        t->notes[at] = SequenceNote{step, length, note, velocity};
        ++t->noteCount;
        // A note slipped in before the play position lies in the past: the
        // next note to schedule stays the same.
        if (at < t->playPosition) ++t->playPosition;
        const uint32_t end = noteEnd(t->notes[at]);
        // A stale length stays stale, because the longest remaining end is not known until
        // SequenceTrack_getLength scans the notes.
        if (t->length != QV_TRACK_LENGTH_STALE && end > t->length) t->length = end;
    }
    qv_free(old);
}

// Removes only the first note that matches both step and pitch exactly, and returns 0 if there is
// none. The scan starts at the step's first note and stops when the step changes.
int SequenceTrack_removeNoteEvent(SequenceTrack* track, uint32_t step, float note)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_removeNoteEvent", "track");
        return 0;
    }
    SequenceTrack* t = track;
    int i = lowerBound(t, step);
    while (i < t->noteCount && t->notes[i].step == step && t->notes[i].note != note) ++i;
    if (i >= t->noteCount || t->notes[i].step != step) return 0;
    SoundLockGuard lock;
    // The end must be read before the move below overwrites this slot.
    const uint32_t end = noteEnd(t->notes[i]);
    memmove(t->notes + i, t->notes + i + 1, sizeof(SequenceNote) * (size_t)(t->noteCount - i - 1));
    --t->noteCount;
    // Removing a note that has already been handed out shifts the rest down, so the position
    // follows to keep pointing at the same next note.
    if (i < t->playPosition) --t->playPosition;
    // Only a note that reached the full length can shorten the track. Finding the new longest end
    // takes a full scan, which is put off until the length is asked for.
    if (end == t->length) t->length = QV_TRACK_LENGTH_STALE;
    return 1;
}

// Any output pointer may be null. For an index out of range it returns 0 and leaves the outputs
// untouched.
int SequenceTrack_getNoteAtIndex(SequenceTrack* track, int index, uint32_t* step, uint32_t* length, float* note,
                                 float* velocity)
{
    if (track == nullptr || index < 0 || index >= track->noteCount) return 0;
    const SequenceNote& n = track->notes[index];
    if (step != nullptr) *step = n.step;
    if (length != nullptr) *length = n.length;
    if (note != nullptr) *note = n.note;
    if (velocity != nullptr) *velocity = n.velocity;
    return 1;
}

void SequenceTrack_clearNotes(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_clearNotes", "track");
        return;
    }
    SequenceNote* notes;
    {
        SoundLockGuard lock;
        notes = track->notes;
        track->notes = nullptr;
        // The capacity goes to zero along with the array, so the next note added allocates a new
        // one.
        track->noteCount = track->noteCapacity = 0;
        track->length = 0;
        track->playPosition = 0;
    }
    qv_free(notes);
}

// Gives the index of the first note at or after the step, or the note count when none is left.
int SequenceTrack_indexForStep(SequenceTrack* track, uint32_t step)
{
    if (track == nullptr) return 0;
    return lowerBound(track, step);
}

uint32_t SequenceTrack_getLength(SequenceTrack* track)
{
    if (track == nullptr) return 0;
    if (track->length == QV_TRACK_LENGTH_STALE) {
        uint32_t longest = 0;
        // The notes are sorted by start, not by end, so the last one need not end last: a note at
        // step 0 lasting 32 outlasts one at step 8 lasting 4. Hence the whole array is scanned,
        // and the result is kept until it goes stale again.
        for (int i = 0; i < track->noteCount; ++i) {
            const uint32_t end = noteEnd(track->notes[i]);
            if (end > longest) longest = end;
        }
        track->length = longest;
    }
    return track->length;
}

void SequenceTrack_addControlSignal(SequenceTrack* track, ControlSignal* signal)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_addControlSignal", "track");
        return;
    }
    if (signal == nullptr) {
        qv_nullCheckFailed("SequenceTrack_addControlSignal", "signal");
        return;
    }
    // The track's reference is taken before the signal appears in the list, and given back if the
    // append fails. Duplicates are not filtered: a signal added twice is listed twice and holds
    // two references.
    ControlSignal_retain(signal);
    if (!appendSignal(track, signal)) ControlSignal_release(signal);
}

int SequenceTrack_getControlSignalCount(SequenceTrack* track)
{
    return track != nullptr ? track->controlSignalCount : 0;
}

ControlSignal* SequenceTrack_getControlSignal(SequenceTrack* track, int index)
{
    if (track == nullptr || index < 0 || index >= track->controlSignalCount) return nullptr;
    return track->controlSignals[index];
}

// The returned signal belongs to the track, so the caller must not release it without retaining it
// first.
ControlSignal* SequenceTrack_getSignalForController(SequenceTrack* track, int controller, int create)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_getSignalForController", "track");
        return nullptr;
    }
    // A controller of 0 or below is never looked up, so asking to create one makes a new signal
    // each time.
    if (controller > 0) {
        for (int i = 0; i < track->controlSignalCount; ++i) {
            ControlSignal* s = track->controlSignals[i];
            if (s != nullptr && s->controller == controller) return s;
        }
    }
    // With qvxversion at 20599 or below, a missing signal is created even when create is 0; above
    // that, the caller gets null.
    if (!create && qvxversion > 20599) return nullptr;
    ControlSignal* s = newSignal(controller);
    if (s == nullptr) return nullptr;
    if (!appendSignal(track, s)) {
        ControlSignal_release(s);
        return nullptr;
    }
    return s;
}

// Created on first use and kept apart from the controller list, so it does not count in
// SequenceTrack_getControlSignalCount. Null means a null track or no memory.
ControlSignal* SequenceTrack_getPitchBendSignal(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_getPitchBendSignal", "track");
        return nullptr;
    }
    if (track->pitchBendSignal == nullptr) {
        ControlSignal* s = newSignal(0);
        if (s == nullptr) return nullptr;
        SoundLockGuard lock;
        track->pitchBendSignal = s;
    }
    return track->pitchBendSignal;
}

// Only the events go; the signals stay in the track, so pointers obtained earlier remain usable.
void SequenceTrack_clearControlEvents(SequenceTrack* track)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_clearControlEvents", "track");
        return;
    }
    for (int i = 0; i < track->controlSignalCount; ++i)
        if (track->controlSignals[i] != nullptr) ControlSignal_clearEvents(track->controlSignals[i]);
    if (track->pitchBendSignal != nullptr) ControlSignal_clearEvents(track->pitchBendSignal);
}

// Counts the instrument's voices, so tracks that share an instrument each report the same number.
int SequenceTrack_activeVoiceCount(SequenceTrack* track)
{
    if (track == nullptr || track->instrument == nullptr) return 0;
    return SynthInstrument_activeVoiceCount(track->instrument);
}

void SequenceTrack_setMuted(SequenceTrack* track, int muted)
{
    if (track == nullptr) {
        qv_nullCheckFailed("SequenceTrack_setMuted", "track");
        return;
    }
    // A muted track still moves past its notes while stepping, so unmuting resumes at the current
    // place without a burst of missed notes. Notes already sounding are not stopped here.
    track->muted = muted;
}

// Steps a track over frames of sequence time from time; the span starts
// offset frames into the mixer's block, so its notes are scheduled at
// clock + offset + (their frame - time).
int stepTrackSpan(SequenceTrack* track, uint32_t time, int frames, float tempo, int offset)
{
    SynthInstrument* inst = track->instrument;
    if (inst == nullptr) return 0;
    SoundLockGuard lock;
    if (frames < 0) frames = 0;
    // Judged before this block's notes go out: a note handed to an idle
    // voice for later in the block does not sound yet.
    const int active = track->playPosition < track->noteCount || SynthInstrument_activeVoiceCount(inst) > 0;

    // The bend signal advances once per span, and the instrument is told only when the value
    // differs from the last one sent.
    if (track->pitchBendSignal != nullptr) {
        SynthSignal_step(&track->pitchBendSignal->signal, frames);
        const float bend = track->pitchBendSignal->signal.v.value;
        if (bend != track->lastBend) {
            track->lastBend = bend;
            SynthInstrument_setPitchBend(inst, bend);
        }
    }

    const uint32_t clock = SoundLib_getTime() + (uint32_t)(offset > 0 ? offset : 0);
    const int64_t blockEnd = (int64_t)time + frames;
    while (track->playPosition < track->noteCount) {
        const SequenceNote& n = track->notes[track->playPosition];
        const int64_t f = frameOf(n.step, tempo);
        // Notes are sorted and later steps never give earlier frames, so the first note at or
        // beyond the end finishes the scan. The end is exclusive: a note exactly on it waits for
        // the next span, and a span of 0 frames sends only notes already past.
        if (f >= blockEnd) break;
        ++track->playPosition;
        if (track->muted) continue;
        // A frame already past starts at once.
        const uint32_t when = f > (int64_t)time ? clock + (uint32_t)(f - (int64_t)time) : clock;
        // The length in steps divided by steps per second gives seconds: 8 steps at tempo 16 last
        // 0.5.
        if (n.velocity > 0.0f)
            SynthInstrument_playMIDINote(inst, n.note, n.velocity, (float)((double)n.length / (double)tempo), when);
        else
            SynthInstrument_noteOff(inst, n.note, when);
    }
    return active;
}

int SequenceTrack_step(SequenceTrack* track, uint32_t time, int frames, float tempo)
{
    if (track == nullptr) {
        reportMissing("SequenceTrack_step", "track");
        return 0;
    }
    return stepTrackSpan(track, time, frames, tempo, 0);
}

// --- Sequences --------------------------------------------------------------

void SoundSequence_init(SoundSequence* seq)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_init", "seq");
        return;
    }
    memset(seq, 0, sizeof *seq);
    // The tempo must be above zero from the start, because frame computations divide by it. The
    // zeroed loopEnd means no loop.
    seq->tempo = 16.0f;
    installHooks();
}

void SoundSequence_deinit(SoundSequence* seq)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_deinit", "seq");
        return;
    }
    // A playing sequence leaves the mixer first: the record may be freed
    // right after, and the audio thread must never step it again.
    SoundLib_forgetSequence(seq);
    SequenceTrack** tracks;
    int count;
    {
        SoundLockGuard lock;
        tracks = seq->tracks;
        count = seq->trackCount;
        seq->tracks = nullptr;
        seq->trackCount = 0;
    }
    // Only the sequence's references are dropped; a track retained elsewhere lives on.
    for (int i = 0; i < count; ++i)
        if (tracks[i] != nullptr) SequenceTrack_release(tracks[i]);
    qv_free(tracks);
}

// Makes room for index (empty slots up to it); 0 when out of memory.
static int growTracks(SoundSequence* seq, int index)
{
    if (index < seq->trackCount) return 1;
    // The array is sized to exactly index + 1, and trackCount doubles as its capacity. The zeroed
    // allocation makes the new slots empty ones.
    const size_t count = (size_t)index + 1;
    SequenceTrack** grown = static_cast<SequenceTrack**>(qv_calloc(count, sizeof(SequenceTrack*)));
    if (grown == nullptr) return 0;
    SequenceTrack** old;
    {
        SoundLockGuard lock;
        if (seq->trackCount > 0) memcpy(grown, seq->tracks, sizeof(SequenceTrack*) * (size_t)seq->trackCount);
        old = seq->tracks;
        seq->tracks = grown;
        seq->trackCount = (int)count;
    }
    qv_free(old);
    return 1;
}

SequenceTrack* SoundSequence_addTrack(SoundSequence* seq)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_addTrack", "seq");
        return nullptr;
    }
    if (seq->trackCount == INT32_MAX) return nullptr;
    SequenceTrack* t = static_cast<SequenceTrack*>(qv_calloc(1, sizeof(SequenceTrack)));
    if (t == nullptr) {
        qv_nullCheckFailed("SequenceTrack_init", "track");
        return nullptr;
    }
    SequenceTrack_init(t);
    const int index = seq->trackCount;
    // On failure the track still has its single reference, so releasing it frees it. On success
    // the slot stays null until the store below, and stepping skips null slots.
    if (!growTracks(seq, index)) {
        SequenceTrack_release(t);
        return nullptr;
    }
    SoundLockGuard lock;
    seq->tracks[index] = t;  // the sequence holds the new track's reference
    return t;
}

// An index past the end grows the sequence: index 5 with two tracks gives six slots, with 2 to 4
// empty. A null track empties a slot without shrinking the count. Retaining before releasing the
// old track lets the same track be set again.
void SoundSequence_setTrackAtIndex(SoundSequence* seq, SequenceTrack* track, int index)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_setTrackAtIndex", "seq");
        return;
    }
    if (index < 0 || !growTracks(seq, index)) return;
    SequenceTrack* old;
    {
        SoundLockGuard lock;
        old = seq->tracks[index];
        if (track != nullptr) SequenceTrack_retain(track);
        seq->tracks[index] = track;
    }
    if (old != nullptr) SequenceTrack_release(old);
}

SequenceTrack* SoundSequence_getTrackAtIndex(SoundSequence* seq, int index)
{
    if (seq == nullptr || index < 0 || index >= seq->trackCount) return nullptr;
    return seq->tracks[index];
}

int SoundSequence_getTrackCount(SoundSequence* seq) { return seq != nullptr ? seq->trackCount : 0; }

void SoundSequence_setTempo(SoundSequence* seq, float stepsPerSecond)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_setTempo", "seq");
        return;
    }
    // Every frame computation divides by the tempo.
    if (!(stepsPerSecond > 0.0f)) return;
    SoundLockGuard lock;
    // Time is kept in frames, so it is rescaled to stay on the same musical step. At 44100 frames
    // a second, frame 44100 at tempo 16 is step 16; changing to tempo 32 moves the time to frame
    // 22050, again step 16.
    seq->time = clampToU32(qv_truncToInt64d((double)seq->time * (double)seq->tempo / (double)stepsPerSecond));
    seq->tempo = stepsPerSecond;
}

float SoundSequence_getTempo(SoundSequence* seq) { return seq != nullptr ? seq->tempo : 0.0f; }

void SoundSequence_setLoops(SoundSequence* seq, int start, int end, int count)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_setLoops", "seq");
        return;
    }
    SoundLockGuard lock;
    seq->loopStart = start < 0 ? 0 : start;
    // The given end is inclusive and stored as exclusive: 0 to 15 gives a loopEnd of 16. A
    // negative end stores 0, which turns looping off, and INT32_MAX is kept as it is because
    // adding one would overflow.
    seq->loopEnd = end < 0 ? 0 : (end == INT32_MAX ? INT32_MAX : end + 1);
    seq->loopCount = count;
}

uint32_t SoundSequence_getLength(SoundSequence* seq)
{
    if (seq == nullptr) return 0;
    uint32_t longest = 0;
    for (int i = 0; i < seq->trackCount; ++i) {
        if (seq->tracks[i] == nullptr) {
            qv_nullCheckFailed("SequenceTrack_getLength", "track");
            continue;
        }
        const uint32_t l = SequenceTrack_getLength(seq->tracks[i]);
        if (l > longest) longest = l;
    }
    return longest;
}

void SoundSequence_setStep(SoundSequence* seq, int step, int frameOffset)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_setStep", "seq");
        return;
    }
    SoundLockGuard lock;
    positionSequence(seq, stepFromInt(step), frameOffset);
}

void SoundSequence_goToStep(SoundSequence* seq, int step, int frameOffset, int play)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_goToStep", "seq");
        return;
    }
    SoundLockGuard lock;
    const uint32_t s = stepFromInt(step);
    positionSequence(seq, s, frameOffset);
    if (!play) return;
    for (int i = 0; i < seq->trackCount; ++i) {
        SequenceTrack* t = seq->tracks[i];
        if (t == nullptr || t->muted || t->instrument == nullptr) continue;
        // The play position is already at the first note not below s, so this loop meets just the
        // notes exactly on that step. Zero-velocity events are passed over.
        for (int k = t->playPosition; k < t->noteCount && t->notes[k].step <= s; ++k) {
            const SequenceNote& n = t->notes[k];
            if (n.velocity > 0.0f)
                SynthInstrument_playMIDINote(t->instrument, n.note, n.velocity,
                                             (float)((double)n.length / (double)seq->tempo), 0);
        }
    }
}

void SoundSequence_setTime(SoundSequence* seq, uint32_t time)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_setTime", "seq");
        return;
    }
    SoundLockGuard lock;
    const int64_t s = qv_truncToInt64d((double)time * (double)seq->tempo / (double)SoundLib_sampleRate);
    const uint32_t step = clampToU32(s);
    // The remainder is kept as an offset so that no frames are lost. At 44100 frames a second and
    // tempo 16, time 10000 is step 3, which begins at 8268, plus 1732; positioning adds them back
    // to 10000.
    positionSequence(seq, step, (int64_t)time - frameOf(step, seq->tempo));
}

uint32_t SoundSequence_getTime(SoundSequence* seq) { return seq != nullptr ? seq->time : 0; }

int SoundSequence_getCurrentStep(SoundSequence* seq, int* frameOffset)
{
    if (seq == nullptr) {
        if (frameOffset != nullptr) *frameOffset = 0;
        return 0;
    }
    const double rate = (double)SoundLib_sampleRate;
    // Compensates for the truncation in frameOf, so that a step's first frame already counts as
    // that step. At 44100 and tempo 16, step 3 begins on frame 8268: plain division gives 2.9997,
    // while (8269 * 16 - 1) / 44100 gives just over 3. Frame 8267 still gives 2.
    const int64_t step = qv_truncToInt64d((((double)seq->time + 1.0) * (double)seq->tempo - 1.0) / rate);
    const int s = clampToInt(step);
    if (frameOffset != nullptr)
        *frameOffset = clampToInt((int64_t)seq->time - frameOf(s < 0 ? 0u : (uint32_t)s, seq->tempo));
    return s;
}

// Releases what is sounding but leaves the play positions alone, so a running sequence goes on to
// schedule its next notes.
void SoundSequence_allNotesOff(SoundSequence* seq)
{
    if (seq == nullptr) {
        qv_nullCheckFailed("SoundSequence_allNotesOff", "seq");
        return;
    }
    SoundLockGuard lock;
    for (int i = 0; i < seq->trackCount; ++i) {
        SequenceTrack* t = seq->tracks[i];
        if (t != nullptr && t->instrument != nullptr) SynthInstrument_allNotesOff(t->instrument, SoundLib_getTime());
    }
}

int SoundSequence_step(SoundSequence* seq, int frames)
{
    if (seq == nullptr) return 0;
    // Held for the whole block so that no edit falls between two spans. stepTrackSpan takes it
    // again, so the lock must be one the same thread can take twice.
    SoundLockGuard lock;
    const int n = frames < 0 ? 0 : frames;
    const uint32_t T = seq->time;
    const float tempo = seq->tempo;
    int64_t loopEndFrame = 0;
    if (seq->loopEnd > 0) loopEndFrame = frameOf((uint32_t)seq->loopEnd, tempo);

    // The block runs up to the loop's end frame and goes on from the loop's
    // start in the same block, as often as the loop's end falls inside it:
    // each pass begins on the loop's first frame and lasts its length.
    int active = 0;
    int done = 0;
    uint32_t t = T;
    bool wrapped = false;
    for (;;) {
        const int rest = n - done;
        int span = rest;
        bool cutting = false;
        if (seq->loopEnd > 0) {
            // A count of 0 or below never reaches its limit and loops without end.
            const bool countReached = seq->loopCount > 0 && seq->loopsPlayed >= seq->loopCount;
            // Take time 900, a block of 256 frames, a loop end at frame 1000 and a start at 0: the
            // first span is 100 frames, then the remaining 156 run from frame 0 at offset 100. An
            // end exactly on the block's edge also jumps now, leaving the next block to begin at
            // the loop's start.
            if (!countReached && (int64_t)t + rest >= loopEndFrame) {
                int64_t c = loopEndFrame - (int64_t)t;
                // Already past the loop's end: jump back where the span starts.
                if (c < 0) c = 0;
                if (c > rest) c = rest;
                // A loop that ends where it starts cannot advance: it plays on.
                cutting = !(wrapped && c == 0);
                if (cutting) span = (int)c;
            }
        }
        // Every track is stepped even once one has reported activity, since each must advance its
        // own notes and bend.
        for (int i = 0; i < seq->trackCount; ++i)
            if (seq->tracks[i] != nullptr) active |= stepTrackSpan(seq->tracks[i], t, span, tempo, done);
        if (!cutting) {
            seq->time = t + (uint32_t)span;
            break;
        }
        if (seq->loopCount > 0) ++seq->loopsPlayed;
        done += span;
        // The offset places the time where the block will end, n - done frames past the loop's
        // start. Subtracting the same amount below recovers the frame on which the next span
        // starts.
        positionSequence(seq, (uint32_t)seq->loopStart, n - done);
        t = seq->time - (uint32_t)(n - done);
        wrapped = true;
        if (done >= n) break;
    }
    // Silence before the loop's end still counts as active, judged by the time at which the block
    // began; otherwise a loop with a quiet tail would report itself finished before it could jump
    // back.
    return active || (seq->loopEnd > 0 && (int64_t)T < loopEndFrame) ? 1 : 0;
}

}
