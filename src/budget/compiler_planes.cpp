#include "budget/compiler_planes.h"

#include <algorithm>
#include <optional>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "budget/budget.h"

namespace dunemill {

Arithmetic ArithmeticOf(CompilerTarget target) {
  return target == CompilerTarget::kOriginal ? Arithmetic::kDouble : Arithmetic::kSingle;
}

CompilerReach ReachOf(const CompilerCounts& counts, CompilerTarget target) {
  CompilerReach reach;
  const bool extended = target == CompilerTarget::kExtended;
  reach.planes = {counts.planes, extended ? kMaxMapPlanesExtended : kMaxMapPlanes,
                  "MAX_MAP_PLANES", counts.planesBound};
  reach.sides = {counts.bspSides, extended ? LimitsOf(target).statedSides : kMaxMapBrushSides,
                 "MAX_MAP_BRUSHSIDES"};
  // qbsp3's array of the sides it reads is the nearer limit.
  const CompilerCount array{counts.mapSides, kQbsp3SideArray, "its side array"};
  if (target == CompilerTarget::kOriginal && array.share() < reach.sides.share()) {
    reach.sides = array;
  }
  return reach;
}

namespace {

// The compilers' tolerances (the same in both): planes whose normals agree
// within kNormalEpsilon per component and distances within kDistEpsilon are
// one plane; a corner less than kFront in front of a bevel is behind it;
// an edge shorter than kMinLength, or a bevel normal shorter before it is
// scaled (within 30 degrees of its axis), gives no bevel.
constexpr double kDistEpsilon = 0.01;
constexpr double kFront = 0.1;
constexpr double kMinLength = 0.5;
constexpr int kHashes = 1024;
// A brush's bounds start empty from this far out.
constexpr double kEmptyBounds = 99999;
// The world is split into blocks of this side, -4..3 each way at most, each
// clipped to this height either way.
constexpr int kBlockSize = 1024;
constexpr int kBlockLow = -4, kBlockHigh = 3;
constexpr int kBlockLowStart = -8, kBlockHighStart = 7;
constexpr double kWorldHeight = 4096;

// Every operation below is written as the compilers write it, in T: a float
// product or sum is rounded to float where theirs is, and promoted to double
// where theirs is (fabs, sqrt, floor and the double constants), so that the
// single-precision run matches q2tool's to the bit.
template <class T>
struct Arith {
  using V = std::array<T, 3>;
  // Half the side of the square every face's polygon is cut from.
  static constexpr T kBaseHalf = std::is_same_v<T, float> ? T(1 << 20) : T(8192);

  static V Sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
  static V Add(const V& a, const V& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
  static T Dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  static V Cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  }
  // Scales to unit length; returns the length it had (0 leaves a zero vector).
  static T Normalize(V& v) {
    const T length = static_cast<T>(std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    if (length == 0) {
      v = {0, 0, 0};
      return 0;
    }
    const T inverse = static_cast<T>(1.0 / static_cast<double>(length));
    v = {v[0] * inverse, v[1] * inverse, v[2] * inverse};
    return length;
  }
  static void SnapVector(V& n) {
    for (size_t i = 0; i < 3; ++i) {
      if (std::fabs(static_cast<double>(n[i] - 1)) < kNormalEpsilon) {
        n = {0, 0, 0};
        n[i] = 1;
        return;
      }
      if (std::fabs(static_cast<double>(n[i] - -1)) < kNormalEpsilon) {
        n = {0, 0, 0};
        n[i] = -1;
        return;
      }
    }
  }
  static void SnapDist(T& dist) {
    const double rounded = std::floor(static_cast<double>(dist) + 0.5);
    if (std::fabs(static_cast<double>(dist) - rounded) < kDistEpsilon) dist = static_cast<T>(rounded);
  }
};

template <class T>
struct Table {
  using A = Arith<T>;
  using V = typename A::V;
  struct Plane {
    V normal;
    T dist;
  };
  std::vector<Plane> planes;
  // The planes by distance in steps of kStep, to find the few a plane could
  // match without walking the compiler's bins of 8 units.
  static constexpr double kStep = 2 * kDistEpsilon;
  // Open addressing: a slot holds a step and the last plane made in it;
  // each plane links to the one made before it in its step.
  static constexpr int64_t kNoStep = INT64_MIN;
  std::vector<int64_t> stepKeys = std::vector<int64_t>(1024, kNoStep);
  std::vector<int> stepHeads = std::vector<int>(1024, -1);
  std::vector<int> stepNext;  // per plane
  size_t stepsUsed = 0;

