#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "gfx/noise.h"

// Expected values below are worked out by hand from the lattice rules: the
// permutation entries and corner hashes are quoted so each can be checked.
// Single-precision arithmetic over a handful of operations on values near
// 0.5 stays well within 1e-6 of the exact result.
namespace {
constexpr float kTol = 1e-6f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(Noise, PermutationIsTheImprovedNoiseTableTwice)
{
    std::set<int> seen;
    for (int i = 0; i < 256; ++i) {
        seen.insert(p[i]);
        EXPECT_EQ(p[i], p[i + 256]) << i;
    }
    EXPECT_EQ(seen.size(), 256u);
    const int start[10] = {151, 160, 137, 91, 90, 15, 131, 13, 201, 95};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], start[i]);
    EXPECT_EQ(p[255], 180);
}

TEST(Noise, OneDimensionAtWorkedPoints)
{
    // x = 0.5: p[0] = 151, p[1] = 160, f(0.5) = 0.5.
    // a = 24 * 0.5 / 128, b = 33 * -0.5 / 128; a + (b - a) / 2 + 0.5.
    EXPECT_NEAR(perlin1(0, 0.5f), 0.482421875f, kTol);
    // x = -0.25 lies in cell 255 (p = 180) with fraction 0.75; next cell 256
    // reads p[0] = 151. a = 53 * 0.75 / 128, b = 24 * -0.25 / 128,
    // f(0.75) = 0.896484375.
    const float a = 53 * 0.75 / 128, b = 24 * -0.25 / 128;
    EXPECT_NEAR(perlin1(0, -0.25f), a + (b - a) * 0.896484375 + 0.5, kTol);
    EXPECT_NEAR(perlin1(0, -0.25f), 0.4901237f, kTol);
    for (float x : {0.0f, 1.0f, 7.0f, -3.0f, 255.0f, 256.0f})
        EXPECT_FLOAT_EQ(perlin1(0, x), 0.5f) << x;
}

TEST(Noise, TwoDimensionsAtWorkedPoints)
{
    // Cell (0, 0): hashes p[p[0]] = p[151] = 17 (grad 1: -u + v), p[p[1]] =
    // p[160] = 119 (3: -u - v), p[p[0] + 1] = 182 (2: u - v), p[p[1] + 1] = 248
    // (0: u + v).
    // (0.5, 0.5): gradients 0, 0, 1, -1, weights 0.5 -> n = 0.
    EXPECT_NEAR(perlin2(0, 0.5f, 0.5f), 0.5f, kTol);
    // (0.25, 0.75): gradients 0.5, 0, 0.5, -1; f(0.25) = 0.103515625,
    // f(0.75) = 0.896484375.
    const double U = 0.103515625, V = 0.896484375;
    const double top = 0.5 + U * (0 - 0.5), bottom = 0.5 + U * (-1 - 0.5);
    EXPECT_NEAR(perlin2(0, 0.25f, 0.75f), (top + V * (bottom - top) + 1) * 0.5, kTol);
    for (float x : {0.0f, 3.0f, -2.0f})
        for (float y : {0.0f, 1.0f, -5.0f}) EXPECT_FLOAT_EQ(perlin2(0, x, y), 0.5f);
}

TEST(Noise, ThreeDimensionsAtWorkedPoint)
{
    // (0.5, 0.5, 0.5), cell 0: corner hashes 36, 86, 108, 128, 103, 164, 110,
    // 195 with low four bits 4, 6, 12, 0, 7, 4, 14, 3. All offsets are +-0.5:
    // gradients x+z = 1, x-z = -0.5-0.5 = -1, y+x = 0 (y=-0.5, x=0.5), x+y = -1
    // (x=-0.5, y=-0.5), -x-z = 0 (x=0.5, z=-0.5), x+z = -1 (x=-0.5, z=-0.5),
    // y-x = -1 (y=-0.5, x=0.5), -x-y = 1. Blended by halves: n = -0.25.
    EXPECT_NEAR(perlin3(0, 0.5f, 0.5f, 0.5f), 0.375f, kTol);
    EXPECT_FLOAT_EQ(perlin3(0, 1.0f, 2.0f, 3.0f), 0.5f);
}

