#include "image/height_image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/printable.h"

namespace dunemill {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The most bytes read of an image file, whatever kind of file it is (a device
// or a FIFO never ends). An 8,192 x 8,192 image of 16-bit samples is 128 MiB
// as a PGM, and a little more as a PNG of data that does not compress; the
// rest leaves room for chunks and comments.
constexpr size_t kMaxFileSize = size_t{160} << 20;

std::string SizeLimit() {
  return "an image may have at most " + std::to_string(kMaxFileSize) +
         " (160 MiB, room for 8192 x 8192 16-bit samples); is it the right file?";
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool IsPnmSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// What a file that is neither a PNG nor a binary PGM looks like, for the
// error that refuses it.
std::string DescribeOtherFormat(std::string_view bytes) {
  if (bytes.empty()) return "is empty, not a PNG or PGM image";
  struct Known {
    std::string_view signature;
    std::string_view what;
  };
  static constexpr std::array<Known, 12> kKnown = {{
      {"P2", "a plain (text) PGM, P2; save it as a binary PGM (P5) or a grey PNG"},
      {"P1", "a plain (text) PBM bitmap, P1; save it as a grey PNG or binary PGM (P5)"},
      {"P4", "a PBM bitmap, P4; save it as a grey PNG or binary PGM (P5)"},
      {"P3", "a colour PPM, P3; save the image as grey (a grey PNG or binary PGM, P5)"},
      {"P6", "a colour PPM, P6; save the image as grey (a grey PNG or binary PGM, P5)"},
      {"P7", "a PAM image, P7; save it as a grey PNG or binary PGM (P5)"},
      {"\xff\xd8\xff", "a JPEG image; save the heightmap as a grey PNG or binary PGM"},
      {"GIF8", "a GIF image; save the heightmap as a grey PNG or binary PGM"},
      {"BM", "a BMP image; save the heightmap as a grey PNG or binary PGM"},
      {std::string_view("II*\0", 4), "a TIFF image; save the heightmap as a grey PNG or binary PGM"},
      {std::string_view("MM\0*", 4), "a TIFF image; save the heightmap as a grey PNG or binary PGM"},
      {"RIFF", "a RIFF file (WebP, WAV, ...); save the heightmap as a grey PNG or binary PGM"},
  }};
  for (const Known& known : kKnown) {
    if (StartsWith(bytes, known.signature)) return "is " + std::string(known.what);
  }
  if (StartsWith(bytes, "P5")) {
    return "is not a valid PGM: \"P5\" is not followed by a blank or a comment";
  }
  std::ostringstream text;
  text << "is not a PNG or PGM image: it starts with the bytes";
  const size_t shown = std::min<size_t>(bytes.size(), 8);
  for (size_t i = 0; i < shown; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text << ' ' << kHex[byte >> 4] << kHex[byte & 15];
  }
  return text.str();
}

// What libpng's progressive reader hands over, and what the reading asks of
// it. Plain data only: libpng leaves the callbacks by longjmp on an error.
struct PngProgress {
  // From the header, once libpng has read up to the image data.
  bool haveHeader = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colourType = 0;
  bool transparent = false;  // a tRNS chunk
  // Where the rows go, rowCount rows of rowBytes; null when only the header
  // is wanted.
  unsigned char* rows = nullptr;
  size_t rowBytes = 0;
  png_uint_32 rowCount = 0;
  int lastPass = 0;       // the last interlace pass that holds pixels
  bool haveRows = false;  // the last row of the last pass is in
  char message[200] = "";
};

PngProgress& ProgressOf(png_structp png) {
  return *static_cast<PngProgress*>(png_get_progressive_ptr(png));
}

void OnPngError(png_structp png, png_const_charp message) {
  PngProgress& progress = *static_cast<PngProgress*>(png_get_error_ptr(png));
  std::snprintf(progress.message, sizeof progress.message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Adam7 passes start at these columns and rows; a pass holds pixels when the
// image reaches past its start.
constexpr png_uint_32 kPassColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr png_uint_32 kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};

void OnPngHeader(png_structp png, png_infop info) {
  PngProgress& progress = ProgressOf(png);
  int interlace = 0;
  png_get_IHDR(png, info, &progress.width, &progress.height, &progress.bitDepth,
               &progress.colourType, &interlace, nullptr, nullptr);
  progress.transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  progress.haveHeader = true;
  if (progress.rows == nullptr || progress.colourType != PNG_COLOR_TYPE_GRAY ||
      progress.transparent) {
    png_process_data_pause(png, 0);
    return;
  }
  // No other transformation: samples are heights, passed through as stored
  // (never gamma-converted), 1, 2 and 4 bits widened to 8 by repeating them.
  if (progress.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (progress.height != progress.rowCount) png_error(png, "the image's height changed");
  if (interlace != PNG_INTERLACE_NONE) {
    png_set_interlace_handling(png);
    for (int pass = 0; pass < 7; ++pass) {
      if (progress.width > kPassColumn[pass] && progress.height > kPassRow[pass]) {
        progress.lastPass = pass;
      }
    }
  }
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != progress.rowBytes) png_error(png, "the image's width changed");
}

// With interlacing, every pass hands over every row (null where the pass
// adds nothing), so the image is complete at the last row of the last pass.
void OnPngRow(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  PngProgress& progress = ProgressOf(png);
  if (number >= progress.rowCount || progress.haveRows) return;
  png_progressive_combine_row(png, progress.rows + number * progress.rowBytes, row);
  // What follows the last row (surplus image data, the end chunks) is not
  // read past the piece at hand (FeedPng): a small file may inflate to
  // gigabytes past its rows.
  if (pass == progress.lastPass && number + 1 == progress.rowCount) progress.haveRows = true;
}

// Feeds the PNG to libpng's progressive reader, a piece at a time, until
// `progress` has the header (no rows wanted) or the rows, or the bytes run
// out. Once the rows are in, libpng inflates no more of the piece than one
// row's worth: it takes more data as a surplus and skips it. Returns false
// with progress.message set when libpng reports an error.
bool FeedPng(png_structp png, png_infop info, const std::string& bytes, PngProgress& progress) {
  constexpr size_t kPiece = 64 << 10;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  auto* data = reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data()));
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    png_process_data(png, info, data + at, std::min(kPiece, bytes.size() - at));
    if (progress.rows == nullptr ? progress.haveHeader : progress.haveRows) break;
  }
  return true;
}

// Reads a PNG held in memory with libpng's progressive reader; frees its
// state however the reading ends.
class PngReader {
 public:
  // Reads the header and, when `rows` is given, the samples into it:
  // `rowCount` rows of `rowBytes` each.
  PngReader(const std::string& bytes, unsigned char* rows, size_t rowBytes, png_uint_32 rowCount) {
    progress_.rows = rows;
    progress_.rowBytes = rowBytes;
    progress_.rowCount = rowCount;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &progress_, OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) throw std::bad_alloc();
    png_set_progressive_read_fn(png_, &progress_, OnPngHeader, OnPngRow, nullptr);
    ok_ = FeedPng(png_, info_, bytes, progress_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // libpng found no fault.
  bool ok() const { return ok_; }
  const PngProgress& progress() const { return progress_; }
  std::string message() const { return progress_.message; }

 private:
  PngProgress progress_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool ok_ = false;
};

// What a PNG that is not plain grey holds, from its header's colour type.
std::string DescribeColourType(int colourType) {
  switch (colourType) {
    case 2: return "an RGB colour PNG";
    case 3: return "a palette (indexed colour) PNG";
    case 4: return "a grey PNG with an alpha channel";
    case 6: return "an RGBA colour PNG";
    default: return "a grey PNG with a transparent colour (tRNS)";
  }
}

// Reads one PGM header number after blanks and comments; `at` moves past it.
int64_t ReadPgmNumber(std::string_view bytes, size_t& at, const std::string& name,
                      const char* what) {
  while (at < bytes.size()) {
    if (IsPnmSpace(bytes[at])) {
      ++at;
    } else if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
    } else {
      break;
    }
  }
  const size_t start = at;
  int64_t value = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    value = value * 10 + (bytes[at] - '0');
    if (value > std::numeric_limits<int32_t>::max()) {
      throw Error(name, std::string("PGM header: the ") + what + " is larger than 2147483647");
    }
    ++at;
  }
  if (at == start) {
    throw Error(name, std::string("PGM header: the ") + what +
                          (at < bytes.size() ? " is not a number" : " is missing (the file ends)"));
  }
  return value;
}

}  // namespace

