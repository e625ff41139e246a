#pragma once

#include <cstdint>
#include <optional>

namespace dunemill {

// How far the refinement may go.
struct MeshLimits {
  int64_t maxTriangles = 0;
  int64_t maxSides = 0;
  // Refinement stops once every corner lies within this many height steps of
  // the surface (of the grid's units, as the refinement is given it); without
  // it, only the limits (or an exact surface) stop it.
  std::optional<int64_t> targetError;
  // The most one prism is expected to cost. With it, costs are worked out
  // only when the total could pass maxSides; should one cost more, the
  // refinement starts again and prices each triangle as it comes, as it does
  // with 0.
  int32_t maxPrismCost = 0;
  // Grid units to a whole map unit of height, where a map unit is the
  // larger: fitted vertex heights move by whole map units, as the map
  // holds them.
  double heightQuantum = 1;
  // Whether the surface of the state chosen, its vertex heights and edges,
  // is fitted to the samples (Refinement::FitSurface). Only at the whole
  // budget of the target (or one lowered from it for the compiler's other
  // limits), which no larger budget passes: below it a fitted state could
  // fit better than the one a larger budget chooses.
  bool fitHeights = false;
};

// Brushes and the sides they take.
struct BrushCount {
  int64_t brushes = 0;
  int64_t sides = 0;
};

// The limits of the terrain's triangles, one prism each: what the map may
// hold less what its other brushes (hint boxes, the sealing boxes) take.
MeshLimits TerrainLimits(BrushCount map, BrushCount others, std::optional<int64_t> targetError,
                         int32_t maxPrismCost);

// A state of the refinement, as the stopping rule sees it.
struct FitState {
  int64_t triangles = 0;  // over covered ground
  // Their summed cost; while costs are put off, a bound on it that is
  // within the limit.
  int64_t sides = 0;
  double squares = 0;  // the squared vertical error summed over the covered corners
  // The largest vertical error, as worstMiss / worstWeight height steps; 0
  // when the surface is exact.
  int64_t worstMiss = 0;
  int64_t worstWeight = 1;
};

// Whether state a fits at least as well as b: a smaller largest error, or the
// same one and at most b's summed squared error.
bool FitsNoWorse(const FitState& a, const FitState& b);

struct Verdict {
  bool keep = false;           // this state is the one to return, unless a later one is kept
  bool goOn = false;           // refine further
  bool reachedTarget = false;  // its error is within the limits' target
};

// The stopping rule of the fit, asked of the state before the first insertion
// and after each one: a state past the triangle or side limit stops the
// refinement and is not kept, and the last state kept is returned; else a
// state within the target error (or with none left) is kept and stops it;
// else it goes on, and the state is kept when it fits no worse than `best`,
// the last state kept (none before the first): an insertion can make the fit
// worse. A larger limit sees the same states and more, so what it returns
// never fits worse.
Verdict JudgeFitState(const MeshLimits& limits, const FitState& state, const FitState* best);

}  // namespace dunemill
