// The shared sample renderer: reads 8- or 16-bit frames at a 16.16 step,
// interpolating between neighbours unless the step is exactly one frame,
// and adds them into the mix buffers through ramping 4.28 gains. One
// specialised loop per data layout and path keeps the common cases (step
// 1.0, unity gain) free of per-frame arithmetic.
#include <string.h>

#include "audio/fixedpoint.h"
#include "audio/sampleplayer.h"

namespace {

// index counts samples, not frames, so stereo callers double it first. Both widths are signed, and
// memcpy lets a 16-bit sample sit at an odd address.
template <bool Is16>
inline int32_t rawSample(const uint8_t* d, int64_t index)
{
    if constexpr (Is16) {
        int16_t v;
        memcpy(&v, d + 2 * index, sizeof v);  // little-endian data on a little-endian host
        return v;
    } else {
        return (int8_t)d[index];
    }
}

// Brings both widths to one scale with full scale at 2^23: 8-bit 64 gives 64 * 65536 = 4194304,
// and 16-bit 16384 gives 16384 * 256 = 4194304. The two weights add up to 65536, so the
// interpolated path lands on the same scale.
template <bool Is16, bool StereoData, bool Interp>
inline int32_t frameValue(const uint8_t* d, int64_t pos, int end, uint32_t t, int ch)
{
    const int64_t base = StereoData ? (int64_t)pos * 2 + ch : pos;
    const int32_t s0 = rawSample<Is16>(d, base);
    // The last frame before end has no right neighbour inside the range, so it is held at its
    // plain value.
    if (Interp && pos + 1 < end) {
        const int32_t s1 = rawSample<Is16>(d, base + (StereoData ? 2 : 1));
        const int64_t mixed = (int64_t)(65536 - t) * s0 + (int64_t)t * s1;
        return Is16 ? (int32_t)(mixed / 256) : (int32_t)mixed;
    }
    return Is16 ? s0 * 256 : s0 * 65536;
}

// Working copy of the caller's position, step and gains. Steps and gains are 64-bit so that the
// running sums do not overflow within a block; t holds the 16 fraction bits.
struct FillState {
    int pos;
    uint32_t t;
    int64_t step;
    int64_t stepChange;
    int64_t gl, incL, gr, incR;
};

// Frames from i on that read only inside [start, end - 1) at a forward
// step: a run of them needs no bounds tests. The position after k frames is
// pos + (t + k * step + stepChange * k(k-1)/2) / 65536, exactly what the
// frame-by-frame sums reach.
inline int safeRun(int64_t pos, uint32_t t, int64_t step, int64_t stepChange, int start, int end, int left)
{
    // A run is granted whole or not at all: if m frames do not fit, the result is 0 and the tested
    // loop takes over for the rest of the block.
    constexpr int kChunk = 64;
    const int m = left < kChunk ? left : kChunk;
    if (m <= 0 || pos < start || step <= 0) return 0;
    const int64_t k = m - 1;
    // The step changes linearly, so being positive at the first and last frame makes it positive
    // in between, and the last position is then the highest one read.
    if (step + k * stepChange <= 0) return 0;
    // With pos 10, t 0, step 0x18000 and no change, frame 63 lies at 10 + 94.5, so last is 104 and
    // its neighbour 105: the run needs end to be at least 106.
    const int64_t last = pos + (((int64_t)t + k * step + stepChange * (k * (k - 1) / 2)) >> 16);
    return last + 1 < end ? m : 0;
}

// Returns the frames rendered, which is fewer than n once the position leaves [start, end). The
// template flags are settled per call, so the per-frame code holds no tests for them.
template <bool Is16, bool StereoData, bool Interp, bool Unity, bool HasRight>
int fillLoop(int32_t* left, int32_t* right, int n, const uint8_t* d, int start, int end, FillState& st)
{
    int rendered = 0;
    int64_t pos = st.pos;  // wide, so a step past the ends cannot overflow
    uint32_t t = st.t;
    int64_t step = st.step;
    int64_t gl = st.gl, gr = st.gr;
    int i = 0;
    if constexpr (Interp) {
        // Runs inside the data first, without the tests of the loop below.
        for (int run; (run = safeRun(pos, t, step, st.stepChange, start, end, n - i)) > 0;) {
            for (const int stop = i + run; i < stop; ++i) {
                const int64_t base = StereoData ? pos * 2 : pos;
                const int32_t l0 = rawSample<Is16>(d, base);
                const int32_t l1 = rawSample<Is16>(d, base + (StereoData ? 2 : 1));
                const int64_t ml = (int64_t)(65536 - t) * l0 + (int64_t)t * l1;
                const int32_t vl = Is16 ? (int32_t)(ml / 256) : (int32_t)ml;
                int32_t vr = vl;
                if constexpr (StereoData) {
                    const int32_t r0 = rawSample<Is16>(d, base + 1);
                    const int32_t r1 = rawSample<Is16>(d, base + 3);
                    const int64_t mr = (int64_t)(65536 - t) * r0 + (int64_t)t * r1;
                    vr = Is16 ? (int32_t)(mr / 256) : (int32_t)mr;
                }
                if constexpr (Unity) {
                    left[i] = qv_addWrap(left[i], vl);
                    if constexpr (HasRight) right[i] = qv_addWrap(right[i], vr);
                } else {
                    // The gain moves after the frame is mixed, so the first frame is heard at the
                    // gain the block started with.
                    left[i] = qv_mixGain(left[i], vl, (int32_t)gl);
                    gl += st.incL;
                    if constexpr (HasRight) {
                        right[i] = qv_mixGain(right[i], vr, (int32_t)gr);
                        gr += st.incR;
                    }
                }
                const int64_t sum = (int64_t)t + step;
                pos += sum >> 16;
                t = (uint32_t)(sum & 0xFFFF);
                step += st.stepChange;
            }
            rendered = i;
        }
    }
    for (; i < n; ++i) {
        // The position can leave the data at either end. Frames not reached keep what the mix
        // buffers already held.
        if (pos < start || pos >= end) break;
        const int32_t vl = frameValue<Is16, StereoData, Interp>(d, pos, end, t, 0);
        const int32_t vr = StereoData ? frameValue<Is16, StereoData, Interp>(d, pos, end, t, 1) : vl;
        if constexpr (Unity) {
            left[i] = qv_addWrap(left[i], vl);
            if constexpr (HasRight) right[i] = qv_addWrap(right[i], vr);
        } else {
            left[i] = qv_mixGain(left[i], vl, (int32_t)gl);
            gl += st.incL;
            if constexpr (HasRight) {
                right[i] = qv_mixGain(right[i], vr, (int32_t)gr);
                gr += st.incR;
            }
        }
        ++rendered;
        if constexpr (Interp) {
            // The shift rounds down and the mask keeps the fraction positive, so backward steps
            // work too: t 0x4000 with step -0x8000 sums to -0x4000, which is pos - 1 and t 0xC000,
            // or 0.25 - 0.5 = -1 + 0.75.
            const int64_t sum = (int64_t)t + step;
            pos += sum >> 16;
            t = (uint32_t)(sum & 0xFFFF);
            step += st.stepChange;
        } else {
            ++pos;
        }
    }
    // A large step can land far outside the range, so clamp before narrowing to int. A position
    // left at end makes the next call on the same range return 0.
    st.pos = pos < start ? start : (pos > end ? end : (int)pos);
    st.t = t;
    st.step = step;
    st.gl = gl;
    st.gr = gr;
    return rendered;
}

// Settles the missing right buffer once per call. Stereo data without a right buffer contributes
// its left channel alone, not a sum of both.
template <bool Is16, bool StereoData, bool Interp, bool Unity>
int pickRight(int32_t* left, int32_t* right, int n, const uint8_t* d, int start, int end, FillState& st)
{
    if (right != nullptr) return fillLoop<Is16, StereoData, Interp, Unity, true>(left, right, n, d, start, end, st);
    return fillLoop<Is16, StereoData, Interp, Unity, false>(left, right, n, d, start, end, st);
}

template <bool Is16, bool StereoData>
int pickPath(int32_t* left, int32_t* right, int n, const uint8_t* d, int start, int end, FillState& st,
             bool interp, bool unity)
{
    if (interp) {
        if (unity) return pickRight<Is16, StereoData, true, true>(left, right, n, d, start, end, st);
        return pickRight<Is16, StereoData, true, false>(left, right, n, d, start, end, st);
    }
    if (unity) return pickRight<Is16, StereoData, false, true>(left, right, n, d, start, end, st);
    return pickRight<Is16, StereoData, false, false>(left, right, n, d, start, end, st);
}

}  // namespace

