#include "app/run_program.h"

#include <optional>
#include <ostream>

#include "app/fit_report.h"
#include "app/map_file.h"
#include "app/report.h"
#include "config/config_loader.h"
#include "heightfield/height_grid.h"
#include "mapout/fit_terrain.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"

namespace dunemill {

namespace {

constexpr const char* kBanner =
    "Dunemill - A terrain generating program for Quake2\n"
    "Written by the Dunemill developers\n"
    "https://dunemill.example.org/\n"
    "\n"
    "Processing...\n";

constexpr const char* kUsage =
    "Usage: dunemill [CONFIG]\n"
    "\n"
    "Turns an 8-bit RAW heightmap into Quake II terrain: a .map file of\n"
    "triangular prism brushes with slope-chosen textures and hint brushes.\n"
    "CONFIG is the configuration file; without it, default.cfg in the current\n"
    "folder is read.\n"
    "\n"
    "The configuration is a key line followed by its value line, ended by \"end:\".\n"
    "Keys: dunemillver: rawfile: mapfile: pixelwidth: pixelheight: xmultiplier:\n"
    "ymultiplier: zmultiplier: tolerance: gametype: ground: wall: caveground: hint: end:\n"
    "\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "README.md (installed in share/doc/dunemill) describes every key.\n";

// Writes the whole map file that `settings` names: the fitted terrain when
// there is a plan, else every cell of the flipped grid.
SweepStats WriteMapFile(const TerrainSettings& settings, const HeightGrid& grid,
                        const std::optional<FitPlan>& fit) {
  MapFile file(settings.mapFile);
  MapWriter map(file.stream(), settings.mapFile, settings);
  map.BeginMap();
  const SweepStats stats =
      fit ? WriteFitTerrain(map, settings, *fit) : SweepTerrain(map, grid, settings);
  map.EndMap();
  file.Commit();
  return stats;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               bool sharedTerminal) {
  if (arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (arguments.size() == 2 && arguments[1] == "--version") {
    out << "dunemill " << DUNEMILL_VERSION << '\n';
    return 0;
  }

  out << kBanner;
  const std::string path = arguments.size() > 1 ? arguments[1] : "default.cfg";
  HeightGrid grid;
  const TerrainSettings settings = LoadSettings(path, grid, out, err);
  FlipRows(grid, settings.width, settings.height);
  std::optional<FitPlan> fit;
  if (settings.fitMode()) fit = PlanFitTerrain(grid, settings, path);
  const SweepStats stats = WriteMapFile(settings, grid, fit);
  out << "Done." << std::flush;
  if (sharedTerminal) err << '\n';
  ReportMap(stats, settings, err);
  if (fit) ReportFit(*fit, settings, err);
  return 0;
}

}  // namespace dunemill
