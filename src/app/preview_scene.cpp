/*
 * Turns a height grid or a fit plan into top triangles, each flagged as wall or not, and hint
 * footprints, and has the picture of them encoded beside the writing of the map. Both scene
 * builders end in MakePreviewScene. PendingPreview opens its file on the caller's thread, fills
 * png_ or failure_ on a second one, and touches the file's stream only in Write. No lock guards
 * those two members: the join in Write comes before either is read.
 */
#include "app/preview_scene.h"

#include <system_error>
#include <utility>

#include "app/signal_cleanup.h"
#include "mapout/slope.h"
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
    // A cell spans columns c to c + 1, so a width of 3 gives the two cell columns 1-2 and 2-3.
    for (int c = 1; c < settings.width; ++c) {
      const auto [upper, lower] = PrismsOf(grid, c, r);
      if (upper) {
        const auto [a, b, d] = UpperTriangle(grid, c, r);
        triangles.push_back({{a, b, d}, !IsGentleTop(a, b, d, settings.tolerance)});
      }
      if (lower) {
        const auto [a, b, d] = LowerTriangle(grid, c, r);
        // The last two corners change places in the drawn triangle only; the slope test takes them
        // in the order LowerTriangle gives.
        triangles.push_back({{a, d, b}, !IsGentleTop(a, b, d, settings.tolerance)});
      }
      // A cell that lacks either prism gets no footprint.
      if (upper && lower) hints.push_back({c, r, c + 1, r + 1});
    }
  }
  return MakePreviewScene(settings, std::move(triangles), std::move(hints), false);
}

PreviewScene FitPreviewScene(const FitPlan& plan, const TerrainSettings& settings) {
  const TerrainMesh& mesh = plan.mesh;
  std::vector<PreviewTriangle> triangles;
  triangles.reserve(static_cast<size_t>(mesh.triangleCount()));
  // The corners as the map holds them: heights in map units, which the
  // scene takes with a z multiplier of 1.
  const int32_t units = mesh.unitsPerStep;
  // Testing t + 2 skips an incomplete last group and holds for an empty list: with 7 indices, t
  // takes 0 and 3.
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    const MeshVertex v[3] = {mesh.vertices[static_cast<size_t>(mesh.triangles[t])],
                             mesh.vertices[static_cast<size_t>(mesh.triangles[t + 1])],
                             mesh.vertices[static_cast<size_t>(mesh.triangles[t + 2])]};
    triangles.push_back({{WrittenVertex(settings, v[0], units),
                          WrittenVertex(settings, v[1], units),
                          WrittenVertex(settings, v[2], units)},
                         !IsGentleFitTop(settings, v[0], v[1], v[2], units)});
  }
  std::vector<PreviewBox> hints;
  hints.reserve(plan.hints.size());
  for (const HintBlock& b : plan.hints) hints.push_back({b.x0, b.y0, b.x1, b.y1});
  PreviewScene scene = MakePreviewScene(settings, std::move(triangles), std::move(hints), true);
  // Left at the settings' value, the multiplier would scale the heights a second time.
  scene.zMultiplier = 1;
  return scene;
}

PendingPreview::PendingPreview(const std::string& path, const std::vector<std::string>& inputs,
                               const OutputFile* map, std::function<PreviewScene()> makeScene)
    : makeScene_(std::move(makeScene)) {
  if (path.empty()) return;
  // Opened before any thread starts, so that a fault in it ends the run
  // before the map is written.
  file_ = std::make_unique<OutputFile>(path, "preview", inputs);
  if (map != nullptr) file_->RefuseSameFileAs(*map);
  try {
    // Started inside the block, the thread keeps the signals blocked.
    const SignalBlock block;
    // Started last, when makeScene_ and file_ are set, as Make uses both through this object.
    thread_ = std::thread([this] { Make(); });
  } catch (const std::system_error&) {
    // No thread to be had: Write makes the picture itself.
  }
}

PendingPreview::~PendingPreview() {
  // Destroying a joinable std::thread ends the program, and Make must be done before the members
  // it uses go.
  if (thread_.joinable()) thread_.join();
}

void PendingPreview::Make() {
  try {
    png_ = EncodePreview(makeScene_(), file_->path());
  } catch (...) {
    // An exception that left the thread's function would end the program, so it is kept for Write
    // to throw on the caller's thread.
    failure_ = std::current_exception();
  }
}

OutputFile* PendingPreview::Write() {
  if (file_ == nullptr) return nullptr;
  if (thread_.joinable()) {
    thread_.join();
  } else {
    Make();
  }
  if (failure_) std::rethrow_exception(failure_);
  file_->stream().write(png_.data(), static_cast<std::streamsize>(png_.size()));
  return file_.get();
}

}  // namespace dunemill
