#pragma once

#include <iosfwd>

#include "config/settings.h"
#include "mapout/fit_terrain.h"

namespace dunemill {

// Writes the fit figures of a written fit-mode map: its largest and RMS
// vertical error (height steps, the largest rounded up), triangles, hint
// blocks and compiler sides against the target's limit; then a note when
// maxbrushes: was capped and a warning when maxerror: was not reached.
void ReportFit(const FitPlan& plan, const TerrainSettings& settings, std::ostream& err);

}  // namespace dunemill
