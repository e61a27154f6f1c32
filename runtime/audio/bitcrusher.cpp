// Bit crusher render: quantisation by a bit mask whose width follows the
// amount and depth, then sample and hold with a 16.16 phase.
#include "audio/bitcrusher.h"

#include <math.h>
#include <string.h>

#include "audio/fixedpoint.h"

namespace {

// Crushes blocks of integer samples and keeps the settings for it. crusherRender, installed by
// BitCrusher_init, steps the modulators, joins them with the base settings into a bit mask and a
// hold step, and passes each side to crushSide, which quantises one sample and mixes it over the
// frames that follow. The setters bring base values into range, NaN included, while the render
// limits what modulation adds. BitCrusher_init has to come before the setters, because it clears
// the whole record.
float clamp01(float v)
{
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    return v > 1.0f ? 1.0f : v;
}

// Steps before reading, so the value belongs to this block; the whole block then uses that single
// value.
float stepped(SynthSignal* signal, int frames)
{
    SynthSignal_step(signal, frames);
    return SoundEffect_modulatorValue(signal);
}

int32_t quantise(int32_t x, uint32_t mask, bool exponential)
{
    // Both signs move toward zero: clearing low bits lowers a positive value, setting them raises
    // a negative one. With 15 low bits masked, 100000 becomes 98304 and -100000 becomes -98305;
    // small negatives end at -1, not 0.
    if (!exponential) return x >= 0 ? (int32_t)((uint32_t)x & mask) : (int32_t)((uint32_t)x | ~mask);
    // Negating as unsigned keeps the most negative int32_t defined.
    uint32_t mag = x < 0 ? 0u - (uint32_t)x : (uint32_t)x;
    // __builtin_clz is undefined for 0, hence the separate case.
    int z = mag == 0 ? 31 : __builtin_clz(mag);
    // Quieter samples lose fewer bits. With 15 bits masked, 40000 has 16 leading zeros, so e is 8,
    // only 7 bits are cleared and the result is 39936; the linear form gives 32768.
    int e = z > 8 ? z - 8 : 0;
    if (x >= 0) return (int32_t)((uint32_t)x & (uint32_t)((int32_t)mask >> e));
    return (int32_t)((uint32_t)x | (~mask >> e));
}

void crushSide(int32_t* buf, int n, bool quantising, uint32_t mask, bool exponential, int32_t k, int32_t wet,
               int32_t dry)
{
    // Starting at 65536 makes the first frame of every call take a fresh value; no phase is
    // carried between blocks.
    int64_t phase = 65536;
    int i = 0;
    while (i < n) {
        if (phase >= 0) {
            // Read before the inner loop overwrites buf[i], so the held value comes from the
            // unmixed input.
            int32_t v = quantising ? quantise(buf[i], mask, exponential) : buf[i];
            while (i < n) {
                buf[i] = qv_gainTermsToSample(qv_gainTerm(buf[i], dry) + qv_gainTerm(v, wet));
                ++i;
                // With k at 32768 the first value lasts 3 frames and later ones 2. With k at 0 the
                // phase never drops, and one value fills the block.
                phase -= k;
                if (phase < 0) break;
            }
        }
        phase += 65536;
    }
}

int crusherRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    BitCrusher* bc = reinterpret_cast<BitCrusher*>(effect);
    float m = SoundEffect_stepMix(effect, frames);
    float u = bc->undersampling;
    float a = bc->amount;
    float d = bc->depth;
    float w = bc->downsampling;
    // All modulators are stepped ahead of the early returns, so they keep moving through silent or
    // bypassed blocks.
    if (bc->undersamplingModulator != nullptr) u *= stepped(bc->undersamplingModulator, frames);
    if (bc->amountModulator != nullptr) a *= stepped(bc->amountModulator, frames);
    if (bc->depthModulator != nullptr) d += stepped(bc->depthModulator, frames);
    if (bc->downsamplingModulator != nullptr) w += stepped(bc->downsamplingModulator, frames);

    if (inputSounded == 0) return 0;
    if (effect->mixModulator != nullptr) {
        if (m < 0.0f) return 1;
        if (m > 1.0f) m = 1.0f;
    }
    if (m == 0.0f) return 1;

