// Edges fitted to the data: once the state is chosen, an edge between two
// covered triangles turns into the other diagonal of their quadrilateral
// when the two new triangles fit the samples under them better, by their
// largest miss first, then their squared misses; as long as the sides stay
// within the limit and no prism breaks that did not. The outline's edges and
// the holes' are fixed and never turn, nor do the triangles held at a cliff.
#include <algorithm>
#include <array>
#include <vector>

#include "mesh/refinement.h"

namespace dunemill {

namespace {

__extension__ using Wide = __int128;

// How a pair of triangles fits: its larger miss (error / weight, exact) and
// its squared misses.
struct PairFit {
  int64_t error = 0;
  int64_t weight = 1;
  double squares = 0;
};

// Whether a fits better than b: a smaller largest miss, or the same and
// fewer squares. Misses are compared in 128 bits: errors below 2^43, weights
// below 2^27.
bool Better(const PairFit& a, const PairFit& b) {
  const Wide left = static_cast<Wide>(a.error) * b.weight;
  const Wide right = static_cast<Wide>(b.error) * a.weight;
  if (left != right) return left < right;
  // Below a billionth of the squares, a change is rounding.
  return a.squares < b.squares * (1 - 1e-9);
}

}  // namespace

// One pass over the edges, or over those of the triangles marked `dirty`
// when it is not empty; returns how many turned, and adds the triangles
// turned to `turned`.
int64_t Refinement::FlipEdges(const std::vector<uint8_t>& dirty, std::vector<int32_t>& turned) {
  int64_t flips = 0;
  const auto fitOf = [this](int32_t t, int32_t u) {
    const Candidate& a = candidates_[static_cast<size_t>(t)];
    const Candidate& b = candidates_[static_cast<size_t>(u)];
    const bool first = static_cast<Wide>(a.error) * b.weight >= static_cast<Wide>(b.error) * a.weight;
    return first ? PairFit{a.error, a.weight, a.squares + b.squares}
                 : PairFit{b.error, b.weight, a.squares + b.squares};
  };
  const int32_t count = mesh_.triangleCount();
  // In the candidates' units: grid units squared.
  const double leastSquares = static_cast<double>(grid_.unitsPerStep()) * grid_.unitsPerStep();
  for (int32_t e = 0; e < 3 * count; ++e) {
    const int32_t twin = mesh_.Twin(e);
    const int32_t t = e / 3, u = twin / 3;
    if (twin < e || !inside_[static_cast<size_t>(t)] || !inside_[static_cast<size_t>(u)]) continue;
    if (!dirty.empty() && !dirty[static_cast<size_t>(t)] && !dirty[static_cast<size_t>(u)]) continue;
    if (held_[static_cast<size_t>(t)] || held_[static_cast<size_t>(u)] || mesh_.Fixed(e)) continue;
    // Only a strictly convex quadrilateral turns: both new triangles keep
    // their sense.
    const MeshVertex& left = mesh_.Corner(DelaunayMesh::Prev(e));
    const MeshVertex& right = mesh_.Corner(DelaunayMesh::Prev(twin));
    const MeshVertex& from = mesh_.Corner(e);
    const MeshVertex& to = mesh_.Corner(twin);
    if (Orient(left, from, right) <= 0 || Orient(right, to, left) <= 0) continue;

    const PairFit before = fitOf(t, u);
    // A pair within a square height step of its samples has nothing to gain.
    if (before.squares < leastSquares) continue;
    const std::array<Candidate, 2> was{candidates_[static_cast<size_t>(t)],
                                       candidates_[static_cast<size_t>(u)]};
    mesh_.FlipEdge(e);
    // What the flip wrote, to undo it: nothing else changes the mesh before.
    const std::vector<DelaunayMesh::Triangle>& undo = mesh_.overwritten();
    candidates_[static_cast<size_t>(t)] = Measure(t);
    candidates_[static_cast<size_t>(u)] = Measure(u);
    bool keep = Better(fitOf(t, u), before);
    // Priced only when it fits better: pricing is most of the work.
    std::array<int, 2> price{}, breaks{};
    int64_t sides = 0, breaking = 0;
    for (int i = 0; i < 2 && keep; ++i) {
      const auto w = static_cast<size_t>(i == 0 ? t : u);
      const int32_t first = 3 * (i == 0 ? t : u);
      const MeshVertex &a = mesh_.Corner(first), &b = mesh_.Corner(first + 1),
                       &c = mesh_.Corner(first + 2);
      price[static_cast<size_t>(i)] = prism_(a, b, c);
      breaks[static_cast<size_t>(i)] = breaks_ ? static_cast<int>(breaks_(a, b, c)) : -1;
      sides += price[static_cast<size_t>(i)] - costs_[w];
      breaking += (breaks[static_cast<size_t>(i)] >= 0) - (broken_[w] != 0);
    }
    keep = keep && breaking <= 0 && known_ + sides <= limits_.maxSides;
    if (!keep) {
      for (const DelaunayMesh::Triangle& triangle : undo) mesh_.Restore(triangle);
      candidates_[static_cast<size_t>(t)] = was[0];
      candidates_[static_cast<size_t>(u)] = was[1];
      continue;
    }
    known_ += sides;
    for (int i = 0; i < 2; ++i) {
      const auto w = static_cast<size_t>(i == 0 ? t : u);
      costs_[w] = price[static_cast<size_t>(i)];
      brokenCount_ += (breaks[static_cast<size_t>(i)] >= 0) - (broken_[w] != 0);
      broken_[w] = static_cast<uint8_t>(breaks[static_cast<size_t>(i)] + 1);
    }
    turned.push_back(t);
    turned.push_back(u);
    ++flips;
  }
  return flips;
}

}  // namespace dunemill
