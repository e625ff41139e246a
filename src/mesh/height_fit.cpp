// The surface fitted to the samples once the refinement has chosen its
// triangles (FitSurface): vertex heights here, edges in edge_flips.cpp.
// Each vertex moves up or down to fit the samples about it.
// A sample's miss is linear in the height of each vertex over it, so each
// move is a problem in one unknown. First sweeps over the vertices about
// the largest miss lower the sum of their stars' misses to a power that
// rises from sweep to sweep, which brings the largest miss down; then every
// vertex takes the least-squares height within that largest miss, so the
// squared misses fall and the largest does not come back. A move is kept
// only when the sides stay within the limit and no prism breaks that did
// not.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "mesh/grid_walk.h"
#include "mesh/refinement.h"
#include "mesh/workers.h"

namespace dunemill {

namespace {

using grid_walk::ForEachColumn;
using grid_walk::kHigh;
using grid_walk::kLow;
using grid_walk::kWholeColumn;
using grid_walk::WeightedSurface;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Past kLargeStars corners a vertex on average, a star takes long enough to
// work out (at 4095 x 4095, 24,000 corners and about 0.4 ms) that a round of
// a few vertices is worth spreading over the threads.
constexpr int64_t kLargeStars = 4096;

// A move must take at least this much (in square height steps) off the
// squared misses of its star: smaller ones are not worth pricing its prisms
// again, which is most of a move's work.
constexpr double kLeastGain = 1;

// The powers of the misses that the sweeps lowering the largest miss lower
// in turn; which vertices they visit, those of a triangle or a sample
// missing by kNearLargest of the largest miss or more; and where a move may
// cost sides, in a star missing by kNearlyLargest of it. On fit_quality's
// 127 x 127 reliefs these took the largest miss from 0.825, 0.843 and 0.857
// of 8f04807's to 0.662, 0.745 and 0.732 (the largest alone lowered a
// vertex at a time stalls where a vertex's worst corners pull both ways),
// with the sides the refinement holds back (kSurfaceSides).
constexpr std::array<int, 4> kPowers{16, 32, 64, 64};
constexpr double kNearLargest = 0.85;
constexpr double kNearlyLargest = 0.9;
constexpr double kFaint = 0.5;

// A sweep's move must take at least this share off its star's sum of the
// misses to the power: smaller ones are not worth pricing its prisms again.
// On compare.sh's white noise 2% took the whole run from 451 to 322 ms
// (interleaved medians) and the largest miss from 128.90 to 126.53 height
// steps; fit_quality's ratios moved by 0.003 at most.
constexpr double kLeastPowerGain = 0.02;

// Rounds of turning edges and fitting the heights again at most.
constexpr int kFlipRounds = 2;

// Least-squares passes a height fit: a vertex's best height moves with its
// neighbours'. On fit_quality's 127 x 127 reliefs a second pass took the RMS
// error from 0.771, 0.788 and 0.804 of 8f04807's to 0.765, 0.787 and 0.799,
// for about a twelfth more time.
constexpr int kSquaresPasses = 2;

// The least-squares passes run on threads of their own, at most this many,
// once the mesh has this many vertices: a move is worked out from its own
// star alone, so the vertices of one colour (no two on a triangle) are
// worked out side by side, then kept or not in order of their numbers, which
// gives the same heights on any number of threads. A thread takes every
// n-th vertex of a colour and at least kLeastStars of them (a star of
// 127 x 127 at the whole budget takes about 5 us to work out and price:
// fewer are not worth waking a thread for), or any number of large stars.
// 8 threads took the bundled mountains' whole run from 71.5 to 66.7 ms
// against 4, and white noise's from 183 to 151 ms.
constexpr int kMostThreads = 8;
constexpr size_t kLeastStars = 16;
constexpr size_t kThreadedVertices = 512;

}  // namespace

// The half-edges out of v of the covered triangles about it, into `star`.
void Refinement::Star(int32_t v, std::vector<int32_t>& star) const {
  star.clear();
  const int32_t first = vertexEdge_[static_cast<size_t>(v)];
  if (first < 0) return;
  const auto add = [&](int32_t e) {
    if (inside_[static_cast<size_t>(e / 3)]) star.push_back(e);
  };
  // Turning one way from `first` (into the next triangle across the edge
  // into v), then, if that ends at the hull, the other way.
  int32_t e = first;
  do {
    add(e);
    e = mesh_.Twin(DelaunayMesh::Prev(e));
  } while (e >= 0 && e != first);
  if (e == first) return;
  for (int32_t back = mesh_.Twin(first); back >= 0; back = mesh_.Twin(e)) {
    e = DelaunayMesh::Next(back);
    add(e);
  }
}

// Reads the samples of the star of v (from Star): for each corner whose miss
// moves with v, its miss in grid units (above the surface positive) and the
// share of a move of v that reaches it, each corner once; the shifts of v
// that keep every miss within `bound`. `terms`, when given, receives them.
Refinement::StarSums Refinement::SumStar(int32_t v, std::span<const int32_t> star, double bound,
                                         std::vector<StarTerm>* terms) const {
  StarSums sums;
  const MeshVertex& at = mesh_.vertices()[static_cast<size_t>(v)];
  const int32_t own = grid_.samples()[grid_.Index(at.x, at.y)];
  sums.lowest = sums.highest = own;
  {
    const double miss = own - at.z;
    sums.cross = miss;
    sums.squares = 1;
    sums.from = miss - bound;
    sums.to = miss + bound;
    if (terms) terms->push_back({miss, 1});
  }
  for (const int32_t e : star) {
    const MeshVertex& b = mesh_.Corner(DelaunayMesh::Next(e));
    const MeshVertex& c = mesh_.Corner(DelaunayMesh::Prev(e));
    const int32_t after = mesh_.Twin(e), before = mesh_.Twin(DelaunayMesh::Prev(e));
    // A corner on the edge from v to a covered neighbour is read there too.
    const std::array<bool, 3> shared{after >= 0 && inside_[static_cast<size_t>(after / 3)], false,
                                     before >= 0 && inside_[static_cast<size_t>(before / 3)]};
    // In whole numbers times the triangle's weight `whole`: a corner's miss
    // is m / whole and v's share of it w / whole, so the bounds on the
    // shift, (miss -+ bound) / share, are (m -+ bound whole) / w.
    const WeightedSurface surfaceAt(at, b, c);
    const WeightedSurface reachAt({at.x, at.y, 1}, {b.x, b.y, 0}, {c.x, c.y, 0});
    const int64_t whole = Orient(at, b, c);
    const double perWhole = 1 / static_cast<double>(whole);
    const double reachOfBound = bound * static_cast<double>(whole);
    double cross = 0, squares = 0;
    const auto add = [&](int64_t weightedMiss, int64_t reach, double times) {
      if (reach <= 0) return;  // across from v: it does not move with v
      const auto m = static_cast<double>(weightedMiss), w = static_cast<double>(reach);
      cross += times * m * w;
      squares += times * w * w;
      // A division only where a bound moves.
      if (m - reachOfBound > sums.from * w) sums.from = (m - reachOfBound) / w;
      if (m + reachOfBound < sums.to * w) sums.to = (m + reachOfBound) / w;
      if (terms) terms->push_back({m * perWhole, w * perWhole});
    };
    ForEachColumn({at, b, c}, shared, [&](int32_t x, int32_t lo, int32_t hi, unsigned onEdge) {
      const uint16_t* h = grid_.samples() + grid_.Index(x, 0);
      for (int32_t y = lo; y <= hi; ++y) {
        sums.lowest = std::min<int32_t>(sums.lowest, h[y]);
        sums.highest = std::max<int32_t>(sums.highest, h[y]);
      }
      // v is at one end of its column, and counted once above.
      const auto end = [&](int32_t y, bool onShared) {
        if (x == at.x && y == at.y) return;
        add(h[y] * whole - surfaceAt(x, y), reachAt(x, y), onShared ? 0.5 : 1.0);
      };
      const bool upright = (onEdge & kWholeColumn) != 0;
      end(lo, upright || (onEdge & kLow));
      if (hi > lo) end(hi, upright || (onEdge & kHigh));
      int64_t surface = surfaceAt(x, lo + 1), reach = reachAt(x, lo + 1);
      const int64_t surfaceStep = surfaceAt.perRow(), reachStep = reachAt.perRow();
      if (terms || (upright && lo + 1 < hi)) {
        const double times = upright ? 0.5 : 1.0;
        for (int32_t y = lo + 1; y < hi; ++y, surface += surfaceStep, reach += reachStep) {
          add(h[y] * whole - surface, reach, times);
        }
        return;
      }
      // The inside of the column, in registers: the sums, and the bounds as
      // the largest and least of (m -+ bound whole) / w. A division a corner
      // keeps the corners independent (divisions overlap); comparing
      // fractions without one tied each corner to the one before.
      double columnCross = 0, columnSquares = 0;
      double from = sums.from, to = sums.to;
      for (int32_t y = lo + 1; y < hi; ++y, surface += surfaceStep, reach += reachStep) {
        if (reach <= 0) continue;
        const auto m = static_cast<double>(h[y] * whole - surface);
        const auto w = static_cast<double>(reach);
        columnCross += m * w;
        columnSquares += w * w;
        from = std::max(from, (m - reachOfBound) / w);
        to = std::min(to, (m + reachOfBound) / w);
      }
      cross += columnCross;
      squares += columnSquares;
      sums.from = from;
      sums.to = to;
    });
    sums.cross += cross * perWhole * perWhole;
    sums.squares += squares * perWhole * perWhole;
  }
  return sums;
}

// Prices the star of v (from Star) at v's height now, into `moved`, and
// tells what that changes: the sides, and the prisms that break.
Refinement::Move Refinement::PriceStar(std::span<const int32_t> star,
                                       std::vector<Moved>& moved) const {
  Move move;
  moved.clear();
  for (const int32_t e : star) {
    // In the triangle's own order, as the refinement prices it.
    const int32_t first = e - e % 3;
    const auto t = static_cast<size_t>(e / 3);
    const MeshVertex &a = mesh_.Corner(first), &b = mesh_.Corner(first + 1),
                     &c = mesh_.Corner(first + 2);
    const int price = prism_(a, b, c);
    const int breaks = breaks_ ? static_cast<int>(breaks_(a, b, c)) : -1;
    move.sides += price - costs_[t];
    move.breaking += (breaks >= 0) - (broken_[t] != 0);
    moved.push_back({e / 3, price, breaks});
  }
  return move;
}

// Whether a move priced as `move` is kept: the sides within the limit, and
// no more prisms broken.
bool Refinement::Keeps(const Move& move) const {
  return move.breaking <= 0 && known_ + move.sides <= limits_.maxSides;
}

// Counts a kept move in: its triangles' costs and breaks; their candidates
// are listed in stale_, to be worked out again (MeasureStale).
void Refinement::KeepMove(const Move& move, std::span<const Moved> moved) {
  known_ += move.sides;
  for (const Moved& m : moved) {
    costs_[static_cast<size_t>(m.t)] = m.price;
    uint8_t& flag = broken_[static_cast<size_t>(m.t)];
    brokenCount_ += (m.breaks >= 0) - (flag != 0);
    flag = static_cast<uint8_t>(m.breaks + 1);
    stale_.push_back(m.t);
  }
}

// The largest miss of the covered triangles the refinement judges by (those
// not held at a cliff) and of the vertices, in grid units.
double Refinement::LargestMiss() const {
  double largest = 0;
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (!inside_[static_cast<size_t>(t)] || held_[static_cast<size_t>(t)]) continue;
    const Candidate& c = candidates_[static_cast<size_t>(t)];
    largest = std::max(largest, static_cast<double>(c.error) / c.weight);
  }
  // A vertex moved off its sample may miss by more than its triangles.
  for (size_t v = 0; v < vertexEdge_.size(); ++v) {
    if (vertexEdge_[v] >= 0) {
      largest = std::max(largest, static_cast<double>(OwnMiss(static_cast<int32_t>(v))));
    }
  }
  return largest;
}

