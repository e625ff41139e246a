#pragma once

#include <cstdint>

namespace dunemill {

// A point in grid units: column, row, height in height steps.
struct GridPoint {
  int32_t x;
  int32_t y;
  int32_t z;

  bool operator==(const GridPoint&) const = default;
};

// Twice the signed area of the triangle a, b, c seen from above: positive
// when they run counter-clockwise (x to the right, y up), 0 when in one line.
inline int64_t Orient(const GridPoint& a, const GridPoint& b, const GridPoint& c) {
  return int64_t{b.x - a.x} * (c.y - a.y) - int64_t{b.y - a.y} * (c.x - a.x);
}

// A height of z / unitsPerStep height steps in map units: z times the z
// multiplier over unitsPerStep, rounded to the nearest whole unit, a half
// away from zero, so that a negative multiplier mirrors a positive one. With
// one unit a step, z times the multiplier. unitsPerStep is 1 or more, and
// |z| below 2^31 (2^16 with more than one unit a step).
inline int64_t MapHeight(int64_t z, int64_t zMultiplier, int64_t unitsPerStep) {
  const int64_t n = z * zMultiplier;
  if (unitsPerStep == 1) return n;
  const int64_t magnitude = ((n < 0 ? -n : n) * 2 + unitsPerStep) / (2 * unitsPerStep);
  return n < 0 ? -magnitude : magnitude;
}

// A point in map units.
struct MapPoint {
  int64_t x, y, z;

  bool operator==(const MapPoint&) const = default;
};

// An axis-aligned box in map units, low.x <= high.x and so on.
struct MapBox {
  MapPoint low;
  MapPoint high;

  bool operator==(const MapBox&) const = default;
};

}  // namespace dunemill
