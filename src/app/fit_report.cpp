/*
 * Turns the figures of a finished fit into messages on the given stream. ReportFit writes one
 * summary line, then notes and a warning, each behind its own test, so several can follow one
 * another. ReportLoweredBudget works on its own and names a single compiler limit.
 */
#include "app/fit_report.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "app/report.h"
#include "budget/compiler_target.h"

namespace dunemill {

namespace {

// Two decimals; rounded up when `up`, so the figure is never below the error.
std::string Decimals(double value, bool up) {
  char text[32];
  // The 1e-9 takes off floating-point noise before rounding up: 0.07 * 100 comes out a hair above
  // 7 and would otherwise print as 0.08. A real excess still counts: 1.234 gives 123.4, then 124,
  // and prints as 1.24.
  const double hundredths = up ? std::ceil(value * 100 - 1e-9) : std::round(value * 100);
  // An exact fit rounds up to -0, which would print as "-0.00".
  std::snprintf(text, sizeof text, "%.2f", hundredths == 0 ? 0.0 : hundredths / 100);
  return text;
}

}  // namespace

void ReportFit(const FitPlan& plan, const TerrainSettings& settings, std::ostream& err) {
  const TerrainMesh& mesh = plan.mesh;
  const std::string target(CompilerName(settings.compiler));
  err << "dunemill: fit: max error " << Decimals(mesh.maxError, true) << ", RMS error "
      << Decimals(mesh.rmsError, false) << " height steps over "
      << Count(mesh.corners, "corner", "corners") << "; "
      << Count(mesh.triangleCount(), "triangle", "triangles") << ", "
      << Count(static_cast<int64_t>(plan.hints.size()), "hint block", "hint blocks");
  if (plan.blockSize > 0) err << " of " << Count(plan.blockSize, "cell", "cells");
  err << "; " << plan.brushes() << " of " << plan.brushLimit << " brushes, " << plan.sides()
      << " of " << plan.limits.sides << " compiler sides (" << target << ")";
  if (plan.reservedBrushes > 0) {
    err << ", " << plan.reservedBrushes << " brushes and " << plan.reservedSides
        << " sides kept for the sky seal";
  }
  err << '\n';
  if (plan.capped) {
    // plan.capped must mean that settings.maxBrushes holds a value, since it is read here without
    // a test.
    err << "dunemill: note: maxbrushes: " << *settings.maxBrushes << " is more than the "
        << plan.limits.brushes << " brushes the " << target << " compiler holds; using "
        << plan.limits.brushes << '\n';
  }
  // Well short of the budget, without the target reached, says why.
  const bool shortOfBudget =
      10 * plan.brushes() < 9 * plan.brushLimit && 10 * plan.sides() < 9 * plan.limits.sides;
  // Short means under nine tenths of both limits, in whole numbers: with a limit of 1000 brushes,
  // 899 counts as short (8990 < 9000) and 900 does not.
  if (shortOfBudget && !mesh.reachedTarget && mesh.corners > 0) {
    err << "dunemill: note: " << plan.brushes() << " of " << plan.brushLimit << " brushes used: ";
    // Only the first cause that holds is printed, so the order matters: the last branch names the
    // budget because nothing before it applied.
    if (mesh.maxError == 0) {
      err << "the surface is exact\n";
    } else if (mesh.brokenCloserError) {
      err << "the closer states have a face the compilers break on\n";
    } else if (mesh.ranOut) {
      err << "every triangle left is held at a cliff, where any corner more makes a face "
             "steeper than the compilers hold\n";
    } else if (mesh.lastTriangles > mesh.triangleCount()) {
      err << "the later states, up to " << mesh.lastTriangles
          << " triangles, fit no better by the largest error, then the RMS\n";
    } else {
      err << "one more corner would pass the budget\n";
    }
  }
  // This note and the next do not depend on shortOfBudget, so they can also follow a fit that came
  // close to its budget.
  if (mesh.brokenCloserError) {
    err << "dunemill: note: a closer fit, to a largest error of "
        << Decimals(*mesh.brokenCloserError, true)
        << " height steps, was passed over: it has a face steeper than the compilers hold ("
        << SteepestTopText(settings)
        << ":1); a smaller zmultiplier or larger x and y multipliers let it through\n";
  }
  if (mesh.heldError) {
    err << "dunemill: note: the largest error, " << Decimals(*mesh.heldError, true)
        << " height steps, is at a cliff: every closer shape there has a face steeper than "
           "the compilers hold ("
        << SteepestTopText(settings)
        << ":1), so the fit keeps the steepest that compiles; a smaller zmultiplier or larger "
           "x and y multipliers let a closer one through\n";
  }
  // Without terrain there is no error to reach.
  if (settings.maxError && !mesh.reachedTarget && mesh.corners > 0) {
    // The error is rounded up so that it does not seem to meet the target: with 2 asked for and
    // 2.001 reached, the line says 2.01, not 2.00.
    err << "dunemill: warning: maxerror: " << *settings.maxError
        << " not reached within the budget of " << plan.brushLimit << " brushes and "
        << plan.limits.sides << " sides; the largest error is " << Decimals(mesh.maxError, true)
        << " height steps\n";
  }
}

// The caller must have found at least one limit passed: the message says "more than" without
// comparing the count with its limit.
void ReportLoweredBudget(const LoweredBudget& lowered, const TerrainSettings& settings,
                         std::ostream& err) {
  // The count furthest past its limit.
  const CompilerReach& first = lowered.first;
  // The smallest share() wins. A later count replaces the one held only when its share is strictly
  // smaller, so on a tie the one tested first is named.
  const CompilerCount* over = &first.planes;
  const char* noun = " planes";
  if (first.sides.share() < over->share()) over = &first.sides, noun = " sides";
  if (first.leafBrushes.share() < over->share()) {
    over = &first.leafBrushes, noun = " leaf brushes at most (a bound measured on sealed fit maps)";
  }
  if (first.vertices.share() < over->share()) {
    over = &first.vertices, noun = " vertices at most (a bound measured with that compiler)";
  }
  if (first.edges.share() < over->share()) {
    over = &first.edges, noun = " edges at most (a bound measured with that compiler)";
  }
  err << "dunemill: note: the fit was held to " << lowered.brushes << " brushes: at "
      << lowered.fromBrushes << " the map had " << over->count << noun << ", more than the "
      << over->limit << " (" << over->name << ") the " << CompilerName(settings.compiler)
      << " compiler holds (" << (ArithmeticOf(settings.compiler) == Arithmetic::kSingle
                                     ? "q2tool, in single precision"
                                     : "qbsp3")
      << ")\n";
}

}  // namespace dunemill
