#pragma once

// Walks over the grid corners of a mesh triangle, column by column, and the
// triangle's surface there in whole numbers: what the refinement's scans and
// the height fit read the samples with.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/geometry.h"
#include "mesh/mesh_vertex.h"

namespace dunemill::grid_walk {

// floor(n / d), for d > 0.
constexpr int32_t FloorDiv(int32_t n, int32_t d) { return n >= 0 ? n / d : -((d - 1 - n) / d); }

// The row where the segment p -> q (p.x < q.x) crosses each column from p.x
// on, kept as a whole part and a remainder so that stepping a column needs
// no division.
class EdgeWalk {
 public:
  EdgeWalk(const MeshVertex& p, const MeshVertex& q)
      : row_(p.y), columns_(q.x - p.x), step_(FloorDiv(q.y - p.y, columns_)),
        stepRest_(q.y - p.y - step_ * columns_) {}

  int32_t Floor() const { return row_; }
  int32_t Ceil() const { return row_ + (rest_ != 0); }
  // Whether the segment runs through a corner in this column.
  bool Exact() const { return rest_ == 0; }
  void Next() {
    row_ += step_;
    rest_ += stepRest_;
    if (rest_ >= columns_) rest_ -= columns_, ++row_;
  }

 private:
  int32_t row_;
  int32_t rest_ = 0;  // in columns_-ths of a row, 0 <= rest_ < columns_
  int32_t columns_, step_, stepRest_;
};

// Which corners of a column lie on a marked edge of the triangle: the one
// at lo, the one at hi, or all of them (an upright edge).
constexpr unsigned kLow = 1, kHigh = 2, kWholeColumn = 4;

// Calls fn(x, lo, hi, onEdge) for each column x of grid corners in the
// closed triangle v[0], v[1], v[2] (either turning sense, not degenerate):
// rows lo..hi. marked[i] marks the edge v[i]-v[i+1]; onEdge (bits as above)
// tells which of the column's corners lie on a marked edge, counting the
// vertices in or not.
template <class Fn>
void ForEachColumn(const std::array<MeshVertex, 3>& v, const std::array<bool, 3>& marked,
                   Fn&& fn) {
  // Each vertex carries the mark of the edge across from it.
  struct End {
    MeshVertex p;
    bool across;
  };
  End a{v[0], marked[1]}, b{v[1], marked[2]}, c{v[2], marked[0]};
  // By column: a is the leftmost and c the rightmost, so a -> c is the long
  // edge, below b or above it, and b splits the other side in two.
  if (b.p.x < a.p.x) std::swap(a, b);
  if (c.p.x < a.p.x) std::swap(a, c);
  if (c.p.x < b.p.x) std::swap(b, c);
  const bool longBelow = Orient(a.p, c.p, b.p) > 0;
  EdgeWalk along(a.p, c.p);
  const auto emit = [&](int32_t x, int32_t shortFloor, int32_t shortCeil, bool shortOn) {
    const int32_t lo = longBelow ? along.Ceil() : shortCeil;
    const int32_t hi = longBelow ? shortFloor : along.Floor();
    const bool longOn = b.across && along.Exact();
    const unsigned onEdge = longBelow ? (longOn ? kLow : 0u) | (shortOn ? kHigh : 0u)
                                      : (shortOn ? kLow : 0u) | (longOn ? kHigh : 0u);
    if (lo <= hi) fn(x, lo, hi, onEdge);
  };
  int32_t x = a.p.x;
  if (a.p.x < b.p.x) {
    for (EdgeWalk first(a.p, b.p); x < b.p.x; ++x, along.Next(), first.Next()) {
      emit(x, first.Floor(), first.Ceil(), c.across && first.Exact());
    }
  }
  // At b's column the short side is b itself, or an upright side that runs
  // the whole column.
  if (a.p.x == b.p.x || b.p.x == c.p.x) {
    const int32_t lo = std::min(along.Floor(), b.p.y), hi = std::max(along.Floor(), b.p.y);
    fn(x, lo, hi, (a.p.x == b.p.x ? c.across : a.across) ? kWholeColumn : 0u);
  } else {
    emit(x, b.p.y, b.p.y, false);
  }
  if (b.p.x < c.p.x) {
    EdgeWalk second(b.p, c.p);
    for (++x, along.Next(), second.Next(); x <= c.p.x; ++x, along.Next(), second.Next()) {
      emit(x, second.Floor(), second.Ceil(), a.across && second.Exact());
    }
  }
}

// The weighted surface of the counter-clockwise triangle a, b, c at a corner
// (x, y): (a.z Orient(b, c, corner) + b.z Orient(c, a, corner) + c.z
// Orient(a, b, corner)), which is Orient(a, b, c) times its height. Linear in
// x and y. Coordinates below 2^14 and heights below 2^16 keep it below 2^45,
// and the weight below 2^27.
class WeightedSurface {
  static constexpr MeshVertex kOrigin{0, 0, 0};

 public:
  WeightedSurface(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c)
      : atOrigin_(a.z * Orient(b, c, kOrigin) + b.z * Orient(c, a, kOrigin) +
                  c.z * Orient(a, b, kOrigin)),
        perColumn_(int64_t{a.z} * (b.y - c.y) + int64_t{b.z} * (c.y - a.y) +
                   int64_t{c.z} * (a.y - b.y)),
        perRow_(int64_t{a.z} * (c.x - b.x) + int64_t{b.z} * (a.x - c.x) +
                int64_t{c.z} * (b.x - a.x)) {}

  int64_t operator()(int32_t x, int32_t y) const { return atOrigin_ + perColumn_ * x + perRow_ * y; }
  int64_t perRow() const { return perRow_; }

 private:
  int64_t atOrigin_, perColumn_, perRow_;
};

}  // namespace dunemill::grid_walk
