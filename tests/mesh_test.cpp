#include "mesh/terrain_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ranges>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mesh/column_scan.h"
#include "mesh/delaunay_mesh.h"
#include "mesh/stopping_rule.h"
#include "mesh/triangle_queue.h"
#include "mesh/workers.h"
#include "mesh/worst_error.h"

namespace dunemill {
namespace {

// A flipped grid of W x H corners: columns 1..W, rows 0..H-1.
HeightGrid MakeGrid(int w, int h, const std::function<int(int, int)>& height) {
  HeightGrid grid;
  for (int c = 1; c <= w; ++c) {
    for (int r = 0; r < h; ++r) grid.Set(c, r, std::clamp(height(c, r), 0, 255));
  }
  return grid;
}

int Ridges(int c, int r) {
  return 40 + static_cast<int>(60 * std::abs(std::sin(c * 0.31) + std::cos(r * 0.23 + c * 0.05)));
}

// Holes of every shape: random single corners and a blob.
int Holey(int c, int r) {
  const uint32_t bits = static_cast<uint32_t>(c * 7919 + r * 104729) * 2654435761u;
  if ((bits >> 27) == 0) return 0;
  if ((c - 9) * (c - 9) + (r - 6) * (r - 6) < 12) return 0;
  return Ridges(c, r);
}

// Ridges with a little noise on them.
int RoughRidges(int c, int r) {
  const uint32_t bits = static_cast<uint32_t>(c * 7919 + r * 104729) * 2654435761u;
  return Ridges(c, r) + static_cast<int>(bits >> 28);
}

int Checker(int c, int r) { return (c + r) % 3 == 0 ? 0 : 10 + c * r % 17; }

const PrismCost kTenSides = [](MeshVertex, MeshVertex, MeshVertex) { return 10; };

struct Case {
  const char* name;
  int w, h;
  int (*height)(int, int);
  int64_t maxTriangles;
  std::optional<int64_t> target;
};

const std::vector<Case> kCases = {
    {"one cell", 2, 2, [](int, int) { return 5; }, 100, std::nullopt},
    {"one half-cell", 2, 2, [](int c, int r) { return c == 2 && r == 1 ? 0 : 9; }, 100, 0},
    {"ridges, binding budget", 20, 17, Ridges, 120, std::nullopt},
    {"ridges, ample budget", 20, 17, Ridges, 100000, std::nullopt},
    {"ridges, error target", 20, 17, Ridges, 100000, 3},
    {"holes, binding budget", 23, 19, Holey, 400, std::nullopt},
    // Fitted heights whose sweeps end above the largest miss they began with,
    // and a fit that the sides held back for it cost more than it gained.
    {"rough ridges, binding budget", 12, 15, RoughRidges, 50, std::nullopt},
    {"rough ridges, binding budget, fit worse", 10, 14, RoughRidges, 150, std::nullopt},
    {"holes, error target", 23, 19, Holey, 100000, 2},
    {"checkerboard of holes", 12, 15, Checker, 100000, std::nullopt},
    {"a strip", 30, 2, Ridges, 100, std::nullopt},
};

// Whether the point at (x, y) / 7, not a grid corner, lies in triangle a, b, c;
// a point on an edge counts for one of the two triangles that share it.
bool Holds(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c, int64_t x, int64_t y) {
  const auto side = [&](const MeshVertex& p, const MeshVertex& q) {
    const int64_t s = (7 * q.x - 7 * p.x) * (y - 7 * p.y) - (7 * q.y - 7 * p.y) * (x - 7 * p.x);
    return s > 0 || (s == 0 && (q.y < p.y || (q.y == p.y && q.x > p.x)));
  };
  return side(a, b) && side(b, c) && side(c, a);
}

bool Filled(const HeightGrid& g, int c, int r, bool lower) {
  return lower ? g.at(c, r) && g.at(c + 1, r) && g.at(c, r + 1)
               : g.at(c + 1, r + 1) && g.at(c + 1, r) && g.at(c, r + 1);
}

// Checks that the triangles of `mesh` cover exactly the filled half-cells,
// and unless the heights were fitted, that each vertex has its sample's.
void ExpectExactCover(const HeightGrid& grid, int w, int h, const TerrainMesh& mesh,
                      bool fittedHeights = false) {
  int64_t twiceArea = 0;
  for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
    const MeshVertex& a = mesh.vertices[static_cast<size_t>(mesh.triangles[t])];
    const MeshVertex& b = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])];
    const MeshVertex& c = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])];
    const int64_t area = int64_t{b.x - a.x} * (c.y - a.y) - int64_t{b.y - a.y} * (c.x - a.x);
    ASSERT_GT(area, 0) << "triangle " << t / 3 << " is not counter-clockwise";
    twiceArea += area;
    if (fittedHeights) continue;
    for (const MeshVertex* v : {&a, &b, &c}) EXPECT_EQ(v->z, grid.at(v->x, v->y));
  }
  // Three points inside every half-cell lie in one triangle when it is
  // filled and in none when not; with the area that leaves no overlap.
  int64_t filled = 0;
  for (int c = 1; c < w; ++c) {
    for (int r = 0; r + 1 < h; ++r) {
      for (const bool lower : {true, false}) {
        const bool full = Filled(grid, c, r, lower);
        filled += full;
        const int64_t x = 7 * c + (lower ? 0 : 7), y = 7 * r + (lower ? 0 : 7);
        const int sign = lower ? 1 : -1;
        for (const auto& [dx, dy] : {std::pair{2, 2}, {1, 4}, {5, 1}}) {
          int hits = 0;
          for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
            hits += Holds(mesh.vertices[static_cast<size_t>(mesh.triangles[t])],
                          mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])],
                          mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])],
                          x + sign * dx, y + sign * dy);
          }
          EXPECT_EQ(hits, full ? 1 : 0)
              << "cell " << c << " " << r << (lower ? " lower" : " upper");
        }
      }
    }
  }
  EXPECT_EQ(twiceArea, filled);
}

