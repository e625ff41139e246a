#include "mesh/column_scan.h"

#include <algorithm>
#include <cstdlib>

#include "mesh/grid_walk.h"

namespace dunemill {

using grid_walk::ForEachColumn;
using grid_walk::kHigh;
using grid_walk::kLow;
using grid_walk::kWholeColumn;
using grid_walk::WeightedSurface;

ColumnScan ScanColumns(const HeightGrid& grid, int32_t tallest,
                       const std::array<MeshVertex, 3>& corners, const std::array<bool, 3>& shared,
                       int32_t x0, int32_t x1) {
  const MeshVertex& a = corners[0];
  const MeshVertex& b = corners[1];
  const MeshVertex& c = corners[2];
  const auto weight = static_cast<int32_t>(Orient(a, b, c));
  const WeightedSurface surfaceAt(a, b, c);
  const int64_t perRow = surfaceAt.perRow();
  int64_t worst = 0;
  size_t at = 0;
  // A miss is below `tallest` times the weight: below 2^43 (samples below
  // 2^16, weights below 2^27), its square below 2^86. The squares are summed
  // in whole numbers: in 64 bits while their bound fits 63, else a column's
  // in 64 bits and the triangle's (at most 2^26 corners) in 128, else both
  // in 128, which only the largest triangles of 16-bit samples need. (A sum
  // of doubles would wait on each addition.)
  using Wide = ColumnScan::Wide;
  const auto twiceSquaresIn = [&](auto columnZero, auto totalZero) {
    using Column = decltype(columnZero);
    using Total = decltype(totalZero);
    const auto squared = [](int64_t v) { return static_cast<Total>(v) * static_cast<Total>(v); };
    Total twiceSquares = 0;
    ForEachColumn({a, b, c}, shared, [&](int32_t x, int32_t lo, int32_t hi, unsigned onEdge) {
      if (x < x0 || x > x1) return;
      const uint16_t* h = grid.samples() + grid.Index(x, 0);
      const int64_t low = surfaceAt(x, lo);
      int64_t surface = low;
      Column sum = 0;
      for (int32_t y = lo; y <= hi; ++y, surface += perRow) {
        const int64_t miss = std::abs(h[y] * int64_t{weight} - surface);
        sum += static_cast<Column>(miss) * static_cast<Column>(miss);
        if (miss > worst) worst = miss, at = grid.Index(x, y);
      }
      // A vertex is measured once for the whole mesh (Result): what the
      // column gave it is taken out again. (Its miss is nothing but where
      // its height is fitted.)
      for (const MeshVertex* p : {&a, &b, &c}) {
        if (p->x != x || p->y < lo || p->y > hi) continue;
        const int64_t own = h[p->y] * int64_t{weight} - surfaceAt(p->x, p->y);
        if (own == 0) continue;
        const int times = (onEdge & kWholeColumn) ? 1
                                                  : 2 - ((onEdge & kLow) && p->y == lo) -
                                                        ((onEdge & kHigh) && p->y == hi);
        twiceSquares -= times * squared(own);
      }
      if (onEdge & kWholeColumn) {
        twiceSquares += sum;
        return;
      }
      twiceSquares += 2 * static_cast<Total>(sum);
      if (onEdge & kLow) twiceSquares -= squared(h[lo] * int64_t{weight} - low);
      if (onEdge & kHigh) twiceSquares -= squared(h[hi] * int64_t{weight} - surface + perRow);
    });
    return static_cast<Wide>(twiceSquares);
  };
  const int32_t spanX = std::max({a.x, b.x, c.x}) - std::min({a.x, b.x, c.x}) + 1;
  const int32_t spanY = std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y}) + 1;
  const double most = static_cast<double>(tallest) * weight;
  const double column = 2 * most * most * spanY;
  ColumnScan part;
  part.twiceSquares = column * spanX < 0x1p62 ? twiceSquaresIn(int64_t{0}, int64_t{0})
                      : column < 0x1p62       ? twiceSquaresIn(int64_t{0}, Wide{0})
                                              : twiceSquaresIn(Wide{0}, Wide{0});
  part.worst = worst;
  part.at = static_cast<uint32_t>(at);
  return part;
}

ColumnScan JoinScans(std::span<const ColumnScan> parts) {
  ColumnScan whole;
  for (const ColumnScan& part : parts) {
    // The first of equal misses, as one scan of every column finds it.
    if (part.worst > whole.worst) whole.worst = part.worst, whole.at = part.at;
    whole.twiceSquares += part.twiceSquares;
  }
  return whole;
}

}  // namespace dunemill
