#pragma once

#include <cstdint>

namespace dunemill {

// A mesh vertex: a grid corner (column, row) and its height in height steps.
struct MeshVertex {
  int32_t x;
  int32_t y;
  int32_t z;
};

}  // namespace dunemill
