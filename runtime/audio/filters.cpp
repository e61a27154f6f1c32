// The two-pole filter recomputes its coefficients only when a setting or a
// modulated value changed since the last block; per frame it does five
// single-precision multiplications. The one-pole filter is all fixed point.
#include "audio/filters.h"

#include <math.h>
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/soundlib.h"
#include "base/saturate.h"

namespace {

// Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to 0. This relies
// on IEEE arithmetic; a fast-math build may fold the test to true.
inline bool finite(float x) { return x - x == 0.0f; }

int twoPoleRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded);
int onePoleRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded);

// Computes the coefficients for f, r and the filter's gain. False (the old
// coefficients stay) for a type outside 0..6 and for values that would put
// a non-finite number into the coefficients, and so into the state.
bool computeCoefficients(TwoPoleFilter* flt, float f, float r)
{
    if (flt->type < kFilterTypeLowPass || flt->type > kFilterTypeHighShelf) return false;
    if (!finite(f) || !finite(r) || !finite(flt->gain)) return false;

    // f is in Hz and becomes an angle from 0 to just under pi: at a sample rate of 44100, 11025 Hz
    // is a ratio of 0.5 and w is pi / 2. The cap 3.138451 is 0.999 * pi, which stays short of the
    // point where the sine falls to zero.
    double ratio = (double)f / ((double)SoundLib_sampleRate * 0.5);
    float w;
    if (ratio < 0.0)
        w = 0.0f;
    else if (ratio > 0.999)
        w = 3.138451f;
    else
        w = (float)(ratio * 3.1415927);
    float S = sinf(w);
    float C = cosf(w);
    // Resonance 0..1 becomes a bandwidth of 1..0 octaves, with values outside held at the ends. At
    // 1 the bandwidth and alpha are 0, so in the types built on alpha the poles sit on the unit
    // circle, except where zeros cancel them.
    float BW = r < 0.0f ? 1.0f : 1.0f - (r < 1.0f ? r : 1.0f);
    // The constant is ln(2) / 2. For w = pi / 2 and a bandwidth of 1, alpha is sinh(0.544), about
    // 0.572. At w = 0 the quotient w / S would be 0 / 0, so its limit 1 is used.
    float alpha = (float)((double)S * sinh(0.34657359027997264 * (double)BW * (S > 0.0f ? (double)(w / S) : 1.0)));
    // The gain is in decibels, and dividing by 40 makes A the square root of the amplitude factor:
    // 6 dB gives A = 1.413, and the peak or shelf reaches A * A = 1.995.
    float A = powf(10.0f, flt->gain / 40.0f);
    // K takes the place of alpha in the two shelves, so resonance does not shape them. The gain in
    // turn matters only to the peak and the shelves.
    float K = sqrtf(2.0f * A) * S;

    float b0, b1, b2, a0, a1, a2;
    switch (flt->type) {
    case kFilterTypeLowPass:
        b0 = (1.0f - C) / 2.0f;
        b1 = 1.0f - C;
        b2 = (1.0f - C) / 2.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * C;
        a2 = 1.0f - alpha;
        break;
    case kFilterTypeHighPass:
        b0 = (1.0f + C) / 2.0f;
        b1 = -(1.0f + C);
        b2 = (1.0f + C) / 2.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * C;
        a2 = 1.0f - alpha;
        break;
    case kFilterTypeBandPass:
        b0 = alpha;
        b1 = 0.0f;
        b2 = -alpha;
        a0 = 1.0f + alpha;
        a1 = -2.0f * C;
        a2 = 1.0f - alpha;
        break;
    case kFilterTypeNotch:
        b0 = 1.0f;
        b1 = -2.0f * C;
        b2 = 1.0f;
        a0 = 1.0f + alpha;
        a1 = -2.0f * C;
        a2 = 1.0f - alpha;
        break;
    case kFilterTypePEQ:
        b0 = 1.0f + alpha * A;
        b1 = -2.0f * C;
        b2 = 1.0f - alpha * A;
        a0 = 1.0f + alpha / A;
        a1 = -2.0f * C;
        a2 = 1.0f - alpha / A;
        break;
    case kFilterTypeLowShelf:
        b0 = A * ((A + 1.0f) - (A - 1.0f) * C + K);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * C);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * C - K);
        a0 = (A + 1.0f) + (A - 1.0f) * C + K;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * C);
        a2 = (A + 1.0f) + (A - 1.0f) * C - K;
        break;
    default:  // high shelf
        b0 = A * ((A + 1.0f) + (A - 1.0f) * C + K);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * C);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * C - K);
        a0 = (A + 1.0f) - (A - 1.0f) * C + K;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * C);
        a2 = (A + 1.0f) - (A - 1.0f) * C - K;
        break;
    }
    // Dividing by a0 saves the render a division per frame. All five values are checked before the
    // first is stored, so a failure cannot leave a mixture of old and new coefficients.
    float c[5] = {a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
    for (float v : c)
        if (!finite(v)) return false;
    flt->a1 = c[0];
    flt->a2 = c[1];
    flt->b0 = c[2];
    flt->b1 = c[3];
    flt->b2 = c[4];
    return true;
}

