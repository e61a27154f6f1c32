/*
 * Computes gradient noise in one, two and three dimensions, centred on 0.5. axisOf splits each
 * coordinate into a lattice cell, its neighbour and a fraction; lookups in the table p turn the
 * cells into a gradient per corner, and fade and blend mix the corner values. The octave versions
 * add up several calls at doubling frequencies and divide by the summed amplitudes. The functions
 * keep no state, so equal arguments give equal results.
 */
#include "gfx/noise.h"

#include <math.h>

// The improved-noise permutation, then the same 256 values again.
#define QV_NOISE_PERMUTATION \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, \
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, \
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, \
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, \
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, \
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, \
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, \
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, \
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, \
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, \
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, \
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, \
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, \
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, \
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, \
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180, \

// Doubled so that chained lookups need no wrapping: an entry of at most 255 plus a cell index of
// at most 256 gives 511, the last index.
extern "C" const uint8_t p[512] = {QV_NOISE_PERMUTATION QV_NOISE_PERMUTATION};

#undef QV_NOISE_PERMUTATION

namespace {

// The curve 6t^5 - 15t^4 + 10t^3. It is flat at 0 and 1, so neighbouring cells join without a
// crease; fade(0.25) is about 0.104 and fade(0.5) is 0.5.
inline float fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * (t * t * t); }

// Gives a at t 0 and b at t 1.
inline float blend(float t, float a, float b) { return a + t * (b - a); }

// One axis of the lattice: the cell, the next cell and the fraction.
struct Axis {
    int cell, next;
    float frac;
};

// Reduces a finite coordinate into its lattice cell. The cell is the low 8
// bits of the floor, taken with fmodf so that no coordinate, however large,
// goes through an out-of-range float-to-int conversion.
Axis axisOf(int repeat, float c)
{
    // Folds the coordinate into one period first, which also makes negative ones positive: repeat
    // 4 and c -0.5 give 3.5. A repeat below 1 skips this, leaving the table's own period of 256.
    if (repeat >= 1) {
        const float r = static_cast<float>(repeat);
        c = c - r * floorf(c / r);
    }
    const float fl = floorf(c);
    Axis a;
    a.frac = c - fl;
    // fmodf keeps the sign, and the mask then wraps negative cells: -0.25 has floor -1, which
    // becomes cell 255 with fraction 0.75.
    a.cell = static_cast<int>(fmodf(fl, 256.0f)) & 255;
    a.next = a.cell + 1;
    // Makes the last cell of a period meet the first: with repeat 4, cell 3 is followed by 0.
    // Without repeat, next can be 256, which the doubled table covers.
    if (repeat >= 1) a.next %= repeat;
    return a;
}

// The low two bits choose one of four diagonal directions; the result is its dot product with the
// offset (u, v) from the corner.
inline float grad2(int hash, float u, float v)
{
    switch (hash & 3) {
    case 0: return u + v;
    case 1: return -u + v;
    case 2: return u - v;
    default: return -u - v;
    }
}

inline float grad3(int hash, float x, float y, float z)
{
    // Sixteen codes for twelve directions: 12 to 15 repeat cases 0, 9, 1 and 11, so four bits are
    // enough without a modulo.
    switch (hash & 15) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    case 11: return -y - z;
    case 12: return y + x;
    case 13: return -y + z;
    case 14: return y - x;
    default: return -y - z;
    }
}

// Not-a-number and infinite coordinates have no lattice cell; they give
// the noise's centre value.
constexpr float kNeutral = 0.5f;

}  // namespace

