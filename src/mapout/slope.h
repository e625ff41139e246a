#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/geometry.h"
#include "config/settings.h"

namespace dunemill {

// The slope rule of both modes: a face gets the ground text when it is
// gentle, else the wall text. A top is gentle when its squared gradient, in
// height steps per grid step, is at most tolerance squared (the multipliers
// play no part); sides and bottoms count as a squared gradient of
// kUprightSteepness, so they are ground only from a tolerance of 15 (or -15).
// Inline: the exact sweep asks it of every face it writes.
inline constexpr int64_t kUprightSteepness = 200;

// Whether the plane through a, b and c (grid units, either turning sense, not
// in one line seen from above) is gentle, computed exactly.
inline bool IsGentleTop(GridPoint a, GridPoint b, GridPoint c, int32_t tolerance) {
  // The plane's gradient is (gx, gy) / den, den being twice the signed area
  // seen from above; comparing gx² + gy² with tolerance² den² needs no division.
  const int64_t den = Orient(a, b, c);
  const int64_t dz1 = int64_t{b.z} - a.z, dz2 = int64_t{c.z} - a.z;
  const int64_t gx = dz1 * (c.y - a.y) - dz2 * (b.y - a.y);
  const int64_t gy = int64_t{b.x - a.x} * dz2 - int64_t{c.x - a.x} * dz1;
  // Exact in 64 bits while each square stays below 2^61, as it does for
  // every top of the exact terrain; wider only where it must be.
  constexpr int64_t kSmall = int64_t{1} << 30;
  const int64_t t = tolerance;
  if (std::abs(gx) < kSmall && std::abs(gy) < kSmall && std::abs(den) < (1 << 15) &&
      std::abs(t) < (1 << 15)) {
    return gx * gx + gy * gy <= t * t * den * den;
  }
  __extension__ using Wide = __int128;
  const Wide wide = t;
  return Wide{gx} * gx + Wide{gy} * gy <= wide * wide * den * den;
}

// IsGentleTop for heights given in map units, |zMultiplier| of them to a
// height step: fit mode's heights, rounded to whole map units, need not be
// whole steps. Exact for columns and rows below 2^14 and any 32-bit heights;
// where the steps are whole (a, b, c's heights zMultiplier times those of
// IsGentleTop) it says the same.
inline bool IsGentleMapTop(GridPoint a, GridPoint b, GridPoint c, int32_t tolerance,
                           int32_t zMultiplier) {
  __extension__ using Wide = __int128;
  const int64_t den = Orient(a, b, c);
  const int64_t dz1 = int64_t{b.z} - a.z, dz2 = int64_t{c.z} - a.z;
  // Each below 2^47, so the gradient's length times den is below 2^48.
  const int64_t gx = dz1 * (c.y - a.y) - dz2 * (b.y - a.y);
  const int64_t gy = int64_t{b.x - a.x} * dz2 - int64_t{c.x - a.x} * dz1;
  const Wide bound = Wide{std::abs(int64_t{tolerance})} * std::abs(int64_t{zMultiplier}) *
                     std::abs(den);
  if (bound >= Wide{1} << 48) return true;
  return Wide{gx} * gx + Wide{gy} * gy <= bound * bound;
}

// Whether sides and bottoms are gentle at this tolerance.
inline bool IsGentleUpright(int32_t tolerance) {
  return kUprightSteepness <= int64_t{tolerance} * tolerance;
}

// The surface text of the top through a, b and c, and that of every side and bottom.
inline std::string_view TopSurface(GridPoint a, GridPoint b, GridPoint c,
                                   const TerrainSettings& settings) {
  return IsGentleTop(a, b, c, settings.tolerance) ? std::string_view(settings.ground)
                                                  : std::string_view(settings.wall);
}
inline std::string_view UprightSurface(const TerrainSettings& settings) {
  return IsGentleUpright(settings.tolerance) ? std::string_view(settings.ground)
                                             : std::string_view(settings.wall);
}

}  // namespace dunemill
