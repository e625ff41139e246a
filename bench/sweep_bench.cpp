// The sweep and the map writer on the largest input (127 x 127 samples, no
// holes) into a stream that discards and counts the bytes.
#include <benchmark/benchmark.h>

#include <ostream>
#include <random>
#include <streambuf>

#include "heightfield/height_grid.h"
#include "mapout/fit_terrain.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"

namespace {

class CountingSink : public std::streambuf {
 public:
  int64_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
  int_type overflow(int_type ch) override {
    ++bytes;
    return traits_type::not_eof(ch);
  }
};

// The largest input: 127 x 127 samples, no hole, `units` a column and row
// (32 fills the world; at 64 the map runs past it, where the compiler's
// square cuts the last cells' tops), and `settings` made fit for it.
dunemill::HeightGrid WorstCase(dunemill::TerrainSettings& settings, int32_t units = 32) {
  settings.width = 127;
  settings.height = 127;
  settings.xMultiplier = units;
  settings.yMultiplier = units;
  settings.zMultiplier = 8;
  settings.ground = "GROUND 0 0 0 1 1 0 0 0";
  settings.wall = "WALL 0 0 0 1 1 0 0 0";
  settings.hint = "HINT 0 0 0 1 1 0 256 0";
  dunemill::HeightGrid grid;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int32_t> height(1, 255);
  for (int r = 0; r < 127; ++r) {
    for (int c = 1; c <= 127; ++c) grid.Set(c, r, height(rng));
  }
  return grid;
}

// The sweep, the writer and the side count, at state.range(0) units a cell.
void BM_SweepWorstCase(benchmark::State& state) {
  dunemill::TerrainSettings settings;
  const dunemill::HeightGrid grid = WorstCase(settings, static_cast<int32_t>(state.range(0)));
  CountingSink sink;
  std::ostream out(&sink);
  for (auto _ : state) {
    dunemill::MapWriter map(out, "bench.map", settings);
    map.BeginMap();
    benchmark::DoNotOptimize(dunemill::SweepTerrain(map, grid, settings));
    map.EndMap();
  }
  state.SetBytesProcessed(sink.bytes);
  state.counters["map_bytes"] =
      benchmark::Counter(static_cast<double>(sink.bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SweepWorstCase)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Fit mode on the same input at the original compiler's whole budget: the
// plan (mesh and hint blocks) and the map it writes.
void BM_FitWorstCase(benchmark::State& state) {
  dunemill::TerrainSettings settings;
  const dunemill::HeightGrid grid = WorstCase(settings);
  settings.maxError = 0;
  CountingSink sink;
  std::ostream out(&sink);
  for (auto _ : state) {
    const dunemill::FitPlan plan = dunemill::PlanFitTerrain(grid, settings, "bench.cfg");
    dunemill::MapWriter map(out, "bench.map", settings);
    map.BeginMap();
    benchmark::DoNotOptimize(dunemill::WriteFitTerrain(map, settings, plan));
    map.EndMap();
  }
  state.SetBytesProcessed(sink.bytes);
}
BENCHMARK(BM_FitWorstCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
