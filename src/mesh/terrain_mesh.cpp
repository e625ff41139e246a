#include "mesh/terrain_mesh.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/signal_block.h"
#include "mesh/coverage.h"
#include "mesh/delaunay_mesh.h"
#include "mesh/refinement.h"

namespace dunemill {

namespace {

// The vertices the mesh reserves room for at most: larger images grow it as
// needed rather than take room for every corner.
constexpr size_t kRoom = size_t{1} << 16;

// The Delaunay triangulation of the image's rectangle and the outline's
// corners (all but those it runs straight through along the border), with
// every outline edge part of a mesh edge.
DelaunayMesh OutlineMesh(const HeightGrid& grid, int32_t width, int32_t height,
                         const Coverage& coverage) {
  const auto corner = [&grid](int32_t x, int32_t y) { return MeshVertex{x, y, grid.at(x, y)}; };
  DelaunayMesh mesh({corner(1, 0), corner(width, 0), corner(width, height - 1),
                     corner(1, height - 1)},
                    std::min(static_cast<size_t>(width) * static_cast<size_t>(height), kRoom),
                    [&coverage](const MeshVertex& p, const MeshVertex& q) {
                      return coverage.IsOutlineEdge(p, q);
                    });
  // In a shuffled order, which keeps flips and walks short; each walk starts
  // where the last insertion was.
  std::vector<std::pair<int32_t, int32_t>> outline;
  for (int32_t x = 1; x <= width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const bool rectangleCorner = (x == 1 || x == width) && (y == 0 || y == height - 1);
      if (!rectangleCorner && coverage.IsOutlineCorner(x, y) &&
          !coverage.IsStraightOnBorder(x, y)) {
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
    near = mesh.Locate(near, x, y);
    mesh.Insert(near, corner(x, y));
  }
  // A cell's two diagonals are both Delaunay when its four corners are
  // vertices: the outline's one must be the edge.
  const int32_t edges = 3 * mesh.triangleCount();
  for (int32_t e = 0; e < edges; ++e) {
    const MeshVertex& a = mesh.Corner(e);
    const MeshVertex& b = mesh.Corner(DelaunayMesh::Next(e));
    if (std::abs(b.x - a.x) != 1 || b.y - a.y != b.x - a.x) continue;
    const int32_t c = std::min(a.x, b.x), r = std::min(a.y, b.y);
    if (!coverage.IsOutlineEdge({c + 1, r, 0}, {c, r + 1, 0})) continue;
    if (mesh.Twin(e) < 0) throw std::logic_error("outline diagonal on the hull");
    mesh.FlipEdge(e);
  }
  int64_t found = 0;
  for (int32_t e = 0; e < edges; ++e) {
    const int32_t twin = mesh.Twin(e);
    if (twin < 0 || e < twin) {
      found += coverage.OutlineEdgesAlong(mesh.Corner(e), mesh.Corner(DelaunayMesh::Next(e)));
    }
  }
  if (found != coverage.edgeCount()) throw std::logic_error("an outline edge is missing");
  return mesh;
}

}  // namespace

TerrainMesh FitTerrainMesh(const HeightGrid& grid, int32_t width, int32_t height,
                           const MeshLimits& limits, const PrismCost& cost,
                           const PrismBreaks& breaks, const FitProgress& progress) {
  const int32_t units = grid.unitsPerStep();
  TerrainMesh none;
  none.unitsPerStep = units;
  if (width < 2 || height < 2) return none;
  const Coverage coverage(grid, width, height);
  if (!coverage.any()) return none;
  // The target in the grid's units. No error passes the tallest sample, so
  // a target past 2^16 steps says no more than that one, and keeps the
  // products the stopping rule forms in 64 bits.
  MeshLimits inUnits = limits;
  if (limits.targetError) {
    inUnits.targetError = std::min<int64_t>(*limits.targetError, int64_t{1} << 16) * units;
  }
  struct Fit {
    TerrainMesh mesh;
    bool boundBroken;
  };
  const auto fit = [&](const MeshLimits& used, const FitProgress& told) {
    Refinement refinement(OutlineMesh(grid, width, height, coverage), grid, coverage, used, cost,
                          breaks);
    refinement.Run(told);
    return Fit{refinement.Result(), refinement.boundBroken()};
  };
  const auto fitEagerAtNeed = [&](const MeshLimits& used, const FitProgress& told) {
    Fit fitted = fit(used, told);
    if (fitted.boundBroken) {
      // Costs were put off on a bound that does not hold, so the stopping
      // rule may have judged by a wrong total: price every triangle at once.
      MeshLimits eager = used;
      eager.maxPrismCost = 0;
      fitted = fit(eager, told);
    }
    return std::move(fitted.mesh);
  };
  // A surface swept for its largest miss starts from a refinement that held
  // sides back for it. Should the refinement of the whole budget, heights at
  // their samples, fit better still (by the largest error, then the RMS),
  // that one is kept, so a larger budget never fits worse. It runs on a
  // thread of its own, beside the fit.
  // (Where no thread can be started, it runs after the fit.)
  std::optional<TerrainMesh> unswept;
  std::exception_ptr failed;
  const auto fitUnswept = [&] {
    try {
      MeshLimits samples = inUnits;
      samples.fitHeights = false;
      unswept = fitEagerAtNeed(samples, {});
    } catch (...) {
      failed = std::current_exception();
    }
  };
  const bool compare = Refinement::SweepsSurface(inUnits, coverage);
  std::thread beside;
  if (compare) {
    const SignalBlock block;
    try {
      beside = std::thread(fitUnswept);
    } catch (const std::system_error&) {
    }
  }
  TerrainMesh mesh;
  try {
    mesh = fitEagerAtNeed(inUnits, progress);
  } catch (...) {
    if (beside.joinable()) beside.join();
    throw;
  }
  if (beside.joinable()) {
    beside.join();
  } else if (compare) {
    fitUnswept();
  }
  if (failed) std::rethrow_exception(failed);
  if (unswept && (unswept->maxError < mesh.maxError ||
                  (unswept->maxError == mesh.maxError && unswept->rmsError < mesh.rmsError))) {
    mesh = std::move(*unswept);
  }
  mesh.unitsPerStep = units;
  if (units != 1) {
    mesh.maxError /= units;
    mesh.rmsError /= units;
    if (mesh.brokenCloserError) *mesh.brokenCloserError /= units;
    if (mesh.heldError) *mesh.heldError /= units;
  }
  return mesh;
}

}  // namespace dunemill