  size_t Slot(int64_t step) const {
    const size_t mask = stepKeys.size() - 1;
    size_t i = static_cast<size_t>(static_cast<uint64_t>(step) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    while (stepKeys[i] != kNoStep && stepKeys[i] != step) i = (i + 1) & mask;
    return i;
  }
  void AddToStep(int plane, int64_t step) {
    if (2 * (stepsUsed + 1) > stepKeys.size()) {
      std::vector<int64_t> keys(2 * stepKeys.size(), kNoStep);
      std::vector<int> heads(2 * stepKeys.size(), -1);
      std::swap(keys, stepKeys);
      std::swap(heads, stepHeads);
      for (size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == kNoStep) continue;
        const size_t slot = Slot(keys[k]);
        stepKeys[slot] = keys[k];
        stepHeads[slot] = heads[k];
      }
    }
    const size_t slot = Slot(step);
    if (stepKeys[slot] == kNoStep) {
      stepKeys[slot] = step;
      ++stepsUsed;
    }
    stepNext.push_back(stepHeads[slot]);
    stepHeads[slot] = plane;
  }

  static int HashOf(T dist) {
    const double magnitude = std::fabs(static_cast<double>(dist));
    // Past int's range the compilers' conversion gives INT_MIN on x86, whose
    // eighth falls in bucket 0 (such a map lies far outside the world).
    if (!(magnitude < 2147483648.0)) return 0;
    return (static_cast<int>(magnitude) / 8) & (kHashes - 1);
  }
  static int64_t StepOf(T dist) {
    const double step = std::floor(static_cast<double>(dist) / kStep);
    return static_cast<int64_t>(std::clamp(step, -0x1p62, 0x1p62));
  }
  static bool Equal(const Plane& p, const V& n, T dist) {
    return std::fabs(static_cast<double>(p.normal[0] - n[0])) < kNormalEpsilon &&
           std::fabs(static_cast<double>(p.normal[1] - n[1])) < kNormalEpsilon &&
           std::fabs(static_cast<double>(p.normal[2] - n[2])) < kNormalEpsilon &&
           std::fabs(static_cast<double>(p.dist - dist)) < kDistEpsilon;
  }
  // FindFloatPlane: the index of the plane, made (with its opposite) when
  // new. The compiler walks the bins |dist| / 8 - 1, then that bin, then the
  // next, each from the plane made last, and takes the first that matches:
  // of the matches, the one it would meet first is returned.
  int Find(V n, T dist) {
    A::SnapVector(n);
    A::SnapDist(dist);
    const int hash = HashOf(dist);
    int found = -1, foundRank = 3;
    const int64_t step = StepOf(dist);
    for (int64_t k = step - 1; k <= step + 1; ++k) {
      const size_t slot = Slot(k);
      if (stepKeys[slot] == kNoStep) continue;
      for (int p = stepHeads[slot]; p >= 0; p = stepNext[static_cast<size_t>(p)]) {
        const Plane& plane = planes[static_cast<size_t>(p)];
        if (!Equal(plane, n, dist)) continue;
        const int bin = HashOf(plane.dist);
        int rank = 3;
        for (int i = -1; i <= 1; ++i) {
          if (bin == ((hash + i) & (kHashes - 1))) {
            rank = i + 1;
            break;
          }
        }
        if (rank < foundRank || (rank == foundRank && p > found)) found = p, foundRank = rank;
      }
    }
    if (found >= 0 && foundRank < 3) return found;
    const int first = static_cast<int>(planes.size());
    const V opposite = {T(0) - n[0], T(0) - n[1], T(0) - n[2]};
    const bool axial = std::any_of(n.begin(), n.end(), [](T c) { return c == 1 || c == -1; });
    // Axial planes go in facing positive first.
    const bool flip = axial && (n[0] < 0 || n[1] < 0 || n[2] < 0);
    planes.push_back({flip ? opposite : n, flip ? -dist : dist});
    planes.push_back({flip ? n : opposite, flip ? dist : -dist});
    for (const int p : {first, first + 1}) AddToStep(p, StepOf(planes[static_cast<size_t>(p)].dist));
    return flip ? first + 1 : first;
  }
};

// A polygon of a face, in place: the brushes the program writes have five
// or six faces, so their polygons a handful of corners.
template <class T>
class Winding {
 public:
  using V = typename Arith<T>::V;
  static constexpr size_t kCapacity = 16;
  Winding() = default;
  Winding(std::initializer_list<V> points) {
    for (const V& p : points) push_back(p);
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  void push_back(const V& p) { points_[size_++] = p; }
  const V& operator[](size_t i) const { return points_[i]; }
  const V* begin() const { return points_.data(); }
  const V* end() const { return points_.data() + size_; }

 private:
  std::array<V, kCapacity> points_;
  size_t size_ = 0;
};

// The square a face's polygon is cut from, on the plane.
template <class T>
Winding<T> BaseWinding(const typename Arith<T>::V& normal, T dist) {
  using A = Arith<T>;
  using V = typename A::V;
  int major = -1;
  double most = -A::kBaseHalf;
  for (size_t i = 0; i < 3; ++i) {
    const double v = std::fabs(static_cast<double>(normal[i]));
    if (v > most) major = static_cast<int>(i), most = v;
  }
  V up = {0, 0, 0};
  up[major == 2 ? 0 : 2] = 1;
  const T along = A::Dot(up, normal);
  up = {up[0] + -along * normal[0], up[1] + -along * normal[1], up[2] + -along * normal[2]};
  A::Normalize(up);
  const V origin = {dist * normal[0], dist * normal[1], dist * normal[2]};
  V right = A::Cross(up, normal);
  up = {A::kBaseHalf * up[0], A::kBaseHalf * up[1], A::kBaseHalf * up[2]};
  right = {A::kBaseHalf * right[0], A::kBaseHalf * right[1], A::kBaseHalf * right[2]};
  return {A::Add(A::Sub(origin, right), up), A::Add(A::Add(origin, right), up),
          A::Sub(A::Add(origin, right), up), A::Sub(A::Sub(origin, right), up)};
}

// ChopWindingInPlace with no epsilon: keeps the part in front of the plane.
template <class T>
void Chop(Winding<T>& w, const typename Arith<T>::V& normal, T dist) {
  using A = Arith<T>;
  using V = typename A::V;
  const size_t n = w.size();
  // Room for the corners a cut can add (the compilers hold 64; the brushes
  // the program writes come nowhere near).
  if (n + 4 > Winding<T>::kCapacity) {
    w.clear();
    return;
  }
  std::array<T, Winding<T>::kCapacity + 1> dists;
  std::array<int, Winding<T>::kCapacity + 1> sides;  // 0 front, 1 back, 2 on
  int counts[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    T dot = A::Dot(w[i], normal);
    dot -= dist;
    dists[i] = dot;
    sides[i] = dot > 0 ? 0 : dot < 0 ? 1 : 2;
    ++counts[sides[i]];
  }
  sides[n] = sides[0];
  dists[n] = dists[0];
  if (counts[0] == 0) {
    w.clear();
    return;
  }
  if (counts[1] == 0) return;
  Winding<T> out;
  for (size_t i = 0; i < n; ++i) {
    const V& p1 = w[i];
    if (sides[i] == 2) {
      out.push_back(p1);
      continue;
    }
    if (sides[i] == 0) out.push_back(p1);
    if (sides[i + 1] == 2 || sides[i + 1] == sides[i]) continue;
    const V& p2 = w[(i + 1) % n];
    const T dot = dists[i] / (dists[i] - dists[i + 1]);
    V mid;
    for (size_t j = 0; j < 3; ++j) {
      if (normal[j] >= 1) {
        mid[j] = dist;
      } else if (normal[j] <= -1) {
        mid[j] = -dist;
      } else {
        mid[j] = p1[j] + dot * (p2[j] - p1[j]);
      }
    }
    out.push_back(mid);
  }
  w = out;
}

template <class T>
struct Run {
  using A = Arith<T>;
  using V = typename A::V;
  struct Brush {
    V mins, maxs;
    size_t first, count;  // its sides' planes in `brushPlanes`, bevels included
  };
  std::vector<int> brushPlanes;
  Table<T> table;
  std::vector<Brush> brushes;
  int64_t mapSides = 0;
  V mapMins{T(kEmptyBounds), T(kEmptyBounds), T(kEmptyBounds)};
  V mapMaxs{T(-kEmptyBounds), T(-kEmptyBounds), T(-kEmptyBounds)};

