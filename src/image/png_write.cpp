#include "image/png_write.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "common/error.h"

namespace dunemill {

namespace {

// Pictures up to this many pixels are compressed; larger ones are stored.
// Deflating a megapixel takes longer than writing a whole 127 x 127 map,
// while storing it costs a copy, so the biggest previews stay cheap at the
// price of a larger file (about 1 MB at 1008 x 1008).
constexpr size_t kLargestCompressed = 512 * 512;

// The bytes libpng writes, into room reserved up front, and what went wrong.
struct Sink {
  char* data = nullptr;
  size_t room = 0;
  size_t used = 0;
  char message[128] = {};
};

void PutBytes(png_structp png, png_bytep bytes, size_t count) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (count > sink->room - sink->used) png_error(png, "the picture outgrew its room");
  std::memcpy(sink->data + sink->used, bytes, count);
  sink->used += count;
}

void NoFlush(png_structp) {}

// Keeps libpng's message; libpng then leaves Write through its jump buffer.
void KeepError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::strncpy(sink->message, message, sizeof sink->message - 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Writes the PNG into `sink`; false with sink.message set when libpng
// fails. libpng leaves by longjmp on an error, so nothing in this frame has
// a destructor.
bool Write(const PaletteImage& picture, const png_color* colours, const png_byte* alphas,
           int entries, png_bytepp rows, int level, Sink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, KeepError, IgnoreWarning);
  if (png == nullptr) {
    std::strcpy(sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    if (sink.message[0] == '\0') std::strcpy(sink.message, "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PutBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, entries);
  png_set_tRNS(png, info, alphas, entries, nullptr);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string EncodePng(const PaletteImage& picture, const std::string& name) {
  const size_t width = static_cast<size_t>(picture.width);
  const size_t height = static_cast<size_t>(picture.height);
  const size_t entries = picture.palette.size() / 4;
  if (picture.width < 1 || picture.height < 1 || picture.indices.size() != width * height ||
      picture.palette.size() % 4 != 0 || entries < 1 || entries > 256) {
    throw Error(name, "cannot encode the picture: its pixels or palette do not match its size");
  }
  std::vector<png_color> colours(entries);
  std::vector<png_byte> alphas(entries);
  for (size_t i = 0; i < entries; ++i) {
    colours[i] = {picture.palette[4 * i], picture.palette[4 * i + 1], picture.palette[4 * i + 2]};
    alphas[i] = picture.palette[4 * i + 3];
  }
  std::vector<png_bytep> rows(height);
  for (size_t y = 0; y < height; ++y) {
    // libpng only reads the rows it is given.
    rows[y] = const_cast<png_bytep>(picture.indices.data() + y * width);
  }
  // Room for the stored worst case: every row with its filter byte, deflate's
  // five bytes a 64 KiB block, and the chunks around them.
  const size_t raw = height * (width + 1);
  std::vector<char> room(raw + 5 * (raw / 65535 + 1) + 4096 + 2 * 256 * 4);
  Sink sink;
  sink.data = room.data();
  sink.room = room.size();
  const int level = width * height <= kLargestCompressed ? 3 : 0;
  if (!Write(picture, colours.data(), alphas.data(), static_cast<int>(entries), rows.data(), level,
             sink)) {
    throw Error(name, std::string("cannot encode the picture: ") + sink.message);
  }
  return std::string(room.data(), sink.used);
}

}  // namespace dunemill
