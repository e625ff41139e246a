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
#include "mesh/workers.h"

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

// An edge e between covered triangles t = e / 3 and u = Twin(e) / 3 that may
// turn: both free to change, the edge not fixed, the quadrilateral strictly
// convex (both new triangles keep their sense), and the pair further than a
// square height step from its samples (else it has nothing to gain).
bool Refinement::MayTurn(int32_t e, const std::vector<uint8_t>& dirty) const {
  const int32_t twin = mesh_.Twin(e);
  const int32_t t = e / 3, u = twin / 3;
  const auto ti = static_cast<size_t>(t), ui = static_cast<size_t>(u);
  if (twin < e || !inside_[ti] || !inside_[ui]) return false;
  if (!dirty.empty() && !dirty[ti] && !dirty[ui]) return false;
  if (held_[ti] || held_[ui] || mesh_.Fixed(e)) return false;
  const MeshVertex& left = mesh_.Corner(DelaunayMesh::Prev(e));
  const MeshVertex& right = mesh_.Corner(DelaunayMesh::Prev(twin));
  if (Orient(left, mesh_.Corner(e), right) <= 0 || Orient(right, mesh_.Corner(twin), left) <= 0) {
    return false;
  }
  // In the candidates' units: grid units squared.
  const double leastSquares = static_cast<double>(grid_.unitsPerStep()) * grid_.unitsPerStep();
  return candidates_[ti].squares + candidates_[ui].squares >= leastSquares;
}

// What turning e would make, worked out without turning it: the candidates
// of the two new triangles, as DelaunayMesh::FlipEdge lays them out (half-
// edges e, Next(e), Prev(e) of t then start at right, to, left, and those of
// the twin in u at left, from, right), and, when they fit better, their
// prisms' prices.
Refinement::Turn Refinement::WeighTurn(int32_t e) const {
  const int32_t twin = mesh_.Twin(e);
  const MeshVertex& from = mesh_.Corner(e);
  const MeshVertex& to = mesh_.Corner(twin);
  const MeshVertex& left = mesh_.Corner(DelaunayMesh::Prev(e));
  const MeshVertex& right = mesh_.Corner(DelaunayMesh::Prev(twin));
  Turn turn;
  turn.e = e;
  // Corners and shared edges in the order of the triangle's half-edges.
  std::array<std::array<MeshVertex, 3>, 2> corners;
  std::array<std::array<bool, 3>, 2> shared;
  const auto lay = [&](size_t i, int32_t h, std::array<MeshVertex, 3> starting,
                       std::array<bool, 3> on) {
    for (int32_t k = 0; k < 3; ++k) {
      const auto at = static_cast<size_t>((h + k) % 3);
      corners[i][at] = starting[static_cast<size_t>(k)];
      shared[i][at] = on[static_cast<size_t>(k)];
    }
  };
  lay(0, e, {right, to, left},
      {SharedEdge(DelaunayMesh::Prev(twin)), SharedEdge(DelaunayMesh::Next(e)), true});
  lay(1, twin, {left, from, right},
      {SharedEdge(DelaunayMesh::Prev(e)), SharedEdge(DelaunayMesh::Next(twin)), true});
  turn.after = {Measure(corners[0], shared[0]), Measure(corners[1], shared[1])};
  const auto fitOf = [](const Candidate& a, const Candidate& b) {
    const bool first =
        static_cast<Wide>(a.error) * b.weight >= static_cast<Wide>(b.error) * a.weight;
    return first ? PairFit{a.error, a.weight, a.squares + b.squares}
                 : PairFit{b.error, b.weight, a.squares + b.squares};
  };
  turn.better = Better(fitOf(turn.after[0], turn.after[1]),
                       fitOf(candidates_[static_cast<size_t>(e / 3)],
                             candidates_[static_cast<size_t>(twin / 3)]));
  // Priced only when it fits better: pricing is most of the work.
  for (size_t i = 0; i < 2 && turn.better; ++i) {
    const auto& [a, b, c] = corners[i];
    turn.price[i] = prism_(a, b, c);
    turn.breaks[i] = breaks_ ? static_cast<int>(breaks_(a, b, c)) : -1;
  }
  return turn;
}

// One pass over the edges, or over those of the triangles marked `dirty`
// when it is not empty; returns how many turned, and adds the triangles
// turned to `turned`. Each edge is weighed against the mesh as the pass
// found it, side by side; then, in edge order, a turn is kept where it fits
// better, the sides stay within the limit and no prism breaks that did not.
// An edge of a triangle that an earlier turn of the pass changed is weighed
// again there, so the pass keeps what weighing one edge after another would.
int64_t Refinement::FlipEdges(const std::vector<uint8_t>& dirty, std::vector<int32_t>& turned,
                              Workers& workers) {
  const int32_t count = mesh_.triangleCount();
  std::vector<int32_t> edges;
  for (int32_t e = 0; e < 3 * count; ++e) {
    if (MayTurn(e, dirty)) edges.push_back(e);
  }
  std::vector<Turn> weighed(edges.size());
  workers.Run(edges.size(), [&](int, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) weighed[i] = WeighTurn(edges[i]);
  });

  std::vector<uint8_t> changed(static_cast<size_t>(count), 0);
  size_t next = 0;  // in weighed
  int64_t flips = 0;
  for (int32_t e = 0; e < 3 * count; ++e) {
    const int32_t t = e / 3;
    const bool first = next < weighed.size() && weighed[next].e == e;
    if (first) ++next;
    const int32_t twin = mesh_.Twin(e);
    // Both triangles as the pass found them: weighed already, or not to turn.
    const bool asFound =
        !changed[static_cast<size_t>(t)] && (twin < 0 || !changed[static_cast<size_t>(twin / 3)]);
    if (asFound ? !first : !MayTurn(e, dirty)) continue;
    const Turn turn = asFound ? weighed[next - 1] : WeighTurn(e);
    if (!turn.better) continue;
    const int32_t u = twin / 3;
    int64_t sides = 0, breaking = 0;
    for (size_t i = 0; i < 2; ++i) {
      const auto w = static_cast<size_t>(i == 0 ? t : u);
      sides += turn.price[i] - costs_[w];
      breaking += (turn.breaks[i] >= 0) - (broken_[w] != 0);
    }
    if (breaking > 0 || known_ + sides > limits_.maxSides) continue;
    mesh_.FlipEdge(e);
    known_ += sides;
    for (size_t i = 0; i < 2; ++i) {
      const auto w = static_cast<size_t>(i == 0 ? t : u);
      candidates_[w] = turn.after[i];
      costs_[w] = turn.price[i];
      brokenCount_ += (turn.breaks[i] >= 0) - (broken_[w] != 0);
      broken_[w] = static_cast<uint8_t>(turn.breaks[i] + 1);
      changed[w] = 1;
    }
    turned.push_back(t);
    turned.push_back(u);
    ++flips;
  }
  return flips;
}

}  // namespace dunemill
