// Prints the vertical error of fit mode on 127 x 127 generated relief at the
// original compiler's whole budget, beside two yardsticks:
// - the largest full image that compiles as it is: the relief shrunk by hand
//   to 44 x 44 (its multipliers scaled up by 126 / 43) and interpolated back
//   at every corner; fit mode should have at most a third of its largest and
//   half of its RMS error;
// - fit mode as it was at commit 8f04807, before vertex heights and edges
//   were fitted (its figures, as this program printed them then); fit mode
//   should have at most 0.7 of its largest and 0.8 of its RMS error.
// Exits with 1 when it falls short of either.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "mapout/fit_terrain.h"
#include "relief.h"

namespace {

using dunemill::HeightGrid;
using dunemill::bench::kSide;

constexpr int kShrunk = 44;

struct Error {
  double max = 0, rms = 0;
  int64_t corners = 0;
};

// The relief shrunk to kShrunk x kShrunk by bilinear resampling, as an image
// editor does; a sample rounds to 0 (a hole) only where the sea is.
HeightGrid Shrink(const HeightGrid& full) {
  HeightGrid small;
  const double scale = double{kSide - 1} / (kShrunk - 1);
  for (int i = 0; i < kShrunk; ++i) {
    for (int j = 0; j < kShrunk; ++j) {
      const double u = i * scale, v = j * scale;
      const int c = std::min(static_cast<int>(u), kSide - 2);
      const int r = std::min(static_cast<int>(v), kSide - 2);
      const double fu = u - c, fv = v - r;
      const double h = full.at(c + 1, r) * (1 - fu) * (1 - fv) + full.at(c + 2, r) * fu * (1 - fv) +
                       full.at(c + 1, r + 1) * (1 - fu) * fv + full.at(c + 2, r + 1) * fu * fv;
      small.Set(i + 1, j, static_cast<int32_t>(std::lround(h)));
    }
  }
  return small;
}

// The error, in height steps, of the exact-mode surface of `small` (sw x sh
// corners, whole steps, its cells split as exact mode splits them) laid over
// the same ground as `full` (w x h), at every corner of `full` that is not a
// hole. Corners where the small map has no ground are left out, which
// favours it.
Error SurfaceError(const HeightGrid& full, int w, int h, const HeightGrid& small, int sw, int sh) {
  Error e;
  double sum = 0;
  const double sx = double(sw - 1) / (w - 1), sy = double(sh - 1) / (h - 1);
  const double units = full.unitsPerStep();
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const int32_t sample = full.at(x + 1, y);
      if (sample == 0) continue;
      const double u = x * sx, v = y * sy;
      const int c = std::min(static_cast<int>(u), sw - 2);
      const int r = std::min(static_cast<int>(v), sh - 2);
      const double fx = u - c, fy = v - r;
      const int32_t h00 = small.at(c + 1, r), h10 = small.at(c + 2, r);
      const int32_t h01 = small.at(c + 1, r + 1), h11 = small.at(c + 2, r + 1);
      double surface;
      if (fx + fy <= 1) {
        if (h00 == 0 || h10 == 0 || h01 == 0) continue;
        surface = h00 + fx * (h10 - h00) + fy * (h01 - h00);
      } else {
        if (h11 == 0 || h10 == 0 || h01 == 0) continue;
        surface = h11 + (1 - fx) * (h01 - h11) + (1 - fy) * (h10 - h11);
      }
      const double miss = std::abs(surface - sample / units);
      e.max = std::max(e.max, miss);
      sum += miss * miss;
      ++e.corners;
    }
  }
  e.rms = std::sqrt(sum / static_cast<double>(e.corners));
  return e;
}

Error ShrunkError(const HeightGrid& full, const HeightGrid& small) {
  return SurfaceError(full, kSide, kSide, small, kShrunk, kShrunk);
}