  struct Side {
    int plane;
    bool bevel;
    Winding<T> winding;
  };

  static V ToV(const MapPoint& p) {
    return {static_cast<T>(p.x), static_cast<T>(p.y), static_cast<T>(p.z)};
  }

  std::vector<Side> sides;  // of the brush being read, kept for the next

  void AddBrush(std::span<const std::array<MapPoint, 3>> faces) {
    sides.clear();
    for (const auto& f : faces) {
      const V p0 = ToV(f[0]), p1 = ToV(f[1]), p2 = ToV(f[2]);
      V normal = A::Cross(A::Sub(p0, p1), A::Sub(p2, p1));
      A::Normalize(normal);
      if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) continue;  // the compiler stops
      const T dist = A::Dot(p0, normal);
      const int plane = table.Find(normal, dist);
      // A repeated plane, either way round, is dropped.
      if (std::any_of(sides.begin(), sides.end(),
                      [&](const Side& s) { return s.plane == plane || s.plane == (plane ^ 1); })) {
        continue;
      }
      sides.push_back({plane, false, {}});
    }
    if (sides.empty()) return;

    // Each face's polygon, and the brush's bounds from their corners.
    V mins{T(kEmptyBounds), T(kEmptyBounds), T(kEmptyBounds)};
    V maxs{T(-kEmptyBounds), T(-kEmptyBounds), T(-kEmptyBounds)};
    for (size_t i = 0; i < sides.size(); ++i) {
      const auto& plane = table.planes[static_cast<size_t>(sides[i].plane)];
      Winding<T> w = BaseWinding<T>(plane.normal, plane.dist);
      for (size_t j = 0; j < sides.size() && !w.empty(); ++j) {
        if (j == i) continue;
        const auto& back = table.planes[static_cast<size_t>(sides[j].plane ^ 1)];
        Chop<T>(w, back.normal, back.dist);
      }
      for (const V& p : w) {
        for (size_t k = 0; k < 3; ++k) {
          if (p[k] < mins[k]) mins[k] = p[k];
          if (p[k] > maxs[k]) maxs[k] = p[k];
        }
      }
      sides[i].winding = w;
    }

