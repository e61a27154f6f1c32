// Signal head operations and the two lists: global signals, stepped by the
// mixer before the channels, and the signals stepped during the current block,
// whose updated marks the mixer clears at the block's end.
#include "audio/signal.h"

#include <math.h>
#include <stddef.h>

#include "audio/soundlib.h"

namespace {
// Both lists are threaded through the signal's own next field, so a signal can sit on only one of
// them at a time.
SynthSignal* globalSignals = nullptr;
SynthSignal* updatedSignals = nullptr;
}  // namespace

extern "C" {

void SynthSignal_init(SynthSignal* signal)
{
    if (signal == nullptr) return;
    signal->scale = 1.0f;
    signal->v.changeFrame = -1;
    // The bit is or-ed in, so a wanted mark set earlier survives the init.
    signal->v.flags |= kSignalValid;
}

void SynthSignal_step(SynthSignal* signal, int frames)
{
    if (signal == nullptr) return;
    SynthSignalValue* v = SynthSignal_valueRecord(signal);
    // Only the value record may be read until kSignalValid is seen, since a bare level record has
    // no step, scale or next behind it. The updated bit makes a signal shared by several slots
    // step once per block.
    if ((v->flags & kSignalValid) == 0 || (v->flags & kSignalUpdated) != 0) return;
    float raw = signal->step != nullptr ? signal->step(signal, frames) : 0.0f;
    // A raw 0.5 with scale 2 and offset 0.25 gives 1.25; a signal without a step function takes
    // its offset as the value.
    signal->v.value = raw * signal->scale + signal->offset;
    signal->v.flags |= kSignalUpdated;
    // A global signal's link is in use by the global list, which clearUpdatedFlags walks
    // separately, so it stays off this one.
    if ((signal->v.flags & kSignalGlobal) == 0) {
        signal->next = updatedSignals;
        updatedSignals = signal;
    }
}

void SynthSignal_setValueScale(SynthSignal* signal, float scale)
{
    if (signal == nullptr) return;
    SoundLib_lock();
    signal->scale = scale;
    SoundLib_unlock();
}

void SynthSignal_setValueOffset(SynthSignal* signal, float offset)
{
    if (signal == nullptr) return;
    SoundLib_lock();
    signal->offset = offset;
    SoundLib_unlock();
}

void SynthSignal_noteOn(SynthSignal* signal, float frequency, float velocity, float length)
{
    if (signal == nullptr) return;
    if ((SynthSignal_valueRecord(signal)->flags & kSignalValid) == 0 || signal->noteOn == nullptr) return;
    // Twelve half steps per doubling of the frequency: for 440 Hz, 12 x log2(440) is about
    // 105.376, which leaves MIDI note 69. The frequency must be above zero for the logarithm to be
    // finite.
    double note = 12.0 * log2((double)frequency) - 36.376316562;
    signal->noteOn(signal, (float)note, velocity, length);
}

void SynthSignal_noteOff(SynthSignal* signal, int immediate, int frame)
{
    if (signal == nullptr) return;
    if ((SynthSignal_valueRecord(signal)->flags & kSignalValid) == 0 || signal->noteOff == nullptr) return;
    signal->noteOff(signal, immediate, frame);
}

void SynthSignal_stepGlobalSignals(int frames)
{
    for (SynthSignal* s = globalSignals; s != nullptr; s = s->next) SynthSignal_step(s, frames);
}

void SynthSignal_clearUpdatedFlags(void)
{
    for (SynthSignal* s = globalSignals; s != nullptr; s = s->next) s->v.flags &= ~kSignalUpdated;
    SynthSignal* s = updatedSignals;
    while (s != nullptr) {
        // The link is read before it is cleared; the cleared signal is then free to join the list
        // again in the next block.
        SynthSignal* next = s->next;
        s->v.flags &= ~kSignalUpdated;
        s->next = nullptr;
        s = next;
    }
    updatedSignals = nullptr;
}

void SynthSignal_setGlobal(SynthSignal* signal, int flag)
{
    if (signal == nullptr) return;
    if ((SynthSignal_valueRecord(signal)->flags & kSignalValid) == 0) return;
    SoundLib_lock();
    if (flag) {
        if ((signal->v.flags & kSignalGlobal) == 0) {
            // A signal stepped earlier in this block sits on the updated
            // list through the same link; take it off first.
            if ((signal->v.flags & kSignalUpdated) != 0) {
                // Walking the address of each link lets the head and a middle entry be unlinked by
                // the same assignment.
                for (SynthSignal** link = &updatedSignals; *link != nullptr; link = &(*link)->next) {
                    if (*link == signal) {
                        *link = signal->next;
                        break;
                    }
                }
                signal->v.flags &= ~kSignalUpdated;
            }
            signal->next = globalSignals;
            globalSignals = signal;
            signal->v.flags |= kSignalGlobal;
        }
    } else {
        for (SynthSignal** link = &globalSignals; *link != nullptr; link = &(*link)->next) {
            if (*link == signal) {
                *link = signal->next;
                break;
            }
        }
        signal->next = nullptr;
        signal->v.flags &= ~(kSignalGlobal | kSignalUpdated);
    }
    SoundLib_unlock();
}

void SynthSignal_setRetrigger(SynthSignal* signal, int flag)
{
    if (signal == nullptr) return;
    SoundLib_lock();
    if (flag)
        signal->v.flags |= kSignalRetrigger;
    else
        signal->v.flags &= ~kSignalRetrigger;
    SoundLib_unlock();
}

void SynthSignal_reset(void)
{
    // The records may already be gone with the old game's heap: drop the
    // heads without walking them.
    globalSignals = nullptr;
    updatedSignals = nullptr;
}

}