uint8_t ScaleSample(uint32_t sample, uint32_t maxval) {
  if (sample == 0) return 0;
  if (maxval == 255) return static_cast<uint8_t>(sample);
  const uint64_t scaled = (uint64_t{sample} * 510 + maxval) / (uint64_t{maxval} * 2);
  return static_cast<uint8_t>(std::clamp<uint64_t>(scaled, 1, 255));
}

uint16_t FineSample(uint32_t sample, uint32_t maxval) {
  if (sample == 0) return 0;
  if (maxval == 65535) return static_cast<uint16_t>(sample);
  const uint64_t scaled = (uint64_t{sample} * 131070 + maxval) / (uint64_t{maxval} * 2);
  return static_cast<uint16_t>(std::clamp<uint64_t>(scaled, 1, 65535));
}

HeightImage::HeightImage(std::string bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)) {
  const std::string_view view(bytes_);
  if (StartsWith(view, kPngSignature)) {
    format_ = Format::kPng;
    const PngReader reader(bytes_, nullptr, 0, 0);
    const PngProgress& header = reader.progress();
    if (!reader.ok()) throw Error(name_, "is not a readable PNG: " + reader.message());
    if (!header.haveHeader) {
      throw Error(name_, "is not a readable PNG: the file ends before its image data");
    }
    if (header.colourType != PNG_COLOR_TYPE_GRAY || header.transparent) {
      throw Error(name_, "is " + DescribeColourType(header.colourType) +
                             "; save the heightmap as grey without alpha (8 or 16 bit)");
    }
    if (header.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        header.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      throw Error(name_, "is not a readable PNG: its size is out of range");
    }
    width_ = static_cast<int32_t>(header.width);
    height_ = static_cast<int32_t>(header.height);
    maxval_ = header.bitDepth == 16 ? 65535 : 255;
    return;
  }
  if (view.size() < 3 || !StartsWith(view, "P5") || !(IsPnmSpace(view[2]) || view[2] == '#')) {
    throw Error(name_, DescribeOtherFormat(view));
  }
  format_ = Format::kPgm;
  size_t at = 2;
  width_ = static_cast<int32_t>(ReadPgmNumber(view, at, name_, "width"));
  height_ = static_cast<int32_t>(ReadPgmNumber(view, at, name_, "height"));
  const int64_t maxval = ReadPgmNumber(view, at, name_, "maxval");
  if (maxval < 1 || maxval > 65535) {
    throw Error(name_, "PGM header: the maxval " + std::to_string(maxval) + " is outside 1..65535");
  }
  maxval_ = static_cast<uint32_t>(maxval);
  // One blank ends the header, or as netpbm reads it, a comment up to its
  // line end; the samples follow.
  if (at < view.size() && view[at] == '#') {
    while (at < view.size() && view[at] != '\n' && view[at] != '\r') ++at;
  }
  if (at >= view.size() || !IsPnmSpace(view[at])) {
    throw Error(name_, "PGM header: no blank after the maxval (the file ends or the header is "
                       "malformed)");
  }
  dataStart_ = at + 1;
}

