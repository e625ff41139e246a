#include "budget/clusters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dunemill {
namespace {

// What q2tool -vis -fast printed ("visdatasize: N") for sealed exact levels
// of 8 x 8 to 40 x 40 samples, their cluster counts as it printed them.
TEST(Visibility, BytesAreWhatFastVisWritesForClustersThatAllSeeEachOther) {
  struct Measured {
    int64_t clusters, bytes;
  };
  for (const Measured m : {Measured{108, 3892}, Measured{462, 57292}, Measured{1062, 290992},
                           Measured{1856, 876036}, Measured{2977, 2244662}}) {
    EXPECT_EQ(FullVisibilityBytes(m.clusters), m.bytes) << m.clusters << " clusters";
  }
}

TEST(Visibility, MostClustersIsTheLastCountThatFits) {
  for (const int64_t bytes :
       {int64_t{4}, int64_t{20}, int64_t{1} << 20, kExtendedVisibilityBytes}) {
    const int64_t most = MostClusters(bytes);
    EXPECT_LE(FullVisibilityBytes(most), bytes) << bytes;
    EXPECT_GT(FullVisibilityBytes(most + 1), bytes) << bytes;
  }
  EXPECT_EQ(MostClusters(kExtendedVisibilityBytes), 23152);
}

TEST(Visibility, TheLargestSquareImageIsTheLastWhoseHintBoxesFit) {
  const int32_t side = LargestSquareImage(kExtendedVisibilityBytes);
  const auto cells = [](int64_t s) { return (s - 1) * (s - 1); };
  EXPECT_FALSE(ExtendedVisibilityProblem(cells(side)).has_value()) << side;
  EXPECT_TRUE(ExtendedVisibilityProblem(cells(side + 1)).has_value()) << side;
}

// Cells of 64, 100 and 1000 units either way from several starts: a cell
// across a block's edge is in both blocks.
TEST(CompilerBlocks, MostCellsInABlockCountsEveryCellThatMeetsIt) {
  struct Row {
    int32_t first, cells, multiplier;
    int64_t most;
  };
  for (const Row r : {Row{0, 16, 64, 16}, Row{0, 17, 64, 16}, Row{1, 16, 64, 15},
                      Row{1, 40, 64, 16}, Row{0, 40, 100, 11}, Row{0, 40, -100, 11},
                      Row{-5, 3, 64, 3}, Row{0, 5, 1000, 2}, Row{0, 5, -1000, 2},
                      Row{0, 0, 64, 0}}) {
    EXPECT_EQ(MostCellsInABlock(r.first, r.cells, r.multiplier), r.most)
        << r.first << " + " << r.cells << " cells of " << r.multiplier;
  }
}

}  // namespace
}  // namespace dunemill
