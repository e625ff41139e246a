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
