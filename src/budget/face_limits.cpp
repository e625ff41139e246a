#include "budget/face_limits.h"

#include "budget/budget.h"

#include <algorithm>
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
  return longest;
}

}  // namespace dunemill