extern "C" {

float perlin1(int repeat, float x)
{
    if (!isfinite(x)) return kNeutral;
    const Axis ax = axisOf(repeat, x);
    const float t = ax.frac;
    // The table entry minus 127 acts as a slope from -127 to 128. For x 0.5 without repeat, the
    // entries 151 and 160 give a = 24 * 0.5 / 128 = 0.09375 and b = 33 * -0.5 / 128, about -0.129;
    // the result is about 0.482.
    const float a = static_cast<float>(p[ax.cell] - 127) * t / 128.0f;
    const float b = static_cast<float>(p[ax.next] - 127) * (t - 1.0f) / 128.0f;
    return a + (b - a) * fade(t) + 0.5f;
}

float perlin2(int repeat, float x, float y)
{
    if (!isfinite(x) || !isfinite(y)) return kNeutral;
    const Axis ax = axisOf(repeat, x), ay = axisOf(repeat, y);
    const float u = ax.frac, v = ay.frac;
    auto hash = [](int X, int Y) { return p[p[X] + Y]; };
    // The offset is measured from each corner, so the neighbour's side subtracts 1. At a lattice
    // point u and v are 0, g00 is 0 and the fades select it alone, which gives 0.5.
    const float g00 = grad2(hash(ax.cell, ay.cell), u, v);
    const float g10 = grad2(hash(ax.next, ay.cell), u - 1.0f, v);
    const float g01 = grad2(hash(ax.cell, ay.next), u, v - 1.0f);
    const float g11 = grad2(hash(ax.next, ay.next), u - 1.0f, v - 1.0f);
    const float U = fade(u), V = fade(v);
    const float n = blend(V, blend(U, g00, g10), blend(U, g01, g11));
    // Maps -1 to 0, 0 to 0.5 and 1 to 1.
    return (n + 1.0f) * 0.5f;
}

float perlin3(int repeat, float x, float y, float z)
{
    if (!isfinite(x) || !isfinite(y) || !isfinite(z)) return kNeutral;
    const Axis ax = axisOf(repeat, x), ay = axisOf(repeat, y), az = axisOf(repeat, z);
    const float u = ax.frac, v = ay.frac, w = az.frac;
    auto hash = [](int X, int Y, int Z) { return p[p[p[X] + Y] + Z]; };
    const int X0 = ax.cell, X1 = ax.next, Y0 = ay.cell, Y1 = ay.next, Z0 = az.cell, Z1 = az.next;
    const float U = fade(u), V = fade(v), W = fade(w);
    // The two digits tell the y and z side, 0 for the cell and 1 for the next one. The eight
    // corners are blended along x here, then along y and z below.
    const float x00 = blend(U, grad3(hash(X0, Y0, Z0), u, v, w), grad3(hash(X1, Y0, Z0), u - 1.0f, v, w));
    const float x10 = blend(U, grad3(hash(X0, Y1, Z0), u, v - 1.0f, w), grad3(hash(X1, Y1, Z0), u - 1.0f, v - 1.0f, w));
    const float x01 = blend(U, grad3(hash(X0, Y0, Z1), u, v, w - 1.0f), grad3(hash(X1, Y0, Z1), u - 1.0f, v, w - 1.0f));
    const float x11 = blend(U, grad3(hash(X0, Y1, Z1), u, v - 1.0f, w - 1.0f),
                           grad3(hash(X1, Y1, Z1), u - 1.0f, v - 1.0f, w - 1.0f));
    const float n = blend(W, blend(V, x00, x10), blend(V, x01, x11));
    return (n + 1.0f) * 0.5f;
}

float perlin1_octave(int repeat, int octaves, float x, float persistence)
{
    float total = 0.0f, amplitudes = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < octaves; ++i) {
        // repeat stays the same while the frequency doubles: with repeat 4 the second octave
        // repeats every 2 units of x, so the sum still repeats every 4.
        total += perlin1(repeat, x * frequency) * amplitude;
        amplitudes += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    // Turns the sum into a weighted average: persistence 0.5 and three octaves divide by 1 + 0.5 +
    // 0.25 = 1.75.
    return total / amplitudes;
}

float perlin2_octave(int repeat, int octaves, float x, float y, float persistence)
{
    float total = 0.0f, amplitudes = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < octaves; ++i) {
        // Both coordinates are scaled alike, so each octave is the same pattern at half the size.
        total += perlin2(repeat, x * frequency, y * frequency) * amplitude;
        amplitudes += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    return total / amplitudes;
}

float perlin3_octave(int repeat, int octaves, float x, float y, float z, float persistence)
{
    float total = 0.0f, amplitudes = 0.0f, frequency = 1.0f, amplitude = 1.0f;
    for (int i = 0; i < octaves; ++i) {
        // A product that grows to infinity is caught by perlin3, which then adds its neutral 0.5
        // for that octave.
        total += perlin3(repeat, x * frequency, y * frequency, z * frequency) * amplitude;
        amplitudes += amplitude;
        amplitude *= persistence;
        frequency *= 2.0f;
    }
    return total / amplitudes;
}

}
