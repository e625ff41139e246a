// Drives whole runs of the program in a scratch folder: the input is the
// configuration text, the RAW bytes, a choice among prepared map paths (a
// new name, an existing map, a symlink to one, a dangling symlink, a device)
// and one among picture paths (none, a new name, an existing picture, the
// map by another name, a folder, a full device). After each run either it
// succeeded and the map and the picture are exactly those its settings make,
// or it failed and every file is as it was: both files or neither. No file
// appears that the run was not asked to make.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "app/preview_scene.h"
#include "app/run_program.h"
#include "common/error.h"
#include "config/config_loader.h"
#include "heightfield/height_grid.h"
#include "mapout/fit_terrain.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"
#include "preview/preview.h"
#include "seal/seal.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every entry of the folder: a file's bytes, "-> target" for a link, or
// "<folder>".
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& path = entry.path();
    std::string& what = entries[path.filename().string()];
    if (fs::is_symlink(path)) {
      what = "-> " + fs::read_symlink(path).string();
    } else {
      what = fs::is_directory(path) ? "<folder>" : ReadAll(path);
    }
  }
  return entries;
}

const fs::path& Scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "dunemill-run-fuzz-XXXXXX").string();
    const fs::path made = ::mkdtemp(pattern.data());
    std::atexit([] { std::error_code ec; fs::remove_all(Scratch(), ec); });
    return made;
  }();
  return folder;
}

// Keeps the fuzzer's text from naming files of its own: only the prepared
// paths are ever written or read.
void Defuse(std::string& text) {
  for (const char* key : {"mapfile:", "rawfile:", "image:", "preview:"}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text[at] = 'x';
  }
}

struct Files {
  std::string map;
  std::string picture;  // "" without preview:
};

// The map the settings that `config` holds make, as the program writes it:
// every cell, or the fitted terrain in fit mode; sealed when `sky:` is set;
// and its picture.
Files ExpectedFiles(const std::string& config) {
  std::ostringstream console, warnings, map;
  const dunemill::Configuration loaded = dunemill::LoadSettings(config, console, warnings);
  const dunemill::TerrainSettings& settings = loaded.settings;
  dunemill::HeightGrid grid = dunemill::ReadHeightmap(loaded);
  dunemill::FlipRows(grid, settings.width, settings.height);
  std::optional<dunemill::FitPlan> fit;
  if (settings.fitMode()) fit = dunemill::PlanFitTerrain(grid, settings, config);
  dunemill::MapWriter writer(map, settings.mapFile, settings);
  writer.BeginMap();
  const dunemill::SweepStats stats = fit ? dunemill::WriteFitTerrain(writer, settings, *fit)
                                         : dunemill::SweepTerrain(writer, grid, settings);
  if (settings.sky) {
    if (fit) {
      dunemill::SealFitTerrain(writer, *fit, stats, settings);
    } else {
      dunemill::SealExactTerrain(writer, grid, stats, settings);
    }
  }
  writer.EndMap();
  if (settings.preview.empty()) return {map.str(), ""};
  const dunemill::PreviewScene scene =
      fit ? dunemill::FitPreviewScene(*fit, settings) : dunemill::ExactPreviewScene(grid, settings);
  return {map.str(), dunemill::EncodePreview(scene, settings.preview)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const fs::path& dir = Scratch();
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());

  struct Choice {
    const char* mapfile;
    const char* target;  // the file a successful run writes, "" for a device
  };
  const Choice choices[] = {
      {"new.map", "new.map"},       {"old.map", "old.map"}, {"link.map", "linked.map"},
      {"dangling.map", "made.map"}, {"/dev/null", ""},
  };
  const Choice& choice = choices[data[0] % std::size(choices)];
  struct PictureChoice {
    std::string path;    // "" for no preview:
    const char* target;  // the file a successful run writes, "" for none
    bool writable;       // whether a run can succeed
  };
  const bool mapIsDevice = choice.mapfile[0] == '/';
  const PictureChoice pictures[] = {
      {"", "", true},
      {(dir / "new.png").string(), "new.png", true},
      {(dir / "old.png").string(), "old.png", true},
      // The device takes both, written directly; a file is one output only.
      {mapIsDevice ? "/dev/./null" : (dir / "." / choice.mapfile).string(), "", mapIsDevice},
      {(dir / "sub").string(), "", false},
      {"/dev/full", "", false},
  };
  const PictureChoice& picture = pictures[data[0] / std::size(choices) % std::size(pictures)];
  const size_t configSize = std::min<size_t>(size - 3, size_t{data[1]} | size_t{data[2]} << 8);
  std::string text(reinterpret_cast<const char*>(data) + 3, configSize);
  Defuse(text);
  const std::string mapfile =
      choice.mapfile[0] == '/' ? choice.mapfile : (dir / choice.mapfile).string();
  const std::string config = (dir / "run.cfg").string();
  WriteAll(config, "rawfile:\n" + (dir / "run.raw").string() + "\nmapfile:\n" + mapfile + "\n" +
                       (picture.path.empty() ? "" : "preview:\n" + picture.path + "\n") + text);
  WriteAll(dir / "run.raw",
           std::string(reinterpret_cast<const char*>(data) + 3 + configSize, size - 3 - configSize));
  WriteAll(dir / "old.map", "old map");
  WriteAll(dir / "linked.map", "linked map");
  fs::create_symlink("linked.map", dir / "link.map");
  fs::create_symlink("made.map", dir / "dangling.map");
  WriteAll(dir / "old.png", "old picture");
  fs::create_directory(dir / "sub");
  const auto before = Snapshot(dir);

  std::ostringstream out, err;
  bool succeeded = false;
  try {
    succeeded = dunemill::RunProgram({"dunemill", config}, out, err) == 0;
  } catch (const dunemill::Error&) {
  }
  const auto after = Snapshot(dir);
  if (!succeeded) {
    if (after != before) __builtin_trap();
    return 0;
  }
  if (!out.str().ends_with("Done.") || !picture.writable) __builtin_trap();
  const Files files = ExpectedFiles(config);
  auto expected = before;
  if (choice.target[0] != '\0') expected[choice.target] = files.map;
  if (picture.target[0] != '\0') expected[picture.target] = files.picture;
  if (after != expected) __builtin_trap();
  return 0;
}
