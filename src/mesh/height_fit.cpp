// Fitted vertex heights: once the refinement has chosen its triangles, each
// vertex moves up or down to fit the samples about it, one vertex at a time.
// A sample's miss is linear in the height of each vertex over it, so each
// move is a problem in one unknown. First the vertices about the largest
// miss take the height that brings their own largest miss down most, for as
// long as that lowers the largest miss of all; then every vertex takes the
// least-squares height within that largest miss, so the squared misses fall
// and the largest does not come back. A move is kept only when the sides
// stay within the limit and no prism breaks that did not.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "mesh/grid_walk.h"
#include "mesh/refinement.h"

namespace dunemill {

namespace {

using grid_walk::ForEachColumn;
using grid_walk::kHigh;
using grid_walk::kLow;
using grid_walk::kWholeColumn;
using grid_walk::WeightedSurface;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Least-squares passes over the vertices at most; a vertex that moves puts
// its neighbours back in line for the next.
constexpr int kSquaresPasses = 2;

// A move must take at least this much (in square height steps) off the
// squared misses of its star: smaller ones are not worth pricing its prisms
// again, which is most of a move's work.
constexpr double kLeastGain = 1;

// Rounds of lowering the largest miss at most.
constexpr int kMaxRounds = 64;

}  // namespace

// The half-edges out of v of the covered triangles about it, into star_.
void Refinement::Star(int32_t v) {
  star_.clear();
  const int32_t first = vertexEdge_[static_cast<size_t>(v)];
  if (first < 0) return;
  const auto add = [this](int32_t e) {
    if (inside_[static_cast<size_t>(e / 3)]) star_.push_back(e);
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

// Reads the samples of the star of v (Star first): for each corner whose miss
// moves with v, its miss in grid units (above the surface positive) and the
// share of a move of v that reaches it, each corner once; the shifts of v
// that keep every miss within `bound`. `terms`, when given, receives them.
Refinement::StarSums Refinement::SumStar(int32_t v, double bound,
                                         std::vector<StarTerm>* terms) const {
  StarSums sums;
  const MeshVertex& at = mesh_.vertices()[static_cast<size_t>(v)];
  const auto add = [&](double miss, double weight, double times) {
    sums.cross += times * miss * weight;
    sums.squares += times * weight * weight;
    sums.from = std::max(sums.from, (miss - bound) / weight);
    sums.to = std::min(sums.to, (miss + bound) / weight);
    if (terms) terms->push_back({miss, weight});
  };
  const int32_t own = grid_.samples()[grid_.Index(at.x, at.y)];
  sums.lowest = sums.highest = own;
  add(own - at.z, 1, 1);
  for (const int32_t e : star_) {
    const MeshVertex& b = mesh_.Corner(DelaunayMesh::Next(e));
    const MeshVertex& c = mesh_.Corner(DelaunayMesh::Prev(e));
    const int32_t after = mesh_.Twin(e), before = mesh_.Twin(DelaunayMesh::Prev(e));
    // A corner on the edge from v to a covered neighbour is read there too.
    const std::array<bool, 3> shared{after >= 0 && inside_[static_cast<size_t>(after / 3)], false,
                                     before >= 0 && inside_[static_cast<size_t>(before / 3)]};
    const WeightedSurface surfaceAt(at, b, c);
    const WeightedSurface reachAt({at.x, at.y, 1}, {b.x, b.y, 0}, {c.x, c.y, 0});
    const double perWhole = 1 / static_cast<double>(Orient(at, b, c));
    ForEachColumn({at, b, c}, shared, [&](int32_t x, int32_t lo, int32_t hi, unsigned onEdge) {
      const uint16_t* h = grid_.samples() + grid_.Index(x, 0);
      int64_t surface = surfaceAt(x, lo), reach = reachAt(x, lo);
      const int64_t whole = reachAt(at.x, at.y);
      for (int32_t y = lo; y <= hi; ++y, surface += surfaceAt.perRow(), reach += reachAt.perRow()) {
        sums.lowest = std::min<int32_t>(sums.lowest, h[y]);
        sums.highest = std::max<int32_t>(sums.highest, h[y]);
        if (reach == 0 || reach == whole) continue;  // across from v, or v itself
        const bool edge = (onEdge & kWholeColumn) || (y == lo && (onEdge & kLow)) ||
                          (y == hi && (onEdge & kHigh));
        add(static_cast<double>(h[y] * whole - surface) * perWhole,
            static_cast<double>(reach) * perWhole, edge ? 0.5 : 1.0);
      }
    });
  }
  return sums;
}

// Gives v the height z and prices its triangles again; keeps it when the
// sides stay within the limit and no more of them break, else puts v back.
// Their candidates are worked out again at once with `rescan`, else they are
// listed in stale_ for later.
bool Refinement::MoveVertex(int32_t v, int32_t z, bool rescan) {
  const int32_t was = mesh_.vertices()[static_cast<size_t>(v)].z;
  mesh_.SetHeight(v, z);
  moved_.clear();
  int64_t known = known_, breaking = 0;
  for (const int32_t e : star_) {
    const auto t = static_cast<size_t>(e / 3);
    const MeshVertex &a = mesh_.Corner(e), &b = mesh_.Corner(DelaunayMesh::Next(e)),
                     &c = mesh_.Corner(DelaunayMesh::Prev(e));
    const int price = prism_(a, b, c);
    const int breaks = breaks_ ? static_cast<int>(breaks_(a, b, c)) : -1;
    known += price - costs_[t];
    breaking += (breaks >= 0) - (broken_[t] != 0);
    moved_.push_back({price, breaks});
  }
  if (breaking > 0 || known > limits_.maxSides) {
    mesh_.SetHeight(v, was);
    return false;
  }
  known_ = known;
  for (size_t i = 0; i < star_.size(); ++i) {
    const int32_t t = star_[i] / 3;
    costs_[static_cast<size_t>(t)] = moved_[i].price;
    if (rescan) {
      Scan(t, moved_[i].breaks);
    } else {
      uint8_t& flag = broken_[static_cast<size_t>(t)];
      brokenCount_ += (moved_[i].breaks >= 0) - (flag != 0);
      flag = static_cast<uint8_t>(moved_[i].breaks + 1);
      stale_.push_back(t);
    }
  }
  return true;
}

// The largest miss of the covered triangles the refinement judges by (those
// not held at a cliff), in grid units.
double Refinement::LargestMiss() const {
  double largest = 0;
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (!inside_[static_cast<size_t>(t)] || held_[static_cast<size_t>(t)]) continue;
    const Candidate& c = candidates_[static_cast<size_t>(t)];
    largest = std::max(largest, static_cast<double>(c.error) / c.weight);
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

void Refinement::FitHeights() {
  vertexEdge_.assign(mesh_.vertices().size(), -1);
  std::vector<uint8_t> fixed(mesh_.vertices().size(), 0);
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (!inside_[static_cast<size_t>(t)]) continue;
    for (int32_t i = 0; i < 3; ++i) {
      const auto v = static_cast<size_t>(mesh_.Vertex(3 * t + i));
      vertexEdge_[v] = 3 * t + i;
      // A cliff held at its steepest shape keeps it.
      if (held_[static_cast<size_t>(t)]) fixed[v] = 1;
    }
  }
  std::vector<StarTerm> terms;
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
        Star(v);
        terms.clear();
        const StarSums sums = SumStar(v, kInfinity, &terms);
        const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
        const std::optional<int32_t> height =
            LowerLargest(z, LevelsWithin(sums, -kInfinity, kInfinity), terms);
        lowered = height && MoveVertex(v, *height, true);
      }
    }
    const double now = LargestMiss();
    if (!lowered || now >= largest) break;
    largest = now;
  }

