// The built-in generators of a synth voice: square, triangle, sine, noise,
// sawtooth, sampled sound and wavetable. The oscillators run on a u32 phase
// in the generator's first word and add (gain x sample) >> 28 with the low
// four bits cleared. The band-limited sawtooth and triangle tables are built
// here at start-up by additive synthesis: each octave range of steps keeps
// only the harmonics that stay below half the output rate at its top, each
// with the amplitude it has in the full waveform, so that every range plays
// at the level of the plain waveform below them (the few harmonics kept
// overshoot the full-scale peak a little, as any band-limited edge does).
// The square is the difference of two sawtooths half a width apart, so it
// keeps its level in every range too.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/sampleplayer.h"
#include "audio/soundlib.h"
#include "audio/synth.h"
#include "base/mem.h"

extern "C" {
int16_t _g_sine[1024];
int16_t _g_sineSq[1024];
}

namespace {

// Range r serves steps from 2^(23+r) up to 2^(24+r), as rangeForStep computes it. The 256-entry
// tables and the 1024-entry top tables differ in size, so bandLimited has to choose the reader
// along with the table.
constexpr int kRanges = 6;  // 256-entry ranges; the seventh keeps the fundamental alone
// 32 bits wide because a band-limited edge overshoots full scale, so entries can exceed 32767 and
// would not fit int16_t.
int32_t sawTables[kRanges][256];
int32_t triangleTables[kRanges][256];
// The top range: the fundamental of each waveform, 1024 entries.
int32_t sawTop[1024];
// Holds a peak of 8/pi^2 x 32767, about 26560, the level the fundamental has inside the full
// triangle. The sawtooth's top table peaks at 2/pi x 32767, about 20860.
int32_t triangleTop[1024];

// The full waveforms at unit peak: the sawtooth falls from +1 to -1 over the
// cycle (through 0 at mid-cycle), the triangle rises to +1 at a quarter.
constexpr double kSawHarmonic = 2.0 / M_PI;              // x 1/h
constexpr double kTriangleHarmonic = 8.0 / (M_PI * M_PI);  // x +-1/h^2, odd h

// Harmonics up to highest of a table of size entries, at 32767 for unit
// amplitude.
void buildBandLimited(int32_t* out, int size, int highest, bool triangle)
{
    // Entry i is the sum at phase i/size of one cycle. The tables hold no guard entry; the readers
    // wrap the index instead.
    for (int i = 0; i < size; ++i) {
        double x = 2.0 * M_PI * i / size;
        double s = 0.0;
        for (int h = 1; h <= highest; ++h) {
            if (triangle) {
                if ((h & 1) == 0) continue;
                // The sign alternates over the odd harmonics (h = 1 plus, 3 minus, 5 plus), so
                // that all of them peak together at a quarter cycle and the sum approaches 1
                // there.
                s += (((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0) * kTriangleHarmonic * sin(h * x) / ((double)h * h);
            } else {
                s += kSawHarmonic * sin(h * x) / h;
            }
        }
        out[i] = (int32_t)lround(s * 32767.0);
    }
}

// Runs once, through the initialiser of tablesBuilt, and fills the sine tables as well as the
// band-limited sets.
bool buildTables()
{
    for (int i = 0; i < 1024; ++i) {
        _g_sine[i] = (int16_t)lround(32767.0 * sin(2.0 * M_PI * i / 1024.0));
        double s = sin(M_PI * i / 1024.0);
        _g_sineSq[i] = (int16_t)lround(32767.0 * s * s);
    }
    for (int r = 0; r < kRanges; ++r) {
        // The highest harmonic that stays below half the output rate at the top of the range. For
        // r = 0 it is 127: steps stay below 2^24, and 127 x 2^24 is less than 2^31, half a cycle
        // per frame. For r = 5 it is 3, with steps below 2^29.
        const int highest = (1 << (7 - r)) - 1;
        buildBandLimited(sawTables[r], 256, highest, false);
        buildBandLimited(triangleTables[r], 256, highest, true);
    }
    buildBandLimited(sawTop, 1024, 1, false);
    buildBandLimited(triangleTop, 1024, 1, true);
    return true;
}

// Dynamic initialisation: until it has run, the tables are all zero, so static initialisers in
// other translation units must not depend on their contents.
const bool tablesBuilt = buildTables();

// Range 0..6 for a step in the band-limited span, -1 below it.
inline int rangeForStep(uint32_t step)
{
    // Below 2^23, that is 1/512 of the output rate, the callers compute the plain waveform
    // directly and use no table.
    if (step < 0x00800000u) return -1;
    // The position of the highest set bit, counted from bit 23. A step of 0x01800000 has bit 24 on
    // top and gives range 1. The test above also keeps zero away from __builtin_clz, whose result
    // is undefined for it.
    int r = 31 - __builtin_clz(step) - 23;
    return r > 6 ? 6 : r;
}

// A 2^k-entry table read at the phase, linear interpolation, 2^23 scale.
template <int K, class T>
inline int32_t readTable(const T* t, uint32_t phase)
{
    // The top K bits of the phase become the index and the next 16 the fraction. With K = 8, phase
    // 0x12345678 gives index 0x12 and fraction 0x3456.
    uint32_t v = phase >> (16 - K);
    uint32_t i = v >> 16;
    uint32_t frac = v & 0xFFFF;
    int32_t a = t[i];
    // The mask wraps the last entry's neighbour to entry 0, which joins the end of the cycle to
    // its start without reading past the table.
    int32_t b = t[(i + 1) & ((1u << K) - 1)];
    // The weights add up to 65536 and the shift drops 8 bits, so the result is 256 times the
    // entry: 32767 becomes 8388352, just under 2^23. The product needs 64 bits.
    return (int32_t)(((int64_t)a * (int32_t)(65536 - frac) + (int64_t)b * (int32_t)frac) >> 8);
}

// Expects a range of 0 or more; the callers handle -1 themselves before they come here.
inline int32_t bandLimited(const int32_t (*tables)[256], const int32_t* top, int range, uint32_t phase)
{
    if (range >= 6) return readTable<10>(top, phase);
    return readTable<8>(tables[range], phase);
}

// Gains that ramp over a chunk.
struct Ramp {
    // 64 bits wide, so that the difference of two extreme gains cannot overflow. The increments
    // are gain units per frame.
    int64_t l, incL, r, incR;
    // n must be above 0, as it divides; the render functions return early otherwise. The division
    // truncates, so a ramp can stop short of its end gain: 0 to 1000 over 300 frames steps by 3
    // and reaches 897 on the last frame.
    Ramp(int32_t l0, int32_t l1, int32_t r0, int32_t r1, int n)
        : l(l0), incL(((int64_t)l1 - l0) / n), r(r0), incR(((int64_t)r1 - r0) / n)
    {
    }
    // Mixes into what the buffers already hold, then advances both gains, so frame 0 gets exactly
    // the start gain. A null right buffer means mono output; its gain still advances.
    inline void add(int32_t* left, int32_t* right, int i, int32_t s)
    {
        left[i] = qv_mixGain(left[i], s, (int32_t)l);
        if (right != nullptr) right[i] = qv_mixGain(right[i], s, (int32_t)r);
        l += incL;
        r += incR;
    }
};

// The common oscillator loop: sampleAt(phase) per frame, the step growing
// by stepChange.
template <class F>
inline int oscillate(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t stepChange,
                     int32_t l0, int32_t l1, int32_t r0, int32_t r1, F sampleAt)
{
    if (n <= 0) return 0;
    Ramp ramp(l0, l1, r0, r1, n);
    uint32_t phase = g->p1;
    uint32_t st = step;
    for (int i = 0; i < n; ++i) {
        ramp.add(left, right, i, sampleAt(phase));
        // Phase and step wrap modulo 2^32, which is the cycle itself. For the same reason a
        // negative stepChange, cast to unsigned, correctly lowers the step.
        phase += st;
        st += (uint32_t)stepChange;
    }
    // Stored so that the next chunk continues at the same point of the cycle; a jump here would
    // click.
    g->p1 = phase;
    return 1;
}

// The second state word is the pulse width as a fraction of the cycle in 1/2^32. The range is
// picked from the step at the start of the chunk and kept to its end, even while the step changes.
int squareRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep, int32_t l0,
                 int32_t l1, int32_t r0, int32_t r1)
{
    const uint32_t width = g->p2;
    const int range = rangeForStep(step);
    if (range < 0)
        return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1,
                         [width](uint32_t p) -> int32_t { return p < width ? -0x800000 : 0x7FFFFF; });
    return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1, [width, range](uint32_t p) -> int32_t {
        // At half width and a quarter cycle the sawtooth reads -0.5 ahead and +0.5 here, giving
        // -1; at three quarters it gives +1. That matches the polarity of the plain square above:
        // low first, then high.
        return bandLimited(sawTables, sawTop, range, p + width) - bandLimited(sawTables, sawTop, range, p);
    });
}

