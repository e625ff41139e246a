#include "mesh/refinement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <utility>

#include "mesh/column_scan.h"
#include "mesh/workers.h"

namespace dunemill {

namespace {

// The share of the sides the refinement leaves to the fitted surface (where
// it is swept), and the most sides that is: the moves that need them are
// those about the largest miss, whatever the budget. On fit_quality's
// 127 x 127 reliefs 1% (491 sides) took the largest miss from 0.708, 0.762
// and 0.857 of 8f04807's to 0.668, 0.745 and 0.741, and the RMS error from
// 0.762, 0.783 and 0.801 to 0.756, 0.782 and 0.790 (0.5%: 0.653, 0.745 and
// 0.774; 1.5%: 0.683, 0.745 and 0.741). A 1,025 x 1,025 fit for the
// extended format left 5,704 of its 5,992 (1%) unspent.
constexpr double kSurfaceSides = 0.01;
constexpr int64_t kMostSurfaceSides = 500;

// The most corners whose fitted surface is swept for its largest miss: past
// them the stars hold too many corners to weigh in every sweep. At 4095 x
// 4095 (16.8 million corners) the sweeps took the largest miss from 15.62
// to 13.49 height steps, but the whole run from 3.0 to 5.2 s and its peak
// memory from 73 to 114 MB; at 2049 x 2049 they took it from 15.45 (the
// samples' heights) to 12.64, and the run from 0.86 to 1.84 s.
constexpr int64_t kSweptCorners = int64_t{1} << 23;

}  // namespace

Refinement::Refinement(DelaunayMesh mesh, const HeightGrid& grid, const Coverage& coverage,
                       const MeshLimits& limits, const PrismCost& cost,
                       const PrismBreaks& breaks)
    : grid_(grid),
      coverage_(coverage),
      limits_(limits),
      prism_(cost),
      breaks_(breaks),
      mesh_(std::move(mesh)) {
  // A surface fitted to the samples needs sides to move: a vertex moved off
  // a flat top or an axial edge costs its prisms bevels.
  refineSides_ = limits_.maxSides;
  if (SweepsSurface(limits_, coverage_)) {
    refineSides_ -= std::min(
        kMostSurfaceSides,
        static_cast<int64_t>(kSurfaceSides * static_cast<double>(limits_.maxSides)));
  }
  const uint16_t* samples = grid_.samples();
  tallest_ = *std::max_element(samples, samples + grid_.size());
  worst_.Cover(static_cast<double>(tallest_) / grid_.unitsPerStep());
  // Room for the two triangles each corner adds.
  const size_t room = 2 * mesh_.vertices().capacity();
  for (auto* array : {&costs_, &pending_}) array->reserve(room);
  inside_.reserve(room);
  candidates_.reserve(room);
  keptIn_.reserve(room);
  broken_.reserve(room);
  held_.reserve(room);
  order_.Reserve(room);
  worst_.Reserve(room);

  const int32_t count = mesh_.triangleCount();
  inside_.resize(static_cast<size_t>(count));
  costs_.assign(static_cast<size_t>(count), kUnpriced);
  candidates_.resize(static_cast<size_t>(count));
  worst_.Resize(static_cast<size_t>(count));
  keptIn_.assign(static_cast<size_t>(count), 0);
  broken_.assign(static_cast<size_t>(count), 0);
  held_.assign(static_cast<size_t>(count), 0);
  for (int32_t t = 0; t < count; ++t) {
    const MeshVertex& a = mesh_.Corner(3 * t);
    const MeshVertex& b = mesh_.Corner(3 * t + 1);
    const MeshVertex& c = mesh_.Corner(3 * t + 2);
    const bool in = coverage_.CoversThirds(a.x + b.x + c.x, a.y + b.y + c.y);
    inside_[static_cast<size_t>(t)] = in;
    if (in) pending_.push_back(t);
  }
  covered_ = std::ssize(pending_);
  unpriced_ = covered_;
  const std::vector<int32_t> covered = pending_;
  // The outline is priced at once: what it alone needs is reported.
  PricePending();
  outlineTriangles_ = covered_;
  outlineSides_ = known_;
  bound_ = limits.maxPrismCost;
  // A scan reads which neighbours are covered: every triangle is marked first.
  // Large images: the large triangles of the first insertions are measured
  // side by side.
  const unsigned processors = std::thread::hardware_concurrency();
  if (coverage_.corners() >= kThreadedScanCorners && processors >= 2) {
    scanWorkers_ = std::make_unique<Workers>(std::min(kScanThreads, static_cast<int>(processors)));
  }
  ScanAll(covered, nullptr);
  Commit();
}

Refinement::~Refinement() = default;

// Scans each of `triangles` (with the breaks predicate's answers `known`,
// when worked out already); where together they hold many corners, their
// candidates are measured side by side first.
void Refinement::ScanAll(std::span<const int32_t> triangles, const std::vector<int8_t>* known) {
  int64_t area = 0;
  if (scanWorkers_) {
    for (const int32_t t : triangles) {
      if (inside_[static_cast<size_t>(t)]) {
        area += Orient(mesh_.Corner(3 * t), mesh_.Corner(3 * t + 1), mesh_.Corner(3 * t + 2));
      }
    }
  }
  const bool together = area >= kThreadedScanArea;
  std::vector<Candidate> measured;
  if (together) {
    // Each triangle in pieces of whole columns, about four a thread in all.
    struct Piece {
      size_t triangle;
      int32_t x0, x1;
    };
    std::vector<Piece> pieces;
    const int64_t chunk = std::max<int64_t>(1, area / (4 * scanWorkers_->count()));
    std::vector<std::array<MeshVertex, 3>> corners(triangles.size());
    std::vector<std::array<bool, 3>> shared(triangles.size());
    std::vector<size_t> first(triangles.size() + 1, 0);
    for (size_t i = 0; i < triangles.size(); ++i) {
      first[i] = pieces.size();
      const int32_t t = triangles[i];
      if (!inside_[static_cast<size_t>(t)]) continue;
      for (int32_t k = 0; k < 3; ++k) {
        corners[i][static_cast<size_t>(k)] = mesh_.Corner(3 * t + k);
        shared[i][static_cast<size_t>(k)] = SharedEdge(3 * t + k);
      }
      const auto& [a, b, c] = corners[i];
      const auto [left, right] = std::minmax({a.x, b.x, c.x});
      const int64_t columns = right - left + 1;
      const int64_t count = std::min<int64_t>(columns, (Orient(a, b, c) + chunk - 1) / chunk);
      for (int64_t k = 0; k < count; ++k) {
        const auto from = static_cast<int32_t>(left + columns * k / count);
        const auto to = static_cast<int32_t>(left + columns * (k + 1) / count - 1);
        pieces.push_back({i, from, to});
      }
    }
    first[triangles.size()] = pieces.size();
    std::vector<ColumnScan> parts(pieces.size());
    scanWorkers_->Run(
        pieces.size(),
        [&](int, size_t from, size_t to) {
          for (size_t k = from; k < to; ++k) {
            const Piece& p = pieces[k];
            parts[k] = ScanColumns(grid_, tallest_, corners[p.triangle], shared[p.triangle], p.x0,
                                   p.x1);
          }
        },
        1);
    measured.resize(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) {
      if (first[i + 1] > first[i]) {
        const std::span<const ColumnScan> mine(parts.data() + first[i], first[i + 1] - first[i]);
        measured[i] = FromScan(corners[i], JoinScans(mine));
      }
    }
  }
  for (size_t i = 0; i < triangles.size(); ++i) {
    Scan(triangles[i], known ? (*known)[i] : kBreaksUnknown, together ? &measured[i] : nullptr);
  }
}

bool Refinement::SweepsSurface(const MeshLimits& limits, const Coverage& coverage) {
  return limits.fitHeights && coverage.corners() <= kSweptCorners;
}

void Refinement::Run(const FitProgress& progress) {
  MeshLimits refineLimits = limits_;
  refineLimits.maxSides = refineSides_;
  FitState state = State();
  FitState best;
  Verdict verdict = JudgeFitState(refineLimits, state, nullptr);
  // Of the outline, which is returned when no state is kept.
  reachedTarget_ = verdict.reachedTarget;
  int64_t untilProgress = kProgressInsertions;
  for (;;) {
    // Past a limit, a state is neither kept nor refined.
    if (verdict.keep || verdict.goOn) lastTriangles_ = state.triangles;
    // A state with a broken prism is kept only over one with one too (or
    // none yet); any state without one is kept over such a state.
    if (brokenCount_ > 0 && withinLimits_ && !keptBroken_) {
      if (verdict.keep && (!refused_ || FitsNoWorse(state, *refused_))) refused_ = state;
      verdict.keep = false;
    } else if (brokenCount_ == 0 && keptBroken_ && (verdict.keep || verdict.goOn)) {
      verdict.keep = true;
    }
    if (verdict.keep) {
      keptBroken_ = brokenCount_ > 0;
      withinLimits_ = true;
      reachedTarget_ = verdict.reachedTarget;
      best = state;
      kept_ = state;
      Commit();
    }
    // Nothing left to insert (what misses is held at cliffs, the rest
    // exact: a state of no error, as judged).
    if (!verdict.goOn || order_.Top() < 0) {
      ranOut_ = order_.Top() < 0 || state.worstMiss == 0;
      break;
    }
    Insert(order_.Top());
    state = State();
    if (progress && --untilProgress == 0) {
      untilProgress = kProgressInsertions;
      progress(state.triangles, SidesGuess(state.sides));
    }
    verdict = JudgeFitState(refineLimits, state, withinLimits_ ? &best : nullptr);
  }
  Rollback();
  // What the kept state still owes: triangles left unpriced then.
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (Unpriced(t)) pending_.push_back(t);
  }
  PricePending();
  if (limits_.fitHeights) FitSurface();
}

