#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "budget/face_limits.h"

#include "common/geometry.h"
#include "config/settings.h"
#include "heightfield/height_grid.h"
#include "mapout/map_writer.h"

namespace dunemill {

// Which face a slope test is for.
enum class SurfaceKind {
  kLowerTop = 1,  // the sloped top of the lower prism
  kUpperTop = 2,  // the sloped top of the upper prism
  kSide = 7,      // any vertical side or the bottom of either prism
};

// The first prism, in the order the sweep writes them, with a face the
// compilers break on (budget/face_limits.h), and the multipliers that would
// keep every face of the terrain whole; 0 for a change that does not.
struct BrokenFace {
  int column = 0, row = 0;  // the cell, in grid units
  bool upper = false;       // its upper prism, else the lower one
  FaceSnap snap = FaceSnap::kNone;
  int32_t zMultiplier = 0;  // the largest z multiplier below the map's (same sign)
  int32_t scale = 0;        // the least factor on both the x and y multipliers
  // A stretched cell's shorter multiplier made long enough (same sign).
  int32_t shortMultiplier = 0;
  bool shortIsX = false;
  // The corners (grid units) of a fitted prism; the exact terrain's cell
  // is column and row.
  std::optional<std::array<GridPoint, 3>> fitted;
};

// What the sweep wrote, in grid units: counts, and the box that holds every
// brush (columns x0..x1, rows y0..y1, heights z0..z1, in 1/unitsPerStep
// height steps). Empty when no brush.
struct SweepStats {
  int64_t prisms = 0;
  int64_t hintBoxes = 0;
  int64_t sides = 0;  // as the compiler counts them, bevels included
  FaceCuts cuts;  // of the prisms' faces in view (SubdivisionCuts, WallCuts)
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
  int32_t unitsPerStep = 1;

  int64_t skyBoxes = 0;  // the sealing hull's, when the level is sealed
  int64_t openLeafPortals = 0;  // a sealed exact terrain's OpenLeafPortals
  std::optional<BrokenFace> brokenFace;

  int64_t brushes() const { return prisms + hintBoxes + skyBoxes; }
  int64_t faces() const { return prisms * 5 + (hintBoxes + skyBoxes) * 6; }
};

// The smallest scale factor of the ground: and wall: textures (the fourth
// and fifth numbers after the name, 1 where 0 or missing, as the compilers
// read them), which sets how often the compilers cut the faces.
double SmallestTextureScale(const TerrainSettings& settings);

// Which brushes cell (c, r) gets: nothing when a corner of its diagonal
// (c+1, r) - (c, r+1) is a hole; the upper prism when (c+1, r+1) is land, the
// lower one when (c, r) is; and a hint box when it gets both.
struct CellPrisms {
  bool upper;
  bool lower;
};
inline CellPrisms PrismsOf(const HeightGrid& grid, int c, int r) {
  if (grid.at(c + 1, r) == 0 || grid.at(c, r + 1) == 0) return {false, false};
  return {grid.at(c + 1, r + 1) != 0, grid.at(c, r) != 0};
}

// Writes the brushes of every cell, row by row from row 0 and column by
// column from column 1: the upper prism, the lower prism, then the hint box
// of a cell that got both. Counts the compiler's sides of them meanwhile, on
// threads of its own.
SweepStats SweepTerrain(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings);

// The first prism of the exact terrain with a face the compilers break on,
// with the multipliers that would mend the whole terrain; nullopt when none.
std::optional<BrokenFace> FindBrokenFace(const HeightGrid& grid, const TerrainSettings& settings);

// Fills in the fixes of `broken`: `whole` tells whether the terrain has no
// broken face under other multipliers.
void FindFixes(BrokenFace& broken, const TerrainSettings& settings,
               const std::function<bool(const TerrainSettings&)>& whole);

// The map-unit box that holds every brush a sweep wrote (its stats), for any
// signs of the multipliers.
MapBox TerrainBox(const SweepStats& stats, const TerrainSettings& settings);

// A point in grid units (column, row, height) in map units.
inline MapPoint ToMapUnits(const TerrainSettings& s, int32_t x, int32_t y, int32_t z) {
  return {int64_t{x} * s.xMultiplier, int64_t{y} * s.yMultiplier, int64_t{z} * s.zMultiplier};
}
// The same for a height of z / unitsPerStep height steps (a grid's samples,
// fit mode's vertices), rounded to a whole map unit as MapHeight does.
inline MapPoint ToMapUnits(const TerrainSettings& s, int32_t x, int32_t y, int32_t z,
                           int32_t unitsPerStep) {
  return {int64_t{x} * s.xMultiplier, int64_t{y} * s.yMultiplier,
          MapHeight(z, s.zMultiplier, unitsPerStep)};
}

// The prism over the triangle (c, r), (c+1, r), (c, r+1), from z = 0 up.
void WriteLowerPrism(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings,
                     int c, int r);

// The prism over the triangle (c+1, r+1), (c+1, r), (c, r+1), from z = 0 up.
void WriteUpperPrism(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings,
                     int c, int r);

// The top corners of the lower prism of cell (c, r): (c, r), (c+1, r),
// (c, r+1); and of the upper one: (c+1, r+1), (c+1, r), (c, r+1).
std::array<GridPoint, 3> LowerTriangle(const HeightGrid& grid, int c, int r);
std::array<GridPoint, 3> UpperTriangle(const HeightGrid& grid, int c, int r);

// The surface text of a face of cell (c, r) by the slope rule (mapout/slope.h):
// the top of the lower or upper prism, or any side or bottom.
std::string_view ChooseSurface(const HeightGrid& grid, const TerrainSettings& settings, int c,
                               int r, SurfaceKind kind);

// An axis-aligned box between two opposite corners, `text` on all six faces.
void WriteBox(MapWriter& map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
              int32_t z1, std::string_view text);

// The box over cell (c, r) from z = 0 to its highest corner, with the hint text.
void WriteHintBox(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings, int c,
                  int r);

}  // namespace dunemill
