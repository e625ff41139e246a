#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/output_file.h"
#include "config/settings.h"
#include "mapout/fit_terrain.h"
#include "heightfield/height_grid.h"
#include "preview/preview.h"

namespace dunemill {

// The scene of a map made of the given top faces and hint footprints (grid
// units), at the settings' size and multipliers. `drawEdges` outlines every
// triangle, as fit mode shows its triangulation.
PreviewScene MakePreviewScene(const TerrainSettings& settings,
                              std::vector<PreviewTriangle> triangles,
                              std::vector<PreviewBox> hints, bool drawEdges);

// The scene of the exact terrain of the flipped grid: the top face of every
// prism SweepTerrain writes, wall where its top gets the wall text, and the
// footprint of every hint box it writes.
PreviewScene ExactPreviewScene(const HeightGrid& grid, const TerrainSettings& settings);

// The scene of fit mode's terrain: the top face of every prism of the plan,
// its hint blocks, and the triangle edges drawn.
PreviewScene FitPreviewScene(const FitPlan& plan, const TerrainSettings& settings);

// The preview of a run: drawn and encoded on a thread of its own from the
// moment it is started, so that it costs little time next to the map being
// written meanwhile, and written into its file only when asked, after the
// map; CommitTogether (output_file.h) then puts both in place. Where no
// thread can be started, it is drawn when it is written.
class PendingPreview {
 public:
  // Opens the picture's file at `path`, with every check the map's file
  // gets, and starts making the picture from the scene `makeScene` gives; an
  // empty path makes no picture. Throws Error when the file cannot be
  // written there, or is the map's own file `map` (if given) or one of
  // `inputs` (the files the run read). `makeScene` runs on the other thread,
  // so what it reads must stay unchanged until Write. That thread holds
  // SIGINT, SIGTERM and SIGHUP blocked from its start, so that they reach the
  // thread that writes the map.
  PendingPreview(const std::string& path, const std::vector<std::string>& inputs,
                 const OutputFile* map, std::function<PreviewScene()> makeScene);
  // Waits for the thread, if the picture was never written.
  ~PendingPreview();
  PendingPreview(const PendingPreview&) = delete;
  PendingPreview& operator=(const PendingPreview&) = delete;

  // Writes the picture into its file, not yet in place: the file, for
  // CommitTogether, or null for an empty path. Throws Error on any fault,
  // leaving an earlier picture at the path as it was. Call once.
  OutputFile* Write();

 private:
  // Draws and encodes the picture, keeping its bytes or what went wrong.
  void Make();

  std::function<PreviewScene()> makeScene_;
  std::unique_ptr<OutputFile> file_;
  std::string png_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace dunemill