    // The axial bevels, every axial side moved to its place among the first six.
    int order = 0;
    for (int axis = 0; axis < 3; ++axis) {
      for (int dir = -1; dir <= 1; dir += 2, ++order) {
        size_t i = 0;
        while (i < sides.size() &&
               table.planes[static_cast<size_t>(sides[i].plane)].normal[static_cast<size_t>(axis)] !=
                   static_cast<T>(dir)) {
          ++i;
        }
        if (i == sides.size()) {
          V normal{0, 0, 0};
          normal[static_cast<size_t>(axis)] = static_cast<T>(dir);
          // Both compilers hold a bevel's distance in a float.
          const float dist = static_cast<float>(dir == 1 ? maxs[static_cast<size_t>(axis)]
                                                         : -mins[static_cast<size_t>(axis)]);
          sides.push_back({table.Find(normal, dist), true, {}});
        }
        if (i != static_cast<size_t>(order)) std::swap(sides[static_cast<size_t>(order)], sides[i]);
      }
    }

    // The edge bevels: along each slanted edge of a slanted face, the planes
    // holding an axis with every corner of the brush behind them.
    if (sides.size() > 6) {
      for (size_t i = 6; i < sides.size(); ++i) {
        if (sides[i].winding.empty()) continue;
        const Winding<T> w = sides[i].winding;
        for (size_t j = 0; j < w.size(); ++j) {
          V edge = A::Sub(w[j], w[(j + 1) % w.size()]);
          if (A::Normalize(edge) < kMinLength) continue;
          A::SnapVector(edge);
          if (std::any_of(edge.begin(), edge.end(), [](T c) { return c == -1 || c == 1; })) continue;
          for (int axis = 0; axis < 3; ++axis) {
            for (int dir = -1; dir <= 1; dir += 2) {
              V unit{0, 0, 0};
              unit[static_cast<size_t>(axis)] = static_cast<T>(dir);
              V normal = A::Cross(edge, unit);
              if (A::Normalize(normal) < kMinLength) continue;
              const float dist = static_cast<float>(A::Dot(w[j], normal));
              bool outer = true;
              for (const Side& s : sides) {
                if (Table<T>::Equal(table.planes[static_cast<size_t>(s.plane)], normal, dist)) {
                  outer = false;
                  break;
                }
                for (const V& p : s.winding) {
                  if (static_cast<float>(A::Dot(p, normal) - dist) > kFront) {
                    outer = false;
                    break;
                  }
                }
                if (!outer) break;
              }
              if (!outer) continue;
              sides.push_back({table.Find(normal, dist), true, {}});
            }
          }
        }
      }
    }

