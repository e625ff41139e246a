/*
 * Sweeps tiny height images into map text and compares brushes, counts and bounds with hand-worked
 * values. Images are byte strings with the top row first; the grid is flipped, so cell (1, 0)
 * takes its corners from columns 0 and 1 of the bottom two rows. A byte of 0 is a hole, and with
 * the plain settings a height of 9 is written as 72. Tests of the whole sweep go through one
 * helper, while the surface choice and the hint box are also called directly, without a sweep.
 */
#include "mapout/terrain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace dunemill {
namespace {

using testing::FlippedGrid;
using testing::kMapOpening;
using testing::kHintBox;
using testing::kLowerPrism;
using testing::kUpperPrism;
using testing::PlainSettings;

struct Swept {
  std::string map;
  SweepStats stats;
};

// The order matters: BeginMap writes the opening that the expected strings start with, the sweep
// adds the brushes, and EndMap writes the last brace. The text is therefore copied out of the
// stream only after EndMap.
Swept Sweep(const std::string& image, const TerrainSettings& settings) {
  const HeightGrid grid = FlippedGrid(image, settings.width, settings.height);
  std::ostringstream out;
  MapWriter map(out, "test.map", settings);
  map.BeginMap();
  const SweepStats stats = SweepTerrain(map, grid, settings);
  map.EndMap();
  return {out.str(), stats};
}

TEST(SweepTerrain, WritesTheTwoByTwoExample) {
  const Swept s = Sweep("\x03\x04\x01\x02", PlainSettings(2, 2));
  EXPECT_EQ(s.map, std::string(kMapOpening) + kUpperPrism + kLowerPrism + kHintBox + "}\n");
  EXPECT_EQ(s.stats.prisms, 2);
  EXPECT_EQ(s.stats.hintBoxes, 1);
  // Two prisms of five faces and one box of six: 2 * 5 + 6 = 16.
  EXPECT_EQ(s.stats.faces(), 16);
  // Bounds are in grid steps, not map units: the top is 4, the highest corner, where the map text
  // has 4 * 8 = 32.
  EXPECT_EQ(std::vector<int32_t>({s.stats.x0, s.stats.x1, s.stats.y0, s.stats.y1, s.stats.z0,
                                  s.stats.z1}),
            std::vector<int32_t>({1, 2, 0, 1, 0, 4}));
}

TEST(SweepTerrain, SteepTopsTakeTheWallText) {
  TerrainSettings settings = PlainSettings(2, 2);
  settings.tolerance = 2;
  const Swept s = Sweep("\x03\x09\x01\x02", settings);
  // Tolerance 2 allows a squared steepness of 4. The lower top has 1 + 4 = 5 and the upper 36 + 49
  // = 85, so both become wall.
  EXPECT_EQ(s.map.find("GROUND"), std::string::npos);
  // The hint box reaches the highest corner, 9, on all six faces.
  const std::string hint = s.map.substr(s.map.rfind("{\n"));
  // Two characters for the brace and its newline, then 43 for the first face. The last opening
  // brace in the map belongs to the hint box because a cell's box follows its prisms.
  EXPECT_EQ(hint.substr(0, 2 + 43), "{\n( 128 64 0 ) ( 128 64 72 ) ( 64 64 0 ) HINT");
  EXPECT_NE(hint.find("( 128 64 72 ) ( 128 0 72 ) ( 64 64 72 ) HINT\n}\n}\n"), std::string::npos);
}

// A cell's brushes by which of its corners are holes: the upper prism needs
// h10, h01, h11; the lower h10, h01, h00; the hint box all four.
TEST(SweepTerrain, HolesRemoveTheBrushesThatStandOnThem) {
  struct Case {
    const char* image;  // top row h01 h11, bottom row h00 h10
    std::string brushes;
  };
  // h10 and h01 are the ends of the diagonal both prisms share, so a hole at either empties the
  // cell. A hole at h00 or h11 costs one prism, and holes at both cost the two.
  const std::vector<Case> cases = {
      {"\x03\x04\x01\x02", std::string(kUpperPrism) + kLowerPrism + kHintBox},
      {"\x03\x04\x00\x02", kUpperPrism},
      {"\x03\x00\x01\x02", kLowerPrism},
      {"\x00\x04\x01\x02", ""},
      {"\x03\x04\x01\x00", ""},
      {"\x03\x00\x00\x02", ""},
  };
  for (const Case& c : cases) {
    // The length is given because a zero byte, here a hole, would otherwise end the string early.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.image, 4)));
    const Swept s = Sweep(std::string(c.image, 4), PlainSettings(2, 2));
    EXPECT_EQ(s.map, std::string(kMapOpening) + c.brushes + "}\n");
  }
}

TEST(SweepTerrain, BuildsOnlyOnCellsBelowTheTopRow) {
  struct Case {
    int width, height;
    int64_t prisms;
  };
  // Without holes the count is 2 * (width - 1) * (height - 1), so 4 x 3 gives 2 * 3 * 2 = 12, and
  // a single row or column gives none.
  for (const Case& c : {Case{1, 1, 0}, {1, 5, 0}, {5, 1, 0}, {2, 2, 2}, {3, 2, 4}, {4, 3, 12},
                        {127, 127, 2 * 126 * 126}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Swept s = Sweep(std::string(static_cast<size_t>(c.width * c.height), '\x07'),
                          PlainSettings(c.width, c.height));
    EXPECT_EQ(s.stats.prisms, c.prisms);
    EXPECT_EQ(s.stats.hintBoxes, c.prisms / 2);
    if (c.prisms > 0) {
      // Cell columns run from 1 to width - 1 and each spans one step to the right, so x ends at
      // width; rows start at 0, so y ends at height - 1.
      EXPECT_EQ(std::vector<int32_t>({s.stats.x0, s.stats.x1, s.stats.y0, s.stats.y1}),
                std::vector<int32_t>({1, c.width, 0, c.height - 1}));
    } else {
      EXPECT_EQ(s.map, std::string(kMapOpening) + "}\n");
    }
  }
}

TEST(SweepTerrain, MeasuresWhatItWrote) {
  // Grid rows from the top: 5 5 9 / 0 5 5 / 5 5 5. The hole keeps cell (1, 0)
  // empty and leaves cell (1, 1) its upper prism only.
  const std::string image("\x05\x05\x09\x00\x05\x05\x05\x05\x05", 9);
  const Swept s = Sweep(image, PlainSettings(3, 3));
  // Cells (2, 0) and (2, 1) are whole and give two prisms and a hint box each; cell (1, 1) adds
  // its upper prism, making five.
  EXPECT_EQ(s.stats.prisms, 5);
  EXPECT_EQ(s.stats.hintBoxes, 2);
  EXPECT_EQ(std::vector<int32_t>({s.stats.x0, s.stats.x1, s.stats.y0, s.stats.y1, s.stats.z0,
                                  s.stats.z1}),
            std::vector<int32_t>({1, 3, 0, 2, 0, 9}));
}

TEST(SweepTerrain, WritesCellsRowByRowUpperFirst) {
  // Two cells in each of two rows, each cell with its own heights.
  const Swept s = Sweep("\x01\x02\x03\x04\x05\x06\x07\x08\x09", PlainSettings(3, 3));
  std::vector<std::string> firstFaces;
  std::istringstream lines(s.map);
  std::string line, previous;
  while (std::getline(lines, line)) {
    // The entity opens with a brace too, so its classname line is skipped to leave just the first
    // face of each brush.
    if (previous == "{" && line != "\"classname\"    \"worldspawn\"") firstFaces.push_back(line);
    previous = line;
  }
  // Cells (1,0), (2,0), (1,1), (2,1), each: upper prism, lower prism, hint box.
  const std::vector<std::string> expected = {
      "( 128 64 0 ) ( 128 64 40 ) ( 64 64 0 ) WALL", "( 64 0 0 ) ( 64 64 0 ) ( 64 0 56 ) WALL",
      "( 128 64 0 ) ( 128 64 64 ) ( 64 64 0 ) HINT", "( 192 64 0 ) ( 192 64 48 ) ( 128 64 0 ) WALL",
      "( 128 0 0 ) ( 128 64 0 ) ( 128 0 64 ) WALL", "( 192 64 0 ) ( 192 64 72 ) ( 128 64 0 ) HINT",
      "( 128 128 0 ) ( 128 128 16 ) ( 64 128 0 ) WALL", "( 64 64 0 ) ( 64 128 0 ) ( 64 64 32 ) WALL",
      "( 128 128 0 ) ( 128 128 40 ) ( 64 128 0 ) HINT", "( 192 128 0 ) ( 192 128 24 ) ( 128 128 0 ) WALL",
      "( 128 64 0 ) ( 128 128 0 ) ( 128 64 40 ) WALL", "( 192 128 0 ) ( 192 128 48 ) ( 128 128 0 ) HINT",
  };
  EXPECT_EQ(firstFaces, expected);
}

TEST(ChooseSurface, ComparesSteepnessWithToleranceSquared) {
  // Corners h00 = 1, h10 = 2, h01 = 3, h11 = 9: lower top steepness 5,
  // upper top 36 + 49 = 85, sides 200.
  const HeightGrid grid = FlippedGrid("\x03\x09\x01\x02", 2, 2);
  struct Case {
    int32_t tolerance;
    const char* lowerTop;
    const char* upperTop;
    const char* side;
  };
  const char* const G = "GROUND";
  const char* const W = "WALL";
  // Tolerances sit on both sides of each limit: 9 squared is 81, below 85, and 10 squared is 100;
  // 14 squared is 196, below 200, and 15 squared is 225. The sign drops out in squaring. 50000
  // squared is 2500000000, too large for 32 bits, so the comparison needs a wider type.
  for (const Case& c : {Case{0, W, W, W}, {2, W, W, W}, {3, G, W, W}, {9, G, W, W},
                        {10, G, G, W}, {14, G, G, W}, {15, G, G, G}, {-15, G, G, G},
                        {-14, G, G, W}, {50000, G, G, G}, {2147483647, G, G, G},
                        {-2147483647 - 1, G, G, G}}) {
    SCOPED_TRACE(c.tolerance);
    TerrainSettings s = PlainSettings(2, 2);
    s.tolerance = c.tolerance;
    EXPECT_EQ(ChooseSurface(grid, s, 1, 0, SurfaceKind::kLowerTop), c.lowerTop);
    EXPECT_EQ(ChooseSurface(grid, s, 1, 0, SurfaceKind::kUpperTop), c.upperTop);
    EXPECT_EQ(ChooseSurface(grid, s, 1, 0, SurfaceKind::kSide), c.side);
  }
  // A flat cell is ground for every tolerance, 0 included.
  const HeightGrid flat = FlippedGrid("\x05\x05\x05\x05", 2, 2);
  TerrainSettings s = PlainSettings(2, 2);
  // Zero steepness against zero tolerance shows that the limit itself counts as ground.
  s.tolerance = 0;
  EXPECT_EQ(ChooseSurface(flat, s, 1, 0, SurfaceKind::kLowerTop), "GROUND");
  EXPECT_EQ(ChooseSurface(flat, s, 1, 0, SurfaceKind::kUpperTop), "GROUND");
}

TEST(WriteHintBox, OnlyTheHintTextWhateverTheTolerance) {
  TerrainSettings settings = PlainSettings(2, 2);
  settings.tolerance = 1000;
  const HeightGrid grid = FlippedGrid("\x03\x04\x01\x02", 2, 2);
  std::ostringstream out;
  MapWriter map(out, "test.map", settings);
  // Called without BeginMap, so the output starts at the brush and ends with the brace from
  // EndMap.
  WriteHintBox(map, grid, settings, 1, 0);
  map.EndMap();
  EXPECT_EQ(out.str(), std::string(kHintBox) + "}\n");
}

// The first broken prism in the order the sweep writes them, and the
// multipliers the warning offers, each found the least change that mends.
TEST(SweepTerrain, FindsTheFirstFaceTheCompilersBreakOn) {
  TerrainSettings settings = PlainSettings(3, 2);
  settings.xMultiplier = settings.yMultiplier = settings.zMultiplier = 8;
  // Grid row 0 is the image's bottom row: its cell (2, 0) has the cliff.
  const std::string cliff = {1, 1, 1, 1, 1, static_cast<char>(255)};
  // Cell (1, 0) is flat and passes. In cell (2, 0) the 255 is h10, a corner of both prisms, and
  // the upper one is reported because it is written first. Its top falls 254 steps of 8 over 8
  // units, 254 : 1.
  const Swept s = Sweep(cliff, settings);
  ASSERT_TRUE(s.stats.brokenFace.has_value());
  const BrokenFace& face = *s.stats.brokenFace;
  EXPECT_EQ(face.column, 2);
  EXPECT_EQ(face.row, 0);
  EXPECT_TRUE(face.upper);
  EXPECT_EQ(face.snap, FaceSnap::kSteepTop);
  EXPECT_EQ(face.zMultiplier, 7);  // 254 * 7 / 8 = 222.25 : 1
  EXPECT_EQ(face.scale, 2);
  // A negative multiplier is just as steep, and the one offered keeps its sign.
  settings.zMultiplier = -8;
  EXPECT_EQ(Sweep(cliff, settings).stats.brokenFace->zMultiplier, -7);

  // Feeding the offered 7 back in must leave no broken face.
  settings.zMultiplier = 7;
  EXPECT_FALSE(Sweep(cliff, settings).stats.brokenFace.has_value());

  TerrainSettings stretched = PlainSettings(3, 2);
  // Cells of 1000 by 2 are stretched 500 : 1, so even level ground breaks; the sign of the long
  // side plays no part.
  stretched.xMultiplier = -1000;
  stretched.yMultiplier = 2;
  const std::optional<BrokenFace> flat =
      Sweep(std::string(6, '\x0a'), stretched).stats.brokenFace;
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->snap, FaceSnap::kStretchedCell);
  EXPECT_EQ(flat->zMultiplier, 0);  // the height does not matter
  EXPECT_FALSE(flat->shortIsX);
  EXPECT_EQ(flat->shortMultiplier, 5);  // 1000 / 5 = 200 : 1; 1000 / 4 = 250 : 1
}

}  // namespace
}  // namespace dunemill
