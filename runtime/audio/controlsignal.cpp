// Control-signal events and stepping. The game thread edits the event list
// (a larger array is made outside the sound lock and swapped in under it);
// the audio thread only reads the list and moves the position.
#include "audio/controlsignal.h"

#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/mem.h"
#include "platform/platform.h"

namespace {

// Keeps a sorted list of timed events and turns it into a modulation value, block by block.
// ControlSignal_setStep places the signal at a step and sets the tempo; ControlSignal_step then
// moves the time on, follows a ramp or switches to the events it passes. Adding, removing and
// clearing events adjust the current index under the sound lock, so playback keeps its place. The
// binary search and the stepping both depend on the list staying sorted by step.
uint32_t stepOf(const ControlSignalEvent& e) { return e.step & QV_CONTROL_STEP_MASK; }

// The first frame of a step at the signal's tempo.
int64_t frameOf(uint32_t step, float tempo)
{
    // At 44100 frames a second and a tempo of 100 steps a second, step 10 starts at frame 4410.
    // The tempo comes from ControlSignal_setStep, which has to run first.
    return qv_truncToInt64d((double)SoundLib_sampleRate * (double)step / (double)tempo);
}

int64_t eventFrame(const ControlSignal* c, int i) { return frameOf(stepOf(c->events[i]), c->tempo); }

int64_t addFrames(int64_t time, int frames)
{
    // Stops at the largest value, since signed overflow is undefined.
    if (frames > 0 && time > INT64_MAX - frames) return INT64_MAX;
    return time + frames;
}

// Index of the first event whose step is not below step.
int lowerBound(const ControlSignal* c, uint32_t step)
{
    // Gives count when all steps are lower. For steps 0, 4, 4, 8, searching 4 gives index 1 and
    // searching 5 gives 3; one less than that is the last event at step 4, which is how
    // ControlSignal_setStep uses it.
    int lo = 0, hi = c->count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (stepOf(c->events[mid]) < step)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void publish(ControlSignal* c)
{
    // Lets a repositioning show at once. ControlSignal_step does not call this; it returns the
    // value before scale and offset.
    c->signal.v.value = c->value * c->signal.scale + c->signal.offset;
}

}  // namespace

extern "C" {

void ControlSignal_init(ControlSignal* signal, int controller)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_init", "control");
        return;
    }
    memset(signal, 0, sizeof *signal);
    SynthSignal_init(&signal->signal);
    signal->signal.step = ControlSignal_step;
    signal->refCount = 1;
    signal->controller = controller;
    // No event is current until ControlSignal_setStep or stepping reaches one.
    signal->current = -1;
}

void ControlSignal_deinit(ControlSignal* signal)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_deinit", "control");
        return;
    }
    ControlSignalEvent* events;
    {
        SoundLockGuard lock;
        // A signal installed globally would be stepped after it is gone.
        if ((signal->signal.v.flags & kSignalGlobal) != 0) SynthSignal_setGlobal(&signal->signal, 0);
        // The array is detached under the lock, so the audio thread can no longer reach it when it
        // is freed below.
        events = signal->events;
        signal->events = nullptr;
        signal->count = 0;
        signal->capacity = 0;
        signal->current = -1;
        signal->endFrame = 0;
    }
    qv_free(events);
}

ControlSignal* ControlSignal_retain(ControlSignal* signal)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_retain", "control");
        return nullptr;
    }
    ++signal->refCount;
    return signal;
}

void ControlSignal_release(ControlSignal* signal)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_release", "control");
        return;
    }
    if (--signal->refCount > 0) return;
    // Frees the event array first, while the record that points to it still exists.
    ControlSignal_deinit(signal);
    qv_free(signal);
}

