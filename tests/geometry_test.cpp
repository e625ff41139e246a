// Reads written maps back and checks every brush the way the Quake II map
// compiler builds it: each face's plane from its three points, normal
// (p1 - p2) x (p3 - p2) pointing out of the brush.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "budget/side_count.h"
#include "map_check.h"
#include "mapout/terrain.h"
#include "seal/seal.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::Brush;
using testing::CheckMap;
using testing::Face;
using testing::Vec;
using testing::ParseMap;

std::string SweptMap(const std::string& image, const TerrainSettings& settings,
                     SweepStats* stats = nullptr) {
  const HeightGrid grid = testing::FlippedGrid(image, settings.width, settings.height);
  std::ostringstream out;
  MapWriter map(out, "test.map", settings);
  map.BeginMap();
  const SweepStats s = SweepTerrain(map, grid, settings);
  map.EndMap();
  if (stats) *stats = s;
  return out.str();
}

// Random terrain with holes, flat plateaus and single-sample spikes.
std::string RandomImage(std::mt19937& rng, int width, int height) {
  std::uniform_int_distribution<int> kind(0, 9), any(1, 255);
  std::string image(static_cast<size_t>(width * height), '\0');
  const char plateau = static_cast<char>(any(rng));
  for (char& sample : image) {
    const int k = kind(rng);
    sample = k == 0 ? '\0' : k <= 3 ? plateau : k == 4 ? '\xff' : k == 5 ? '\x01'
                                                                         : static_cast<char>(any(rng));
  }
  return image;
}

// Every brush of every shape and sign of terrain is sound, and the sweep's
// side count is the full model's count of the brushes it wrote.
TEST(Geometry, EveryBrushIsSoundForEverySignAndShape) {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> side(1, 24), multiplier(1, 300);
  std::vector<std::pair<int, int>> sizes = {{1, 1}, {127, 3}, {3, 127}, {2, 2}};
  for (int i = 0; i < 8; ++i) sizes.emplace_back(side(rng), side(rng));
  int64_t brushes = 0;
  for (int signs = 0; signs < 8; ++signs) {
    for (const auto& [w, h] : sizes) {
      TerrainSettings s = testing::PlainSettings(w, h);
      s.xMultiplier = multiplier(rng) * ((signs & 1) ? -1 : 1);
      s.yMultiplier = multiplier(rng) * ((signs & 2) ? -1 : 1);
      s.zMultiplier = multiplier(rng) * ((signs & 4) ? -1 : 1);
      s.tolerance = multiplier(rng) % 20;
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " multipliers " +
                   std::to_string(s.xMultiplier) + " " + std::to_string(s.yMultiplier) + " " +
                   std::to_string(s.zMultiplier));
      SweepStats stats;
      const std::string map = SweptMap(RandomImage(rng, w, h), s, &stats);
      EXPECT_EQ(CheckMap(map), "");
      const std::vector<Brush> written = ParseMap(map);
      EXPECT_EQ(written.size(), static_cast<size_t>(stats.brushes()));
      // The side count the sweep made beside the writing is the full model's
      // count of the brushes it wrote.
      int64_t sides = 0;
      for (const Brush& brush : written) {
        std::vector<std::array<MapPoint, 3>> faces;
        for (const Face& face : brush) {
          auto& points = faces.emplace_back();
          for (size_t k = 0; k < 3; ++k) {
            points[k] = {face.points[k][0], face.points[k][1], face.points[k][2]};
          }
        }
        sides += BrushSides(faces);
      }
      EXPECT_EQ(stats.sides, sides);
      brushes += stats.brushes();
    }
  }
  EXPECT_GT(brushes, 1000);  // the random maps did build terrain
}

// Sealed in sky boxes, every brush is still sound and every coordinate stays
// inside the compiler's world, whatever the signs of the multipliers.
TEST(Geometry, SealedMapsAreSoundForEverySign) {
  std::mt19937 rng(44);
  std::uniform_int_distribution<int> multiplier(1, 40);
  for (int signs = 0; signs < 8; ++signs) {
    TerrainSettings s = testing::PlainSettings(9, 7);
    s.xMultiplier = multiplier(rng) * ((signs & 1) ? -1 : 1);
    s.yMultiplier = multiplier(rng) * ((signs & 2) ? -1 : 1);
    s.zMultiplier = multiplier(rng) / 4 * ((signs & 4) ? -1 : 1) + ((signs & 4) ? -1 : 1);
    s.sky = "SKY";
    SCOPED_TRACE("multipliers " + std::to_string(s.xMultiplier) + " " +
                 std::to_string(s.yMultiplier) + " " + std::to_string(s.zMultiplier));
    const HeightGrid grid = testing::FlippedGrid(RandomImage(rng, 9, 7), 9, 7);
    std::ostringstream out;
    MapWriter map(out, "test.map", s);
    map.BeginMap();
    const SweepStats stats = SweepTerrain(map, grid, s);
    SealExactTerrain(map, grid, stats, s);
    map.EndMap();
    const std::vector<Brush> brushes = ParseMap(out.str());
    EXPECT_EQ(CheckMap(out.str()), "");
    ASSERT_EQ(brushes.size(), static_cast<size_t>(stats.brushes()) + 6);
    for (const Brush& brush : brushes) {
      for (const Face& face : brush) {
        for (const Vec& p : face.points) {
          for (const int64_t v : p) EXPECT_LE(v < 0 ? -v : v, 4095);
        }
      }
    }
  }
}

TEST(Geometry, TheLargestMapIsSound) {
  std::mt19937 rng(7);
  TerrainSettings s = testing::PlainSettings(127, 127);
  s.xMultiplier = 16909320;  // the largest that fits
  s.yMultiplier = -64;
  s.zMultiplier = 8421504;
  EXPECT_EQ(CheckMap(SweptMap(RandomImage(rng, 127, 127), s)), "");
}

TEST(Geometry, TheCheckCatchesAnInwardFace) {
  const std::string map = SweptMap("\x03\x04\x01\x02", testing::PlainSettings(2, 2));
  ASSERT_EQ(CheckMap(map), "");
  // Exchange the last two points of one face line of the lower prism.
  const std::string line = "( 64 0 0 ) ( 128 0 16 ) ( 128 0 0 ) WALL";
  std::string broken = map;
  broken.replace(broken.find(line), line.size(), "( 64 0 0 ) ( 128 0 0 ) ( 128 0 16 ) WALL");
  EXPECT_EQ(CheckMap(broken), "brush 2: face 2 looks inward");
  // Three points on one line make no plane.
  std::string flat = map;
  flat.replace(flat.find(line), line.size(), "( 64 0 0 ) ( 128 0 0 ) ( 192 0 0 ) WALL");
  EXPECT_EQ(CheckMap(flat), "brush 2: face 2 has no plane");
}

}  // namespace
}  // namespace dunemill
