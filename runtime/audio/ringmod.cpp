// Ring modulator render: the carrier comes from a 17-entry quarter-wave
// table with linear interpolation between entries.
#include "audio/ringmod.h"

#include <math.h>
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "platform/platform.h"

namespace {

// trunc(32767 x sin(k x pi / 32)), k = 0..16.
const int16_t kQuarterSine[17] = {0,     3211,  6392,  9511,  12539, 15446, 18204, 20787, 23169,
                                  25329, 27244, 28897, 30272, 31356, 32137, 32609, 32767};

// Returns the phase after n samples. A full turn is 65536, so the 16-bit cast wraps it.
uint16_t modulateSide(int32_t* buf, int n, uint16_t phase, uint16_t step, bool allWet, int32_t wet, int32_t dry)
{
    for (int i = 0; i < n; ++i) {
        int32_t x = buf[i];
        int64_t carrier = RingModulator_carrier(phase);
        // The product stays below 2^58, so 64 bits hold it. At the carrier's peak, x = 1048576
        // gives 524272, about half; the low four bits are cleared.
        int32_t p = (int32_t)(uint32_t)((uint64_t)((carrier * 4096 * x) >> 28) & ~(uint64_t)0xF);
        buf[i] = allWet ? p : qv_gainTermsToSample(qv_gainTerm(x, dry) + qv_gainTerm(p, wet));
        phase = (uint16_t)(phase + step);
    }
    return phase;
}

int ringRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    if (effect == nullptr) {
        qv_nullCheckFailed("RingModulator_render", "effect");
        return 0;
    }
    RingModulator* rm = reinterpret_cast<RingModulator*>(effect);
    float m = SoundEffect_stepMix(effect, frames);
    // Mix and modulator advance before the silence check and so keep time, while the carrier phase
    // stands still through silent blocks.
    if (rm->frequencyModulator != nullptr) SynthSignal_step(rm->frequencyModulator, frames);
    if (inputSounded == 0) return 0;
    if (effect->mixModulator != nullptr) {
        // Returning 1 with the buffers untouched passes the input through dry, as zero mix does
        // below.
        if (m < 0.0f) return 1;
        if (m > 1.0f) m = 1.0f;
    }
    if (m == 0.0f) return 1;

    // The step is the fraction of a turn per sample, in 65536ths: 220 Hz at a rate of 44100 gives
    // 326, and -220 Hz wraps to 65210, which runs the phase backwards. A modulator value of 1.0
    // adds half the sample rate.
    const double rate = (double)SoundLib_sampleRate;
    double f = (double)rm->frequency;
    if (rm->frequencyModulator != nullptr)
        f += (double)SoundEffect_modulatorValue(rm->frequencyModulator) * rate * 0.5;
    // Through 64 bits, so a negative or huge frequency keeps its low 16 bits.
    const uint16_t step = (uint16_t)(uint64_t)qv_truncToInt64d(f * 65536.0 / rate);

    const bool allWet = m == 1.0f;
    const int32_t dry = qv_gainFromFloat(fminf(1.0f - m, 7.0f));
    const int32_t wet = qv_gainFromFloat(fminf(m, 7.0f));
    // Both sides start from the same stored phase, so their carriers match; it is replaced after
    // both are done.
    uint16_t end = modulateSide(left, frames, rm->phase, step, allWet, wet, dry);
    if (right != nullptr) modulateSide(right, frames, rm->phase, step, allWet, wet, dry);
    rm->phase = end;
    return 1;
}

}  // namespace

extern "C" {

// Bit 15 gives the sign and the second quarter is mirrored onto the first. Phase 0x2200 has i = 8
// and t = 512, giving 23169 + 1080 = 24249; 0xA200 gives -24249.
int32_t RingModulator_carrier(uint16_t phase)
{
    int32_t q = phase & 0x7FFF;
    if (q >= 0x4000) q = 0x8000 - q;
    int32_t i = q >> 10;
    int32_t t = q & 0x3FF;
    int32_t v = kQuarterSine[i];
    // At the peak i is 16 and t is 0, so this test also prevents a read past the table's end.
    if (t != 0) v += ((kQuarterSine[i + 1] - kQuarterSine[i]) * t) >> 10;
    return (phase & 0x8000) != 0 ? -v : v;
}

void RingModulator_init(RingModulator* effect)
{
    if (effect == nullptr) return;
    memset(effect, 0, sizeof *effect);
    effect->head.mix = 1.0f;
    effect->head.render = ringRender;
    effect->frequency = 220.0f;
}

// The phase is kept, so the carrier continues from its current point at the new rate.
void RingModulator_setFrequency(RingModulator* effect, float frequency)
{
    if (effect != nullptr) effect->frequency = frequency;
}

void RingModulator_setFrequencyModulator(RingModulator* effect, SynthSignal* signal)
{
    if (effect == nullptr) return;
    effect->frequencyModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* RingModulator_getFrequencyModulator(RingModulator* effect)
{
    return effect != nullptr ? effect->frequencyModulator : nullptr;
}

}