TEST(FitTerrainMesh, CoversExactlyTheFilledHalfCells) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const HeightGrid grid = MakeGrid(k.w, k.h, k.height);
    const TerrainMesh mesh = FitTerrainMesh(grid, k.w, k.h, {k.maxTriangles, 1 << 30, k.target},
                                            kTenSides);
    ASSERT_TRUE(mesh.withinLimits);
    ExpectExactCover(grid, k.w, k.h, mesh);
  }
}

TEST(FitTerrainMesh, CoversRandomHolesExactly) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> side(2, 13), percent(0, 99), height(1, 255);
  for (int i = 0; i < 300; ++i) {
    const int w = side(rng), h = side(rng), holes = percent(rng) / 2;
    std::vector<int> heights(static_cast<size_t>(128 * 128));
    for (int& v : heights) v = percent(rng) < holes ? 0 : height(rng);
    const HeightGrid grid =
        MakeGrid(w, h, [&](int c, int r) { return heights[static_cast<size_t>(c * 128 + r)]; });
    const int64_t budget = std::uniform_int_distribution<int64_t>(1, 2 * w * h)(rng);
    SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(w) + " x " + std::to_string(h) +
                 ", budget " + std::to_string(budget));
    const TerrainMesh mesh = FitTerrainMesh(grid, w, h, {budget, 1 << 30, {}}, kTenSides);
    if (!mesh.withinLimits) {
      EXPECT_GT(mesh.outlineTriangles, budget);
    } else {
      EXPECT_LE(mesh.triangleCount(), budget);
    }
    ExpectExactCover(grid, w, h, mesh);
  }
}

// With fitted heights (and edges) too: each vertex then takes the height that
// fits the samples about it and edges turn where the other diagonal fits
// better, which must fit no worse, cover the same ground, keep the limits
// (the cost below changes with the shape) and stay within the samples'
// heights.
TEST(FitTerrainMesh, KeepsTheLimitsAndMeasuresItsError) {
  int64_t offSamples = 0;
  for (const Case& k : kCases) {
   for (const bool fitHeights : {false, true}) {
    SCOPED_TRACE(k.name + std::string(fitHeights ? ", fitted heights" : ""));
    const HeightGrid grid = MakeGrid(k.w, k.h, k.height);
    // Sides that depend on the shape, so the side limit binds unevenly.
    const PrismCost cost = [](MeshVertex a, MeshVertex b, MeshVertex c) {
      return 8 + (a.x + b.y + c.z) % 5;
    };
    MeshLimits limits{k.maxTriangles, 12 * k.maxTriangles / 2, k.target};
    const TerrainMesh samples = FitTerrainMesh(grid, k.w, k.h, limits, cost);
    limits.fitHeights = fitHeights;
    const TerrainMesh mesh = FitTerrainMesh(grid, k.w, k.h, limits, cost);
    EXPECT_LE(mesh.maxError, samples.maxError + 1e-9);
    EXPECT_LE(mesh.rmsError, samples.rmsError + 1e-9);
    const uint16_t* all = grid.samples();
    const int32_t tallest = *std::max_element(all, all + grid.size());
    for (const MeshVertex& v : mesh.vertices) {
      EXPECT_GE(v.z, 1);
      EXPECT_LE(v.z, tallest);
      offSamples += v.z != grid.at(v.x, v.y);
    }
    EXPECT_TRUE(fitHeights || samples.vertices.size() == mesh.vertices.size());
    // Edges turned with the heights cover the very same ground.
    if (fitHeights) ExpectExactCover(grid, k.w, k.h, mesh, true);
    ASSERT_TRUE(mesh.withinLimits);
    EXPECT_LE(mesh.triangleCount(), limits.maxTriangles);
    EXPECT_LE(mesh.sides, limits.maxSides);
    int64_t sides = 0;
    double worst = 0, sum = 0;
    int64_t corners = 0;
    for (int x = 1; x <= k.w; ++x) {
      for (int y = 0; y < k.h; ++y) {
        // A covered corner: one of the six half-cells around it is filled.
        bool covered = false;
        for (const auto& [c, r, lower] :
             {std::tuple{x, y, true}, {x - 1, y, true}, {x, y - 1, true}, {x - 1, y, false},
              {x, y - 1, false}, {x - 1, y - 1, false}}) {
          covered |= c >= 1 && c < k.w && r >= 0 && r + 1 < k.h && Filled(grid, c, r, lower);
        }
        if (!covered) continue;
        // The surface at the corner, from the triangle that holds it.
        double surface = -1;
        for (size_t t = 0; t < mesh.triangles.size() && surface < 0; t += 3) {
          const MeshVertex& a = mesh.vertices[static_cast<size_t>(mesh.triangles[t])];
          const MeshVertex& b = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])];
          const MeshVertex& c = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])];
          const auto orient = [](const MeshVertex& p, const MeshVertex& q, int px, int py) {
            return int64_t{q.x - p.x} * (py - p.y) - int64_t{q.y - p.y} * (px - p.x);
          };
          const int64_t wa = orient(b, c, x, y), wb = orient(c, a, x, y), wc = orient(a, b, x, y);
          if (wa < 0 || wb < 0 || wc < 0) continue;
          surface = static_cast<double>(a.z * wa + b.z * wb + c.z * wc) /
                    static_cast<double>(wa + wb + wc);
        }
        ASSERT_GE(surface, 0) << "corner " << x << " " << y << " has no triangle";
        const double e = std::abs(surface - grid.at(x, y));
        worst = std::max(worst, e);
        sum += e * e;
        ++corners;
      }
    }
    for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
      sides += cost(mesh.vertices[static_cast<size_t>(mesh.triangles[t])],
                    mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])],
                    mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])]);
    }
    EXPECT_EQ(mesh.sides, sides);
    EXPECT_EQ(mesh.corners, corners);
    EXPECT_NEAR(mesh.maxError, worst, 1e-9);
    EXPECT_NEAR(mesh.rmsError, std::sqrt(sum / static_cast<double>(corners)), 1e-9);
    if (k.target) {
      EXPECT_TRUE(mesh.reachedTarget);
      EXPECT_LE(mesh.maxError, static_cast<double>(*k.target));
    }
    if (!k.target && k.maxTriangles >= 100000) {
      EXPECT_EQ(mesh.maxError, 0.0);
    }
   }
  }
  EXPECT_GT(offSamples, 0) << "no height was fitted";
}

