/*
 * Works out from the grid's zero and nonzero samples which half-cells are covered, and packs the
 * result into one byte per corner. The constructor first marks the half-cells, then visits them
 * again, sending edges without a covered half-cell across them to AddEdge and the corners to
 * Cover. The outline queries afterwards read only those bytes, so they rely on the constructor
 * having finished.
 */
#include "mesh/coverage.h"

#include <cstdlib>

namespace dunemill {

Coverage::Coverage(const HeightGrid& grid, int32_t width, int32_t height)
    : grid_(grid), width_(width), height_(height), corner_(grid.size(), 0) {
  // Each half-cell worked out once, at its cell's corner index (bit 0 the
  // lower, bit 1 the upper); 0 off the cells, so the neighbours of a border
  // cell need no bounds check (row -1 of a column is row H of the one before).
  std::vector<uint8_t> halves(grid.size(), 0);
  for (int32_t c = 1; c < width_; ++c) {
    const uint16_t* left = grid.samples() + grid.Index(c, 0);
    const uint16_t* right = grid.samples() + grid.Index(c + 1, 0);
    uint8_t* cell = halves.data() + grid.Index(c, 0);
    for (int32_t r = 0; r + 1 < height_; ++r) {
      // The two half-cells share the diagonal (c+1,r) (c,r+1).
      const bool diagonal = right[r] != 0 && left[r + 1] != 0;
      // Both halves need the diagonal's two corners, so a zero at either leaves 0; with all four
      // corners nonzero the value is 1 | 2 = 3.
      cell[r] = static_cast<uint8_t>((diagonal && left[r] != 0) | (diagonal && right[r + 1] != 0) << 1);
    }
  }
  const auto lower = [&](int32_t c, int32_t r) { return (halves[grid.Index(c, r)] & 1) != 0; };
  const auto upper = [&](int32_t c, int32_t r) { return (halves[grid.Index(c, r)] & 2) != 0; };
  for (int32_t c = 1; c < width_; ++c) {
    const uint8_t* here = halves.data() + grid.Index(c, 0);
    const uint8_t* left = halves.data() + grid.Index(c - 1, 0);
    const uint8_t* right = halves.data() + grid.Index(c + 1, 0);
    uint8_t* corner = corner_.data() + grid.Index(c, 0);
    uint8_t* next = corner_.data() + grid.Index(c + 1, 0);
    for (int32_t r = 0; r + 1 < height_; ++r) {
      const uint8_t cell = here[r];
      if (cell == 0) continue;
      // A whole cell among whole neighbours, as most are: no outline edge.
      if (cell == 3 && (here[r - 1] & 2) && (left[r] & 2) && (here[r + 1] & 1) && (right[r] & 1)) {
        corner[r] |= kCovered, corner[r + 1] |= kCovered;
        next[r] |= kCovered, next[r + 1] |= kCovered;
        continue;
      }
      if (lower(c, r)) {
        if (!upper(c, r - 1)) AddEdge(c, r, c + 1, r);
        if (!upper(c - 1, r)) AddEdge(c, r, c, r + 1);
        if (!upper(c, r)) AddEdge(c + 1, r, c, r + 1);
        Cover({{c, r}, {c + 1, r}, {c, r + 1}});
      }
      if (upper(c, r)) {
        if (!lower(c, r + 1)) AddEdge(c, r + 1, c + 1, r + 1);
        if (!lower(c + 1, r)) AddEdge(c + 1, r, c + 1, r + 1);
        if (!lower(c, r)) AddEdge(c + 1, r, c, r + 1);
        Cover({{c + 1, r + 1}, {c + 1, r}, {c, r + 1}});
      }
    }
  }
  // Counted only now because neighbouring half-cells share corners, and counting in Cover would
  // take a shared corner several times.
  for (const uint8_t bits : corner_) corners_ += (bits & kCovered) != 0;
  any_ = corners_ > 0;
}

bool Coverage::IsStraightOnBorder(int32_t x, int32_t y) const {
  if (Degree(x, y) != 2) return false;
  const bool side = x == 1 || x == width_, end = y == 0 || y == height_ - 1;
  if (side == end) return false;  // inside, or a corner of the image
  return side ? IsUnitOutlineEdge(x, y - 1, x, y) && IsUnitOutlineEdge(x, y, x, y + 1)
              : IsUnitOutlineEdge(x - 1, y, x, y) && IsUnitOutlineEdge(x, y, x + 1, y);
}

int64_t Coverage::OutlineEdgesAlong(const MeshVertex& p, const MeshVertex& q) const {
  if (IsOutlineEdge(p, q)) return 1;
  const int32_t dx = q.x - p.x, dy = q.y - p.y;
  // Passes only steps along one axis, so a longer diagonal gives 0, and so do equal points, which
  // would otherwise divide by zero steps below. From (1, 0) to (4, 0), steps is 3 and sx is 1.
  if ((dx != 0) == (dy != 0)) return 0;
  const int32_t steps = std::abs(dx + dy), sx = dx / steps, sy = dy / steps;
  for (int32_t i = 0; i < steps; ++i) {
    const int32_t x = p.x + i * sx, y = p.y + i * sy;
    if (!IsUnitOutlineEdge(x, y, x + sx, y + sy)) return 0;
  }
  return steps;
}

void Coverage::Cover(std::initializer_list<std::pair<int32_t, int32_t>> halfCell) {
  for (const auto& [x, y] : halfCell) corner_[grid_.Index(x, y)] |= kCovered;
}

// The ends must be one unit step apart, as DirectionBit knows them, since its -1 is no valid
// shift. The swap puts the lower end first, the order IsOutlineEdge looks edges up in.
void Coverage::AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (y1 < y0 || (y1 == y0 && x1 < x0)) std::swap(x0, x1), std::swap(y0, y1);
  uint8_t& bits = corner_[grid_.Index(x0, y0)];
  const uint8_t bit = static_cast<uint8_t>(1u << DirectionBit(x1 - x0, y1 - y0));
  if ((bits & bit) != 0) return;
  bits |= bit;
  ++edgeCount_;
  constexpr uint8_t kOneEdge = 1u << kDegreeShift;
  // The direction bit sits at the lower end only, but both ends gain a degree: for a first edge to
  // the right, the lower byte goes from 0 to 1 + 16 = 17.
  bits = static_cast<uint8_t>(bits + kOneEdge);
  uint8_t& other = corner_[grid_.Index(x1, y1)];
  other = static_cast<uint8_t>(other + kOneEdge);
}

}  // namespace dunemill