// The heights v may take: whole map units (limits.heightQuantum grid units
// each) whose grid height lies within [from, to], within `reach` of the
// star's samples so that no vertex strays far from the heights it stands
// for, and within the image's.
Refinement::Levels Refinement::LevelsWithin(const StarSums& sums, double from, double to,
                                            double reach) const {
  Levels levels{limits_.heightQuantum, 0, -1};
  const double low = std::max({from, static_cast<double>(sums.lowest) - reach, 1.0});
  const double high =
      std::min({to, static_cast<double>(sums.highest) + reach, static_cast<double>(tallest_)});
  if (low > high) return levels;
  levels.lo = static_cast<int64_t>(std::ceil(low / levels.quantum));
  levels.hi = static_cast<int64_t>(std::floor(high / levels.quantum));
  // A level's grid height is rounded: it may fall just outside.
  while (levels.lo <= levels.hi && levels.Height(levels.lo) < low) ++levels.lo;
  while (levels.lo <= levels.hi && levels.Height(levels.hi) > high) --levels.hi;
  return levels;
}

// The height for v among `levels` that brings the sum of the misses of its
// star (`terms`, from which the faint ones are left out) to the power
// `power` (a power of 2) down most; none when none does. At a high power
// the sum is ruled by the largest misses, yet, unlike the largest miss
// alone, it is smooth: a move also lowers the misses just below the
// largest, so the vertices about them do not stall pulling against each
// other.
std::optional<int32_t> Refinement::LowerPower(int32_t z, const Levels& levels,
                                              std::vector<StarTerm>& terms, int power) {
  double scale = 0;
  for (const StarTerm& t : terms) scale = std::max(scale, std::abs(t.miss));
  if (scale == 0) return std::nullopt;
  // No term of a lower sum misses by more than n^(1/power) of the star's
  // largest miss now, for n terms: the shifts that keep every term within
  // that bound the search.
  const double bound =
      scale * std::pow(static_cast<double>(terms.size()), 1.0 / static_cast<double>(power));
  double from = -kInfinity, to = kInfinity;
  for (const StarTerm& t : terms) {
    if (t.weight <= 0) continue;
    from = std::max(from, (t.miss - bound) / t.weight);
    to = std::min(to, (t.miss + bound) / t.weight);
  }
  int64_t lo = std::max(levels.lo, static_cast<int64_t>(std::floor((z + from) / levels.quantum)));
  int64_t hi = std::min(levels.hi, static_cast<int64_t>(std::ceil((z + to) / levels.quantum)));
  if (lo > hi) return std::nullopt;
  // A term that stays below kFaint of the largest miss over those heights
  // adds at most kFaint^power of the largest term to the sum: left out.
  const auto lowest = static_cast<double>(levels.Height(lo) - z);
  const auto highest = static_cast<double>(levels.Height(hi) - z);
  std::erase_if(terms, [&](const StarTerm& t) {
    return std::max(std::abs(t.miss - t.weight * lowest), std::abs(t.miss - t.weight * highest)) <
           kFaint * scale;
  });
  const double perScale = 1 / scale;
  const auto sumAt = [&](int32_t height) {
    const auto shift = static_cast<double>(height - z);
    double sum = 0;
    for (const StarTerm& t : terms) {
      double e = (t.miss - t.weight * shift) * perScale;
      e *= e;
      for (int p = 2; p < power; p *= 2) e *= e;
      sum += e;
    }
    return sum;
  };
  // The sum is convex in the height: its least lies between the last level
  // where it falls and the next, found by halves on the sign of its slope.
  const auto fallsAt = [&](int64_t level) {
    const auto shift = static_cast<double>(levels.Height(level) - z);
    double slope = 0;
    for (const StarTerm& t : terms) {
      const double e = (t.miss - t.weight * shift) * perScale;
      double odd = e, square = e;  // e^(power - 1) = e e^2 e^4 ... e^(power / 2)
      for (int p = 2; p < power; p *= 2) square *= square, odd *= square;
      slope -= t.weight * odd;
    }
    return slope < 0;
  };
  if (fallsAt(hi)) {
    lo = hi;
  } else if (fallsAt(lo)) {
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (fallsAt(mid) ? lo : hi) = mid;
    }
  } else {
    hi = lo;
  }
  std::optional<int32_t> best;
  double least = sumAt(z) * (1 - kLeastPowerGain);
  for (int64_t level = lo; level <= hi; ++level) {
    const int32_t height = levels.Height(level);
    const double sum = sumAt(height);
    if (sum < least) least = sum, best = height;
  }
  return best;
}

