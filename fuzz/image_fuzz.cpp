// Reads arbitrary bytes as a PNG or PGM heightmap: the reader must either
// refuse them with the program's Error or give one height per pixel, and an
// image the loader accepts must fill the grid.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "heightfield/height_grid.h"
#include "image/height_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const dunemill::HeightImage image(std::string(reinterpret_cast<const char*>(data), size),
                                      "fuzz.img");
    // The loader refuses any other size before decoding.
    const int32_t w = image.width();
    const int32_t h = image.height();
    if (w < 1 || w > dunemill::HeightGrid::kMaxSide || h < 1 ||
        h > dunemill::HeightGrid::kMaxSide) {
      return 0;
    }
    const std::vector<uint8_t> heights = image.Heights();
    if (heights.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) __builtin_trap();
    dunemill::HeightGrid grid;
    dunemill::SetHeights(heights.data(), w, h, grid);
    dunemill::FlipRows(grid, w, h);
  } catch (const dunemill::Error&) {
  }
  return 0;
}
