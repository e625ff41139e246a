#include "app/run_program.h"

#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "app/build_commit.h"
#include "app/compiler_count.h"
#include "budget/bsp_limits.h"
#include "app/fit_report.h"
#include "app/output_file.h"
#include "app/preview_scene.h"
#include "app/progress_line.h"
#include "app/report.h"
#include "common/error.h"
#include "config/config_loader.h"
#include "heightfield/height_grid.h"
#include "mapout/fit_terrain.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"
#include "seal/seal.h"

namespace dunemill {

namespace {

constexpr const char* kBanner =
    "Dunemill - A terrain generating program for Quake2\n"
    "Written by the Dunemill developers\n"
    DUNEMILL_HOMEPAGE "\n"
    "\n"
    "Processing...\n";

constexpr const char* kUsage =
    "Usage: dunemill [CONFIG]\n"
    "\n"
    "Turns a grey-scale heightmap into Quake II terrain: a .map file of\n"
    "triangular prism brushes with slope-chosen textures and hint brushes.\n"
    "CONFIG is the configuration file; without it, default.cfg in the current\n"
    "folder is read.\n"
    "\n"
    "The configuration is a key line followed by its value line, ended by \"end:\".\n"
    "Keys (default in brackets):\n"
    "  dunemillver:  version tag, echoed only\n"
    "  rawfile:      RAW heightmap to read (required, or image:)\n"
    "  rawdepth:     bits a RAW sample takes: 8, or 16 little-endian [8]\n"
    "  mapfile:      map file to write (required)\n"
    "  pixelwidth:   image width W, 1..127 (fit mode 1..8192) [16]\n"
    "  pixelheight:  image height H, 1..127 (fit mode 1..8192) [16]\n"
    "  xmultiplier:  map units per column, non-zero (required)\n"
    "  ymultiplier:  map units per row, non-zero (required)\n"
    "  zmultiplier:  map units per height step, non-zero [8]\n"
    "  tolerance:    slope limit between ground and rock [8]\n"
    "  gametype:     free text, echoed only\n"
    "  ground:       surface text of gentle faces\n"
    "  wall:         surface text of steep faces, sides and bottoms\n"
    "  caveground:   surface text, echoed only\n"
    "  hint:         surface text of the hint brushes\n"
    "  maxbrushes:   fit mode: at most N brushes, N >= 1 [none]\n"
    "  maxerror:     fit mode: height steps every corner may miss by, E >= 0 [none]\n"
    "  compiler:     limits to hold to: original, standard or extended [original]\n"
    "  sky:          surface text of a sky box sealing the level [none]\n"
    "  image:        PNG or PGM heightmap, instead of the RAW one [none]\n"
    "  preview:      PNG picture of the map to write [none]\n"
    "  end:          ends the configuration (no value line)\n"
    "\n"
    "  -h, --help     show this text\n"
    "      --version  show the version, the commit and the licence\n"
    "\n"
    "The manual page dunemill(1) and README.md (installed in share/doc/dunemill)\n"
    "describe every key.\n";

constexpr const char* kVersion =
    "dunemill " DUNEMILL_VERSION "\n"
    "Commit: " DUNEMILL_COMMIT "\n"
    "Licence: MIT, copyright the Dunemill developers; no warranty\n"
    DUNEMILL_HOMEPAGE "\n";

// The map's file, opened with every check it gets before anything is written.
std::unique_ptr<OutputFile> OpenMapFile(const TerrainSettings& settings) {
  try {
    return std::make_unique<OutputFile>(settings.mapFile, "map", settings.inputs);
  } catch (const std::bad_alloc&) {
    throw Error(settings.mapFile, "out of memory");
  }
}

// Writes the whole map to `out`: the fitted terrain when there is a plan,
// else every cell of the flipped grid; sealed in sky brushes with a player
// start when `sky:` is set. `sink`, when set, is told every brush.
SweepStats WriteMap(std::ostream& out, const TerrainSettings& settings, const HeightGrid& grid,
                    const std::optional<FitPlan>& fit, BrushSink* sink) {
  try {
    MapWriter map(out, settings.mapFile, settings);
    map.SetSink(sink);
    map.BeginMap();
    SweepStats stats = fit ? WriteFitTerrain(map, settings, *fit) : SweepTerrain(map, grid, settings);
    if (settings.sky) {
      if (fit) {
        SealFitTerrain(map, *fit, stats, settings);
      } else {
        SealExactTerrain(map, grid, stats, settings);
        stats.openLeafPortals = OpenLeafPortals(grid, settings, DetailGround(settings));
      }
      stats.skyBoxes = kSealBrushes;
      stats.sides += kSealSides;
    }
    map.EndMap();
    return stats;
  } catch (const std::bad_alloc&) {
    throw Error(settings.mapFile, "out of memory");
  }
}

// Exact maps of fewer prisms than this stay far below every plane and side
// limit: their compiler counts are not worked out.
constexpr int64_t kCountedPrisms = 2000;
// How often fit mode lowers its budget for the compiler's planes and sides,
// and by how much more than the share they are over.
constexpr int kRefitRounds = 6;
constexpr double kRefitMargin = 0.005;
constexpr double kVerticesPerBrushPower = 1 / 0.85;

// Takes every byte and keeps none: for a map written only to be counted.
class DiscardBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// What the target's compiler makes of the map the plan writes.
CompilerCounts CountFitMap(const TerrainSettings& settings, const HeightGrid& grid,
                           const std::optional<FitPlan>& fit) {
  DiscardBuffer buffer;
  std::ostream discard(&buffer);
  CompilerCountSink sink(ArithmeticOf(settings.compiler));
  WriteMap(discard, settings, grid, fit, &sink);
  return sink.Counts();
}

// Whether the compiler's planes and sides are worked out for the summary:
// for the targets of 65,536 planes, on maps that can come near a limit
// without passing the brush limit (the model reads every brush, and a map
// past that limit fails anyway).
bool CountsCompiler(const TerrainSettings& settings) {
  if (settings.fitMode()) return true;
  const int64_t prisms = 2 * int64_t{settings.width - 1} * (settings.height - 1);
  return prisms >= kCountedPrisms && prisms <= 2 * LimitsOf(settings.compiler).brushes;
}

// Whether the plane model is run: for the standard target alone. qbsp3's
// planes stay below 0.9 of the sides it reads and 200 more on every map of
// bench/limits_sweep.sh (735 maps through qbsp3; 0.64 at most past 40,000
// sides), so within its side array of 49,152 they stay far from its 65,536,
// and the side model gives its sides exactly: for the original target the
// counts are those sides alone (planes 0), which costs nothing.
bool CountsPlanes(const TerrainSettings& settings) {
  return settings.compiler == CompilerTarget::kStandard;
}

// For the extended target, with the bound of its planes.
CompilerCounts SidesAlone(int64_t sides, int64_t brushes, CompilerTarget target) {
  CompilerCounts counts;
  counts.mapSides = counts.bspSides = sides;
  counts.brushes = brushes;
  if (target == CompilerTarget::kExtended) {
    counts.planes = ExtendedPlanes(sides);
    counts.planesBound = true;
  }
  return counts;
}

// The fit, lowered until the target's compiler takes its planes and sides:
// each round takes the brush budget down by the share the worst count is
// over its limit, and a little more.
// Returns the counts of the plan it leaves, when it worked them out.
std::optional<CompilerCounts> FitWithinCompiler(std::optional<FitPlan>& fit,
                                                const TerrainSettings& settings,
                                                const HeightGrid& grid, const std::string& where,
                                                const FitPlanProgress& progress,
                                                std::optional<LoweredBudget>& lowered) {
  const bool whole = fit->brushLimit == fit->limits.brushes;
  for (int round = 0; round < kRefitRounds; ++round) {
    const CompilerCounts counts = CountsPlanes(settings)
                                      ? CountFitMap(settings, grid, fit)
                                      : SidesAlone(fit->sides(), fit->brushes(), settings.compiler);
    CompilerReach reach = ReachOf(counts, settings.compiler);
    if (settings.sky) reach.leafBrushes = FitLeafBrushes(fit->brushes(), settings.compiler);
    const DrawnCounts drawn =
        MapDrawnCounts(fit->mesh.triangleCount(), fit->cuts, true, settings.compiler);
    reach.vertices = drawn.vertices;
    reach.edges = drawn.edges;
    if (reach.within()) return counts;
    if (!lowered) lowered = LoweredBudget{fit->brushes(), reach, 0};
    // The vertices and edges grow more slowly than the brushes (about as
    // the 0.9th power on steep noise, whose smaller triangles are cut less),
    // so their shares are taken to that power's inverse: one round, not two.
    CompilerReach scaled = reach;
    for (CompilerCount* c : {&scaled.vertices, &scaled.edges}) {
      c->limit = static_cast<int64_t>(std::pow(c->share(), kVerticesPerBrushPower - 1) *
                                      static_cast<double>(c->limit));
    }
    const double share = scaled.share();
    const int64_t next =
        std::min(fit->brushLimit - 1, static_cast<int64_t>(static_cast<double>(fit->brushes()) *
                                                           share * (1 - kRefitMargin)));
    if (next < 1) return counts;
    TerrainSettings smaller = settings;
    smaller.maxBrushes = next;
    // Lowered from the whole budget, it stands for it: its heights are
    // fitted as the whole budget's are.
    fit = PlanFitTerrain(grid, smaller, where, progress, whole);
    lowered->brushes = next;
  }
  return std::nullopt;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               bool sharedTerminal, bool errTerminal) {
  if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (arguments.size() == 2 && arguments[1] == "--version") {
    out << kVersion;
    return 0;
  }

  out << kBanner;
  const std::string path = arguments.size() > 1 ? arguments[1] : "default.cfg";
  Configuration config = LoadSettings(path, out, err);
  const TerrainSettings& settings = config.settings;
  HeightGrid grid = ReadHeightmap(config);
  FlipRows(grid, settings.width, settings.height);
  std::optional<FitPlan> fit;
  std::optional<LoweredBudget> lowered;
  // The target compiler's counts of the map, once worked out.
  std::optional<CompilerCounts> counts;
  if (settings.fitMode()) {
    std::optional<ProgressLine> line;
    FitPlanProgress progress;
    if (errTerminal) {
      // The console text so far goes out first, above the line.
      out.flush();
      line.emplace(err, ProgressLine::Clock::now());
      progress = [&line](BrushCount done, BrushCount budget) { line->Update(done, budget); };
    }
    // A budget too small is reported at the key that set it (the line, if
    // drawn, is erased first as it goes).
    const std::string where =
        config.Where(settings.maxBrushes ? Key::kMaxBrushes : Key::kMaxError);
    fit = PlanFitTerrain(grid, settings, where, progress);
    if (CountsCompiler(settings)) {
      counts = FitWithinCompiler(fit, settings, grid, where, progress, lowered);
    }
  }
  // Both files are opened, and so checked, before either is written, and
  // put in place only once both are complete: both are new, or neither.
  const std::unique_ptr<OutputFile> mapFile = OpenMapFile(settings);
  PendingPreview preview(settings.preview, settings.inputs, mapFile.get(), [&] {
    return fit ? FitPreviewScene(*fit, settings) : ExactPreviewScene(grid, settings);
  });
  std::optional<CompilerCountSink> sink;
  if (!counts && CountsCompiler(settings) && CountsPlanes(settings)) {
    sink.emplace(ArithmeticOf(settings.compiler));
  }
  const SweepStats stats =
      WriteMap(mapFile->stream(), settings, grid, fit, sink ? &*sink : nullptr);
  CommitTogether({mapFile.get(), preview.Write()});
  out << "Done." << std::flush;
  if (sharedTerminal) err << '\n';
  if (sink) counts = sink->Counts();
  if (!counts && CountsCompiler(settings)) {
    counts = SidesAlone(stats.sides, stats.brushes(), settings.compiler);
  }
  ReportMap(stats, settings, err, counts);
  if (fit) ReportFit(*fit, settings, err);
  if (lowered) ReportLoweredBudget(*lowered, settings, err);
  return 0;
}

}  // namespace dunemill