    // A base below 0 (or NaN) counts as 0: powf would give NaN.
    float c = a + powf(d > 0.0f ? d : 0.0f, 0.16f);
    // The small exponent makes low settings act strongly: downsampling 0.5 gives h of about 0.979
    // and k of about 1348, a new value roughly every 49 frames.
    float h = u + powf(w > 0.0f ? w : 0.0f, 0.03f);
    // The hold step would be zero or negative here, so the block ends with the same result as
    // silent input.
    if (h >= 1.0f) return 0;
    if (h == 0.0f && c == 0.0f) return 1;

    const bool quantising = c > 0.0f;
    uint32_t mask = 0;
    if (quantising) {
        // At c = 0.5 the linear form masks 7 + 8 = 15 bits. At c = 1 it masks 22, the exponential
        // form 23.
        int64_t b = qv_truncToInt64d((bc->exponential ? 15.999 : 14.999) * (double)c) + 8;
        if (b > 31) b = 31;  // a wider shift would wrap
        mask = 0xFFFFFFFFu << b;
    }
    // Every step above one frame's worth holds each value for one frame.
    int64_t k = qv_truncToInt64((1.0f - h) * 65536.0f);
    if (k > 65537) k = 65537;
    if (k < 0) k = 0;
    // Without a mix modulator m is not limited to 1 above, so both gains are capped here.
    const int32_t dry = qv_gainFromFloat(fminf(1.0f - m, 7.0f));
    const int32_t wet = qv_gainFromFloat(fminf(m, 7.0f));
    const bool expo = bc->exponential != 0;
    crushSide(left, frames, quantising, mask, expo, (int32_t)k, wet, dry);
    if (right != nullptr) crushSide(right, frames, quantising, mask, expo, (int32_t)k, wet, dry);
    return 1;
}

}  // namespace

extern "C" {

void BitCrusher_init(BitCrusher* effect)
{
    if (effect == nullptr) return;
    memset(effect, 0, sizeof *effect);
    effect->head.mix = 1.0f;
    effect->head.render = crusherRender;
}

void BitCrusher_setAmount(BitCrusher* effect, float amount)
{
    if (effect != nullptr) effect->amount = clamp01(amount);
}

void BitCrusher_setDepth(BitCrusher* effect, float depth)
{
    if (effect != nullptr) effect->depth = clamp01(depth);
}

void BitCrusher_setDownsampling(BitCrusher* effect, float downsampling)
{
    if (effect != nullptr) effect->downsampling = clamp01(downsampling);
}

void BitCrusher_setUndersampling(BitCrusher* effect, float undersampling)
{
    // There is no upper limit; an unmodulated value of 1 or more makes crusherRender return 0. NaN
    // becomes 0.
    if (effect != nullptr) effect->undersampling = undersampling > 0.0f ? undersampling : 0.0f;
}

void BitCrusher_setExponential(BitCrusher* effect, int flag)
{
    if (effect != nullptr) effect->exponential = (uint8_t)flag;
}

void BitCrusher_setAmountModulator(BitCrusher* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    // Only the pointer is stored, so the signal has to outlive its use here. It multiplies the
    // base, so an amount of 0 stays 0 whatever the signal does.
    effect->amountModulator = signal;
    SynthSignal_setWanted(signal);
}

void BitCrusher_setDepthModulator(BitCrusher* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    // This one is added to the base, so it works even with a depth of 0.
    effect->depthModulator = signal;
    SynthSignal_setWanted(signal);
}

void BitCrusher_setDownsamplingModulator(BitCrusher* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->downsamplingModulator = signal;
    SynthSignal_setWanted(signal);
}

void BitCrusher_setUndersampleModulator(BitCrusher* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->undersamplingModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* BitCrusher_getAmountModulator(BitCrusher* effect)
{
    return effect != nullptr ? effect->amountModulator : nullptr;
}

SynthSignal* BitCrusher_getDepthModulator(BitCrusher* effect)
{
    return effect != nullptr ? effect->depthModulator : nullptr;
}

SynthSignal* BitCrusher_getDownsamplingModulator(BitCrusher* effect)
{
    return effect != nullptr ? effect->downsamplingModulator : nullptr;
}

SynthSignal* BitCrusher_getUndersampleModulator(BitCrusher* effect)
{
    return effect != nullptr ? effect->undersamplingModulator : nullptr;
}

}