    mapSides += std::ssize(sides);
    Brush brush{mins, maxs, brushPlanes.size(), sides.size()};
    for (const Side& s : sides) brushPlanes.push_back(s.plane);
    // A brush with no corner left gives the world's bounds none.
    if (mins[0] <= T(kWorldHeight)) {
      for (size_t k = 0; k < 3; ++k) {
        mapMins[static_cast<size_t>(k)] = std::min(mapMins[static_cast<size_t>(k)], mins[static_cast<size_t>(k)]);
        mapMaxs[static_cast<size_t>(k)] = std::max(mapMaxs[static_cast<size_t>(k)], maxs[static_cast<size_t>(k)]);
      }
    }
    brushes.push_back(std::move(brush));
  }

  // The planes through the block boundaries, as the block tree splits.
  void BlockTree(Table<T>& t, int xl, int yl, int xh, int yh) {
    // (The compiler would not end on an empty range: no map of the program's gives one.)
    if (xl >= xh && yl >= yh) return;
    V normal{0, 0, 0};
    if (xh - xl > yh - yl) {
      const int mid = xl + (xh - xl) / 2 + 1;
      normal[0] = 1;
      t.Find(normal, static_cast<T>(mid * kBlockSize));
      BlockTree(t, mid, yl, xh, yh);
      BlockTree(t, xl, yl, mid - 1, yh);
    } else {
      const int mid = yl + (yh - yl) / 2 + 1;
      normal[1] = 1;
      t.Find(normal, static_cast<T>(mid * kBlockSize));
      BlockTree(t, xl, mid, xh, yh);
      BlockTree(t, xl, yl, xh, mid - 1);
    }
  }

