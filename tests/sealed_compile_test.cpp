// A sealed level goes the whole way: bsp, visibility and light with the
// Quake II compilers, then the game's dedicated server loads it and drops
// an item at the player start onto solid ground.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "compiler_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using testing::Compile;
using testing::CompileResult;
using testing::Compiler;
using testing::Converted;
using testing::Convert;
using testing::Describe;
using testing::Level;
using testing::ItemAt;
using testing::Served;
using testing::StartOrigin;
using testing::TempDir;

constexpr const char* kSky = "sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\n";

// 7 x 7 samples: a valley, a plateau, a spike and one hole.
Level SmallSealedLevel() {
  Level level;
  level.width = level.height = 7;
  level.image = std::string(
      "\x20\x1c\x18\x14\x18\x1c\x20"
      "\x1c\x14\x10\x0c\x10\x30\x30"
      "\x18\x10\x08\x04\x08\x30\x30"
      "\x14\x0c\x04\x60\x04\x0c\x14"
      "\x18\x10\x08\x04\x00\x10\x18"
      "\x1c\x14\x10\x0c\x10\x14\x1c"
      "\x20\x1c\x18\x14\x18\x1c\x20",
      49);
  level.extraKeys = kSky;
  return level;
}

class SealedLevel : public ::testing::TestWithParam<Compiler> {};

// Light runs only with the original tools here: the maintained compiler's is
// single-threaded and slow (the steps each compiler runs are what a mapper runs).
TEST_P(SealedLevel, CompilesWithoutALeakAndTheServerDropsAnItemAtTheStart) {
  DUNEMILL_NEED_COMPILERS();
  const Compiler compiler = GetParam();
  TempDir dir;
  const Converted converted = Convert(dir.path().string(), "sealed", SmallSealedLevel());
  ASSERT_EQ(converted.status, 0) << converted.err;
  std::string map = testing::ReadFile(converted.map);
  const std::string start = StartOrigin(map);
  ASSERT_FALSE(start.empty()) << map;
  // The item at the start must fall freely; one sunk into the slope up to the
  // plateau (between image columns 5 and 6, rows 2 and 3: heights 8 to 48, the
  // ground there above z 220) shows that the server does notice solid.
  const std::string sunk = "352 288 200";
  map += ItemAt(start) + ItemAt(sunk);
  testing::WriteFile(converted.map, map);

  const std::vector<std::string> steps =
      compiler == Compiler::kOriginal ? std::vector<std::string>{"vis", "rad"}
                                      : std::vector<std::string>{"vis"};
  const CompileResult result = Compile(compiler, converted.map, steps);
  EXPECT_TRUE(result.accepted()) << Describe(result);
  EXPECT_FALSE(result.leaked) << Describe(result);
  ASSERT_TRUE(result.bspWritten) << Describe(result);
  if (compiler == Compiler::kOriginal) {
    // The summary counts the terrain and the six boxes of the hull.
    ASSERT_TRUE(converted.brushes.has_value()) << converted.err;
    EXPECT_EQ(result.brushes, converted.brushes) << Describe(result);
    EXPECT_EQ(result.totalSides, converted.sides) << Describe(result);
  }

  const Served served = ServeMap(testing::Server::kYamagi,
                                 fs::path(converted.map).replace_extension(".bsp").string());
  EXPECT_TRUE(served.loaded) << served.console;
  EXPECT_EQ(served.console.find("item_health startsolid at (" + start + ")"), std::string::npos)
      << served.console;
  EXPECT_NE(served.console.find("item_health startsolid at (" + sunk + ")"), std::string::npos)
      << served.console;
}

// The bundled sealed example compiles as it stands, with fast visibility.
TEST_P(SealedLevel, TheBundledSealedExample) {
  DUNEMILL_NEED_COMPILERS();
  TempDir dir;
  const Converted run = testing::ConvertExample(dir.path().string(), "sealed.cfg", "default.raw");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  const CompileResult result = Compile(GetParam(), dir / "sealed.map", {"vis"});
  EXPECT_TRUE(result.accepted()) << Describe(result);
  EXPECT_FALSE(result.leaked) << Describe(result);
  EXPECT_TRUE(result.bspWritten) << Describe(result);
}

// Fit mode sealed: the 127 x 127 fit example at 31 units a cell (at 32 the
// hull would leave the world), through bsp and fast visibility with no leak,
// loaded by the server with the start in open air.
TEST_P(SealedLevel, TheFitExampleSealed) {
  DUNEMILL_NEED_COMPILERS();
  TempDir dir;
  const Converted run = testing::ConvertExample(
      dir.path().string(), "mountains.cfg", "mountains.raw", [](std::string& config) {
        for (const std::string key : {"xmultiplier:\n", "ymultiplier:\n"}) {
          const size_t at = config.find(key + "32\n");
          ASSERT_NE(at, std::string::npos) << key;
          config.replace(at + key.size(), 2, "31");
        }
        config.replace(config.rfind("end:"), 4, "sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\nend:");
      });
  ASSERT_EQ(run.status, 0) << run.err;
  std::string map = testing::ReadFile(dir / "mountains.map");
  const std::string start = StartOrigin(map);
  ASSERT_FALSE(start.empty()) << map;
  testing::WriteFile(dir / "mountains.map", map + ItemAt(start));
  const CompileResult result = Compile(GetParam(), dir / "mountains.map", {"vis"});
  EXPECT_TRUE(result.accepted()) << Describe(result);
  EXPECT_FALSE(result.leaked) << Describe(result);
  ASSERT_TRUE(result.bspWritten) << Describe(result);
  const Served served = ServeMap(testing::Server::kYamagi, dir / "mountains.bsp");
  EXPECT_TRUE(served.loaded) << served.console;
  EXPECT_EQ(served.console.find("startsolid"), std::string::npos) << served.console;
}

// A large 16-bit image fitted and sealed for each compiler's target: bsp and
// fast visibility with no leak, and the server starts the player in open air.
TEST_P(SealedLevel, ALargeFitImageSealed) {
  DUNEMILL_NEED_COMPILERS();
  TempDir dir;
  const std::string target = GetParam() == Compiler::kOriginal ? "original" : "standard";
  const Converted converted =
      Convert(dir.path().string(), "large",
              testing::LargeFitLevel("sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\ncompiler:\n" + target + "\n"));
  ASSERT_EQ(converted.status, 0) << converted.err;
  std::string map = testing::ReadFile(converted.map);
  const std::string start = StartOrigin(map);
  ASSERT_FALSE(start.empty()) << converted.err;
  testing::WriteFile(converted.map, map + ItemAt(start));
  const CompileResult result = Compile(GetParam(), converted.map, {"vis"});
  EXPECT_TRUE(result.accepted()) << Describe(result);
  EXPECT_FALSE(result.leaked) << Describe(result);
  ASSERT_TRUE(result.bspWritten) << Describe(result);
  const Served served = ServeMap(testing::Server::kYamagi,
                                 fs::path(converted.map).replace_extension(".bsp").string());
  EXPECT_TRUE(served.loaded) << served.console;
  EXPECT_EQ(served.console.find("startsolid"), std::string::npos) << served.console;
}

INSTANTIATE_TEST_SUITE_P(, SealedLevel, ::testing::Values(Compiler::kOriginal, Compiler::kQ2tool),
                         [](const auto& p) { return testing::CompilerName(p.param); });

}  // namespace
}  // namespace dunemill