int squareSetParameter(SynthGenerator* g, int parameter, float value)
{
    if (parameter != 0) return 0;
    // Turns a fraction of the cycle into phase units: 0.25 becomes 0x40000000. The width is read
    // once per render call, so a change takes effect from the next chunk.
    g->p2 = qv_truncToUInt32(value * 4294967296.0f);
    return 1;
}

// The plain form falls linearly from 0x7FFFFF at phase 0 to -0x800000 at the last phase, the same
// direction as the tables, so moving between the two forms does not flip the wave.
int sawRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep, int32_t l0,
              int32_t l1, int32_t r0, int32_t r1)
{
    const int range = rangeForStep(step);
    if (range < 0)
        return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1,
                         [](uint32_t p) -> int32_t { return 0x7FFFFF - (int32_t)(p >> 8); });
    return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1,
                     [range](uint32_t p) -> int32_t { return bandLimited(sawTables, sawTop, range, p); });
}

int triangleRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep,
                   int32_t l0, int32_t l1, int32_t r0, int32_t r1)
{
    const int range = rangeForStep(step);
    if (range < 0)
        return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1, [](uint32_t p) -> int32_t {
            // Doubling the top 16 bits and letting them wrap gives a slope that covers the 16-bit
            // range twice per cycle. Read as signed, it rises from 0 to 0x7FFE over the first
            // quarter.
            uint16_t t = (uint16_t)(2u * (p >> 16));
            // Mirrors the middle half so that it falls: phase 0x40000000 gives 0x8000, turned into
            // 0x7FFF, and 0xBFFFFFFF gives -32767. The last quarter is not mirrored and climbs
            // from -32768 back towards 0.
            if (p > 0x3FFFFFFFu && p <= 0xBFFFFFFFu) t = (uint16_t)(0xFFFF - t);
            return (int32_t)(int16_t)t * 256;  // (gain x t) >> 20
        });
    return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1,
                     [range](uint32_t p) -> int32_t { return bandLimited(triangleTables, triangleTop, range, p); });
}