// The fitted heights bring the largest miss well below that of the heights
// at their samples, on rough relief at a binding budget with sides that do
// not change with the heights. Least squares alone left it at 0.93 and 1.0
// of theirs here.
TEST(FitTerrainMesh, FittedHeightsBringTheLargestMissDown) {
  const HeightGrid grid = MakeGrid(64, 64, RoughRidges);
  for (const auto& [triangles, most] : {std::pair{300, 0.8}, {1500, 0.95}}) {
    SCOPED_TRACE(triangles);
    MeshLimits limits{triangles, 10 * triangles, {}};
    const TerrainMesh samples = FitTerrainMesh(grid, 64, 64, limits, kTenSides);
    limits.fitHeights = true;
    const TerrainMesh fitted = FitTerrainMesh(grid, 64, 64, limits, kTenSides);
    ASSERT_TRUE(fitted.withinLimits);
    EXPECT_LE(fitted.maxError, most * samples.maxError);
    EXPECT_LE(fitted.rmsError, samples.rmsError);
  }
}

// Costs put off under a bound that holds (12), or under one that a cost
// breaks (10, which starts the refinement again), give the very mesh that
// pricing each triangle at once gives.
TEST(FitTerrainMesh, PuttingCostsOffChangesNothing) {
  const PrismCost cost = [](MeshVertex a, MeshVertex b, MeshVertex c) {
    return 8 + (a.x + b.y + c.z) % 5;
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const HeightGrid grid = MakeGrid(k.w, k.h, k.height);
    MeshLimits limits{k.maxTriangles, 12 * k.maxTriangles / 2, k.target};
    const TerrainMesh eager = FitTerrainMesh(grid, k.w, k.h, limits, cost);
    for (const int32_t bound : {12, 10}) {
      SCOPED_TRACE(bound);
      limits.maxPrismCost = bound;
      const TerrainMesh lazy = FitTerrainMesh(grid, k.w, k.h, limits, cost);
      EXPECT_EQ(lazy.triangles, eager.triangles);
      ASSERT_EQ(lazy.vertices.size(), eager.vertices.size());
      for (size_t i = 0; i < eager.vertices.size(); ++i) {
        EXPECT_EQ(lazy.vertices[i].x, eager.vertices[i].x);
        EXPECT_EQ(lazy.vertices[i].y, eager.vertices[i].y);
      }
      EXPECT_EQ(lazy.sides, eager.sides);
      EXPECT_EQ(lazy.outlineSides, eager.outlineSides);
    }
  }
}

