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

// Marks in the overlay mask.
constexpr uint8_t kEdgeMark = 1;
constexpr uint8_t kHintMark = 2;

class Canvas {
 public:
  Canvas(int32_t width, int32_t height)
      : width_(width), height_(height),
        pixels_(static_cast<size_t>(width) * static_cast<size_t>(height)),
        marks_(pixels_.size()) {}

  // Fills the pixels whose centres lie in the triangle (edges included), so
  // neighbouring triangles leave no gap between them.
  void Fill(std::array<std::pair<int64_t, int64_t>, 3> p, Rgba colour) {
    // Doubled coordinates put pixel centres on whole numbers.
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
    const int64_t x0 = std::max<int64_t>(0, minX / 2 - 1);
    const int64_t x1 = std::min<int64_t>(width_ - 1, maxX / 2);
    const int64_t y0 = std::max<int64_t>(0, minY / 2 - 1);
    const int64_t y1 = std::min<int64_t>(height_ - 1, maxY / 2);
    for (int64_t y = y0; y <= y1; ++y) {
      for (int64_t x = x0; x <= x1; ++x) {
        const int64_t cx = 2 * x + 1;
        const int64_t cy = 2 * y + 1;
        if (edge(p[0], p[1], cx, cy) < 0 || edge(p[1], p[2], cx, cy) < 0 ||
            edge(p[2], p[0], cx, cy) < 0) {
          continue;
        }
        pixels_[Index(x, y)] = colour;
      }
    }
  }

  // Marks a one-pixel line between two pixel corners; corners on the far
  // border of the picture fall on its last pixel.
  void Line(std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b, uint8_t mark) {
    const int64_t dx = b.first - a.first;
    const int64_t dy = b.second - a.second;
    const int64_t steps = std::max({std::abs(dx), std::abs(dy), int64_t{1}});
    for (int64_t i = 0; i <= steps; ++i) {
      // Rounded to the nearest pixel, halves away from a.
      const int64_t x = a.first + (2 * dx * i + (dx < 0 ? -steps : steps)) / (2 * steps);
      const int64_t y = a.second + (2 * dy * i + (dy < 0 ? -steps : steps)) / (2 * steps);
      Mark(x, y, mark);
    }
  }

  // Blends `colour` over every pixel that carries `mark`.
  void Blend(uint8_t mark, Rgba colour) {
    for (size_t i = 0; i < pixels_.size(); ++i) {
      if ((marks_[i] & mark) != 0) pixels_[i] = Over(colour, pixels_[i]);
    }
  }

  RgbaImage Image() const {
    RgbaImage image{width_, height_, std::vector<uint8_t>(pixels_.size() * 4)};
    uint8_t* out = image.pixels.data();
    for (const Rgba& p : pixels_) {
      *out++ = p.r;
      *out++ = p.g;
      *out++ = p.b;
      *out++ = p.a;
    }
    return image;
  }

 private:
  size_t Index(int64_t x, int64_t y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }
  void Mark(int64_t x, int64_t y, uint8_t mark) {
    x = std::min<int64_t>(x, width_ - 1);
    y = std::min<int64_t>(y, height_ - 1);
    if (x < 0 || y < 0) return;
    marks_[Index(x, y)] |= mark;
  }

  int32_t width_;
  int32_t height_;
  std::vector<Rgba> pixels_;  // transparent until a face covers them
  std::vector<uint8_t> marks_;
};

uint8_t Scale(uint8_t channel, double factor) {
  return static_cast<uint8_t>(std::min(255L, std::lround(channel * factor)));
}

}  // namespace

int32_t CellPixels(int32_t width, int32_t height) {
  const int32_t cells = std::max({width - 1, height - 1, 1});
  return std::clamp(kLargestPicture / cells, 1, kPixelsPerCell);
}

Rgba FaceColour(const PreviewTriangle& triangle, const PreviewScene& scene) {
  const Rgba base = triangle.wall ? kWallColour : kGroundColour;
  double p[3][3];
  for (size_t i = 0; i < 3; ++i) {
    const PreviewCorner& c = triangle.corners[i];
    p[i][0] = static_cast<double>(scene.xMultiplier) * c.column;
    p[i][1] = static_cast<double>(scene.yMultiplier) * c.row;
    p[i][2] = static_cast<double>(scene.zMultiplier) * c.height;
  }
  const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length == 0) return base;
  if (n[2] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
  // Light from the north-west, 35 degrees above the horizon: (-1, 1, 1).
  // `lit` is the face's lighting relative to a level face's: 1 when level.
  const double lit = (-n[0] + n[1] + n[2]) / length;
  const double factor = std::clamp(1.0 + 0.65 * (lit - 1.0), 0.3, 1.6);
  return {Scale(base.r, factor), Scale(base.g, factor), Scale(base.b, factor), 255};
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

RgbaImage DrawPreview(const PreviewScene& scene) {
  const Frame frame{CellPixels(scene.width, scene.height), scene.width, scene.height,
                    scene.xMultiplier < 0, scene.yMultiplier < 0};
  Canvas canvas(std::max(1, (scene.width - 1) * frame.cell),
                std::max(1, (scene.height - 1) * frame.cell));
  const auto at = [&](int32_t column, int32_t row) {
    return std::pair<int64_t, int64_t>{frame.X(column), frame.Y(row)};
  };
  for (const PreviewTriangle& t : scene.triangles) {
    const auto& c = t.corners;
    canvas.Fill({at(c[0].column, c[0].row), at(c[1].column, c[1].row),
                 at(c[2].column, c[2].row)},
                FaceColour(t, scene));
  }
  if (scene.drawEdges) {
    for (const PreviewTriangle& t : scene.triangles) {
      for (size_t i = 0; i < 3; ++i) {
        const PreviewCorner& a = t.corners[i];
        const PreviewCorner& b = t.corners[(i + 1) % 3];
        canvas.Line(at(a.column, a.row), at(b.column, b.row), kEdgeMark);
      }
    }
    canvas.Blend(kEdgeMark, kEdgeLine);
  }
  for (const PreviewBox& box : scene.hints) {
    const auto a = at(box.c0, box.r0);
    const auto b = at(box.c1, box.r1);
    canvas.Line(a, {b.first, a.second}, kHintMark);
    canvas.Line({b.first, a.second}, b, kHintMark);
    canvas.Line(b, {a.first, b.second}, kHintMark);
    canvas.Line({a.first, b.second}, a, kHintMark);
  }
  canvas.Blend(kHintMark, kHintLine);
  return canvas.Image();
}

std::string EncodePreview(const PreviewScene& scene, const std::string& name) {
  return EncodePng(DrawPreview(scene), name);
}

}  // namespace dunemill