int64_t Refinement::OwnMiss(int32_t v) const {
  const MeshVertex& at = mesh_.vertices()[static_cast<size_t>(v)];
  return std::abs(int64_t{grid_.samples()[grid_.Index(at.x, at.y)]} - at.z);
}

TerrainMesh Refinement::Result() const {
  TerrainMesh mesh;
  std::vector<int32_t> renumber(mesh_.vertices().size(), -1);
  int64_t worstMiss = 0, worstWeight = 1;
  double squares = 0;
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    if (!inside_[static_cast<size_t>(t)]) continue;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t v = mesh_.Vertex(3 * t + i);
      int32_t& id = renumber[static_cast<size_t>(v)];
      if (id < 0) {
        id = static_cast<int32_t>(mesh.vertices.size());
        const MeshVertex& at = mesh_.vertices()[static_cast<size_t>(v)];
        mesh.vertices.push_back(at);
        // Each vertex's own miss, once (the triangles leave it out): off
        // its sample where its height is fitted.
        const int64_t own = OwnMiss(v);
        squares += static_cast<double>(own * own);
        if (own * worstWeight > worstMiss) worstMiss = own, worstWeight = 1;
      }
      mesh.triangles.push_back(id);
    }
    // The largest error kept as an exact fraction until the end.
    const Candidate& c = candidates_[static_cast<size_t>(t)];
    if (c.error * worstWeight > worstMiss * c.weight) {
      worstMiss = c.error;
      worstWeight = c.weight;
    }
    squares += c.squares;
  }
  mesh.sides = known_;
  mesh.corners = coverage_.corners();
  mesh.maxError = static_cast<double>(worstMiss) / static_cast<double>(worstWeight);
  mesh.rmsError = mesh.corners > 0 ? std::sqrt(squares / static_cast<double>(mesh.corners)) : 0.0;
  mesh.reachedTarget = reachedTarget_;
  mesh.ranOut = ranOut_;
  mesh.outlineTriangles = outlineTriangles_;
  mesh.outlineSides = outlineSides_;
  mesh.withinLimits = withinLimits_;
  mesh.lastTriangles = withinLimits_ ? lastTriangles_ : outlineTriangles_;
  // The largest error of a triangle held at a cliff, when it is the
  // largest of all.
  int64_t heldMiss = 0, heldWeight = 1;
  for (int32_t t = 0; t < mesh_.triangleCount(); ++t) {
    const Candidate& c = candidates_[static_cast<size_t>(t)];
    if (inside_[static_cast<size_t>(t)] && held_[static_cast<size_t>(t)] &&
        c.error * heldWeight > heldMiss * c.weight) {
      heldMiss = c.error;
      heldWeight = c.weight;
    }
  }
  if (heldMiss > 0 && heldMiss * worstWeight == worstMiss * heldWeight) {
    mesh.heldError = mesh.maxError;
    if (limits_.targetError && heldMiss > *limits_.targetError * heldWeight) {
      mesh.reachedTarget = false;
    }
  }
  // Judged as the kept state was: by its error off the cliffs held.
  if (refused_ &&
      refused_->worstMiss * kept_.worstWeight < kept_.worstMiss * refused_->worstWeight) {
    mesh.brokenCloserError =
        static_cast<double>(refused_->worstMiss) / static_cast<double>(refused_->worstWeight);
  }
  return mesh;
}

