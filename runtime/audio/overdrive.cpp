// Overdrive render in 8.24 fixed point: gain, then a clipping window whose
// edges move linearly from the previous block's values to this block's.
#include "audio/overdrive.h"

#include <math.h>
#include <string.h>

#include "audio/fixedpoint.h"
#include "base/saturate.h"

namespace {

// v x 2^24, 0x7F000000 from 127 up, saturating below; NaN is 0.
int32_t fixed824(float v)
{
    if (v >= 127.0f) return 0x7F000000;
    // The negated test also catches NaN, which fails every comparison, so the cast below never
    // receives a value it cannot convert.
    if (!(v > -128.0f)) return v != v ? 0 : INT32_MIN;
    return (int32_t)(v * 16777216.0f);
}

// An edge of 1.0 becomes 8388607, in the same units as the samples it is compared with.
int32_t windowEdge(float v)
{
    return qv_truncToInt32(v * 8388607.0f);
}

struct Window {
    int32_t highStart, lowStart, highEnd, lowEnd;
};

// Reaches from at i = 0 and stops one step short of to, which the next block starts on. Halfway
// from 0 to 8388607 (i = 128, n = 256) gives 4194303. The product needs 64 bits.
int32_t rampAt(int32_t from, int32_t to, int i, int n)
{
    if (from == to) return from;
    return (int32_t)(from + ((int64_t)to - from) * i / n);
}

// Returns false with the buffer untouched, or true once all n samples are rewritten.
bool driveSide(int32_t* buf, int n, int inputSounded, const Window& w, int32_t G, int32_t wet, int32_t dry)
{
    if (w.highStart == 0 && w.lowStart == 0 && w.highEnd == 0 && w.lowEnd == 0) return false;
    // Zero strictly inside the window at both ends stays inside along the whole ramp, so silence
    // would clip to zero and the loop can be skipped.
    if (inputSounded == 0 && w.highStart > 0 && w.highEnd > 0 && w.lowStart < 0 && w.lowEnd < 0) return false;
    for (int i = 0; i < n; ++i) {
        int32_t x = buf[i];
        // A gain of 1.0 is 2^24, so the shift restores the sample's scale. With gain 2.0, x =
        // 4194304 gives 8388608, which a full window cuts to 8388607.
        int32_t d = (int32_t)((uint32_t)(uint64_t)(((int64_t)x * G) >> 24) & ~0xFFu);
        int32_t high = rampAt(w.highStart, w.highEnd, i, n);
        int32_t low = rampAt(w.lowStart, w.lowEnd, i, n);
        int32_t c = d < low ? low : (d < high ? d : high);
        // The dry share comes from x as it was before the gain.
        buf[i] = (int32_t)((uint32_t)(uint64_t)(qv_gainTerm(x, dry) + qv_gainTerm(c, wet)) << 8);
    }
    return true;
}

int overdriveRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    Overdrive* od = reinterpret_cast<Overdrive*>(effect);
    float m = SoundEffect_stepMix(effect, frames);
    float L = od->limit;
    float O = od->offset;
    // Modulators step before their value is read, and do so even at zero mix, so they keep time.
    if (od->limitModulator != nullptr) {
        SynthSignal_step(od->limitModulator, frames);
        L += SoundEffect_modulatorValue(od->limitModulator);
    }
    if (od->offsetModulator != nullptr) {
        SynthSignal_step(od->offsetModulator, frames);
        O += SoundEffect_modulatorValue(od->offsetModulator);
    }
    if (effect->mixModulator != nullptr) m = !(m > 0.0f) ? 0.0f : (m > 1.0f ? 1.0f : m);

    int result = 0;
    if (m != 0.0f && frames > 0) {
        Window w;
        w.highStart = windowEdge(od->lastOffset + od->lastLimit);
        w.lowStart = windowEdge(od->lastOffset - od->lastLimit);
        w.highEnd = windowEdge(O + L);
        w.lowEnd = windowEdge(O - L);
        // Clamping keeps zero inside the window: offset 0.5 with limit 0.25 gives 0 to 0.75, not
        // 0.25 to 0.75.
        if (w.highStart < 0) w.highStart = 0;
        if (w.highEnd < 0) w.highEnd = 0;
        if (w.lowStart > 0) w.lowStart = 0;
        if (w.lowEnd > 0) w.lowEnd = 0;
        const int32_t G = fixed824(od->gain);
        const int32_t dry = fixed824(fminf(1.0f - m, 127.0f));
        const int32_t wet = fixed824(fminf(m, 127.0f));
        if (driveSide(left, frames, inputSounded, w, G, wet, dry)) result = 1;
        if (right != nullptr && driveSide(right, frames, inputSounded, w, G, wet, dry)) result = 1;
    }
    // Stored with modulation included and even when nothing was rendered, so the next ramp starts
    // where this block ended.
    od->lastLimit = L;
    od->lastOffset = O;
    return result;
}

}  // namespace

extern "C" {

// lastLimit matches limit, so the first block has no ramp unless something changes them.
void Overdrive_init(Overdrive* effect)
{
    if (effect == nullptr) return;
    memset(effect, 0, sizeof *effect);
    effect->head.mix = 1.0f;
    effect->head.render = overdriveRender;
    effect->gain = 1.0f;
    effect->limit = 1.0f;
    effect->lastLimit = 1.0f;
}

// Applies in full from the next block; unlike the window edges, gain is not ramped.
void Overdrive_setGain(Overdrive* effect, float gain)
{
    if (effect != nullptr) effect->gain = gain;
}

void Overdrive_setLimit(Overdrive* effect, float limit)
{
    if (effect != nullptr) effect->limit = limit;
}

void Overdrive_setOffset(Overdrive* effect, float offset)
{
    if (effect != nullptr) effect->offset = offset;
}

// A null signal ends the modulation, and overdriveRender then uses limit alone.
void Overdrive_setLimitModulator(Overdrive* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->limitModulator = signal;
    SynthSignal_setWanted(signal);
}

void Overdrive_setOffsetModulator(Overdrive* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->offsetModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* Overdrive_getLimitModulator(Overdrive* effect)
{
    return effect != nullptr ? effect->limitModulator : nullptr;
}

SynthSignal* Overdrive_getOffsetModulator(Overdrive* effect)
{
    return effect != nullptr ? effect->offsetModulator : nullptr;
}

}
