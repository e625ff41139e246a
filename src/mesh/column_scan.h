#pragma once

// The misses of a mesh triangle's grid corners from its surface, column by
// column, in whole numbers: what the refinement measures a triangle with,
// whole, or in pieces of columns on threads of their own and then joined,
// which gives the very same figures.
#include <array>
#include <cstdint>
#include <span>

#include "heightfield/height_grid.h"
#include "mesh/mesh_vertex.h"

namespace dunemill {

struct ColumnScan {
  __extension__ using Wide = __int128;
  int64_t worst = 0;      // the largest miss, times the triangle's weight
  uint32_t at = 0;        // the first corner with it, in column order (HeightGrid::Index)
  Wide twiceSquares = 0;  // twice the summed squared misses, times the weight squared
};

// Columns x0..x1 of the counter-clockwise triangle `corners` (weight: twice
// its area): a corner on an edge shared with a covered neighbour (shared[i]
// marks corners[i] -> corners[i + 1]) counts once here and once there, and a
// vertex's own miss is left out of the squares (the mesh counts it once).
// `tallest`, the grid's largest sample, bounds the sums.
ColumnScan ScanColumns(const HeightGrid& grid, int32_t tallest,
                       const std::array<MeshVertex, 3>& corners, const std::array<bool, 3>& shared,
                       int32_t x0, int32_t x1);

// The scans of one triangle's pieces, in column order, as one.
ColumnScan JoinScans(std::span<const ColumnScan> parts);

}  // namespace dunemill