  CompilerCounts Counts() {
    CompilerCounts counts;
    counts.mapSides = mapSides;
    counts.brushes = std::ssize(brushes);
    Table<T>& t = table;
    counts.mapPlanes = std::ssize(table.planes);
    if (!brushes.empty() && mapMins[0] <= mapMaxs[0]) {
      int xl = kBlockLowStart, xh = kBlockHighStart, yl = kBlockLowStart, yh = kBlockHighStart;
      const T size = static_cast<T>(kBlockSize);
      const auto at = [](int block) { return static_cast<T>(block * kBlockSize); };
      const auto blockOf = [&](T v) { return static_cast<int>(std::floor(static_cast<double>(v / size))); };
      if (at(xh) > mapMaxs[0]) xh = blockOf(mapMaxs[0]);
      if (at(xl + 1) < mapMins[0]) xl = blockOf(mapMins[0]);
      if (at(yh) > mapMaxs[1]) yh = blockOf(mapMaxs[1]);
      if (at(yl + 1) < mapMins[1]) yl = blockOf(mapMins[1]);
      xl = std::max(xl, kBlockLow), yl = std::max(yl, kBlockLow);
      xh = std::min(xh, kBlockHigh), yh = std::min(yh, kBlockHigh);
      for (int yb = yl; yb <= yh; ++yb) {
        for (int xb = xl; xb <= xh; ++xb) {
          // The brush list clipped to the block, then the block's own box.
          const V mins{static_cast<T>(xb * kBlockSize), static_cast<T>(yb * kBlockSize), T(-kWorldHeight)};
          const V maxs{static_cast<T>((xb + 1) * kBlockSize), static_cast<T>((yb + 1) * kBlockSize), T(kWorldHeight)};
          for (int i = 0; i < 2; ++i) {
            V normal{0, 0, 0};
            normal[static_cast<size_t>(i)] = 1;
            t.Find(normal, maxs[static_cast<size_t>(i)]);
            t.Find(normal, mins[static_cast<size_t>(i)]);
          }
          for (size_t i = 0; i < 3; ++i) {
            V normal{0, 0, 0};
            normal[static_cast<size_t>(i)] = 1;
            t.Find(normal, maxs[static_cast<size_t>(i)]);
            normal[static_cast<size_t>(i)] = -1;
            t.Find(normal, -mins[static_cast<size_t>(i)]);
          }
        }
      }
      BlockTree(t, xl - 1, yl - 1, xh + 1, yh + 1);
    }
    // Written out, each brush gets an axial side at its bounds where none of
    // its sides has that plane.
    counts.bspSides = mapSides;
    for (const Brush& b : brushes) {
      for (int axis = 0; axis < 3; ++axis) {
        for (int dir = -1; dir <= 1; dir += 2) {
          V normal{0, 0, 0};
          normal[static_cast<size_t>(axis)] = static_cast<T>(dir);
          const T dist = dir == 1 ? b.maxs[static_cast<size_t>(axis)] : -b.mins[static_cast<size_t>(axis)];
          const int plane = t.Find(normal, dist);
          const auto first = brushPlanes.begin() + static_cast<std::ptrdiff_t>(b.first);
          if (std::find(first, first + static_cast<std::ptrdiff_t>(b.count), plane) ==
              first + static_cast<std::ptrdiff_t>(b.count)) {
            ++counts.bspSides;
          }
        }
      }
    }
    counts.planes = std::ssize(t.planes);
    return counts;
  }
};

}  // namespace

struct CompilerPlanes::Model {
  std::variant<Run<double>, Run<float>> run;
  std::optional<CompilerCounts> counts;
};

CompilerPlanes::CompilerPlanes(Arithmetic arithmetic) : model_(std::make_unique<Model>()) {
  if (arithmetic == Arithmetic::kSingle) model_->run.emplace<Run<float>>();
}
CompilerPlanes::~CompilerPlanes() = default;
CompilerPlanes::CompilerPlanes(CompilerPlanes&&) noexcept = default;
CompilerPlanes& CompilerPlanes::operator=(CompilerPlanes&&) noexcept = default;

void CompilerPlanes::AddBrush(std::span<const std::array<MapPoint, 3>> faces) {
  std::visit([&](auto& run) { run.AddBrush(faces); }, model_->run);
}

int64_t CompilerPlanes::MapSides() const {
  return std::visit([](const auto& run) { return run.mapSides; }, model_->run);
}

CompilerCounts CompilerPlanes::Counts() {
  if (!model_->counts) {
    model_->counts = std::visit([](auto& run) { return run.Counts(); }, model_->run);
  }
  return *model_->counts;
}

}  // namespace dunemill
