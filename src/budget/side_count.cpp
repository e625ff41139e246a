#include "budget/side_count.h"

#include "budget/budget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "budget/compiler_planes.h"
#include "budget/side_count_shortcut.h"

namespace dunemill {

// The count has a full model and a shortcut in front of it. The full model
// (BrushSides) is the compiler's own reading of a brush (CompilerPlanes, in
// qbsp3's double precision, over a plane table of the brush alone): it snaps
// and stores each face's plane, cuts each face's polygon out of a large
// square on its plane, and then adds the bevel planes (an axial plane for
// every direction the brush lacks, then a plane through every slanted edge
// that holds an axis and has the whole brush behind it). It is right for
// any brush, and slow: five polygons cut and every plane through every edge
// tried against every corner.
//
// A prism goes to the shortcut first, which answers only where it can show
// that the full model would give the same count, and otherwise hands the
// prism on:
//  1. WholePrismSides decides each of the compiler's tests exactly, in whole
//     numbers, from the prism's own corners (within kWholeReach of the
//     origin). It hands on a test so near its limit that the compiler's
//     rounding of plane distances or its floating point could tip it, a
//     face the compiler would snap onto an axis, a sliver, a very steep top,
//     and a top cut by the compiler's square where the cut could add a plane.
//  2. BrushSides(PrismFaces(...)) answers the rest: about 1 prism in 250 of
//     the exact terrain's, and those beyond the shortcut's reach.
int PrismSides(MapPoint a, MapPoint b, MapPoint c) {
  if (const int count = side_count::WholePrismSides(a, b, c); count >= 0) return count;
  return BrushSides(PrismFaces(a, b, c));
}

namespace {

// The compiler's own tolerances. Normals closer than kNormalEpsilon per
// component to an axis snap onto it; planes equal within kNormalEpsilon and
// kDistEpsilon are one plane, and a distance within kDistEpsilon of a whole
// number is rounded to it; a point less than kFront in front of a plane
// still counts as behind it. A face's polygon is cut from a square of half
// side kBaseHalfSide. Walking the edges for bevels, it skips an edge shorter
// than kMinEdge and a plane whose normal, the cross product of the unit edge
// and the axis, is shorter than kMinCross (within 30 degrees of the axis).
constexpr double kDistEpsilon = 0.01;
constexpr double kFront = 0.1;
constexpr double kBaseHalfSide = 8192;
constexpr double kMinCross = 0.5;
// A unit edge whose largest component, squared, is above kEdgeSnap is
// within kNormalEpsilon of an axis: it snaps onto it and gives no bevel.
constexpr double kEdgeSnap = (1 - kNormalEpsilon) * (1 - kNormalEpsilon);

// The shortcut's margins. Where planes meet at a very shallow angle the
// compiler's cut corners drift from the exact ones: the shortcut hands on a
// triangle less than kSliver wide seen from above and a top steeper than
// kSteep (rise over run).
constexpr double kSliver = 2;
constexpr double kSteep = 100;
// A face whose corners all lie kSquareMargin inside its square is not cut.
constexpr double kSquareMargin = 1;
// A unit normal whose largest component squared is within kNearAxis of 1 may
// be snapped onto that axis (the compiler snaps within 2 kNormalEpsilon), or
// match an axial plane.
constexpr double kNearAxis = 4 * kNormalEpsilon;
// Bevel normals closer than kNearNormal per component to a face's or another
// bevel's, or upright within it, may be merged with it by the compiler.
constexpr double kNearNormal = 10 * kNormalEpsilon;
// Relative to the quantities compared, a test in whole numbers that comes
// within kTie of its limit in floating point is too near to call.
constexpr double kTie = 1e-9;
// How far a distance computed here in floating point may be from the exact
// one: far below any distance the compiler's rounding would move.
constexpr double kDistNoise = 1e-9;
// How far, in map units, the full model's corners, cut in floating point,
// may lie from the exact ones on the shapes the shortcut takes.
constexpr double kCornerNoise = 1e-6;

// Vectors and planes in the compiler's double precision.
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

// The square a face's polygon is cut from has side 2 * kBaseHalfSide, lies on
// the face's plane centred on the point of it nearest the origin, and runs
// along these two unit directions, the first ("up") the projection of the z
// axis or, on a plane facing mostly up or down, of the x axis.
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

// Whole numbers as doubles, for the tests made in floating point.
double F(int64_t v) { return static_cast<double>(v); }

// Beyond this many units from the origin a corner could leave the square of
// a face beside the top: the bottom's runs along x and y, an axial side's
// along z and the other horizontal axis. Within it every product below fits
// 64 bits.
constexpr int64_t kWholeReach = static_cast<int64_t>(kBaseHalfSide - kSquareMargin) - 1;

// How far the compiler moves a plane of whole-number normal n through p
// when it rounds the plane's distance, at most: 0 when the distance is not
// within kDistEpsilon of a whole number (computed to kDistNoise).
double RoundingMove(int64_t nx, int64_t ny, int64_t nz, const MapPoint& p, double length) {
  const double dist = (F(p.x) * F(nx) + F(p.y) * F(ny) + F(p.z) * F(nz)) / length;
  const double off = std::fabs(dist - std::rint(dist));
  return off < kDistEpsilon + kDistNoise ? off + kDistNoise : 0;
}

// Whether planes of whole-number normals m and n (lengths squared m2, n2)
// may be within kNearNormal per component of each other, either way round:
// unit normals that close are less than sqrt(3) kNearNormal apart, and so is
// the sine of the angle between them, |m x n| / (|m| |n|).
bool NearNormal(const int64_t* m, double m2, const int64_t* n, double n2) {
  const double cx = F(m[1]) * F(n[2]) - F(m[2]) * F(n[1]);
  const double cy = F(m[2]) * F(n[0]) - F(m[0]) * F(n[2]);
  const double cz = F(m[0]) * F(n[1]) - F(m[1]) * F(n[0]);
  return cx * cx + cy * cy + cz * cz <= 3 * kNearNormal * kNearNormal * m2 * n2;
}

}  // namespace

namespace side_count {

// The compiler's count of the prism, decided from its exact corners: each
// test the compiler makes in floating point is made here in whole numbers,
// so that only a test within rounding of its limit is left to the full model.
//
// Which planes can be bevels at all: the faces give the axial directions
// (the bottom, a flat top, the sides along x or y); the box bevels are the
// other axial directions. Of all the edges of slanted faces the compiler
// walks, only the top's can give an edge bevel: the vertical edges are
// axial; a bottom edge gives the plane z = 0 (the bottom itself, or one the
// top lies in front of, as no height is 0) and the vertical plane through
// it (its side, or that side turned round, with the prism at least kSliver
// in front); a top edge gives that vertical plane too. That leaves each top
// edge of a slanted top with the planes holding the x or the y axis.
//
// The compiler rounds a slanted plane's distance when it lies within
// kDistEpsilon of a whole number; that moves the plane, and the corners on
// it, but turns no edge (an edge runs along the meeting line of two planes,
// and moving them moves that line only sideways). A test is decided here
// when it clears its limit by more than the corners can move.
//
// Far from the origin the compiler's square may cut the top. The corners of
// the side faces are then still all the prism's corners, and a top edge
// keeps its direction where any of it is left, so the count is the same
// unless a plane through the cut, holding an axis, has the whole prism
// behind it, or an edge is cut away whole: either is left to the full model.
int WholePrismSides(MapPoint a, MapPoint b, MapPoint c) {
  using I = int64_t;
  const MapPoint top[3] = {a, b, c};
  for (const MapPoint& p : top) {
    if (std::llabs(p.x) > kWholeReach || std::llabs(p.y) > kWholeReach ||
        std::llabs(p.z) > kWholeReach || p.z == 0) {
      return -1;
    }
  }
  const bool up = a.z > 0;
  if ((b.z > 0) != up || (c.z > 0) != up) return -1;

  // The top's normal (a - b) x (c - b); its z is twice the area seen from above.
  const I nx = (a.y - b.y) * (c.z - b.z) - (a.z - b.z) * (c.y - b.y);
  const I ny = (a.z - b.z) * (c.x - b.x) - (a.x - b.x) * (c.z - b.z);
  const I nz = (a.x - b.x) * (c.y - b.y) - (a.y - b.y) * (c.x - b.x);
  if (nz == 0) return -1;
  const double area = std::fabs(F(nz));
  const bool flat = nx == 0 && ny == 0;
  const double n2 = F(nx) * F(nx) + F(ny) * F(ny) + F(nz) * F(nz);
  const double nLength = std::sqrt(n2);
  double topMove = 0;
  if (!flat) {
    if (area * kSteep < nLength) return -1;
    if (std::max({F(nx) * F(nx), F(ny) * F(ny), F(nz) * F(nz)}) >= (1 - kNearAxis) * n2) {
      return -1;
    }
    topMove = RoundingMove(nx, ny, nz, a, nLength);
  }

  // Side i runs from top[i] to top[i + 1], horizontally (wx, wy). An axial
  // side gives an axial direction, looking away from the third corner;
  // another must not be near an axis, and may be moved by rounding.
  I wx[3], wy[3];
  double length2[3], sideMove[3] = {0, 0, 0};
  bool present[3][2] = {};  // [axis][0 for -1, 1 for +1]
  present[2][up ? 0 : 1] = true;
  if (flat) present[2][up ? 1 : 0] = true;
  for (int i = 0; i < 3; ++i) {
    const MapPoint& p = top[i];
    const MapPoint& q = top[(i + 1) % 3];
    const MapPoint& o = top[(i + 2) % 3];
    wx[i] = q.x - p.x;
    wy[i] = q.y - p.y;
    length2[i] = F(wx[i] * wx[i] + wy[i] * wy[i]);
    if (area * area < kSliver * kSliver * length2[i]) return -1;
    if (wx[i] == 0) {
      present[0][o.x < p.x ? 1 : 0] = true;
    } else if (wy[i] == 0) {
      present[1][o.y < p.y ? 1 : 0] = true;
    } else {
      if (F(std::max(wx[i] * wx[i], wy[i] * wy[i])) >= (1 - kNearAxis) * length2[i]) return -1;
      sideMove[i] = RoundingMove(wy[i], -wx[i], 0, p, std::sqrt(length2[i]));
    }
  }
  int count = 5;
  for (const auto& axis : present) count += !axis[0] + !axis[1];

  // How far rounding may move a corner: a corner where sides i and j meet
  // moves sideways by at most (move i + move j) / sin(angle between them),
  // and a top corner then up or down the slant of the top, and by the top's
  // own move over the cosine of its slant.
  double shift = 0;
  if (topMove > 0 || sideMove[0] > 0 || sideMove[1] > 0 || sideMove[2] > 0) {
    const double slant = std::sqrt(F(nx) * F(nx) + F(ny) * F(ny)) / area;
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 2) % 3;  // the side that ends at corner i
      const double sideways =
          (sideMove[i] + sideMove[j]) * std::sqrt(length2[i] * length2[j]) / area;
      shift = std::max(shift, sideways * (1 + slant) + topMove * nLength / area);
    }
    if (shift >= kSquareMargin / 2) return -1;
  }
  const double margin = 2 * shift + kCornerNoise;

