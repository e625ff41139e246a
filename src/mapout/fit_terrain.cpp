#include "mapout/fit_terrain.h"

#include <algorithm>

#include "common/error.h"
#include "mapout/slope.h"

namespace dunemill {

namespace {

// Hint blocks take at most this share of the budget.
constexpr int64_t kHintShare = 10;

// The most hint blocks of an extended-format map. Each makes two to four
// clusters (measured with q2tool: 89 for 25 blocks, 166 for 60, 618 for 256,
// 9,018 for 4,096), so 512 keep fast vis to seconds and its data near 1 MiB
// however large the map (4,096 blocks took 3 minutes of it).
constexpr int64_t kExtendedHintBlocks = 512;

// The vertical side over the edge p -> q of a counter-clockwise triangle.
void WriteSide(MapWriter& map, MeshVertex p, MeshVertex q, std::string_view surface) {
  map.WriteFace({p.x, p.y, 0}, {q.x, q.y, q.z}, {q.x, q.y, 0}, surface);
}

struct HintChoice {
  int32_t size = 0;
  std::vector<HintBlock> blocks;
  // The brushes the terrain leaves for hints: the blocks chosen, or more
  // just below a budget that takes finer ones (see ChooseHints).
  int64_t room = 0;
};

// The smallest block size from 16 cells up whose hints stay within a tenth
// of `brushes` and of `sides` (and, in the extended format, number at most
// kExtendedHintBlocks); no hints when even the largest does not, nor in a
// sealed level of the standard formats: terrain under one sky sees itself
// whole, so hints there only add clusters for the visibility and light
// compilers to work through. A sealed extended-format level keeps them: its
// maps are large, and the blocks cut q2tool's bsp time three- to fivefold
// (measured: 9,000 prisms of the 127 x 127 fit example in 161 s without,
// 56 s with 60 blocks; 8,300 prisms of an 80 x 80 image in 129 s without,
// 40 s with 25; 20,000 of a 1,025 x 1,025 image in 17.6 min without, 3.9 min
// with 256), while their few clusters keep fast vis under a second.
//
// The choice jumps (at 127 x 127, 16 blocks of 32 cells at 639 brushes, 64
// of 16 at 640), and leaving the terrain all but the blocks chosen would
// give it fewer brushes under the larger budget. So over the last tenth
// below each budget that takes n finer blocks (10 n), the room grows by one
// a brush, from the blocks chosen up to n: the brushes left to the terrain
// never fall as the budget grows, and a larger maxbrushes: never fits it
// worse. Blocks of a larger size are no more than those of a smaller one
// (a block without a hole splits into blocks without one), so the sizes
// past the one chosen need no room, and those the sides rule out none.
HintChoice ChooseHints(const HeightGrid& grid, const TerrainSettings& settings, int64_t brushes,
                       int64_t sides) {
  const bool extended = settings.compiler == CompilerTarget::kExtended;
  if (settings.sky && !extended) return {};
  int64_t room = 0;
  // The extended format's larger images may need larger blocks to keep to
  // kExtendedHintBlocks; the standard formats' stop at 128 cells.
  for (const int32_t size : {16, 32, 64, 128, 256, 512, 1024}) {
    if (!extended && size > 128) break;
    std::vector<HintBlock> blocks = HintBlocks(grid, settings.width, settings.height, size);
    const int64_t n = std::ssize(blocks);
    if (n * kBoxSides * kHintShare > sides) continue;
    if (extended && n > kExtendedHintBlocks) continue;
    if (n * kHintShare <= brushes) return {size, std::move(blocks), std::max(room, n)};
    room = std::max(room, brushes - (kHintShare - 1) * n);
  }
  return {0, {}, room};
}

}  // namespace

std::vector<HintBlock> HintBlocks(const HeightGrid& grid, int32_t width, int32_t height,
                                  int32_t size) {
  std::vector<HintBlock> blocks;
  for (int32_t y0 = 0; y0 + 1 < height; y0 += size) {
    const int32_t y1 = std::min(y0 + size, height - 1);
    for (int32_t x0 = 1; x0 < width; x0 += size) {
      const int32_t x1 = std::min(x0 + size, width);
      int32_t top = 0;
      bool hole = false;
      for (int32_t x = x0; x <= x1 && !hole; ++x) {
        for (int32_t y = y0; y <= y1; ++y) {
          const int32_t h = grid.at(x, y);
          hole |= h == 0;
          top = std::max(top, h);
        }
      }
      if (!hole) blocks.push_back({x0, y0, x1, y1, top});
    }
  }
  return blocks;
}

void WriteFitPrism(MapWriter& map, const TerrainSettings& settings, MeshVertex a, MeshVertex b,
                   MeshVertex c) {
  if (Orient(a, b, c) < 0) std::swap(b, c);
  const std::string_view side = UprightSurface(settings);
  const std::string_view top = TopSurface(a, b, c, settings);
  map.OpenBrush();
  WriteSide(map, a, b, side);
  WriteSide(map, b, c, side);
  WriteSide(map, c, a, side);
  map.WriteFace({a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0}, side);
  map.WriteFace({a.x, a.y, a.z}, {c.x, c.y, c.z}, {b.x, b.y, b.z}, top);
  map.CloseBrush();
}

FitPlan PlanFitTerrain(const HeightGrid& grid, const TerrainSettings& settings,
                       const std::string& where, const FitPlanProgress& progress) {
  FitPlan plan;
  plan.limits = LimitsOf(settings.compiler);
  plan.brushLimit = plan.limits.brushes;
  if (settings.maxBrushes) {
    plan.capped = *settings.maxBrushes > plan.limits.brushes;
    plan.brushLimit = std::min<int64_t>(*settings.maxBrushes, plan.limits.brushes);
  }
  if (settings.sky) {
    plan.reservedBrushes = kSealBrushes;
    plan.reservedSides = kSealSides;
  }
  HintChoice hints = ChooseHints(grid, settings, plan.brushLimit, plan.limits.sides);
  // Their sides are kept whatever the brush budget, as hints take more of
  // them under a larger one: those of the most hints the compiler allows.
  const int64_t mostHints =
      plan.brushLimit == plan.limits.brushes
          ? std::ssize(hints.blocks)
          : std::ssize(ChooseHints(grid, settings, plan.limits.brushes, plan.limits.sides).blocks);
  const PrismCost cost = [&settings](MeshVertex a, MeshVertex b, MeshVertex c) {
    const auto scale = [&](MeshVertex v) { return ToMapUnits(settings, v.x, v.y, v.z); };
    return PrismSides(scale(a), scale(b), scale(c));
  };
  const MeshLimits limits = TerrainLimits(
      {plan.brushLimit, plan.limits.sides},
      {hints.room + plan.reservedBrushes,
       kBoxSides * mostHints + plan.reservedSides},
      settings.maxError, kPrismSidesBound);
  // No state with a face the compilers stand upright is written while one
  // without is to be had: at a cliff the fit stays at the steepest shape
  // that compiles.
  const PrismBreaks breaks = [&settings](MeshVertex a, MeshVertex b, MeshVertex c) {
    const auto scale = [&](MeshVertex v) { return ToMapUnits(settings, v.x, v.y, v.z); };
    return PrismFaceSnap(scale(a), scale(b), scale(c)) != FaceSnap::kNone;
  };
  FitProgress told;
  if (progress) {
    told = [&progress, &limits](int64_t triangles, int64_t sides) {
      progress({triangles, sides}, {limits.maxTriangles, limits.maxSides});
    };
  }
  plan.mesh = FitTerrainMesh(grid, settings.width, settings.height, limits, cost, breaks, told);
  plan.blockSize = hints.size;
  plan.hints = std::move(hints.blocks);
  if (plan.mesh.withinLimits) return plan;

  // The least brush budget whose room for hints leaves room for the outline:
  // more brushes keep more room, so step up until it holds.
  const int64_t outline = plan.mesh.outlineTriangles + plan.reservedBrushes;
  int64_t least = outline;
  for (;;) {
    const int64_t needed = outline + ChooseHints(grid, settings, least, plan.limits.sides).room;
    if (needed <= least) break;
    least = needed;
  }
  const int64_t sides = plan.mesh.outlineSides + kBoxSides * mostHints + plan.reservedSides;
  const std::string outlineText =
      "the terrain's outline (its border and the edges of its holes) alone needs " +
      std::to_string(least) + " brushes";
  if (least > plan.limits.brushes || sides > plan.limits.sides) {
    throw Error(where, "budget too small: " + outlineText + " and " + std::to_string(sides) +
                           " sides, more than the " + std::to_string(plan.limits.brushes) +
                           " brushes and " + std::to_string(plan.limits.sides) +
                           " sides the compiler target holds; use fewer holes, a smaller "
                           "image or a larger compiler: target");
  }
  throw Error(where, "budget too small: maxbrushes: " + std::to_string(plan.brushLimit) +
                         " is below what " + outlineText + "; set maxbrushes: to at least " +
                         std::to_string(least));
}

namespace {

// The first fitted prism, as written, with a face the compilers break on.
std::optional<BrokenFace> FirstBrokenFitPrism(const TerrainMesh& mesh,
                                              const TerrainSettings& settings) {
  const auto at = [&](const MeshVertex& v) { return ToMapUnits(settings, v.x, v.y, v.z); };
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    const MeshVertex& a = mesh.vertices[static_cast<size_t>(mesh.triangles[t])];
    const MeshVertex& b = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])];
    const MeshVertex& c = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])];
    if (const FaceSnap snap = PrismFaceSnap(at(a), at(b), at(c)); snap != FaceSnap::kNone) {
      BrokenFace broken;
      broken.column = a.x;
      broken.row = a.y;
      broken.snap = snap;
      broken.fitted = {{a, b, c}};
      return broken;
    }
  }
  return std::nullopt;
}

}  // namespace

