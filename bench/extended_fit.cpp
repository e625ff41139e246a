// Fit mode's room in the extended format: on a large generated relief (ridged
// mountains, 1025 x 1025 samples unless a side is given), the vertical error
// of the fit at the standard target's budget beside the error at larger
// budgets of the extended target, with the time each fit takes.
//
// usage: extended_fit [SIDE [RAW]]   RAW: also writes the relief there (8-bit,
// top row first) for a run of the program on it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mapout/fit_terrain.h"
#include "relief.h"

namespace {

using dunemill::CompilerTarget;

// Ridged mountains over the same ground as the 127 x 127 relief, sampled
// `side` times a side; heights 10..250. Returns the image, top row first.
std::vector<uint8_t> Mountains(int32_t side, int64_t seed) {
  std::vector<double> h(static_cast<size_t>(side) * static_cast<size_t>(side));
  const double scale = double{dunemill::bench::kSide - 1} / (side - 1);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      h[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] =
          dunemill::bench::Ridged(x * scale, y * scale, seed);
    }
  }
  const auto [lo, hi] = std::minmax_element(h.begin(), h.end());
  const double a = *lo, b = *hi;
  std::vector<uint8_t> image(h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    image[i] = static_cast<uint8_t>(std::lround(10 + 240 * (h[i] - a) / (b - a)));
  }
  return image;
}

void Fit(const dunemill::HeightGrid& grid, int32_t side, CompilerTarget target,
         std::optional<int32_t> maxBrushes) {
  dunemill::TerrainSettings settings;
  settings.width = settings.height = side;
  settings.xMultiplier = settings.yMultiplier = 3;  // 1025 x 3 stays in the world
  settings.zMultiplier = 4;
  settings.compiler = target;
  settings.maxError = 0;  // refine as far as the budget allows
  settings.maxBrushes = maxBrushes;
  const auto start = std::chrono::steady_clock::now();
  const dunemill::FitPlan plan = dunemill::PlanFitTerrain(grid, settings, "extended_fit");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  %-8s maxbrushes %-7s max %6.2f  RMS %5.3f  %7lld triangles, %4zu hints, "
              "%8lld sides, %6.1f s\n",
              std::string(dunemill::CompilerName(target)).c_str(),
              maxBrushes ? std::to_string(*maxBrushes).c_str() : "-", plan.mesh.maxError,
              plan.mesh.rmsError, static_cast<long long>(plan.mesh.triangleCount()),
              plan.hints.size(), static_cast<long long>(plan.sides()), seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t side = argc > 1 ? std::atoi(argv[1]) : 1025;
  if (side < 2 || side > dunemill::HeightGrid::kMaxFitSide) {
    std::fprintf(stderr, "extended_fit: the side must lie in 2..%d\n",
                 dunemill::HeightGrid::kMaxFitSide);
    return 2;
  }
  const std::vector<uint8_t> image = Mountains(side, 1);
  if (argc > 2) {
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  dunemill::HeightGrid grid(side, side);
  dunemill::SetHeights(image.data(), side, side, grid);
  dunemill::FlipRows(grid, side, side);
  std::printf("ridged mountains, %d x %d samples:\n", side, side);
  Fit(grid, side, CompilerTarget::kStandard, std::nullopt);
  for (const int32_t brushes : {20000, 50000, 100000}) {
    Fit(grid, side, CompilerTarget::kExtended, brushes);
  }
  Fit(grid, side, CompilerTarget::kExtended, std::nullopt);
  return 0;
}
