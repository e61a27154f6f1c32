// The quorvane.geometry module seen from a game's Lua code.
#include "geometry_fixture.h"

namespace {

using Geometry = GeometryFixture;

TEST_F(Geometry, Smoke)
{
    EXPECT_EQ(text("vector2D.new(3, 4)"), "(3.000000, 4.000000)");
    EXPECT_EQ(numbers("return vector2D.new(3, 4):magnitude()"), std::vector<float>{5.0f});
    EXPECT_EQ(raised("local v = vector2D.new(1, 2) v.z = 1"), "Could not set value for 'z' on quorvane.graphics.vector2D");
}

}  // namespace
