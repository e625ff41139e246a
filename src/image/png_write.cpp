#include "image/png_write.h"

#include <png.h>

#include <memory>

#include "common/error.h"

namespace dunemill {

std::string EncodePng(const PaletteImage& picture, const std::string& name) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(picture.palette.size() / 4);
  // Speed first: the picture must cost little next to the map.
  image.flags = PNG_IMAGE_FLAG_FAST;
  if (picture.indices.size() != PNG_IMAGE_SIZE(image) || picture.palette.size() % 4 != 0 ||
      image.colormap_entries < 1 || image.colormap_entries > 256) {
    throw Error(name, "cannot encode the picture: its pixels or palette do not match its size");
  }
  // The largest PNG this picture can give, so one pass suffices.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  if (png_image_write_to_memory(&image, buffer.get(), &size, 0, picture.indices.data(), 0,
                                picture.palette.data()) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw Error(name, "cannot encode the picture: " + message);
  }
  return std::string(buffer.get(), size);
}

}  // namespace dunemill
