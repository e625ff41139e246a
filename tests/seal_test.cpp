#include "seal/seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "test_support.h"

namespace dunemill {

void PrintTo(const MapPoint& p, std::ostream* out) {
  *out << "(" << p.x << " " << p.y << " " << p.z << ")";
}
void PrintTo(const MapBox& b, std::ostream* out) {
  PrintTo(b.low, out);
  *out << "..";
  PrintTo(b.high, out);
}

namespace {

using testing::FlippedGrid;
using testing::kMapOpening;
using testing::PlainSettings;

TEST(MapWriter, WritesMapUnitFacesAsGivenAndPointEntitiesAfterTheWorld) {
  for (const int sign : {1, -1}) {
    TerrainSettings s = PlainSettings(2, 2);
    s.zMultiplier *= sign;  // mirrors the map: grid-unit faces swap, map-unit ones do not
    std::ostringstream out;
    MapWriter map(out, "test.map", s);
    map.BeginMap();
    map.OpenBrush();
    map.WriteMapFace({-5000, 0, 7}, {1, -2, 3}, {4, 5, 6}, "SKY");
    map.CloseBrush();
    map.WriteEntity({{"classname", "info_player_start"}, {"origin", "1 2 3"}});
    map.WriteEntity({{"classname", "light"}});
    map.EndMap();
    EXPECT_EQ(out.str(), std::string(kMapOpening) +
                             "{\n( -5000 0 7 ) ( 1 -2 3 ) ( 4 5 6 ) SKY\n}\n}\n"
                             "{\n\"classname\" \"info_player_start\"\n\"origin\" \"1 2 3\"\n}\n"
                             "{\n\"classname\" \"light\"\n}\n");
  }
}

// The 2 x 2 example's terrain: x 64..128, y 0..64, z 0..32.
const MapBox kTwoByTwo{{64, 0, 0}, {128, 64, 32}};

TEST(PlanSeal, BoxesAroundTheTerrainAndTheStartAboveItsMiddle) {
  const SealPlan plan = PlanSeal(kTwoByTwo, {96, 32, 24}, PlainSettings(2, 2));
  // Open air x 0..192, y -64..128, z 0..544; boxes 16 thick around it.
  const std::array<MapBox, 6> expected = {{
      {{-16, -80, -16}, {208, 144, 0}},   // floor
      {{-16, -80, 544}, {208, 144, 560}},  // ceiling
      {{-16, -80, 0}, {0, 144, 544}},      // walls
      {{192, -80, 0}, {208, 144, 544}},
      {{0, -80, 0}, {192, -64, 544}},
      {{0, 128, 0}, {192, 144, 544}},
  }};
  EXPECT_EQ(plan.boxes, expected);
  EXPECT_EQ(plan.start, (MapPoint{96, 32, 24 + kStartClearance}));
}

// Inside the box, faces included.
bool Holds(const MapBox& b, const MapPoint& p) {
  return b.low.x <= p.x && p.x <= b.high.x && b.low.y <= p.y && p.y <= b.high.y &&
         b.low.z <= p.z && p.z <= b.high.z;
}
// Strictly inside.
bool HoldsInside(const MapBox& b, const MapPoint& p) {
  return b.low.x < p.x && p.x < b.high.x && b.low.y < p.y && p.y < b.high.y && b.low.z < p.z &&
         p.z < b.high.z;
}

// The six boxes close the air around the terrain without gaps and leave the
// air itself open, for terrain boxes of any size and position.
TEST(PlanSeal, TheBoxesCloseTheAirAroundAnyTerrain) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int64_t> corner(-2000, 2000);
  for (int i = 0; i < 50; ++i) {
    int64_t v[6];
    for (int64_t& c : v) c = corner(rng);
    const MapBox terrain{{std::min(v[0], v[1]), std::min(v[2], v[3]), std::min(v[4], v[5])},
                         {std::max(v[0], v[1]), std::max(v[2], v[3]), std::max(v[4], v[5])}};
    const MapPoint middle{(terrain.low.x + terrain.high.x) / 2,
                          (terrain.low.y + terrain.high.y) / 2, terrain.high.z};
    const SealPlan plan = PlanSeal(terrain, middle, PlainSettings(2, 2));
    const MapBox air{{terrain.low.x - kSealMargin, terrain.low.y - kSealMargin, terrain.low.z},
                     {terrain.high.x + kSealMargin, terrain.high.y + kSealMargin,
                      terrain.high.z + kSealCeilingGap}};
    const int64_t h = kSealThickness / 2;
    std::vector<int64_t> xs = {air.low.x - h, air.low.x, air.low.x + 1, terrain.low.x,
                               air.high.x - 1, air.high.x, air.high.x + h};
    std::vector<int64_t> ys = {air.low.y - h, air.low.y, air.low.y + 1, terrain.high.y,
                               air.high.y - 1, air.high.y, air.high.y + h};
    std::vector<int64_t> zs = {air.low.z - h, air.low.z, air.low.z + 1, terrain.high.z,
                               air.high.z - 1, air.high.z, air.high.z + h};
    for (const int64_t x : xs) {
      for (const int64_t y : ys) {
        for (const int64_t z : zs) {
          const MapPoint p{x, y, z};
          int holders = 0, inside = 0;
          for (const MapBox& b : plan.boxes) holders += Holds(b, p), inside += HoldsInside(b, p);
          SCOPED_TRACE(::testing::PrintToString(p) + " around " + ::testing::PrintToString(terrain));
          if (HoldsInside(air, p)) {
            EXPECT_EQ(holders, 0);
          } else {
            EXPECT_GE(holders, 1);
            EXPECT_LE(inside, 1);  // no two boxes overlap
          }
        }
      }
    }
    EXPECT_TRUE(HoldsInside(air, plan.start));
    EXPECT_LT(plan.start.z + 32, air.high.z);  // the player's head below the ceiling
  }
}

TEST(PlanSeal, AHullOutsideTheWorldNamesWhatToLower) {
  struct Case {
    MapBox terrain;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{64, 0, 0}, {4016, 64, 32}},
       "test.map: sky: the sealed level runs x -16..4096 (the terrain and the hull around it), "
       "past the Quake II world of -4095..4095; lower xmultiplier or pixelwidth"},
      {{{64, -4020, 0}, {128, 64, 32}}, "y -4100..144"},
      {{{64, 0, 0}, {128, 64, 3600}}, "z -16..4128"},
      {{{64, 0, -4081}, {128, 64, 32}}, "z -4097..560"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      PlanSeal(c.terrain, {c.terrain.low.x, c.terrain.low.y, 0}, PlainSettings(2, 2));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // One unit less and the hull just fits.
  EXPECT_NO_THROW(PlanSeal({{64, 0, 0}, {4015, 64, 32}}, {64, 0, 0}, PlainSettings(2, 2)));
}

// The origin of the player start in a sealed map.
MapPoint StartOf(const std::string& map) {
  const std::string key = "\"origin\" \"";
  std::istringstream in(map.substr(map.find(key) + key.size()));
  MapPoint p{};
  in >> p.x >> p.y >> p.z;
  return p;
}

// The sealed map of `image`, exact or, with maxbrushes: or maxerror:, fitted.
std::string SealedMap(const std::string& image, const TerrainSettings& settings) {
  const HeightGrid grid = FlippedGrid(image, settings.width, settings.height);
  std::ostringstream out;
  MapWriter map(out, "test.map", settings);
  map.BeginMap();
  if (settings.fitMode()) {
    const FitPlan plan = PlanFitTerrain(grid, settings, "test.cfg");
    SealFitTerrain(map, plan, WriteFitTerrain(map, settings, plan), settings);
  } else {
    SealExactTerrain(map, grid, SweepTerrain(map, grid, settings), settings);
  }
  map.EndMap();
  return out.str();
}

// A plateau of 10 with a 3 x 3 pit in the middle (the terrain spans x
// 64..448, y 0..384, its middle 256 192 over the pit): the start stands over
// the nearest ground, a corner at the pit's rim two cells from the middle.
TEST(SealTerrain, StartsOverGroundWhenTheMiddleIsAHole) {
  std::string image(49, '\x0a');
  for (const int row : {2, 3, 4}) image.replace(static_cast<size_t>(row * 7 + 2), 3, 3, '\0');
  TerrainSettings s = PlainSettings(7, 7);
  s.sky = "SKY";
  // The first of the four corners at that distance in the sweep's order.
  EXPECT_EQ(StartOf(SealedMap(image, s)), (MapPoint{256, 64, 10 * 8 + kStartClearance}));
  s.maxError = 0;
  const MapPoint fitted = StartOf(SealedMap(image, s));
  const std::vector<MapPoint> rim = {
      {256, 64, 144}, {128, 192, 144}, {384, 192, 144}, {256, 320, 144}};
  EXPECT_NE(std::find(rim.begin(), rim.end(), fitted), rim.end())
      << ::testing::PrintToString(fitted);
}

// A spike in the middle of a plateau (the terrain spans x 64..320, y 0..256): the start stands clear above it, and
// upside down (a negative z multiplier) above the flat side at z = 0.
TEST(SealExactTerrain, StartsClearAboveTheGroundInTheMiddle) {
  std::string image(25, '\x0a');
  image[12] = '\xc8';  // 200, the middle sample
  TerrainSettings s = PlainSettings(5, 5);
  s.sky = "SKY";
  EXPECT_EQ(StartOf(SealedMap(image, s)), (MapPoint{192, 128, 200 * 8 + kStartClearance}));
  s.zMultiplier = -8;
  EXPECT_EQ(StartOf(SealedMap(image, s)), (MapPoint{192, 128, kStartClearance}));
  // The rest of the plateau is lower: away from the spike the start is lower too.
  s.zMultiplier = 8;
  image[12] = '\x0a';
  EXPECT_EQ(StartOf(SealedMap(image, s)).z, 10 * 8 + kStartClearance);
}

TEST(SealExactTerrain, WritesTheBoxesAfterTheTerrainAndTheStartLast) {
  TerrainSettings s = PlainSettings(2, 2);
  s.sky = "SKY";
  const std::string map = SealedMap("\x03\x04\x01\x02", s);
  const std::string terrain = std::string(kMapOpening) + testing::kUpperPrism +
                              testing::kLowerPrism + testing::kHintBox;
  ASSERT_EQ(map.rfind(terrain, 0), 0u);
  const std::string floor =
      "{\n"
      "( 208 144 -16 ) ( 208 144 0 ) ( -16 144 -16 ) SKY\n"
      "( 208 144 -16 ) ( 208 -80 -16 ) ( 208 -80 0 ) SKY\n"
      "( -16 -80 -16 ) ( -16 144 -16 ) ( -16 144 0 ) SKY\n"
      "( 208 -80 -16 ) ( -16 -80 -16 ) ( -16 -80 0 ) SKY\n"
      "( 208 144 -16 ) ( -16 144 -16 ) ( 208 -80 -16 ) SKY\n"
      "( 208 144 0 ) ( 208 -80 0 ) ( -16 144 0 ) SKY\n"
      "}\n";
  EXPECT_EQ(map.substr(terrain.size(), floor.size()), floor);
  const std::string end = "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"96 32 96\"\n}\n";
  EXPECT_EQ(map.substr(map.size() - end.size()), end);
  size_t brushes = 0;
  for (size_t at = 0; (at = map.find("\n{\n(", at)) != std::string::npos; ++at) ++brushes;
  EXPECT_EQ(brushes, 3u + 6u);
}

TEST(SealExactTerrain, NoBrushNoLevel) {
  TerrainSettings s = PlainSettings(2, 2);
  s.sky = "SKY";
  EXPECT_THROW(SealedMap(std::string(4, '\0'), s), Error);
}

}  // namespace
}  // namespace dunemill
