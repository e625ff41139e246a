#pragma once

#include <cstdint>
#include <string_view>

#include "common/geometry.h"
#include "config/settings.h"

namespace dunemill {

// The slope rule of both modes: a face gets the ground text when it is
// gentle, else the wall text. A top is gentle when its squared gradient, in
// height steps per grid step, is at most tolerance squared (the multipliers
// play no part); sides and bottoms count as a squared gradient of
// kUprightSteepness, so they are ground only from a tolerance of 15 (or -15).
inline constexpr int64_t kUprightSteepness = 200;

// Whether the plane through a, b and c (grid units, either turning sense, not
// in one line seen from above) is gentle, computed exactly.
bool IsGentleTop(GridPoint a, GridPoint b, GridPoint c, int32_t tolerance);

// Whether sides and bottoms are gentle at this tolerance.
bool IsGentleUpright(int32_t tolerance);

// The surface text of the top through a, b and c, and that of every side and bottom.
std::string_view TopSurface(GridPoint a, GridPoint b, GridPoint c,
                            const TerrainSettings& settings);
std::string_view UprightSurface(const TerrainSettings& settings);

}  // namespace dunemill