// Whether a triangle the last insertion changed, over covered ground, has a
// top the compilers break on; the new triangles share the coverage of the
// one they split. (A sliver's side that breaks is mended by a split.)
// What it finds is kept for the scans that follow.
bool Refinement::MadeSteepTop() {
  changedBreaks_.clear();
  if (!breaks_) return false;
  const int32_t old = static_cast<int32_t>(inside_.size());
  bool steep = false;
  for (const int32_t u : mesh_.changed()) {
    BrokenEdge edge = BrokenEdge::kNone;
    if (u >= old || inside_[static_cast<size_t>(u)]) {
      edge = breaks_(mesh_.Corner(3 * u), mesh_.Corner(3 * u + 1), mesh_.Corner(3 * u + 2));
    }
    changedBreaks_.push_back(static_cast<int8_t>(edge));
    steep |= edge >= BrokenEdge::kSteepAB;
  }
  if (steep) changedBreaks_.clear();
  return steep;
}

// The half-edge of triangle t's longest edge, in grid units.
int32_t Refinement::LongestEdge(int32_t t) const {
  int32_t longest = 3 * t;
  int64_t most = -1;
  for (int32_t e = 3 * t; e < 3 * t + 3; ++e) {
    const MeshVertex& p = mesh_.Corner(e);
    const MeshVertex& q = mesh_.Corner(DelaunayMesh::Next(e));
    const int64_t dx = q.x - p.x, dy = q.y - p.y;
    if (dx * dx + dy * dy > most) most = dx * dx + dy * dy, longest = e;
  }
  return longest;
}

