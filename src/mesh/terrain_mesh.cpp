#include "mesh/terrain_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "mesh/triangle_queue.h"

namespace dunemill {

namespace {

constexpr int kSide = HeightGrid::kSize;

size_t Index(int32_t x, int32_t y) { return static_cast<size_t>(x * kSide + y); }

// Twice the signed area of a, b, c: positive when they run counter-clockwise.
// Exact: grid coordinates are below 2^8.
int64_t Orient(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

int64_t Orient(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
  return Orient(a.x, a.y, b.x, b.y, c.x, c.y);
}

// Positive when d lies strictly inside the circle through the counter-clockwise
// a, b, c; zero when on it. Exact in 64 bits on this grid.
int64_t InCircle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                 const MeshVertex& d) {
  const int64_t adx = a.x - d.x, ady = a.y - d.y;
  const int64_t bdx = b.x - d.x, bdy = b.y - d.y;
  const int64_t cdx = c.x - d.x, cdy = c.y - d.y;
  return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
         (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
}

int64_t Squared(int64_t v) { return v * v; }

// floor(n / d) for a row step n and a column count d on this grid (|n| <
// kSide, 0 < d < kSide), by a multiplication: one per scanned edge, where
// dividing would take a good part of a small triangle's scan. Exact as
// n * d < 2^32 (checked below for the whole range).
constexpr std::array<uint64_t, kSide> kReciprocal = [] {
  std::array<uint64_t, kSide> r{};
  for (uint64_t d = 1; d < kSide; ++d) r[d] = (uint64_t{1} << 32) / d + 1;
  return r;
}();
constexpr int32_t FloorDiv(int32_t n, int32_t d) {
  const uint64_t m = kReciprocal[static_cast<size_t>(d)];
  return n >= 0 ? static_cast<int32_t>((static_cast<uint64_t>(n) * m) >> 32)
                : -static_cast<int32_t>((static_cast<uint64_t>(d - 1 - n) * m) >> 32);
}
static_assert([] {
  for (int32_t d = 1; d < kSide; ++d) {
    for (int32_t n = 1 - kSide; n < kSide; ++n) {
      const int32_t q = FloorDiv(n, d);
      if (q * d > n || (q + 1) * d <= n) return false;
    }
  }
  return true;
}());

// The row where the segment p -> q (p.x < q.x) crosses each column from p.x
// on, kept as a whole part and a remainder so that stepping a column needs
// no division.
class EdgeWalk {
 public:
  EdgeWalk(const MeshVertex& p, const MeshVertex& q)
      : row_(p.y), columns_(q.x - p.x), step_(FloorDiv(q.y - p.y, columns_)),
        stepRest_(q.y - p.y - step_ * columns_) {}

  int32_t Floor() const { return row_; }
  int32_t Ceil() const { return row_ + (rest_ != 0); }
  // Whether the segment runs through a corner in this column.
  bool Exact() const { return rest_ == 0; }
  void Next() {
    row_ += step_;
    rest_ += stepRest_;
    if (rest_ >= columns_) rest_ -= columns_, ++row_;
  }

 private:
  int32_t row_;
  int32_t rest_ = 0;  // in columns_-ths of a row, 0 <= rest_ < columns_
  int32_t columns_, step_, stepRest_;
};

// Which corners of a column lie on a marked edge of the triangle: the one
// at lo, the one at hi, or all of them (an upright edge).
constexpr unsigned kLow = 1, kHigh = 2, kWholeColumn = 4;

// Calls fn(x, lo, hi, onEdge) for each column x of grid corners in the
// closed triangle v[0], v[1], v[2] (either turning sense, not degenerate):
// rows lo..hi. marked[i] marks the edge v[i]-v[i+1]; onEdge (bits as above)
// tells which of the column's corners lie on a marked edge, counting the
// vertices in or not.
template <class Fn>
void ForEachColumn(const std::array<MeshVertex, 3>& v, const std::array<bool, 3>& marked,
                   Fn&& fn) {
  // Each vertex carries the mark of the edge across from it.
  struct End {
    MeshVertex p;
    bool across;
  };
  End a{v[0], marked[1]}, b{v[1], marked[2]}, c{v[2], marked[0]};
  // By column: a is the leftmost and c the rightmost, so a -> c is the long
  // edge, below b or above it, and b splits the other side in two.
  if (b.p.x < a.p.x) std::swap(a, b);
  if (c.p.x < a.p.x) std::swap(a, c);
  if (c.p.x < b.p.x) std::swap(b, c);
  const bool longBelow = Orient(a.p, c.p, b.p) > 0;
  EdgeWalk along(a.p, c.p);
  const auto emit = [&](int32_t x, int32_t shortFloor, int32_t shortCeil, bool shortOn) {
    const int32_t lo = longBelow ? along.Ceil() : shortCeil;
    const int32_t hi = longBelow ? shortFloor : along.Floor();
    const bool longOn = b.across && along.Exact();
    const unsigned onEdge = longBelow ? (longOn ? kLow : 0u) | (shortOn ? kHigh : 0u)
                                      : (shortOn ? kLow : 0u) | (longOn ? kHigh : 0u);
    if (lo <= hi) fn(x, lo, hi, onEdge);
  };
  int32_t x = a.p.x;
  if (a.p.x < b.p.x) {
    for (EdgeWalk first(a.p, b.p); x < b.p.x; ++x, along.Next(), first.Next()) {
      emit(x, first.Floor(), first.Ceil(), c.across && first.Exact());
    }
  }
  // At b's column the short side is b itself, or an upright side that runs
  // the whole column.
  if (a.p.x == b.p.x || b.p.x == c.p.x) {
    const int32_t lo = std::min(along.Floor(), b.p.y), hi = std::max(along.Floor(), b.p.y);
    fn(x, lo, hi, (a.p.x == b.p.x ? c.across : a.across) ? kWholeColumn : 0u);
  } else {
    emit(x, b.p.y, b.p.y, false);
  }
  if (b.p.x < c.p.x) {
    EdgeWalk second(b.p, c.p);
    for (++x, along.Next(), second.Next(); x <= c.p.x; ++x, along.Next(), second.Next()) {
      emit(x, second.Floor(), second.Ceil(), a.across && second.Exact());
    }
  }
}

// The weighted surface of the counter-clockwise triangle a, b, c at a corner
// (x, y): (a.z Orient(b, c, corner) + b.z Orient(c, a, corner) + c.z
// Orient(a, b, corner)), which is Orient(a, b, c) times its height. Linear in
// x and y, and within 32 bits on this grid (coordinates and heights below
// 2^8).
class WeightedSurface {
 public:
  WeightedSurface(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c)
      : atOrigin_(static_cast<int32_t>(a.z * Orient(b.x, b.y, c.x, c.y, 0, 0) +
                                       b.z * Orient(c.x, c.y, a.x, a.y, 0, 0) +
                                       c.z * Orient(a.x, a.y, b.x, b.y, 0, 0))),
        perColumn_(a.z * (b.y - c.y) + b.z * (c.y - a.y) + c.z * (a.y - b.y)),
        perRow_(a.z * (c.x - b.x) + b.z * (a.x - c.x) + c.z * (b.x - a.x)) {}

  int32_t operator()(int32_t x, int32_t y) const { return atOrigin_ + perColumn_ * x + perRow_ * y; }
  int32_t perRow() const { return perRow_; }

 private:
  int32_t atOrigin_, perColumn_, perRow_;
};

// Which half-cells the exact terrain covers, and the edges of their outline.
class Coverage {
 public:
  Coverage(const HeightGrid& grid, int32_t width, int32_t height)
      : grid_(grid), width_(width), height_(height) {
    for (int32_t c = 1; c < width_; ++c) {
      for (int32_t r = 0; r + 1 < height_; ++r) {
        if (Lower(c, r)) {
          if (!Upper(c, r - 1)) AddEdge(c, r, c + 1, r);
          if (!Upper(c - 1, r)) AddEdge(c, r, c, r + 1);
          if (!Upper(c, r)) AddEdge(c + 1, r, c, r + 1);
          Cover({{c, r}, {c + 1, r}, {c, r + 1}});
        }
        if (Upper(c, r)) {
          if (!Lower(c, r + 1)) AddEdge(c, r + 1, c + 1, r + 1);
          if (!Lower(c + 1, r)) AddEdge(c + 1, r, c + 1, r + 1);
          if (!Lower(c, r)) AddEdge(c + 1, r, c, r + 1);
          Cover({{c + 1, r + 1}, {c + 1, r}, {c, r + 1}});
        }
      }
    }
  }

  // How many corners the covered half-cells have.
  int64_t corners() const { return corners_; }

  // The half-cell (c,r) (c+1,r) (c,r+1).
  bool Lower(int32_t c, int32_t r) const {
    return InCells(c, r) && grid_.at(c, r) != 0 && grid_.at(c + 1, r) != 0 &&
           grid_.at(c, r + 1) != 0;
  }
  // The half-cell (c+1,r+1) (c+1,r) (c,r+1).
  bool Upper(int32_t c, int32_t r) const {
    return InCells(c, r) && grid_.at(c + 1, r + 1) != 0 && grid_.at(c + 1, r) != 0 &&
           grid_.at(c, r + 1) != 0;
  }
  // Whether the point at three times (x3, y3) lies on covered ground; for a
  // point inside a triangle of a mesh that has every outline edge.
  bool CoversThirds(int64_t x3, int64_t y3) const {
    const int32_t c = std::clamp(static_cast<int32_t>(x3 / 3), 1, width_ - 1);
    const int32_t r = std::clamp(static_cast<int32_t>(y3 / 3), 0, height_ - 2);
    const int64_t fx = x3 - 3 * int64_t{c}, fy = y3 - 3 * int64_t{r};
    return fx + fy <= 3 ? Lower(c, r) : Upper(c, r);
  }

  bool any() const { return any_; }
  bool IsOutlineCorner(int32_t x, int32_t y) const { return degree_[Index(x, y)] != 0; }
  int64_t edgeCount() const { return edgeCount_; }

  // Whether the outline runs straight through the corner (x, y) along the
  // border of the image and nowhere else: the border is the mesh's hull, so
  // such a corner need not be a vertex for the outline to stay mesh edges.
  bool IsStraightOnBorder(int32_t x, int32_t y) const {
    if (degree_[Index(x, y)] != 2) return false;
    const bool side = x == 1 || x == width_, end = y == 0 || y == height_ - 1;
    if (side == end) return false;  // inside, or a corner of the image
    return side ? IsUnitOutlineEdge(x, y - 1, x, y) && IsUnitOutlineEdge(x, y, x, y + 1)
                : IsUnitOutlineEdge(x - 1, y, x, y) && IsUnitOutlineEdge(x, y, x + 1, y);
  }

  // How many unit outline edges the mesh edge p-q is: 1 or 0 for a unit
  // edge; for a longer edge along the border, its length when every unit
  // step of it is an outline edge, else 0.
  int64_t OutlineEdgesAlong(const MeshVertex& p, const MeshVertex& q) const {
    if (IsOutlineEdge(p, q)) return 1;
    const int32_t dx = q.x - p.x, dy = q.y - p.y;
    if ((dx != 0) == (dy != 0)) return 0;
    const int32_t steps = std::abs(dx + dy), sx = dx / steps, sy = dy / steps;
    for (int32_t i = 0; i < steps; ++i) {
      const int32_t x = p.x + i * sx, y = p.y + i * sy;
      if (!IsUnitOutlineEdge(x, y, x + sx, y + sy)) return 0;
    }
    return steps;
  }

  // Whether the segment p-q is an outline edge.
  bool IsOutlineEdge(const MeshVertex& p, const MeshVertex& q) const {
    const MeshVertex& low = (q.y < p.y || (q.y == p.y && q.x < p.x)) ? q : p;
    const MeshVertex& high = &low == &p ? q : p;
    const int bit = DirectionBit(high.x - low.x, high.y - low.y);
    return bit >= 0 && (edges_[Index(low.x, low.y)] & (1u << bit)) != 0;
  }

 private:
  bool InCells(int32_t c, int32_t r) const {
    return c >= 1 && c < width_ && r >= 0 && r + 1 < height_;
  }
  bool IsUnitOutlineEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return IsOutlineEdge({x0, y0, 0}, {x1, y1, 0});
  }
  // The unit steps an outline edge can take from its lower end.
  static int DirectionBit(int32_t dx, int32_t dy) {
    if (dx == 1 && dy == 0) return 0;
    if (dx == 0 && dy == 1) return 1;
    if (dx == -1 && dy == 1) return 2;
    return -1;
  }
  void Cover(std::initializer_list<std::pair<int32_t, int32_t>> halfCell) {
    any_ = true;
    for (const auto& [x, y] : halfCell) {
      uint8_t& covered = covered_[Index(x, y)];
      corners_ += covered == 0;
      covered = 1;
    }
  }
  void AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y1 < y0 || (y1 == y0 && x1 < x0)) std::swap(x0, x1), std::swap(y0, y1);
    uint8_t& bits = edges_[Index(x0, y0)];
    const uint8_t bit = static_cast<uint8_t>(1u << DirectionBit(x1 - x0, y1 - y0));
    if ((bits & bit) != 0) return;
    bits |= bit;
    ++edgeCount_;
    ++degree_[Index(x0, y0)];
    ++degree_[Index(x1, y1)];
  }

