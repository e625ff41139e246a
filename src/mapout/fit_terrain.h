#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "budget/budget.h"
#include "budget/compiler_target.h"
#include "budget/side_count.h"
#include "config/settings.h"
#include "heightfield/height_grid.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"
#include "mesh/terrain_mesh.h"

namespace dunemill {

// A hint box in grid units: columns x0..x1, rows y0..y1, from z = 0 to z1
// (the grid's units).
struct HintBlock {
  int32_t x0, y0, x1, y1, z1;
};

// What fit mode writes, worked out before the map is opened.
struct FitPlan {
  TerrainMesh mesh;
  std::vector<HintBlock> hints;
  int32_t blockSize = 0;         // cells a side of a hint block; 0 without hints
  CompilerLimits limits{};       // of the compiler target
  int64_t brushLimit = 0;        // maxbrushes:, or the target's brushes, capped there
  bool capped = false;           // maxbrushes: was above what the target holds
  int64_t reservedBrushes = 0;   // kept for the sealing boxes of sky:
  int64_t reservedSides = 0;
  FaceCuts cuts;  // the compilers' cuts of the prisms' faces in view (FitFaceCuts)

  int64_t brushes() const { return mesh.triangleCount() + std::ssize(hints) + reservedBrushes; }
  int64_t sides() const { return mesh.sides + kBoxSides * std::ssize(hints) + reservedSides; }
};

// The hint blocks of a flipped grid for blocks of 16, 32, 64 ... 1024 cells a
// side, in that order: every block whose corners are all non-zero, from z = 0
// to its highest corner. One pass over the grid finds those of 16; each
// larger size joins four of the size below.
std::vector<std::vector<HintBlock>> HintBlockSizes(const HeightGrid& grid, int32_t width,
                                                   int32_t height);

// Told now and then while the terrain is fitted: its prisms and their sides
// so far, and the most of each the budget leaves the terrain.
using FitPlanProgress = std::function<void(BrushCount done, BrushCount budget)>;

// Fits the terrain surface to the budget that the settings give (maxbrushes:,
// maxerror:, compiler:, sky:). Throws Error at `where` when the outline of the
// terrain alone needs more brushes or sides than that budget, naming the least
// maxbrushes: that would do. `progress`, when set, is told how far the fit
// has come (see FitPlanProgress).
// The vertex heights are fitted to the samples at the whole budget of the
// target, or with `wholeBudget`, for a budget lowered from it for the
// compiler's other limits (see MeshLimits::fitHeights).
FitPlan PlanFitTerrain(const HeightGrid& grid, const TerrainSettings& settings,
                       const std::string& where, const FitPlanProgress& progress = {},
                       bool wholeBudget = false);

// The cuts the compilers make in the fitted prisms' faces in view, as the
// map writes them: the tops (SubdivisionCuts) and the walls along the
// outline and the holes (WallCuts).
FaceCuts FitFaceCuts(const TerrainMesh& mesh, const TerrainSettings& settings);

// Writes one prism per triangle of the plan, standing on z = 0, then its hint
// boxes; returns what it wrote.
SweepStats WriteFitTerrain(MapWriter& map, const TerrainSettings& settings, const FitPlan& plan);

// The prism standing on z = 0 under the triangle a, b, c (grid units, heights
// non-zero in 1/unitsPerStep height steps, either turning sense): three
// sides, the bottom, then the top, each looking out of the brush. Heights go
// to the map rounded to whole map units (MapHeight).
void WriteFitPrism(MapWriter& map, const TerrainSettings& settings, MeshVertex a, MeshVertex b,
                   MeshVertex c, int32_t unitsPerStep);

// A vertex as the map holds it: its column and row, and its height in map
// units.
GridPoint WrittenVertex(const TerrainSettings& settings, MeshVertex v, int32_t unitsPerStep);

// Whether the top of the prism under a, b, c gets the ground text: the slope
// rule, asked of the heights the map holds.
bool IsGentleFitTop(const TerrainSettings& settings, MeshVertex a, MeshVertex b, MeshVertex c,
                    int32_t unitsPerStep);

}  // namespace dunemill
