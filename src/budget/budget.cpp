#include "budget/budget.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace dunemill {

// The model follows what qbsp3 does to every brush it reads, in double
// precision as it is built: each face's plane is snapped and stored, the
// face's polygon is cut out of a large square on that plane by the other
// planes, and then the bevel planes are added (an axial plane for every
// direction the brush lacks, then a plane through every slanted edge that
// holds an axis and has the whole brush behind it). Following its steps,
// rather than the ideal geometry, keeps the count exact for the odd brush
// the compiler itself bends, such as a face so steep its plane snaps to an
// axis.
namespace {

// Normals closer than kNormalEpsilon per component to an axis snap onto it;
// planes equal within kNormalEpsilon and kDistEpsilon are one plane; a point
// less than kFront in front of a plane still counts as behind it.
constexpr double kNormalEpsilon = 0.00001;
constexpr double kDistEpsilon = 0.01;
constexpr double kFront = 0.1;
// Half the side of the square a face's polygon is cut from.
constexpr double kBaseHalfSide = 8192;

struct Vec {
  double v[3];
  double operator[](int i) const { return v[i]; }
  double& operator[](int i) { return v[i]; }
};

Vec operator-(const Vec& a, const Vec& b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
Vec operator+(const Vec& a, const Vec& b) { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Vec operator*(const Vec& a, double s) { return {{a[0] * s, a[1] * s, a[2] * s}}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Cross(const Vec& a, const Vec& b) {
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
Vec Axis(int axis, double dir) {
  Vec a{{0, 0, 0}};
  a[axis] = dir;
  return a;
}
Vec ToVec(const MapPoint& p) {
  return {{static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)}};
}

// Scales `a` to unit length; returns the length it had (0 leaves it as is).
double Normalize(Vec& a) {
  const double length = std::sqrt(Dot(a, a));
  if (length == 0) return 0;
  a = a * (1 / length);
  return length;
}

// A unit vector within kNormalEpsilon of an axis becomes that axis.
void Snap(Vec& n) {
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(n[i] - 1) < kNormalEpsilon || std::fabs(n[i] + 1) < kNormalEpsilon) {
      n = Axis(i, n[i] > 0 ? 1 : -1);
      return;
    }
  }
}

struct Plane {
  Vec normal;
  double dist;
};

// A plane as the compiler stores it: snapped normal, near-whole distance rounded.
Plane Stored(Vec normal, double dist) {
  Snap(normal);
  if (std::fabs(dist - std::rint(dist)) < kDistEpsilon) dist = std::rint(dist);
  return {normal, dist};
}

bool Equal(const Plane& p, const Vec& normal, double dist) {
  return std::fabs(p.normal[0] - normal[0]) < kNormalEpsilon &&
         std::fabs(p.normal[1] - normal[1]) < kNormalEpsilon &&
         std::fabs(p.normal[2] - normal[2]) < kNormalEpsilon &&
         std::fabs(p.dist - dist) < kDistEpsilon;
}

using Winding = std::vector<Vec>;

// A square of side 2 * kBaseHalfSide on the plane, centred on the point of
// the plane nearest the origin and aligned with its major axis.
// The two unit directions along the plane of the square its polygon is cut
// from, the first aligned with the major axis.
std::pair<Vec, Vec> SquareAxes(const Vec& n) {
  int major = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(n[i]) > std::fabs(n[major])) major = i;
  }
  Vec up = major == 2 ? Axis(0, 1) : Axis(2, 1);
  up = up - n * Dot(up, n);
  Normalize(up);
  return {up, Cross(up, n)};
}

Winding BaseWinding(const Plane& plane) {
  auto [up, right] = SquareAxes(plane.normal);
  const Vec origin = plane.normal * plane.dist;
  right = right * kBaseHalfSide;
  up = up * kBaseHalfSide;
  return {origin - right + up, origin + right + up, origin + right - up, origin - right - up};
}