void ControlSignal_addEvent(ControlSignal* signal, int step, int interpolate, float value)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_addEvent", "control");
        return;
    }
    // Negative steps count as step 0, which also keeps bit 31 free for the interpolate flag.
    const uint32_t s = step < 0 ? 0u : (uint32_t)step;
    const ControlSignalEvent event = {s | (interpolate ? QV_CONTROL_INTERPOLATE : 0u), value};
    ControlSignal* c = signal;
    // Only this thread changes the list, so it can be read without the lock.
    int replace = -1;
    int insertAt = c->count;
    if (c->count > 0 && stepOf(c->events[c->count - 1]) == s) {
        // An interpolation that ends on this step keeps its end event: the
        // new one follows it, as a jump.
        const bool beforeInterpolates = c->count >= 2 && (c->events[c->count - 2].step & QV_CONTROL_INTERPOLATE) != 0;
        // With events at 0 (interpolating) and 10, a new event at 10 is added as a third. Another
        // at 10 then replaces that third one, if the end event does not interpolate itself.
        if (!beforeInterpolates) replace = c->count - 1;
    } else if (c->count > 0 && stepOf(c->events[c->count - 1]) > s) {
        insertAt = lowerBound(c, s);
        if (insertAt < c->count && stepOf(c->events[insertAt]) == s) replace = insertAt;
    }
    if (replace >= 0) {
        // The lock keeps the audio thread from reading a half-written event. The indexes do not
        // move, so current needs no change.
        SoundLockGuard lock;
        c->events[replace] = event;
        return;
    }

    if (c->count >= QV_CONTROL_MAX_EVENTS) {
        if (!c->droppedLogged) {
            logWarningToConsole("ControlSignal_addEvent: a control signal holds at most %d events; later ones are dropped",
                                QV_CONTROL_MAX_EVENTS);
            c->droppedLogged = 1;
        }
        return;
    }
    ControlSignalEvent* grown = nullptr;
    uint16_t grownCapacity = c->capacity;
    if (c->count == c->capacity) {
        // Computed as int, so growing from 65408 gives 65536 and is cut to 65535 instead of
        // wrapping to 0.
        int wanted = c->capacity + 128;
        grownCapacity = (uint16_t)(wanted > QV_CONTROL_MAX_EVENTS ? QV_CONTROL_MAX_EVENTS : wanted);
        grown = static_cast<ControlSignalEvent*>(qv_malloc(sizeof(ControlSignalEvent) * grownCapacity));
        // Without memory the new event is dropped and the list stays as it was.
        if (grown == nullptr) return;
    }
    ControlSignalEvent* old = nullptr;
    {
        SoundLockGuard lock;
        if (grown != nullptr) {
            // On the first growth there is no old array to copy from.
            if (c->count > 0) memcpy(grown, c->events, sizeof(ControlSignalEvent) * c->count);
            old = c->events;
            c->events = grown;
            c->capacity = grownCapacity;
        }
        // Moves the later events up by one; with insertAt equal to count nothing moves.
        memmove(c->events + insertAt + 1, c->events + insertAt, sizeof(ControlSignalEvent) * (size_t)(c->count - insertAt));
        c->events[insertAt] = event;
        c->count = (uint16_t)(c->count + 1);
        // The current event keeps being the current one.
        if (c->current >= insertAt) ++c->current;
    }
    // Freed outside the lock, when the audio thread already sees the new array.
    qv_free(old);
}

void ControlSignal_removeEvent(ControlSignal* signal, int step)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_removeEvent", "control");
        return;
    }
    const uint32_t s = step < 0 ? 0u : (uint32_t)step;
    // Where two events share a step, this finds the first of them, and only that one is removed.
    int i = lowerBound(signal, s);
    if (i >= signal->count || stepOf(signal->events[i]) != s) return;
    SoundLockGuard lock;
    memmove(signal->events + i, signal->events + i + 1, sizeof(ControlSignalEvent) * (size_t)(signal->count - i - 1));
    signal->count = (uint16_t)(signal->count - 1);
    // If the current event itself is removed, the one before it becomes current, or -1 when it was
    // the first. The running value and ramp are left alone.
    if (signal->current >= i) --signal->current;
}