// Whether the closed triangle t holds p.
bool Refinement::Holds(int32_t t, const MeshVertex& p) const {
  for (int32_t e = 3 * t; e < 3 * t + 3; ++e) {
    if (Orient(mesh_.Corner(e), mesh_.Corner(DelaunayMesh::Next(e)), p) < 0) return false;
  }
  return true;
}

// Where a broken triangle t is split: the corner nearest the middle of the
// edge that the breaks predicate names, which the triangle or a covered
// neighbour holds, and the triangle to insert it into. A sliver breaks on its
// long edge (a side within 1:223.6 of an axis is at least 224 corners long),
// and a corner by its middle cuts it into edges that are not; the worst
// corner may lie anywhere along the sliver and leave the long edge standing.
// None when no such corner is a new vertex.
std::optional<std::pair<MeshVertex, int32_t>> Refinement::SplitPoint(int32_t t,
                                                                    int32_t edge) const {
  const MeshVertex& p = mesh_.Corner(edge);
  const MeshVertex& q = mesh_.Corner(DelaunayMesh::Next(edge));
  // The middle at twice its coordinates; the corners around it (rounded
  // down and up), nearest first.
  const int32_t mx = p.x + q.x, my = p.y + q.y;
  std::array<MeshVertex, 4> around{};
  for (int32_t i = 0; i < 4; ++i) {
    around[static_cast<size_t>(i)] = {(mx + (i & 1)) / 2, (my + (i >> 1)) / 2, 0};
  }
  std::sort(around.begin(), around.end(), [mx, my](const MeshVertex& a, const MeshVertex& b) {
    const auto away = [mx, my](const MeshVertex& v) {
      const int64_t dx = 2 * v.x - mx, dy = 2 * v.y - my;
      return dx * dx + dy * dy;
    };
    return away(a) < away(b);
  });
  // t first, then its neighbour across that edge, then the others (-1 off
  // the border).
  const auto across = [this](int32_t e) { return mesh_.Twin(e) < 0 ? -1 : mesh_.Twin(e) / 3; };
  const std::array<int32_t, 4> tries{t, across(edge), across(DelaunayMesh::Next(edge)),
                                     across(DelaunayMesh::Prev(edge))};
  for (MeshVertex corner : around) {
    for (const int32_t u : tries) {
      if (u < 0 || !inside_[static_cast<size_t>(u)] || !Holds(u, corner)) continue;
      bool vertex = false;
      for (int32_t i = 0; i < 3; ++i) {
        const MeshVertex& v = mesh_.Corner(3 * u + i);
        vertex |= v.x == corner.x && v.y == corner.y;
      }
      if (vertex) break;  // no triangle holds it as a new vertex
      corner.z = grid_.at(corner.x, corner.y);
      return std::pair{corner, u};
    }
  }
  return std::nullopt;
}

