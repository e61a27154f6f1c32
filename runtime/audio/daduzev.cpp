// The three extra generator models: phase distortion, digital (feedback
// phase modulation with a bit-mangled mix) and VOSIM (windowed sine-squared
// pulse trains). Each keeps two parameter bytes set from 0..1.
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/synth.h"
#include "base/mem.h"

namespace {

// Renders three kinds of oscillator into integer mix buffers: two sines at multiples of the pitch
// under a falling window, a self-modulating sine XORed with a faster one, and shrinking pulses
// restarted at each period. The install helper fills a generator's callbacks and attaches one
// state block, which the render, note-on, parameter, copy and free callbacks share. A render
// returns 0 with the buffers untouched when that block is absent. The first model runs its phase
// directly in the generator's p1; the other two keep theirs in the block and copy it to p1 after
// rendering.
struct DaDuzevData {
    uint8_t p1, p2;          // targets for phase distortion
    uint8_t current1, current2;
    uint32_t phaseA, phaseB, phaseC;
    int32_t previousF;
    uint32_t pulse1, pulse2;
};

// The wrap detector of the phase-distortion model: one previous phase for
// all its voices.
uint32_t pdPreviousPhase = 0;

inline int32_t clampAdd16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// Per-frame gain slide over one block. The step is an integer division, so n must not be 0 (the
// renders return first) and the end gain is only approached: 0 to 1000 over 256 frames steps by 3
// and ends at 765.
struct Ramp {
    int64_t l, incL, r, incR;
    Ramp(int32_t l0, int32_t l1, int32_t r0, int32_t r1, int n)
        : l(l0), incL(((int64_t)l1 - l0) / n), r(r0), incR(((int64_t)r1 - r0) / n)
    {
    }
    inline void add(int32_t* left, int32_t* right, int i, int32_t s)
    {
        left[i] = qv_mixGain(left[i], s, (int32_t)l);
        if (right != nullptr) right[i] = qv_mixGain(right[i], s, (int32_t)r);
        l += incL;
        r += incR;
    }
};

// Sine read with a 20-bit fraction at index x >> shift (x up to 2^41).
inline int32_t sineAt(uint64_t x, int shift)
{
    uint32_t i = (uint32_t)(x >> shift) & 1023;
    // The cast may drop high bits of x, but the mask needs only the 20 bits just below the table
    // index.
    uint32_t frac = (uint32_t)(x >> (shift - 20)) & 0xFFFFF;
    int32_t a = _g_sine[i];
    int32_t b = _g_sine[(i + 1) & 1023];
    return a + (int32_t)(((int64_t)(b - a) * frac) >> 20);
}

DaDuzevData* dataOf(SynthGenerator* g) { return static_cast<DaDuzevData*>(g->data); }

int phaseRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep, int32_t l0,
                int32_t l1, int32_t r0, int32_t r1)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr || n <= 0) return 0;
    Ramp ramp(l0, l1, r0, r1, n);
    uint32_t phase = g->p1;
    uint32_t st = step;
    for (int i = 0; i < n; ++i) {
        // A phase lower than the last one has wrapped. New parameters are taken over only here,
        // where the window has just reached zero, so a changed sine ratio makes no step in the
        // middle of a period.
        if (phase < pdPreviousPhase) {
            d->current1 = d->p1;
            d->current2 = d->p2;
        }
        pdPreviousPhase = phase;
        // One period holds (current1 + 32) / 32 cycles of this sine and (current2 + 64) / 64 of
        // the next: at 128 that is 5 and 3. Other values leave a broken cycle at the wrap, which
        // the window hides by falling from full to 0 over the period.
        int32_t a = sineAt((uint64_t)phase * (d->current1 + 32u), 27);
        int32_t b = sineAt((uint64_t)phase * (d->current2 + 64u), 28);
        int64_t window = ((int64_t)(~phase >> 17) * 0x7FFF) >> 15;
        // The p2 factor overdrives the sum, 17 times at p2 = 128, and the limits below then
        // flatten the peaks at 32768 * 128.
        int64_t v = ((int64_t)(a + b) * window * (d->p2 / 8 + 1)) >> 8;
        if (v < -0x400000) v = -0x400000;
        if (v > 0x3FFFFF) v = 0x3FFFFF;
        ramp.add(left, right, i, (int32_t)v);
        phase += st;
        st += (uint32_t)dstep;
    }
    g->p1 = phase;
    return 1;
}

int digitalRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t, int32_t l0,
                  int32_t l1, int32_t r0, int32_t r1)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr || n <= 0) return 0;
    Ramp ramp(l0, l1, r0, r1, n);
    const int32_t p1 = d->p1, p2 = d->p2;
    const uint32_t fast = step << (p1 >> 4);
    const uint32_t detuneFactor = (uint32_t)(4 * p2 - 256);
    for (int i = 0; i < n; ++i) {
        // The previous output, scaled by p2 squared, offsets the phase modulo 2^32; p2 = 0 leaves
        // a plain sine.
        uint32_t fm = d->phaseA + (uint32_t)(p2 * p2 * d->previousF);
        int32_t F = _g_sine[fm >> 22];
        d->previousF = F;
        int32_t S = clampAdd16(F + _g_sine[d->phaseB >> 22] / 2);
        int32_t D = (_g_sine[d->phaseC >> 22] * (p1 * p1 / 4)) >> 15;
        int32_t mag = D < 0 ? -D : D;
        // The magnitude is never negative, so the XOR disturbs the lower bits of S but keeps its
        // sign. With p1 = 0 the magnitude is 0 and S passes with just its lowest bit cleared.
        int32_t sample = ((mag ^ S) & ~1) * 128;
        ramp.add(left, right, i, sample);
        d->phaseA += step;
        uint32_t carry = ((detuneFactor * step) >> 31) & 1u;
        d->phaseB += fast + carry;
        d->phaseC += fast + carry;
    }
    g->p1 = d->phaseA;
    return 1;
}

int vosimRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t, int32_t l0,
                int32_t l1, int32_t r0, int32_t r1)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr || n <= 0) return 0;
    Ramp ramp(l0, l1, r0, r1, n);
    // Pulse speed depends on the parameters alone, not on the pitch. A pulse spans 2^28, so p1 =
    // 128 gives a step of 3774873 and a pulse of about 71 frames.
    const uint32_t inc1 = ((uint32_t)d->p1 << 14) + 1677721u;
    const uint32_t inc2 = ((uint32_t)d->p2 << 15) + 5592405u;
    uint32_t phase = d->phaseA;
    for (int i = 0; i < n; ++i) {
        // Bits 18 to 27 index the pulse shape and the two bits above count finished pulses, so
        // each of the four pulses in a train is half as high as the one before.
        int32_t s1 = _g_sineSq[(d->pulse1 >> 18) & 0x3FF] >> (d->pulse1 >> 28);
        int32_t s2 = _g_sineSq[(d->pulse2 >> 18) & 0x3FF] >> (d->pulse2 >> 28);
        // Full level for three quarters of the period, then a straight fall to 0, so a train cut
        // off by the wrap ends without a click.
        int32_t window = phase < 0xC0008000u ? 0x7FFF : (int32_t)(~phase >> 15);
        ramp.add(left, right, i, (int32_t)(((int64_t)(s1 + s2) * window) >> 8));
        // Holding at the top stops the train after its fourth pulse until the wrap below restarts
        // it.
        d->pulse1 = d->pulse1 + inc1 > 0x3FFFFFFFu ? 0x3FFFFFFFu : d->pulse1 + inc1;
        d->pulse2 = d->pulse2 + inc2 > 0x3FFFFFFFu ? 0x3FFFFFFFu : d->pulse2 + inc2;
        uint32_t next = phase + step;
        if (next < phase) d->pulse1 = d->pulse2 = 0;
        phase = next;
    }
    d->phaseA = phase;
    g->p1 = phase;
    return 1;
}

// Every note-on comes through here, so parameters set before a note are replaced by 128.
void resetParameters(DaDuzevData* d)
{
    d->p1 = d->p2 = 128;
    d->current1 = d->current2 = 128;
}

void phaseNoteOn(SynthGenerator* g, float, float, float)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr) return;
    resetParameters(d);
    g->p1 = 0;
}

void digitalNoteOn(SynthGenerator* g, float, float, float)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr) return;
    resetParameters(d);
    d->phaseA = d->phaseB = 0;
}

void vosimNoteOn(SynthGenerator* g, float, float, float)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr) return;
    resetParameters(d);
    d->phaseA = d->pulse1 = d->pulse2 = 0;
    g->p1 = 0;
}

int DaDuzev_setParameter(SynthGenerator* g, int parameter, float value)
{
    DaDuzevData* d = dataOf(g);
    if (d == nullptr || parameter < 0 || parameter > 1) return 0;
    // Truncates, then clamps: 0.5 becomes 127, and values outside 0..1 end at 0 or 255.
    int32_t v = qv_truncToInt32(value * 255.0f);
    uint8_t b = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    if (parameter == 0)
        d->p1 = b;
    else
        d->p2 = b;
    return 1;
}

void dealloc(SynthGenerator* g)
{
    qv_free(g->data);
    g->data = nullptr;
}

// The target gets its own block, since both generators free theirs. Its old pointer is dropped
// without being freed, and a failed allocation leaves it silent.
void copy(SynthGenerator* from, SynthGenerator* to)
{
    to->data = nullptr;
    if (from->data == nullptr) return;
    void* d = qv_malloc(sizeof(DaDuzevData));
    if (d != nullptr) memcpy(d, from->data, sizeof(DaDuzevData));
    to->data = d;
}

void install(SynthGenerator* g, SynthRenderFunc render, SynthNoteOnFunc noteOn)
{
    // The owner is the one field that survives the clearing. A block still attached is not freed
    // here, so it has to be released first.
    QVSynth* owner = g->synth;
    memset(g, 0, sizeof *g);
    g->synth = owner;
    DaDuzevData* d = static_cast<DaDuzevData*>(qv_calloc(1, sizeof(DaDuzevData)));
    if (d != nullptr) resetParameters(d);
    g->data = d;
    g->render = render;
    g->noteOn = noteOn;
    g->setParameter = DaDuzev_setParameter;
    g->dealloc = dealloc;
    g->copy = copy;
    g->parameterCount = 2;
}

}  // namespace

extern "C" {

void SynthGenerator_setPhaseDistortion(SynthGenerator* g) { install(g, phaseRender, phaseNoteOn); }
void SynthGenerator_setDigital(SynthGenerator* g) { install(g, digitalRender, digitalNoteOn); }
void SynthGenerator_setVosim(SynthGenerator* g) { install(g, vosimRender, vosimNoteOn); }

int DaDuzev_getParameter(SynthGenerator* g, int parameter)
{
    DaDuzevData* d = g != nullptr ? dataOf(g) : nullptr;
    // Comparing the setter proves that data has this file's layout before it is read; -1 cannot be
    // mistaken for a parameter byte.
    if (d == nullptr || g->setParameter != DaDuzev_setParameter || parameter < 0 || parameter > 1) return -1;
    return parameter == 0 ? d->p1 : d->p2;
}

}
