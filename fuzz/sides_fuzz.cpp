// Reads a prism from the bytes and holds the side count's shortcut to the
// full model: where WholePrismSides answers, and for PrismSides itself, the
// count must be BrushSides(PrismFaces(a, b, c)).
// The first byte chooses the shape:
//  - even: a prism of the exact terrain, the lower or upper one of a cell
//    (column and row 0..127), multipliers like a configuration's (x and y
//    1..128, z 1..16, either sign) and heights 1..255;
//  - odd: any triangle with corners within the world (|x|, |y|, |z| up to
//    4095), or, when the second byte is odd, within the reach of the
//    whole-number shortcut (8190), where the compiler's square may cut the
//    top; heights of one sign.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "budget/side_count.h"
#include "budget/side_count_shortcut.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next bytes, big end first (0 past the end).
  int64_t Bits(int bytes) {
    int64_t bits = 0;
    for (int i = 0; i < bytes; ++i) bits = bits << 8 | (next_ < size_ ? data_[next_++] : 0);
    return bits;
  }
  // A value in -limit..limit from two bytes.
  int64_t Signed(int64_t limit) {
    return Bits(2) % (2 * limit + 1) - limit;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

void Check(int count, int full, const char* tier, const dunemill::MapPoint (&p)[3]) {
  if (count < 0 || count == full) return;
  std::fprintf(stderr, "%s: %d sides, the full model %d: (%lld %lld %lld) (%lld %lld %lld) (%lld %lld %lld)\n",
               tier, count, full, static_cast<long long>(p[0].x), static_cast<long long>(p[0].y),
               static_cast<long long>(p[0].z), static_cast<long long>(p[1].x),
               static_cast<long long>(p[1].y), static_cast<long long>(p[1].z),
               static_cast<long long>(p[2].x), static_cast<long long>(p[2].y),
               static_cast<long long>(p[2].z));
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dunemill::MapPoint;
  Input input(data, size);
  const int64_t shape = input.Bits(1);
  MapPoint p[3];
  if (shape % 2 == 0) {
    const int64_t c = input.Bits(1) % 128, r = input.Bits(1) % 128;
    const int64_t signs = input.Bits(1);
    const int64_t xm = (1 + input.Bits(1) % 128) * (signs & 1 ? -1 : 1);
    const int64_t ym = (1 + input.Bits(1) % 128) * (signs & 2 ? -1 : 1);
    const int64_t zm = (1 + input.Bits(1) % 16) * (signs & 4 ? -1 : 1);
    int64_t h[4];
    for (int64_t& v : h) v = 1 + input.Bits(1) % 255;
    const auto at = [&](int64_t x, int64_t y, int64_t z) { return MapPoint{x * xm, y * ym, z * zm}; };
    if (shape & 2) {  // the upper prism of the cell
      p[0] = at(c + 1, r + 1, h[3]), p[1] = at(c + 1, r, h[1]), p[2] = at(c, r + 1, h[2]);
    } else {
      p[0] = at(c, r, h[0]), p[1] = at(c + 1, r, h[1]), p[2] = at(c, r + 1, h[2]);
    }
  } else {
    const int64_t reach = input.Bits(1) % 2 ? 8190 : 4095;
    const bool down = input.Bits(1) % 2;
    for (MapPoint& q : p) {
      q.x = input.Signed(reach);
      q.y = input.Signed(reach);
      q.z = (1 + input.Bits(2) % reach) * (down ? -1 : 1);
    }
  }
  // The count takes triangles that are not degenerate seen from above.
  if ((p[1].x - p[0].x) * (p[2].y - p[0].y) == (p[1].y - p[0].y) * (p[2].x - p[0].x)) return 0;

  const int full = dunemill::BrushSides(dunemill::PrismFaces(p[0], p[1], p[2]));
  Check(dunemill::side_count::WholePrismSides(p[0], p[1], p[2]), full, "WholePrismSides", p);
  Check(dunemill::PrismSides(p[0], p[1], p[2]), full, "PrismSides", p);
  return 0;
}
