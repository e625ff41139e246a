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
