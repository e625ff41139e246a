// The extended format for real: sealed maps past the standard format's
// limits, compiled by q2tool -qbsp with fast visibility, are loaded by the
// Q2PRO server, which drops an item at the start onto solid ground and finds
// one buried in it; the Yamagi server refuses the format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include "budget/clusters.h"
#include "budget/compiler_target.h"
#include "compiler_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using testing::Compile;
using testing::CompileResult;
using testing::Compiler;
using testing::Converted;
using testing::Describe;
using testing::ItemAt;
using testing::Level;
using testing::Served;
using testing::Server;
using testing::TempDir;

constexpr const char* kSky = "sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\n";

// Rolling hills of `side` x `side` samples, heights 20..200: with a z
// multiplier of 4 the ground is at least 80 units above the floor.
std::string Hills(int32_t side) {
  std::string image;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      const double h = 110 + 50 * std::sin(x * 0.21) + 30 * std::cos(y * 0.17) +
                       10 * std::sin((x + y) * 0.4);
      image.push_back(static_cast<char>(std::lround(h)));
    }
  }
  return image;
}

// A sealed level for `compiler: extended`, past what the standard format
// holds: exact, 54 x 54 (8,433 brushes and about 71,000 sides, past 8,192
// and 65,536; the smallest square image past both); or fit, 80 x 80 at
// 8,300 brushes. Both are small enough to compile in about a minute.
Level ExtendedLevel(const std::string& kind) {
  Level level;
  level.width = level.height = kind == "exact" ? 54 : 80;
  level.xMultiplier = level.yMultiplier = kind == "exact" ? 64 : 48;
  level.zMultiplier = 4;
  level.image = Hills(level.width);
  level.extraKeys = std::string("compiler:\nextended\n") + kSky +
                    (kind == "fit" ? "maxbrushes:\n8300\n" : "");
  return level;
}

// The compiled maps stay in the build folder for the tests that load them.
const fs::path kMaps = DUNEMILL_EXTENDED_MAPS;

// Where an item lies buried: under the player start, 40 units above the
// floor, where the ground is at least 80.
std::string Buried(const std::string& start) {
  return start.substr(0, start.rfind(' ')) + " 40";
}

// Converts the level of `kind`, adds an item at the start and a buried one,
// and compiles it with q2tool -qbsp and fast vis into kMaps/KIND.bsp.
struct Built {
  Converted converted;
  CompileResult result;
  std::string start;
};
Built Build(const std::string& kind) {
  const fs::path folder = kMaps / kind;
  fs::remove_all(folder);
  fs::create_directories(folder);
  Built built{testing::Convert(folder.string(), kind, ExtendedLevel(kind)), {}, {}};
  if (built.converted.status != 0) return built;
  std::string map = testing::ReadFile(built.converted.map);
  built.start = testing::StartOrigin(map);
  if (built.start.empty()) return built;
  testing::WriteFile(built.converted.map, map + ItemAt(built.start) + ItemAt(Buried(built.start)));
  built.result = Compile(Compiler::kQ2toolQbsp, built.converted.map, {"vis"});
  return built;
}

// The compiled map of `kind`, compiled now when no earlier test left it.
fs::path CompiledMap(const std::string& kind) {
  const fs::path bsp = kMaps / kind / (kind + ".bsp");
  if (!fs::exists(bsp)) Build(kind);
  return bsp;
}

class ExtendedMap : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtendedMap, CompilesPastTheStandardLimits) {
  DUNEMILL_NEED_COMPILERS();
  const Built built = Build(GetParam());
  const Converted& converted = built.converted;
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err.find("warning"), std::string::npos) << converted.err;
  ASSERT_TRUE(converted.brushes.has_value()) << converted.err;
  EXPECT_GT(*converted.brushes, LimitsOf(CompilerTarget::kStandard).brushes) << converted.err;
  ASSERT_FALSE(built.start.empty());
  const CompileResult& result = built.result;
  EXPECT_TRUE(result.accepted()) << Describe(result);
  EXPECT_FALSE(result.leaked) << Describe(result);
  EXPECT_TRUE(result.bspWritten) << Describe(result);
  EXPECT_NE(result.log.find("using QBSP extended limits"), std::string::npos) << Describe(result);
}

TEST_P(ExtendedMap, Q2proLoadsItAndFindsTheGroundSolid) {
  DUNEMILL_NEED_Q2PRO();
  const fs::path bsp = CompiledMap(GetParam());
  ASSERT_TRUE(fs::exists(bsp)) << bsp;
  const std::string start =
      testing::StartOrigin(testing::ReadFile(fs::path(bsp).replace_extension(".map")));
  ASSERT_FALSE(start.empty());
  const Served served = ServeMap(Server::kQ2pro, bsp);
  EXPECT_TRUE(served.loaded) << served.console;
  EXPECT_EQ(served.console.find("item_health startsolid at (" + start + ")"), std::string::npos)
      << served.console;
  EXPECT_NE(served.console.find("item_health startsolid at (" + Buried(start) + ")"),
            std::string::npos)
      << served.console;
}

// No version of the Yamagi engine reads the extended format: its server stops
// at the first lump whose records are of another size.
TEST_P(ExtendedMap, TheYamagiServerRefusesIt) {
  DUNEMILL_NEED_COMPILERS();
  const fs::path bsp = CompiledMap(GetParam());
  ASSERT_TRUE(fs::exists(bsp)) << bsp;
  const Served served = ServeMap(Server::kYamagi, bsp);
  EXPECT_FALSE(served.loaded) << served.console;
  EXPECT_NE(served.console.find("ERROR: CMod_LoadLeafs: funny lump size"), std::string::npos)
      << served.console;
}