// The best state within a budget is also within every larger one, so the
// RMS error never grows with the budget, though it does along the way.
TEST(FitTerrainMesh, ALargerBudgetNeverFitsWorse) {
  const HeightGrid grid = MakeGrid(40, 40, [](int c, int r) {
    return Holey(c, r) == 0 ? 0 : 30 + (c * 37 + r * 11) % 50 + Ridges(c, r) / 2;
  });
  double previous = 1e9;
  for (int64_t budget = 700; budget <= 2400; budget += 37) {
    SCOPED_TRACE(budget);
    const TerrainMesh mesh = FitTerrainMesh(grid, 40, 40, {budget, 1 << 30, {}}, kTenSides);
    ASSERT_TRUE(mesh.withinLimits);
    EXPECT_LE(mesh.rmsError, previous + 1e-9);
    previous = mesh.rmsError;
  }
}

TEST(FitTerrainMesh, ReportsWhatTheOutlineAloneNeeds) {
  const HeightGrid grid = MakeGrid(12, 15, Checker);
  const TerrainMesh ample = FitTerrainMesh(grid, 12, 15, {100000, 1 << 30, {}}, kTenSides);
  ASSERT_TRUE(ample.withinLimits);
  const int64_t least = ample.outlineTriangles;
  const TerrainMesh exact = FitTerrainMesh(grid, 12, 15, {least, 1 << 30, {}}, kTenSides);
  EXPECT_TRUE(exact.withinLimits);
  EXPECT_EQ(exact.triangleCount(), least);
  for (const MeshLimits& tight : {MeshLimits{least - 1, 1 << 30, {}},
                                  MeshLimits{least, 10 * least - 1, {}}}) {
    const TerrainMesh mesh = FitTerrainMesh(grid, 12, 15, tight, kTenSides);
    EXPECT_FALSE(mesh.withinLimits);
    EXPECT_EQ(mesh.outlineTriangles, least);
    EXPECT_EQ(mesh.outlineSides, 10 * least);
  }
}