// The full image (w x h, no holes) shrunk to sw x sh by the mean over each
// small sample's share of its area, rounded to whole height steps as exact
// mode reads them.
HeightGrid AreaMeanShrink(const HeightGrid& full, int w, int h, int sw, int sh) {
  HeightGrid small(sw, sh);
  // The share of full sample k in small sample i, along one axis.
  const auto overlap = [](int k, int i, double scale) {
    return std::max(0.0, std::min(k + 1.0, (i + 1) * scale) - std::max(double(k), i * scale));
  };
  const double scaleX = double(w) / sw, scaleY = double(h) / sh;
  for (int i = 0; i < sw; ++i) {
    for (int j = 0; j < sh; ++j) {
      double sum = 0, area = 0;
      for (int x = static_cast<int>(i * scaleX); x < std::min(w, static_cast<int>((i + 1) * scaleX) + 1); ++x) {
        for (int y = static_cast<int>(j * scaleY); y < std::min(h, static_cast<int>((j + 1) * scaleY) + 1); ++y) {
          const double a = overlap(x, i, scaleX) * overlap(y, j, scaleY);
          sum += a * full.at(x + 1, y);
          area += a;
        }
      }
      const double steps = sum / area / full.unitsPerStep();
      small.Set(i + 1, j, std::clamp(static_cast<int32_t>(std::lround(steps)), 1, 255));
    }
  }
  return small;
}

int64_t Holes(const HeightGrid& grid) {
  int64_t holes = 0;
  for (int x = 1; x <= kSide; ++x) {
    for (int y = 0; y < kSide; ++y) holes += grid.at(x, y) == 0;
  }
  return holes;
}

// Fit mode at the original compiler's whole budget (maxerror: 0 refines as
// far as it allows) on a w x h grid of the given cell size.
dunemill::FitPlan FitWholeBudget(const HeightGrid& grid, int w, int h, int cell, int z) {
  dunemill::TerrainSettings settings;
  settings.width = w;
  settings.height = h;
  settings.xMultiplier = cell;
  settings.yMultiplier = cell;
  settings.zMultiplier = z;
  settings.maxError = 0;
  return dunemill::PlanFitTerrain(grid, settings, "fit_quality");
}

// Fit mode's error on a relief at commit 8f04807.
struct Before {
  double max, rms;
};

// The grid as the program reads an 8-bit image in fit mode: each sample at
// 257ths of a height step, so that fitted heights may take any map unit.
HeightGrid AsFitModeReadsIt(const HeightGrid& steps) {
  HeightGrid fine = steps;
  for (int x = 1; x <= kSide; ++x) {
    for (int y = 0; y < kSide; ++y) fine.Set(x, y, steps.at(x, y) * HeightGrid::kFineUnitsPerStep);
  }
  fine.SetUnitsPerStep(HeightGrid::kFineUnitsPerStep);
  return fine;
}

bool Measure(const char* name, const HeightGrid& grid, Before before) {
  const dunemill::FitPlan plan = FitWholeBudget(AsFitModeReadsIt(grid), kSide, kSide, 32, 8);
  const Error shrunk = ShrunkError(grid, Shrink(grid));
  const dunemill::TerrainMesh& mesh = plan.mesh;
  const double maxRatio = mesh.maxError / shrunk.max, rmsRatio = mesh.rmsError / shrunk.rms;
  const bool good = maxRatio <= 1.0 / 3 && rmsRatio <= 0.5;
  const double maxGain = mesh.maxError / before.max, rmsGain = mesh.rmsError / before.rms;
  const bool better = maxGain <= 0.7 && rmsGain <= 0.8;
  std::printf("%s (%.0f %% holes):\n", name, 100.0 * static_cast<double>(Holes(grid)) / (kSide * kSide));
  std::printf("  fit mode   max %6.2f  RMS %5.2f  over %lld corners: %lld triangles, %zu hints, "
              "%lld brushes, %lld of %lld sides\n",
              mesh.maxError, mesh.rmsError, static_cast<long long>(mesh.corners),
              static_cast<long long>(mesh.triangleCount()), plan.hints.size(),
              static_cast<long long>(plan.brushes()), static_cast<long long>(plan.sides()),
              static_cast<long long>(plan.limits.sides));
  std::printf("  44 x 44    max %6.2f  RMS %5.2f  over %lld corners\n", shrunk.max, shrunk.rms,
              static_cast<long long>(shrunk.corners));
  std::printf("  ratio      max %6.3f  RMS %5.3f  (at most 0.333 and 0.500): %s\n", maxRatio,
              rmsRatio, good ? "good" : "NOT GOOD ENOUGH");
  std::printf("  8f04807    max %6.2f  RMS %5.2f\n", before.max, before.rms);
  std::printf("  ratio      max %6.3f  RMS %5.3f  (at most 0.700 and 0.800): %s\n", maxGain,
              rmsGain, better ? "good" : "NOT GOOD ENOUGH");
  return good && better;
}