  // The square of a slanted side runs along it and up; the bottom's and an
  // axial side's hold any corner within kWholeReach. The top's, when a
  // corner is far enough out to leave it, is checked below.
  const double inside = kBaseHalfSide - kSquareMargin - shift;
  bool far = false;
  for (const MapPoint& p : top) {
    far |= F(p.x * p.x + p.y * p.y + p.z * p.z) >= inside * inside;
  }
  if (far) {
    for (int i = 0; i < 3; ++i) {
      if (wx[i] == 0 || wy[i] == 0) continue;
      const double length = std::sqrt(length2[i]);
      for (const MapPoint& p : {top[i], top[(i + 1) % 3]}) {
        if (std::fabs(F(wx[i] * p.x + wy[i] * p.y)) >= inside * length) return -1;
      }
    }
  }
  if (flat) return count;  // the top runs along x and y, inside its square

  const int64_t topNormal[3] = {nx, ny, nz};
  bool cutAway[3] = {false, false, false};  // top edges the square leaves no piece of
  if (far) {
    const Vec corners[6] = {ToVec(a), ToVec(b), ToVec(c), ToVec({a.x, a.y, 0}),
                            ToVec({b.x, b.y, 0}), ToVec({c.x, c.y, 0})};
    const Vec n = Vec{{F(nx), F(ny), F(nz)}} * (1 / nLength);
    double dist = Dot(corners[0], n);
    if (std::fabs(dist - std::rint(dist)) < kDistEpsilon) dist = std::rint(dist);
    const auto [upAxis, rightAxis] = SquareAxes(n);
    const Vec origin = n * dist;
    // Which of the square's four edges each top corner lies beyond: bit
    // 2 s + 1 for + and 2 s for - along up (s = 0) and right (s = 1).
    unsigned beyond[3] = {};
    for (int k = 0; k < 3; ++k) {
      const Vec d = corners[k] - origin;
      const double along[2] = {Dot(d, upAxis), Dot(d, rightAxis)};
      for (int s = 0; s < 2; ++s) {
        const double off = std::fabs(along[s]);
        if (off < inside) continue;
        if (off <= kBaseHalfSide + kSquareMargin + shift) return -1;  // too near its edge
        beyond[k] |= 1u << (2 * s + (along[s] > 0 ? 1 : 0));
      }
    }
    for (int i = 0; i < 3; ++i) {
      const unsigned from = beyond[i], to = beyond[(i + 1) % 3];
      if (from == 0 || to == 0) continue;  // a piece at least kSquareMargin long is left
      // Beyond one edge of the square both, the top edge is cut away whole:
      // the compiler still walks it on a slanted side, but not on an axial
      // one. Beyond two different edges, it may cross a corner of the square.
      if ((from & to) == 0) return -1;
      cutAway[i] = wx[i] == 0 || wy[i] == 0;
    }
    // A line of the square that every top corner lies beyond leaves nothing
    // of the top, and cuts nothing.
    const unsigned crossed =
        (beyond[0] | beyond[1] | beyond[2]) & ~(beyond[0] & beyond[1] & beyond[2]);
    // A plane through a line that cuts the top, holding an axis, that has
    // every corner behind it (or nearly) could be a bevel the cut adds.
    for (int s = 0; s < 2; ++s) {
      for (int side = 0; side < 2; ++side) {
        if ((crossed & 1u << (2 * s + side)) == 0) continue;
        const Vec& across = s == 0 ? upAxis : rightAxis;
        const Vec& line = s == 0 ? rightAxis : upAxis;
        const Vec point = origin + across * (side == 1 ? kBaseHalfSide : -kBaseHalfSide);
        for (int axis = 0; axis < 3; ++axis) {
          Vec normal = Cross(line, Axis(axis, 1));
          if (Normalize(normal) < kMinCross / 2) continue;  // skipped by the compiler
          const double planeDist = Dot(point, normal);
          double highest = -kBaseHalfSide, lowest = kBaseHalfSide;
          for (const Vec& p : corners) {
            const double d = Dot(p, normal) - planeDist;
            highest = std::max(highest, d);
            lowest = std::min(lowest, d);
          }
          const double near = kFront + margin + kDistEpsilon;
          if (highest <= near || -lowest <= near) return -1;
        }
      }
    }
  }

