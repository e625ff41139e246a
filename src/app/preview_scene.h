#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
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

// Draws the scene and writes it as a PNG to `path`, safely as the map is
// written (temporary file, then rename). Throws Error on any fault, leaving
// an earlier picture at `path` as it was.
void WritePreviewFile(const std::string& path, const PreviewScene& scene);

}  // namespace dunemill
