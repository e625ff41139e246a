#include "budget/face_limits.h"

#include <cmath>

namespace dunemill {

namespace {

// SnapVector's tolerance, the same in id's qbsp3 and the maintained compiler.
constexpr double kNormalEpsilon = 0.00001;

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
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (length == 0) return false;
  // Only x and y: a top snapped level still closes the prism.
  for (int i = 0; i < 2; ++i) {
    const bool onAxis = n[(i + 1) % 3] == 0 && n[(i + 2) % 3] == 0;
    if (!onAxis && std::abs(n[i]) / length > 1 - kNormalEpsilon) return true;
  }
  return false;
}

FaceSnap PrismFaceSnap(MapPoint a, MapPoint b, MapPoint c) {
  if (SnapsUpright({a, b, c})) return FaceSnap::kSteepTop;
  const MapPoint ground[3] = {{a.x, a.y, 0}, {b.x, b.y, 0}, {c.x, c.y, 0}};
  const MapPoint top[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    if (SnapsUpright({ground[i], top[i], ground[j]})) return FaceSnap::kStretchedCell;
  }
  return FaceSnap::kNone;
}

}  // namespace dunemill
