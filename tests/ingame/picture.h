#pragma once

// RGB pictures: what the client's screenshots hold, read and written as PNG
// with libpng.
#include <cstdint>
#include <string>
#include <vector>

namespace dunemill::ingame {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, top row first

  const uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x))]; }
};

// Reads a PNG of any format as 8-bit RGB; throws std::runtime_error with
// libpng's message when it cannot.
Picture ReadPng(const std::string& path);

// Writes the picture as an 8-bit RGB PNG; throws std::runtime_error when it
// cannot.
void WritePng(const std::string& path, const Picture& picture);

}  // namespace dunemill::ingame
