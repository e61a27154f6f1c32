// Conversions that saturate instead of wrapping or invoking undefined
// behaviour: games may pass any number, and a position plus an offset or a
// float turned into a pixel count must land inside the signed 32-bit range.
#ifndef QV_BASE_SATURATE_H
#define QV_BASE_SATURATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline int32_t qv_clampToInt32(int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

static inline int32_t qv_addClamped(int64_t a, int64_t b) { return qv_clampToInt32(a + b); }

// trunc(x) kept inside the signed 32-bit range; NaN is 0.
static inline int32_t qv_truncToInt32(float x)
{
    if (x != x) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return (int32_t)x;
}

#ifdef __cplusplus
}
#endif

#endif