// Whether the square a face is cut from holds all its corners, with room to
// spare (far from the origin it may not, and cuts the face itself).
bool InsideSquare(const Plane& plane, std::span<const Vec> corners) {
  const std::pair<Vec, Vec> axes = SquareAxes(plane.normal);
  const Vec& up = axes.first;
  const Vec& right = axes.second;
  const Vec origin = plane.normal * plane.dist;
  return std::all_of(corners.begin(), corners.end(), [&](const Vec& p) {
    const Vec d = p - origin;
    return std::fabs(Dot(d, up)) < kBaseHalfSide - 1 &&
           std::fabs(Dot(d, right)) < kBaseHalfSide - 1;
  });
}

// Keeps the part of `w` behind the plane (points on it stay); an empty
// winding when nothing is left.
void ClipBehind(Winding& w, const Plane& plane) {
  // Measured against the flipped plane, whose front is kept.
  const Vec n = plane.normal * -1;
  const double dist = -plane.dist;
  std::vector<double> d(w.size());
  bool anyFront = false, anyBack = false;
  for (size_t i = 0; i < w.size(); ++i) {
    d[i] = Dot(w[i], n) - dist;
    anyFront |= d[i] > 0;
    anyBack |= d[i] < 0;
  }
  if (!anyFront) {
    w.clear();
    return;
  }
  if (!anyBack) return;
  Winding out;
  out.reserve(w.size() + 4);
  for (size_t i = 0; i < w.size(); ++i) {
    const size_t next = (i + 1) % w.size();
    const Vec& p1 = w[i];
    if (d[i] == 0) {
      out.push_back(p1);
      continue;
    }
    if (d[i] > 0) out.push_back(p1);
    if (d[next] == 0 || (d[next] > 0) == (d[i] > 0)) continue;
    const Vec& p2 = w[next];
    const double t = d[i] / (d[i] - d[next]);
    Vec mid;
    for (int j = 0; j < 3; ++j) {
      // Exact where the plane is axial.
      if (n[j] == 1) {
        mid[j] = dist;
      } else if (n[j] == -1) {
        mid[j] = -dist;
      } else {
        mid[j] = p1[j] + t * (p2[j] - p1[j]);
      }
    }
    out.push_back(mid);
  }
  w = std::move(out);
}

bool IsAxial(const Vec& n) {
  return std::any_of(n.v, n.v + 3, [](double c) { return c == 1 || c == -1; });
}

// A face of the brush with the polygon the compiler cut for it.
struct Face {
  Plane plane;
  std::span<const Vec> winding;  // empty when the face was cut away entirely
  bool axial = false;
};

// Room for the bevels of any brush the program writes, with a wide margin.
constexpr size_t kMaxBevels = 64;

// How far the shortcut trusts its own arithmetic, relative to the quantity
// tested: rounding moves a normal by about 1e-16, and the compiler's cut
// polygons sit up to about 1e-5 of a unit from the exact corners when planes
// meet at a shallow angle. A test closer than this to its limit is a tie
// that only the compiler's own rounding decides.
constexpr double kRounding = 1e-12;
constexpr double kTie = 1e-3;