// Runs one channel in place. The state keeps the last two inputs and the last two filtered
// outputs, before the dry signal is mixed in, so changing m does not disturb the filter's own
// feedback.
void twoPoleSide(const TwoPoleFilter* flt, TwoPoleFilterState* st, int32_t* buf, int n, float m)
{
    const float b0 = flt->b0, b1 = flt->b1, b2 = flt->b2, a1 = flt->a1, a2 = flt->a2;
    float x1 = st->x1, x2 = st->x2, y1 = st->y1, y2 = st->y2;
    const float dryShare = 1.0f - m;
    for (int i = 0; i < n; ++i) {
        float x = (float)buf[i];
        float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // y feeds back into later frames, so it is bounded before it is stored. NaN fails both
        // comparisons and reaches the last test.
        if (y > 2147483648.0f)
            y = 2147483648.0f;
        else if (y < -2147483648.0f)
            y = -2147483648.0f;
        else if (y != y)
            y = 0.0f;  // inf - inf from extreme coefficients: never keep NaN in the state
        buf[i] = qv_truncToInt32(y * m + dryShare * x);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    st->x1 = x1;
    st->x2 = x2;
    st->y1 = y1;
    st->y2 = y2;
}

// Without input a decaying state ends in a cycle of the smallest floats
// that never reaches zero, so the filter would ring (and its channel sound)
// for ever. Outputs that small truncate to 0 anyway: drop them.
void flushTail(TwoPoleFilterState* s)
{
    const float tiny = 1.0f / 65536.0f;
    // Zero x1 and x2 show that the input has stopped. Both outputs must be tiny, since a single
    // one may just be a ringing wave crossing zero.
    if (s->x1 == 0.0f && s->x2 == 0.0f && fabsf(s->y1) < tiny && fabsf(s->y2) < tiny) s->y1 = s->y2 = 0.0f;
}

bool stateIsZero(const TwoPoleFilterState& s)
{
    return s.x1 == 0.0f && s.x2 == 0.0f && s.y1 == 0.0f && s.y2 == 0.0f;
}

// Returns 0 when the block counts as silent and 1 when it sounds. ringing carries the tail: it is
// set while input arrives, so the filter keeps running on silent blocks until both states have
// decayed to zero.
int twoPoleRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    TwoPoleFilter* flt = reinterpret_cast<TwoPoleFilter*>(effect);
    // The mix and both modulators are stepped ahead of the early returns, so they keep time while
    // the filter is idle or bypassed.
    float m = SoundEffect_stepMix(effect, frames);
    if (flt->frequencyModulator != nullptr) SynthSignal_step(flt->frequencyModulator, frames);
    if (flt->resonanceModulator != nullptr) SynthSignal_step(flt->resonanceModulator, frames);

    if (inputSounded == 0 && flt->ringing == 0) return 0;

    const double rate = (double)SoundLib_sampleRate;
    double fd = (double)flt->frequency;
    // The modulator is scaled by half the sample rate: at 44100, a value of 0.1 adds 2205 Hz. The
    // resonance modulator below is added unscaled.
    if (flt->frequencyModulator != nullptr)
        fd += rate * 0.5 * (double)SoundEffect_modulatorValue(flt->frequencyModulator);
    float f = (float)fd;
    float r = flt->resonance;
    if (flt->resonanceModulator != nullptr) r += SoundEffect_modulatorValue(flt->resonanceModulator);
    bool wasDirty = flt->dirty != 0;
    flt->dirty = 0;

    const float nyquist = (float)(rate * 0.5);
    // A high-pass at or above half the sample rate, or a low-pass at or below 0 Hz, lets nothing
    // through. Clearing the history keeps an old tail from returning when the cutoff moves back
    // into range.
    if ((flt->type == kFilterTypeHighPass && f >= nyquist) || (flt->type == kFilterTypeLowPass && f <= 0.0f)) {
        memset(left, 0, sizeof(int32_t) * (size_t)frames);
        if (right != nullptr) memset(right, 0, sizeof(int32_t) * (size_t)frames);
        memset(&flt->leftState, 0, sizeof flt->leftState);
        memset(&flt->rightState, 0, sizeof flt->rightState);
        flt->ringing = 0;
        // The coefficients were not computed: a pending change still counts.
        if (wasDirty) flt->dirty = 1;
        return 0;
    }
    // The opposite extremes let everything through, and the buffers already hold the input, so
    // they are left as they are.
    if ((flt->type == kFilterTypeHighPass && f <= 0.0f) || (flt->type == kFilterTypeLowPass && f >= nyquist)) {
        if (wasDirty) flt->dirty = 1;
        return 1;
    }

    // Comparing with the last values catches modulation, which does not set dirty. If the
    // computation fails, the last values stay, so a frequency, resonance or gain that differs from
    // them is tried again next block.
    if (wasDirty || f != flt->lastFrequency || r != flt->lastResonance || flt->gain != flt->lastGain) {
        if (computeCoefficients(flt, f, r)) {
            flt->lastFrequency = f;
            flt->lastResonance = r;
            flt->lastGain = flt->gain;
        }
    }

    // A modulated mix is held to 0..1. NaN fails the comparisons and ends as 0, which leaves the
    // signal dry.
    if (flt->head.mixModulator != nullptr) m = m < 0.0f ? 0.0f : (m > 1.0f ? 1.0f : (m == m ? m : 0.0f));

    twoPoleSide(flt, &flt->leftState, left, frames, m);
    if (right != nullptr) twoPoleSide(flt, &flt->rightState, right, frames, m);

    if (inputSounded == 0) {
        flushTail(&flt->leftState);
        flushTail(&flt->rightState);
    }
    if (inputSounded != 0 || !stateIsZero(flt->leftState) || !stateIsZero(flt->rightState)) {
        flt->ringing = 1;
        return 1;
    }
    flt->ringing = 0;
    return 0;
}

