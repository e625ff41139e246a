// Maps just under and just over each limit of the compilers: the program
// warns exactly when the compiler then refuses the map (or crashes on it).
#include <gtest/gtest.h>

#include <regex>
#include <string>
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

}  // namespace
}  // namespace dunemill
