#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "budget/budget.h"
#include "common/geometry.h"
#include "config/settings.h"
#include "heightfield/height_grid.h"
#include "mapout/fit_terrain.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"

namespace dunemill {

// The sealed hull around a terrain and where the player starts inside it.
struct SealPlan {
  // Floor, ceiling, then the walls at low x, high x, low y, high y.
  std::array<MapBox, kSealBrushes> boxes;
  MapPoint start;  // origin of the info_player_start
};

// Clearances of the hull, in map units.
inline constexpr int64_t kSealMargin = 64;       // terrain to walls, lowest brush to floor
inline constexpr int64_t kSealCeilingGap = 512;  // highest point to ceiling
inline constexpr int64_t kSealThickness = 16;    // of every box
inline constexpr int64_t kStartClearance = 64;   // ground to the player start's origin
// Half the side of the square around the start that must be clear: the
// player's box is 32 units wide, an item's 30.
inline constexpr int64_t kStartReach = 32;

// A triangle of ground in grid units (column, row): the top of a prism of
// the exact terrain or a fitted triangle.
using GroundTriangle = std::array<std::array<int32_t, 2>, 3>;

// Where the player starts, in map x and y: over the middle of `terrain` when
// one of the `ground` triangles lies under it (edges included), else over the
// triangle corner nearest to the middle (the first of equally near ones in
// the order given). The middle alone when `ground` is empty.
std::array<int64_t, 2> StartSpot(const std::vector<GroundTriangle>& ground, const MapBox& terrain,
                                 const TerrainSettings& settings);

// The square around the start at (x, y) that must be clear, spanning the
// terrain's heights.
MapBox StartFootprint(const MapBox& terrain, int64_t x, int64_t y);

// The highest map z that the exact terrain of `grid` reaches over `footprint`
// (corners of every cell it touches, and the z = 0 the brushes stand on).
int64_t ExactGroundTop(const HeightGrid& grid, const TerrainSettings& settings,
                       const MapBox& footprint);

// Plans the hull around `terrain`: six boxes with the margins above, and the
// start over `start`'s x and y, kStartClearance above `start.z`, the highest
// terrain point within its StartFootprint (terrain.high.z is always safe).
// Throws Error (at the map file) naming the multiplier or size to lower when
// a box would leave -4095..4095.
SealPlan PlanSeal(const MapBox& terrain, const MapPoint& start, const TerrainSettings& settings);

// Writes the six boxes with `sky` on every face into the open world entity,
// closes it and writes the info_player_start.
void WriteSeal(MapWriter& map, const SealPlan& plan, std::string_view sky);

// Seals the exact terrain the sweep wrote: plans the hull from its stats and
// the grid, with the start over the prisms (StartSpot), then writes it.
// Throws Error as PlanSeal does, or when the map holds no brush to stand on.
void SealExactTerrain(MapWriter& map, const HeightGrid& grid, const SweepStats& stats,
                      const TerrainSettings& settings);

// The most portals that one leaf of the sealed exact terrain's open space
// may have in vis (kQvis3PortalsOnLeaf, kQ2toolPortalsOnLeaf), 0 when no
// leaf comes to many. The compilers split the world into 1,024-unit blocks
// (kCompilerBlock) first; where every hint box of a block has its upper face
// in one plane (a checker of two heights, or terrain hanging from z = 0
// under a negative zmultiplier), the open space over that plane stays one
// leaf, with a portal to every piece of space under it: a piece a cell (two
// under a ridge of plain solid prisms; none where the prisms fill the box,
// and none under hanging solid prisms, whose bases close it), one a cell
// without a hint box, and the pieces along the terrain's edges, at most a
// row and a column of the block plus 2. Measured with qbsp3 on 64- and
// 100-unit cells: 91 to 133 portals of 81 to 120 cells, and 168 over a
// checker of 110 cells, within this bound. `detail`: the ground has the
// detail contents, which no leaf is split by.
int64_t OpenLeafPortals(const HeightGrid& grid, const TerrainSettings& settings, bool detail);

// Seals fit mode's terrain: as SealExactTerrain, with the start over the
// fitted triangles and above the highest vertex of every triangle that
// reaches over the start's footprint.
void SealFitTerrain(MapWriter& map, const FitPlan& plan, const SweepStats& stats,
                    const TerrainSettings& settings);

}  // namespace dunemill