// The border of the image is the mesh's hull: without holes the outline is
// the two triangles of the rectangle, and a corner on the border costs one
// triangle, not two, so a budget of three can be met.
TEST(FitTerrainMesh, TheBorderNeedsNoVerticesOfItsOwn) {
  for (const auto& [w, h] : {std::pair{2, 7}, {20, 17}, {127, 127}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const HeightGrid grid = MakeGrid(w, h, Ridges);
    for (const int64_t budget : {2, 3}) {
      const TerrainMesh mesh = FitTerrainMesh(grid, w, h, {budget, 1 << 30, {}}, kTenSides);
      ASSERT_TRUE(mesh.withinLimits);
      EXPECT_EQ(mesh.outlineTriangles, 2);
      EXPECT_LE(mesh.triangleCount(), budget);
      ExpectExactCover(grid, w, h, mesh);
    }
  }
  // A hole away from the border adds its own outline and no more.
  const HeightGrid holed = MakeGrid(20, 17, [](int c, int r) {
    return c >= 8 && c <= 10 && r >= 6 && r <= 8 ? 0 : Ridges(c, r);
  });
  const TerrainMesh mesh = FitTerrainMesh(holed, 20, 17, {100000, 1 << 30, {}}, kTenSides);
  ExpectExactCover(holed, 20, 17, mesh);
  EXPECT_LT(mesh.outlineTriangles, 40);
}

// A prism that breaks is not kept once a state without one is: the mesh
// returned has none, and says how close the state it passed over came.
TEST(FitTerrainMesh, KeepsNoBrokenPrismOverAWholeState) {
  const int w = 16, h = 16;
  const HeightGrid grid = MakeGrid(w, h, Ridges);
  // Breaks where an edge rises more than 12 height steps a grid unit.
  const auto steep = [](MeshVertex a, MeshVertex b, MeshVertex c) {
    const auto tooSteep = [](const MeshVertex& p, const MeshVertex& q) {
      const double run = std::hypot(p.x - q.x, p.y - q.y);
      return std::abs(p.z - q.z) > 12 * run;
    };
    return tooSteep(a, b) || tooSteep(b, c) || tooSteep(c, a);
  };
  // Split at the steep edge.
  const PrismBreaks steepEdge = [&steep](MeshVertex a, MeshVertex b, MeshVertex c) {
    if (!steep(a, b, c)) return BrokenEdge::kNone;
    const auto rise = [](const MeshVertex& p, const MeshVertex& q) {
      return std::abs(p.z - q.z) / std::hypot(p.x - q.x, p.y - q.y);
    };
    const double ab = rise(a, b), bc = rise(b, c), ca = rise(c, a);
    return ab >= bc && ab >= ca ? BrokenEdge::kAB : bc >= ca ? BrokenEdge::kBC : BrokenEdge::kCA;
  };
  const MeshLimits limits{400, 1 << 30, {}};
  const TerrainMesh free = FitTerrainMesh(grid, w, h, limits, kTenSides);
  const TerrainMesh held = FitTerrainMesh(grid, w, h, limits, kTenSides, steepEdge);
  bool freeBreaks = false;
  for (size_t t = 0; t + 2 < free.triangles.size(); t += 3) {
    const auto at = [&](size_t i) { return free.vertices[static_cast<size_t>(free.triangles[t + i])]; };
    freeBreaks |= steep(at(0), at(1), at(2));
  }
  ASSERT_TRUE(freeBreaks);  // else the case shows nothing
  for (size_t t = 0; t + 2 < held.triangles.size(); t += 3) {
    const auto at = [&](size_t i) { return held.vertices[static_cast<size_t>(held.triangles[t + i])]; };
    EXPECT_FALSE(steep(at(0), at(1), at(2))) << "triangle " << t / 3;
  }
  ExpectExactCover(grid, w, h, held);
  ASSERT_TRUE(held.brokenCloserError.has_value());
  EXPECT_LT(*held.brokenCloserError, held.maxError);
  EXPECT_FALSE(free.brokenCloserError.has_value());

  // A predicate that breaks nothing changes nothing.
  const TerrainMesh none =
      FitTerrainMesh(grid, w, h, limits, kTenSides,
                     [](MeshVertex, MeshVertex, MeshVertex) { return BrokenEdge::kNone; });
  EXPECT_EQ(none.vertices, free.vertices);
  EXPECT_EQ(none.triangles, free.triangles);
}

TEST(FitTerrainMesh, NoCellsNoTriangles) {
  for (const auto& [w, h] : {std::pair{1, 5}, {5, 1}, {4, 4}}) {
    const HeightGrid grid = MakeGrid(w, h, [](int c, int) { return c % 2 ? 0 : 50; });
    const TerrainMesh mesh = FitTerrainMesh(grid, w, h, {100, 1000, {}}, kTenSides);
    EXPECT_TRUE(mesh.withinLimits);
    EXPECT_EQ(mesh.triangleCount(), 0);
    EXPECT_EQ(mesh.corners, 0);
  }
}

// Whether d lies strictly inside the circle through the counter-clockwise
// a, b, c: the sign of the lifted 4 x 4 determinant, expanded along its
// column of ones.
bool InsideCircle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                  const MeshVertex& d) {
  const auto det3 = [](const std::array<std::array<int64_t, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const auto row = [](const MeshVertex& p) {
    return std::array<int64_t, 3>{p.x, p.y, int64_t{p.x} * p.x + int64_t{p.y} * p.y};
  };
  const std::array<std::array<int64_t, 3>, 4> rows{row(a), row(b), row(c), row(d)};
  int64_t det = 0;
  for (size_t skip = 0; skip < 4; ++skip) {
    std::array<std::array<int64_t, 3>, 3> minor{};
    for (size_t i = 0, k = 0; i < 4; ++i) {
      if (i != skip) minor[k++] = rows[i];
    }
    det += (skip % 2 == 0 ? -1 : 1) * det3(minor);
  }
  return det > 0;
}

using Edge = std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>;
Edge EdgeOf(const MeshVertex& p, const MeshVertex& q) {
  return std::minmax(std::pair{p.x, p.y}, std::pair{q.x, q.y});
}

// Checks that every triangle runs counter-clockwise, that each half-edge's
// twin runs back along it, that the triangles fill the w x h rectangle and
// that every shared edge that is not fixed is locally Delaunay.
void ExpectDelaunay(const DelaunayMesh& mesh, int32_t w, int32_t h,
                    const std::set<Edge>& fixed) {
  int64_t twiceArea = 0;
  int64_t border = 0;
  for (int32_t t = 0; t < mesh.triangleCount(); ++t) {
    const int64_t area = int64_t{mesh.Corner(3 * t + 1).x - mesh.Corner(3 * t).x} *
                             (mesh.Corner(3 * t + 2).y - mesh.Corner(3 * t).y) -
                         int64_t{mesh.Corner(3 * t + 1).y - mesh.Corner(3 * t).y} *
                             (mesh.Corner(3 * t + 2).x - mesh.Corner(3 * t).x);
    ASSERT_GT(area, 0) << "triangle " << t;
    twiceArea += area;
  }
  EXPECT_EQ(twiceArea, 2 * int64_t{w - 1} * (h - 1));
  for (int32_t e = 0; e < 3 * mesh.triangleCount(); ++e) {
    const int32_t twin = mesh.Twin(e);
    if (twin < 0) {
      const MeshVertex& p = mesh.Corner(e);
      const MeshVertex& q = mesh.Corner(DelaunayMesh::Next(e));
      const bool onBorder = (p.x == q.x && (p.x == 0 || p.x == w - 1)) ||
                            (p.y == q.y && (p.y == 0 || p.y == h - 1));
      EXPECT_TRUE(onBorder) << "half-edge " << e << " has no twin";
      border += std::abs(q.x - p.x) + std::abs(q.y - p.y);
      continue;
    }
    ASSERT_EQ(mesh.Twin(twin), e);
    ASSERT_EQ(mesh.Vertex(twin), mesh.Vertex(DelaunayMesh::Next(e)));
    ASSERT_EQ(mesh.Vertex(DelaunayMesh::Next(twin)), mesh.Vertex(e));
    if (fixed.count(EdgeOf(mesh.Corner(e), mesh.Corner(twin)))) continue;
    const int32_t t = e / 3;
    EXPECT_FALSE(InsideCircle(mesh.Corner(3 * t), mesh.Corner(3 * t + 1), mesh.Corner(3 * t + 2),
                              mesh.Corner(DelaunayMesh::Prev(twin))))
        << "edge " << e << " is not Delaunay";
  }
  EXPECT_EQ(border, 2 * int64_t{w - 1} + 2 * int64_t{h - 1});
}

// Random grid points into a rectangle, one at a time: after each the mesh is
// a Delaunay triangulation (but for the fixed edges, which stay), and what
// the insertion reported it changed is enough to undo it.
TEST(DelaunayMesh, StaysDelaunayKeepsFixedEdgesAndReportsItsChanges) {
  const int32_t w = 23, h = 17;
  std::vector<MeshVertex> points;
  for (int32_t x = 0; x < w; ++x) {
    for (int32_t y = 0; y < h; ++y) {
      const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
      if (!corner) points.push_back({x, y, 0});
    }
  }
  std::mt19937 rng(3);
  std::shuffle(points.begin(), points.end(), rng);
  for (const bool withFixed : {false, true}) {
    SCOPED_TRACE(withFixed ? "with fixed edges" : "without fixed edges");
    std::set<Edge> fixed;
    DelaunayMesh mesh({MeshVertex{0, 0, 0}, {w - 1, 0, 0}, {w - 1, h - 1, 0}, {0, h - 1, 0}},
                      static_cast<size_t>(w * h),
                      [&fixed](const MeshVertex& p, const MeshVertex& q) {
                        return fixed.count(EdgeOf(p, q)) != 0;
                      });
    int32_t near = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const MeshVertex& p = points[i];
      near = mesh.Locate(near, p.x, p.y);
      const int32_t t = near;
      ASSERT_GE(t, 0);
      const DelaunayMesh before = mesh;
      mesh.Insert(t, p);
      ASSERT_EQ(mesh.vertices().size(), before.vertices().size() + 1);
      // The changed triangles are the new ones and those that lost a corner.
      std::set<int32_t> changed(mesh.changed().begin(), mesh.changed().end());
      EXPECT_EQ(changed.size(), mesh.changed().size());
      for (int32_t u = 0; u < mesh.triangleCount(); ++u) {
        const bool same = u < before.triangleCount() &&
                          std::equal(mesh.triangles().begin() + 3 * u,
                                     mesh.triangles().begin() + 3 * u + 3,
                                     before.triangles().begin() + 3 * u);
        EXPECT_EQ(changed.count(u) != 0, !same) << "triangle " << u;
      }
      DelaunayMesh undone = mesh;
      for (const DelaunayMesh::Triangle& old : mesh.overwritten()) undone.Restore(old);
      undone.Truncate(before.vertices().size(), before.triangleCount());
      ASSERT_EQ(undone.triangles(), before.triangles());
      ASSERT_EQ(undone.halfedges(), before.halfedges());
      ASSERT_NO_FATAL_FAILURE(ExpectDelaunay(mesh, w, h, fixed));
      // Halfway, some edges are turned to the diagonal the circles do not
      // choose and fixed there; the points still to come avoid them.
      if (withFixed && i == points.size() / 2) {
        for (int32_t e = 0; e < 3 * mesh.triangleCount() && fixed.size() < 12; e += 7) {
          const int32_t twin = mesh.Twin(e);
          if (twin < 0) continue;
          const MeshVertex& p0 = mesh.Corner(DelaunayMesh::Prev(e));
          const MeshVertex& p1 = mesh.Corner(DelaunayMesh::Prev(twin));
          const MeshVertex& pr = mesh.Corner(e);
          const MeshVertex& pl = mesh.Corner(twin);
          // Only a convex quadrilateral that is not cocircular.
          const auto turn = [](const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
            return int64_t{b.x - a.x} * (c.y - a.y) - int64_t{b.y - a.y} * (c.x - a.x);
          };
          if (turn(p0, pr, p1) <= 0 || turn(p1, pl, p0) <= 0) continue;
          if (!InsideCircle(p1, pl, p0, pr)) continue;
          const auto onSegment = [&](const MeshVertex& q) {
            return turn(p0, p1, q) == 0 && std::min(p0.x, p1.x) <= q.x &&
                   q.x <= std::max(p0.x, p1.x) && std::min(p0.y, p1.y) <= q.y &&
                   q.y <= std::max(p0.y, p1.y);
          };
          if (std::any_of(points.begin() + static_cast<ptrdiff_t>(i) + 1, points.end(),
                          onSegment)) {
            continue;
          }
          mesh.FlipEdge(e);
          fixed.insert(EdgeOf(p0, p1));
        }
        ASSERT_FALSE(fixed.empty());
      }
    }
    ASSERT_EQ(mesh.triangleCount(), 2 * (w - 1) * (h - 1));
    // Every fixed edge is still an edge.
    std::set<Edge> edges;
    for (int32_t e = 0; e < 3 * mesh.triangleCount(); ++e) {
      edges.insert(EdgeOf(mesh.Corner(e), mesh.Corner(DelaunayMesh::Next(e))));
    }
    for (const Edge& f : fixed) EXPECT_EQ(edges.count(f), 1u);
  }
}