// Whether a vertex's star averages past kLargeStars corners.
bool Refinement::LargeStars() const {
  int64_t vertices = 0;
  for (const int32_t e : vertexEdge_) vertices += e >= 0;
  return 3 * coverage_.corners() > kLargeStars * std::max<int64_t>(vertices, 1);
}

// Heights, then edges turned and heights fitted again while edges turn.
// After the first round each looks only where the other changed the
// surface: the heights about the quadrilaterals turned, the edges of the
// triangles moved.
void Refinement::FitSurface() {
  const unsigned processors = std::thread::hardware_concurrency();
  Workers workers(mesh_.vertices().size() < kThreadedVertices || processors < 2
                      ? 1
                      : std::min(kMostThreads, static_cast<int>(processors)));
  std::vector<int32_t> changed, touched;
  FitHeights(nullptr, changed, workers);
  std::vector<uint8_t> dirty;
  for (int round = 0; round < kFlipRounds; ++round) {
    touched.clear();
    if (FlipEdges(dirty, touched, workers) == 0) break;
    dirty.assign(static_cast<size_t>(mesh_.triangleCount()), 0);
    for (const int32_t t : touched) dirty[static_cast<size_t>(t)] = 1;
    // The vertices of the triangles turned.
    std::vector<int32_t> corners;
    for (const int32_t t : touched) {
      for (int32_t i = 0; i < 3; ++i) corners.push_back(mesh_.Vertex(3 * t + i));
    }
    changed.clear();
    FitHeights(&corners, changed, workers);
    for (const int32_t t : changed) dirty[static_cast<size_t>(t)] = 1;
  }
}

