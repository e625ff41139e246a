#include "budget/face_limits.h"

#include "budget/budget.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dunemill {

namespace {

// Below SteepestTop() (223.6): a normal component at most this many times the
// larger of the other two is surely not snapped.
constexpr double kClearlyOffAxis = 223;

}  // namespace

double SteepestTop() {
  const double near = 1 - kNormalEpsilon;
  return std::sqrt(1 / (1 - near * near) - 1);
}

bool SnapsUpright(const std::array<MapPoint, 3>& face) {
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
    if (std::abs(n[i]) / length > 1 - kNormalEpsilon) return true;
  }
  return false;
}

namespace {

// The first side of the prism under a, b, c (0 for the one under a-b, and so
// on) that snaps upright, or -1.
int SnappedSide(MapPoint a, MapPoint b, MapPoint c) {
  const MapPoint ground[3] = {{a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0}};
  const MapPoint top[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (SnapsUpright({ground[i], top[i], ground[j]})) return i;
  }
  return -1;
}

}  // namespace

FaceSnap PrismFaceSnap(MapPoint a, MapPoint b, MapPoint c) {
  if (SnapsUpright({a, b, c})) return FaceSnap::kSteepTop;
  return SnappedSide(a, b, c) >= 0 ? FaceSnap::kStretchedCell : FaceSnap::kNone;
}

namespace {

constexpr double kSubdivideSize = 240;
constexpr double kSubdivideCut = kSubdivideSize - 16;
// ClipWindingEpsilon's ON_EPSILON: a corner this near the cut lies on it.
constexpr double kOnCut = 0.1;

// A convex polygon, small: a triangle cut a few dozen times keeps few corners.
struct Piece {
  std::array<std::array<double, 3>, 12> p;
  int n = 0;
};

double Along(const std::array<double, 3>& p, int axis) { return p[static_cast<size_t>(axis)]; }

// The two halves of `piece` about the plane where coordinate `axis` is
// `at`, as the compiler clips a winding.
void Cut(const Piece& piece, int axis, double at, Piece& low, Piece& high) {
  low.n = high.n = 0;
  for (int i = 0; i < piece.n; ++i) {
    const auto& p = piece.p[static_cast<size_t>(i)];
    const auto& q = piece.p[static_cast<size_t>((i + 1) % piece.n)];
    const double dp = Along(p, axis) - at, dq = Along(q, axis) - at;
    const auto add = [](Piece& to, const std::array<double, 3>& v) {
      if (to.n < static_cast<int>(to.p.size())) to.p[static_cast<size_t>(to.n++)] = v;
    };
    if (dp <= kOnCut) add(low, p);
    if (dp >= -kOnCut) add(high, p);
    if ((dp > kOnCut && dq < -kOnCut) || (dp < -kOnCut && dq > kOnCut)) {
      const double t = dp / (dp - dq);
      std::array<double, 3> m{};
      for (size_t k = 0; k < 3; ++k) m[k] = p[k] + t * (q[k] - p[k]);
      add(low, m);
      add(high, m);
    }
  }
}

int64_t CutsOf(const Piece& piece, const std::array<int, 2>& axes, int depth) {
  for (const int axis : axes) {
    double low = Along(piece.p[0], axis), high = low;
    for (int i = 1; i < piece.n; ++i) {
      low = std::min(low, Along(piece.p[static_cast<size_t>(i)], axis));
      high = std::max(high, Along(piece.p[static_cast<size_t>(i)], axis));
    }
    if (high - low <= kSubdivideSize) continue;
    Piece below, above;
    Cut(piece, axis, low + kSubdivideCut, below, above);
    // The compiler stops on a cut that leaves no polygon; a world of 8,192
    // units cuts a face fewer than 40 times deep.
    if (below.n < 3 || above.n < 3 || depth > 80) return 0;
    return 1 + CutsOf(below, axes, depth + 1) + CutsOf(above, axes, depth + 1);
  }
  return 0;
}

}  // namespace

int64_t SubdivisionCuts(MapPoint a, MapPoint b, MapPoint c, double scale) {
  // In texels: the pieces' size is the texture's.
  const double texels = 1 / scale;
  const auto vec = [texels](const MapPoint& p) {
    return std::array<double, 3>{texels * static_cast<double>(p.x),
                                 texels * static_cast<double>(p.y),
                                 texels * static_cast<double>(p.z)};
  };
  const std::array<double, 3> u{static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y),
                                static_cast<double>(a.z - b.z)};
  const std::array<double, 3> v{static_cast<double>(c.x - b.x), static_cast<double>(c.y - b.y),
                                static_cast<double>(c.z - b.z)};
  const double n[3] = {std::abs(u[1] * v[2] - u[2] * v[1]), std::abs(u[2] * v[0] - u[0] * v[2]),
                       std::abs(u[0] * v[1] - u[1] * v[0])};
  // The nearest axial plane, z first on a tie, then x, then y.
  const std::array<int, 2> axes = n[2] >= n[0] && n[2] >= n[1] ? std::array{0, 1}
                                  : n[0] >= n[1]               ? std::array{1, 2}
                                                               : std::array{0, 2};
  Piece face;
  face.p[0] = vec(a), face.p[1] = vec(b), face.p[2] = vec(c);
  face.n = 3;
  // Most faces need no cut: the whole face within 240 units on both axes.
  bool small = true;
  for (const int axis : axes) {
    const auto [low, high] =
        std::minmax({Along(face.p[0], axis), Along(face.p[1], axis), Along(face.p[2], axis)});
    small &= high - low <= kSubdivideSize;
  }
  return small ? 0 : CutsOf(face, axes, 0);
}

int EdgeToSplit(MapPoint a, MapPoint b, MapPoint c) {
  if (!SnapsUpright({a, b, c})) return SnappedSide(a, b, c);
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