// Every way the stopping rule ends the refinement, and the ways it goes on;
// a state is kept by its largest error first (exact fractions: 7/2 against
// 10/3), then by its squared error.
TEST(StoppingRule, StopsAtTheLimitsOrTheTargetAndKeepsTheLeastLargestError) {
  struct Row {
    const char* name;
    std::optional<int64_t> target;
    FitState state;             // triangles, sides, squares, worst miss and weight
    std::optional<FitState> best;  // the last state kept
    Verdict expected;           // keep, go on, reached the target
  };
  const MeshLimits limits{100, 1000, std::nullopt, 0};
  const FitState best{40, 400, 6.0, 7, 2};
  const std::vector<Row> rows = {
      {"the first state", {}, {2, 20, 90.0, 240, 1}, std::nullopt, {true, true, false}},
      {"at both limits, fitting better", {}, {100, 1000, 5.0, 7, 2}, best, {true, true, false}},
      {"fitting as well as the best", {}, {50, 500, 6.0, 7, 2}, best, {true, true, false}},
      {"the same largest error, more squares", {}, {50, 500, 6.5, 7, 2}, best,
       {false, true, false}},
      {"the same largest error as another fraction", {}, {50, 500, 6.0, 14, 4}, best,
       {true, true, false}},
      {"a smaller largest error, more squares", {}, {50, 500, 60.0, 10, 3}, best,
       {true, true, false}},
      {"a larger largest error, fewer squares", {}, {50, 500, 1.0, 11, 3}, best,
       {false, true, false}},
      {"one triangle too many", {}, {101, 500, 1.0, 1, 2}, best, {false, false, false}},
      {"one side too many", {}, {50, 1001, 1.0, 1, 2}, best, {false, false, false}},
      {"exact, no target", {}, {50, 500, 0.0, 0, 1}, best, {true, false, false}},
      {"exact, target 0", 0, {50, 500, 0.0, 0, 1}, best, {true, false, true}},
      {"a miss left, target 0", 0, {50, 500, 0.25, 1, 2}, best, {true, true, false}},
      {"within the target", 3, {50, 500, 9.0, 5, 2}, best, {true, false, true}},
      {"on the target", 3, {50, 500, 9.0, 6, 2}, best, {true, false, true}},
      {"just past the target", 3, {50, 500, 9.0, 7, 2}, best, {false, true, false}},
      {"within the target, past a limit", 3, {50, 1001, 9.0, 5, 2}, best, {false, false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MeshLimits used = limits;
    used.targetError = row.target;
    const Verdict verdict = JudgeFitState(used, row.state, row.best ? &*row.best : nullptr);
    EXPECT_EQ(verdict.keep, row.expected.keep);
    EXPECT_EQ(verdict.goOn, row.expected.goOn);
    EXPECT_EQ(verdict.reachedTarget, row.expected.reachedTarget);
  }
}

// The queue against a plain search after every step of random keys, moves
// and removals; keys from a few values, so that ties are common.
TEST(TriangleQueue, GivesTheLargestKeyFirstAndTheLowerTriangleOnATie) {
  TriangleQueue queue;
  std::map<int32_t, double> keys;
  std::mt19937 rng(7);
  for (int step = 0; step < 5000; ++step) {
    const auto t = static_cast<int32_t>(rng() % 200);
    if (rng() % 4 == 0) {
      queue.Remove(t);
      keys.erase(t);
    } else {
      const double key = static_cast<double>(rng() % 50);
      queue.Set(t, key);
      keys[t] = key;
    }
    int32_t first = -1;
    for (const auto& [u, key] : keys) {
      if (first < 0 || key > keys[first]) first = u;
    }
    ASSERT_EQ(queue.Top(), first) << "after step " << step;
  }
}

// The largest error against a plain search after every step of random
// errors, moves back into a bucket left, removals and a shrink; errors as
// fractions that tie (1/3 and 2/6) or share a bucket (1/5 and 11/64), and
// the largest, 255.
TEST(WorstError, GivesTheLargestErrorAfterEveryChange) {
  WorstError worst;
  std::map<int32_t, std::pair<int32_t, int32_t>> errors;  // miss, weight
  std::mt19937 rng(11);
  int32_t count = 300;
  worst.Resize(static_cast<size_t>(count));
  const auto above = [&](int32_t t, int32_t u) {
    const auto [a, wa] = errors.at(t);
    const auto [b, wb] = errors.at(u);
    return int64_t{a} * wb > int64_t{b} * wa;
  };
  for (int step = 0; step < 20000; ++step) {
    const auto t = static_cast<int32_t>(rng() % static_cast<uint32_t>(count));
    if (step == 15000) {
      count = 200;
      worst.Resize(static_cast<size_t>(count));
      errors.erase(errors.lower_bound(count), errors.end());
      continue;
    }
    if (rng() % 4 == 0) {
      worst.Remove(t);
      errors.erase(t);
    } else {
      const auto weight = static_cast<int32_t>(1 + rng() % 64);
      const int32_t miss = rng() % 1000 == 0
                               ? 255 * weight
                               : static_cast<int32_t>(rng() % static_cast<uint32_t>(8 * weight));
      worst.Set(t, static_cast<double>(miss) / weight);
      errors[t] = {miss, weight};
    }
    int32_t expected = -1;
    for (const auto& [u, error] : errors) {
      if (expected < 0 || above(u, expected)) expected = u;
    }
    const int32_t got = worst.Top(above);
    ASSERT_EQ(got < 0, expected < 0) << "after step " << step;
    if (got >= 0) {
      ASSERT_FALSE(above(expected, got)) << "after step " << step;
    }
  }
}

}  // namespace
}  // namespace dunemill

