/*
 * Loads headerless RAW heightmaps, either straight into a HeightGrid or as a plain list of 16-bit
 * samples. Both readers that take a file name go through one helper, which turns a failed open or
 * allocation into an Error at that name. The 8-bit path buffers the whole image before storing any
 * of it, so a short file leaves the grid unchanged. Flipping the rows is a separate step, for
 * after the samples are in.
 */
#include "heightfield/height_grid.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <new>
#include <utility>
#include <vector>

#include "common/error.h"

namespace dunemill {

void ReadHeights(std::istream& raw, const std::string& name, int32_t width, int32_t height,
                 HeightGrid& grid) {
  // HeightGrid::Set does no bounds check, so the size must be settled here.
  if (width < 1 || width > grid.width() || height < 1 || height > grid.height()) {
    throw Error(name, "a " + std::to_string(width) + " x " + std::to_string(height) +
                          " image does not fit the grid (" + std::to_string(grid.width()) +
                          " x " + std::to_string(grid.height()) + ")");
  }
  const auto needed = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<unsigned char> bytes(needed);
  raw.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(needed));
  const auto got = static_cast<size_t>(raw.gcount());
  // Tested before the count: a stream that merely ends early sets eofbit and failbit, not badbit.
  if (raw.bad()) throw Error(name, "read failed");
  if (got < needed) {
    throw Error(name, "holds " + std::to_string(got) + " bytes, but a " + std::to_string(width) +
                          " x " + std::to_string(height) + " image needs " +
                          std::to_string(needed));
  }
  SetHeights(bytes.data(), width, height, grid);
}

void SetHeights(const uint8_t* samples, int32_t width, int32_t height, HeightGrid& grid) {
  // Samples run along rows while the grid stores columns: at width 3, samples[3] lands in (1, 2).
  // Starting at 1 leaves column 0 and row 0 untouched.
  size_t next = 0;
  for (int k = 1; k <= height; ++k) {
    for (int c = 1; c <= width; ++c) grid.Set(c, k, samples[next++]);
  }
}

namespace {

// Opens the RAW file and hands it to `read`; throws Error when it cannot be
// opened, and for a failed allocation.
template <class Read>
void ReadRawFile(const std::string& rawFileName, Read&& read) {
  // With an error code the check does not throw; if it fails, the open below reports the problem.
  std::error_code ec;
  if (std::filesystem::is_directory(rawFileName, ec)) {
    throw Error(rawFileName, "is a directory, not a RAW image");
  }
  try {
    std::ifstream raw(rawFileName, std::ios::binary);
    if (!raw) {
      throw Error(rawFileName, std::string("cannot open RAW image: ") + std::strerror(errno));
    }
    read(raw);
  } catch (const std::bad_alloc&) {
    throw Error(rawFileName, "out of memory");
  }
}

}  // namespace

void ReadHeights(const std::string& rawFileName, int32_t width, int32_t height, HeightGrid& grid) {
  ReadRawFile(rawFileName,
              [&](std::istream& raw) { ReadHeights(raw, rawFileName, width, height, grid); });
}

std::vector<uint16_t> ReadRawSamples16(const std::string& rawFileName, int32_t width,
                                       int32_t height) {
  const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint16_t> samples;
  ReadRawFile(rawFileName, [&](std::istream& raw) {
    // Sized inside the callback, so a failed allocation is caught by ReadRawFile.
    samples.resize(count);
    raw.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(2 * count));
    const auto got = static_cast<size_t>(raw.gcount());
    if (raw.bad()) throw Error(rawFileName, "read failed");
    if (got < 2 * count) {
      throw Error(rawFileName, "holds " + std::to_string(got) + " bytes, but a " +
                                   std::to_string(width) + " x " + std::to_string(height) +
                                   " image of 16-bit samples needs " + std::to_string(2 * count));
    }
  });
  // Little-endian whatever the machine.
  for (uint16_t& sample : samples) {
    // File bytes 34 12 (hex) become 0x1234 on any machine.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&sample);
    sample = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  }
  return samples;
}

void FlipRows(HeightGrid& grid, int32_t width, int32_t height) {
  // A column at a time, as the samples lie.
  for (int c = 0; c <= width; ++c) {
    // Stops at the middle: with height 4, rows 0 and 4 swap, then 1 and 3, and row 2 stays.
    for (int r = 0, s = height; r < s; ++r, --s) grid.Swap(grid.Index(c, r), grid.Index(c, s));
  }
}

}  // namespace dunemill