// Inserts the candidate of triangle t (or, for a broken prism, the corner
// that splits its long edge) and rescans every triangle that changed.
void Refinement::Insert(int32_t t) {
  const Candidate& next = candidates_[static_cast<size_t>(t)];
  const int32_t x = grid_.Column(next.at), y = grid_.Row(next.at);
  const int32_t before = mesh_.triangleCount();
  std::pair<MeshVertex, int32_t> point{{x, y, grid_.at(x, y)}, t};
  if (broken_[static_cast<size_t>(t)]) {
    if (const auto split = SplitPoint(t, 3 * t + (broken_[static_cast<size_t>(t)] - 1) % 3)) {
      point = *split;
    } else if (next.error == 0) {
      // Nothing to split it with: it stays broken, out of the queue.
      order_.Remove(t);
      return;
    }
  }
  mesh_.Insert(point.second, point.first);
  if (!broken_[static_cast<size_t>(t)] && MadeSteepTop()) {
    // The corner makes a top the compilers break on (at a cliff steeper
    // than they hold): it is taken out again, and the corner nearest the
    // middle of the triangle's longest edge tried instead; when that breaks
    // too, the triangle keeps the shape it has, out of the queue until a
    // neighbour's insertion changes it. Its error, which no state within the
    // compilers' limits brings down, then no longer decides which state is
    // kept.
    const auto undo = [this, before] {
      for (const DelaunayMesh::Triangle& asItWas : mesh_.overwritten()) mesh_.Restore(asItWas);
      mesh_.Truncate(mesh_.vertices().size() - 1, before);
    };
    undo();
    const auto split = SplitPoint(t, LongestEdge(t));
    bool placed = false;
    if (split) {
      mesh_.Insert(split->second, split->first);
      placed = !MadeSteepTop();
      if (!placed) undo();
    }
    if (!placed) {
      order_.Remove(t);
      worst_.Remove(t);
      held_[static_cast<size_t>(t)] = 1;
      return;
    }
  }
  for (const DelaunayMesh::Triangle& asItWas : mesh_.overwritten()) Keep(asItWas);
  // The new triangles share the coverage of the one they split: an edge
  // between covered and open ground holds no corner that is not a vertex.
  const auto count = static_cast<size_t>(mesh_.triangleCount());
  inside_.resize(count, uint8_t{1});
  costs_.resize(count, kUnpriced);
  candidates_.resize(count);
  keptIn_.resize(count, 0);
  broken_.resize(count, 0);
  held_.resize(count, 0);
  worst_.Resize(count);
  covered_ += mesh_.triangleCount() - before;
  for (const int32_t u : mesh_.changed()) {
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
    SetCost(u, kUnpriced);
    ++unpriced_;
    pending_.push_back(u);
  }
  // The breaks of the triangles changed, when the check above worked them out.
  const bool known = changedBreaks_.size() == mesh_.changed().size();
  ScanAll(mesh_.changed(), known ? &changedBreaks_ : nullptr);
  changedBreaks_.clear();
}