// A sine has no harmonics above its fundamental, so one table serves all steps and no range is
// chosen.
int sineRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep, int32_t l0,
               int32_t l1, int32_t r0, int32_t r1)
{
    return oscillate(g, left, right, n, step, dstep, l0, l1, r0, r1,
                     [](uint32_t p) -> int32_t { return readTable<10>(_g_sine, p); });
}

// The noise register: phase in the first word, register in the second.
int noiseRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t, int32_t l0,
                int32_t l1, int32_t r0, int32_t r1)
{
    if (n <= 0) return 0;
    Ramp ramp(l0, l1, r0, r1, n);
    uint32_t acc = g->p1;
    uint32_t reg = g->p2 & 0xFFFF;
    // The register is clocked 16 times per cycle of the note. A step of 0x08000000 advances by
    // 2^31, which is one shift every two frames. The product needs 64 bits, since it can exceed
    // 32.
    const uint64_t advance = (uint64_t)step * 16;
    for (int i = 0; i < n; ++i) {
        ramp.add(left, right, i, (int32_t)(int16_t)reg * 256);  // (gain x sample) >> 20
        uint64_t sum = (uint64_t)acc + advance;
        // The carry above 32 bits is the number of shifts due in this frame, at most 16. Each
        // shift feeds the xor of bits 0, 2, 3 and 5 back into bit 15. A zero register would feed
        // back only zeros and stay silent.
        for (uint64_t k = sum >> 32; k > 0; --k)
            reg = (reg >> 1) | (((reg ^ (reg >> 2) ^ (reg >> 3) ^ (reg >> 5)) & 1u) << 15);
        acc = (uint32_t)sum;
    }
    g->p1 = acc;
    g->p2 = reg;
    return 1;
}

