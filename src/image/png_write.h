#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dunemill {

// A picture of at most 256 colours: one palette index a pixel, top row
// first, and the palette as straight (not premultiplied) RGBA, 4 bytes an
// entry.
struct PaletteImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> palette;
};

// Encodes the picture as a colour-mapped PNG file's bytes, favouring speed
// over size. Throws Error (at `name`) when libpng refuses it.
std::string EncodePng(const PaletteImage& image, const std::string& name);

}  // namespace dunemill
