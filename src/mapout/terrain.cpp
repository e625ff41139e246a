#include "mapout/terrain.h"

#include <algorithm>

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

SweepStats SweepTerrain(MapWriter& map, const HeightGrid& grid, const TerrainSettings& settings) {
  SweepStats stats;
  for (int r = 0; r < settings.height; ++r) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      if (!upper && !lower) continue;
      const Corners h = CornersOf(grid, c, r);
      // Each brush is counted as the compiler will count its sides where it
      // is written.
      if (upper) {
        WriteUpperPrism(map, grid, settings, c, r);
        stats.sides += PrismSidesOf(settings, {c + 1, r + 1, h.h11}, {c + 1, r, h.h10},
                                    {c, r + 1, h.h01});
      }
      if (lower) {
        WriteLowerPrism(map, grid, settings, c, r);
        stats.sides +=
            PrismSidesOf(settings, {c, r, h.h00}, {c + 1, r, h.h10}, {c, r + 1, h.h01});
      }
      if (upper && lower) {
        WriteHintBox(map, grid, settings, c, r);
        stats.sides += kBoxSides;
      }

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
  return stats;
}

}  // namespace dunemill
