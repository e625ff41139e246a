#include "mapout/terrain.h"

#include <algorithm>
#include <exception>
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

// The compiler's side count of a prism whose top corners are given in grid units.
int PrismSidesOf(const TerrainSettings& s, const std::array<GridPoint, 3>& top) {
  const auto scaled = [&](const GridPoint& p) { return ToMapUnits(s, p.x, p.y, p.z); };
  return PrismSides(scaled(top[0]), scaled(top[1]), scaled(top[2]));
}

}  // namespace

MapBox TerrainBox(const SweepStats& stats, const TerrainSettings& settings) {
  const MapPoint a = ToMapUnits(settings, stats.x0, stats.y0, stats.z0);
  const MapPoint b = ToMapUnits(settings, stats.x1, stats.y1, stats.z1);
  return {{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
          {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
}

namespace {

// The compiler's sides of the brushes SweepTerrain writes in rows first,
// first + step, first + 2 step and so on.
int64_t CountRows(const HeightGrid& grid, const TerrainSettings& settings, int first, int step) {
  int64_t sides = 0;
  for (int r = first; r < settings.height; r += step) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      if (upper) sides += PrismSidesOf(settings, UpperTriangle(grid, c, r));
      if (lower) sides += PrismSidesOf(settings, LowerTriangle(grid, c, r));
      if (upper && lower) sides += kBoxSides;
    }
  }
  return sides;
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

  // The sides of every brush; rethrows what a thread met (memory running out).
  int64_t Total() {
    for (std::jthread& t : threads_) t.join();
    int64_t total = 0;
    const int started = static_cast<int>(threads_.size());
    for (int t = 0; t < started; ++t) {
      if (failures_[t]) std::rethrow_exception(failures_[t]);
      total += sides_[t];
    }
    for (int t = started; t < step_; ++t) total += CountRows(grid_, settings_, t, step_);
    return total;
  }

 private:
  static constexpr int kThreads = 6;

  void Run(int first, int step) {
    try {
      sides_[first] = CountRows(grid_, settings_, first, step);
    } catch (...) {
      failures_[first] = std::current_exception();
    }
  }

  const HeightGrid& grid_;
  const TerrainSettings& settings_;
  int step_ = 1;  // rows first, first + step_, ... go to thread `first`
  int64_t sides_[kThreads] = {};
  std::exception_ptr failures_[kThreads];
  std::vector<std::jthread> threads_;  // joined also when the writing fails
};

}  // namespace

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
  stats.sides = sides.Total();
  return stats;
}

}  // namespace dunemill
