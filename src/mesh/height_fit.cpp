// The surface fitted to the samples once the refinement has chosen its
// triangles (FitSurface): vertex heights here, edges in edge_flips.cpp.
// Each vertex moves up or down to fit the samples about it.
// A sample's miss is linear in the height of each vertex over it, so each
// move is a problem in one unknown. First the vertices about the largest
// miss take the height that brings their own largest miss down most, for as
// long as that lowers the largest miss of all; then every vertex takes the
// least-squares height within that largest miss, so the squared misses fall
// and the largest does not come back. A move is kept only when the sides
// stay within the limit and no prism breaks that did not.
#include <algorithm>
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

// Rounds of lowering the largest miss at most.
constexpr int kMaxRounds = 16;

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

// Counts a kept move in: its triangles' costs and breaks, and their
// candidates, worked out again at once with `rescan`, else listed in stale_.
void Refinement::KeepMove(const Move& move, std::span<const Moved> moved, bool rescan) {
  known_ += move.sides;
  for (const Moved& m : moved) {
    costs_[static_cast<size_t>(m.t)] = m.price;
    if (rescan) {
      Scan(m.t, m.breaks);
      continue;
    }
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
// each) whose grid height lies within [from, to], and within the star's
// samples so that no vertex leaves the range of the heights it stands for.
Refinement::Levels Refinement::LevelsWithin(const StarSums& sums, double from, double to) const {
  Levels levels{limits_.heightQuantum, 0, -1};
  const double low = std::max({from, static_cast<double>(sums.lowest), 1.0});
  const double high = std::min(to, static_cast<double>(sums.highest));
  if (low > high) return levels;
  levels.lo = static_cast<int64_t>(std::ceil(low / levels.quantum));
  levels.hi = static_cast<int64_t>(std::floor(high / levels.quantum));
  // A level's grid height is rounded: it may fall just outside.
  while (levels.lo <= levels.hi && levels.Height(levels.lo) < low) ++levels.lo;
  while (levels.lo <= levels.hi && levels.Height(levels.hi) > high) --levels.hi;
  return levels;
}

// The height for v among `levels` that brings the largest miss of its star
// (`terms`) down most; none when none does.
std::optional<int32_t> Refinement::LowerLargest(int32_t z, const Levels& levels,
                                                const std::vector<StarTerm>& terms) {
  const auto largestAt = [&](int32_t height) {
    const auto shift = static_cast<double>(height - z);
    double most = 0;
    for (const StarTerm& t : terms) most = std::max(most, std::abs(t.miss - t.weight * shift));
    return most;
  };
  // The largest miss is convex in the height: a search by thirds.
  int64_t lo = levels.lo, hi = levels.hi;
  while (hi - lo > 2) {
    const int64_t a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (largestAt(levels.Height(a)) <= largestAt(levels.Height(b))) {
      hi = b;
    } else {
      lo = a;
    }
  }
  std::optional<int32_t> best;
  double least = largestAt(z);
  for (int64_t level = lo; level <= hi; ++level) {
    const int32_t height = levels.Height(level);
    const double most = largestAt(height);
    if (most < least) least = most, best = height;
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
  const std::vector<uint8_t> fixed = IndexVertices();
  std::vector<int32_t> star;
  std::vector<StarTerm> terms;
  std::vector<Moved> moved;
  // The largest miss, lowered a vertex at a time while every triangle that
  // holds it has a vertex that brings it down.
  double largest = LargestMiss();
  for (int round = 0; round < kMaxRounds && largest > 0; ++round) {
    bool lowered = true;
    for (int32_t t = 0; t < mesh_.triangleCount() && lowered; ++t) {
      if (!inside_[static_cast<size_t>(t)] || held_[static_cast<size_t>(t)]) continue;
      const Candidate& c = candidates_[static_cast<size_t>(t)];
      if (static_cast<double>(c.error) / c.weight < largest) continue;
      lowered = false;
      for (int32_t i = 0; i < 3 && !lowered; ++i) {
        const int32_t v = mesh_.Vertex(3 * t + i);
        if (fixed[static_cast<size_t>(v)]) continue;
        Star(v, star);
        terms.clear();
        const StarSums sums = SumStar(v, star, kInfinity, &terms);
        const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
        const std::optional<int32_t> height =
            LowerLargest(z, LevelsWithin(sums, -kInfinity, kInfinity), terms);
        if (!height) continue;
        mesh_.SetHeight(v, *height);
        const Move move = PriceStar(star, moved);
        lowered = Keeps(move);
        if (lowered) {
          KeepMove(move, moved, true);
        } else {
          mesh_.SetHeight(v, z);
        }
      }
    }
    const double now = LargestMiss();
    if (!lowered || now >= largest) break;
    largest = now;
  }
  for (int pass = 0; pass < kSquaresPasses; ++pass) FitSquares(fixed, largest, workers, only);
  // The candidates of the triangles moved, side by side; the refinement's
  // queues are done with.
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

// A least-squares pass within the largest miss, over every vertex or those
// of `only`: the vertices are coloured so that no two of a colour share a
// triangle; each colour's moves are worked out from the heights before it,
// side by side, then kept in order. (The edge rounds of FitSurface fit the
// heights again where the surface changed.)
void Refinement::FitSquares(const std::vector<uint8_t>& fixed, double largest,
                            Workers& workers, const std::vector<int32_t>* only) {
  const size_t vertices = mesh_.vertices().size();
  std::vector<int32_t> star;
  std::vector<int8_t> colour(vertices, -1);
  int colours = 0;
  for (size_t v = 0; v < vertices; ++v) {
    if (vertexEdge_[v] < 0 || fixed[v]) continue;
    Star(static_cast<int32_t>(v), star);
    uint64_t used = 0;
    for (const int32_t e : star) {
      for (const int32_t n :
           {mesh_.Vertex(DelaunayMesh::Next(e)), mesh_.Vertex(DelaunayMesh::Prev(e))}) {
        const int8_t c = colour[static_cast<size_t>(n)];
        if (c >= 0) used |= uint64_t{1} << c;
      }
    }
    // A planar mesh needs few colours; a vertex past 63 keeps its height.
    const int c = std::countr_one(used);
    if (c >= 64 - 1) continue;
    colour[v] = static_cast<int8_t>(c);
    colours = std::max(colours, c + 1);
  }

  // Per share: the moves it proposes, and the prices of their stars. A share
  // takes every count()-th vertex of a colour: the vertices in order run
  // from the first insertions' large stars to the last ones' small stars.
  struct Proposal {
    int32_t v, was;
    Move move;
    size_t first, count;  // in the share's `moved`
  };
  struct ShareWork {
    std::vector<Proposal> proposals;
    std::vector<Moved> moved, scratch;
    std::vector<int32_t> star;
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

  std::vector<uint8_t> queued(vertices, 0);
  std::vector<std::vector<int32_t>> line(static_cast<size_t>(colours));
  const auto enqueue = [&](int32_t v) {
    const auto at = static_cast<size_t>(v);
    if (colour[at] < 0 || queued[at]) return;
    queued[at] = 1;
    line[static_cast<size_t>(colour[at])].push_back(v);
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
        const StarSums sums = SumStar(v, mine.star, largest, nullptr);
        if (sums.squares <= 0) continue;
        const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
        const Levels levels = LevelsWithin(sums, z + sums.from, z + sums.to);
        if (levels.lo > levels.hi) continue;
        const double best = z + sums.cross / sums.squares;
        const int32_t height = levels.Height(
            std::clamp<int64_t>(std::llround(best / levels.quantum), levels.lo, levels.hi));
        // The squares fall by 2 shift cross - shift^2 squares.
        const auto shift = static_cast<double>(height - z);
        if (height == z || 2 * shift * sums.cross - shift * shift * sums.squares < least) {
          continue;
        }
        // No other vertex of this colour is on these triangles.
        mesh_.SetHeight(v, height);
        const Move move = PriceStar(mine.star, mine.scratch);
        mine.proposals.push_back({v, z, move, mine.moved.size(), mine.scratch.size()});
        mine.moved.insert(mine.moved.end(), mine.scratch.begin(), mine.scratch.end());
      }
    }, 1);
    // Kept in vertex order, whatever the shares: the sides may run out.
    inOrder.clear();
    for (const ShareWork& share : work) {
      for (const Proposal& p : share.proposals) inOrder.push_back({p.v, &share, &p});
    }
    std::sort(inOrder.begin(), inOrder.end(),
              [](const Proposed& a, const Proposed& b) { return a.v < b.v; });
    for (const Proposed& k : inOrder) {
      const Proposal& p = *k.proposal;
      if (!Keeps(p.move)) {
        mesh_.SetHeight(p.v, p.was);
        continue;
      }
      KeepMove(p.move, std::span<const Moved>(k.share->moved.data() + p.first, p.count), false);
    }
  }
}

}  // namespace dunemill
