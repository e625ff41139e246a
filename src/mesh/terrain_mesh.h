#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "heightfield/height_grid.h"

namespace dunemill {

// A mesh vertex: a grid corner (column, row) and its height in height steps.
struct MeshVertex {
  int32_t x;
  int32_t y;
  int32_t z;
};

// What one prism under a triangle costs its consumer, in sides; the triangle
// comes counter-clockwise (x to the right, y up).
using PrismCost = std::function<int(MeshVertex, MeshVertex, MeshVertex)>;

// How far the refinement may go.
struct MeshLimits {
  int64_t maxTriangles = 0;
  int64_t maxSides = 0;
  // Refinement stops once every corner lies within this many height steps of
  // the surface; without it, only the limits (or an exact surface) stop it.
  std::optional<int64_t> targetError;
  // The most one prism is expected to cost. With it, costs are worked out
  // only when the total could pass maxSides; should one cost more, the
  // refinement starts again and prices each triangle as it comes, as it does
  // with 0.
  int32_t maxPrismCost = 0;
};

// A triangulated terrain surface over the covered cells of a grid.
struct TerrainMesh {
  std::vector<MeshVertex> vertices;
  // Three vertex indices per triangle, counter-clockwise; only triangles over
  // covered ground.
  std::vector<int32_t> triangles;
  int64_t sides = 0;           // the summed cost of every triangle
  double maxError = 0;         // largest vertical error over the covered corners
  double rmsError = 0;         // root mean square of the same
  int64_t corners = 0;         // covered corners measured
  bool reachedTarget = false;  // maxError is within limits.targetError
  // The outline alone (every corner of the border and the holes' edges).
  int64_t outlineTriangles = 0;
  int64_t outlineSides = 0;
  // False when the outline alone passes the limits; the mesh is then that
  // outline triangulation.
  bool withinLimits = true;

  int64_t triangleCount() const { return static_cast<int64_t>(triangles.size() / 3); }
};

// Triangulates the ground that the cells of a flipped W x H grid cover: cell
// (c, r), c = 1..W-1, r = 0..H-2, holds the half-cell (c,r) (c+1,r) (c,r+1)
// when those corners are non-zero and the half-cell (c+1,r+1) (c+1,r) (c,r+1)
// when those are. The triangles cover exactly those half-cells; their
// vertices are grid corners with their own heights. The outline's corners
// come first (along the image border, which is the hull, only those where it
// turns), then corners are added where the surface misses most (greedy
// insertion into a Delaunay triangulation) while the limits hold; the state
// with the least summed squared error, or the one that reached the target,
// is returned. Never fails; see withinLimits.
TerrainMesh FitTerrainMesh(const HeightGrid& grid, int32_t width, int32_t height,
                           const MeshLimits& limits, const PrismCost& cost);

}  // namespace dunemill