// Position, fraction and gains are read at the start and written back at the end, so the next
// block carries on where this one stopped. A call refused by the checks returns 0 and changes none
// of them.
extern "C" int fillSampleBuffer(int32_t* left, int32_t* right, int n, const void* data, int start, int end,
                                int* position, int format, int32_t step, int32_t stepChange, uint16_t* fraction,
                                int32_t* leftGain, int32_t leftTarget, int32_t* rightGain, int32_t rightTarget)
{
    // right may be null for mono output, but rightGain may not, since it is read either way.
    if (format < 0 || format > 5 || n <= 0 || data == nullptr || left == nullptr || position == nullptr ||
        fraction == nullptr || leftGain == nullptr || rightGain == nullptr)
        return 0;
    // Formats 4 and 5 are read just like 2 and 3, so their data must already be 16-bit samples
    // here.
    if (format == 4) format = 2;
    if (format == 5) format = 3;
    if (*position < start || *position >= end) return 0;

    FillState st;
    st.pos = *position;
    st.t = *fraction;
    st.step = step;
    st.stepChange = stepChange;
    st.gl = *leftGain;
    st.gr = *rightGain;
    // The division drops the remainder: going from 0 to 1000 over 256 frames adds 3 a frame and
    // ends at 768. The next call ramps on from the gain actually reached. The subtraction is
    // 64-bit because two distant gains could overflow 32 bits.
    st.incL = ((int64_t)leftTarget - *leftGain) / n;
    st.incR = ((int64_t)rightTarget - *rightGain) / n;

    const bool unity = *leftGain == QV_GAIN_ONE && *rightGain == QV_GAIN_ONE && st.incL == 0 && st.incR == 0;
    // A step of 1.0 that is about to change still needs interpolation, because fractions appear
    // after the first change.
    const bool interp = !(step == 0x10000 && stepChange == 0);
    const uint8_t* d = (const uint8_t*)data;

    int rendered;
    switch (format) {
    case 0:
        rendered = pickPath<false, false>(left, right, n, d, start, end, st, interp, unity);
        break;
    case 1:
        rendered = pickPath<false, true>(left, right, n, d, start, end, st, interp, unity);
        break;
    case 2:
        rendered = pickPath<true, false>(left, right, n, d, start, end, st, interp, unity);
        break;
    default:
        rendered = pickPath<true, true>(left, right, n, d, start, end, st, interp, unity);
        break;
    }

    int pos = st.pos;
    if (pos < start) pos = start;
    if (pos > end) pos = end;
    *position = pos;
    *fraction = (uint16_t)st.t;
    *leftGain = (int32_t)st.gl;
    // Without a right buffer the right gain was not ramped, so the caller's value stays.
    if (right != nullptr) *rightGain = (int32_t)st.gr;
    return rendered;
}
