#include "budget/side_count.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "budget/budget.h"
#include "budget/compiler_target.h"
#include "budget/face_limits.h"
#include "budget/side_count_shortcut.h"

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
      // A thin, steep prism whose rounded planes move its corners by more
      // than half a unit: 5 faces, 5 box bevels, 3 edge bevels.
      {"thin steep prism", {-4087, -3987, 3187}, {-4095, -4081, 3185}, {-3987, -3630, 1}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrismSides(c.a, c.b, c.c), c.sides);
    EXPECT_EQ(BrushSides(PrismFaces(c.a, c.b, c.c)), c.sides);
  }
}

// The prism count's shortcut must agree with following the compiler's steps
// (cutting every face's polygon) wherever it answers, and so must the count: on the prisms of
// the exact terrain anywhere on the largest grid, for any multipliers (far
// out, where the compiler's square cuts the top, and where the compiler
// rounds a plane's distance), and on any triangle within the world or
// within the whole-number shortcut's reach.
TEST(Budget, EveryShortcutAgreesWithTheFullModel) {
  struct Domain {
    const char* name;
    bool cells;     // prisms of the exact terrain, else any triangle
    int64_t reach;  // for any triangle: the largest coordinate
  };
  const Domain domains[] = {
      {"cells of the exact terrain", true, 0},
      {"triangles within the world", false, kWorldLimit},
      {"triangles far out", false, 8190},
  };
  std::mt19937 rng(12345);
  const int64_t multipliers[] = {1, 2, 8, 16, 32, 64, 100, 128};
  std::uniform_int_distribution<int> pick(0, 7), height(1, 255), cell(0, 126);
  for (const Domain& domain : domains) {
    SCOPED_TRACE(domain.name);
    std::uniform_int_distribution<int64_t> coordinate(-domain.reach, domain.reach);
    int checked = 0, answered = 0;
    for (int i = 0; i < 20000; ++i) {
      MapPoint p[3];
      if (domain.cells) {
        const int64_t xm = multipliers[pick(rng)] * (rng() % 2 ? 1 : -1);
        const int64_t ym = multipliers[pick(rng)] * (rng() % 2 ? 1 : -1);
        const int64_t zm = multipliers[pick(rng) % 5] * (rng() % 2 ? 1 : -1);
        const int64_t c = cell(rng), r = cell(rng);
        // The lower prism of the cell, or the upper one.
        const int64_t corners[2][3][2] = {{{c, r}, {c + 1, r}, {c, r + 1}},
                                          {{c + 1, r + 1}, {c + 1, r}, {c, r + 1}}};
        for (int k = 0; k < 3; ++k) {
          const int64_t* g = corners[i % 2][k];
          p[k] = {g[0] * xm, g[1] * ym, height(rng) * zm};
        }
      } else {
        const int64_t sign = i % 2 ? 1 : -1;
        for (MapPoint& q : p) {
          q = {coordinate(rng), coordinate(rng), sign * (1 + std::llabs(coordinate(rng)) % domain.reach)};
        }
      }
      const int64_t turn =
          (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[1].y - p[0].y) * (p[2].x - p[0].x);
      if (turn == 0) continue;
      ++checked;
      const int full = BrushSides(PrismFaces(p[0], p[1], p[2]));
      const int whole = side_count::WholePrismSides(p[0], p[1], p[2]);
      answered += whole >= 0;
      const auto where = [&] {
        std::ostringstream out;
        for (const MapPoint& q : p) out << " (" << q.x << " " << q.y << " " << q.z << ")";
        return out.str();
      };
      if (whole >= 0) {
        ASSERT_EQ(whole, full) << "WholePrismSides:" << where();
      }
      ASSERT_EQ(PrismSides(p[0], p[1], p[2]), full) << where();
    }
    EXPECT_GT(checked, 15000);
    // The shortcut answered often enough to be held to the model here (the
    // cells reach past it at the largest multipliers).
    EXPECT_GT(answered, checked / 4);
  }
}

// The exact terrain at 64 units a cell runs past the world to 8,128, where
// the compiler's square cuts the tops of the last cells. The whole-number
// shortcut still answers for nearly every prism of the largest grid.
TEST(Budget, WholeNumberShortcutCoversTheLargestGridAt64Units) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int64_t> height(1, 255);
  int prisms = 0, answered = 0;
  for (int64_t r = 0; r < 127; ++r) {
    for (int64_t c = 1; c < 127; ++c) {
      const int64_t h00 = height(rng), h10 = height(rng), h01 = height(rng), h11 = height(rng);
      const auto at = [](int64_t x, int64_t y, int64_t z) { return MapPoint{x * 64, y * 64, z * 8}; };
      const MapPoint prism[2][3] = {{at(c + 1, r + 1, h11), at(c + 1, r, h10), at(c, r + 1, h01)},
                                    {at(c, r, h00), at(c + 1, r, h10), at(c, r + 1, h01)}};
      for (const auto& p : prism) {
        ++prisms;
        const int whole = side_count::WholePrismSides(p[0], p[1], p[2]);
        if (whole < 0) continue;
        ++answered;
        if (c >= 125 || r >= 125) {  // the cells the square cuts
          ASSERT_EQ(whole, BrushSides(PrismFaces(p[0], p[1], p[2])))
              << "cell " << c << " " << r;
        }
      }
    }
  }
  EXPECT_GT(answered, prisms * 99 / 100);
}

