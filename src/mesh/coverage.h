#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "heightfield/height_grid.h"
#include "mesh/mesh_vertex.h"

namespace dunemill {

// Which half-cells the exact terrain covers (as FitTerrainMesh describes
// them), and the edges of their outline.
class Coverage {
 public:
  // For the flipped W x H grid; the grid stays where it is.
  Coverage(const HeightGrid& grid, int32_t width, int32_t height);

  // How many corners the covered half-cells have.
  int64_t corners() const { return corners_; }

  // The half-cell (c,r) (c+1,r) (c,r+1).
  bool Lower(int32_t c, int32_t r) const {
    return InCells(c, r) && grid_.at(c, r) != 0 && grid_.at(c + 1, r) != 0 &&
           grid_.at(c, r + 1) != 0;
  }
  // The half-cell (c+1,r+1) (c+1,r) (c,r+1).
  bool Upper(int32_t c, int32_t r) const {
    return InCells(c, r) && grid_.at(c + 1, r + 1) != 0 && grid_.at(c + 1, r) != 0 &&
           grid_.at(c, r + 1) != 0;
  }
  // Whether the point at three times (x3, y3) lies on covered ground; for a
  // point inside a triangle of a mesh that has every outline edge.
  bool CoversThirds(int64_t x3, int64_t y3) const {
    const int32_t c = std::clamp(static_cast<int32_t>(x3 / 3), 1, width_ - 1);
    const int32_t r = std::clamp(static_cast<int32_t>(y3 / 3), 0, height_ - 2);
    const int64_t fx = x3 - 3 * int64_t{c}, fy = y3 - 3 * int64_t{r};
    return fx + fy <= 3 ? Lower(c, r) : Upper(c, r);
  }

  bool any() const { return any_; }
  bool IsOutlineCorner(int32_t x, int32_t y) const { return Degree(x, y) != 0; }
  int64_t edgeCount() const { return edgeCount_; }

  // Whether the outline runs straight through the corner (x, y) along the
  // border of the image and nowhere else: the border is the mesh's hull, so
  // such a corner need not be a vertex for the outline to stay mesh edges.
  bool IsStraightOnBorder(int32_t x, int32_t y) const;

  // How many unit outline edges the mesh edge p-q is: 1 or 0 for a unit
  // edge; for a longer edge along the border, its length when every unit
  // step of it is an outline edge, else 0.
  int64_t OutlineEdgesAlong(const MeshVertex& p, const MeshVertex& q) const;

  // Whether the segment p-q is an outline edge.
  bool IsOutlineEdge(const MeshVertex& p, const MeshVertex& q) const {
    const MeshVertex& low = (q.y < p.y || (q.y == p.y && q.x < p.x)) ? q : p;
    const MeshVertex& high = &low == &p ? q : p;
    const int bit = DirectionBit(high.x - low.x, high.y - low.y);
    return bit >= 0 && (corner_[grid_.Index(low.x, low.y)] & (1u << bit)) != 0;
  }

 private:
  bool InCells(int32_t c, int32_t r) const {
    return c >= 1 && c < width_ && r >= 0 && r + 1 < height_;
  }
  bool IsUnitOutlineEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return IsOutlineEdge({x0, y0, 0}, {x1, y1, 0});
  }
  // The unit steps an outline edge can take from its lower end.
  static int DirectionBit(int32_t dx, int32_t dy) {
    if (dx == 1 && dy == 0) return 0;
    if (dx == 0 && dy == 1) return 1;
    if (dx == -1 && dy == 1) return 2;
    return -1;
  }
  unsigned Degree(int32_t x, int32_t y) const {
    return static_cast<unsigned>(corner_[grid_.Index(x, y)] >> kDegreeShift);
  }
  void Cover(std::initializer_list<std::pair<int32_t, int32_t>> halfCell);
  void AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  const HeightGrid& grid_;
  int32_t width_;
  int32_t height_;
  bool any_ = false;
  int64_t edgeCount_ = 0;
  // One byte per corner, at its grid index: bits 0..2 the outline edges from
  // it (as DirectionBit numbers them), bit 3 whether a covered half-cell has
  // it, bits 4..6 how many outline edges meet there (at most six).
  static constexpr uint8_t kCovered = 8;
  static constexpr int kDegreeShift = 4;
  std::vector<uint8_t> corner_;
  int64_t corners_ = 0;
};

}  // namespace dunemill