// Resets the callbacks, state words and data pointer but keeps the owning voice, which
// sampleRelease reads. The old data block is dropped, not freed, so the caller has to deal with it
// separately.
void clearGenerator(SynthGenerator* g)
{
    QVSynth* owner = g->synth;
    memset(g, 0, sizeof *g);
    g->synth = owner;
}

// --- sampled sound ---

struct SampleData {
    AudioSample* sample;
    // The sustain loop covers frames sustainStart up to, but not including, sustainEnd. An end of
    // 0 means no loop.
    uint32_t sustainStart;
    uint32_t sustainEnd;
    int32_t frames;
    // The play position is a whole frame here plus a 16-bit fraction below.
    int32_t position;
    uint16_t fraction;
    uint8_t looping;
};

// Converts an oscillator step into sample frames per output frame in 16.16. A sample sounds at its
// recorded pitch for a note of 261.63 Hz, middle C. With output at 44100 Hz and a sample at 22050
// Hz, that note gives 32768, half a frame. Step changes, which may be negative, convert the same
// way.
int32_t toSampleStep(double step, uint32_t rate)
{
    return qv_truncToInt32d(nearbyint(step * 65536.0 / (4294967296.0 * 261.63 / (double)rate)));
}

int sampleRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep, int32_t l0,
                 int32_t l1, int32_t r0, int32_t r1)
{
    SampleData* d = static_cast<SampleData*>(g->data);
    if (d == nullptr || d->sample == nullptr || n <= 0) return 0;
    const uint8_t* bytes = AudioSample_dataPointer(d->sample);
    if (bytes == nullptr) return 0;
    const int format = (int)AudioSample_format(d->sample);
    const int32_t rate16 = toSampleStep((double)step, d->sample->rate);
    const int32_t change16 = toSampleStep((double)dstep, d->sample->rate);
    int32_t gl = l0, gr = r0;
    int total = 0;
    bool first = true;
    // One pass fills up to the sustain end or the sample end. If the chunk is still short, a
    // looping voice goes round again and a one-shot voice stops, leaving the remaining frames
    // untouched.
    while (total < n) {
        int end = d->looping ? (int)d->sustainEnd : d->frames;
        if (!first) {
            if (!d->looping) break;
            // Steps back by the loop length rather than setting the start, which keeps any
            // overshoot. With a loop of 100 to 400, position 402 becomes 102, and the fraction is
            // left as it is.
            d->position -= (int32_t)(d->sustainEnd - d->sustainStart);
        }
        first = false;
        int got = fillSampleBuffer(left + total, right != nullptr ? right + total : nullptr, n - total, bytes, 0, end,
                                   &d->position, format, rate16, change16, &d->fraction, &gl, l1, &gr, r1);
        // Without this exit, a pass that fills nothing would make a looping voice spin here
        // forever.
        if (got <= 0) break;
        total += got;
    }
    return total > 0 ? 1 : 0;
}

// Rewinds to the first frame, so the part before the sustain start is heard once per note. Looping
// is armed again because the release of the previous note may have cleared it.
void sampleNoteOn(SynthGenerator* g, float, float, float)
{
    SampleData* d = static_cast<SampleData*>(g->data);
    if (d == nullptr) return;
    d->position = 0;
    d->fraction = 0;
    d->looping = d->sustainEnd != 0;
}

