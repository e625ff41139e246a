#pragma once

// Makes PNG fixtures and decodes written pictures with libpng, for tests.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dunemill::testing {

// An 8-bit RGBA picture, not premultiplied: 4 bytes a pixel, top row first.
struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// A PNG of `samples` (row after row, top first) in the given libpng format:
// PNG_FORMAT_GRAY and PNG_FORMAT_RGB take bytes, PNG_FORMAT_LINEAR_Y 16-bit
// values.
inline std::string MakePng(int width, int height, uint32_t format,
                           const std::vector<uint16_t>& samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = format;
  std::vector<uint8_t> bytes(samples.begin(), samples.end());
  const bool linear = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  const void* data = linear ? static_cast<const void*>(samples.data()) : bytes.data();
  EXPECT_EQ(samples.size(), PNG_IMAGE_SIZE(image) / (linear ? 2 : 1));
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, data, 0, nullptr), 0);
  std::string png(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, data, 0, nullptr), 0)
      << image.message;
  png.resize(size);
  return png;
}

// The PNG with one more chunk right after its header chunk.
inline std::string WithChunk(const std::string& png, const std::string& type,
                             const std::string& data) {
  const auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (const char ch : bytes) {
      crc ^= static_cast<unsigned char>(ch);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  const auto bigEndian = [](uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    return bytes;
  };
  const size_t afterHeader = 8 + 4 + 4 + 13 + 4;
  const std::string chunk = bigEndian(static_cast<uint32_t>(data.size())) + type + data +
                            bigEndian(crc32(type + data));
  return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// Decodes PNG bytes to RGBA; an empty picture when libpng refuses them.
inline RgbaImage DecodePng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  RgbaImage picture{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height),
                    std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) return {};
  return picture;
}

}  // namespace dunemill::testing
