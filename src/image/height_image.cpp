#include "image/height_image.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace dunemill {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// A file this large is no heightmap of at most 127 x 127 samples.
constexpr std::uintmax_t kMaxFileSize = std::uintmax_t{64} << 20;

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool IsPnmSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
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
  if (StartsWith(bytes, "P5")) return "is not a valid PGM: \"P5\" is not followed by a blank";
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

// The PNG without its colour-space chunks (gAMA, sRGB, iCCP, cHRM). Heights
// are samples, not light: with those chunks libpng's simplified reader would
// convert the samples between gamma curves. Without them it assumes the
// curve of the output format and passes every sample through unchanged.
std::string WithoutColourSpace(std::string_view png) {
  static constexpr std::array<std::string_view, 4> kDropped = {"gAMA", "sRGB", "iCCP", "cHRM"};
  std::string kept(png.substr(0, kPngSignature.size()));
  size_t at = kPngSignature.size();
  while (at + 12 <= png.size()) {
    const size_t length = BigEndian32(png, at);
    if (length > png.size() - at - 12) break;  // a short chunk: libpng reports it
    const std::string_view type = png.substr(at + 4, 4);
    const bool dropped = std::find(kDropped.begin(), kDropped.end(), type) != kDropped.end();
    if (!dropped) kept.append(png.substr(at, length + 12));
    at += length + 12;
  }
  kept.append(png.substr(at));
  return kept;
}

// Frees libpng's read state however the reading ends.
class PngReader {
 public:
  explicit PngReader(const std::string& bytes) {
    image_.version = PNG_IMAGE_VERSION;
    ok_ = png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size()) != 0;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool ok() const { return ok_; }
  png_image& image() { return image_; }
  std::string message() const { return image_.message; }

 private:
  png_image image_{};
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

HeightImage::HeightImage(std::string bytes, std::string name)
    : bytes_(std::move(bytes)), name_(std::move(name)) {
  const std::string_view view(bytes_);
  if (StartsWith(view, kPngSignature)) {
    format_ = Format::kPng;
    bytes_ = WithoutColourSpace(view);
    PngReader reader(bytes_);
    if (!reader.ok()) throw Error(name_, "is not a readable PNG: " + reader.message());
    const png_image& image = reader.image();
    if ((image.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA |
                         PNG_FORMAT_FLAG_COLORMAP)) != 0) {
      // libpng has checked the header, so its colour type byte is there.
      const int colourType = static_cast<unsigned char>(bytes_[25]);
      throw Error(name_, "is " + DescribeColourType(colourType) +
                             "; save the heightmap as grey without alpha (8 or 16 bit)");
    }
    if (image.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        image.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
      throw Error(name_, "is not a readable PNG: its size is out of range");
    }
    width_ = static_cast<int32_t>(image.width);
    height_ = static_cast<int32_t>(image.height);
    maxval_ = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0 ? 65535 : 255;
    return;
  }
  if (view.size() < 3 || !StartsWith(view, "P5") || !IsPnmSpace(view[2])) {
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
  // Exactly one blank ends the header; the samples follow.
  if (at >= view.size() || !IsPnmSpace(view[at])) {
    throw Error(name_, "PGM header: no blank after the maxval (the file ends or the header is "
                       "malformed)");
  }
  dataStart_ = at + 1;
}

HeightImage HeightImage::FromFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw Error(path, "is a directory, not an image");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path, std::string("cannot open image: ") + std::strerror(errno));
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileSize) {
    throw Error(path, "is " + std::to_string(size) +
                          " bytes, far more than a heightmap of at most 127 x 127 samples; "
                          "is it the right file?");
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(path, "read failed");
  return HeightImage(std::move(bytes), path);
}

std::vector<uint8_t> HeightImage::Heights() const {
  return format_ == Format::kPng ? PngHeights() : PgmHeights();
}

std::vector<uint8_t> HeightImage::PngHeights() const {
  PngReader reader(bytes_);
  if (!reader.ok()) throw Error(name_, "is not a readable PNG: " + reader.message());
  png_image& image = reader.image();
  const auto count = static_cast<size_t>(image.width) * image.height;
  std::vector<uint8_t> heights(count);
  if (maxval_ == 255) {
    image.format = PNG_FORMAT_GRAY;
    if (png_image_finish_read(&image, nullptr, heights.data(), 0, nullptr) == 0) {
      throw Error(name_, "cannot read the PNG's samples: " + reader.message());
    }
    return heights;
  }
  std::vector<uint16_t> samples(count);
  image.format = PNG_FORMAT_LINEAR_Y;
  if (png_image_finish_read(&image, nullptr, samples.data(), 0, nullptr) == 0) {
    throw Error(name_, "cannot read the PNG's samples: " + reader.message());
  }
  std::transform(samples.begin(), samples.end(), heights.begin(),
                 [](uint16_t sample) { return ScaleSample(sample, 65535); });
  return heights;
}

std::vector<uint8_t> HeightImage::PgmHeights() const {
  const size_t bytesPerSample = maxval_ > 255 ? 2 : 1;
  const auto count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  const size_t available = bytes_.size() - std::min(bytes_.size(), dataStart_);
  if (available / bytesPerSample < count) {
    throw Error(name_, "holds " + std::to_string(available) + " bytes of samples, but a " +
                           std::to_string(width_) + " x " + std::to_string(height_) +
                           " PGM of maxval " + std::to_string(maxval_) + " needs " +
                           std::to_string(count * bytesPerSample));
  }
  std::vector<uint8_t> heights(count);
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
    heights[i] = ScaleSample(sample, maxval_);
  }
  return heights;
}

}  // namespace dunemill