// Without an envelope, release ends the loop and the sample plays on through its tail. With one, a
// loop that reaches the sample's end goes on, because no tail would be left to sound during the
// envelope's release. For 1000 frames, a loop of 200 to 1000 continues, while 200 to 800 runs out
// through the last 200.
void sampleRelease(SynthGenerator* g, int)
{
    SampleData* d = static_cast<SampleData*>(g->data);
    if (d == nullptr) return;
    bool envelopeInUse = g->synth != nullptr && (g->synth->voiceFlags & kSynthEnvelopeInUse) != 0;
    if (envelopeInUse)
        d->looping = d->looping && (int32_t)d->sustainEnd >= d->frames;
    else
        d->looping = 0;
}

// Gives back the reference to the sample before freeing the block that holds it. Clearing the
// pointer makes a second call harmless.
void sampleDealloc(SynthGenerator* g)
{
    SampleData* d = static_cast<SampleData*>(g->data);
    if (d == nullptr) return;
    AudioSample_release(d->sample);
    qv_free(d);
    g->data = nullptr;
}

// The copy gets its own block, with its own position and loop state, and shares the sample itself.
void sampleCopy(SynthGenerator* from, SynthGenerator* to)
{
    SampleData* s = static_cast<SampleData*>(from->data);
    // Cleared first, so that if there is nothing to copy or allocation fails, the copy has no data
    // and renders silence instead of sharing a block that both would free.
    to->data = nullptr;
    if (s == nullptr) return;
    SampleData* d = static_cast<SampleData*>(qv_malloc(sizeof(SampleData)));
    if (d == nullptr) return;
    *d = *s;
    // The block was copied bytewise, so the second holder needs a reference of its own to balance
    // the release in sampleDealloc.
    AudioSample_retain(d->sample);
    to->data = d;
}

// ADPCM counts as 16 bit, which means the length is taken as that of the decoded sound. Stereo 16
// bit gives 4 bytes, so 4400 bytes make 1100 frames.
int bytesPerFrame(int format)
{
    int b = (format == kSound16bitMono || format == kSound16bitStereo || SoundFormat_isADPCM(format)) ? 2 : 1;
    return SoundFormat_isStereo(format) ? 2 * b : b;
}

// --- wavetable ---

struct WavetableData {
    AudioSample* sample;
    int32_t log2size;
    int32_t cellCount;
    int32_t columns;
    int32_t rows;
    // The position is set by wavetableSetParameter and kept within 0 to count - 1 cells; 0x18000
    // is halfway between cells 1 and 2.
    int32_t x, y;          // 16.16 cells
    int32_t lastX, lastY;  // at the end of the previous chunk; -1 after a note-on
};

// Does what readTable does, with the table size known only at run time.
inline int32_t cellRead(const int16_t* cell, int k, uint32_t phase)
{
    uint32_t i, frac;
    // A cell of one sample needs its own case, since shifting a 32-bit value by 32 is undefined.
    // The mask is then 0, so both reads hit the same sample.
    if (k == 0) {
        i = 0;
        frac = phase >> 16;
    } else {
        i = phase >> (32 - k);
        frac = (uint32_t)(((uint64_t)phase << k) >> 16) & 0xFFFF;
    }
    const uint32_t mask = (uint32_t)((1ull << k) - 1);
    int32_t a = cell[i];
    int32_t b = cell[(i + 1) & mask];
    return (int32_t)(((int64_t)a * (int32_t)(65536 - frac) + (int64_t)b * (int32_t)frac) >> 8);
}

// The first cell of the pair to blend. With four columns and position 3.0 it returns 2, not 3, so
// that cell 3 is the second of the pair with weight 65536 and nothing beyond it is read. A single
// cell gives 0.
inline int32_t pairStart(int32_t position, int32_t count)
{
    int32_t c = position >> 16;
    int32_t last = count >= 2 ? count - 2 : 0;
    return c < last ? c : last;
}

