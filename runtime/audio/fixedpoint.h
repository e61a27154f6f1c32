// Fixed-point helpers shared by the mixer and the sources: 4.28 gains, the
// gain rule with its four-bit masking, wrapping adds, and float-to-integer
// conversions that saturate instead of overflowing.
#ifndef QV_AUDIO_FIXEDPOINT_H
#define QV_AUDIO_FIXEDPOINT_H

#include <stdint.h>

#include "base/saturate.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QV_GAIN_ONE 0x10000000
#define QV_GAIN_MAX 0x70000000

// trunc(x * 2^28) below 7.0, 0x70000000 from 7.0 up. NaN is 0 and values
// below -8.0 saturate at the smallest word.
static inline int32_t qv_gainFromFloat(float x)
{
    if (x >= 7.0f) return QV_GAIN_MAX;
    if (!(x > -8.0f)) return (x != x) ? 0 : INT32_MIN;
    return (int32_t)(x * 268435456.0f);
}

// The product of a sample and a 4.28 gain, low four bits cleared.
static inline int32_t qv_gainProduct(int32_t sample, int32_t gain)
{
    return (int32_t)((uint32_t)(int32_t)(((int64_t)sample * gain) >> 28) & ~(uint32_t)0xF);
}

// Adds without signed overflow: the engine never clips, a sum that leaves
// the 32-bit range wraps as the hardware adder would.
static inline int32_t qv_addWrap(int32_t a, int32_t b)
{
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// out + product, the sum's low four bits cleared.
static inline int32_t qv_mixGain(int32_t out, int32_t sample, int32_t gain)
{
    return (int32_t)((uint32_t)qv_addWrap(out, qv_gainProduct(sample, gain)) & ~(uint32_t)0xF);
}

// One term of a 4.28 product sum: (value x gain) >> 32. Terms are summed and
// the sum shifted back with qv_gainTermsToSample.
static inline int64_t qv_gainTerm(int32_t value, int32_t gain)
{
    return ((int64_t)value * gain) >> 32;
}

// A sum of gain terms back in the sample scale (x 16), wrapping.
static inline int32_t qv_gainTermsToSample(int64_t sum)
{
    return (int32_t)((uint32_t)(uint64_t)sum << 4);
}

static inline int32_t qv_truncToInt32d(double x)
{
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return (int32_t)x;
}

// trunc(x) into 0 .. 2^32-1; NaN and negatives are 0.
static inline uint32_t qv_truncToUInt32(float x)
{
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return UINT32_MAX;
    return (uint32_t)x;
}

// trunc(x) as a 64-bit integer, saturating; NaN is 0. Used where only the low
// bits of the result are kept (phases).
static inline int64_t qv_truncToInt64(float x)
{
    if (x != x) return 0;
    if (x >= 9.2233720e18f) return INT64_MAX;
    if (x <= -9.2233720e18f) return INT64_MIN;
    return (int64_t)x;
}

// trunc(x) as a 64-bit integer, saturating; NaN is 0.
static inline int64_t qv_truncToInt64d(double x)
{
    if (x != x) return 0;
    if (x >= 9.2233720368547758e18) return INT64_MAX;
    if (x <= -9.2233720368547758e18) return INT64_MIN;
    return (int64_t)x;
}

#ifdef __cplusplus
}
#endif

#endif