// A half-edge out of each vertex of the covered triangles, into
// vertexEdge_ (edges turned move them); returns which vertices keep their
// heights: those of a cliff held at its steepest shape.
std::vector<uint8_t> Refinement::IndexVertices() {
  const size_t vertices = mesh_.vertices().size();
  vertexEdge_.assign(vertices, -1);
  std::vector<uint8_t> fixed(vertices, 0);
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (!inside_[static_cast<size_t>(t)]) continue;
    for (int32_t i = 0; i < 3; ++i) {
      const auto v = static_cast<size_t>(mesh_.Vertex(3 * t + i));
      vertexEdge_[v] = 3 * t + i;
      if (held_[static_cast<size_t>(t)]) fixed[v] = 1;
    }
  }
  return fixed;
}

// With `only`, the least squares start from those vertices alone. The
// triangles whose heights changed are added to `changed`.
void Refinement::FitHeights(const std::vector<int32_t>* only, std::vector<int32_t>& changed,
                            Workers& workers) {
  const Colouring colouring = Colour(IndexVertices());
  // The largest miss, lowered by sweeps over the vertices about the misses
  // near it: each takes the height that lowers the sum of its star's misses
  // to a power that rises from sweep to sweep. A move that costs sides is
  // kept only where the star misses by nearly the largest miss: the sides
  // held back from the refinement go where they lower it. (On the largest
  // images the refinement holds none back, and the sweeps do not run.)
  const double unswept = LargestMiss();
  double largest = unswept;
  const bool sweeps = SweepsSurface(limits_, coverage_);
  std::vector<int32_t> near, moved;
  std::vector<int32_t> was;  // the heights before the sweeps, of those moved
  for (const int power : kPowers) {
    if (!sweeps || largest == 0) break;
    near.clear();
    for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
      if (!inside_[static_cast<size_t>(t)] || held_[static_cast<size_t>(t)]) continue;
      const Candidate& c = candidates_[static_cast<size_t>(t)];
      if (static_cast<double>(c.error) / c.weight < kNearLargest * largest) continue;
      for (int32_t i = 0; i < 3; ++i) near.push_back(mesh_.Vertex(3 * t + i));
    }
    for (size_t v = 0; v < vertexEdge_.size(); ++v) {
      if (vertexEdge_[v] >= 0 &&
          static_cast<double>(OwnMiss(static_cast<int32_t>(v))) >= kNearLargest * largest) {
        near.push_back(static_cast<int32_t>(v));
      }
    }
    Sweep(colouring, {power, largest}, workers, &near, &moved, &was);
    MeasureStale(workers, changed);
    largest = LargestMiss();
  }
  // The sweeps are not bound to the largest miss: should they end above it,
  // the heights go back, each star priced again, last move first.
  if (largest > unswept) {
    std::vector<int32_t> star;
    std::vector<Moved> priced;
    for (size_t i = moved.size(); i-- > 0;) {
      mesh_.SetHeight(moved[i], was[i]);
      Star(moved[i], star);
      const Move move = PriceStar(star, priced);
      KeepMove(move, priced);
    }
    MeasureStale(workers, changed);
    moved.clear();
    largest = unswept;
  }
  // The least squares within that largest miss, from the vertices moved too.
  std::vector<int32_t> start;
  if (only) {
    start = *only;
    start.insert(start.end(), moved.begin(), moved.end());
  }
  for (int pass = 0; pass < kSquaresPasses; ++pass) {
    Sweep(colouring, {2, largest}, workers, only ? &start : nullptr, nullptr, nullptr);
  }
  MeasureStale(workers, changed);
}

