#include "preview/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace dunemill {

namespace {

constexpr int32_t kPixelsPerCell = 8;
constexpr int32_t kLargestPicture = 2048;

// Where grid points land in the picture: column and row to pixel corners.
struct Frame {
  int32_t cell;
  int32_t width;   // W
  int32_t height;  // H
  bool mirrorX;    // a negative x multiplier puts column 1 at the east edge
  bool mirrorY;    // a negative y multiplier puts row 0 at the north edge

  int32_t X(int32_t column) const { return (mirrorX ? width - column : column - 1) * cell; }
  int32_t Y(int32_t row) const { return (mirrorY ? row : height - 1 - row) * cell; }
};

// The palette: 0 is transparent, then 27 shades of ground and 27 of wall,
// in a block of 64; that block again with triangle edges over it, with hint
// outlines over it, and with both. A line marks a pixel by setting one of
// the top two bits of its index.
constexpr int kLevels = 27;
constexpr double kLowest = 0.3;  // level 0: 30% of the family colour
constexpr double kStep = 0.05;
constexpr int kBases = 1 + 2 * kLevels;
constexpr int kBlock = 64;
static_assert(kBases <= kBlock, "the shades fit the lower six bits of an index");
constexpr uint8_t kEdgeMark = 1 << 6;
constexpr uint8_t kHintMark = 2 << 6;

uint8_t Scale(uint8_t channel, double factor) {
  return static_cast<uint8_t>(std::min(255L, std::lround(channel * factor)));
}

Rgba LevelColour(bool wall, int level) {
  const Rgba base = wall ? kWallColour : kGroundColour;
  const double factor = kLowest + kStep * level;
  return {Scale(base.r, factor), Scale(base.g, factor), Scale(base.b, factor), 255};
}

// The palette index of a face's colour, without lines.
uint8_t BaseIndex(bool wall, int level) {
  return static_cast<uint8_t>(1 + (wall ? kLevels : 0) + level);
}

std::vector<uint8_t> MakePalette() {
  std::vector<uint8_t> palette;
  palette.reserve(4 * 4 * kBlock);
  for (int index = 0; index < 4 * kBlock; ++index) {
    const int base = index % kBlock;
    // Entries past the shades are never used.
    Rgba colour = base == 0 || base >= kBases ? Rgba{0, 0, 0, 0}
                                              : LevelColour(base > kLevels, (base - 1) % kLevels);
    if ((index & kEdgeMark) != 0) colour = Over(kEdgeLine, colour);
    if ((index & kHintMark) != 0) colour = Over(kHintLine, colour);
    palette.insert(palette.end(), {colour.r, colour.g, colour.b, colour.a});
  }
  return palette;
}

// How lit a face is, as a shade level: 14 (the family colour) when level.
int FaceLevel(const PreviewTriangle& triangle, const PreviewScene& scene) {
  double p[3][3];
  for (size_t i = 0; i < 3; ++i) {
    const PreviewCorner& c = triangle.corners[i];
    p[i][0] = static_cast<double>(scene.xMultiplier) * c.x;
    p[i][1] = static_cast<double>(scene.yMultiplier) * c.y;
    p[i][2] = static_cast<double>(scene.zMultiplier) * c.z;
  }
  const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  double lit = 1;  // a face without area shows its family colour
  if (length > 0) {
    if (n[2] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
    // Light from the north-west, 35 degrees above the horizon: (-1, 1, 1).
    // `lit` is the face's lighting relative to a level face's: 1 when level.
    lit = (-n[0] + n[1] + n[2]) / length;
  }
  const double factor = 1.0 + 0.65 * (lit - 1.0);
  return std::clamp(static_cast<int>(std::lround((factor - kLowest) / kStep)), 0, kLevels - 1);
}

class Canvas {
 public:
  Canvas(int32_t width, int32_t height)
      : width_(width), height_(height),
        indices_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

  // Fills the pixels whose centres lie in the triangle (edges included), so
  // neighbouring triangles leave no gap between them.
  void Fill(std::array<std::pair<int64_t, int64_t>, 3> p, uint8_t index) {
    // Doubled coordinates put pixel centres on odd numbers.
    for (auto& [x, y] : p) x *= 2, y *= 2;
    const auto edge = [](std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b, int64_t x,
                         int64_t y) {
      return (b.first - a.first) * (y - a.second) - (b.second - a.second) * (x - a.first);
    };
    const int64_t area = edge(p[0], p[1], p[2].first, p[2].second);
    if (area == 0) return;
    if (area < 0) std::swap(p[1], p[2]);
    const auto [minX, maxX] = std::minmax({p[0].first, p[1].first, p[2].first});
    const auto [minY, maxY] = std::minmax({p[0].second, p[1].second, p[2].second});
    // Pixel x has its centre at 2x + 1, within minX..maxX.
    const int64_t x0 = std::max<int64_t>(0, minX / 2);
    const int64_t x1 = std::min<int64_t>(width_ - 1, maxX / 2);
    const int64_t y0 = std::max<int64_t>(0, minY / 2);
    const int64_t y1 = std::min<int64_t>(height_ - 1, maxY / 2);
    // Each edge function changes by a fixed amount from pixel to pixel.
    int64_t stepX[3], stepY[3];
    for (size_t i = 0; i < 3; ++i) {
      const auto& a = p[i];
      const auto& b = p[(i + 1) % 3];
      stepX[i] = -2 * (b.second - a.second);
      stepY[i] = 2 * (b.first - a.first);
    }
    int64_t row[3];
    for (size_t i = 0; i < 3; ++i) row[i] = edge(p[i], p[(i + 1) % 3], 2 * x0 + 1, 2 * y0 + 1);
    for (int64_t y = y0; y <= y1; ++y) {
      int64_t e[3] = {row[0], row[1], row[2]};
      uint8_t* out = indices_.data() + Index(0, y);
      for (int64_t x = x0; x <= x1; ++x) {
        out[x] = (e[0] | e[1] | e[2]) >= 0 ? index : out[x];
        for (size_t i = 0; i < 3; ++i) e[i] += stepX[i];
      }
      for (size_t i = 0; i < 3; ++i) row[i] += stepY[i];
    }
  }

  // Marks a one-pixel line (Bresenham's) between two pixel corners, both
  // included; corners on the far border of the picture fall on its last
  // pixel.
  void Line(std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b, uint8_t mark) {
    if (a.first == b.first || a.second == b.second) {
      // Hint outlines: straight runs, clipped once.
      const int64_t x0 = std::min(a.first, b.first), x1 = std::max(a.first, b.first);
      const int64_t y0 = std::min(a.second, b.second), y1 = std::max(a.second, b.second);
      if (x1 < 0 || y1 < 0) return;
      const int64_t right = std::min<int64_t>(x1, width_ - 1);
      const int64_t bottom = std::min<int64_t>(y1, height_ - 1);
      for (int64_t y = std::clamp<int64_t>(y0, 0, bottom); y <= bottom; ++y) {
        uint8_t* row = indices_.data() + Index(0, y);
        for (int64_t x = std::clamp<int64_t>(x0, 0, right); x <= right; ++x) row[x] |= mark;
      }
      return;
    }
    auto [x, y] = a;
    const int64_t dx = std::abs(b.first - x);
    const int64_t dy = -std::abs(b.second - y);
    const int64_t sx = x < b.first ? 1 : -1;
    const int64_t sy = y < b.second ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
      Mark(x, y, mark);
      if (x == b.first && y == b.second) return;
      const int64_t twice = 2 * error;
      if (twice >= dy) error += dy, x += sx;
      if (twice <= dx) error += dx, y += sy;
    }
  }

  PaletteImage Image() && { return {width_, height_, std::move(indices_), MakePalette()}; }

 private:
  size_t Index(int64_t x, int64_t y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }
  void Mark(int64_t x, int64_t y, uint8_t mark) {
    x = std::min<int64_t>(x, width_ - 1);
    y = std::min<int64_t>(y, height_ - 1);
    if (x < 0 || y < 0) return;
    indices_[Index(x, y)] |= mark;
  }

  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> indices_;  // 0, transparent, until a face covers them
};

}  // namespace