  const HeightGrid& grid_;
  int32_t width_;
  int32_t height_;
  bool any_ = false;
  int64_t edgeCount_ = 0;
  std::array<uint8_t, kSide * kSide> edges_{};
  std::array<uint8_t, kSide * kSide> degree_{};  // outline edges at each corner
  std::array<uint8_t, kSide * kSide> covered_{};
  int64_t corners_ = 0;
};

// An incremental Delaunay triangulation in flat arrays: triangle t holds the
// vertices tri_[3t..3t+2] counter-clockwise; half-edge e runs from tri_[e] to
// the next vertex of its triangle, and half_[e] is the opposite half-edge of
// the neighbour (-1 on the rectangle's border). Every triangle keeps its best
// candidate corner in a heap. A triangle is kept as it stood at the last
// Commit when it first changes after it, so the state can go back there.
class Triangulator {
 public:
  Triangulator(const HeightGrid& grid, int32_t width, int32_t height, const Coverage& coverage,
               const PrismCost& cost)
      : grid_(grid), width_(width), height_(height), coverage_(coverage), prism_(cost) {
    // Room for every corner as a vertex, and the two triangles each adds:
    // nothing moves as the mesh grows.
    const size_t corners = static_cast<size_t>(width) * static_cast<size_t>(height);
    vertices_.reserve(corners);
    for (auto* array : {&tri_, &half_}) array->reserve(6 * corners);
    costs_.reserve(2 * corners);
    inside_.reserve(2 * corners);
    order_.Reserve(2 * corners);
    stamps_.reserve(2 * corners);
    keptIn_.reserve(2 * corners);
    candidates_.reserve(2 * corners);
    for (const auto& [x, y] : {std::pair{1, 0}, {width, 0}, {width, height - 1}, {1, height - 1}}) {
      AddVertex(x, y);
    }
    AddTriangle(0, 1, 3, 0);
    AddTriangle(2, 3, 1, 0);
    Link(1, 4);
  }

