// Maps just under and just over each limit of the compilers: the program
// warns exactly when the compiler then refuses the map (or crashes on it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "compiler_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::Compile;
using testing::CompileResult;
using testing::Compiler;
using testing::Converted;
using testing::Convert;
using testing::Level;
using testing::TempDir;

struct LimitCase {
  const char* name;
  Compiler compiler;
  const char* target;  // the compiler: key
  int side;            // a full side x side image
  bool flat;           // all one height: fewer bevels, so brushes run out first
  bool over;           // past the limit
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

// Full images, no hole: rolling, or flat at height 20.
std::string FullImage(int side, bool flat) {
  std::string image;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      image += static_cast<char>(flat ? 20 : (x * 7 + y * 13) % 50 + 10);
    }
  }
  return image;
}

class AtTheLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AtTheLimit, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  const LimitCase& c = GetParam();
  TempDir dir;
  Level level;
  level.width = level.height = c.side;
  level.image = FullImage(c.side, c.flat);
  level.extraKeys = std::string("compiler:\n") + c.target + "\n";
  const Converted converted = Convert(dir.path().string(), "limit", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  const bool warned =
      std::regex_search(converted.err, std::regex("warning: [^\n]*(sides|brushes)"));
  const CompileResult result = Compile(c.compiler, converted.map);
  EXPECT_EQ(warned, c.over) << converted.err;
  EXPECT_EQ(result.accepted(), !c.over) << converted.err << result.log.substr(0, 2000);
  if (c.compiler != Compiler::kOriginal) return;
  if (c.over) {
    EXPECT_EQ(result.status, 139);  // qbsp3 overruns its side array and crashes
  } else {
    EXPECT_EQ(result.totalSides, converted.sides) << result.log.substr(0, 2000);
  }
}