// The candidates of the triangles moved since the last call, side by side,
// added to `changed`; the refinement's queues are done with.
void Refinement::MeasureStale(Workers& workers, std::vector<int32_t>& changed) {
  std::sort(stale_.begin(), stale_.end());
  stale_.erase(std::unique(stale_.begin(), stale_.end()), stale_.end());
  std::vector<Candidate> measured(stale_.size());
  workers.Run(stale_.size(), [&](int, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) measured[i] = Measure(stale_[i]);
  });
  for (size_t i = 0; i < stale_.size(); ++i) {
    candidates_[static_cast<size_t>(stale_[i])] = measured[i];
  }
  changed.insert(changed.end(), stale_.begin(), stale_.end());
  stale_.clear();
}

// The free vertices coloured so that no two of a colour share a triangle.
Refinement::Colouring Refinement::Colour(const std::vector<uint8_t>& fixed) const {
  const size_t vertices = mesh_.vertices().size();
  Colouring colouring{std::vector<int8_t>(vertices, -1), 0};
  std::vector<int32_t> star;
  for (size_t v = 0; v < vertices; ++v) {
    if (vertexEdge_[v] < 0 || fixed[v]) continue;
    Star(static_cast<int32_t>(v), star);
    uint64_t used = 0;
    for (const int32_t e : star) {
      for (const int32_t n :
           {mesh_.Vertex(DelaunayMesh::Next(e)), mesh_.Vertex(DelaunayMesh::Prev(e))}) {
        const int8_t c = colouring.colour[static_cast<size_t>(n)];
        if (c >= 0) used |= uint64_t{1} << c;
      }
    }
    // A planar mesh needs few colours; a vertex past 63 keeps its height.
    const int c = std::countr_one(used);
    if (c >= 64 - 1) continue;
    colouring.colour[v] = static_cast<int8_t>(c);
    colouring.count = std::max(colouring.count, c + 1);
  }
  return colouring;
}

