#include "budget/side_count.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace dunemill {
namespace {

std::vector<std::array<MapPoint, 3>> Box(int64_t x0, int64_t y0, int64_t z0, int64_t x1,
                                         int64_t y1, int64_t z1) {
  // Each face's normal (p1 - p2) x (p3 - p2) looks out.
  return {{{{x1, y1, z0}, {x1, y1, z1}, {x0, y1, z0}}},
          {{{x1, y1, z0}, {x1, y0, z0}, {x1, y0, z1}}},
          {{{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}}},
          {{{x1, y0, z0}, {x0, y0, z0}, {x0, y0, z1}}},
          {{{x1, y1, z0}, {x0, y1, z0}, {x1, y0, z0}}},
          {{{x1, y1, z1}, {x1, y0, z1}, {x0, y1, z1}}}};
}

TEST(Budget, LimitsOfEachTarget) {
  EXPECT_EQ(LimitsOf(CompilerTarget::kOriginal).brushes, 8192);
  EXPECT_EQ(LimitsOf(CompilerTarget::kOriginal).sides, 49152);
  EXPECT_EQ(LimitsOf(CompilerTarget::kStandard).statedSides, 65536);
  EXPECT_LT(LimitsOf(CompilerTarget::kStandard).sides, 65536);
  EXPECT_EQ(LimitsOf(CompilerTarget::kExtended).brushes, 1048576);
  EXPECT_EQ(LimitsOf(CompilerTarget::kExtended).statedSides, 4194304);
}

// Counts measured with qbsp3 -v on one-brush maps.
TEST(Budget, CountsFacesAndBevelsOfKnownBrushes) {
  EXPECT_EQ(BrushSides(Box(0, 0, 0, 64, 64, 32)), kBoxSides);
  struct Case {
    const char* name;
    MapPoint a, b, c;
    int sides;
  };
  const Case cases[] = {
      // 5 faces, 2 box bevels (+x, +y), no edge bevel.
      {"flat lower prism", {64, 0, 8}, {128, 0, 8}, {64, 64, 8}, 7},
      // The example's cell: 5 faces, 3 box bevels, 2 edge bevels.
      {"sloped lower prism", {64, 0, 8}, {128, 0, 16}, {64, 64, 24}, 10},
      {"sloped upper prism", {128, 64, 32}, {128, 0, 16}, {64, 64, 24}, 10},
      // A top so steep its plane snaps onto the y axis and merges with the
      // y = 64 side: the compiler drops it as a duplicate plane.
      {"top that snaps onto a side", {100, 64, -16}, {200, 64, -32}, {100, 72, -4080}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrismSides(c.a, c.b, c.c), c.sides);
    EXPECT_EQ(BrushSides(PrismFaces(c.a, c.b, c.c)), c.sides);
  }
}

// The prism count takes a shortcut through the exact corners; it must agree
// with following the compiler's steps (cutting every face's polygon) on any
// prism, for any multipliers, heights and triangle shapes.
TEST(Budget, PrismShortcutAgreesWithTheFullModel) {
  std::mt19937 rng(12345);
  const int64_t multipliers[] = {1, 2, 8, 16, 64, 100, 128};
  std::uniform_int_distribution<int> pick(0, 6), height(1, 255), coordinate(0, 12);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const int64_t xm = multipliers[pick(rng)] * (rng() % 2 ? 1 : -1);
    const int64_t ym = multipliers[pick(rng)] * (rng() % 2 ? 1 : -1);
    const int64_t zm = multipliers[pick(rng) % 5] * (rng() % 2 ? 1 : -1);
    // Right triangles as the exact terrain writes them, and any others.
    MapPoint p[3];
    const bool right = i % 2 == 0;
    for (int k = 0; k < 3; ++k) {
      const int64_t gx = right ? (k == 1 ? 1 : 0) : coordinate(rng);
      const int64_t gy = right ? (k == 2 ? 1 : 0) : coordinate(rng);
      p[k] = {gx * xm, gy * ym, height(rng) * zm};
    }
    const int64_t turn = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
    if (turn == 0) continue;
    ++checked;
    ASSERT_EQ(PrismSides(p[0], p[1], p[2]), BrushSides(PrismFaces(p[0], p[1], p[2])))
        << "prism " << i << ": (" << p[0].x << " " << p[0].y << " " << p[0].z << ") (" << p[1].x
        << " " << p[1].y << " " << p[1].z << ") (" << p[2].x << " " << p[2].y << " " << p[2].z
        << ")";
  }
  EXPECT_GT(checked, 15000);
}

}  // namespace
}  // namespace dunemill