void ControlSignal_clearEvents(ControlSignal* signal)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_clearEvents", "control");
        return;
    }
    SoundLockGuard lock;
    // The array and its capacity are kept for later events.
    signal->count = 0;
    signal->current = -1;
    signal->endFrame = 0;
}

void ControlSignal_setStep(ControlSignal* signal, int step, int frameOffset, float tempo)
{
    if (signal == nullptr) {
        qv_nullCheckFailed("ControlSignal_setStep", "control");
        return;
    }
    SoundLockGuard lock;
    ControlSignal* c = signal;
    // With no events, position and tempo stay unchanged.
    if (c->count == 0) return;
    const uint32_t s = step < 0 ? 0u : (uint32_t)step;
    c->tempo = tempo;
    c->time = qv_truncToInt64d((double)frameOffset + (double)s * (double)SoundLib_sampleRate / (double)tempo);
    c->endFrame = 0;
    c->signal.v.changeFrame = -1;
    // The last event at or before the step.
    const int i = lowerBound(c, s + 1) - 1;
    if (i < 0) {
        c->current = -1;
        // Before the first event the raw value is 0, so only the offset is published.
        c->value = 0.0f;
        publish(c);
        return;
    }
    c->current = i;
    c->value = c->events[i].value;
    if ((c->events[i].step & QV_CONTROL_INTERPOLATE) != 0 && i + 1 < c->count) {
        const int64_t f0 = eventFrame(c, i);
        const int64_t f1 = eventFrame(c, i + 1);
        const float v1 = c->events[i + 1].value;
        // Two events on the same frame would otherwise divide by zero.
        if (f1 > f0) {
            double t = (double)(c->time - f0) / (double)(f1 - f0);
            // The frame offset can put the time before or after the ramp, so t is limited. Inside
            // it, time 250 on a ramp from frame 0 to 1000 gives 0.25.
            if (t < 0.0) t = 0.0;
            if (t > 1.0) t = 1.0;
            c->value = (float)((double)c->value + (double)(v1 - c->value) * t);
            c->target = v1;
            c->endFrame = f1;
        }
    }
    publish(c);
}

float ControlSignal_step(SynthSignal* s, int frames)
{
    if (s == nullptr) {
        qv_nullCheckFailed("ControlSignal_step", "control");
        return 0.0f;
    }
    ControlSignal* c = reinterpret_cast<ControlSignal*>(s);
    s->v.changeFrame = -1;
    // With no event ahead, the value just holds.
    if (frames <= 0 || c->current + 1 >= c->count) return c->value;

    const int64_t blockStart = c->time;
    c->time = addFrames(c->time, frames);
    int next = c->current + 1;
    // An event exactly on the end of this block belongs to the next one.
    if (eventFrame(c, next) >= c->time) {
        // The next event lies beyond this block: move along the ramp.
        if (c->endFrame != 0) {
            const int64_t left = c->endFrame - blockStart;
            // The ramp ends within this block, so it lands on the target without overshooting.
            if (left <= frames)
                c->value = c->target;
            else
                c->value += (float)frames * (c->target - c->value) / (float)left;
        }
        return c->value;
    }

    // Events fell inside this block; the last of them becomes current, and
    // consumers switch to its value on its own frame.
    int i = next;
    while (i + 1 < c->count && eventFrame(c, i + 1) < c->time) ++i;
    c->current = i;
    // Saved before the new value is published, so consumers have the old one for the frames ahead
    // of the change.
    s->v.valueBefore = s->v.value;
    c->value = c->events[i].value;
    int64_t at = eventFrame(c, i) - blockStart;
    // An event that lies before the block start takes effect on its first frame.
    if (at < 0) at = 0;
    s->v.changeFrame = (int32_t)at;
    if (i + 1 < c->count && (c->events[i].step & QV_CONTROL_INTERPOLATE) != 0) {
        // The ramp starts moving with the next block; this one keeps the event's own value after
        // the change.
        c->target = c->events[i + 1].value;
        c->endFrame = eventFrame(c, i + 1);
    } else {
        c->endFrame = 0;
    }
    return c->value;
}

}