// Counts the faces and the bevel planes the compiler adds to them: an axial
// plane for every direction no face has (at the brush's bounds), then along
// every slanted edge of a slanted face, the planes through it that hold an
// axis and have every corner of the brush behind them. `corners` are the
// points of all the polygons.
int CountWithBevels(std::span<Face> faces, std::span<const Vec> corners) {
  // Empty bounds, as the compiler starts them, when every face was cut away.
  Vec mins{{99999, 99999, 99999}}, maxs{{-99999, -99999, -99999}};
  for (const Vec& p : corners) {
    for (int k = 0; k < 3; ++k) {
      mins[k] = std::min(mins[k], p[k]);
      maxs[k] = std::max(maxs[k], p[k]);
    }
  }

  std::array<Plane, kMaxBevels> bevels;
  size_t bevelCount = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double dir : {-1.0, 1.0}) {
      const auto found = std::find_if(faces.begin(), faces.end(), [&](const Face& f) {
        return !f.axial && f.plane.normal[axis] == dir;
      });
      if (found != faces.end()) {
        found->axial = true;
        continue;
      }
      bevels[bevelCount++] = Stored(Axis(axis, dir), dir > 0 ? maxs[axis] : -mins[axis]);
    }
  }

  for (const Face& face : faces) {
    if (face.axial) continue;
    const std::span<const Vec> w = face.winding;
    for (size_t j = 0; j < w.size(); ++j) {
      Vec edge = w[j] - w[(j + 1) % w.size()];
      if (Normalize(edge) < 0.5) continue;
      Snap(edge);
      if (IsAxial(edge)) continue;
      for (int axis = 0; axis < 3; ++axis) {
        for (const double dir : {-1.0, 1.0}) {
          Vec normal = Cross(edge, Axis(axis, dir));
          if (Normalize(normal) < 0.5) continue;
          const double dist = Dot(w[j], normal);
          bool behind = true;
          for (const Vec& p : corners) {
            const double d = Dot(p, normal) - dist;
            if (d > kFront) {
              behind = false;
              break;
            }
          }
          if (!behind) continue;
          const auto same = [&](const Plane& q) { return Equal(q, normal, dist); };
          if (std::any_of(faces.begin(), faces.end(),
                          [&](const Face& f) { return same(f.plane); }) ||
              std::any_of(bevels.begin(), bevels.begin() + static_cast<long>(bevelCount), same)) {
            continue;
          }
          if (bevelCount == kMaxBevels) return static_cast<int>(faces.size() + bevelCount);
          bevels[bevelCount++] = Stored(normal, dist);
        }
      }
    }
  }
  return static_cast<int>(faces.size() + bevelCount);
}

}  // namespace

int BrushSides(std::span<const std::array<MapPoint, 3>> faces) {
  std::vector<Plane> planes;
  for (const auto& f : faces) {
    const Vec p0 = ToVec(f[0]), p1 = ToVec(f[1]), p2 = ToVec(f[2]);
    Vec n = Cross(p0 - p1, p2 - p1);
    if (Normalize(n) == 0) continue;  // no plane: the compiler drops the face
    const Plane plane = Stored(n, Dot(p0, n));
    // A face on the plane of an earlier one, either way round, is dropped.
    const bool repeated = std::any_of(planes.begin(), planes.end(), [&](const Plane& q) {
      return Equal(q, plane.normal, plane.dist) || Equal(q, plane.normal * -1, -plane.dist);
    });
    if (!repeated) planes.push_back(plane);
  }

  // Each face's polygon, cut from a large square by the other planes.
  std::vector<Winding> windings(planes.size());
  std::vector<Face> kept(planes.size());
  std::vector<Vec> corners;
  for (size_t i = 0; i < planes.size(); ++i) {
    Winding& w = windings[i];
    w = BaseWinding(planes[i]);
    for (size_t j = 0; j < planes.size() && !w.empty(); ++j) {
      if (j != i) ClipBehind(w, planes[j]);
    }
    corners.insert(corners.end(), w.begin(), w.end());
    kept[i] = {planes[i], w};
  }
  return CountWithBevels(kept, corners);
}

