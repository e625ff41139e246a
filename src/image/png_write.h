#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dunemill {

// An 8-bit RGBA picture, not premultiplied: 4 bytes a pixel, top row first.
struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Encodes the picture as a PNG file's bytes, favouring speed over size.
// Throws Error (at `name`) when libpng refuses it.
std::string EncodePng(const RgbaImage& image, const std::string& name);

}  // namespace dunemill
