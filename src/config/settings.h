#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "budget/compiler_target.h"

namespace dunemill {

// Everything the configuration sets that the map output reads. Defaults are
// the values a configuration that sets nothing leaves in place.
struct TerrainSettings {
  std::string mapFile;
  int32_t height = 16;  // H, image rows
  int32_t width = 16;   // W, image columns
  int32_t xMultiplier = 0;
  int32_t yMultiplier = 0;
  int32_t zMultiplier = 8;
  int32_t tolerance = 8;
  std::string gameType;
  std::string ground;
  std::string wall;
  std::string caveGround;
  std::string hint;

  // Optional keys; a configuration without them writes the exact terrain.
  std::optional<int32_t> maxBrushes;  // fit mode: at most this many brushes
  std::optional<int32_t> maxError;    // fit mode: height steps every corner may miss by
  CompilerTarget compiler = CompilerTarget::kOriginal;
  std::optional<std::string> sky;     // seals the level with sky brushes
  std::string preview;                // PNG picture of the map to write, when set
  int32_t rawDepth = 8;               // bits a RAW sample takes: 8, or 16 little-endian
  // Where the configuration gave each surface text ("hills.cfg:14"), for the
  // warnings about it; empty for a text it did not give.
  std::string groundAt, wallAt, hintAt, skyAt;
  // The files the run reads (configuration, image): no output may replace one.
  std::vector<std::string> inputs;

  bool fitMode() const { return maxBrushes.has_value() || maxError.has_value(); }
};

}  // namespace dunemill