  // Inserts the outline's corners (all but those it runs straight through
  // along the border), makes every outline edge part of a mesh edge and marks
  // the triangles over covered ground.
  void InsertOutline() {
    // In a shuffled order, which keeps flips and walks short; each walk
    // starts where the last insertion was.
    std::vector<std::pair<int32_t, int32_t>> outline;
    for (int32_t x = 1; x <= width_; ++x) {
      for (int32_t y = 0; y < height_; ++y) {
        if (!isVertex_[Index(x, y)] && coverage_.IsOutlineCorner(x, y) &&
            !coverage_.IsStraightOnBorder(x, y)) {
          outline.emplace_back(x, y);
        }
      }
    }
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (size_t i = outline.size(); i > 1; --i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      std::swap(outline[i - 1], outline[(state >> 33) % i]);
    }
    int32_t near = 0;
    for (const auto& [x, y] : outline) {
      near = Locate(near, x, y);
      Insert(near, x, y);
    }
    // A cell's two diagonals are both Delaunay when its four corners are
    // vertices: the outline's one must be the edge.
    for (int32_t e = 0; e < static_cast<int32_t>(tri_.size()); ++e) {
      const MeshVertex& a = Corner(e);
      const MeshVertex& b = Corner(Next(e));
      if (std::abs(b.x - a.x) != 1 || b.y - a.y != b.x - a.x) continue;
      const int32_t c = std::min(a.x, b.x), r = std::min(a.y, b.y);
      if (!coverage_.IsOutlineEdge({c + 1, r, 0}, {c, r + 1, 0})) continue;
      if (half_[static_cast<size_t>(e)] < 0) throw std::logic_error("outline diagonal on the hull");
      Flip(e);
    }
    int64_t found = 0;
    for (int32_t e = 0; e < static_cast<int32_t>(tri_.size()); ++e) {
      const int32_t twin = half_[static_cast<size_t>(e)];
      if (twin < 0 || e < twin) found += coverage_.OutlineEdgesAlong(Corner(e), Corner(Next(e)));
    }
    if (found != coverage_.edgeCount()) throw std::logic_error("an outline edge is missing");

    refining_ = true;
    std::vector<int32_t> covered;
    for (int32_t t = 0; t < triangleCount(); ++t) {
      const MeshVertex& a = Corner(3 * t);
      const MeshVertex& b = Corner(3 * t + 1);
      const MeshVertex& c = Corner(3 * t + 2);
      const bool in = coverage_.CoversThirds(a.x + b.x + c.x, a.y + b.y + c.y);
      inside_[static_cast<size_t>(t)] = in;
      if (in) covered.push_back(t);
    }
    covered_ = std::ssize(covered);
    unpriced_ = covered_;
    pending_ = covered;
    PricePending();
    // A scan reads which neighbours are covered: every triangle is marked first.
    for (const int32_t t : covered) Scan(t);
  }

