#pragma once

// TEMPORARY ESTIMATE, to be replaced by the real side model: a flat 10 sides
// per prism and 6 per box. Delete this file when the budget module lands.

#include <cstdint>

#include "config/settings.h"

namespace dunemill {

struct CompilerLimits {
  int64_t brushes;
  int64_t sides;
};

inline CompilerLimits LimitsOf(CompilerTarget target) {
  switch (target) {
    case CompilerTarget::kOriginal: return {8192, 49152};
    case CompilerTarget::kStandard: return {8192, 65536};
    case CompilerTarget::kExtended: return {1048576, 4194304};
  }
  return {8192, 49152};
}

struct MapPoint {
  int64_t x, y, z;
};

inline constexpr int kBoxSides = 6;

// TEMPORARY ESTIMATE: not the compiler's count.
inline int PrismSides(MapPoint, MapPoint, MapPoint) { return 10; }

}  // namespace dunemill
