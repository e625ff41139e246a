#pragma once

// The shortcut PrismSides tries before the full model, for the tests and
// the fuzz target that hold it to BrushSides(PrismFaces(...)). It takes a
// prism as PrismSides does and returns -1 where it does not answer.

#include "budget/side_count.h"

namespace dunemill::side_count {

int WholePrismSides(MapPoint a, MapPoint b, MapPoint c);

}  // namespace dunemill::side_count