  int64_t covered() const { return covered_; }
  int64_t sides() const { return known_; }
  // Whether a triangle cost more than limits.maxPrismCost, which makes the
  // refinement's stopping point unsure.
  bool boundBroken() const { return boundBroken_; }

  // Adds corners while the limits hold, each the worst-fitting corner of the
  // triangle of the highest Priority, and stops once the largest
  // error is within the target. Then goes back to the state with the least
  // squared error (which need not be the last: an insertion can make the
  // fit worse), or the one that reached the target.
  void Refine(const MeshLimits& limits) {
    bound_ = limits.maxPrismCost;
    // Without a target above 0, only an exact surface stops early, and that
    // is when no triangle is queued at all: the second heap is not needed.
    trackWorst_ = limits.targetError > 0;
    if (!trackWorst_) worst_.Clear();
    Commit();
    const auto reached = [&] {
      const int32_t top = (trackWorst_ ? worst_ : order_).Top();
      if (top < 0) return true;
      const Candidate& c = candidates_[static_cast<size_t>(top)];
      return limits.targetError && c.error <= *limits.targetError * c.weight;
    };
    double best = squares_;
    for (int32_t top = order_.Top(); top >= 0; top = order_.Top()) {
      if (reached()) break;
      const Candidate& next = candidates_[static_cast<size_t>(top)];
      if (covered_ + Growth(top, next.x(), next.y()) > limits.maxTriangles) break;
      Insert(top, next.x(), next.y());
      if (!WithinSides(limits.maxSides)) break;
      if (squares_ <= best || reached()) {
        best = squares_;
        Commit();
      }
    }
    Rollback();
    // What the kept state still owes: triangles left unpriced then.
    pending_.clear();
    for (int32_t t = 0; t < triangleCount(); ++t) {
      if (Unpriced(t)) pending_.push_back(t);
    }
    PricePending();
  }