// The previous position moved into the cell pair starting at cell c.
inline int32_t intoPair(int32_t last, int32_t now, int32_t c)
{
    // After a note-on there is no previous position, so the chunk starts at the current one and
    // does not glide.
    if (last < 0) return now;
    const int32_t lo = c << 16;
    const int32_t hi = lo + 0x10000;
    // A chunk blends just one pair, so a larger move is cut to its border: going from 0.5 to 2.25
    // glides from 2.0 to 2.25.
    return last < lo ? lo : (last > hi ? hi : last);
}

// Blends two neighbouring cells of a row, or four cells of two rows, while the position glides
// from where the previous chunk ended to the current one. This avoids a jump in timbre when a
// parameter changes between chunks.
int wavetableRender(SynthGenerator* g, int32_t* left, int32_t* right, int n, uint32_t step, int32_t dstep,
                    int32_t l0, int32_t l1, int32_t r0, int32_t r1)
{
    WavetableData* d = static_cast<WavetableData*>(g->data);
    if (d == nullptr || n <= 0) return 0;
    const int16_t* frames = reinterpret_cast<const int16_t*>(AudioSample_dataPointer(d->sample));
    if (frames == nullptr) return 0;
    const int k = d->log2size;
    const size_t cellFrames = (size_t)1 << k;
    // The pair around the position; at the last cell, the pair ending there
    // with its full weight.
    const int32_t c0 = pairStart(d->x, d->columns);
    const int32_t c1 = c0 + 1 < d->columns ? c0 + 1 : c0;
    const int32_t rw0 = d->rows > 1 ? pairStart(d->y, d->rows) : 0;
    const int32_t rw1 = d->rows > 1 && rw0 + 1 < d->rows ? rw0 + 1 : rw0;
    // Cells lie row after row in the sample, each 2^k frames long. The arithmetic is done in
    // size_t because the product can exceed 32 bits.
    auto cell = [&](int32_t r, int32_t c) { return frames + ((size_t)r * (size_t)d->columns + (size_t)c) * cellFrames; };
    const int16_t* a = cell(rw0, c0);
    const int16_t* b = cell(rw0, c1);
    const int16_t* cc = cell(rw1, c0);
    const int16_t* dd = cell(rw1, c1);
    // Start and end positions relative to the first cell of the pair, from 0 to 65536, so they
    // serve directly as the weight of the second cell.
    const int32_t xs = intoPair(d->lastX, d->x, c0) - (c0 << 16);
    const int32_t xe = d->x - (c0 << 16);
    const int32_t ys = d->rows > 1 ? intoPair(d->lastY, d->y, rw0) - (rw0 << 16) : 0;
    const int32_t ye = d->rows > 1 ? d->y - (rw0 << 16) : 0;
    const bool grid = d->rows > 1;

    Ramp ramp(l0, l1, r0, r1, n);
    uint32_t phase = g->p1;
    uint32_t st = step;
    for (int i = 0; i < n; ++i) {
        // The weight would reach its end value at i = n, which is the first frame of the next
        // chunk; that chunk starts from the saved position, so the glide continues evenly.
        int64_t wx = xs + ((int64_t)xe - xs) * i / n;
        int64_t top = ((int64_t)cellRead(a, k, phase) * (65536 - wx) + (int64_t)cellRead(b, k, phase) * wx) >> 16;
        int64_t v = top;
        if (grid) {
            int64_t wy = ys + ((int64_t)ye - ys) * i / n;
            int64_t bottom =
                ((int64_t)cellRead(cc, k, phase) * (65536 - wx) + (int64_t)cellRead(dd, k, phase) * wx) >> 16;
            // Both rows are blended across columns first, then with each other. The values are
            // already on the 2^23 scale from cellRead, so the shift only removes the weight.
            v = (top * (65536 - wy) + bottom * wy) >> 16;
        }
        ramp.add(left, right, i, (int32_t)v);
        phase += st;
        st += (uint32_t)dstep;
    }
    g->p1 = phase;
    // Saved only after rendering: an empty chunk returns early and leaves the pending glide
    // intact.
    d->lastX = d->x;
    d->lastY = d->y;
    return 1;
}

