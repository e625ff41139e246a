#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

// The square around the middle of `terrain` above which the player starts,
// spanning the terrain's heights.
MapBox StartFootprint(const MapBox& terrain);

// The highest map z that the exact terrain of `grid` reaches over `footprint`
// (corners of every cell it touches, and the z = 0 the brushes stand on).
int64_t ExactGroundTop(const HeightGrid& grid, const TerrainSettings& settings,
                       const MapBox& footprint);

// Plans the hull around `terrain`: six boxes with the margins above, and the
// start kStartClearance above `groundTop`, the highest terrain point within
// StartFootprint(terrain) (terrain.high.z is always safe). Throws Error (at
// the map file) naming the multiplier or size to lower when a box would
// leave -4095..4095.
SealPlan PlanSeal(const MapBox& terrain, int64_t groundTop, const TerrainSettings& settings);

// Writes the six boxes with `sky` on every face into the open world entity,
// closes it and writes the info_player_start.
void WriteSeal(MapWriter& map, const SealPlan& plan, std::string_view sky);

// Seals the exact terrain the sweep wrote: plans the hull from its stats and
// the grid, then writes it. Throws Error as PlanSeal does, or when the map
// holds no brush to stand on.
void SealExactTerrain(MapWriter& map, const HeightGrid& grid, const SweepStats& stats,
                      const TerrainSettings& settings);

// Seals fit mode's terrain: as SealExactTerrain, with the start above the
// highest vertex of every triangle that reaches over the start's footprint.
void SealFitTerrain(MapWriter& map, const FitPlan& plan, const SweepStats& stats,
                    const TerrainSettings& settings);

}  // namespace dunemill
