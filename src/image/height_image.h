#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dunemill {

// A grey heightmap image, PNG or binary PGM, told apart by the file's own
// signature. Its size is known once the header is read; its samples are
// decoded on request, so a caller can check the size first.
class HeightImage {
 public:
  // Reads the header of the image held in `bytes`; `name` is the file's name
  // for messages. Throws Error (at `name`) when the bytes are not a grey PNG
  // or a binary PGM, saying what they are instead.
  HeightImage(std::string bytes, std::string name);

  // Reads the file at `path` and its header as above; throws Error when it
  // cannot be read or is not a grey PNG or PGM.
  static HeightImage FromFile(const std::string& path);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // The samples as heights 0..255, top row first, row after row. Deeper
  // samples are scaled to 255 and rounded, but 0 stays 0 (a hole) and any
  // other sample gives at least 1. Throws Error when the data is damaged or
  // short, or a PGM sample exceeds the maxval.
  std::vector<uint8_t> Heights() const;

  // The samples as the file holds them, 0..maxval(), in the same order;
  // throws as Heights does.
  std::vector<uint16_t> Samples() const;
  uint32_t maxval() const { return maxval_; }

  // Lets go of the file's bytes, which Samples and Heights read: for a large
  // image once its samples are out.
  void DropFile() { std::string().swap(bytes_); }

 private:
  enum class Format { kPng, kPgm };

  std::vector<uint16_t> PngSamples() const;
  std::vector<uint16_t> PgmSamples() const;

  std::string bytes_;
  std::string name_;
  Format format_ = Format::kPng;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t maxval_ = 255;  // the largest sample: 255 or 65535 for PNG, the header's for PGM
  size_t dataStart_ = 0;   // PGM: where the samples begin
};

// Scales a sample of 0..maxval to 0..255, rounding halves up; 0 stays 0 and
// any other sample gives at least 1.
uint8_t ScaleSample(uint32_t sample, uint32_t maxval);

// Scales a sample of 0..maxval to 0..65535 in the same way: an 8-bit sample
// s gives s * 257 exactly, a 16-bit one itself.
uint16_t FineSample(uint32_t sample, uint32_t maxval);

}  // namespace dunemill
