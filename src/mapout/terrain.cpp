#include "mapout/terrain.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "budget/side_count.h"

namespace dunemill {

namespace {

int64_t Square(int64_t v) { return v * v; }

// The four corner heights of cell (c, r).
struct Corners {
  int32_t h00, h10, h01, h11;
};

Corners CornersOf(const HeightGrid& grid, int c, int r) {
  return {grid.at(c, r), grid.at(c + 1, r), grid.at(c, r + 1), grid.at(c + 1, r + 1)};
}

}  // namespace

bool IsGentle(const HeightGrid& grid, const TerrainSettings& settings, int c, int r,
              SurfaceKind kind) {
  const Corners h = CornersOf(grid, c, r);
  int64_t steepness = 200;
  if (kind == SurfaceKind::kLowerTop) {
    steepness = Square(int64_t{h.h10} - h.h00) + Square(int64_t{h.h01} - h.h00);
  } else if (kind == SurfaceKind::kUpperTop) {
    steepness = Square(int64_t{h.h01} - h.h11) + Square(int64_t{h.h10} - h.h11);
  }
  return steepness <= Square(settings.tolerance);
}

std::string_view ChooseSurface(const HeightGrid& grid, const TerrainSettings& settings, int c,
                               int r, SurfaceKind kind) {
  return IsGentle(grid, settings, c, r, kind) ? std::string_view(settings.ground)
                                              : std::string_view(settings.wall);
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
  map.OpenBrush();
  map.WriteFace({x1, y1, z0}, {x1, y1, z1}, {x0, y1, z0}, text);
  map.WriteFace({x1, y1, z0}, {x1, y0, z0}, {x1, y0, z1}, text);
  map.WriteFace({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, text);
  map.WriteFace({x1, y0, z0}, {x0, y0, z0}, {x0, y0, z1}, text);
  map.WriteFace({x1, y1, z0}, {x0, y1, z0}, {x1, y0, z0}, text);
  map.WriteFace({x1, y1, z1}, {x1, y0, z1}, {x0, y1, z1}, text);
  map.CloseBrush();
}

void WriteHintBox(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings, int c,
                  int r) {
  const Corners h = CornersOf(grid, c, r);
  const int32_t top = std::max({h.h00, h.h10, h.h11, h.h01});
  WriteBox(map, c, r, 0, c + 1, r + 1, top, settings.hint);
}

namespace {

// The compiler's side count of a prism whose top corners are given in grid units.
int PrismSidesOf(const TerrainSettings& s, GridPoint a, GridPoint b, GridPoint c) {
  return PrismSides(ToMapUnits(s, a.x, a.y, a.z), ToMapUnits(s, b.x, b.y, b.z),
                    ToMapUnits(s, c.x, c.y, c.z));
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
      const Corners h = CornersOf(grid, c, r);
      if (upper) {
        sides += PrismSidesOf(settings, {c + 1, r + 1, h.h11}, {c + 1, r, h.h10},
                              {c, r + 1, h.h01});
      }
      if (lower) {
        sides += PrismSidesOf(settings, {c, r, h.h00}, {c + 1, r, h.h10}, {c, r + 1, h.h01});
      }
      if (upper && lower) sides += kBoxSides;
    }
  }
  return sides;
}

// Counts the compiler's sides of the terrain on threads of its own while the
// sweep writes: the count is nearly as much work again as the writing, and
// spread over a few threads it finishes within it. Measured on the 127 x 127
// worst case against counting in the sweep loop (whole runs, medians): one
// thread beside the writing took 4 % off, two 22 %, four 30 %, six 33-37 %,
// eight less than six. Rows are dealt out in turn. The threads start with
// the signals that remove the program's temporary files held back, so that
// those reach a thread that handles them; the rows of a thread that could
// not be made, and all of them on one processor, are counted by Total.
class SideCount {
 public:
  SideCount(const HeightGrid& grid, const TerrainSettings& settings)
      : grid_(grid), settings_(settings) {
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 1) return;
    const int wanted =
        processors == 0 ? kThreads : std::min(kThreads, static_cast<int>(processors) - 1);
    sigset_t held, old;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    for (int t = 0; t < wanted; ++t) {
      try {
        threads_.emplace_back([this, t, wanted] { Run(t, wanted); });
      } catch (const std::system_error&) {
        break;
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
