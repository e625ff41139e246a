// Compiles what the program writes with the Quake II map compilers: the
// bundled example and small maps for every mirroring of the multipliers.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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
using testing::TempDir;

// Checks the compile's verdict and, from qbsp3, that it read every brush the
// program reported and made exactly the sides the program counted.
void ExpectCompiles(Compiler compiler, const Converted& converted, const CompileResult& result) {
  EXPECT_TRUE(result.accepted()) << Describe(result);
  if (compiler != Compiler::kOriginal) return;
  ASSERT_TRUE(converted.brushes.has_value()) << converted.err;
  ASSERT_TRUE(converted.sides.has_value()) << converted.err;
  EXPECT_EQ(result.brushes, converted.brushes) << Describe(result);
  EXPECT_EQ(result.totalSides, converted.sides) << Describe(result);
}

class CompileWith : public ::testing::TestWithParam<Compiler> {};

TEST_P(CompileWith, TheBundledExample) {
  DUNEMILL_NEED_COMPILERS();
  TempDir dir;
  const Converted converted = testing::ConvertExample(dir.path().string(), "default.cfg", "default.raw");
  ASSERT_EQ(converted.status, 0) << converted.err;
  ExpectCompiles(GetParam(), converted, Compile(GetParam(), converted.map));
}

// The 127 x 127 fit-mode example as it stands, and the same terrain fitted
// to the whole budget of the target each compiler stands for.
TEST_P(CompileWith, TheFitExampleAndTheWholeBudget) {
  DUNEMILL_NEED_COMPILERS();
  const std::string target = GetParam() == Compiler::kOriginal ? "original" : "standard";
  for (const std::string& keys : {std::string(), "maxerror:\n0\ncompiler:\n" + target + "\n"}) {
    SCOPED_TRACE(keys.empty() ? "as it stands" : "whole budget");
    TempDir dir;
    const Converted converted = testing::ConvertExample(
        dir.path().string(), "mountains.cfg", "mountains.raw",
        [&](std::string& text) { text.replace(text.rfind("end:"), 4, keys + "end:"); });
    ASSERT_EQ(converted.status, 0) << converted.err;
    ExpectCompiles(GetParam(), converted, Compile(GetParam(), converted.map));
  }
}

// A large 16-bit image in fit mode, at the whole budget of each compiler's
// target.
TEST_P(CompileWith, ALargeSixteenBitImageFitted) {
  DUNEMILL_NEED_COMPILERS();
  const std::string target = GetParam() == Compiler::kOriginal ? "original" : "standard";
  TempDir dir;
  const Converted converted =
      Convert(dir.path().string(), "large", testing::LargeFitLevel("compiler:\n" + target + "\n"));
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(converted.err.find("over 1050625 corners"), std::string::npos) << converted.err;
  // No warning but that the budget ends before every sample is met.
  EXPECT_FALSE(std::regex_search(converted.err, std::regex("warning: (?!maxerror: 0 not reached)")))
      << converted.err;
  ExpectCompiles(GetParam(), converted, Compile(GetParam(), converted.map));
}

// The verdict must catch a broken brush: one face turned inward, by
// exchanging its last two points, is a map the compilers mangle.
TEST_P(CompileWith, RejectsAFaceTurnedInward) {
  DUNEMILL_NEED_COMPILERS();
  TempDir dir;
  Level level;
  level.width = level.height = 2;
  level.image = "\x03\x04\x01\x02";
  const Converted converted = Convert(dir.path().string(), "inward", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  ASSERT_TRUE(Compile(GetParam(), converted.map).accepted());
  std::string map = testing::ReadFile(converted.map);
  const size_t face = map.find("\n( ") + 1;
  const size_t second = map.find(") ( ", face) + 2;
  const size_t third = map.find(") ( ", second) + 2;
  const size_t end = map.find(") ", third + 2) + 2;
  const std::string b = map.substr(second, third - second);
  const std::string c = map.substr(third, end - third);
  map.replace(second, end - second, c + b);
  testing::WriteFile(converted.map, map);
  EXPECT_FALSE(Compile(GetParam(), converted.map).accepted()) << map;
}

INSTANTIATE_TEST_SUITE_P(, CompileWith, ::testing::Values(Compiler::kOriginal, Compiler::kQ2tool),
                         [](const auto& p) { return testing::CompilerName(p.param); });

// 8 x 6 samples with two holes (0), a plateau (40), spikes (255) and a
// one-sample rise (1) beside a hole.
const std::string kRugged = std::string(
    "\x0a\x0a\x0a\x0a\x0c\x0e\x10\x12"
    "\x0a\x00\x0a\x28\x28\x28\x10\x14"
    "\x0a\x0a\x0a\x28\x28\x28\xff\x16"
    "\x1e\x1e\xff\x28\x28\x28\x18\x18"
    "\x1e\x1e\x1e\x00\x00\x1c\x1a\x1a"
    "\x1e\x01\x1e\x00\x00\x1c\x1a\x1e",
    48);

struct Signs {
  Compiler compiler;
  int x, y, z;  // +1 or -1
};

void PrintTo(const Signs& s, std::ostream* out) {
  *out << testing::CompilerName(s.compiler) << " with multiplier signs " << s.x << ' ' << s.y
       << ' ' << s.z;
}

class CompileMirrored : public ::testing::TestWithParam<Signs> {};

TEST_P(CompileMirrored, RuggedTerrain) {
  DUNEMILL_NEED_COMPILERS();
  const Signs s = GetParam();
  TempDir dir;
  const Level level{8, 6, kRugged, 48 * s.x, 64 * s.y, 8 * s.z, ""};
  const Converted converted = Convert(dir.path().string(), "rugged", level);
  ASSERT_EQ(converted.status, 0) << converted.err;
  ExpectCompiles(s.compiler, converted, Compile(s.compiler, converted.map));
}

std::vector<Signs> EverySign() {
  std::vector<Signs> all;
  for (const Compiler compiler : {Compiler::kOriginal, Compiler::kQ2tool}) {
    for (int bits = 0; bits < 8; ++bits) {
      all.push_back({compiler, bits & 1 ? -1 : 1, bits & 2 ? -1 : 1, bits & 4 ? -1 : 1});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(, CompileMirrored, ::testing::ValuesIn(EverySign()), [](const auto& p) {
  const Signs& s = p.param;
  const auto sign = [](int v) { return v < 0 ? "Minus" : "Plus"; };
  return std::string(testing::CompilerName(s.compiler)) + "_X" + sign(s.x) + "Y" + sign(s.y) +
         "Z" + sign(s.z);
});

}  // namespace
}  // namespace dunemill
