#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "config/settings.h"

namespace dunemill {

// What a compiler target holds: brushes, and brush sides counted after the
// compiler has added its bevel planes.
struct CompilerLimits {
  int64_t brushes;
  int64_t statedSides;  // the compiler's own limit
  // The most sides, as PrismSides and BrushSides count them (id's qbsp3),
  // that the target takes. The maintained compilers work in single
  // precision, and their rounding makes about 8% more edge bevels than qbsp3
  // on terrain (measured: 51,904 against 48,074 on a 44 x 44 image, and the
  // first refused image 50 x 50 at about 62,400 by qbsp3's count), so their
  // targets keep that margin below the stated limit.
  int64_t sides;
};

// The limits of a target: original 8,192 brushes and 49,152 sides (its side
// array), standard 8,192 / 65,536 (MAX_MAP_BRUSHSIDES), extended 1,048,576 /
// 4,194,304.
CompilerLimits LimitsOf(CompilerTarget target);

// Keep every coordinate within -kWorldLimit..kWorldLimit: the compilers'
// world ends at 4096 ("bounds out of range", then a fatal error or clipping).
inline constexpr int64_t kWorldLimit = 4095;

// A point in map units.
struct MapPoint {
  int64_t x, y, z;

  bool operator==(const MapPoint&) const = default;
};

// An axis-aligned box has all six axial planes: the compiler adds nothing.
inline constexpr int kBoxSides = 6;

// The sides a prism not yet counted stands at in fit mode: five faces, at
// most five axial bevels (the bottom is the sixth axial plane) and along each
// top edge one edge bevel holding the x axis and one the y axis. The compiler
// adds a bevel it snaps onto an axis once more for each slanted face along
// the edge, so a rare prism takes a few sides more (19 is the most seen, in
// 1 of 3,000 random steep prisms); fit mode then counts every prism anew.
inline constexpr int kPrismSidesBound = 16;

}  // namespace dunemill