// One side of the one-pole filter; state is the integer value kept as float.
void onePoleSide(float* state, int32_t* buf, int n, bool highPass, int32_t k, int32_t j, int32_t wet, int32_t dry)
{
    int32_t s = qv_truncToInt32(*state);
    for (int i = 0; i < n; ++i) {
        int32_t x = buf[i];
        s = qv_gainTermsToSample(qv_gainTerm(s, k) + qv_gainTerm(x, j));
        if (highPass) {
            // The unsigned subtraction wraps on overflow, where a signed one would be undefined.
            int32_t diff = (int32_t)((uint32_t)x - (uint32_t)s);
            buf[i] = qv_gainTermsToSample(qv_gainTerm(diff, wet) + qv_gainTerm(x, dry));
        } else {
            buf[i] = qv_gainTermsToSample(qv_gainTerm(x, dry) + qv_gainTerm(s, wet));
        }
    }
    *state = (float)s;
}

// The sign of the parameter picks the filter: above 0 is high-pass, below 0 is low-pass. Both
// approach the plain input near 0, so returning early at exactly 0 fits in between. Each path
// returns 1, whether or not the input sounded.
int onePoleRender(SoundEffect* effect, int32_t* left, int32_t* right, int frames, int inputSounded)
{
    (void)inputSounded;
    OnePoleFilter* flt = reinterpret_cast<OnePoleFilter*>(effect);
    float p = flt->parameter;
    if (flt->parameterModulator != nullptr) {
        SynthSignal_step(flt->parameterModulator, frames);
        p += SoundEffect_modulatorValue(flt->parameterModulator);
    }
    float m = SoundEffect_stepMix(effect, frames);
    if (p == 0.0f || p != p) return 1;
    if (flt->head.mixModulator != nullptr) {
        if (m < 0.0f) return 1;
        if (m > 1.0f) m = 1.0f;
    }
    if (m == 0.0f) return 1;

    // A signed 4.28 gain must stay below 8, so each factor is capped at 7 before conversion.
    const int32_t dry = qv_gainFromFloat(fminf(1.0f - m, 7.0f));
    const int32_t wet = qv_gainFromFloat(fminf(m, 7.0f));
    const bool highPass = p > 0.0f;
    int32_t k, j;
    if (highPass) {
        // k and j add up to 1, so a steady input settles at its own level: 0.1 gives a high-pass
        // with k 0.9 and j 0.1, and -0.9 gives a low-pass with the same pair.
        k = qv_gainFromFloat(fminf(1.0f - p, 7.0f));
        j = qv_gainFromFloat(fminf(p, 7.0f));
    } else {
        k = qv_gainFromFloat(fminf(-p, 7.0f));
        j = qv_gainFromFloat(fminf(1.0f + p, 7.0f));
    }
    onePoleSide(&flt->leftState, left, frames, highPass, k, j, wet, dry);
    if (right != nullptr) onePoleSide(&flt->rightState, right, frames, highPass, k, j, wet, dry);
    return 1;
}

}  // namespace