// Only the glide history is reset. The selected position and the phase carry over from the
// previous note.
void wavetableNoteOn(SynthGenerator* g, float, float, float)
{
    WavetableData* d = static_cast<WavetableData*>(g->data);
    if (d == nullptr) return;
    d->lastX = -1;
    d->lastY = -1;
}

// Parameters 0 and 1 set the column, 2 and 3 the row. The even ones take a cell number, the odd
// ones a fraction of the whole span: with 8 columns, parameter 1 at 0.5 gives 3.5 cells, or
// 0x38000. Row parameters are refused when there is a single row.
int wavetableSetParameter(SynthGenerator* g, int parameter, float value)
{
    WavetableData* d = static_cast<WavetableData*>(g->data);
    if (d == nullptr || parameter < 0 || parameter > 3) return 0;
    if (parameter >= 2 && d->rows < 2) return 0;
    const int32_t count = parameter < 2 ? d->columns : d->rows;
    float cells = (parameter & 1) != 0 ? value * (float)(count - 1) : value;
    // Written as a negated comparison so that NaN also ends up at 0 and does not reach the
    // conversion.
    if (!(cells > 0.0f)) cells = 0.0f;
    if (cells > (float)(count - 1)) cells = (float)(count - 1);
    int32_t fixed = qv_truncToInt32(cells * 65536.0f);
    if (parameter < 2)
        d->x = fixed;
    else
        d->y = fixed;
    return 1;
}

void wavetableDealloc(SynthGenerator* g)
{
    WavetableData* d = static_cast<WavetableData*>(g->data);
    if (d == nullptr) return;
    AudioSample_release(d->sample);
    qv_free(d);
    g->data = nullptr;
}

// As with sampled sound, the block is duplicated and the sample shared through an extra reference,
// with the pointer cleared first in case allocation fails.
void wavetableCopy(SynthGenerator* from, SynthGenerator* to)
{
    WavetableData* s = static_cast<WavetableData*>(from->data);
    to->data = nullptr;
    if (s == nullptr) return;
    WavetableData* d = static_cast<WavetableData*>(qv_malloc(sizeof(WavetableData)));
    if (d == nullptr) return;
    *d = *s;
    AudioSample_retain(d->sample);
    to->data = d;
}

// Narrows a 64-bit count for the %i fields of the error text, stopping at the int limits instead
// of wrapping.
int clampForText(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int)v); }

}  // namespace

