#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/geometry.h"

namespace dunemill {

// The compilers snap a plane's unit normal onto an axis when one of its
// components lies within this of 1 or -1 (NORMAL_EPSILON, the same in id's
// qbsp3 and the maintained compiler).
inline constexpr double kNormalEpsilon = 0.00001;

// An axis-aligned box has all six axial planes: the compiler adds nothing.
inline constexpr int kBoxSides = 6;

// The hull that seals a level is six such boxes.
inline constexpr int64_t kSealBrushes = 6;
inline constexpr int64_t kSealSides = kSealBrushes * kBoxSides;

// The sides a prism not yet counted stands at in fit mode: five faces, at
// most five axial bevels (the bottom is the sixth axial plane) and along each
// top edge one edge bevel holding the x axis and one the y axis. The compiler
// adds a bevel it snaps onto an axis once more for each slanted face along
// the edge, so a rare prism takes a few sides more (19 is the most seen, in
// 1 of 3,000 random steep prisms); fit mode then counts every prism anew.
inline constexpr int kPrismSidesBound = 16;

}  // namespace dunemill
