#include "app/preview_scene.h"

#include <utility>

#include "app/output_file.h"
#include "mapout/terrain.h"

namespace dunemill {

PreviewScene MakePreviewScene(const TerrainSettings& settings,
                              std::vector<PreviewTriangle> triangles,
                              std::vector<PreviewBox> hints, bool drawEdges) {
  PreviewScene scene;
  scene.width = settings.width;
  scene.height = settings.height;
  scene.xMultiplier = settings.xMultiplier;
  scene.yMultiplier = settings.yMultiplier;
  scene.zMultiplier = settings.zMultiplier;
  scene.triangles = std::move(triangles);
  scene.hints = std::move(hints);
  scene.drawEdges = drawEdges;
  return scene;
}

PreviewScene ExactPreviewScene(const HeightGrid& grid, const TerrainSettings& settings) {
  std::vector<PreviewTriangle> triangles;
  std::vector<PreviewBox> hints;
  for (int r = 0; r < settings.height; ++r) {
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      const auto corner = [&](int column, int row) {
        return PreviewCorner{column, row, grid.at(column, row)};
      };
      if (upper) {
        triangles.push_back({{corner(c + 1, r + 1), corner(c + 1, r), corner(c, r + 1)},
                             !IsGentle(grid, settings, c, r, SurfaceKind::kUpperTop)});
      }
      if (lower) {
        triangles.push_back({{corner(c, r), corner(c, r + 1), corner(c + 1, r)},
                             !IsGentle(grid, settings, c, r, SurfaceKind::kLowerTop)});
      }
      if (upper && lower) hints.push_back({c, r, c + 1, r + 1});
    }
  }
  return MakePreviewScene(settings, std::move(triangles), std::move(hints), false);
}

PendingPreview::PendingPreview(std::string path, std::vector<std::string> inputs,
                               std::function<PreviewScene()> makeScene)
    : path_(std::move(path)), inputs_(std::move(inputs)) {
  if (path_.empty()) return;
  png_ = std::async(std::launch::async, [name = path_, make = std::move(makeScene)] {
    return EncodePreview(make(), name);
  });
}

void PendingPreview::Write() {
  if (!png_.valid()) return;
  const std::string png = png_.get();
  OutputFile file(path_, "preview", inputs_);
  file.stream().write(png.data(), static_cast<std::streamsize>(png.size()));
  file.Commit();
}

}  // namespace dunemill