extern "C" {

// Range 6 returns NULL too, because the top tables have 1024 entries and would break the promise
// of 256.
const int32_t* SynthGenerator_bandLimitedTable(int which, int range)
{
    (void)tablesBuilt;
    if (range < 0 || range >= kRanges) return nullptr;
    return which == 0 ? sawTables[range] : (which == 1 ? triangleTables[range] : nullptr);
}

void SynthGenerator_setSquare(SynthGenerator* g)
{
    clearGenerator(g);
    g->render = squareRender;
    g->setParameter = squareSetParameter;
    g->parameterCount = 1;
    // Half the cycle, an even square, until parameter 0 changes it.
    g->p2 = 0x80000000u;
}

void SynthGenerator_setTriangle(SynthGenerator* g)
{
    clearGenerator(g);
    // Sets nothing beyond render: the other callbacks stay null and the parameter count 0, so
    // callers have to test a callback before using it.
    g->render = triangleRender;
}

void SynthGenerator_setSine(SynthGenerator* g)
{
    clearGenerator(g);
    g->render = sineRender;
}

void SynthGenerator_setNoise(SynthGenerator* g)
{
    clearGenerator(g);
    g->render = noiseRender;
    // The register must start non-zero, or it would stay at zero and produce no noise.
    g->p2 = 1;
}

// Recognises the generator by its render function, as no waveform number is stored in it.
int SynthGenerator_isNoise(const SynthGenerator* g) { return g->render == noiseRender ? 1 : 0; }

void SynthGenerator_setSawtooth(SynthGenerator* g)
{
    clearGenerator(g);
    g->render = sawRender;
}

int SynthGenerator_setSample(SynthGenerator* g, AudioSample* sample, uint32_t sustainStart, uint32_t sustainEnd,
                             int* envelopeInUse, int* stereo)
{
    if (sample == nullptr) return 0;
    // Allocated before the generator is touched, so a failure here leaves the old one playing.
    SampleData* d = static_cast<SampleData*>(qv_calloc(1, sizeof(SampleData)));
    if (d == nullptr) return 0;
    const int format = (int)AudioSample_format(sample);
    const int frames = (int)(sample->length / (uint32_t)bytesPerFrame(format));
    // A non-zero start asks for a loop, so a missing or too large end becomes the sample's end:
    // 100 and 0 with 1000 frames loops 100 to 1000. With start 0, an end of 0 stays 0 and means no
    // loop, while a larger end is capped at the frame count.
    uint32_t end;
    if (sustainStart != 0)
        end = (sustainEnd != 0 && sustainEnd <= (uint32_t)frames) ? sustainEnd : (uint32_t)frames;
    else
        end = sustainEnd < (uint32_t)frames ? sustainEnd : (uint32_t)frames;
    d->sample = AudioSample_retain(sample);
    d->sustainStart = sustainStart;
    d->sustainEnd = end;
    d->frames = frames;
    clearGenerator(g);
    g->render = sampleRender;
    g->noteOn = sampleNoteOn;
    g->release = sampleRelease;
    g->dealloc = sampleDealloc;
    g->copy = sampleCopy;
    g->data = d;
    *envelopeInUse = end == 0;
    *stereo = SoundFormat_isStereo(format);
    return 1;
}

int SynthGenerator_setWavetable(SynthGenerator* g, AudioSample* sample, int log2size, int columns, int rows)
{
    if (sample == nullptr) return 0;
    if (AudioSample_format(sample) != kSound16bitMono) {
        SoundLib_setError("wavetable source must be 16 bit mono");
        return 0;
    }
    // Anything below two rows is a plain one-dimensional table, which disables the row blend and
    // the row parameters.
    if (rows < 2) rows = 1;
    const int64_t available = (int64_t)(sample->length / 2);
    // In 64 bits; a cell size the sample cannot hold fails the same check.
    const int64_t cell = (log2size >= 0 && log2size < 32) ? (int64_t)1 << log2size : -1;
    // For example, 8 columns in one row with log2size 8 need 2048 samples, or 4096 bytes.
    const int64_t needed =
        (cell < 0 || columns <= 0) ? -1 : (int64_t)rows * (int64_t)columns * cell;  // below 0: never enough
    if (needed < 0 || needed > available) {
        // Static, so the text outlives this call if the pointer is kept; the next failure
        // overwrites it.
        static char text[160];
        snprintf(text, sizeof text, "wavetable requires %i x %i x %i = %i samples, only %i in sample", columns, rows,
                 clampForText(cell < 0 ? 0 : cell), clampForText(needed < 0 ? INT64_MAX : needed),
                 clampForText(available));
        SoundLib_setError(text);
        return 0;
    }
    // Zeroed, so the position starts at the first cell of the first row until a parameter moves
    // it.
    WavetableData* d = static_cast<WavetableData*>(qv_calloc(1, sizeof(WavetableData)));
    if (d == nullptr) return 0;
    d->sample = AudioSample_retain(sample);
    d->log2size = log2size;
    d->cellCount = (int32_t)(available >> log2size);
    d->columns = columns;
    d->rows = rows;
    d->lastX = d->lastY = -1;
    clearGenerator(g);
    g->render = wavetableRender;
    g->noteOn = wavetableNoteOn;
    g->setParameter = wavetableSetParameter;
    g->dealloc = wavetableDealloc;
    g->copy = wavetableCopy;
    // Matches what wavetableSetParameter accepts: the two row parameters exist only with two or
    // more rows.
    g->parameterCount = rows > 1 ? 4 : 2;
    g->data = d;
    return 1;
}

}
