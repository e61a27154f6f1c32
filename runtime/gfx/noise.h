// Gradient noise in one, two and three dimensions, alone and summed over
// octaves. Results are centred on 0.5; a repeat of 1 or more makes the
// noise periodic with that period on every axis.
#ifndef QV_GFX_NOISE_H
#define QV_GFX_NOISE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 256-entry lattice permutation, stored twice so that an index up to
// 511 needs no wrapping.
extern const uint8_t p[512];

float perlin1(int repeat, float x);
float perlin2(int repeat, float x, float y);
float perlin3(int repeat, float x, float y, float z);

// Sum of octaves: the frequency doubles and the amplitude is multiplied by
// persistence at each octave; the sum is divided by the sum of amplitudes
// (not a number when octaves is 0 or less).
float perlin1_octave(int repeat, int octaves, float x, float persistence);
float perlin2_octave(int repeat, int octaves, float x, float y, float persistence);
float perlin3_octave(int repeat, int octaves, float x, float y, float z, float persistence);

#ifdef __cplusplus
}
#endif

#endif