TEST(Noise, RepeatMakesTheNoisePeriodic)
{
    // With repeat 4, cell 3's next cell wraps to 0: at (3.5, 0.5) the corner
    // hashes are p[p[3]] = 40, p[p[0]] = 17, p[p[3] + 1] = 244, p[p[0] + 1] =
    // 182, gradients 1, 1, 0, 0 -> n = 0.5.
    EXPECT_NEAR(perlin2(4, 3.5f, 0.5f), 0.75f, kTol);
    const float pts[][3] = {{0.3f, 1.7f, 2.2f}, {3.9f, 0.1f, 1.5f}, {-1.25f, 2.5f, 0.75f}};
    for (const auto& q : pts) {
        EXPECT_NEAR(perlin2(4, q[0], q[1]), perlin2(4, q[0] + 4, q[1]), kTol);
        EXPECT_NEAR(perlin2(4, q[0], q[1]), perlin2(4, q[0], q[1] - 8), kTol);
        EXPECT_NEAR(perlin1(4, q[0]), perlin1(4, q[0] + 4), kTol);
        EXPECT_NEAR(perlin3(4, q[0], q[1], q[2]), perlin3(4, q[0], q[1], q[2] + 4), kTol);
    }
    // Without a period the lattice has 256 cells.
    EXPECT_NEAR(perlin2(0, 0.3f, 0.7f), perlin2(0, 256.3f, 0.7f), 1e-4f);
}

TEST(Noise, OctavesAreNormalisedSums)
{
    const float one = perlin2(0, 0.3f, 0.7f), two = perlin2(0, 0.6f, 1.4f);
    EXPECT_NEAR(perlin2_octave(0, 2, 0.3f, 0.7f, 0.5f), (one + 0.5f * two) / 1.5f, kTol);
    // Persistence 0 leaves the first octave alone.
    EXPECT_NEAR(perlin1_octave(0, 5, 0.37f, 0.0f), perlin1(0, 0.37f), kTol);
    EXPECT_NEAR(perlin3_octave(0, 4, 0.1f, 0.2f, 0.3f, 0.0f), perlin3(0, 0.1f, 0.2f, 0.3f), kTol);
    // At lattice points every octave is 0.5.
    EXPECT_FLOAT_EQ(perlin3_octave(0, 6, 1.0f, 2.0f, 3.0f, 0.7f), 0.5f);
    EXPECT_TRUE(std::isnan(perlin2_octave(0, 0, 0.3f, 0.7f, 0.5f)));
    EXPECT_TRUE(std::isnan(perlin1_octave(0, -3, 0.3f, 0.5f)));
}

TEST(Noise, HostileCoordinatesGiveTheCentreValue)
{
    for (float bad : {kNaN, kInf, -kInf}) {
        EXPECT_EQ(perlin1(0, bad), 0.5f);
        EXPECT_EQ(perlin2(3, 0.5f, bad), 0.5f);
        EXPECT_EQ(perlin3(0, bad, 0.5f, 0.5f), 0.5f);
    }
    // Huge finite values are whole numbers in single precision: lattice points.
    for (float big : {3e38f, -3e38f, 1e10f, 2147483648.0f, -2147483904.0f}) {
        EXPECT_FLOAT_EQ(perlin1(0, big), 0.5f) << big;
        EXPECT_FLOAT_EQ(perlin2(0, big, big), 0.5f) << big;
        float v = perlin3(7, big, 0.25f, big);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << big;
    }
    float v = perlin2(2147483647, 1e9f, -1e9f);
    EXPECT_TRUE(std::isfinite(v));
}