FitState Refinement::State() {
  const int32_t top = worst_.Top([this](int32_t t, int32_t u) {
    const Candidate& a = candidates_[static_cast<size_t>(t)];
    const Candidate& b = candidates_[static_cast<size_t>(u)];
    return int64_t{a.error} * b.weight > int64_t{b.error} * a.weight;
  });
  FitState state{covered_, Sides(), squares_, 0, 1};
  if (top >= 0) {
    const Candidate& c = candidates_[static_cast<size_t>(top)];
    state.worstMiss = c.error;
    state.worstWeight = c.weight;
  }
  return state;
}

// Above any triangle's error in height steps.
constexpr double kBreaksFirst = 0x1p60;

// The candidate of covered triangle t: its worst corner, its largest miss
// and its squared misses, from the samples under it.
Refinement::Candidate Refinement::Measure(int32_t t) const {
  std::array<bool, 3> shared;
  for (int32_t i = 0; i < 3; ++i) shared[static_cast<size_t>(i)] = SharedEdge(3 * t + i);
  return Measure({mesh_.Corner(3 * t), mesh_.Corner(3 * t + 1), mesh_.Corner(3 * t + 2)}, shared);
}

// Whether half-edge e lies between two covered triangles.
bool Refinement::SharedEdge(int32_t e) const {
  const int32_t twin = mesh_.Twin(e);
  return twin >= 0 && inside_[static_cast<size_t>(twin / 3)];
}

Refinement::Candidate Refinement::Measure(const std::array<MeshVertex, 3>& corners,
                                          const std::array<bool, 3>& shared) const {
  const auto [left, right] = std::minmax({corners[0].x, corners[1].x, corners[2].x});
  return FromScan(corners, ScanColumns(grid_, tallest_, corners, shared, left, right));
}

// The candidate of a triangle from its scan.
Refinement::Candidate Refinement::FromScan(const std::array<MeshVertex, 3>& corners,
                                           const ColumnScan& scan) {
  Candidate best;
  best.weight = static_cast<int32_t>(Orient(corners[0], corners[1], corners[2]));
  best.error = scan.worst;
  best.at = scan.at;
  const double squares = static_cast<double>(scan.twiceSquares) / 2;
  best.squares = squares / (static_cast<double>(best.weight) * best.weight);
  return best;
}

// Finds the corner of triangle t farthest from its surface and queues it;
// nothing for a triangle off the covered ground.
void Refinement::Scan(int32_t t, int known, const Candidate* measured) {
  if (!inside_[static_cast<size_t>(t)]) return;
  const MeshVertex& a = mesh_.Corner(3 * t);
  const MeshVertex& b = mesh_.Corner(3 * t + 1);
  const MeshVertex& c = mesh_.Corner(3 * t + 2);
  uint8_t breaks = 0;
  if (breaks_) {
    breaks = static_cast<uint8_t>(
        (known == kBreaksUnknown ? static_cast<int>(breaks_(a, b, c)) : known) + 1);
    uint8_t& was = broken_[static_cast<size_t>(t)];
    brokenCount_ += (breaks != 0) - (was != 0);
    was = breaks;
  }
  const Candidate best = measured ? *measured : Measure(t);
  held_[static_cast<size_t>(t)] = 0;
  Candidate& slot = candidates_[static_cast<size_t>(t)];
  squares_ += best.squares - slot.squares;
  slot = best;
  if (best.error > 0 || breaks) {
    // The triangle that misses most is refined first, as the stopping rule
    // judges a state by its largest error first; a prism that breaks comes
    // before any: it is mostly a sliver whose top leans on vertices far
    // apart, and its worst corner splits it into triangles that follow the
    // samples (until then no state is kept).
    // In height steps: for samples of whole steps times the units, the
    // very quotient that the whole steps give.
    const double steps = static_cast<double>(best.error) /
                         (static_cast<double>(best.weight) * grid_.unitsPerStep());
    order_.Set(t, breaks ? kBreaksFirst : steps);
    worst_.Set(t, steps);
  } else {
    order_.Remove(t);
    worst_.Remove(t);
  }
}