  // Along each top edge, the planes holding the x or the y axis that have
  // every corner behind them, by more than kFront at most. A corner is in
  // front when farther than kFront and behind when nearer, unless within the
  // margin of it (these are squared, per unit of |m| squared).
  const double aboveFront = (kFront + margin) * (kFront + margin);
  const double belowFront = margin < kFront ? (kFront - margin) * (kFront - margin) : 0;
  // The whole-number normals of the bevels found so far, and their lengths squared.
  int64_t accepted[12][3];
  double acceptedLength2[12];
  int acceptedCount = 0;
  for (int i = 0; i < 3; ++i) {
    if (cutAway[i]) continue;
    const MapPoint& p = top[i];
    const MapPoint& q = top[(i + 1) % 3];
    const MapPoint& o = top[(i + 2) % 3];
    const I ex = p.x - q.x, ey = p.y - q.y, ez = p.z - q.z;
    const I e2 = ex * ex + ey * ey + ez * ez;
    const double along = F(std::max({ex * ex, ey * ey, ez * ez}));
    if (std::fabs(along - kEdgeSnap * F(e2)) <= kTie * F(e2)) return -1;
    if (along > kEdgeSnap * F(e2)) continue;  // snapped onto an axis: no bevels
    for (int axis = 0; axis < 2; ++axis) {
      // edge x axis: x gives (0, ez, -ey), y gives (-ez, 0, ex).
      const I mx = axis == 0 ? 0 : -ez, my = axis == 0 ? ez : 0, mz = axis == 0 ? -ey : ex;
      if (mz == 0) continue;  // the vertical plane through the edge
      const I m2 = mx * mx + my * my + mz * mz;
      // |unit edge x axis| against kMinCross, squared: 4 m2 against e2.
      static_assert(kMinCross == 0.5);
      if (4 * m2 == e2) return -1;
      if (4 * m2 < e2) continue;
      // How far each corner lies along m from the plane: the edge's own top
      // corners on it, the third at `across`, and a bottom corner below its
      // top one by its height times mz.
      const I across = (o.x - p.x) * mx + (o.y - p.y) * my + (o.z - p.z) * mz;
      const I offsets[4] = {across, -p.z * mz, -q.z * mz, across - o.z * mz};
      I lowest = 0, highest = 0;
      for (const I d : offsets) lowest = std::min(lowest, d), highest = std::max(highest, d);
      // Behind when the corner farthest in front is within kFront; within
      // the margin of that limit, too near to call.
      const double above = aboveFront * F(m2), below = belowFront * F(m2);
      for (const I dir : {I{-1}, I{1}}) {
        const I farthest = dir > 0 ? highest : -lowest;
        if (farthest > 0) {
          const double d2 = F(farthest) * F(farthest);
          if (d2 > above) continue;
          if (d2 > below) return -1;
        }
        if (across == 0) continue;  // holding the third top corner: the top itself
        // Near an axis, upright, or near the top or another bevel, the
        // compiler may snap it or take it for that plane.
        const int64_t m[3] = {mx, my, mz};
        if (F(std::max({mx * mx, my * my, mz * mz})) >= (1 - kNearAxis) * F(m2) ||
            F(mz * mz) < kNearNormal * kNearNormal * F(m2) ||
            NearNormal(m, F(m2), topNormal, n2)) {
          return -1;
        }
        for (int j = 0; j < acceptedCount; ++j) {
          if (NearNormal(m, F(m2), accepted[j], acceptedLength2[j])) return -1;
        }
        std::copy(m, m + 3, accepted[acceptedCount]);
        acceptedLength2[acceptedCount++] = F(m2);
        ++count;
      }
    }
  }
  return count;
}

}  // namespace side_count

int BrushSides(std::span<const std::array<MapPoint, 3>> faces) {
  CompilerPlanes model(Arithmetic::kDouble);
  model.AddBrush(faces);
  return static_cast<int>(model.MapSides());
}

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

}  // namespace dunemill