namespace dunemill {
namespace {

// Every item of a round goes to exactly one share, in contiguous shares in
// order, on the calling thread alone below the size that pays for the
// threads; what a share throws reaches the caller, and the threads go on.
// The refinement measures a large triangle in pieces of columns on several
// threads: joined, the pieces must give the whole triangle's figures exactly,
// ties included (the first corner with the largest miss), or the map would
// depend on the number of threads.
TEST(ColumnScan, PiecesJoinToTheWholeTriangle) {
  constexpr int kSide = 48;
  std::mt19937 random(17);
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "every miss the same" : "random samples");
    HeightGrid grid(kSide, kSide);
    grid.SetUnitsPerStep(HeightGrid::kFineUnitsPerStep);
    for (int x = 1; x <= kSide; ++x) {
      for (int y = 0; y < kSide; ++y) {
        grid.Set(x, y, flat ? 30000 : static_cast<int32_t>(1 + random() % 65535));
      }
    }
    const int32_t tallest = *std::max_element(grid.samples(), grid.samples() + grid.size());
    int tried = 0;
    while (tried < 60) {
      std::array<MeshVertex, 3> p;
      for (MeshVertex& v : p) {
        v = {static_cast<int32_t>(1 + random() % kSide), static_cast<int32_t>(random() % kSide),
             flat ? 20000 : static_cast<int32_t>(1 + random() % 65535)};
      }
      if (Orient(p[0], p[1], p[2]) == 0) continue;
      if (Orient(p[0], p[1], p[2]) < 0) std::swap(p[1], p[2]);
      ++tried;
      const std::array<bool, 3> shared{random() % 2 == 0, random() % 2 == 0, random() % 2 == 0};
      const auto [left, right] = std::minmax({p[0].x, p[1].x, p[2].x});
      const ColumnScan whole = ScanColumns(grid, tallest, p, shared, left, right);
      EXPECT_GT(whole.worst, 0);
      for (int32_t cut = left; cut < right; ++cut) {
        const int32_t second = cut + 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(right - cut));
        std::vector<ColumnScan> parts{ScanColumns(grid, tallest, p, shared, left, cut),
                                      ScanColumns(grid, tallest, p, shared, cut + 1, second - 1),
                                      ScanColumns(grid, tallest, p, shared, second, right)};
        const ColumnScan joined = JoinScans(parts);
        ASSERT_EQ(joined.worst, whole.worst) << "cut at " << cut << " and " << second;
        ASSERT_EQ(joined.at, whole.at) << "cut at " << cut << " and " << second;
        ASSERT_TRUE(joined.twiceSquares == whole.twiceSquares) << "cut at " << cut;
      }
    }
  }
}