  // The vertical error over the covered corners, from the scans of the
  // covered triangles: the largest kept as an exact fraction until the end.
  void Measure(TerrainMesh& mesh) const {
    int64_t worstMiss = 0, worstWeight = 1;
    double squares = 0;
    for (int32_t t = 0; t < triangleCount(); ++t) {
      if (!inside_[static_cast<size_t>(t)]) continue;
      const Candidate& c = candidates_[static_cast<size_t>(t)];
      if (c.error * worstWeight > worstMiss * c.weight) {
        worstMiss = c.error;
        worstWeight = c.weight;
      }
      squares += c.squares;
    }
    mesh.corners = coverage_.corners();
    mesh.maxError = static_cast<double>(worstMiss) / static_cast<double>(worstWeight);
    mesh.rmsError =
        mesh.corners > 0 ? std::sqrt(squares / static_cast<double>(mesh.corners)) : 0.0;
  }

  // The covered triangles and the vertices they use.
  void Output(TerrainMesh& mesh) const {
    std::vector<int32_t> renumber(vertices_.size(), -1);
    for (int32_t t = 0; t < triangleCount(); ++t) {
      if (!inside_[static_cast<size_t>(t)]) continue;
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t v = Vertex(3 * t + i);
        int32_t& id = renumber[static_cast<size_t>(v)];
        if (id < 0) {
          id = static_cast<int32_t>(mesh.vertices.size());
          mesh.vertices.push_back(vertices_[static_cast<size_t>(v)]);
        }
        mesh.triangles.push_back(id);
      }
    }
    mesh.sides = known_;
  }

 private:
  // Small, as one is read for every triangle queued or scanned.
  struct Candidate {
    double squares = 0;  // sum of the squared errors (height steps) of its corners
    int32_t error = 0;   // vertical error times weight
    int16_t weight = 1;  // twice the triangle's area: below 2^15 on this grid
    uint16_t at = 0;     // the corner, as Index gives it
    int32_t x() const { return at / kSide; }
    int32_t y() const { return at % kSide; }
  };
  // A triangle as it stood at the last Commit.
  struct Kept {
    int32_t t;
    std::array<int32_t, 3> tri, half;
    int32_t cost;
  };
  enum Array : uint8_t { kTri, kHalf, kCost };

  static int32_t Next(int32_t e) { return e % 3 == 2 ? e - 2 : e + 1; }
  static int32_t Prev(int32_t e) { return e % 3 == 0 ? e + 2 : e - 1; }
  int32_t Vertex(int32_t e) const { return tri_[static_cast<size_t>(e)]; }
  int32_t triangleCount() const { return static_cast<int32_t>(inside_.size()); }
  const MeshVertex& Corner(int32_t e) const { return vertices_[static_cast<size_t>(Vertex(e))]; }

  void Set(Array array, int32_t index, int32_t value) {
    Keep(array == kTri || array == kHalf ? index / 3 : index);
    std::vector<int32_t>& values = array == kTri    ? tri_
                                   : array == kHalf ? half_
                                                    : costs_;
    values[static_cast<size_t>(index)] = value;
  }
  // Keeps triangle t as it stood at the last Commit before its first change
  // since then; triangles added since need nothing to go back.
  void Keep(int32_t t) {
    if (!refining_ || t >= static_cast<int32_t>(saved_.triangles)) return;
    uint32_t& epoch = keptIn_[static_cast<size_t>(t)];
    if (epoch == epoch_) return;
    epoch = epoch_;
    const auto i = static_cast<size_t>(3 * t);
    log_.push_back({t, {tri_[i], tri_[i + 1], tri_[i + 2]}, {half_[i], half_[i + 1], half_[i + 2]},
                    costs_[static_cast<size_t>(t)]});
  }
  void Link(int32_t a, int32_t b) {
    Set(kHalf, a, b);
    if (b >= 0) Set(kHalf, b, a);
  }

  int32_t AddVertex(int32_t x, int32_t y) {
    if (vertices_.size() == vertices_.capacity()) throw std::logic_error("a corner added twice");
    vertices_.push_back({x, y, grid_.at(x, y)});
    isVertex_[Index(x, y)] = 1;
    return static_cast<int32_t>(vertices_.size() - 1);
  }
  int32_t AddTriangle(int32_t a, int32_t b, int32_t c, uint8_t inside) {
    const int32_t t = triangleCount();
    tri_.insert(tri_.end(), {a, b, c});
    half_.insert(half_.end(), {-1, -1, -1});
    inside_.push_back(inside);
    costs_.push_back(kUnpriced);
    candidates_.emplace_back();
    stamps_.push_back(0);
    keptIn_.push_back(0);
    MarkChanged(t);
    return t;
  }
  void MarkChanged(int32_t t) {
    uint32_t& stamp = stamps_[static_cast<size_t>(t)];
    if (stamp == stamp_) return;
    stamp = stamp_;
    changed_.push_back(t);
  }

  // Finds the corner of triangle t farthest from its surface and queues it;
  // nothing for a triangle off the covered ground.
  void Scan(int32_t t) {
    if (!inside_[static_cast<size_t>(t)]) return;
    const MeshVertex& a = Corner(3 * t);
    const MeshVertex& b = Corner(3 * t + 1);
    const MeshVertex& c = Corner(3 * t + 2);
    Candidate best;
    best.weight = static_cast<int16_t>(Orient(a, b, c));
    const int32_t weight = best.weight;
    // Twice the summed squared misses: a corner on an edge shared with a
    // covered neighbour counts once here and once there (a vertex misses
    // by nothing either way).
    std::array<bool, 3> shared;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t twin = half_[static_cast<size_t>(3 * t + i)];
      shared[static_cast<size_t>(i)] = twin >= 0 && inside_[static_cast<size_t>(twin / 3)];
    }
    const WeightedSurface surfaceAt(a, b, c);
    const int32_t perRow = surfaceAt.perRow();
    int32_t worst = 0;
    size_t at = 0;
    int64_t twiceSquares = 0;
    ForEachColumn({a, b, c}, shared, [&](int32_t x, int32_t lo, int32_t hi, unsigned onEdge) {
      const int32_t* h = grid_.samples.data() + Index(x, 0);
      const int32_t low = surfaceAt(x, lo);
      int32_t surface = low;
      int64_t sum = 0;
      for (int32_t y = lo; y <= hi; ++y, surface += perRow) {
        const int32_t miss = std::abs(h[y] * weight - surface);
        sum += int64_t{miss} * miss;
        if (miss > worst) worst = miss, at = Index(x, y);
      }
      if (onEdge & kWholeColumn) {
        twiceSquares += sum;
        return;
      }
      twiceSquares += 2 * sum;
      if (onEdge & kLow) twiceSquares -= Squared(h[lo] * weight - low);
      if (onEdge & kHigh) twiceSquares -= Squared(h[hi] * weight - surface + perRow);
    });
    best.at = static_cast<uint16_t>(at);
    const double squares = static_cast<double>(twiceSquares) / 2;
    best.error = worst;
    best.squares = squares / (static_cast<double>(weight) * weight);
    Candidate& slot = candidates_[static_cast<size_t>(t)];
    squares_ += best.squares - slot.squares;
    slot = best;
    if (best.error > 0) {
      order_.Set(t, Priority(best));
      if (trackWorst_) {
        worst_.Set(t, static_cast<double>(best.error) / static_cast<double>(best.weight));
      }
    } else {
      order_.Remove(t);
      worst_.Remove(t);
    }
  }

  // Which triangle to refine first: its squared error summed over its
  // corners, and its largest error squared, counted four times, so that
  // neither the RMS nor the largest error is left behind.
  static double Priority(const Candidate& c) {
    const double e = static_cast<double>(c.error) / static_cast<double>(c.weight);
    return 4 * e * e + c.squares;
  }

  // The triangle that holds the corner (x, y), walking from triangle t
  // towards it (which ends in a Delaunay triangulation).
  int32_t Locate(int32_t t, int32_t x, int32_t y) const {
    const MeshVertex p{x, y, 0};
    for (int32_t i = 0; i < 3;) {
      const int32_t e = 3 * t + i;
      if (Orient(Corner(e), Corner(Next(e)), p) < 0) {
        t = half_[static_cast<size_t>(e)] / 3;
        i = 0;
      } else {
        ++i;
      }
    }
    return t;
  }

  // The half-edge of triangle t that the corner (x, y) lies on, or -1.
  int32_t EdgeHolding(int32_t t, int32_t x, int32_t y) const {
    const MeshVertex p{x, y, 0};
    for (int32_t e = 3 * t; e < 3 * t + 3; ++e) {
      if (Orient(Corner(e), Corner(Next(e)), p) == 0) return e;
    }
    return -1;
  }

  // How many triangles inserting the corner (x, y) of triangle t adds: one
  // when it splits an edge on the hull, else two.
  int32_t Growth(int32_t t, int32_t x, int32_t y) const {
    const int32_t e = EdgeHolding(t, x, y);
    return e >= 0 && half_[static_cast<size_t>(e)] < 0 ? 1 : 2;
  }

  // Inserts the corner (x, y) of triangle t, restores the Delaunay property
  // and, while refining, rescans every triangle that changed.
  void Insert(int32_t t, int32_t x, int32_t y) {
    ++stamp_;
    changed_.clear();
    const int32_t onEdge = EdgeHolding(t, x, y);
    const int32_t p = AddVertex(x, y);
    const int32_t before = triangleCount();
    if (onEdge < 0) {
      SplitTriangle(t, p);
    } else {
      SplitEdge(onEdge, p);
    }
    if (!refining_) return;
    // The new triangles share the coverage of the ones they split: an edge
    // between covered and open ground holds no corner that is not a vertex.
    covered_ += triangleCount() - before;
    for (const int32_t u : changed_) {
      if (!inside_[static_cast<size_t>(u)]) continue;
      // Its old cost no longer counts (a new triangle has none).
      if (u < before) {
        const int32_t old = costs_[static_cast<size_t>(u)];
        if (old == kUnpriced) {
          --unpriced_;
        } else {
          known_ -= old;
        }
      }
      Set(kCost, u, kUnpriced);
      ++unpriced_;
      pending_.push_back(u);
    }
    if (bound_ <= 0) PricePending();
    for (const int32_t u : changed_) Scan(u);
  }

  // Whether the sides stay within `most`: known at once while every
  // unpriced triangle could cost the bound and still fit, else worked out.
  bool WithinSides(int64_t most) {
    if (bound_ > 0 && known_ + bound_ * unpriced_ <= most) return true;
    PricePending();
    return known_ <= most;
  }

  // Whether pending triangle t still needs its cost: not listed twice, nor
  // gone with a rollback.
  bool Unpriced(int32_t t) const {
    return t < triangleCount() && inside_[static_cast<size_t>(t)] &&
           costs_[static_cast<size_t>(t)] == kUnpriced;
  }
  void CountIn(int32_t t, int32_t price) {
    Set(kCost, t, price);
    known_ += price;
    --unpriced_;
    boundBroken_ |= bound_ > 0 && price > bound_;
  }

  // Works out the cost of every pending triangle that is still unpriced and
  // counts it in.
  void PricePending() {
    for (const int32_t t : pending_) {
      if (Unpriced(t)) CountIn(t, prism_(Corner(3 * t), Corner(3 * t + 1), Corner(3 * t + 2)));
    }
    pending_.clear();
  }

  // p strictly inside triangle t = (a, b, c): t becomes (a, b, p), and two
  // new triangles (b, c, p) and (c, a, p).
  void SplitTriangle(int32_t t, int32_t p) {
    const int32_t e0 = 3 * t;
    const int32_t a = Vertex(e0), b = Vertex(e0 + 1), c = Vertex(e0 + 2);
    const int32_t hb = half_[static_cast<size_t>(e0 + 1)], hc = half_[static_cast<size_t>(e0 + 2)];
    const uint8_t inside = inside_[static_cast<size_t>(t)];
    Set(kTri, e0 + 2, p);
    MarkChanged(t);
    const int32_t s1 = 3 * AddTriangle(b, c, p, inside);
    const int32_t s2 = 3 * AddTriangle(c, a, p, inside);
    Link(s1, hb);
    Link(s2, hc);
    Link(e0 + 1, s1 + 2);
    Link(e0 + 2, s2 + 1);
    Link(s1 + 1, s2 + 2);
    Legalize(e0);
    Legalize(s1);
    Legalize(s2);
  }

  // p strictly inside the edge e = a->b of triangle (a, b, c), whose twin (if
  // any) is b->a of (b, a, d): four triangles (a, p, c), (p, b, c),
  // (b, p, d), (p, a, d).
  void SplitEdge(int32_t e, int32_t p) {
    const int32_t f = half_[static_cast<size_t>(e)];
    const int32_t tb = SplitSide(e, p);
    if (f < 0) {  // on the hull
      Legalize(Prev(e));
      Legalize(tb + 1);
      return;
    }
    const int32_t ub = SplitSide(f, p);
    Link(e, ub);  // a->p with p->a
    Link(tb, f);  // p->b with b->p
    Legalize(Prev(e));
    Legalize(tb + 1);
    Legalize(Prev(f));
    Legalize(ub + 1);
  }

  // One side of an edge split: p on the half-edge e = a->b of triangle
  // (a, b, c) makes it (a, p, c), in the same slots, and adds (p, b, c).
  // Returns the new triangle's half-edge p->b, left for the caller to link.
  int32_t SplitSide(int32_t e, int32_t p) {
    const int32_t n = Next(e);
    const int32_t b = Vertex(n), c = Vertex(Prev(e));
    const int32_t across = half_[static_cast<size_t>(n)];
    const uint8_t inside = inside_[static_cast<size_t>(e / 3)];
    Set(kTri, n, p);
    MarkChanged(e / 3);
    const int32_t added = 3 * AddTriangle(p, b, c, inside);
    Link(added + 1, across);
    Link(added + 2, n);
    return added;
  }

  // Flips the edge a (shared by two triangles); returns the half-edge that is
  // the new twin-side edge opposite the vertex that was a's apex.
  int32_t Flip(int32_t a) {
    const int32_t b = half_[static_cast<size_t>(a)];
    const int32_t a0 = a - a % 3, b0 = b - b % 3;
    const int32_t ar = a0 + (a + 2) % 3, bl = b0 + (b + 2) % 3, br = b0 + (b + 1) % 3;
    const int32_t p0 = Vertex(ar), p1 = Vertex(bl);
    const int32_t hbl = half_[static_cast<size_t>(bl)], har = half_[static_cast<size_t>(ar)];
    Set(kTri, a, p1);
    Set(kTri, b, p0);
    Link(a, hbl);
    Link(b, har);
    Link(ar, bl);
    MarkChanged(a0 / 3);
    MarkChanged(b0 / 3);
    return br;
  }

  // Flips edges across from the new vertex until every one is locally
  // Delaunay; outline edges stay.
  void Legalize(int32_t start) {
    stack_.push_back(start);
    while (!stack_.empty()) {
      const int32_t a = stack_.back();
      stack_.pop_back();
      const int32_t b = half_[static_cast<size_t>(a)];
      if (b < 0) continue;
      const int32_t a0 = a - a % 3, b0 = b - b % 3;
      const int32_t al = a0 + (a + 1) % 3, ar = a0 + (a + 2) % 3, bl = b0 + (b + 2) % 3;
      const MeshVertex& pr = Corner(a);
      const MeshVertex& pl = Corner(al);
      if (InCircle(Corner(ar), pr, pl, Corner(bl)) <= 0) continue;
      if (coverage_.IsOutlineEdge(pr, pl)) continue;
      const int32_t br = Flip(a);
      stack_.push_back(a);
      stack_.push_back(br);
    }
  }

  void Commit() {
    ++epoch_;
    log_.clear();
    saved_ = {vertices_.size(), inside_.size(), covered_, known_, unpriced_, squares_};
  }
  void Rollback() {
    for (const Kept& kept : log_) {
      const auto i = static_cast<size_t>(3 * kept.t);
      std::copy(kept.tri.begin(), kept.tri.end(), tri_.begin() + static_cast<ptrdiff_t>(i));
      std::copy(kept.half.begin(), kept.half.end(), half_.begin() + static_cast<ptrdiff_t>(i));
      costs_[static_cast<size_t>(kept.t)] = kept.cost;
    }
    vertices_.resize(saved_.vertices);
    tri_.resize(3 * saved_.triangles);
    half_.resize(3 * saved_.triangles);
    inside_.resize(saved_.triangles);
    costs_.resize(saved_.triangles);
    covered_ = saved_.covered;
    known_ = saved_.known;
    unpriced_ = saved_.unpriced;
    squares_ = saved_.squares;
    // Their scans went with the states undone.
    for (const Kept& kept : log_) {
      if (inside_[static_cast<size_t>(kept.t)]) Scan(kept.t);
    }
    log_.clear();
    ++epoch_;
  }

  const HeightGrid& grid_;
  int32_t width_;
  int32_t height_;
  const Coverage& coverage_;
  const PrismCost& prism_;
  std::vector<MeshVertex> vertices_;
  std::array<uint8_t, kSide * kSide> isVertex_{};
  std::vector<int32_t> tri_, half_, costs_;
  std::vector<uint8_t> inside_;  // 1 for a triangle over covered ground
  std::vector<uint32_t> stamps_, keptIn_;
  std::vector<Candidate> candidates_;
  // Queued candidates by their triangle's squared error, and by their own.
  TriangleQueue order_, worst_;
  bool trackWorst_ = true;
  double squares_ = 0;  // summed over the covered triangles
  std::vector<int32_t> stack_, changed_;
  uint32_t stamp_ = 1;
  bool refining_ = false;
  int64_t covered_ = 0;  // triangles over covered ground
  // Triangles over covered ground are priced (their cost summed in known_)
  // or not yet (counted in unpriced_, and listed in pending_).
  static constexpr int32_t kUnpriced = -1;
  int64_t known_ = 0;
  int64_t unpriced_ = 0;
  std::vector<int32_t> pending_;
  int32_t bound_ = 0;  // the most a triangle may cost; 0 prices each at once
  bool boundBroken_ = false;
  std::vector<Kept> log_;  // the triangles changed since the last Commit
  uint32_t epoch_ = 1;      // counts the Commits; a triangle is kept once in each
  struct Saved {
    size_t vertices, triangles;
    int64_t covered, known, unpriced;
    double squares;
  } saved_{};
};

}  // namespace

