#pragma once

#include "common/geometry.h"

namespace dunemill {

// A mesh vertex: a grid corner (column, row) and its height in the grid's
// units (HeightGrid::unitsPerStep to a height step).
using MeshVertex = GridPoint;

}  // namespace dunemill
