#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace dunemill {

// Height samples indexed by column, then row. Samples sit in columns 1..W;
// column 0 and row H stay zero, so every cell (c, r) with c < W and r < H
// can read its four corners without a bounds check. Each sample takes two
// bytes, and stands for sample / unitsPerStep() height steps: whole steps
// 0..255 as exact mode reads them, 257ths of a step (0..65535) in fit mode.
class HeightGrid {
 public:
  // Units a height step in fit mode: 65535, a 16-bit sample's top, is 255
  // steps, and an 8-bit sample s is exactly s * 257.
  static constexpr int32_t kFineUnitsPerStep = 257;

  // The grid exact mode writes: sides up to kMaxSide.
  static constexpr int kSize = 128;
  static constexpr int kMaxSide = kSize - 1;
  // The largest image side fit mode takes.
  static constexpr int kMaxFitSide = 8192;

  // Room for a kMaxSide x kMaxSide image.
  HeightGrid() : HeightGrid(kMaxSide, kMaxSide) {}
  // Room for a W x H image (sides 1..kMaxFitSide), every sample zero.
  HeightGrid(int32_t width, int32_t height)
      : rows_(static_cast<size_t>(height) + 1),
        samples_((static_cast<size_t>(width) + 1) * rows_) {}

  // Where corner (c, r) sits in samples(): arrays kept per corner use the same.
  size_t Index(int32_t c, int32_t r) const {
    return static_cast<size_t>(c) * rows_ + static_cast<size_t>(r);
  }
  int32_t Column(size_t index) const { return static_cast<int32_t>(index / rows_); }
  int32_t Row(size_t index) const { return static_cast<int32_t>(index % rows_); }
  // How many places Index can give.
  size_t size() const { return samples_.size(); }
  // The largest image the grid has room for.
  int32_t width() const { return static_cast<int32_t>(samples_.size() / rows_) - 1; }
  int32_t height() const { return static_cast<int32_t>(rows_) - 1; }

  int32_t at(int32_t c, int32_t r) const { return samples_[Index(c, r)]; }
  void Set(int32_t c, int32_t r, int32_t value) {
    samples_[Index(c, r)] = static_cast<uint16_t>(value);
  }
  const uint16_t* samples() const { return samples_.data(); }
  void Swap(size_t i, size_t j) { std::swap(samples_[i], samples_[j]); }

  // How many units of a sample make a height step: 1 unless set.
  int32_t unitsPerStep() const { return unitsPerStep_; }
  void SetUnitsPerStep(int32_t units) { unitsPerStep_ = units; }

 private:
  size_t rows_;
  int32_t unitsPerStep_ = 1;
  std::vector<uint16_t> samples_;
};

// Reads W x H bytes, image row 1 first, into grid[c][k] for c, k = 1..W, 1..H.
// Bytes past W x H are ignored. Throws Error (at `name`) when the stream holds
// fewer bytes. W and H must lie in 1..kMaxFitSide and the grid have room.
void ReadHeights(std::istream& raw, const std::string& name, int32_t width, int32_t height,
                 HeightGrid& grid);

// Puts W x H samples, image row 1 first, into grid[c][k] as ReadHeights does.
// `samples` holds at least W x H values.
void SetHeights(const uint8_t* samples, int32_t width, int32_t height, HeightGrid& grid);

// Opens the RAW file by name and reads it as above; throws Error when it
// cannot be opened or is too short.
void ReadHeights(const std::string& rawFileName, int32_t width, int32_t height, HeightGrid& grid);

// Opens the RAW file by name and reads W x H 16-bit little-endian samples,
// image row 1 first; throws Error as ReadHeights does.
std::vector<uint16_t> ReadRawSamples16(const std::string& rawFileName, int32_t width,
                                       int32_t height);

// Reverses rows 0..H of columns 0..W, which puts the image's top row at row
// H-1 and the zero row 0 at row H.
void FlipRows(HeightGrid& grid, int32_t width, int32_t height);

}  // namespace dunemill