// A sweep over every free vertex, or over those of `only`, a colour at a
// time: each colour's moves are worked out from the heights before it,
// side by side (no two of a colour share a triangle, so this is the order
// one vertex after another would give), then kept in vertex order, as the
// sides may run out. At power 2 a vertex takes its least-squares height
// within the largest miss; at a higher power, LowerPower's. The vertices
// moved are added to `moved` and their heights before to `was`, when given.
void Refinement::Sweep(const Colouring& colouring, const SweepGoal& goal, Workers& workers,
                       const std::vector<int32_t>* only, std::vector<int32_t>* moved,
                       std::vector<int32_t>* was) {
  const size_t vertices = mesh_.vertices().size();
  // Per share: the moves it proposes, and the prices of their stars. A share
  // takes every count()-th vertex of a colour: the vertices in order run
  // from the first insertions' large stars to the last ones' small stars.
  struct Proposal {
    int32_t v, was;
    Move move;
    bool mayCostSides;  // the star misses by nearly the largest miss
    size_t first, count;  // in the share's `moved`
  };
  struct ShareWork {
    std::vector<Proposal> proposals;
    std::vector<Moved> moved, scratch;
    std::vector<int32_t> star;
    std::vector<StarTerm> terms;
  };
  std::vector<ShareWork> work(static_cast<size_t>(workers.count()));
  const size_t leastShare = LargeStars() ? 1 : kLeastStars;
  struct Proposed {
    int32_t v;
    const ShareWork* share;
    const Proposal* proposal;
  };
  std::vector<Proposed> inOrder;
  const double least = kLeastGain * grid_.unitsPerStep() * grid_.unitsPerStep();
  const double largest = goal.largest;

  // The height v takes, or v's own when it keeps it.
  const auto choose = [&](int32_t v, ShareWork& mine, bool& mayCostSides) {
    const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
    if (goal.power > 2) {
      mine.terms.clear();
      const StarSums sums = SumStar(v, mine.star, kInfinity, &mine.terms);
      double worst = 0;
      for (const StarTerm& term : mine.terms) worst = std::max(worst, std::abs(term.miss));
      mayCostSides = worst >= kNearlyLargest * largest;
      const Levels levels = LevelsWithin(sums, -kInfinity, kInfinity, largest);
      return LowerPower(z, levels, mine.terms, goal.power).value_or(z);
    }
    mayCostSides = true;
    const StarSums sums = SumStar(v, mine.star, largest, nullptr);
    if (sums.squares <= 0) return z;
    const Levels levels = LevelsWithin(sums, z + sums.from, z + sums.to, 0);
    if (levels.lo > levels.hi) return z;
    const double best = z + sums.cross / sums.squares;
    const int32_t height = levels.Height(
        std::clamp<int64_t>(std::llround(best / levels.quantum), levels.lo, levels.hi));
    // The squares fall by 2 shift cross - shift^2 squares.
    const auto shift = static_cast<double>(height - z);
    return 2 * shift * sums.cross - shift * shift * sums.squares < least ? z : height;
  };

  std::vector<uint8_t> queued(vertices, 0);
  std::vector<std::vector<int32_t>> line(static_cast<size_t>(colouring.count));
  const auto enqueue = [&](int32_t v) {
    const auto at = static_cast<size_t>(v);
    const int8_t c = colouring.colour[at];
    if (c < 0 || queued[at]) return;
    queued[at] = 1;
    line[static_cast<size_t>(c)].push_back(v);
  };
  if (only) {
    for (const int32_t v : *only) enqueue(v);
    for (std::vector<int32_t>& these : line) std::sort(these.begin(), these.end());
  } else {
    for (size_t v = 0; v < vertices; ++v) enqueue(static_cast<int32_t>(v));
  }
  for (const std::vector<int32_t>& these : line) {
    for (ShareWork& share : work) share.proposals.clear(), share.moved.clear();
    const size_t shares = these.size() < leastShare * work.size() ? 1 : work.size();
    workers.Run(shares, [&](int share, size_t, size_t) {
      ShareWork& mine = work[static_cast<size_t>(share)];
      for (size_t i = static_cast<size_t>(share); i < these.size(); i += shares) {
        const int32_t v = these[i];
        Star(v, mine.star);
        bool mayCostSides = false;
        const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
        const int32_t height = choose(v, mine, mayCostSides);
        if (height == z) continue;
        // No other vertex of this colour is on these triangles.
        mesh_.SetHeight(v, height);
        const Move move = PriceStar(mine.star, mine.scratch);
        mine.proposals.push_back(
            {v, z, move, mayCostSides, mine.moved.size(), mine.scratch.size()});
        mine.moved.insert(mine.moved.end(), mine.scratch.begin(), mine.scratch.end());
      }
    }, 1);
    inOrder.clear();
    for (const ShareWork& share : work) {
      for (const Proposal& p : share.proposals) inOrder.push_back({p.v, &share, &p});
    }
    std::sort(inOrder.begin(), inOrder.end(),
              [](const Proposed& a, const Proposed& b) { return a.v < b.v; });
    for (const Proposed& k : inOrder) {
      const Proposal& p = *k.proposal;
      if (!Keeps(p.move) || (p.move.sides > 0 && !p.mayCostSides)) {
        mesh_.SetHeight(p.v, p.was);
        continue;
      }
      KeepMove(p.move, std::span<const Moved>(k.share->moved.data() + p.first, p.count));
      if (moved) moved->push_back(p.v);
      if (was) was->push_back(p.was);
    }
  }
}

}  // namespace dunemill
