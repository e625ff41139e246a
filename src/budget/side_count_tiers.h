#pragma once

// The shortcuts PrismSides tries before the full model, one by one, for the
// tests and the fuzz target that hold each to BrushSides(PrismFaces(...)).
// Each takes a prism as PrismSides does and returns -1 where it does not
// answer.

#include "budget/side_count.h"

namespace dunemill::side_count {

int WholePrismSides(MapPoint a, MapPoint b, MapPoint c);
int RegularPrismSides(MapPoint a, MapPoint b, MapPoint c);

}  // namespace dunemill::side_count
