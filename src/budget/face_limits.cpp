#include "budget/face_limits.h"

#include "budget/budget.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

namespace dunemill {

namespace {

// Below SteepestTop(kSingleSnapSlack) (222.49): a normal component at most
// this many times the larger of the other two is surely not snapped.
constexpr double kClearlyOffAxis = 222;

}  // namespace

double SteepestTop(double slack) {
  const double near = 1 - kNormalEpsilon * slack;
  return std::sqrt(1 / (1 - near * near) - 1);
}

bool SnapsUpright(const std::array<MapPoint, 3>& face, double slack) {
  const double ux = static_cast<double>(face[0].x - face[1].x);
  const double uy = static_cast<double>(face[0].y - face[1].y);
  const double uz = static_cast<double>(face[0].z - face[1].z);
  const double vx = static_cast<double>(face[2].x - face[1].x);
  const double vy = static_cast<double>(face[2].y - face[1].y);
  const double vz = static_cast<double>(face[2].z - face[1].z);
  const double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
  // Only x and y: a top snapped level still closes the prism.
  for (int i = 0; i < 2; ++i) {
    const double other = std::max(std::abs(n[(i + 1) % 3]), std::abs(n[(i + 2) % 3]));
    if (other == 0) continue;  // on the axis already
    // A component within kNormalEpsilon of the whole length is more than
    // SteepestTop() times each other one: most planes are ruled out here.
    if (std::abs(n[i]) <= kClearlyOffAxis * other) continue;
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (std::abs(n[i]) / length > 1 - kNormalEpsilon * slack) return true;
  }
  return false;
}

namespace {

// The first side of the prism under a, b, c (0 for the one under a-b, and so
// on) that snaps upright, or -1.
int SnappedSide(MapPoint a, MapPoint b, MapPoint c, double slack) {
  const MapPoint ground[3] = {{a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0}};
  const MapPoint top[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (SnapsUpright({ground[i], top[i], ground[j]}, slack)) return i;
  }
  return -1;
}

}  // namespace

FaceSnap PrismFaceSnap(MapPoint a, MapPoint b, MapPoint c, double slack) {
  if (SnapsUpright({a, b, c}, slack)) return FaceSnap::kSteepTop;
  return SnappedSide(a, b, c, slack) >= 0 ? FaceSnap::kStretchedCell : FaceSnap::kNone;
}

namespace {

constexpr double kSubdivideSize = 240;
constexpr double kSubdivideCut = kSubdivideSize - 16;
// More strips than a face in the world of ±32,768 units has at any scale
// that fits its cut.
constexpr int64_t kMostStrips = 1 << 12;

// The pieces a span of `extent` texels is cut into along one axis: a cut
// 224 past the low end while the rest is wider than 240.
int64_t PiecesAlong(double extent) {
  // Held to 10^11 texels (and NaN or infinity of an absurd scale with it),
  // so that a product of two counts fits: no face in any world is wider.
  if (!(extent <= 1e11)) extent = 1e11;
  return extent <= kSubdivideSize
             ? 1
             : 1 + static_cast<int64_t>(std::ceil((extent - kSubdivideSize) / kSubdivideCut));
}

// A face's corners on its two texture axes, in texels.
struct Flat {
  double u, v;
};

// The lowest and highest v of the convex polygon t between u = from and u = to.
std::pair<double, double> SpanOfStrip(std::span<const Flat> t, double from, double to) {
  double low = INFINITY, high = -INFINITY;
  const auto take = [&](double v) { low = std::min(low, v), high = std::max(high, v); };
  for (size_t i = 0; i < t.size(); ++i) {
    const Flat& p = t[i];
    const Flat& q = t[(i + 1) % t.size()];
    if (p.u >= from && p.u <= to) take(p.v);
    for (const double at : {from, to}) {
      if ((p.u < at && q.u > at) || (p.u > at && q.u < at)) {
        take(p.v + (q.v - p.v) * (at - p.u) / (q.u - p.u));
      }
    }
  }
  return {low, high};
}

// The cuts of the convex polygon `corners` (map units) whose plane has the
// normal's absolute components nx, ny, nz.
int64_t PolygonCuts(std::span<const MapPoint> corners, double nx, double ny, double nz,
                    double scale) {
  // The nearest axial plane, z first on a tie, then x, then y.
  const int first = nz >= nx && nz >= ny ? 0 : nx >= ny ? 1 : 0;
  const int second = nz >= nx && nz >= ny ? 1 : 2;
  const double texels = 1 / scale;
  std::array<Flat, 4> flat{};
  double low = INFINITY, high = -INFINITY, bottom = INFINITY, top = -INFINITY;
  for (size_t i = 0; i < corners.size(); ++i) {
    const int64_t along[3] = {corners[i].x, corners[i].y, corners[i].z};
    flat[i] = {texels * static_cast<double>(along[first]),
               texels * static_cast<double>(along[second])};
    low = std::min(low, flat[i].u), high = std::max(high, flat[i].u);
    bottom = std::min(bottom, flat[i].v), top = std::max(top, flat[i].v);
  }
  // Most faces need no cut: the whole face within 240 texels on both axes.
  if (high - low <= kSubdivideSize && top - bottom <= kSubdivideSize) return 0;
  const int64_t strips = PiecesAlong(high - low);
  // A face far past the world (which the summary warns of) is counted as
  // the box around it, strip by strip without looking.
  if (strips > kMostStrips) return strips * PiecesAlong(top - bottom) - 1;
  const std::span<const Flat> t(flat.data(), corners.size());
  int64_t pieces = 0;
  for (int64_t k = 0; k < strips; ++k) {
    const double from = low + kSubdivideCut * static_cast<double>(k);
    const double to = k + 1 == strips ? high : from + kSubdivideCut;
    const auto [least, most] = SpanOfStrip(t, from, to);
    pieces += PiecesAlong(most - least);
  }
  return pieces - 1;
}

}  // namespace

// The compiler cuts the face into strips along the first axis (every 224
// texels from its low end, the last at most 240 wide), then each strip along
// the second from the strip's own low end: no piece of a strip is wider than
// the strip, so the first axis never cuts again.
int64_t SubdivisionCuts(MapPoint a, MapPoint b, MapPoint c, double scale) {
  // In doubles: map coordinates of any multiplier overflow a product of
  // whole numbers.
  const auto d = [](int64_t n) { return static_cast<double>(n); };
  const double ux = d(a.x - b.x), uy = d(a.y - b.y), uz = d(a.z - b.z);
  const double vx = d(c.x - b.x), vy = d(c.y - b.y), vz = d(c.z - b.z);
  const std::array<MapPoint, 3> corners{a, b, c};
  return PolygonCuts(corners, std::abs(uy * vz - uz * vy), std::abs(uz * vx - ux * vz),
                     std::abs(ux * vy - uy * vx), scale);
}

int64_t WallCuts(MapPoint p, MapPoint q, double scale) {
  const std::array<MapPoint, 4> corners{MapPoint{p.x, p.y, 0}, MapPoint{q.x, q.y, 0}, q, p};
  // The wall's normal is level, across p - q.
  return PolygonCuts(corners, std::abs(static_cast<double>(q.y - p.y)),
                     std::abs(static_cast<double>(q.x - p.x)), 0, scale);
}

int EdgeToSplit(MapPoint a, MapPoint b, MapPoint c, double slack) {
  if (!SnapsUpright({a, b, c}, slack)) return SnappedSide(a, b, c, slack);
  const MapPoint v[3] = {a, b, c};
  int longest = 0;
  int64_t most = -1;
  for (int i = 0; i < 3; ++i) {
    const MapPoint& p = v[i];
    const MapPoint& q = v[(i + 1) % 3];
    const int64_t dx = q.x - p.x, dy = q.y - p.y;
    if (dx * dx + dy * dy > most) most = dx * dx + dy * dy, longest = i;
  }
  return 3 + longest;
}

}  // namespace dunemill