namespace {

// The point where three planes meet (they must not share a line).
Vec Meet(const Plane& p, const Plane& q, const Plane& r) {
  const Vec qr = Cross(q.normal, r.normal);
  const Vec rp = Cross(r.normal, p.normal);
  const Vec pq = Cross(p.normal, q.normal);
  return (qr * p.dist + rp * q.dist + pq * r.dist) * (1 / Dot(p.normal, qr));
}

// The prism's count without cutting polygons: its corners are where its
// stored planes meet, and the candidate planes are tested before they are
// normalized. Returns -1 when the shortcut cannot be trusted: a plane or an
// edge the compiler would snap onto an axis, or a test that falls so near
// its limit that the compiler's own rounding decides it.
int RegularPrismSides(const std::array<Vec, 6>& v) {
  enum { kTop, kBottom, kAB, kBC, kCA };
  // Corner indices of each face's polygon: a b c on top, a0 b0 c0 below.
  static constexpr int kFaceCorners[5][4] = {
      {0, 1, 2, -1}, {3, 4, 5, -1}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
  // Where planes meet at a very shallow angle, the compiler's cut corners
  // drift too far from the exact ones to trust the shortcut: a triangle
  // less than kSliver wide seen from above, or a top steeper than kSteep.
  constexpr double kSliver = 2;
  constexpr double kSteep = 100;
  const Vec up = Cross(v[1] - v[0], v[2] - v[0]);
  const double twiceArea = std::fabs(up[2]);
  const double upLength = std::sqrt(Dot(up, up));
  for (int i = 0; i < 3; ++i) {
    Vec side = v[static_cast<size_t>((i + 1) % 3)] - v[static_cast<size_t>(i)];
    side[2] = 0;
    if (twiceArea < kSliver * std::sqrt(Dot(side, side))) return -1;
  }
  if (twiceArea * kSteep < upLength) return -1;

  const Vec centre = v[0] + v[1] + v[2] + v[3] + v[4] + v[5];  // six times it
  std::array<Plane, 5> planes;
  std::array<bool, 5> axial{};
  for (int f = 0; f < 5; ++f) {
    const Vec& p0 = v[static_cast<size_t>(kFaceCorners[f][0])];
    Vec n = Cross(
        p0 - v[static_cast<size_t>(kFaceCorners[f][1])],
        v[static_cast<size_t>(kFaceCorners[f][2])] - v[static_cast<size_t>(kFaceCorners[f][1])]);
    if (Normalize(n) == 0) return -1;
    if (Dot(n, p0 * 6 - centre) < 0) n = n * -1;
    planes[static_cast<size_t>(f)] = Stored(n, Dot(p0, n));
    const Vec& stored = planes[static_cast<size_t>(f)].normal;
    // Snapping a normal that was off an axis only by rounding changes
    // nothing; snapping a truly slanted one bends the brush.
    const Vec moved = stored - n;
    if (Dot(moved, moved) > kRounding) return -1;
  }
  // The corners as the compiler finds them, after it rounded the distances.
  const auto& P = planes;
  const std::array<Vec, 6> corner = {
      Meet(P[kTop], P[kAB], P[kCA]),    Meet(P[kTop], P[kAB], P[kBC]),
      Meet(P[kTop], P[kBC], P[kCA]),    Meet(P[kBottom], P[kAB], P[kCA]),
      Meet(P[kBottom], P[kAB], P[kBC]), Meet(P[kBottom], P[kBC], P[kCA])};

  for (size_t f = 0; f < 5; ++f) {
    std::array<Vec, 4> polygon;
    const size_t count = kFaceCorners[f][3] < 0 ? 3 : 4;
    for (size_t j = 0; j < count; ++j) polygon[j] = corner[static_cast<size_t>(kFaceCorners[f][j])];
    if (!InsideSquare(P[f], std::span<const Vec>(polygon.data(), count))) return -1;
  }

  std::array<Plane, kMaxBevels> bevels;
  size_t bevelCount = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double dir : {-1.0, 1.0}) {
      bool found = false;
      for (size_t f = 0; f < 5 && !found; ++f) {
        if (!axial[f] && P[f].normal[axis] == dir) found = axial[f] = true;
      }
      if (found) continue;
      double extreme = corner[0][axis];
      for (const Vec& p : corner)
        extreme = dir > 0 ? std::max(extreme, p[axis]) : std::min(extreme, p[axis]);
      bevels[bevelCount++] = Stored(Axis(axis, dir), dir * extreme);
    }
  }

