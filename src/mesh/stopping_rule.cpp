/*
 * Judges refinement states by comparing errors as integer fractions, and holds nothing between
 * calls: the caller passes in the last state kept.
 */
#include "mesh/stopping_rule.h"

namespace dunemill {

MeshLimits TerrainLimits(BrushCount map, BrushCount others, std::optional<int64_t> targetError,
                         int32_t maxPrismCost) {
  return {map.brushes - others.brushes, map.sides - others.sides, targetError, maxPrismCost};
}

bool FitsNoWorse(const FitState& a, const FitState& b) {
  // Cross-multiplied to avoid dividing, which needs positive weights: 3/2 against 5/4 gives 12 and
  // 10, so a fits worse.
  const int64_t left = a.worstMiss * b.worstWeight, right = b.worstMiss * a.worstWeight;
  return left < right || (left == right && a.squares <= b.squares);
}

Verdict JudgeFitState(const MeshLimits& limits, const FitState& state, const FitState* best) {
  const bool withinTarget =
      state.worstMiss == 0 ||
      (limits.targetError && state.worstMiss <= *limits.targetError * state.worstWeight);
  // Without a target, an exact surface still stops the refinement but does not report the target
  // as reached.
  const bool reachedTarget = limits.targetError && withinTarget;
  // Tested before the error, so even an exact state past a limit is refused; one exactly at the
  // limit passes.
  if (state.triangles > limits.maxTriangles || state.sides > limits.maxSides) {
    return {false, false, reachedTarget};
  }
  if (withinTarget) return {true, false, reachedTarget};
  return {best == nullptr || FitsNoWorse(state, *best), true, reachedTarget};
}

}  // namespace dunemill
