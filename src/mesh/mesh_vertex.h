#pragma once

#include "common/geometry.h"

namespace dunemill {

// A mesh vertex: a grid corner (column, row) and its height in height steps.
using MeshVertex = GridPoint;

}  // namespace dunemill