// Where the compilers stand a prism's plane upright, on prisms over the
// triangle (0, 0), (X, 0), (0, Y) with corner heights a, b, c.
TEST(FaceLimits, SnapsAPlaneOntoXOrYOnlyWithinTheEpsilon) {
  EXPECT_NEAR(SteepestTop(), 223.6, 0.01);
  struct Case {
    const char* name;
    int64_t x, y, a, b, c;
    FaceSnap snap;
  };
  const Case cases[] = {
      {"x rise of 223:1", 16, 16, 16, 16 + 223 * 16, 16, FaceSnap::kNone},
      {"x rise of 224:1", 16, 16, 16, 16 + 224 * 16, 16, FaceSnap::kSteepTop},
      {"y rise of 224:1, falling", 8, 8, 8 + 224 * 8, 8 + 224 * 8, 8, FaceSnap::kSteepTop},
      {"224:1 along x and y at once", 8, 8, 8 + 224 * 8, 8, 8, FaceSnap::kNone},
      {"316:1 along x over 1:1 along y", 8, 16, 16, 16 + 316 * 8, 32, FaceSnap::kNone},
      {"318:1 along x over 1:1 along y", 8, 16, 16, 16 + 318 * 8, 32, FaceSnap::kSteepTop},
      {"nearly level: snapped level, harmless", 255, 255, 10, 11, 10, FaceSnap::kNone},
      {"level", 64, 64, 8, 8, 8, FaceSnap::kNone},
      {"223 times longer in x", 223, 1, 10, 10, 10, FaceSnap::kNone},
      {"224 times longer in x", 224, 1, 10, 10, 10, FaceSnap::kStretchedCell},
      {"224 times longer in y", 1, 224, 10, 10, 10, FaceSnap::kStretchedCell},
      {"a steep top is named before a stretched cell", 224, 1, 10, 10, 10 + 300, FaceSnap::kSteepTop},
  };
  for (const Case& c : cases) {
    const MapPoint a{0, 0, c.a}, b{c.x, 0, c.b}, top{0, c.y, c.c};
    EXPECT_EQ(PrismFaceSnap(a, b, top), c.snap) << c.name;
    EXPECT_EQ(PrismFaceSnap(b, top, a), c.snap) << c.name << ", corners turned";
  }
  // An axial plane is already on its axis.
  EXPECT_FALSE(SnapsUpright({MapPoint{0, 0, 0}, MapPoint{0, 0, 64}, MapPoint{0, 64, 0}}));
  EXPECT_FALSE(SnapsUpright({MapPoint{0, 0, 0}, MapPoint{0, 0, 0}, MapPoint{0, 64, 0}}));
}

// The compilers cut a face wider than 240 texels along a texture axis 224
// past its low end, and each piece again, from the first axis on.
TEST(FaceLimits, CutsFacesAsTheCompilersSubdivideThem) {
  struct Case {
    const char* name;
    MapPoint a, b, c;
    double scale;
    int64_t cuts;
  };
  const Case cases[] = {
      {"a floor 240 wide", {0, 0, 8}, {240, 0, 8}, {0, 240, 8}, 1, 0},
      {"a floor 241 wide: one cut each way", {0, 0, 8}, {241, 0, 8}, {0, 241, 8}, 1, 2},
      // Steep: the axes are y and z; 465 high is cut at 224 and again at 448.
      {"a wall-like top 465 high", {0, 0, 0}, {1, 100, 465}, {0, 100, 0}, 1, 2},
      {"its texture at half scale: cut every 112", {0, 0, 0}, {1, 100, 465}, {0, 100, 0}, 0.5, 4},
      {"a slope under 1:1 is a floor: its height is not cut", {0, 0, 0}, {200, 0, 199}, {0, 200, 0},
       1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubdivisionCuts(c.a, c.b, c.c, c.scale), c.cuts) << c.name;
  }
}

// A wall in view stands from z = 0 to its top edge: one facing x is cut
// along y, then each strip along z up to the strip's own top.
TEST(FaceLimits, CutsWallsAsTheCompilersSubdivideThem) {
  struct Case {
    const char* name;
    MapPoint p, q;
    double scale;
    int64_t cuts;
  };
  const Case cases[] = {
      {"facing x, 100 wide, 465 high: cut at 224 and 448 up", {0, 0, 465}, {0, 100, 465}, 1, 2},
      {"facing y, 500 wide, 100 high: three strips", {0, 0, 100}, {500, 0, 100}, 1, 2},
      // Strips 0-224, 224-448, 448-480 rise to 448, 896 and 960: 2, 4 and 5 pieces.
      {"rising from 0 to 960 over 480", {480, 0, 960}, {0, 0, 0}, 1, 10},
      {"hanging down as far", {480, 0, -960}, {0, 0, 0}, 1, 10},
      {"at a quarter scale a 100 x 100 wall is cut once each way", {0, 0, 100}, {0, 100, 100},
       0.25, 3},
      {"diagonal, nearer x: cut along y", {0, 0, 10}, {100, 300, 10}, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WallCuts(c.p, c.q, c.scale), c.cuts) << c.name;
  }
}

}  // namespace
}  // namespace dunemill
