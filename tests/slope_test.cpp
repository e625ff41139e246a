#include "mapout/slope.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dunemill {
namespace {

constexpr int32_t kMaxInt = 2147483647;
constexpr int32_t kMinInt = -2147483647 - 1;

// Tops whose squared gradient lies exactly at a square, so that a tolerance
// one lower turns them to wall; on triangles of any shape and turning sense,
// where twice the area seen from above is not 1.
TEST(Slope, TopIsGentleUpToToleranceSquared) {
  struct Case {
    const char* name;
    GridPoint a, b, c;
    int32_t tolerance;
    bool gentle;
  };
  const GridPoint o{0, 0, 0};
  for (const Case& c : {
           // z = 3x + 4y over a right triangle of legs 2: squared gradient 25.
           Case{"legs of 2", o, {2, 0, 6}, {0, 2, 8}, 5, true},
           {"legs of 2, one lower", o, {2, 0, 6}, {0, 2, 8}, 4, false},
           {"clockwise", o, {0, 2, 8}, {2, 0, 6}, 5, true},
           {"clockwise, one lower", o, {0, 2, 8}, {2, 0, 6}, 4, false},
           {"negative tolerance", o, {2, 0, 6}, {0, 2, 8}, -5, true},
           // The same plane over a slanted triangle, twice its area 5.
           {"slanted", o, {3, 1, 13}, {1, 2, 11}, 5, true},
           {"slanted, one lower", o, {3, 1, 13}, {1, 2, 11}, 4, false},
           // Falling the other way: z = 20 - 3x - 4y.
           {"falling", {0, 0, 20}, {3, 1, 7}, {1, 2, 9}, 5, true},
           {"falling, one lower", {0, 0, 20}, {3, 1, 7}, {1, 2, 9}, 4, false},
           // A gradient of (1/3, 1/3): below 1, above 0.
           {"a third", o, {3, 0, 1}, {0, 3, 1}, 1, true},
           {"a third at 0", o, {3, 0, 1}, {0, 3, 1}, 0, false},
           {"flat at 0", {0, 0, 9}, {5, 1, 9}, {2, 7, 9}, 0, true},
           // Far apart corners and the steepest heights: no overflow.
           {"steep and wide", {1, 0, 1}, {127, 126, 255}, {1, 126, 255}, 2147483647, true},
           {"steep and wide, -2^31", {1, 0, 1}, {127, 126, 255}, {1, 126, 255},
            -2147483647 - 1, true},
           {"steep and wide at 2", {1, 0, 1}, {127, 126, 255}, {1, 126, 255}, 2, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsGentleTop(c.a, c.b, c.c, c.tolerance), c.gentle);
    // The same tops with their heights in map units, whatever the multiplier.
    for (const int32_t zm : {1, -3, 257, 8421504, -8421504}) {
      const auto scaled = [zm](GridPoint p) { return GridPoint{p.x, p.y, p.z * zm}; };
      EXPECT_EQ(IsGentleMapTop(scaled(c.a), scaled(c.b), scaled(c.c), c.tolerance, zm), c.gentle)
          << zm;
    }
  }
}

// Map heights that are not whole steps: z = 3x + 4y map units over legs of
// 2, a gradient of (3, 4) / zmultiplier steps.
TEST(Slope, MapTopIsGentleUpToToleranceSquaredInSteps) {
  const GridPoint o{0, 0, 0}, b{2, 0, 6}, c{0, 2, 8};
  for (const auto& [zm, tolerance, gentle] :
       {std::tuple{5, 1, true}, {5, 0, false}, {-5, 1, true}, {2, 3, true}, {2, 2, false},
        {-2, -2, false}, {1, 5, true}, {1, 4, false}, {10, 1, true}, {kMaxInt, 1, true},
        {kMinInt, 0, false}}) {
    SCOPED_TRACE(std::to_string(zm) + " " + std::to_string(tolerance));
    EXPECT_EQ(IsGentleMapTop(o, b, c, tolerance, zm), gentle);
    EXPECT_EQ(IsGentleMapTop(o, c, b, tolerance, zm), gentle);
  }
  // Steep and wide, at the ends of the 32-bit range: no overflow.
  const GridPoint low{1, 0, -2147483647 - 1}, far{8191, 8190, 2147483647}, side{1, 8190, 2147483647};
  EXPECT_TRUE(IsGentleMapTop(low, far, side, kMaxInt, kMaxInt));
  EXPECT_FALSE(IsGentleMapTop(low, far, side, 2, 1));
  EXPECT_FALSE(IsGentleMapTop(low, far, side, 1, 65536));
}

}  // namespace
}  // namespace dunemill
