/*
 * Closes a finished terrain inside six sky boxes and sets a player start above its ground.
 * SealExactTerrain and SealFitTerrain run the same chain: refuse an empty map, list the ground
 * triangles, let StartSpot choose x and y, find the highest ground near that spot, then hand it to
 * PlanSeal and WriteSeal. They differ in where the triangles come from and how the height is
 * bounded. WriteSeal ends the world entity, so every terrain brush must be in the map before
 * either runs. OpenLeafPortals stands apart: it writes nothing and estimates a portal count from
 * the grid alone.
 */
#include "seal/seal.h"

#include <algorithm>
#include <map>
#include <utility>
#include <string>

#include "budget/clusters.h"
#include "budget/compiler_target.h"
#include "common/error.h"
#include "common/printable.h"

namespace dunemill {

namespace {

struct Range {
  int64_t low;
  int64_t high;
};

// Sorts the ends because a negative multiplier mirrors the axis: cell 2..3 at -64 gives
// -192..-128, not -128..-192.
Range Scaled(int64_t a, int64_t b, int64_t multiplier) {
  const int64_t p = a * multiplier;
  const int64_t q = b * multiplier;
  return {std::min(p, q), std::max(p, q)};
}

// Strict comparisons, so ranges that merely touch do not overlap: a cell at 0..64 stays out of a
// footprint at 64..128.
bool Overlaps(Range a, Range b) { return a.low < b.high && b.low < a.high; }

}  // namespace

std::array<int64_t, 2> StartSpot(const std::vector<GroundTriangle>& ground, const MapBox& terrain,
                                 const TerrainSettings& settings) {
  // Halving the size rather than the sum of the ends rounds towards the low side even below zero:
  // -5..0 gives -3.
  const int64_t x = terrain.low.x + (terrain.high.x - terrain.low.x) / 2;
  const int64_t y = terrain.low.y + (terrain.high.y - terrain.low.y) / 2;
  // The middle in grid units; a point on an edge counts as over the triangle.
  const double gx = static_cast<double>(x) / settings.xMultiplier;
  const double gy = static_cast<double>(y) / settings.yMultiplier;
  constexpr double kOnEdge = 1e-9;
  // Takes the side of each edge the middle lies on from the sign of a cross product. Only mixed
  // signs put it outside, so corners may be listed in either turning direction; SealExactTerrain's
  // upper and lower triangles turn opposite ways.
  const auto under = [&](const GroundTriangle& t) {
    bool negative = false, positive = false;
    for (size_t k = 0; k < 3; ++k) {
      const auto& [ax, ay] = t[k];
      const auto& [bx, by] = t[(k + 1) % 3];
      const double cross = (bx - ax) * (gy - ay) - (by - ay) * (gx - ax);
      negative = negative || cross < -kOnEdge;
      positive = positive || cross > kOnEdge;
    }
    return !(negative && positive);
  };
  // Past this return there is at least one triangle, so the search below is sure to set `nearest`.
  if (ground.empty() || std::any_of(ground.begin(), ground.end(), under)) return {x, y};
  std::array<int64_t, 2> nearest{};
  double best = -1;
  for (const GroundTriangle& t : ground) {
    for (const auto& [c, r] : t) {
      const MapPoint p = ToMapUnits(settings, c, r, 0);
      const double dx = static_cast<double>(p.x - x);
      const double dy = static_cast<double>(p.y - y);
      // A negative `best` means no corner has been taken yet. The >= keeps the earlier of two
      // equally near corners, which makes the result depend on the order of `ground`.
      if (best >= 0 && dx * dx + dy * dy >= best) continue;
      best = dx * dx + dy * dy;
      nearest = {p.x, p.y};
    }
  }
  return nearest;
}

MapBox StartFootprint(const MapBox& terrain, int64_t x, int64_t y) {
  return {{x - kStartReach, y - kStartReach, terrain.low.z},
          {x + kStartReach, y + kStartReach, terrain.high.z}};
}

// Takes the highest of all four corners of a touched cell instead of the slope's height under the
// footprint, so the result may lie above the real ground but not below it. With 64-unit cells, a
// footprint over x 64..128 reads column 1 alone. The loops read samples up to column `width` and
// row `height`.
int64_t ExactGroundTop(const HeightGrid& grid, const TerrainSettings& settings,
                       const MapBox& footprint) {
  const Range fx{footprint.low.x, footprint.high.x};
  const Range fy{footprint.low.y, footprint.high.y};
  int64_t top = 0;
  for (int c = 0; c < settings.width; ++c) {
    if (!Overlaps(Scaled(c, c + 1, settings.xMultiplier), fx)) continue;
    for (int r = 0; r < settings.height; ++r) {
      if (!Overlaps(Scaled(r, r + 1, settings.yMultiplier), fy)) continue;
      for (const int32_t h : {grid.at(c, r), grid.at(c + 1, r), grid.at(c, r + 1),
                              grid.at(c + 1, r + 1)}) {
        top = std::max(top, int64_t{h} * settings.zMultiplier);
      }
    }
  }
  return top;
}

// Works from the inside out: the air box first, then its outer faces, which are checked before any
// box is built. Margin and thickness put the outer faces 80 units beyond the terrain at the sides
// and below, and 528 above its highest point.
SealPlan PlanSeal(const MapBox& terrain, const MapPoint& start, const TerrainSettings& settings) {
  // The open air inside the hull.
  const MapBox air{{terrain.low.x - kSealMargin, terrain.low.y - kSealMargin,
                    terrain.low.z},
                   {terrain.high.x + kSealMargin, terrain.high.y + kSealMargin,
                    terrain.high.z + kSealCeilingGap}};
  const int64_t t = kSealThickness;
  const int64_t low[] = {air.low.x - t, air.low.y - t, air.low.z - t};
  const int64_t high[] = {air.high.x + t, air.high.y + t, air.high.z + t};
  const char* const axes[] = {"x", "y", "z"};
  const char* const keys[] = {"xmultiplier or pixelwidth", "ymultiplier or pixelheight",
                              "zmultiplier or the image's brightest samples"};
  // The first axis that fails, in the order x, y, z, is the one reported.
  for (size_t i = 0; i < 3; ++i) {
    if (low[i] >= -kWorldLimit && high[i] <= kWorldLimit) continue;
    throw Error(Printable(settings.mapFile),
                std::string("sky: the sealed level runs ") + axes[i] + " " +
                    std::to_string(low[i]) + ".." + std::to_string(high[i]) +
                    " (the terrain and the hull around it), past the Quake II world of -" +
                    std::to_string(kWorldLimit) + ".." + std::to_string(kWorldLimit) +
                    "; lower " + keys[i]);
  }
  const MapPoint a = air.low;
  const MapPoint b = air.high;
  SealPlan plan;
  // Floor and ceiling reach over the tops and ends of the walls, the x walls run the full outer
  // length in y, and the y walls fit between them. The boxes thus meet face to face, with no gap
  // at the corners and no overlap.
  plan.boxes = {{
      {{a.x - t, a.y - t, a.z - t}, {b.x + t, b.y + t, a.z}},  // floor
      {{a.x - t, a.y - t, b.z}, {b.x + t, b.y + t, b.z + t}},  // ceiling
      {{a.x - t, a.y - t, a.z}, {a.x, b.y + t, b.z}},          // wall at low x
      {{b.x, a.y - t, a.z}, {b.x + t, b.y + t, b.z}},          // wall at high x
      {{a.x, a.y - t, a.z}, {b.x, a.y, b.z}},                  // wall at low y
      {{a.x, b.y, a.z}, {b.x, b.y + t, b.z}},                  // wall at high y
  }};
  // ExactGroundTop also counts corners of cells without a prism, so its height is capped at the
  // terrain's own top. With the cap, the start stays at least 448 units (512 - 64) under the
  // ceiling.
  plan.start = {start.x, start.y, std::min(start.z, terrain.high.z) + kStartClearance};
  return plan;
}

// The boxes belong to the world entity, so they go in before EndWorld; the player start is an
// entity of its own and must follow it.
void WriteSeal(MapWriter& map, const SealPlan& plan, std::string_view sky) {
  for (const MapBox& box : plan.boxes) map.WriteBox(box, sky);
  map.EndWorld();
  const std::string origin = std::to_string(plan.start.x) + ' ' + std::to_string(plan.start.y) +
                             ' ' + std::to_string(plan.start.z);
  map.WriteEntity({{"classname", "info_player_start"}, {"origin", origin}});
}

namespace {

void CheckGround(const SweepStats& stats, const TerrainSettings& settings) {
  if (stats.brushes() > 0) return;
  throw Error(Printable(settings.mapFile),
              "sky: the map holds no brush, so there is no ground to seal a level around "
              "(every cell touches a hole, or the image is 1 pixel wide or high)");
}

}  // namespace

void SealExactTerrain(MapWriter& map, const HeightGrid& grid, const SweepStats& stats,
                      const TerrainSettings& settings) {
  CheckGround(stats, settings);
  const MapBox terrain = TerrainBox(stats, settings);
  // The tops of the prisms, as PrismsOf gives them.
  std::vector<GroundTriangle> ground;
  // Row by row, upper prism before lower: StartSpot settles ties by this order, so changing it can
  // move the start.
  for (int32_t r = 0; r < settings.height; ++r) {
    for (int32_t c = 0; c < settings.width; ++c) {
      const CellPrisms prisms = PrismsOf(grid, c, r);
      // Both prisms share the diagonal from (c + 1, r) to (c, r + 1); the upper one holds corner
      // (c + 1, r + 1), the lower one (c, r).
      if (prisms.upper) ground.push_back({{{c + 1, r}, {c, r + 1}, {c + 1, r + 1}}});
      if (prisms.lower) ground.push_back({{{c, r}, {c + 1, r}, {c, r + 1}}});
    }
  }
  const auto [x, y] = StartSpot(ground, terrain, settings);
  const int64_t top = ExactGroundTop(grid, settings, StartFootprint(terrain, x, y));
  WriteSeal(map, PlanSeal(terrain, {x, y, top}, settings), settings.sky.value_or(""));
}

// Tallies per compiler block how many pieces of space its cells leave open, and whether all its
// hint boxes share one upper face. Blocks that pass that test give a bound each, and the largest
// is returned.
int64_t OpenLeafPortals(const HeightGrid& grid, const TerrainSettings& settings, bool detail) {
  if (settings.zMultiplier == 0) return 0;
  const bool hanging = settings.zMultiplier < 0;
  // The cells with four samples: columns 1..W-1, rows 0..H-2 of the grid.
  const int32_t columns = settings.width - 1, rows = settings.height - 1;
  if (columns <= 0 || rows <= 0) return 0;
  // `upper` is the face of the last boxed cell seen, `any` tells whether there was one, and
  // `shared` holds until two of them differ.
  struct Block {
    int64_t pieces = 0;
    int64_t upper = 0;
    bool any = false, shared = true;
  };
  std::map<std::pair<int64_t, int64_t>, Block> tally;
  for (int32_t r = 0; r < rows; ++r) {
    // Both ends are inclusive. A cell that meets several blocks is counted in full in each, which
    // keeps the tally an upper bound.
    const auto [y0, y1] = BlocksMet(r, settings.yMultiplier);
    for (int32_t c = 1; c <= columns; ++c) {
      const auto [x0, x1] = BlocksMet(c, settings.xMultiplier);
      const CellPrisms prisms = PrismsOf(grid, c, r);
      const bool boxed = prisms.upper && prisms.lower;
      const int32_t h00 = grid.at(c, r), h10 = grid.at(c + 1, r), h01 = grid.at(c, r + 1),
                    h11 = grid.at(c + 1, r + 1);
      const int32_t top = std::max({h00, h10, h01, h11});
      // The box's upper face in map z: its top, or z = 0 over hanging prisms.
      const int64_t upper = hanging ? 0 : int64_t{top} * settings.zMultiplier;
      int64_t pieces = 1;  // a cell without a box opens onto the leaf
      if (boxed) {
        const bool flat = h00 == top && h10 == top && h01 == top && h11 == top;
        const bool ridge = h10 == top && h01 == top;
        // Flat is tested first because a flat cell also passes the ridge test. Corners h00 = 3,
        // h10 = 5, h01 = 5, h11 = 4 form a ridge: two pieces under standing solid prisms, one
        // under detail, and none if solid prisms hang.
        pieces = flat || (hanging && !detail) ? 0 : !hanging && !detail && ridge ? 2 : 1;
      }
      for (int64_t by = y0; by <= y1; ++by) {
        for (int64_t bx = x0; bx <= x1; ++bx) {
          Block& block = tally[{bx, by}];
          block.pieces += pieces;
          // A cell without a box adds its piece but has no upper face to compare.
          if (!boxed) continue;
          // Comparing with the previous face is enough, since `shared` is never set again: faces
          // at 40, 48, 40 leave it false.
          if (block.any && block.upper != upper) block.shared = false;
          block.any = true;
          block.upper = upper;
        }
      }
    }
  }
  const int64_t alongX = MostCellsInABlock(1, columns, settings.xMultiplier);
  const int64_t alongY = MostCellsInABlock(0, rows, settings.yMultiplier);
  int64_t most = 0;
  for (const auto& [at, block] : tally) {
    // The cells along each axis stand for the pieces at the terrain's edges. 100 pieces with 10
    // cells each way give 100 + 10 + 10 + 2 = 122.
    if (block.any && block.shared) most = std::max(most, block.pieces + alongX + alongY + 2);
  }
  return most;
}

void SealFitTerrain(MapWriter& map, const FitPlan& plan, const SweepStats& stats,
                    const TerrainSettings& settings) {
  CheckGround(stats, settings);
  const MapBox terrain = TerrainBox(stats, settings);
  const TerrainMesh& mesh = plan.mesh;
  // `i` is a position in the flat index list, where each three entries make one triangle, not a
  // vertex number.
  const auto vertex = [&](size_t i) {
    return mesh.vertices[static_cast<size_t>(mesh.triangles[i])];
  };
  std::vector<GroundTriangle> ground;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    GroundTriangle triangle;
    for (size_t k = 0; k < 3; ++k) triangle[k] = {vertex(t + k).x, vertex(t + k).y};
    ground.push_back(triangle);
  }
  const auto [x, y] = StartSpot(ground, terrain, settings);
  const MapBox footprint = StartFootprint(terrain, x, y);
  // A fitted triangle may span far beyond the footprint, so its highest
  // vertex, not the nearby corners, bounds the ground there.
  int64_t top = 0;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    MapPoint low{0, 0, 0}, high{0, 0, 0};
    int64_t triangleTop = 0;
    for (size_t k = 0; k < 3; ++k) {
      const MeshVertex& v = vertex(t + k);
      const MapPoint p = ToMapUnits(settings, v.x, v.y, v.z, mesh.unitsPerStep);
      // The first corner seeds the box; starting from zero would stretch a triangle at x 640..704
      // back to the origin.
      if (k == 0) low = high = p;
      low = {std::min(low.x, p.x), std::min(low.y, p.y), 0};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), 0};
      triangleTop = std::max(triangleTop, p.z);
    }
    // Compares bounding boxes, touching ones included, so a triangle that only comes near the
    // footprint may count too. That can raise the start but not sink it into the ground.
    const bool overlaps = low.x <= footprint.high.x && high.x >= footprint.low.x &&
                          low.y <= footprint.high.y && high.y >= footprint.low.y;
    if (overlaps) top = std::max(top, triangleTop);
  }
  WriteSeal(map, PlanSeal(terrain, {x, y, top}, settings), settings.sky.value_or(""));
}

}  // namespace dunemill