TerrainMesh FitTerrainMesh(const HeightGrid& grid, int32_t width, int32_t height,
                           const MeshLimits& limits, const PrismCost& cost) {
  TerrainMesh mesh;
  if (width < 2 || height < 2) return mesh;
  const Coverage coverage(grid, width, height);
  if (!coverage.any()) return mesh;
  const auto fit = [&](const MeshLimits& used) {
    auto triangulator = std::make_unique<Triangulator>(grid, width, height, coverage, cost);
    triangulator->InsertOutline();
    mesh.outlineTriangles = triangulator->covered();
    mesh.outlineSides = triangulator->sides();
    mesh.withinLimits =
        mesh.outlineTriangles <= used.maxTriangles && mesh.outlineSides <= used.maxSides;
    if (mesh.withinLimits) triangulator->Refine(used);
    return triangulator;
  };
  std::unique_ptr<Triangulator> triangulator = fit(limits);
  if (triangulator->boundBroken()) {
    // Costs were put off on a bound that does not hold: price every
    // triangle at once instead.
    MeshLimits eager = limits;
    eager.maxPrismCost = 0;
    triangulator = fit(eager);
  }
  triangulator->Output(mesh);
  triangulator->Measure(mesh);
  mesh.reachedTarget =
      limits.targetError && mesh.maxError <= static_cast<double>(*limits.targetError);
  return mesh;
}

}  // namespace dunemill