SweepStats WriteFitTerrain(MapWriter& map, const TerrainSettings& settings, const FitPlan& plan) {
  SweepStats stats;
  const TerrainMesh& mesh = plan.mesh;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    WriteFitPrism(map, settings, mesh.vertices[static_cast<size_t>(mesh.triangles[t])],
                  mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])],
                  mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])]);
  }
  for (const HintBlock& b : plan.hints) {
    WriteBox(map, b.x0, b.y0, 0, b.x1, b.y1, b.z1, settings.hint);
  }

  stats.prisms = mesh.triangleCount();
  stats.hintBoxes = std::ssize(plan.hints);
  stats.sides = mesh.sides + kBoxSides * stats.hintBoxes;
  // Other multipliers could fit another mesh: the fixes hold for this one.
  stats.brokenFace = FirstBrokenFitPrism(mesh, settings);
  if (stats.brokenFace) {
    FindFixes(*stats.brokenFace, settings,
              [&](const TerrainSettings& s) { return !FirstBrokenFitPrism(mesh, s); });
  }
  if (mesh.vertices.empty()) return stats;
  stats.x0 = stats.x1 = mesh.vertices[0].x;
  stats.y0 = stats.y1 = mesh.vertices[0].y;
  for (const MeshVertex& v : mesh.vertices) {
    stats.x0 = std::min(stats.x0, v.x), stats.x1 = std::max(stats.x1, v.x);
    stats.y0 = std::min(stats.y0, v.y), stats.y1 = std::max(stats.y1, v.y);
    stats.z1 = std::max(stats.z1, v.z);
  }
  for (const HintBlock& b : plan.hints) stats.z1 = std::max(stats.z1, b.z1);
  return stats;
}

}  // namespace dunemill
