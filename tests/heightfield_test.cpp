/*
 * Feeds raw sample bytes to a HeightGrid and checks where each one lands and which inputs are
 * refused. The placement tests go through FlippedGrid, which turns the image over so that its last
 * row becomes grid row 0. The refusal tests call ReadHeights directly, on a stream or a path, and
 * expect an Error.
 */
#include "heightfield/height_grid.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/error.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::FlippedGrid;

TEST(HeightGrid, FlipsTheTwoByTwoExample) {
  const HeightGrid grid = FlippedGrid("\x03\x04\x01\x02", 2, 2);
  EXPECT_EQ(grid.at(1, 0), 1);
  EXPECT_EQ(grid.at(2, 0), 2);
  EXPECT_EQ(grid.at(1, 1), 3);
  EXPECT_EQ(grid.at(2, 1), 4);
  for (int c = 0; c <= 2; ++c) EXPECT_EQ(grid.at(c, 2), 0) << c;
  for (int r = 0; r <= 2; ++r) EXPECT_EQ(grid.at(0, r), 0) << r;
}

// Image row k, column j lands at grid[j][H-k] for every size, odd and even
// heights and the single row included; row H and column 0 are zero.
TEST(HeightGrid, FlipPutsTheTopRowAtTheFarEdge) {
  for (const auto& [w, h] : {std::pair{1, 1}, {3, 1}, {2, 2}, {3, 3}, {4, 5}, {127, 127},
                             {127, 4}, {5, 126}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::string image;
    for (int k = 1; k <= h; ++k) {
      // Values stay in 1..250, so no sample can pass for an empty cell, and neighbouring rows
      // differ by 7 modulo 250, so a shift by one row shows.
      for (int j = 1; j <= w; ++j) image += static_cast<char>(1 + (k * 7 + j) % 250);
    }
    const HeightGrid grid = FlippedGrid(image, w, h);
    bool placed = true;
    for (int k = 1; k <= h; ++k) {
      for (int j = 1; j <= w; ++j) placed &= grid.at(j, h - k) == 1 + (k * 7 + j) % 250;
    }
    EXPECT_TRUE(placed);
    for (int j = 0; j <= w; ++j) EXPECT_EQ(grid.at(j, h), 0);
    for (int r = 0; r <= h; ++r) EXPECT_EQ(grid.at(0, r), 0);
  }
}

// The string is given its length, 17, because it holds a zero byte; the literal is split so that
// the e of "extra" does not join the \x01 escape.
TEST(HeightGrid, ReadsEveryByteAsASample) {
  // Line-end and end-of-file bytes are ordinary samples; 0 stays a hole; the
  // bytes after W x H are ignored.
  const std::string image("\x0a\x0d\x1a\xff\x00\x01" "extra bytes", 17);
  const HeightGrid grid = FlippedGrid(image, 3, 2);
  EXPECT_EQ(grid.at(1, 1), 10);
  EXPECT_EQ(grid.at(2, 1), 13);
  EXPECT_EQ(grid.at(3, 1), 26);
  EXPECT_EQ(grid.at(1, 0), 255);
  EXPECT_EQ(grid.at(2, 0), 0);
  EXPECT_EQ(grid.at(3, 0), 1);
}

TEST(HeightGrid, RejectsAShortImage) {
  HeightGrid grid;
  std::istringstream raw(std::string(11, '\x05'));
  try {
    ReadHeights(raw, "hills.raw", 4, 3, grid);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "hills.raw: holds 11 bytes, but a 4 x 3 image needs 12");
  }
}

TEST(HeightGrid, RefusesSizesTheGridCannotHold) {
  HeightGrid grid;
  // The 20000 bytes exceed what any of these sizes needs, so a short image cannot be the cause.
  // The product of -1 x -1 is a harmless-looking 1.
  for (const auto& [w, h] : {std::pair{0, 5}, {5, 0}, {128, 5}, {5, 128}, {-1, -1}}) {
    std::istringstream raw(std::string(20000, '\x05'));
    EXPECT_THROW(ReadHeights(raw, "hills.raw", w, h, grid), Error) << w << " x " << h;
  }
}

TEST(HeightGrid, ReportsAFileThatCannotBeOpened) {
  testing::TempDir dir;
  HeightGrid grid;
  const std::string missing = dir / "missing.raw";
  // The inner catch checks the wording and rethrows, so EXPECT_THROW still sees the type.
  EXPECT_THROW(
      {
        try {
          ReadHeights(missing, 2, 2, grid);
        } catch (const Error& e) {
          EXPECT_EQ(std::string(e.what()),
                    missing + ": cannot open RAW image: No such file or directory");
          throw;
        }
      },
      Error);
  EXPECT_THROW(ReadHeights(dir.path().string(), 2, 2, grid), Error);
}

}  // namespace
}  // namespace dunemill