HeightImage HeightImage::FromFile(const std::string& path) {
  const std::string name = Printable(path);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Error(name, "is a directory, not an image");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(name, std::string("cannot open image: ") + std::strerror(errno));
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileSize) {
    throw Error(name, "is " + std::to_string(size) + " bytes; " + SizeLimit());
  }
  try {
    std::string bytes;
    if (!ec) bytes.reserve(static_cast<size_t>(size));
    std::array<char, 64 << 10> piece;
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
      bytes.append(piece.data(), static_cast<size_t>(in.gcount()));
      if (bytes.size() > kMaxFileSize) {
        throw Error(name, "holds more than " + std::to_string(kMaxFileSize) + " bytes; " +
                              SizeLimit());
      }
    }
    if (in.bad()) throw Error(name, "read failed");
    return HeightImage(std::move(bytes), name);
  } catch (const std::bad_alloc&) {
    throw Error(name, "out of memory");
  }
}

std::vector<uint8_t> HeightImage::Heights() const {
  const std::vector<uint16_t> samples = Samples();
  std::vector<uint8_t> heights(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) heights[i] = ScaleSample(samples[i], maxval_);
  return heights;
}

std::vector<uint16_t> HeightImage::Samples() const {
  return format_ == Format::kPng ? PngSamples() : PgmSamples();
}

std::vector<uint16_t> HeightImage::PngSamples() const {
  const auto count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  const size_t sampleBytes = maxval_ == 255 ? 1 : 2;
  // Decoded into the samples' own bytes: 8-bit samples into the first half,
  // 16-bit ones as they come (most significant byte first).
  std::vector<uint16_t> samples(count);
  auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
  const PngReader reader(bytes_, bytes, static_cast<size_t>(width_) * sampleBytes,
                         static_cast<png_uint_32>(height_));
  if (!reader.ok()) throw Error(name_, "cannot read the PNG's samples: " + reader.message());
  if (!reader.progress().haveRows) {
    throw Error(name_, "cannot read the PNG's samples: the file ends before its last row");
  }
  if (sampleBytes == 1) {
    // From the last, so that no byte is overwritten before it is read.
    for (size_t i = count; i-- > 0;) samples[i] = bytes[i];
  } else {
    for (size_t i = 0; i < count; ++i) {
      samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
  }
  return samples;
}

std::vector<uint16_t> HeightImage::PgmSamples() const {
  const size_t bytesPerSample = maxval_ > 255 ? 2 : 1;
  const auto count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  const size_t available = bytes_.size() - std::min(bytes_.size(), dataStart_);
  if (available / bytesPerSample < count) {
    throw Error(name_, "holds " + std::to_string(available) + " bytes of samples, but a " +
                           std::to_string(width_) + " x " + std::to_string(height_) +
                           " PGM of maxval " + std::to_string(maxval_) + " needs " +
                           std::to_string(count * bytesPerSample));
  }
  std::vector<uint16_t> samples(count);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data()) + dataStart_;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sample = bytesPerSample == 1
                                ? data[i]
                                : static_cast<uint32_t>(data[2 * i] << 8 | data[2 * i + 1]);
    if (sample > maxval_) {
      throw Error(name_, "sample " + std::to_string(sample) + " (row " +
                             std::to_string(i / static_cast<size_t>(width_) + 1) + ", column " +
                             std::to_string(i % static_cast<size_t>(width_) + 1) +
                             ") is above the maxval " + std::to_string(maxval_));
    }
    samples[i] = static_cast<uint16_t>(sample);
  }
  return samples;
}

}  // namespace dunemill