TEST(Workers, SharesEveryItemOnceAndPassesOnWhatAShareThrows) {
  Workers workers(4);
  // Items, the least share, and how many shares get items: a small round of
  // small items stays on the calling thread; one of large items (a least
  // share of 1) is spread over the threads.
  struct Round {
    size_t items, leastShare;
    int busy;
  };
  constexpr size_t kSmall = Workers::kLeastShare;
  for (const Round& round : {Round{0, kSmall, 0}, Round{5, kSmall, 1}, Round{1000, kSmall, 4},
                             Round{4099, kSmall, 4}, Round{3, 1, 1}, Round{5, 1, 4}}) {
    const size_t items = round.items;
    SCOPED_TRACE(testing::Message() << items << " items, least share " << round.leastShare);
    std::vector<int> seen(items, 0);
    std::vector<std::pair<size_t, size_t>> shares(static_cast<size_t>(workers.count()));
    workers.Run(
        items,
        [&](int share, size_t from, size_t to) {
          shares[static_cast<size_t>(share)] = {from, to};
          for (size_t i = from; i < to; ++i) ++seen[i];
        },
        round.leastShare);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(items));
    size_t next = 0;
    int busy = 0;
    for (const auto& [from, to] : shares) {
      if (from == to) continue;
      EXPECT_EQ(from, next);
      next = to;
      ++busy;
    }
    EXPECT_EQ(next, items);
    EXPECT_EQ(busy, round.busy);
  }
  EXPECT_THROW(workers.Run(1000,
                           [](int share, size_t, size_t) {
                             if (share == 2) throw std::runtime_error("share 2");
                           }),
               std::runtime_error);
  int calls = 0;
  workers.Run(1000, [&](int share, size_t, size_t) {
    if (share == 0) ++calls;
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace dunemill