// Measured on these images: id's qbsp3 compiles 44 x 44 (48,074 sides) and
// crashes on 45 x 45; the maintained compiler, which adds more edge bevels
// (51,904 sides at 44 x 44), takes 49 x 49 (64,682 sides) and refuses 50 x 50,
// and runs out of brushes between 53 x 53 and 54 x 54 flat (8,112 and 8,427).
INSTANTIATE_TEST_SUITE_P(
    , AtTheLimit,
    ::testing::Values(
        LimitCase{"OriginalSidesUnder", Compiler::kOriginal, "original", 44, false, false},
        LimitCase{"OriginalSidesOver", Compiler::kOriginal, "original", 45, false, true},
        LimitCase{"StandardSidesUnder", Compiler::kQ2tool, "standard", 49, false, false},
        LimitCase{"StandardSidesOver", Compiler::kQ2tool, "standard", 50, false, true},
        LimitCase{"StandardBrushesUnder", Compiler::kQ2tool, "standard", 53, true, false},
        LimitCase{"StandardBrushesOver", Compiler::kQ2tool, "standard", 54, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

struct FaceCase {
  const char* name;
  int side;  // a side x side image
  std::vector<int> samples;  // top row first; empty for a cliff, below
  int low, high;             // a cliff: the left half at low, the right at high
  int x, y, z;               // multipliers
  bool broken;
};

void PrintTo(const FaceCase& c, std::ostream* out) { *out << c.name; }

class FaceSnap : public ::testing::TestWithParam<FaceCase> {};

// The warning names a cell, and a map has it exactly when both compilers
// break on it; the first fix the warning offers then compiles.
TEST_P(FaceSnap, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  const FaceCase& c = GetParam();
  TempDir dir;
  Level level;
  level.width = level.height = c.side;
  for (int r = 0; r < c.side; ++r) {
    for (int k = 0; k < c.side; ++k) {
      const int value = c.samples.empty() ? (k < c.side / 2 ? c.low : c.high)
                                          : c.samples[static_cast<size_t>(r * c.side + k)];
      level.image += static_cast<char>(value);
    }
  }
  level.xMultiplier = c.x;
  level.yMultiplier = c.y;
  level.zMultiplier = c.z;
  const Converted converted = Convert(dir.path().string(), "face", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  std::smatch fix;
  const bool warned = std::regex_search(
      converted.err, fix, std::regex("warning: the cell at image columns [^\n]*; use (\\w+) (\\d+)"));
  EXPECT_EQ(warned, c.broken) << converted.err;
  for (const Compiler compiler : {Compiler::kOriginal, Compiler::kQ2tool}) {
    const CompileResult result = Compile(compiler, converted.map);
    EXPECT_EQ(result.accepted(), !c.broken)
        << CompilerName(compiler) << '\n' << converted.err << result.log.substr(0, 2000);
  }
  if (!warned) return;
  if (fix[1] == "xmultiplier") level.xMultiplier = std::stoi(fix[2]);
  if (fix[1] == "ymultiplier") level.yMultiplier = std::stoi(fix[2]);
  if (fix[1] == "zmultiplier") level.zMultiplier = std::stoi(fix[2]);
  const Converted mended = Convert(dir.path().string(), "mended", level);
  ASSERT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(mended.err.find("warning"), std::string::npos) << mended.err;
  for (const Compiler compiler : {Compiler::kOriginal, Compiler::kQ2tool}) {
    EXPECT_TRUE(Compile(compiler, mended.map).accepted()) << CompilerName(compiler);
  }
}

// Measured with both compilers: an x cliff compiles up to 223:1 and breaks
// from 224:1 whatever the cell size; one corner raised on the slanted side
// gives two such tops, one raised at the right angle a top of 224:1 along
// both axes, which stays whole up to 254:1 and more; a rise along y of 1:1
// lets the x rise reach 316:1 (and breaks at 318:1); cells 223 times longer
// one way than the other compile, 224 times break.
INSTANTIATE_TEST_SUITE_P(
    , FaceSnap,
    ::testing::Values(
        FaceCase{"Cliff220", 8, {}, 10, 220, 16, 16, 16, false},
        FaceCase{"Cliff232", 8, {}, 10, 233, 16, 16, 16, false},
        FaceCase{"Cliff234", 8, {}, 10, 234, 16, 16, 16, true},
        FaceCase{"Cliff240", 8, {}, 10, 240, 16, 16, 16, true},
        FaceCase{"CliffSmallCells", 8, {}, 10, 234, 4, 4, 4, true},
        FaceCase{"CliffHalfZ", 8, {}, 10, 121, 8, 8, 16, false},
        FaceCase{"OneCornerOnTheDiagonal", 2, {1, 1, 1, 255}, 0, 0, 8, 8, 8, true},
        FaceCase{"OneCornerJustUnder", 2, {224, 1, 1, 1}, 0, 0, 8, 8, 8, false},
        FaceCase{"OneCornerAtTheRightAngle", 2, {1, 255, 1, 1}, 0, 0, 8, 8, 8, false},
        FaceCase{"CliffOnASlope", 4, {10, 10, 168, 168, 11, 11, 169, 169, 12, 12, 170, 170,
                                      13, 13, 171, 171}, 0, 0, 8, 16, 16, false},
        FaceCase{"CliffOnASlopeOver", 4, {10, 10, 169, 169, 11, 11, 170, 170, 12, 12, 171, 171,
                                          13, 13, 172, 172}, 0, 0, 8, 16, 16, true},
        FaceCase{"StretchedInX", 3, {}, 10, 10, 223, 1, 1, false},
        FaceCase{"StretchedInXOver", 3, {}, 10, 10, 224, 1, 1, true},
        FaceCase{"StretchedInY", 3, {}, 10, 10, 1, 223, 1, false},
        FaceCase{"StretchedInYOver", 3, {}, 10, 10, 1, 224, 1, true}),
    [](const auto& p) { return std::string(p.param.name); });

// q2tool works the normals out in single precision: a cliff 0.06 % short of
// the snap (8 x 8 at 17/17/19 rising from 10 to 210, 223.53:1) compiles with
// qbsp3 and breaks q2tool, so its targets hold faces 1 % further off.
TEST(FaceSnapSingle, TheTargetsCompilerDecides) {
  DUNEMILL_NEED_COMPILERS();
  for (const auto& [target, compiler] :
       {std::pair{"original", Compiler::kOriginal}, std::pair{"standard", Compiler::kQ2tool}}) {
    SCOPED_TRACE(target);
    TempDir dir;
    Level level;
    level.width = level.height = 8;
    for (int k = 0; k < 64; ++k) level.image += static_cast<char>(k % 8 < 4 ? 10 : 210);
    level.xMultiplier = level.yMultiplier = 17;
    level.zMultiplier = 19;
    level.extraKeys = std::string("compiler:\n") + target + "\n";
    const Converted converted = Convert(dir.path().string(), "face", level);
    ASSERT_EQ(converted.status, 0) << converted.err;
    const bool single = compiler == Compiler::kQ2tool;
    EXPECT_EQ(converted.err.find("steeper than 222.4:1") != std::string::npos, single)
        << converted.err;
    const CompileResult result = Compile(compiler, converted.map);
    EXPECT_EQ(result.accepted(), !single) << testing::Describe(result);
  }
}

// Fit mode keeps the face at a cliff at the steepest shape that compiles,
// says what that costs, and its map compiles.
TEST(FaceSnapFit, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  struct Case {
    int high;
    bool broken;
  };
  for (const Case c : {Case{220, false}, Case{240, true}}) {
    TempDir dir;
    Level level;
    level.width = level.height = 8;
    for (int i = 0; i < 64; ++i) level.image += static_cast<char>(i % 8 < 4 ? 10 : c.high);
    level.xMultiplier = level.yMultiplier = level.zMultiplier = 16;
    level.extraKeys = "maxbrushes:\n60\n";
    const Converted converted = Convert(dir.path().string(), "fit", level);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
    EXPECT_EQ(std::regex_search(converted.err,
                                std::regex("note: the largest error, [0-9.]+ height steps, is at "
                                           "a cliff: every closer shape there has a face steeper")),
              c.broken)
        << converted.err;
    EXPECT_EQ(converted.err.find("brushes used: every triangle left is held at a cliff") !=
                  std::string::npos,
              c.broken)
        << converted.err;
    for (const Compiler compiler : {Compiler::kOriginal, Compiler::kQ2tool}) {
      EXPECT_TRUE(Compile(compiler, converted.map).accepted())
          << CompilerName(compiler) << ' ' << c.high;
    }
  }
}

// The number before `noun` in the summary's line of compiler counts, or -1.
int64_t CompilerCount(const std::string& err, const std::string& noun) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex("compiler counts near their limits \\([^)]*\\): ([^\n]*)"))) {
    return -1;
  }
  const std::string line = m[1].str();
  std::smatch count;
  if (!std::regex_search(line, count, std::regex("(\\d+) of \\d+ " + noun))) return -1;
  return std::stoll(count[1].str());
}

// The count of a lump as bspinfo3 lists it, or -1.
int64_t LumpCount(const std::string& bsp, const std::string& lump) {
  const testing::Shell info = testing::RunShell(
      testing::Quoted(std::string(DUNEMILL_Q2TOOLS_BUILD) + "/bin/bspinfo3") + " " +
      testing::Quoted(bsp));
  std::smatch m;
  if (!std::regex_search(info.output, m, std::regex("(\\d+) " + lump + " "))) return -1;
  return std::stoll(m[1].str());
}

struct PlaneCase {
  const char* name;
  const char* config;  // a bundled example, set to compiler: standard
  int maxBrushes;
  bool lowered;        // the first fit passes a limit of q2tool's and fit mode lowers its budget
};

void PrintTo(const PlaneCase& c, std::ostream* out) { *out << c.name; }

class PlaneBudget : public ::testing::TestWithParam<PlaneCase> {};

// In fit mode almost every face has a plane of its own: for compiler:
// standard the fit is held to what q2tool's plane table and side limit take,
// and the map compiles. A sealed map runs the compiler through to its .bsp,
// whose planes and sides the summary gives exactly.
TEST_P(PlaneBudget, FitModeStaysWithinQ2toolsPlanes) {
  DUNEMILL_NEED_COMPILERS();
  const PlaneCase& c = GetParam();
  TempDir dir;
  const Converted converted = testing::ConvertExample(
      dir.path().string(), c.config, "mountains.raw", [&](std::string& text) {
        const std::regex budget("maxbrushes:\n\\d+\n");
        text = std::regex_replace(text, budget,
                                  "maxbrushes:\n" + std::to_string(c.maxBrushes) +
                                      "\ncompiler:\nstandard\n");
      });
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
  EXPECT_EQ(converted.err.find("note: the fit was held to") != std::string::npos, c.lowered)
      << converted.err;
  const int64_t planes = CompilerCount(converted.err, "planes");
  const int64_t sides = CompilerCount(converted.err, "sides");
  ASSERT_GT(planes, 0) << converted.err;
  EXPECT_LE(planes, 65536);
  const CompileResult result = Compile(Compiler::kQ2tool, converted.map);
  EXPECT_TRUE(result.accepted()) << testing::Describe(result);
  EXPECT_EQ(result.log.find("MAX_MAP_PLANES"), std::string::npos);
  if (result.bspWritten) {
    const std::string bsp = std::regex_replace(converted.map, std::regex("\\.map$"), ".bsp");
    EXPECT_EQ(LumpCount(bsp, "planes"), planes);
    EXPECT_EQ(LumpCount(bsp, "brushsides"), sides);
  }
}

// Measured: mountains.cfg for compiler: standard at 4,000 brushes takes
// 63,520 of q2tool's planes; at 4,200 and 8,192 the first fit takes 65,802
// and 77,710, which q2tool refuses (MAX_MAP_PLANES).
INSTANTIATE_TEST_SUITE_P(
    , PlaneBudget,
    ::testing::Values(PlaneCase{"Under", "mountains.cfg", 4000, false},
                      PlaneCase{"JustOver", "mountains.cfg", 4250, true},
                      PlaneCase{"FarOver", "mountains.cfg", 8192, true},
                      PlaneCase{"SealedFarOver", "sealed_mountains.cfg", 8192, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The bytes of the visibility lump as bspinfo3 lists it, or -1.
int64_t VisibilityLump(const std::string& bsp) {
  const testing::Shell info = testing::RunShell(
      testing::Quoted(std::string(DUNEMILL_Q2TOOLS_BUILD) + "/bin/bspinfo3") + " " +
      testing::Quoted(bsp));
  std::smatch m;
  if (!std::regex_search(info.output, m, std::regex("visdata +(\\d+)"))) return -1;
  return std::stoll(m[1].str());
}

// Rolling relief of a few long waves, 1..255, the same for every run.
std::string Relief(int width, int height) {
  std::string image;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = 120 + 50 * std::sin(0.11 * x + 0.07 * y) + 30 * std::sin(0.05 * x - 0.13 * y + 1) +
                       20 * std::sin(0.23 * x + 0.19 * y + 2);
      image += static_cast<char>(std::clamp(static_cast<int>(v), 1, 255));
    }
  }
  return image;
}

struct SealedCase {
  const char* name;
  int side;          // a side x side image, 64 units a cell (32 in fit mode)
  int maxBrushes;    // fit mode; 0 for the exact terrain
  const char* contents;
  const char* warning;  // what the warning names, or nullptr for none
  bool fails;        // the visibility data is past 1 MiB
};

void PrintTo(const SealedCase& c, std::ostream* out) { *out << c.name; }

class SealedVisibility : public ::testing::TestWithParam<SealedCase> {};

// A sealed level's visibility data is a row a cluster as wide as the
// clusters: each hint box of the exact terrain makes two or three, and a
// fitted prism without the detail contents about two. Past 1 MiB the
// program warns, qvis3 stops and q2tool writes a lump the game refuses;
// below, both compile it through visibility and the game loads it.
TEST_P(SealedVisibility, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  const SealedCase& c = GetParam();
  TempDir dir;
  Level level;
  level.width = level.height = c.side;
  level.image = Relief(c.side, c.side);
  level.contents = c.contents;
  level.extraKeys = "compiler:\nstandard\nsky:\ne1u1/sky1 0 0 0 1 1 0 4 0\n";
  if (c.maxBrushes > 0) {
    level.xMultiplier = level.yMultiplier = 32;
    level.extraKeys += "maxbrushes:\n" + std::to_string(c.maxBrushes) + "\n";
  }
  const Converted converted = Convert(dir.path().string(), "sealed", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  if (c.warning) {
    EXPECT_TRUE(std::regex_search(converted.err, std::regex(std::string("warning: [^\n]*") + c.warning)))
        << converted.err;
  } else {
    EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
  }
  const CompileResult original = Compile(Compiler::kOriginal, converted.map, {"vis"});
  EXPECT_EQ(original.accepted(), !c.fails) << testing::Describe(original);
  if (c.fails) {
    EXPECT_NE(original.log.find("Vismap expansion overflow"), std::string::npos);
  }
  const CompileResult q2tool = Compile(Compiler::kQ2tool, converted.map, {"vis"});
  ASSERT_TRUE(q2tool.accepted()) << testing::Describe(q2tool);
  const std::string bsp = std::regex_replace(converted.map, std::regex("\\.map$"), ".bsp");
  EXPECT_EQ(VisibilityLump(bsp) > 0x100000, c.fails);
  const std::string console = testing::Serve(bsp);
  EXPECT_EQ(console.find("Map has too large visibility lump") != std::string::npos, c.fails)
      << console;
}

// Measured: 27 x 27 exact (676 hint boxes) makes 1,388 clusters and
// 494,132 bytes; 34 x 34 (1,089) makes 2,217 and 1,250,392. A fit of 1,500
// brushes of plain solid makes about 2,600 clusters, of detail 9.
INSTANTIATE_TEST_SUITE_P(
    , SealedVisibility,
    ::testing::Values(
        SealedCase{"ExactUnder", 27, 0, "134217728", nullptr, false},
        SealedCase{"ExactOver", 34, 0, "134217728", "MAX_MAP_VISIBILITY[^\n]*use fit mode", true},
        SealedCase{"FitDetailUnder", 60, 1500, "134217728", nullptr, false},
        SealedCase{"FitSolidOver", 60, 1500, "0", "MAX_MAP_VISIBILITY[^\n]*detail contents", true}),
    [](const auto& p) { return std::string(p.param.name); });

struct PortalCase {
  const char* name;
  int width, height;
  bool checker;  // two heights in a checker, else three in a fixed scatter
  int xy, z;     // multipliers
  const char* contents;
  bool over;
};

void PrintTo(const PortalCase& c, std::ostream* out) { *out << c.name; }

class LeafPortals : public ::testing::TestWithParam<PortalCase> {};

// Where every hint box of a 1024-unit block has its upper face in one plane,
// the open space over it stays one leaf with a portal to every cell below,
// and qvis3 takes at most 128 portals a leaf: terrain hanging from z = 0
// with the detail contents, and a checker of two heights, whose every cell
// rises to the same top.
TEST_P(LeafPortals, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  const PortalCase& c = GetParam();
  TempDir dir;
  Level level;
  level.width = c.width;
  level.height = c.height;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const int value = c.checker ? ((x + y) % 2 == 0 ? 118 : 62)
                                  : std::array{35, 74, 200}[(x * x * 7 + y * 13 + x * y * 5) % 3];
      level.image += static_cast<char>(value);
    }
  }
  level.xMultiplier = level.yMultiplier = c.xy;
  level.zMultiplier = c.z;
  level.contents = c.contents;
  level.extraKeys = "sky:\ne1u1/sky1 0 0 0 1 1 0 4 0\n";
  const Converted converted = Convert(dir.path().string(), "portals", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err.find("Leaf with too many portals") != std::string::npos, c.over)
      << converted.err;
  const CompileResult result = Compile(Compiler::kOriginal, converted.map, {"vis"});
  EXPECT_EQ(result.accepted(), !c.over) << testing::Describe(result);
  EXPECT_EQ(result.log.find("Leaf with too many portals") != std::string::npos, c.over);
}

// Measured: hanging, 11 x 11 samples give 113 portals on that leaf and
// 12 x 11 give 132; the checker of 100-unit cells 10 x 10 cells in a block,
// about 1.5 portals a cell of plain solid prisms.
INSTANTIATE_TEST_SUITE_P(
    , LeafPortals,
    ::testing::Values(PortalCase{"HangingUnder", 11, 11, false, 64, -8, "134217728", false},
                      PortalCase{"HangingOver", 12, 11, false, 64, -8, "134217728", true},
                      PortalCase{"CheckerUnder", 8, 8, true, 100, 8, "0", false},
                      PortalCase{"CheckerOver", 14, 14, true, 100, 8, "0", true}),
    [](const auto& p) { return std::string(p.param.name); });

// Fitted prisms are cut into many leaves each: at the whole budget the
// sealed fit map would pass MAX_MAP_LEAFBRUSHES, and the fit is held below,
// for each compiler at its own target.
TEST(SealedLeafBrushes, TheSealedFitIsHeldWithinThem) {
  DUNEMILL_NEED_COMPILERS();
  for (const Compiler compiler : {Compiler::kOriginal, Compiler::kQ2tool}) {
    SCOPED_TRACE(CompilerName(compiler));
    TempDir dir;
    const std::string target = compiler == Compiler::kOriginal ? "original" : "standard";
    const Converted converted = testing::ConvertExample(
        dir.path().string(), "sealed_mountains.cfg", "mountains.raw", [&](std::string& text) {
          text = std::regex_replace(text, std::regex("maxbrushes:\n\\d+\n"),
                                    "maxbrushes:\n8192\ncompiler:\n" + target + "\n");
        });
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
    EXPECT_TRUE(std::regex_search(converted.err,
                                  std::regex("note: the fit was held to [^\n]*MAX_MAP_LEAFBRUSHES")))
        << converted.err;
    const CompileResult result = Compile(compiler, converted.map);
    EXPECT_TRUE(result.accepted()) << testing::Describe(result);
    const std::string bsp = std::regex_replace(converted.map, std::regex("\\.map$"), ".bsp");
    EXPECT_LE(LumpCount(bsp, "leafbrushes"), 65536);
  }
}

// White noise, 1 to 255, the first `side` columns of the first `side` rows
// of a 127-wide series from a fixed seed.
std::string Noise(int side) {
  std::string image;
  uint32_t state = 1;
  for (int y = 0; y < 127; ++y) {
    for (int x = 0; x < 127; ++x) {
      state = (state * 1103515245u + 12345u) & 0x7fffffffu;
      if (x < side && y < side) image += static_cast<char>(1 + (state >> 16) % 255);
    }
  }
  return image;
}

// q2tool shares fewer edges than qbsp3: on sealed noise of 2-unit cells
// hanging 3,060 units deep it wrote 130,738 edges from 39,825 vertices. For
// its targets fit mode holds the budget within the edge bound; for qbsp3's
// the same fit stays within it unheld. (A map near q2tool's edge limit takes
// it over a minute to compile, too long for this suite: the sweep compiles
// them.)
TEST(EdgeLimit, FitModeHoldsItsBudgetForQ2toolsEdges) {
  for (const char* target : {"original", "standard"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    Level level;
    level.width = 32;
    level.height = 47;
    uint32_t state = 1;
    for (int i = 0; i < level.width * level.height; ++i) {
      state = (state * 1103515245u + 12345u) & 0x7fffffffu;
      level.image += static_cast<char>(1 + (state >> 16) % 255);
    }
    level.xMultiplier = level.yMultiplier = 2;
    level.zMultiplier = -12;
    level.extraKeys = std::string("compiler:\n") + target +
                      "\nmaxbrushes:\n3739\nsky:\ne1u1/sky1 0 0 0 1 1 0 4 0\n";
    const Converted converted = Convert(dir.path().string(), "edges", level);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::smatch edges;
    ASSERT_TRUE(std::regex_search(converted.err, edges,
                                  std::regex("at most (\\d+) of 128000 edges \\(MAX_MAP_EDGES\\)")))
        << converted.err;
    EXPECT_LE(std::stoi(edges[1]), 128000);
    const bool held = std::regex_search(
        converted.err, std::regex("note: the fit was held to \\d+ brushes: [^\n]* edges at most"));
    EXPECT_EQ(held, std::string(target) == "standard") << converted.err;
  }
}

struct VertexCase {
  const char* name;
  int side;
  int z;           // zmultiplier, at 32 units a cell
  bool fit;        // maxerror: 0, at the whole budget
  bool over;       // past the vertices the compiler holds
  const char* scale = "1";  // of the textures: the compilers cut faces in texels
};

void PrintTo(const VertexCase& c, std::ostream* out) { *out << c.name; }

class VertexLimit : public ::testing::TestWithParam<VertexCase> {};

// qbsp3 cuts every drawn face into pieces at most 240 units across, so steep
// noise runs out of vertices: the warning comes exactly when it does, and fit
// mode holds its budget below them. (q2tool writes no faces for terrain that
// leaks, and a sealed level of it draws less.)
TEST_P(VertexLimit, TheWarningAndTheVerdictAgree) {
  DUNEMILL_NEED_COMPILERS();
  const VertexCase& c = GetParam();
  TempDir dir;
  Level level;
  level.width = level.height = c.side;
  level.image = Noise(c.side);
  level.xMultiplier = level.yMultiplier = 32;
  level.zMultiplier = c.z;
  level.textureScale = c.scale;
  if (c.fit) level.extraKeys = "maxerror:\n0\n";
  const Converted converted = Convert(dir.path().string(), "vertices", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err.find("MAX_MAP_VERTS) the compilers hold") != std::string::npos, c.over)
      << converted.err;
  if (c.fit) {
    EXPECT_TRUE(std::regex_search(converted.err,
                                  std::regex("note: the fit was held to [^\n]*vertices")))
        << converted.err;
  }
  const CompileResult result = Compile(Compiler::kOriginal, converted.map);
  EXPECT_EQ(result.accepted(), !c.over) << converted.err << testing::Describe(result);
  EXPECT_EQ(result.log.find("MAX_MAP_VERTS") != std::string::npos, c.over)
      << testing::Describe(result);
}

// Measured with qbsp3 on these images: 49,625 vertices at zmultiplier 16
// (the bound says 59,842), too many at 20 (the bound: 74,694). The fit of all
// 127 x 127 at 10 passes the bound at 4,234 brushes (80,952), and held to
// 3,285 it has 49,426 (the bound: 59,738). Textures at half scale are cut
// twice as often each way: 44 x 44 at 16 no longer compiles.
INSTANTIATE_TEST_SUITE_P(
    , VertexLimit,
    ::testing::Values(VertexCase{"ExactUnder", 44, 16, false, false},
                      VertexCase{"ExactOver", 44, 20, false, true},
                      VertexCase{"FitHeldUnder", 127, 10, true, false},
                      VertexCase{"ExactHalfScaleOver", 44, 16, false, true, "0.5"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace dunemill
