// Writes ridged relief of any size as a 16-bit grey PNG, for timing fit mode
// on large images against other terrain meshers:
//   relief_png SIDE SEED OUT.png [SEA]
// SEA, a share of 0..1, turns the lowest samples into holes (0).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "relief.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: relief_png SIDE SEED OUT.png [SEA]\n");
    return 2;
  }
  const int side = std::atoi(argv[1]);
  const int64_t seed = std::atoll(argv[2]);
  const double sea = argc > 4 ? std::atof(argv[4]) : 0.0;
  if (side < 2 || side > 8192) {
    std::fprintf(stderr, "relief_png: SIDE must lie in 2..8192\n");
    return 2;
  }
  const std::vector<uint16_t> samples = dunemill::bench::LargeRelief(side, side, seed, sea);
  FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "relief_png: libpng failed to write %s\n", argv[3]);
    return 1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 16,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(2 * static_cast<size_t>(side));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const uint16_t v = samples[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)];
      row[2 * static_cast<size_t>(x)] = static_cast<png_byte>(v >> 8);  // big-endian
      row[2 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(v & 0xFF);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 ? 0 : 1;
}
