#pragma once

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "heightfield/height_grid.h"
#include "mesh/column_scan.h"
#include "mesh/coverage.h"
#include "mesh/delaunay_mesh.h"
#include "mesh/stopping_rule.h"
#include "mesh/terrain_mesh.h"
#include "mesh/triangle_queue.h"
#include "mesh/worst_error.h"

namespace dunemill {

class Workers;

// Greedy insertion into a Delaunay mesh of the covered ground: every covered
// triangle keeps its worst-fitting corner as its candidate, in a queue by
// how much it misses; the candidate of the first is inserted, and the
// triangles that changed are scanned again, until JudgeFitState stops it.
// A journal keeps each triangle as it stood at the last state kept, so that
// the refinement can go back there.
class Refinement {
 public:
  // Takes the triangulation of the outline (every outline edge a mesh edge)
  // and works out the cost and the candidate of each covered triangle.
  Refinement(DelaunayMesh mesh, const HeightGrid& grid, const Coverage& coverage,
             const MeshLimits& limits, const PrismCost& cost, const PrismBreaks& breaks = {});
  ~Refinement();
  Refinement(const Refinement&) = delete;
  Refinement& operator=(const Refinement&) = delete;

  // Inserts candidates while the stopping rule goes on, then goes back to
  // the last state it kept, or to the outline when it kept none; with
  // limits.fitHeights, fits that state's heights and edges to the samples
  // (FitSurface). `progress`,
  // when set, is told the state's triangles and sides (a guess while costs
  // are put off) every kProgressInsertions insertions.
  void Run(const FitProgress& progress = {});

  static constexpr int64_t kProgressInsertions = 64;

  // Whether the surface fitted under `limits` is swept for its largest miss,
  // and the refinement then holds sides back for it (not on the largest
  // images).
  static bool SweepsSurface(const MeshLimits& limits, const Coverage& coverage);

  // Whether a cost was above limits.maxPrismCost, which makes the stopping
  // point unsure.
  bool boundBroken() const { return boundBroken_; }

  // The covered triangles and their error; with the outline's triangles and
  // sides, whatever state it is in.
  TerrainMesh Result() const;

 private:
  // Small, as one is read for every triangle queued or scanned.
  struct Candidate {
    double squares = 0;  // sum of the squared errors (grid units) of its corners
    // Vertical error (grid units) times weight: samples below 2^16 keep it
    // below 2^43.
    int64_t error = 0;
    int32_t weight = 1;  // twice the triangle's area: below 2^27
    uint32_t at = 0;     // the corner, as HeightGrid::Index gives it
  };
  // A triangle as it stood when the last state was kept.
  struct Kept {
    DelaunayMesh::Triangle triangle;
    int32_t cost;
  };

  void Insert(int32_t t);

  // Fitted vertex heights (height_fit.cpp), once the state is chosen.
  struct StarTerm {
    double miss, weight;  // a corner's miss (grid units, above positive), v's share of it
  };
  struct StarSums {
    double cross = 0, squares = 0;  // of miss x share and share^2, each corner once
    double from = -std::numeric_limits<double>::infinity();  // the shifts within the bound
    double to = std::numeric_limits<double>::infinity();
    int32_t lowest = 0, highest = 0;  // samples of the star
  };
  void FitSurface();
  std::vector<uint8_t> IndexVertices();
  void FitHeights(const std::vector<int32_t>* only, std::vector<int32_t>& changed,
                  Workers& workers);
  // Edge turns (edge_flips.cpp).
  struct Turn {
    int32_t e = -1;
    std::array<Candidate, 2> after;  // of e / 3 and Twin(e) / 3, turned
    bool better = false;             // than the pair fits now
    std::array<int, 2> price{}, breaks{};  // when better: their prisms' costs and breaks
  };
  int64_t FlipEdges(const std::vector<uint8_t>& dirty, std::vector<int32_t>& turned,
                    Workers& workers);
  bool MayTurn(int32_t e, const std::vector<uint8_t>& dirty) const;
  Turn WeighTurn(int32_t e) const;
  bool LargeStars() const;
  struct Colouring {
    std::vector<int8_t> colour;  // per vertex, -1 for one that keeps its height
    int count;
  };
  Colouring Colour(const std::vector<uint8_t>& fixed) const;
  struct SweepGoal {
    int power;       // 2: least squares; past 2, the misses to that power
    double largest;  // the largest miss now
  };
  void Sweep(const Colouring& colouring, const SweepGoal& goal, Workers& workers,
             const std::vector<int32_t>* only, std::vector<int32_t>* moved,
             std::vector<int32_t>* was);
  void MeasureStale(Workers& workers, std::vector<int32_t>& changed);
  void Star(int32_t v, std::vector<int32_t>& star) const;
  StarSums SumStar(int32_t v, std::span<const int32_t> star, double bound,
                   std::vector<StarTerm>* terms) const;
  struct Move {
    int64_t sides = 0;     // the change in the covered triangles' sides
    int64_t breaking = 0;  // in the prisms that break
  };
  struct Moved {
    int32_t t;
    int price, breaks;  // a star triangle's cost and PrismBreaks answer at the new height
  };
  Move PriceStar(std::span<const int32_t> star, std::vector<Moved>& moved) const;
  bool Keeps(const Move& move) const;
  void KeepMove(const Move& move, std::span<const Moved> moved);
  double LargestMiss() const;
  // Heights lo..hi in whole map units, each quantum grid units.
  struct Levels {
    double quantum;
    int64_t lo, hi;
    int32_t Height(int64_t level) const {
      return static_cast<int32_t>(std::llround(static_cast<double>(level) * quantum));
    }
  };
  Levels LevelsWithin(const StarSums& sums, double from, double to, double reach) const;
  static std::optional<int32_t> LowerPower(int32_t z, const Levels& levels,
                                           std::vector<StarTerm>& terms, int power);
  bool Holds(int32_t t, const MeshVertex& p) const;
  bool MadeSteepTop();
  std::optional<std::pair<MeshVertex, int32_t>> SplitPoint(int32_t t, int32_t edge) const;
  int32_t LongestEdge(int32_t t) const;
  FitState State();
  // `known`: the breaks predicate's answer for t, when worked out already.
  static constexpr int kBreaksUnknown = -2;
  // `measured`: t's candidate, when measured already.
  void Scan(int32_t t, int known = kBreaksUnknown, const Candidate* measured = nullptr);
  void ScanAll(std::span<const int32_t> triangles, const std::vector<int8_t>* known);
  Candidate Measure(int32_t t) const;
  Candidate Measure(const std::array<MeshVertex, 3>& corners,
                    const std::array<bool, 3>& shared) const;
  static Candidate FromScan(const std::array<MeshVertex, 3>& corners, const ColumnScan& scan);
  bool SharedEdge(int32_t e) const;
  // How far vertex v's height is from its own sample (grid units).
  int64_t OwnMiss(int32_t v) const;

