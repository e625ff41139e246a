#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "heightfield/height_grid.h"
#include "mesh/mesh_vertex.h"
#include "mesh/stopping_rule.h"

namespace dunemill {

// What one prism under a triangle costs its consumer, in sides; the triangle
// comes counter-clockwise (x to the right, y up).
using PrismCost = std::function<int(MeshVertex, MeshVertex, MeshVertex)>;

// Whether the consumer breaks on the prism under a triangle a, b, c (a face
// the compilers stand upright), and if so which edge a new vertex should
// split: the first three for a side (a sliver, which a split mends), the
// last three for the top (steeper than they hold, as at a cliff, which
// smaller triangles do not mend); empty when none breaks.
enum class BrokenEdge : int8_t { kNone = -1, kAB, kBC, kCA, kSteepAB, kSteepBC, kSteepCA };
using PrismBreaks = std::function<BrokenEdge(MeshVertex, MeshVertex, MeshVertex)>;

// Told every so many insertions how far the refinement has come: the covered
// triangles and the sides they cost.
using FitProgress = std::function<void(int64_t triangles, int64_t sides)>;

// A triangulated terrain surface over the covered cells of a grid.
struct TerrainMesh {
  // Vertex heights are in the grid's units, 1/unitsPerStep height steps;
  // the errors below are in height steps.
  std::vector<MeshVertex> vertices;
  int32_t unitsPerStep = 1;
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
  // Triangles of the last state within the limits that the refinement came
  // to: more than triangleCount() when the states after the one returned fit
  // no better.
  int64_t lastTriangles = 0;
  // The refinement stopped with no corner left to insert: every triangle
  // held at a cliff, or exact.
  bool ranOut = false;
  // The largest error when a triangle holds it whose every closer shape
  // has a prism that breaks (a cliff steeper than the compilers hold), in
  // height steps; none otherwise.
  std::optional<double> heldError;
  // The largest error of a closer state passed over because a prism of it
  // breaks (see PrismBreaks); none when none was.
  std::optional<double> brokenCloserError;

  int64_t triangleCount() const { return static_cast<int64_t>(triangles.size() / 3); }
};

// Triangulates the ground that the cells of a flipped W x H grid cover: cell
// (c, r), c = 1..W-1, r = 0..H-2, holds the half-cell (c,r) (c+1,r) (c,r+1)
// when those corners are non-zero and the half-cell (c+1,r+1) (c+1,r) (c,r+1)
// when those are. The triangles cover exactly those half-cells; their
// vertices are grid corners with their own heights, or with fitted ones
// where limits.fitHeights says so. The outline's corners
// come first (along the image border, which is the hull, only those where it
// turns), then corners are added where the surface misses most (greedy
// insertion into a Delaunay triangulation) until the stopping rule
// (JudgeFitState) ends it, and the state it chose is returned. Never fails;
// see withinLimits. Once a state without a broken prism is kept, a state
// with one is not, however close it fits; until then any state without one
// is kept first. `progress`, when set, is told how far it has come now and
// then (see Refinement::Run). The limits' target error is in height steps;
// the refinement works in the grid's units (HeightGrid::unitsPerStep), and
// the errors come back in height steps.
TerrainMesh FitTerrainMesh(const HeightGrid& grid, int32_t width, int32_t height,
                           const MeshLimits& limits, const PrismCost& cost,
                           const PrismBreaks& breaks = {}, const FitProgress& progress = {});

}  // namespace dunemill