int32_t CellPixels(int32_t width, int32_t height) {
  const int32_t cells = std::max({width - 1, height - 1, 1});
  return std::clamp(kLargestPicture / cells, 1, kPixelsPerCell);
}

Rgba FaceColour(const PreviewTriangle& triangle, const PreviewScene& scene) {
  return LevelColour(triangle.wall, FaceLevel(triangle, scene));
}

Rgba Over(Rgba top, Rgba under) {
  // Alphas in 255ths; the under colour shows through what the top leaves.
  const int64_t ta = top.a * 255;
  const int64_t ua = int64_t{under.a} * (255 - top.a);
  const int64_t total = ta + ua;
  if (total == 0) return {0, 0, 0, 0};
  const auto mix = [&](uint8_t t, uint8_t u) {
    return static_cast<uint8_t>((t * ta + u * ua + total / 2) / total);
  };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b),
          static_cast<uint8_t>((total + 127) / 255)};
}

PaletteImage DrawPreview(const PreviewScene& scene) {
  const Frame frame{CellPixels(scene.width, scene.height), scene.width, scene.height,
                    scene.xMultiplier < 0, scene.yMultiplier < 0};
  Canvas canvas(std::max(1, (scene.width - 1) * frame.cell),
                std::max(1, (scene.height - 1) * frame.cell));
  const auto at = [&](int32_t column, int32_t row) {
    return std::pair<int64_t, int64_t>{frame.X(column), frame.Y(row)};
  };
  for (const PreviewTriangle& t : scene.triangles) {
    const auto& c = t.corners;
    canvas.Fill({at(c[0].x, c[0].y), at(c[1].x, c[1].y),
                 at(c[2].x, c[2].y)},
                BaseIndex(t.wall, FaceLevel(t, scene)));
  }
  if (scene.drawEdges) {
    for (const PreviewTriangle& t : scene.triangles) {
      for (size_t i = 0; i < 3; ++i) {
        const PreviewCorner& a = t.corners[i];
        const PreviewCorner& b = t.corners[(i + 1) % 3];
        canvas.Line(at(a.x, a.y), at(b.x, b.y), kEdgeMark);
      }
    }
  }
  for (const PreviewBox& box : scene.hints) {
    const auto a = at(box.c0, box.r0);
    const auto b = at(box.c1, box.r1);
    canvas.Line(a, {b.first, a.second}, kHintMark);
    canvas.Line({b.first, a.second}, b, kHintMark);
    canvas.Line(b, {a.first, b.second}, kHintMark);
    canvas.Line({a.first, b.second}, a, kHintMark);
  }
  return std::move(canvas).Image();
}

std::string EncodePreview(const PreviewScene& scene, const std::string& name) {
  return EncodePng(DrawPreview(scene), name);
}

}  // namespace dunemill