  // Least squares within the largest miss.
  const auto units = static_cast<double>(grid_.unitsPerStep());
  std::vector<int32_t> line, next;
  std::vector<uint8_t> queued(mesh_.vertices().size(), 0);
  for (size_t v = 0; v < vertexEdge_.size(); ++v) {
    if (vertexEdge_[v] >= 0 && !fixed[v]) line.push_back(static_cast<int32_t>(v)), queued[v] = 1;
  }
  for (int pass = 0; pass < kSquaresPasses && !line.empty(); ++pass) {
    for (const int32_t v : line) queued[static_cast<size_t>(v)] = 0;
    for (const int32_t v : line) {
      Star(v);
      const StarSums sums = SumStar(v, largest, nullptr);
      if (sums.squares <= 0) continue;
      const int32_t z = mesh_.vertices()[static_cast<size_t>(v)].z;
      const Levels levels = LevelsWithin(sums, z + sums.from, z + sums.to);
      if (levels.lo > levels.hi) continue;
      const double best = z + sums.cross / sums.squares;
      const int32_t height = levels.Height(
          std::clamp<int64_t>(std::llround(best / levels.quantum), levels.lo, levels.hi));
      // The squares fall by 2 shift cross - shift^2 squares.
      const auto shift = static_cast<double>(height - z);
      const double gain = 2 * shift * sums.cross - shift * shift * sums.squares;
      if (height == z || gain < kLeastGain * units * units) continue;
      if (!MoveVertex(v, height, false)) continue;
      for (const int32_t e : star_) {
        for (const int32_t n :
             {mesh_.Vertex(DelaunayMesh::Next(e)), mesh_.Vertex(DelaunayMesh::Prev(e))}) {
          if (fixed[static_cast<size_t>(n)] || queued[static_cast<size_t>(n)]) continue;
          queued[static_cast<size_t>(n)] = 1;
          next.push_back(n);
        }
      }
    }
    line.swap(next);
    next.clear();
  }
  std::sort(stale_.begin(), stale_.end());
  stale_.erase(std::unique(stale_.begin(), stale_.end()), stale_.end());
  for (const int32_t t : stale_) Scan(t, static_cast<int>(broken_[static_cast<size_t>(t)]) - 1);
  stale_.clear();
}

}  // namespace dunemill