  // The edge bevels. Of all the edges of slanted faces the compiler walks,
  // only the top's can give one: the vertical edges are axial; a bottom edge
  // gives the plane z = 0 (the bottom itself, or one the top lies in front
  // of, as no height is 0) and the vertical plane through it (its side, or
  // that side turned round, with the prism at least kSliver in front); a top
  // edge gives that vertical plane too. That leaves each top edge with the
  // planes holding the x or the y axis, when the top is slanted.
  if (axial[kTop]) return static_cast<int>(5 + bevelCount);
  static constexpr int kTopEdges[3][3] = {{0, 1, kAB}, {1, 2, kBC}, {2, 0, kCA}};
  // Bottom corners first: they turn most planes down soonest.
  static constexpr size_t kTestOrder[6] = {3, 4, 5, 0, 1, 2};
  constexpr double kSnap = (1 - kNormalEpsilon) * (1 - kNormalEpsilon);
  for (const auto& [from, to, side] : kTopEdges) {
    const Vec& p0 = corner[static_cast<size_t>(from)];
    const Vec edge = p0 - corner[static_cast<size_t>(to)];
    const double length2 = Dot(edge, edge);
    if (length2 < 0.25) continue;
    // The compiler snaps an edge within kNormalEpsilon of an axis onto it
    // and skips it as axial.
    const double along = std::max({edge[0] * edge[0], edge[1] * edge[1], edge[2] * edge[2]});
    if (std::fabs(along - kSnap * length2) <= kRounding * length2) return -1;
    if (along > kSnap * length2) continue;
    for (int axis = 0; axis < 2; ++axis) {
      for (const double dir : {-1.0, 1.0}) {
        const Vec m = Cross(edge, Axis(axis, dir));
        if (m[2] == 0) continue;  // the vertical plane through the edge
        const double m2 = Dot(m, m);
        // The compiler skips planes within 30 degrees of the edge's axis.
        if (std::fabs(m2 - 0.25 * length2) <= kTie * length2) return -1;
        if (m2 < 0.25 * length2) continue;
        const double limit = kFront * kFront * m2;
        bool behind = true;
        for (const size_t k : kTestOrder) {
          const double d = Dot(corner[k] - p0, m);
          if (d <= 0) continue;
          const double d2 = d * d;
          if (std::fabs(d2 - limit) <= kTie * limit) return -1;
          if (d2 > limit) {
            behind = false;
            break;
          }
        }
        if (!behind) continue;
        Vec normal = m;
        Normalize(normal);
        const double dist = Dot(p0, normal);
        const auto same = [&](const Plane& q) { return Equal(q, normal, dist); };
        if (std::any_of(P.begin(), P.end(), same) ||
            std::any_of(bevels.begin(), bevels.begin() + static_cast<long>(bevelCount), same)) {
          continue;
        }
        if (bevelCount == kMaxBevels) return -1;
        bevels[bevelCount] = Stored(normal, dist);
        // The compiler walks an edge once for each slanted face it bounds;
        // a bevel snapped onto an axis no longer matches its second try and
        // is added again. Left to the full model.
        const Vec moved = bevels[bevelCount].normal - normal;
        if (!axial[static_cast<size_t>(side)] && Dot(moved, moved) > kRounding) return -1;
        ++bevelCount;
      }
    }
  }
  return static_cast<int>(5 + bevelCount);
}