INSTANTIATE_TEST_SUITE_P(, ExtendedMap, ::testing::Values("exact", "fit"),
                         [](const auto& p) { return std::string(p.param); });

// The clusters that exact mode's hint boxes make, as q2tool's visibility
// pass counts them, lie near the prediction that the warning of too large a
// visibility rests on, on hills and on a level with holes.
TEST(ExtendedVisibility, ClustersAreAboutTwoAHintBox) {
  DUNEMILL_NEED_COMPILERS();
  struct Case {
    int32_t side;
    bool holes;
  };
  for (const Case c : {Case{16, false}, Case{24, false}, Case{32, false}, Case{28, true}}) {
    TempDir dir;
    Level level = ExtendedLevel("exact");
    level.width = level.height = c.side;
    level.image = Hills(c.side);
    if (c.holes) {
      // A pond of holes in one corner and a channel across the middle row.
      for (int32_t y = 0; y < c.side; ++y) {
        for (int32_t x = 0; x < c.side; ++x) {
          if ((x < 6 && y < 6) || (y == c.side / 2 && x > 4 && x < c.side - 4)) {
            level.image[static_cast<size_t>(y * c.side + x)] = 0;
          }
        }
      }
    }
    const Converted converted = testing::Convert(dir.path().string(), "hills", level);
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(converted.err, match, std::regex("([0-9]+) hint boxes")))
        << converted.err;
    const int64_t hints = std::stoll(match[1].str());
    const CompileResult result = Compile(Compiler::kQ2toolQbsp, converted.map, {"vis"});
    ASSERT_TRUE(result.accepted()) << Describe(result);
    ASSERT_TRUE(result.clusters.has_value()) << Describe(result);
    const double predicted = static_cast<double>(ExactClusters(hints));
    EXPECT_NEAR(static_cast<double>(*result.clusters), predicted, 0.1 * predicted)
        << c.side << " x " << c.side << (c.holes ? " with holes" : "") << ": " << hints
        << " hint boxes";
  }
}

// A box of ground from -6000 to 6000 and a sky hull around it, past the
// standard world of -4096..4096 but within the extended one.
std::string WideWorld() {
  const auto box = [](int x0, int y0, int z0, int x1, int y1, int z1, const char* texture) {
    const auto p = [](int x, int y, int z) {
      return "( " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " ) ";
    };
    const std::string t = std::string(texture) + " 0 0 0 1 1\n";
    return "{\n" + p(x0, y0, z0) + p(x0, y1, z0) + p(x0, y0, z1) + t + p(x1, y0, z0) +
           p(x1, y0, z1) + p(x1, y1, z0) + t + p(x0, y0, z0) + p(x0, y0, z1) + p(x1, y0, z0) + t +
           p(x0, y1, z0) + p(x1, y1, z0) + p(x0, y1, z1) + t + p(x0, y0, z0) + p(x1, y0, z0) +
           p(x0, y1, z0) + t + p(x0, y0, z1) + p(x0, y1, z1) + p(x1, y0, z1) + t + "}\n";
  };
  constexpr int r = 6000, top = 512, w = 16;
  const char* ground = "e1u1/grass1_4";
  const char* sky = "e1u1/sky1";
  std::string map = "{\n\"classname\" \"worldspawn\"\n" + box(-r, -r, 0, r, r, 64, ground) +
                    box(-r - w, -r - w, -w, -r, r + w, top, sky) +
                    box(r, -r - w, -w, r + w, r + w, top, sky) +
                    box(-r, -r - w, -w, r, -r, top, sky) + box(-r, r, -w, r, r + w, top, sky) +
                    box(-r, -r, -w, r, r, 0, sky) +
                    box(-r - w, -r - w, top, r + w, r + w, top + w, sky) +
                    "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 100\"\n}\n";
  return map;
}

// The Q2PRO server finds the ground past x and y 4096: items above it there
// fall onto it, items inside it start in solid. (The game's player state
// holds positions in 16 bits of eighth units, -4096..4096, so a player
// cannot go there: the program keeps the standard world for extended too.)
TEST(ExtendedWorld, Q2proDropsItemsPastTheStandardWorld) {
  DUNEMILL_NEED_Q2PRO();
  TempDir dir;
  std::string map = WideWorld();
  for (const char* at : {"5000 5000", "-5500 -5000", "5800 -5800"}) {
    map += ItemAt(std::string(at) + " 100") + ItemAt(std::string(at) + " 40");
  }
  const std::string path = dir / "wide.map";
  testing::WriteFile(path, map);
  const CompileResult result = Compile(Compiler::kQ2toolQbsp, path);
  ASSERT_TRUE(result.accepted()) << Describe(result);
  ASSERT_TRUE(result.bspWritten) << Describe(result);
  const Served served = ServeMap(Server::kQ2pro, dir / "wide.bsp");
  EXPECT_TRUE(served.loaded) << served.console;
  for (const char* at : {"5000 5000", "-5500 -5000", "5800 -5800"}) {
    EXPECT_EQ(served.console.find("startsolid at (" + std::string(at) + " 100)"), std::string::npos)
        << served.console;
    EXPECT_NE(served.console.find("startsolid at (" + std::string(at) + " 40)"), std::string::npos)
        << served.console;
  }
}

}  // namespace
}  // namespace dunemill