// A 400 x 350 16-bit relief fitted at the original compiler's whole budget,
// beside the best any map of its 127-wide area-mean shrink can be: the
// shrink's exact-mode map, every half-cell a prism. Both measured at every
// sample of the full image; fit mode should have no larger a largest error
// and an RMS error within 15 % of it.
bool MeasureFullImage() {
  constexpr int kW = 400, kH = 350, kSmallW = 127, kSmallH = 111;
  const std::vector<uint16_t> samples = dunemill::bench::LargeRelief(kW, kH, 11);
  HeightGrid grid(kW, kH);
  grid.SetUnitsPerStep(HeightGrid::kFineUnitsPerStep);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) grid.Set(x + 1, kH - 1 - y, samples[size_t(y) * kW + size_t(x)]);
  }
  const dunemill::FitPlan plan = FitWholeBudget(grid, kW, kH, 10, 4);
  const HeightGrid small = AreaMeanShrink(grid, kW, kH, kSmallW, kSmallH);
  const Error shrunk = SurfaceError(grid, kW, kH, small, kSmallW, kSmallH);
  const dunemill::TerrainMesh& mesh = plan.mesh;
  const double maxRatio = mesh.maxError / shrunk.max, rmsRatio = mesh.rmsError / shrunk.rms;
  const bool good = maxRatio <= 1.0 && rmsRatio <= 1.15;
  std::printf("16-bit ridged relief, %d x %d:\n", kW, kH);
  std::printf("  fit mode   max %6.2f  RMS %5.2f  over %lld samples: %lld triangles, %lld of %lld "
              "sides\n",
              mesh.maxError, mesh.rmsError, static_cast<long long>(mesh.corners),
              static_cast<long long>(mesh.triangleCount()), static_cast<long long>(plan.sides()),
              static_cast<long long>(plan.limits.sides));
  std::printf("  %d x %d exact map of its area-mean shrink (%d prisms)\n", kSmallW, kSmallH,
              2 * (kSmallW - 1) * (kSmallH - 1));
  std::printf("             max %6.2f  RMS %5.2f  over %lld samples\n", shrunk.max, shrunk.rms,
              static_cast<long long>(shrunk.corners));
  std::printf("  ratio      max %6.3f  RMS %5.3f  (at most 1.000 and 1.150): %s\n", maxRatio,
              rmsRatio, good ? "good" : "NOT GOOD ENOUGH");
  return good;
}

}  // namespace

int main() {
  bool good = true;
  good &= Measure("ridged eroded mountains", dunemill::bench::Mountains(1), {5.00, 1.57});
  good &= Measure("ridged eroded mountains, second seed", dunemill::bench::Mountains(7),
                  {4.67, 1.56});
  good &= Measure("eroded fractal coast", dunemill::bench::Coast(3, 0.4), {3.50, 1.19});
  good &= MeasureFullImage();
  return good ? 0 : 1;
}
