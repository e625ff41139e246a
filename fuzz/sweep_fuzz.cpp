// Reads arbitrary bytes as a RAW image and sweeps it into a discarding
// stream. The first bytes choose the size, tolerance and multipliers (signs
// included); the rest is the image.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/error.h"
#include "heightfield/height_grid.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"

namespace {

class Discard : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
};

int32_t Multiplier(uint8_t byte) {
  const int32_t magnitude = 1 + (byte & 0x7f);
  return (byte & 0x80) ? -magnitude : magnitude;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  dunemill::TerrainSettings s;
  s.width = 1 + data[0] % 127;
  s.height = 1 + data[1] % 127;
  s.tolerance = static_cast<int8_t>(data[2]);
  s.xMultiplier = Multiplier(data[3]);
  s.yMultiplier = Multiplier(data[4]);
  s.zMultiplier = Multiplier(data[5]);
  s.ground = "G";
  s.wall = "W";
  s.hint = "H";
  std::istringstream raw(std::string(reinterpret_cast<const char*>(data) + 6, size - 6));
  dunemill::HeightGrid grid;
  try {
    dunemill::ReadHeights(raw, "fuzz.raw", s.width, s.height, grid);
  } catch (const dunemill::Error&) {
    return 0;
  }
  dunemill::FlipRows(grid, s.width, s.height);
  Discard sink;
  std::ostream out(&sink);
  dunemill::MapWriter map(out, "fuzz.map", s);
  map.BeginMap();
  const dunemill::SweepStats stats = dunemill::SweepTerrain(map, grid, s);
  map.EndMap();
  if (stats.hintBoxes * 2 > stats.prisms) __builtin_trap();
  return 0;
}
