#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace dunemill {

// Height samples indexed by column, then row. Samples sit in columns 1..W;
// column 0 and row H stay zero, so every cell (c, r) with c < W and r < H
// can read its four corners without a bounds check.
struct HeightGrid {
  static constexpr int kSize = 128;
  // The largest image side: column 0 is unused and row H must fit.
  static constexpr int kMaxSide = kSize - 1;

  std::array<int32_t, kSize * kSize> samples{};

  int32_t& at(int c, int r) { return samples[static_cast<size_t>(c * kSize + r)]; }
  int32_t at(int c, int r) const { return samples[static_cast<size_t>(c * kSize + r)]; }
};

// Reads W x H bytes, image row 1 first, into grid[c][k] for c, k = 1..W, 1..H.
// Bytes past W x H are ignored. Throws Error (at `name`) when the stream holds
// fewer bytes. W and H must lie in 1..kMaxSide.
void ReadHeights(std::istream& raw, const std::string& name, int32_t width, int32_t height,
                 HeightGrid& grid);

// Puts W x H samples, image row 1 first, into grid[c][k] as ReadHeights does.
// `samples` holds at least W x H values.
void SetHeights(const uint8_t* samples, int32_t width, int32_t height, HeightGrid& grid);

// Opens the RAW file by name and reads it as above; throws Error when it
// cannot be opened or is too short.
void ReadHeights(const std::string& rawFileName, int32_t width, int32_t height, HeightGrid& grid);

// Reverses rows 0..H of columns 0..W, which puts the image's top row at row
// H-1 and the zero row 0 at row H.
void FlipRows(HeightGrid& grid, int32_t width, int32_t height);

}  // namespace dunemill