// The count for the common prism in whole numbers, without a single plane
// made: its corners are the given points (no face of it is snapped or moved
// by the compiler's rounding, or this returns -1), and each test the
// compiler makes in floating point is made exactly, so that only a test on
// the very edge of its limit, where rounding would decide, is left to the
// slower models (-1). The reasoning about which planes can be bevels at
// all is RegularPrismSides'.
int WholePrismSides(const MapPoint& a, const MapPoint& b, const MapPoint& c) {
  using I = int64_t;
  // Within the world every corner lies well inside the square the compiler
  // cuts each face from (and every product below 2^53).
  constexpr I kReach = 4096;
  const MapPoint top[3] = {a, b, c};
  for (const MapPoint& p : top) {
    if (p.x < -kReach || p.x > kReach || p.y < -kReach || p.y > kReach || p.z < -kReach ||
        p.z > kReach || p.z == 0) {
      return -1;
    }
  }
  const I up = a.z > 0 ? 1 : -1;
  if ((b.z > 0 ? 1 : -1) != up || (c.z > 0 ? 1 : -1) != up) return -1;

  // Twice the area seen from above, and the sides' horizontal lengths.
  const I twiceArea =
      std::llabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
  if (twiceArea == 0) return -1;
  constexpr double kSliver = 2;
  for (int i = 0; i < 3; ++i) {
    const MapPoint& p = top[i];
    const MapPoint& q = top[(i + 1) % 3];
    const double dx = static_cast<double>(q.x - p.x), dy = static_cast<double>(q.y - p.y);
    const double area = static_cast<double>(twiceArea);
    if (area * area < kSliver * kSliver * (dx * dx + dy * dy)) return -1;
  }

  // A plane's distance the compiler rounds (near a whole number, but not on
  // one) moves it, and with it the corners.
  const auto rounded = [](double dist) {
    const double off = std::fabs(dist - std::rint(dist));
    return off < kDistEpsilon && off > 1e-9;
  };
  const auto nearAxis = [](double along2, double length2) {
    return along2 >= (1 - 4 * kNormalEpsilon) * length2;
  };

  // The top: flat (axial, no edge bevels) or slanted, never steeper than
  // kSteep nor snapped.
  const I nx = (a.y - b.y) * (c.z - b.z) - (a.z - b.z) * (c.y - b.y);
  const I ny = (a.z - b.z) * (c.x - b.x) - (a.x - b.x) * (c.z - b.z);
  const I nz = (a.x - b.x) * (c.y - b.y) - (a.y - b.y) * (c.x - b.x);
  const bool flat = nx == 0 && ny == 0;
  if (!flat) {
    const double x = static_cast<double>(nx), y = static_cast<double>(ny),
                 z = static_cast<double>(nz);
    const double n2 = x * x + y * y + z * z;
    constexpr double kSteep = 100;
    if (z * z * kSteep * kSteep < n2) return -1;
    if (nearAxis(std::max({x * x, y * y, z * z}), n2)) return -1;
    const double dist = (static_cast<double>(a.x) * x + static_cast<double>(a.y) * y +
                         static_cast<double>(a.z) * z) / std::sqrt(n2);
    if (rounded(dist)) return -1;
  }

  // The sides: axial when they run along x or y, else neither snapped nor
  // moved. Which axial directions the faces give: the bottom, a flat top,
  // and the axial sides, each looking away from the opposite corner.
  bool present[3][2] = {};  // [axis][0 for -1, 1 for +1]
  present[2][up > 0 ? 0 : 1] = true;
  if (flat) present[2][up > 0 ? 1 : 0] = true;
  for (int i = 0; i < 3; ++i) {
    const MapPoint& p = top[i];
    const MapPoint& q = top[(i + 1) % 3];
    const MapPoint& o = top[(i + 2) % 3];
    const I dx = q.x - p.x, dy = q.y - p.y;
    if (dx == 0) {
      present[0][o.x < p.x ? 1 : 0] = true;
      continue;
    }
    if (dy == 0) {
      present[1][o.y < p.y ? 1 : 0] = true;
      continue;
    }
    const double x = static_cast<double>(dy), y = static_cast<double>(-dx);
    const double n2 = x * x + y * y;
    if (nearAxis(std::max(x * x, y * y), n2)) return -1;
    if (rounded((static_cast<double>(p.x) * x + static_cast<double>(p.y) * y) / std::sqrt(n2))) {
      return -1;
    }
  }
  int count = 5;
  for (const auto& axis : present) count += !axis[0] + !axis[1];
  if (flat) return count;

  // Along each top edge, the planes holding the x or the y axis that have
  // every corner behind them, by more than kFront at most.
  double accepted[6][4];
  int acceptedCount = 0;
  for (int i = 0; i < 3; ++i) {
    const MapPoint& p = top[i];
    const MapPoint& q = top[(i + 1) % 3];
    const MapPoint& o = top[(i + 2) % 3];
    const I ex = p.x - q.x, ey = p.y - q.y, ez = p.z - q.z;
    const double e2 = static_cast<double>(ex * ex + ey * ey + ez * ez);
    const double along = static_cast<double>(std::max({ex * ex, ey * ey, ez * ez}));
    constexpr double kSnap = (1 - kNormalEpsilon) * (1 - kNormalEpsilon);
    if (std::fabs(along - kSnap * e2) <= 1e-9 * e2) return -1;
    if (along > kSnap * e2) continue;  // snapped onto an axis: no bevels
    for (int axis = 0; axis < 2; ++axis) {
      // edge x axis: x gives (0, ez, -ey), y gives (-ez, 0, ex).
      const I mx = axis == 0 ? 0 : -ez, my = axis == 0 ? ez : 0, mz = axis == 0 ? -ey : ex;
      if (mz == 0) continue;  // the vertical plane through the edge
      const I m2 = mx * mx + my * my + mz * mz;
      // The compiler skips planes within 30 degrees of the edge's axis.
      if (4 * m2 == static_cast<I>(e2)) return -1;
      if (4 * m2 < static_cast<I>(e2)) continue;
      // How far each corner lies along m from the plane: the edge's own top
      // corners on it, the third at `across`, and a bottom corner below its
      // top one by its height times mz.
      const I across = (o.x - p.x) * mx + (o.y - p.y) * my + (o.z - p.z) * mz;
      const I offsets[4] = {across, -p.z * mz, -q.z * mz, across - o.z * mz};
      I lowest = 0, highest = 0;
      for (const I d : offsets) lowest = std::min(lowest, d), highest = std::max(highest, d);
      const double limit = kFront * kFront * static_cast<double>(m2);
      for (const I dir : {I{-1}, I{1}}) {
        // Behind when the corner farthest in front is within kFront; one
        // within rounding of that limit is left to the full model.
        const I farthest = dir > 0 ? highest : -lowest;
        if (farthest > 0) {
          const double d2 = static_cast<double>(farthest) * static_cast<double>(farthest);
          if (std::fabs(d2 - limit) <= 1e-9 * limit) return -1;
          if (d2 > limit) continue;
        }
        // Holding the third top corner, it is the top itself.
        if (across == 0) continue;
        const double length = std::sqrt(static_cast<double>(m2));
        const double n[3] = {static_cast<double>(dir * mx) / length,
                             static_cast<double>(dir * my) / length,
                             static_cast<double>(dir * mz) / length};
        // Near an axis, or near upright, it may be snapped or match a face
        // or box bevel within the compiler's tolerances.
        const double big = std::max({n[0] * n[0], n[1] * n[1], n[2] * n[2]});
        if (big >= 1 - 1e-4 || n[2] * n[2] < 1e-8) return -1;
        const double dist = static_cast<double>(p.x) * n[0] + static_cast<double>(p.y) * n[1] +
                            static_cast<double>(p.z) * n[2];
        for (int j = 0; j < acceptedCount; ++j) {
          const double* other = accepted[j];
          if (std::fabs(other[0] - n[0]) < 1e-4 && std::fabs(other[1] - n[1]) < 1e-4 &&
              std::fabs(other[2] - n[2]) < 1e-4 && std::fabs(other[3] - dist) < 0.1) {
            return -1;
          }
        }
        double* slot = accepted[acceptedCount++];
        slot[0] = n[0], slot[1] = n[1], slot[2] = n[2], slot[3] = dist;
        ++count;
      }
    }
  }
  return count;
}

}  // namespace

