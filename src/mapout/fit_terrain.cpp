#include "mapout/fit_terrain.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "budget/compiler_planes.h"
#include "common/error.h"
#include "mapout/slope.h"

namespace dunemill {

namespace {

// Hint blocks take at most this share of the budget.
constexpr int64_t kHintShare = 10;
// The sizes of hint block weighed, in cells a side: each twice the one before.
constexpr std::array<int32_t, 7> kHintSizes = {16, 32, 64, 128, 256, 512, 1024};

// The most hint blocks of an extended-format map. Each makes two to four
// clusters (measured with q2tool: 89 for 25 blocks, 166 for 60, 618 for 256,
// 9,018 for 4,096), so 512 keep fast vis to seconds and its data near 1 MiB
// however large the map (4,096 blocks took 3 minutes of it).
constexpr int64_t kExtendedHintBlocks = 512;

// The vertical side over the edge p -> q of a counter-clockwise triangle.
void WriteSide(MapWriter& map, MeshVertex p, MeshVertex q, std::string_view surface,
               int32_t units) {
  map.WriteFace({p.x, p.y, 0}, {q.x, q.y, q.z}, {q.x, q.y, 0}, surface, units);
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
HintChoice ChooseHints(const std::vector<std::vector<HintBlock>>& sizes,
                       const TerrainSettings& settings, int64_t brushes, int64_t sides) {
  const bool extended = settings.compiler == CompilerTarget::kExtended;
  if (settings.sky && !extended) return {};
  int64_t room = 0;
  int32_t size = kHintSizes.front();
  // The extended format's larger images may need larger blocks to keep to
  // kExtendedHintBlocks; the standard formats' stop at 128 cells.
  for (const std::vector<HintBlock>& blocks : sizes) {
    if (!extended && size > 128) break;
    const int64_t n = std::ssize(blocks);
    if (n * kBoxSides * kHintShare <= sides && (!extended || n <= kExtendedHintBlocks)) {
      if (n * kHintShare <= brushes) return {size, blocks, std::max(room, n)};
      room = std::max(room, brushes - (kHintShare - 1) * n);
    }
    size *= 2;
  }
  return {0, {}, room};
}

// The highest corner of each block of `size` cells a side, in rows of
// `columns` blocks, or kHole for a block with a hole.
struct BlockTops {
  static constexpr int32_t kHole = -1;
  int32_t size, columns, rows;
  std::vector<int32_t> top;  // block (i, j) at j * columns + i
};

// One pass over the grid, a column at a time as the samples lie, and in
// each column a block's rows at a time.
BlockTops FindBlockTops(const HeightGrid& grid, int32_t width, int32_t height, int32_t size) {
  BlockTops b{size, (width - 2 + size) / size, (height - 2 + size) / size, {}};
  b.top.assign(static_cast<size_t>(b.columns) * static_cast<size_t>(b.rows), 0);
  for (int32_t x = 1; x <= width; ++x) {
    // A column on a block's edge belongs to the blocks either side; so does
    // a row.
    const int32_t left = x > 1 && (x - 1) % size == 0 ? (x - 1) / size - 1 : (x - 1) / size;
    const int32_t right = std::min((x - 1) / size, b.columns - 1);
    const uint16_t* h = grid.samples() + grid.Index(x, 0);
    for (int32_t j = 0; j < b.rows; ++j) {
      int32_t highest = 0;
      bool hole = false;
      for (int32_t y = j * size, last = std::min((j + 1) * size, height - 1); y <= last; ++y) {
        highest = std::max<int32_t>(highest, h[y]);
        hole |= h[y] == 0;
      }
      for (int32_t i = left; i <= right; ++i) {
        int32_t& top = b.top[static_cast<size_t>(j * b.columns + i)];
        top = hole || top == BlockTops::kHole ? BlockTops::kHole : std::max(top, highest);
      }
    }
  }
  return b;
}

// The blocks twice as large: each joins (up to) four, which share its edges.
BlockTops Coarser(const BlockTops& fine) {
  BlockTops b{2 * fine.size, (fine.columns + 1) / 2, (fine.rows + 1) / 2, {}};
  b.top.assign(static_cast<size_t>(b.columns) * static_cast<size_t>(b.rows), 0);
  for (int32_t j = 0; j < fine.rows; ++j) {
    for (int32_t i = 0; i < fine.columns; ++i) {
      const int32_t h = fine.top[static_cast<size_t>(j * fine.columns + i)];
      int32_t& top = b.top[static_cast<size_t>((j / 2) * b.columns + i / 2)];
      top = h == BlockTops::kHole || top == BlockTops::kHole ? BlockTops::kHole
                                                             : std::max(top, h);
    }
  }
  return b;
}

std::vector<HintBlock> BlocksOf(const BlockTops& b, int32_t width, int32_t height) {
  std::vector<HintBlock> blocks;
  for (int32_t j = 0; j < b.rows; ++j) {
    for (int32_t i = 0; i < b.columns; ++i) {
      const int32_t top = b.top[static_cast<size_t>(j * b.columns + i)];
      if (top == BlockTops::kHole) continue;
      const int32_t x0 = 1 + i * b.size, y0 = j * b.size;
      blocks.push_back({x0, y0, std::min(x0 + b.size, width), std::min(y0 + b.size, height - 1),
                        top});
    }
  }
  return blocks;
}

}  // namespace

std::vector<std::vector<HintBlock>> HintBlockSizes(const HeightGrid& grid, int32_t width,
                                                   int32_t height) {
  std::vector<std::vector<HintBlock>> sizes;
  if (width < 2 || height < 2) return std::vector<std::vector<HintBlock>>(kHintSizes.size());
  BlockTops tops = FindBlockTops(grid, width, height, kHintSizes.front());
  for (size_t k = 0; k < kHintSizes.size(); ++k) {
    if (k > 0) tops = Coarser(tops);
    sizes.push_back(BlocksOf(tops, width, height));
  }
  return sizes;
}

GridPoint WrittenVertex(const TerrainSettings& settings, MeshVertex v, int32_t unitsPerStep) {
  return {v.x, v.y, static_cast<int32_t>(MapHeight(v.z, settings.zMultiplier, unitsPerStep))};
}

bool IsGentleFitTop(const TerrainSettings& settings, MeshVertex a, MeshVertex b, MeshVertex c,
                    int32_t unitsPerStep) {
  return IsGentleMapTop(WrittenVertex(settings, a, unitsPerStep),
                        WrittenVertex(settings, b, unitsPerStep),
                        WrittenVertex(settings, c, unitsPerStep), settings.tolerance,
                        settings.zMultiplier);
}

void WriteFitPrism(MapWriter& map, const TerrainSettings& settings, MeshVertex a, MeshVertex b,
                   MeshVertex c, int32_t units) {
  if (Orient(a, b, c) < 0) std::swap(b, c);
  const std::string_view side = UprightSurface(settings);
  const std::string_view top = IsGentleFitTop(settings, a, b, c, units)
                                   ? std::string_view(settings.ground)
                                   : std::string_view(settings.wall);
  map.OpenBrush();
  WriteSide(map, a, b, side, units);
  WriteSide(map, b, c, side, units);
  WriteSide(map, c, a, side, units);
  map.WriteFace({a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0}, side, units);
  map.WriteFace({a.x, a.y, a.z}, {c.x, c.y, c.z}, {b.x, b.y, b.z}, top, units);
  map.CloseBrush();
}

FitPlan PlanFitTerrain(const HeightGrid& grid, const TerrainSettings& settings,
                       const std::string& where, const FitPlanProgress& progress,
                       bool wholeBudget) {
  FitPlan plan;
  plan.limits = LimitsOf(settings.compiler);
  plan.limits.sides = FitSideLimit(settings.compiler, plan.limits.sides);
  plan.brushLimit = plan.limits.brushes;
  if (settings.maxBrushes) {
    plan.capped = *settings.maxBrushes > plan.limits.brushes;
    plan.brushLimit = std::min<int64_t>(*settings.maxBrushes, plan.limits.brushes);
  }
  if (settings.sky) {
    plan.reservedBrushes = kSealBrushes;
    plan.reservedSides = kSealSides;
  }
  const std::vector<std::vector<HintBlock>> hintSizes =
      HintBlockSizes(grid, settings.width, settings.height);
  HintChoice hints = ChooseHints(hintSizes, settings, plan.brushLimit, plan.limits.sides);
  // Their sides are kept whatever the brush budget, as hints take more of
  // them under a larger one: those of the most hints the compiler allows.
  const int64_t mostHints =
      plan.brushLimit == plan.limits.brushes
          ? std::ssize(hints.blocks)
          : std::ssize(ChooseHints(hintSizes, settings, plan.limits.brushes, plan.limits.sides).blocks);
  // The prisms as the map holds them: heights rounded to whole map units.
  const int32_t units = grid.unitsPerStep();
  const PrismCost cost = [&settings, units](MeshVertex a, MeshVertex b, MeshVertex c) {
    const auto scale = [&](MeshVertex v) { return ToMapUnits(settings, v.x, v.y, v.z, units); };
    return PrismSides(scale(a), scale(b), scale(c));
  };
  MeshLimits limits = TerrainLimits(
      {plan.brushLimit, plan.limits.sides},
      {hints.room + plan.reservedBrushes,
       kBoxSides * mostHints + plan.reservedSides},
      settings.maxError, kPrismSidesBound);
  limits.fitHeights = wholeBudget || plan.brushLimit == plan.limits.brushes;
  if (settings.zMultiplier != 0) {
    limits.heightQuantum = std::max(1.0, static_cast<double>(units) /
                                             std::abs(static_cast<double>(settings.zMultiplier)));
  }
  // No state with a face the compilers stand upright is written while one
  // without is to be had: at a cliff the fit stays at the steepest shape
  // that compiles.
  const double slack = SnapSlack(settings.compiler);
  const PrismBreaks breaks = [&settings, units, slack](MeshVertex a, MeshVertex b, MeshVertex c) {
    const auto scale = [&](MeshVertex v) { return ToMapUnits(settings, v.x, v.y, v.z, units); };
    return static_cast<BrokenEdge>(EdgeToSplit(scale(a), scale(b), scale(c), slack));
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
  if (plan.mesh.withinLimits) {
    plan.cuts = FitFaceCuts(plan.mesh, settings);
    return plan;
  }

  // The least brush budget whose room for hints leaves room for the outline:
  // more brushes keep more room, so step up until it holds.
  const int64_t outline = plan.mesh.outlineTriangles + plan.reservedBrushes;
  int64_t least = outline;
  for (;;) {
    const int64_t needed = outline + ChooseHints(hintSizes, settings, least, plan.limits.sides).room;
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
  const auto at = [&](const MeshVertex& v) {
    return ToMapUnits(settings, v.x, v.y, v.z, mesh.unitsPerStep);
  };
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    const MeshVertex& a = mesh.vertices[static_cast<size_t>(mesh.triangles[t])];
    const MeshVertex& b = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])];
    const MeshVertex& c = mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])];
    if (const FaceSnap snap = PrismFaceSnap(at(a), at(b), at(c), SnapSlack(settings.compiler));
        snap != FaceSnap::kNone) {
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

FaceCuts FitFaceCuts(const TerrainMesh& mesh, const TerrainSettings& settings) {
  FaceCuts cuts;
  const double scale = SmallestTextureScale(settings);
  const auto at = [&](size_t i) {
    const MeshVertex& v = mesh.vertices[static_cast<size_t>(mesh.triangles[i])];
    return ToMapUnits(settings, v.x, v.y, v.z, mesh.unitsPerStep);
  };
  // Every edge once from each triangle, its ends in order: an edge no second
  // triangle shares lies on the outline or a hole, its wall in view.
  std::vector<std::pair<uint64_t, size_t>> edges;
  edges.reserve(mesh.triangles.size());
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    cuts.tops += SubdivisionCuts(at(t), at(t + 1), at(t + 2), scale);
    for (size_t k = 0; k < 3; ++k) {
      const auto a = static_cast<uint32_t>(mesh.triangles[t + k]);
      const auto b = static_cast<uint32_t>(mesh.triangles[t + (k + 1) % 3]);
      edges.emplace_back(uint64_t{std::min(a, b)} << 32 | std::max(a, b), t + k);
    }
  }
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (i + 1 < edges.size() && edges[i + 1].first == edges[i].first) {
      ++i;
      continue;
    }
    const size_t t = edges[i].second - edges[i].second % 3, k = edges[i].second % 3;
    cuts.walls += WallCuts(at(t + k), at(t + (k + 1) % 3), scale);
  }
  return cuts;
}

SweepStats WriteFitTerrain(MapWriter& map, const TerrainSettings& settings, const FitPlan& plan) {
  SweepStats stats;
  const TerrainMesh& mesh = plan.mesh;
  const int32_t units = mesh.unitsPerStep;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    WriteFitPrism(map, settings, mesh.vertices[static_cast<size_t>(mesh.triangles[t])],
                  mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])],
                  mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])], units);
  }
  for (const HintBlock& b : plan.hints) {
    map.WriteBox({b.x0, b.y0, 0}, {b.x1, b.y1, b.z1}, settings.hint, units);
  }
  stats.unitsPerStep = units;

  stats.prisms = mesh.triangleCount();
  stats.hintBoxes = std::ssize(plan.hints);
  stats.sides = mesh.sides + kBoxSides * stats.hintBoxes;
  stats.cuts = plan.cuts;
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
