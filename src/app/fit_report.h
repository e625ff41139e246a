#pragma once

#include <iosfwd>

#include "budget/compiler_planes.h"
#include "config/settings.h"
#include "mapout/fit_terrain.h"

namespace dunemill {

// Writes the fit figures of a written fit-mode map: its largest and RMS
// vertical error (height steps, the largest rounded up), triangles, hint
// blocks and compiler sides against the target's limit; then a note when
// maxbrushes: was capped and a warning when maxerror: was not reached.
void ReportFit(const FitPlan& plan, const TerrainSettings& settings, std::ostream& err);

// Fit mode lowered its brush budget until the target's compiler took the
// map's planes and sides: what the first fit had, and the budget it took.
struct LoweredBudget {
  int64_t fromBrushes = 0;
  CompilerReach first;  // the first fit's counts
  int64_t brushes = 0;  // the budget the map was written with
};

// Notes the lowered budget, naming the limit the first fit passed.
void ReportLoweredBudget(const LoweredBudget& lowered, const TerrainSettings& settings,
                         std::ostream& err);

}  // namespace dunemill