std::array<std::array<MapPoint, 3>, 5> PrismFaces(MapPoint a, MapPoint b, MapPoint c) {
  const MapPoint a0{a.x, a.y, 0}, b0{b.x, b.y, 0}, c0{c.x, c.y, 0};
  std::array<std::array<MapPoint, 3>, 5> faces = {{
      {a, b, c},
      {a0, b0, c0},
      {a0, a, b0},
      {b0, b, c0},
      {c0, c, a0},
  }};
  const Vec centre = ToVec(a) + ToVec(b) + ToVec(c) + ToVec(a0) + ToVec(b0) + ToVec(c0);
  for (auto& f : faces) {
    const Vec p0 = ToVec(f[0]), p1 = ToVec(f[1]), p2 = ToVec(f[2]);
    if (Dot(Cross(p0 - p1, p2 - p1), p0 * 6 - centre) < 0) std::swap(f[1], f[2]);
  }
  return faces;
}

int PrismSides(MapPoint a, MapPoint b, MapPoint c) {
  if (const int count = WholePrismSides(a, b, c); count >= 0) return count;
  const std::array<Vec, 6> corners = {ToVec(a),
                                      ToVec(b),
                                      ToVec(c),
                                      ToVec({a.x, a.y, 0}),
                                      ToVec({b.x, b.y, 0}),
                                      ToVec({c.x, c.y, 0})};
  if (const int count = RegularPrismSides(corners); count >= 0) return count;
  return BrushSides(PrismFaces(a, b, c));
}

}  // namespace dunemill
