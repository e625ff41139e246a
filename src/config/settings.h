#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace dunemill
