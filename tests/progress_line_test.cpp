#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace dunemill {
namespace {

using std::chrono::milliseconds;

// A clock the test moves by hand.
struct FakeClock {
  ProgressLine::Clock::time_point now{};
  ProgressLine::Now Function() {
    return [this] { return now; };
  }
};

TEST(ProgressLine, WritesNothingBeforeHalfASecond) {
  FakeClock clock;
  std::ostringstream err;
  {
    ProgressLine line(err, clock.now, clock.Function());
    clock.now += milliseconds(499);
    line.Update({2480, 20000}, {4060, 49152});
    line.Erase();
  }
  EXPECT_EQ(err.str(), "");
}

TEST(ProgressLine, DrawsRedrawsInPlaceAndErases) {
  FakeClock clock;
  std::ostringstream err;
  ProgressLine line(err, clock.now, clock.Function());
  clock.now += milliseconds(500);
  line.Update({2480, 10000}, {4060, 49152});
  const std::string first = "dunemill: fit: 61% (2,480 of about 4,060 prisms)";
  EXPECT_EQ(err.str(), "\r" + first);

  // Not again within a tenth of a second.
  clock.now += milliseconds(50);
  line.Update({2600, 10500}, {4060, 49152});
  EXPECT_EQ(err.str(), "\r" + first);

  // A shorter line blanks what the longer one left.
  clock.now += milliseconds(100);
  line.Update({980, 4000}, {1000, 49152});
  const std::string second = "dunemill: fit: 98% (980 of about 1,000 prisms)";
  EXPECT_EQ(err.str(), "\r" + first + "\r" + second + "  ");

  line.Erase();
  EXPECT_EQ(err.str(), "\r" + first + "\r" + second + "  \r" + std::string(second.size(), ' ') +
                           "\r");
  // Erased once only; the destructor adds nothing.
  line.Erase();
  EXPECT_EQ(err.str().back(), '\r');
  EXPECT_EQ(err.str().size(), 2 + first.size() + 2 * second.size() + 4);
}

TEST(ProgressLine, DestructorErasesALineLeftDrawn) {
  FakeClock clock;
  std::ostringstream err;
  {
    ProgressLine line(err, clock.now, clock.Function());
    clock.now += milliseconds(600);
    line.Update({1, 10}, {8, 100});
  }
  const std::string text = "dunemill: fit: 12% (1 of about 8 prisms)";
  EXPECT_EQ(err.str(), "\r" + text + "\r" + std::string(text.size(), ' ') + "\r");
}

// The prisms to come: the brush budget, or where the sides run out first at
// the sides a prism has cost so far.
TEST(ProgressLine, EstimatesByTheBudgetThatBindsFirst) {
  EXPECT_EQ(ProgressLine::Text({1000, 5000}, {8000, 49152}),
            "dunemill: fit: 12% (1,000 of about 8,000 prisms)");
  EXPECT_EQ(ProgressLine::Text({1000, 12288}, {8000, 49152}),
            "dunemill: fit: 25% (1,000 of about 4,000 prisms)");
  EXPECT_EQ(ProgressLine::Text({0, 0}, {8000, 49152}),
            "dunemill: fit: 0% (0 of about 8,000 prisms)");
  EXPECT_EQ(ProgressLine::Text({8000, 49152}, {8000, 49152}),
            "dunemill: fit: 100% (8,000 of about 8,000 prisms)");
}

TEST(ProgressLine, GroupsThousands) {
  EXPECT_EQ(WithThousands(0), "0");
  EXPECT_EQ(WithThousands(999), "999");
  EXPECT_EQ(WithThousands(1000), "1,000");
  EXPECT_EQ(WithThousands(65536), "65,536");
  EXPECT_EQ(WithThousands(1234567), "1,234,567");
  EXPECT_EQ(WithThousands(-1234), "-1,234");
}

}  // namespace
}  // namespace dunemill
