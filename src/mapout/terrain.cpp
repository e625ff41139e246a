#include "mapout/terrain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "budget/budget.h"
#include "budget/side_count.h"
#include "common/signal_block.h"
#include "mapout/slope.h"

namespace dunemill {

namespace {

// The four corner heights of cell (c, r).
struct Corners {
  int32_t h00, h10, h01, h11;
};

Corners CornersOf(const HeightGrid& grid, int c, int r) {
  return {grid.at(c, r), grid.at(c + 1, r), grid.at(c, r + 1), grid.at(c + 1, r + 1)};
}

}  // namespace

std::array<GridPoint, 3> LowerTriangle(const HeightGrid& grid, int c, int r) {
  return {{{c, r, grid.at(c, r)}, {c + 1, r, grid.at(c + 1, r)}, {c, r + 1, grid.at(c, r + 1)}}};
}

std::array<GridPoint, 3> UpperTriangle(const HeightGrid& grid, int c, int r) {
  return {{{c + 1, r + 1, grid.at(c + 1, r + 1)},
           {c + 1, r, grid.at(c + 1, r)},
           {c, r + 1, grid.at(c, r + 1)}}};
}

std::string_view ChooseSurface(const HeightGrid& grid, const TerrainSettings& settings, int c,
                               int r, SurfaceKind kind) {
  if (kind == SurfaceKind::kSide) return UprightSurface(settings);
  const std::array<GridPoint, 3> top =
      kind == SurfaceKind::kLowerTop ? LowerTriangle(grid, c, r) : UpperTriangle(grid, c, r);
  return TopSurface(top[0], top[1], top[2], settings);
}

void WriteLowerPrism(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings,
                     int c, int r) {
  const Corners h = CornersOf(grid, c, r);
  const std::string_view side = ChooseSurface(grid, settings, c, r, SurfaceKind::kSide);
  const std::string_view top = ChooseSurface(grid, settings, c, r, SurfaceKind::kLowerTop);
  map.OpenBrush();
  map.WriteFace({c, r, 0}, {c, r + 1, 0}, {c, r, h.h00}, side);
  map.WriteFace({c, r, 0}, {c + 1, r, h.h10}, {c + 1, r, 0}, side);
  map.WriteFace({c + 1, r, 0}, {c, r + 1, h.h01}, {c, r + 1, 0}, side);
  map.WriteFace({c, r, 0}, {c + 1, r, 0}, {c, r + 1, 0}, side);
  map.WriteFace({c, r, h.h00}, {c, r + 1, h.h01}, {c + 1, r, h.h10}, top);
  map.CloseBrush();
}

void WriteUpperPrism(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings,
                     int c, int r) {
  const Corners h = CornersOf(grid, c, r);
  const std::string_view side = ChooseSurface(grid, settings, c, r, SurfaceKind::kSide);
  const std::string_view top = ChooseSurface(grid, settings, c, r, SurfaceKind::kUpperTop);
  map.OpenBrush();
  map.WriteFace({c + 1, r + 1, 0}, {c + 1, r + 1, h.h11}, {c, r + 1, 0}, side);
  map.WriteFace({c + 1, r + 1, 0}, {c + 1, r, 0}, {c + 1, r, h.h10}, side);
  map.WriteFace({c + 1, r, 0}, {c, r + 1, 0}, {c, r + 1, h.h01}, side);
  map.WriteFace({c + 1, r + 1, 0}, {c, r + 1, 0}, {c + 1, r, 0}, side);
  map.WriteFace({c + 1, r + 1, h.h11}, {c + 1, r, h.h10}, {c, r + 1, h.h01}, top);
  map.CloseBrush();
}

void WriteBox(MapWriter& map, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
              int32_t z1, std::string_view text) {
  map.WriteBox({x0, y0, z0}, {x1, y1, z1}, text);
}

void WriteHintBox(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings, int c,
                  int r) {
  const Corners h = CornersOf(grid, c, r);
  const int32_t top = std::max({h.h00, h.h10, h.h11, h.h01});
  WriteBox(map, c, r, 0, c + 1, r + 1, top, settings.hint);
}

namespace {

}  // namespace

double SmallestTextureScale(const TerrainSettings& settings) {
  double least = 1;
  bool any = false;
  for (const std::string_view surface : {std::string_view(settings.ground),
                                         std::string_view(settings.wall)}) {
    // The words after the name: offsets, rotation, then the two scales.
    size_t at = 0;
    for (int word = 0; word <= 5; ++word) {
      while (at < surface.size() && static_cast<unsigned char>(surface[at]) <= ' ') ++at;
      const size_t end = surface.find_first_of(" \t", at);
      const std::string_view text =
          surface.substr(at, end == std::string_view::npos ? end : end - at);
      at = end == std::string_view::npos ? surface.size() : end;
      if (word < 4 || text.empty()) continue;
      const double scale = std::abs(std::strtod(std::string(text).c_str(), nullptr));
      if (scale == 0) continue;  // read as 1
      least = any ? std::min(least, scale) : scale;
      any = true;
    }
  }
  return any ? least : 1;
}

namespace {

// The compiler's sides of a run of prisms, and the cuts of their faces.
struct PrismCounts {
  int64_t sides = 0;
  FaceCuts cuts;
  PrismCounts& operator+=(const PrismCounts& o) {
    sides += o.sides;
    cuts += o.cuts;
    return *this;
  }
};

// Counts in the prism whose top corners are given in grid units.
void CountPrism(const TerrainSettings& s, const std::array<GridPoint, 3>& top, double scale,
                PrismCounts& counts) {
  const auto scaled = [&](const GridPoint& p) { return ToMapUnits(s, p.x, p.y, p.z); };
  const MapPoint a = scaled(top[0]), b = scaled(top[1]), c = scaled(top[2]);
  counts.sides += PrismSides(a, b, c);
  counts.cuts.tops += SubdivisionCuts(a, b, c, scale);
}

}  // namespace

MapBox TerrainBox(const SweepStats& stats, const TerrainSettings& settings) {
  const MapPoint a = ToMapUnits(settings, stats.x0, stats.y0, stats.z0, stats.unitsPerStep);
  const MapPoint b = ToMapUnits(settings, stats.x1, stats.y1, stats.z1, stats.unitsPerStep);
  return {{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
          {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
}

namespace {

// The prisms SweepTerrain writes in cell (c, r): none outside its columns
// 1.. and rows 0.. of the image.
CellPrisms SweptPrisms(const HeightGrid& grid, const TerrainSettings& settings, int c, int r) {
  if (c < 1 || c >= settings.width || r < 0 || r >= settings.height) return {false, false};
  return PrismsOf(grid, c, r);
}

// The cuts of the wall under the edge (x0, y0) - (x1, y1) of grid corners.
int64_t CountWall(const HeightGrid& grid, const TerrainSettings& s, int x0, int y0, int x1, int y1,
                  double scale) {
  return WallCuts(ToMapUnits(s, x0, y0, grid.at(x0, y0)), ToMapUnits(s, x1, y1, grid.at(x1, y1)),
                  scale);
}

// The compiler's sides of the brushes SweepTerrain writes in rows first,
// first + step, first + 2 step and so on, and the cuts of their faces in
// view: the tops, and the walls of the sides that no prism covers.
PrismCounts CountRows(const HeightGrid& grid, const TerrainSettings& settings, int first,
                      int step) {
  PrismCounts counts;
  const double scale = SmallestTextureScale(settings);
  for (int r = first; r < settings.height; r += step) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      if (upper) {
        CountPrism(settings, UpperTriangle(grid, c, r), scale, counts);
        if (!SweptPrisms(grid, settings, c, r + 1).lower) {
          counts.cuts.walls += CountWall(grid, settings, c, r + 1, c + 1, r + 1, scale);
        }
        if (!SweptPrisms(grid, settings, c + 1, r).lower) {
          counts.cuts.walls += CountWall(grid, settings, c + 1, r, c + 1, r + 1, scale);
        }
      }
      if (lower) {
        CountPrism(settings, LowerTriangle(grid, c, r), scale, counts);
        if (!SweptPrisms(grid, settings, c, r - 1).upper) {
          counts.cuts.walls += CountWall(grid, settings, c, r, c + 1, r, scale);
        }
        if (!SweptPrisms(grid, settings, c - 1, r).upper) {
          counts.cuts.walls += CountWall(grid, settings, c, r, c, r + 1, scale);
        }
      }
      if (upper != lower) counts.cuts.walls += CountWall(grid, settings, c + 1, r, c, r + 1, scale);
      if (upper && lower) counts.sides += kBoxSides;
    }
  }
  return counts;
}

// Counts the compiler's sides of the terrain on threads of its own while the
// sweep writes: the count is nearly as much work again as the writing, and
// spread over a few threads it finishes within it. Rows are dealt out in
// turn. One thread beside the writing measured too little to pay for itself,
// so the count takes at least two, else it stays on the sweep's thread; six
// measured best. The threads start with the handled signals held back, so
// that those reach the thread that handles them; the rows of a thread that
// could not be made are counted by Total.
class SideCount {
 public:
  SideCount(const HeightGrid& grid, const TerrainSettings& settings)
      : grid_(grid), settings_(settings) {
    const unsigned processors = std::thread::hardware_concurrency();
    const int wanted =
        processors == 0 ? kThreads : std::min(kThreads, static_cast<int>(processors) - 1);
    if (wanted < 2) return;
    const SignalBlock block;
    for (int t = 0; t < wanted; ++t) {
      try {
        threads_.emplace_back([this, t, wanted] { Run(t, wanted); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (!threads_.empty()) step_ = wanted;
  }

  // The sides of every brush and the cuts of the tops; rethrows what a
  // thread met (memory running out).
  PrismCounts Total() {
    for (std::jthread& t : threads_) t.join();
    PrismCounts total;
    const int started = static_cast<int>(threads_.size());
    for (int t = 0; t < started; ++t) {
      if (failures_[t]) std::rethrow_exception(failures_[t]);
      total += counts_[t];
    }
    for (int t = started; t < step_; ++t) total += CountRows(grid_, settings_, t, step_);
    return total;
  }

 private:
  static constexpr int kThreads = 6;

  void Run(int first, int step) {
    try {
      counts_[first] = CountRows(grid_, settings_, first, step);
    } catch (...) {
      failures_[first] = std::current_exception();
    }
  }

  const HeightGrid& grid_;
  const TerrainSettings& settings_;
  int step_ = 1;  // rows first, first + step_, ... go to thread `first`
  PrismCounts counts_[kThreads] = {};
  std::exception_ptr failures_[kThreads];
  std::vector<std::jthread> threads_;  // joined also when the writing fails
};

}  // namespace

namespace {

// The first broken prism in the sweep's order, its fixes not yet looked for.
std::optional<BrokenFace> FirstBrokenPrism(const HeightGrid& grid,
                                           const TerrainSettings& settings) {
  const auto snapOf = [&](const std::array<GridPoint, 3>& t) {
    const auto at = [&](const GridPoint& p) { return ToMapUnits(settings, p.x, p.y, p.z); };
    return PrismFaceSnap(at(t[0]), at(t[1]), at(t[2]), SnapSlack(settings.compiler));
  };
  BrokenFace broken;
  for (int r = 0; r < settings.height; ++r) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      broken.column = c;
      broken.row = r;
      broken.upper = true;
      if (upper) broken.snap = snapOf(UpperTriangle(grid, c, r));
      if (broken.snap != FaceSnap::kNone) return broken;
      broken.upper = false;
      if (lower) broken.snap = snapOf(LowerTriangle(grid, c, r));
      if (broken.snap != FaceSnap::kNone) return broken;
    }
  }
  return std::nullopt;
}

// The least n in low..high for which `holds` does, given that it holds for
// every n past one that does; 0 when it holds for none.
template <typename Holds>
int32_t LeastHolding(int32_t low, int32_t high, Holds holds) {
  if (low > high || !holds(high)) return 0;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (holds(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

void FindFixes(BrokenFace& broken, const TerrainSettings& settings,
               const std::function<bool(const TerrainSettings&)>& whole) {
  const int32_t z = std::abs(settings.zMultiplier);
  const int32_t zSign = settings.zMultiplier < 0 ? -1 : 1;
  // A lower z multiplier makes every top less steep: the largest that
  // mends is the least of the reversed order.
  if (const int32_t lowered = LeastHolding(-(z - 1), -1, [&](int32_t minusZ) {
        TerrainSettings s = settings;
        s.zMultiplier = -minusZ * zSign;
        return whole(s);
      })) {
    broken.zMultiplier = -lowered * zSign;
  }
  // Both x and y multipliers times a factor keep every cell's shape and
  // make the tops less steep; past the factor that brings the steepest
  // possible step (the whole height range over one cell) within the limit
  // nothing more is gained.
  const int64_t shorter =
      std::min(std::abs(int64_t{settings.xMultiplier}), std::abs(int64_t{settings.yMultiplier}));
  const int64_t longer =
      std::max(std::abs(int64_t{settings.xMultiplier}), std::abs(int64_t{settings.yMultiplier}));
  if (shorter > 0) {
    const double steepest = 255.0 * z / static_cast<double>(shorter);
    const int64_t most = std::min<int64_t>(
        static_cast<int64_t>(steepest / SteepestTop(SnapSlack(settings.compiler))) + 2,
        INT32_MAX / longer);
    broken.scale = LeastHolding(2, static_cast<int32_t>(most), [&](int32_t k) {
      TerrainSettings s = settings;
      s.xMultiplier *= k;
      s.yMultiplier *= k;
      return whole(s);
    });
  }
  if (broken.snap == FaceSnap::kStretchedCell && shorter > 0) {
    // The slanted side's plane depends on the two multipliers alone.
    broken.shortIsX = std::abs(settings.xMultiplier) < std::abs(settings.yMultiplier);
    const int32_t found = LeastHolding(static_cast<int32_t>(shorter) + 1,
                                       static_cast<int32_t>(longer), [&](int32_t n) {
      return !SnapsUpright({MapPoint{0, longer, 0}, MapPoint{0, longer, 1}, MapPoint{n, 0, 0}},
                           SnapSlack(settings.compiler));
    });
    const int32_t sign = (broken.shortIsX ? settings.xMultiplier : settings.yMultiplier) < 0 ? -1 : 1;
    broken.shortMultiplier = found * sign;
  }
}

namespace {

// Whether no prism of the exact terrain can have a face the compilers stand
// upright. A top snaps onto x only when its rise along x, at most the
// highest sample times the z multiplier over one column, is more than
// SteepestTop() times the column; the slanted sides all run along the cells'
// diagonals, which snap only when one multiplier is that many times the other.
bool NoFaceCanSnap(const HeightGrid& grid, const TerrainSettings& settings) {
  int64_t highest = 0;
  for (int c = 1; c <= settings.width; ++c) {
    for (int r = 0; r < settings.height; ++r) highest = std::max<int64_t>(highest, grid.at(c, r));
  }
  const double x = std::abs(static_cast<double>(settings.xMultiplier));
  const double y = std::abs(static_cast<double>(settings.yMultiplier));
  const double rise = static_cast<double>(highest) * std::abs(static_cast<double>(settings.zMultiplier));
  const double bound = SteepestTop(SnapSlack(settings.compiler)) - 1;  // room for rounding
  return rise <= bound * std::min(x, y) && std::max(x, y) <= bound * std::min(x, y);
}

}  // namespace

std::optional<BrokenFace> FindBrokenFace(const HeightGrid& grid, const TerrainSettings& settings) {
  if (NoFaceCanSnap(grid, settings)) return std::nullopt;
  std::optional<BrokenFace> broken = FirstBrokenPrism(grid, settings);
  if (broken) {
    FindFixes(*broken, settings, [&](const TerrainSettings& s) { return !FirstBrokenPrism(grid, s); });
  }
  return broken;
}

SweepStats SweepTerrain(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings) {
  SideCount sides(grid, settings);
  SweepStats stats;
  for (int r = 0; r < settings.height; ++r) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      if (!upper && !lower) continue;
      const Corners h = CornersOf(grid, c, r);
      if (upper) WriteUpperPrism(map, grid, settings, c, r);
      if (lower) WriteLowerPrism(map, grid, settings, c, r);
      if (upper && lower) WriteHintBox(map, grid, settings, c, r);

      if (stats.prisms == 0) stats.x0 = c, stats.y0 = r;
      stats.x0 = std::min(stats.x0, c);
      stats.x1 = std::max(stats.x1, c + 1);
      stats.y1 = r + 1;
      // Brushes stand on z = 0 and reach their highest corner.
      stats.z1 = std::max({stats.z1, h.h10, h.h01, upper ? h.h11 : 0, lower ? h.h00 : 0});
      stats.prisms += int{upper} + int{lower};
      stats.hintBoxes += int{upper && lower};
    }
  }
  const PrismCounts counts = sides.Total();
  stats.sides = counts.sides;
  stats.cuts = counts.cuts;
  stats.brokenFace = FindBrokenFace(grid, settings);
  return stats;
}

}  // namespace dunemill
