#include "mapout/slope.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dunemill {
namespace {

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
  }
}

}  // namespace
}  // namespace dunemill
