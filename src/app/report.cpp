#include "app/report.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "budget/compiler_target.h"

namespace dunemill {

namespace {

// The n-th blank-separated word of a text (from 0), or "" when it has fewer.
std::string_view Word(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return {};
    const size_t end = std::min(text.find_first_of(" \t", pos), text.size());
    if (i == n) return text.substr(pos, end - pos);
    pos = end;
  }
}

void Warn(std::ostream& err, const std::string& text) {
  err << "dunemill: warning: " << text << '\n';
}

}  // namespace

std::string_view TextureName(std::string_view surface) { return Word(surface, 0); }

std::string_view ContentsField(std::string_view surface) { return Word(surface, 6); }

void ReportMap(const SweepStats& stats, const TerrainSettings& settings, std::ostream& err) {
  struct Extent {
    int64_t low, high;
  };
  const MapBox box = TerrainBox(stats, settings);
  const Extent axes[] = {{box.low.x, box.high.x}, {box.low.y, box.high.y}, {box.low.z, box.high.z}};
  const char* const axisNames[] = {"x", "y", "z"};
  const char* const axisKeys[] = {"xmultiplier or pixelwidth", "ymultiplier or pixelheight",
                                  "zmultiplier or the image's brightest heights"};

  err << "dunemill: " << stats.brushes() << " brushes (" << stats.prisms << " prisms, "
      << stats.hintBoxes << " hint boxes";
  if (stats.skyBoxes > 0) err << ", " << stats.skyBoxes << " sky boxes";
  err << "), " << stats.faces() << " faces";
  if (stats.brushes() > 0) {
    for (size_t i = 0; i < 3; ++i) {
      err << (i == 0 ? ", " : " ") << axisNames[i] << ' ' << axes[i].low << ".." << axes[i].high;
    }
  }
  err << '\n';
  const CompilerLimits limits = LimitsOf(settings.compiler);
  const std::string target(CompilerName(settings.compiler));
  err << "dunemill: " << stats.sides << " of " << limits.sides << " sides and " << stats.brushes()
      << " of " << limits.brushes << " brushes that the " << target
      << " compiler holds (sides as it counts them, bevels included)\n";

  if (stats.brushes() == 0) {
    Warn(err, "the map holds no brush: every cell has a height-0 corner (a hole), or the image "
              "is only 1 pixel wide or high");
    return;
  }
  const std::string fixes = "use fit mode (maxbrushes:), a smaller image or more holes";
  if (stats.brushes() > limits.brushes) {
    Warn(err, std::to_string(stats.brushes()) + " brushes: more than the " +
                  std::to_string(limits.brushes) + " (MAX_MAP_BRUSHES) the " + target +
                  " compiler target holds; every compiler of it refuses the map; " + fixes);
  }
  const CompilerLimits standard = LimitsOf(CompilerTarget::kStandard);
  if (settings.compiler != CompilerTarget::kExtended && stats.sides > standard.sides) {
    Warn(err, std::to_string(stats.sides) + " sides: more than the maintained compilers hold (" +
                  std::to_string(standard.statedSides) +
                  ", MAX_MAP_BRUSHSIDES, which their rounding reaches at about " +
                  std::to_string(standard.sides) +
                  " by this count); every standard compiler refuses the map; " + fixes +
                  ", or compiler: extended");
  } else if (stats.sides > limits.sides) {
    const bool original = settings.compiler == CompilerTarget::kOriginal;
    Warn(err, std::to_string(stats.sides) + " sides: more than the " +
                  std::to_string(limits.sides) +
                  (original ? " the original compiler (qbsp3) holds in its side array: it "
                              "crashes without a message; "
                            : " the " + target + " compiler target holds; ") +
                  fixes + (original ? ", or compiler: standard with a maintained compiler" : ""));
  }
  for (size_t i = 0; i < 3; ++i) {
    if (axes[i].low >= -kWorldLimit && axes[i].high <= kWorldLimit) continue;
    Warn(err, std::string(axisNames[i]) + " runs " + std::to_string(axes[i].low) + ".." +
                  std::to_string(axes[i].high) + ", past the Quake II world of -" +
                  std::to_string(kWorldLimit) + ".." + std::to_string(kWorldLimit) +
                  "; lower " + axisKeys[i]);
  }
  const std::pair<const char*, const std::string*> texts[] = {
      {"ground", &settings.ground}, {"wall", &settings.wall}, {"hint", &settings.hint}};
  for (const auto& [key, text] : texts) {
    const std::string_view name = TextureName(*text);
    if (name.empty()) {
      Warn(err, std::string(key) + ": no texture name: its faces are written without one, but "
                                   "the Quake II compiler needs a texture name on every face");
      continue;
    }
    if (name.size() <= kMaxTextureName) continue;
    Warn(err, std::string(key) + ": texture name \"" + std::string(name) + "\" has " +
                  std::to_string(name.size()) + " characters; the Quake II compiler holds " +
                  std::to_string(kMaxTextureName) + " at most");
  }
  if (stats.prisms > 0 && ContentsField(settings.ground) != ContentsField(settings.wall)) {
    const auto shown = [](std::string_view field) {
      if (field.empty()) return std::string("none");
      std::string quoted(1, '"');
      quoted.append(field).push_back('"');
      return quoted;
    };
    Warn(err, "ground and wall texts have different contents fields (" +
                  shown(ContentsField(settings.ground)) + " and " +
                  shown(ContentsField(settings.wall)) +
                  "): the Quake II compiler warns \"mixed face contents\" on every prism with "
                  "both; give them the same contents");
  }
}

}  // namespace dunemill