extern "C" {

// Zeroing selects a low-pass at 0 Hz, which outputs silence until a frequency or another type is
// set. The mix starts fully wet. The render casts the head back to the whole filter, so head must
// remain the first member.
void TwoPoleFilter_init(TwoPoleFilter* filter)
{
    if (filter == nullptr) return;
    memset(filter, 0, sizeof *filter);
    filter->head.mix = 1.0f;
    filter->head.render = twoPoleRender;
}

// The type is not checked here; one out of range makes computeCoefficients refuse, and the
// previous coefficients stay in use.
void TwoPoleFilter_setType(TwoPoleFilter* filter, int type)
{
    if (filter == nullptr) return;
    filter->type = type;
    filter->dirty = 1;
}

// Like the other setters, this only marks the change. The next render that needs coefficients
// computes them once, however many settings changed before it.
void TwoPoleFilter_setFrequency(TwoPoleFilter* filter, float frequency)
{
    if (filter == nullptr) return;
    filter->frequency = frequency;
    filter->dirty = 1;
}

void TwoPoleFilter_setResonance(TwoPoleFilter* filter, float resonance)
{
    if (filter == nullptr) return;
    filter->resonance = resonance;
    filter->dirty = 1;
}

void TwoPoleFilter_setGain(TwoPoleFilter* filter, float gain)
{
    if (filter == nullptr) return;
    filter->gain = gain;
    filter->dirty = 1;
}

// No dirty mark is needed, because the render compares the modulated frequency with the last one
// used. A null signal returns the filter to its plain frequency.
void TwoPoleFilter_setFrequencyModulator(TwoPoleFilter* filter, SynthSignal* signal)
{
    if (filter == nullptr) return;
    filter->frequencyModulator = signal;
    SynthSignal_setWanted(signal);
}

void TwoPoleFilter_setResonanceModulator(TwoPoleFilter* filter, SynthSignal* signal)
{
    if (filter == nullptr) return;
    filter->resonanceModulator = signal;
    SynthSignal_setWanted(signal);
}

SynthSignal* TwoPoleFilter_getFrequencyModulator(TwoPoleFilter* filter)
{
    return filter != nullptr ? filter->frequencyModulator : nullptr;
}

SynthSignal* TwoPoleFilter_getResonanceModulator(TwoPoleFilter* filter)
{
    return filter != nullptr ? filter->resonanceModulator : nullptr;
}

// The zeroed parameter makes a new filter pass its input unchanged until a parameter or modulator
// is set.
void OnePoleFilter_init(OnePoleFilter* filter)
{
    if (filter == nullptr) return;
    memset(filter, 0, sizeof *filter);
    filter->head.mix = 1.0f;
    filter->head.render = onePoleRender;
}

// There is no dirty flag here, since the render derives its gains from the parameter in each
// block.
void OnePoleFilter_setParameter(OnePoleFilter* filter, float parameter)
{
    if (filter == nullptr) return;
    filter->parameter = parameter;
}

void OnePoleFilter_setParameterModulator(OnePoleFilter* filter, SynthSignal* signal)
{
    if (filter == nullptr) return;
    filter->parameterModulator = signal;
    SynthSignal_setWanted(signal);
}

// A null result means either a null filter or no modulator set.
SynthSignal* OnePoleFilter_getParameterModulator(OnePoleFilter* filter)
{
    return filter != nullptr ? filter->parameterModulator : nullptr;
}

}
