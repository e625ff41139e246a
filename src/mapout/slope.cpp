#include "mapout/slope.h"

#include <cstdlib>

namespace dunemill {

namespace {

__extension__ using Wide = __int128;

std::string_view Surface(bool gentle, const TerrainSettings& settings) {
  return gentle ? std::string_view(settings.ground) : std::string_view(settings.wall);
}

}  // namespace

bool IsGentleTop(GridPoint a, GridPoint b, GridPoint c, int32_t tolerance) {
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
  const Wide wide = t;
  return Wide{gx} * gx + Wide{gy} * gy <= wide * wide * den * den;
}

bool IsGentleUpright(int32_t tolerance) {
  return kUprightSteepness <= int64_t{tolerance} * tolerance;
}

std::string_view TopSurface(GridPoint a, GridPoint b, GridPoint c,
                            const TerrainSettings& settings) {
  return Surface(IsGentleTop(a, b, c, settings.tolerance), settings);
}

std::string_view UprightSurface(const TerrainSettings& settings) {
  return Surface(IsGentleUpright(settings.tolerance), settings);
}

}  // namespace dunemill
