// Reads written maps back and checks every brush the way the Quake II map
// compiler builds it: each face's plane from its three points, normal
// (p1 - p2) x (p3 - p2) pointing out of the brush.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mapout/terrain.h"
#include "seal/seal.h"
#include "test_support.h"

namespace dunemill {
namespace {

using Vec = std::array<int64_t, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Products of map coordinates reach 2^62 and more: use 128 bits.
__extension__ using Wide = __int128;
Wide Dot(const Vec& a, const Vec& b) {
  return Wide{a[0]} * b[0] + Wide{a[1]} * b[1] + Wide{a[2]} * b[2];
}

struct Face {
  std::array<Vec, 3> points;
  std::string surface;
};
using Brush = std::vector<Face>;

// Parses the brushes of a map; fails the test on any line out of format.
std::vector<Brush> ParseMap(const std::string& text) {
  std::vector<Brush> brushes;
  std::istringstream lines(text);
  std::string line;
  int depth = 0;
  while (std::getline(lines, line)) {
    if (line == "{") {
      if (++depth == 2) brushes.emplace_back();
      continue;
    }
    if (line == "}") {
      --depth;
      continue;
    }
    if (depth == 1) continue;  // the world entity's key lines
    std::istringstream in(line);
    Face face;
    for (Vec& p : face.points) {
      std::string open, close;
      in >> open >> p[0] >> p[1] >> p[2] >> close;
      EXPECT_TRUE(in && open == "(" && close == ")") << line;
    }
    in.get();
    std::getline(in, face.surface);
    brushes.back().push_back(face);
  }
  EXPECT_EQ(depth, 0);
  return brushes;
}

// Empty when the brush is sound, else what is wrong with it.
std::string CheckBrush(const Brush& brush) {
  std::vector<Vec> corners;
  for (const Face& f : brush) corners.insert(corners.end(), f.points.begin(), f.points.end());
  for (size_t i = 0; i < brush.size(); ++i) {
    const auto& [p1, p2, p3] = brush[i].points;
    const Vec normal = Cross(Sub(p1, p2), Sub(p3, p2));
    if (normal == Vec{0, 0, 0}) return "face " + std::to_string(i + 1) + " has no plane";
    for (const Vec& q : corners) {
      if (Dot(Sub(q, p1), normal) > 0) return "face " + std::to_string(i + 1) + " looks inward";
    }
  }
  // Behind every plane and not all in one plane: the brush holds a volume.
  for (size_t a = 1; a < corners.size(); ++a) {
    for (size_t b = a + 1; b < corners.size(); ++b) {
      const Vec n = Cross(Sub(corners[a], corners[0]), Sub(corners[b], corners[0]));
      for (size_t c = b + 1; c < corners.size(); ++c) {
        if (Dot(Sub(corners[c], corners[0]), n) != 0) return "";
      }
    }
  }
  return "encloses no volume";
}

// Every brush of the map, or the first fault found.
std::string CheckMap(const std::string& map) {
  const std::vector<Brush> brushes = ParseMap(map);
  for (size_t i = 0; i < brushes.size(); ++i) {
    const std::string fault = CheckBrush(brushes[i]);
    if (!fault.empty()) return "brush " + std::to_string(i + 1) + ": " + fault;
  }
  return "";
}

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
      EXPECT_EQ(ParseMap(map).size(), static_cast<size_t>(stats.brushes()));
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