// The sides of the covered triangles. Costs are put off while every unpriced
// triangle could cost bound_ and the total still fit: most triangles change
// again before that, and the cost of a prism takes longer to work out than
// the rest of an insertion. Then the bound is the answer; else every cost
// owed is worked out.
// While costs are put off, the sides the covered triangles would cost at the
// mean of those priced; `sides` when none is put off or none priced.
int64_t Refinement::SidesGuess(int64_t sides) const {
  const int64_t priced = covered_ - unpriced_;
  if (unpriced_ == 0 || priced <= 0) return sides;
  return known_ + static_cast<int64_t>(static_cast<double>(known_) / static_cast<double>(priced) *
                                       static_cast<double>(unpriced_));
}

int64_t Refinement::Sides() {
  const int64_t most = known_ + bound_ * unpriced_;
  if (bound_ > 0 && most <= refineSides_) return most;
  PricePending();
  return known_;
}

// Whether pending triangle t still needs its cost: not listed twice, nor
// gone with a rollback.
bool Refinement::Unpriced(int32_t t) const {
  return t < mesh_.triangleCount() && inside_[static_cast<size_t>(t)] &&
         costs_[static_cast<size_t>(t)] == kUnpriced;
}

// Works out the cost of every pending triangle that is still unpriced and
// counts it in; notes a cost above the bound the others were taken at.
void Refinement::PricePending() {
  for (const int32_t t : pending_) {
    if (!Unpriced(t)) continue;
    const int32_t price =
        prism_(mesh_.Corner(3 * t), mesh_.Corner(3 * t + 1), mesh_.Corner(3 * t + 2));
    SetCost(t, price);
    known_ += price;
    --unpriced_;
    boundBroken_ |= bound_ > 0 && price > bound_;
  }
  pending_.clear();
}

void Refinement::SetCost(int32_t t, int32_t cost) {
  if (t < saved_.triangles && keptIn_[static_cast<size_t>(t)] != epoch_) Keep(mesh_.Get(t));
  costs_[static_cast<size_t>(t)] = cost;
}

// Journals triangle t, as it stood at the last Commit, before its first
// change since then; triangles added since need nothing to go back.
void Refinement::Keep(const DelaunayMesh::Triangle& asItWas) {
  const int32_t t = asItWas.t;
  if (t >= saved_.triangles) return;
  uint32_t& epoch = keptIn_[static_cast<size_t>(t)];
  if (epoch == epoch_) return;
  epoch = epoch_;
  log_.push_back({asItWas, costs_[static_cast<size_t>(t)]});
}

void Refinement::Commit() {
  ++epoch_;
  log_.clear();
  saved_ = {mesh_.vertices().size(), mesh_.triangleCount(), covered_, known_, unpriced_, squares_};
}

void Refinement::Rollback() {
  for (const Kept& kept : log_) {
    mesh_.Restore(kept.triangle);
    costs_[static_cast<size_t>(kept.triangle.t)] = kept.cost;
  }
  for (int32_t t = saved_.triangles; t < mesh_.triangleCount(); ++t) {
    brokenCount_ -= broken_[static_cast<size_t>(t)] != 0;
    order_.Remove(t);
    worst_.Remove(t);
  }
  mesh_.Truncate(saved_.vertices, saved_.triangles);
  const auto count = static_cast<size_t>(saved_.triangles);
  costs_.resize(count);
  inside_.resize(count);
  candidates_.resize(count);
  keptIn_.resize(count);
  broken_.resize(count);
  held_.resize(count);
  worst_.Resize(count);
  pending_.clear();
  covered_ = saved_.covered;
  known_ = saved_.known;
  unpriced_ = saved_.unpriced;
  // Their candidates went with the states undone.
  std::vector<int32_t> undone;
  for (const Kept& kept : log_) undone.push_back(kept.triangle.t);
  ScanAll(undone, nullptr);
  squares_ = saved_.squares;
  log_.clear();
  ++epoch_;
}

}  // namespace dunemill