  int64_t Sides();
  int64_t SidesGuess(int64_t sides) const;
  void Owe(int32_t t);
  void PricePending();
  bool Unpriced(int32_t t) const;
  void SetCost(int32_t t, int32_t cost);

  void Keep(const DelaunayMesh::Triangle& asItWas);
  void Commit();
  void Rollback();

  const HeightGrid& grid_;
  int32_t tallest_ = 0;  // the largest sample
  // The sides the refinement spends: the limit's, less those held back for
  // the fitted surface.
  int64_t refineSides_ = 0;
  const Coverage& coverage_;
  const MeshLimits limits_;
  const PrismCost& prism_;
  const PrismBreaks breaks_;
  // Covered triangles whose prism breaks: a flag each, and their count.
  std::vector<uint8_t> broken_;
  // Covered triangles held at their shape: each corner of theirs would make
  // a prism that breaks.
  std::vector<uint8_t> held_;
  std::vector<int32_t> vertexEdge_;  // per vertex, a half-edge out of it (for FitHeights)
  std::vector<int32_t> stale_;  // triangles whose candidates a move has left stale
  std::vector<int8_t> changedBreaks_;  // per triangle of the last insertion, as MadeSteepTop found
  // On large images, the threads that measure an insertion's triangles
  // (ScanAll).
  std::unique_ptr<Workers> scanWorkers_;
  static constexpr int64_t kThreadedScanCorners = int64_t{1} << 20;
  static constexpr int64_t kThreadedScanArea = int64_t{1} << 17;  // twice the area, in cells
  static constexpr int kScanThreads = 8;
  int64_t brokenCount_ = 0;
  bool keptBroken_ = false;         // the state kept has a broken prism
  std::optional<FitState> refused_;  // the closest state refused for one
  FitState kept_;                    // the state kept, as judged
  DelaunayMesh mesh_;
  std::vector<uint8_t> inside_;  // 1 for a triangle over covered ground
  int64_t covered_ = 0;          // triangles over covered ground
  int64_t outlineTriangles_ = 0, outlineSides_ = 0;
  bool withinLimits_ = false;  // a state within the limits was kept
  bool reachedTarget_ = false;  // of the state to return
  bool ranOut_ = false;         // it stopped with every triangle held or exact
  int64_t lastTriangles_ = 0;   // of the last state within the limits

  // Every covered triangle's candidate; queued by how much it misses (see
  // Scan) while it does, and kept by its own error too, for the largest error
  // the stopping rule judges by.
  std::vector<Candidate> candidates_;
  TriangleQueue order_;
  WorstError worst_;
  int32_t bound_ = 0;  // the most a cost is taken to be while put off; 0 puts none off
  double squares_ = 0;  // summed over the covered triangles

  // Covered triangles are priced (their cost summed in known_) or not yet
  // (counted in unpriced_, and listed in pending_).
  static constexpr int32_t kUnpriced = -1;
  std::vector<int32_t> costs_;
  int64_t known_ = 0;
  int64_t unpriced_ = 0;
  std::vector<int32_t> pending_;
  bool boundBroken_ = false;

  std::vector<Kept> log_;        // the triangles changed since the last Commit
  std::vector<uint32_t> keptIn_;  // the Commit each triangle was last kept in
  uint32_t epoch_ = 1;            // counts the Commits
  struct Saved {
    size_t vertices;
    int32_t triangles;
    int64_t covered, known, unpriced;
    double squares;
  } saved_{};
};

}  // namespace dunemill
