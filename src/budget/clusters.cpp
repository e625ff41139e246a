/*
 * Sizes the visibility data of exact-mode levels and counts grid cells per compiler block. The
 * warning turns hint boxes into clusters and clusters into bytes; past the limit it goes back from
 * bytes to clusters to cells to samples, to name an image that fits.
 */
#include "budget/clusters.h"

#include <algorithm>
#include <vector>

namespace dunemill {

int64_t MostClusters(int64_t bytes) {
  // FullVisibilityBytes grows with n: the last n that fits, by bisection.
  int64_t low = 0, high = 1;
  while (FullVisibilityBytes(high) <= bytes) high *= 2;
  // For 4 bytes or more, low fits and high does not, until they are adjacent: for 100 bytes, 8
  // clusters take 84 and 9 take 112, giving 8.
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (FullVisibilityBytes(mid) <= bytes ? low : high) = mid;
  }
  return low;
}

std::pair<int64_t, int64_t> BlocksMet(int32_t cell, int32_t multiplier) {
  // A cell [a, b] meets the blocks from floor(a / 1024) to ceil(b / 1024) - 1.
  const auto floorDiv = [](int64_t v) {
    // Integer division truncates toward zero, so negatives are rounded down by hand: -1 and -1024
    // both give -1, and -1025 gives -2.
    return v >= 0 ? v / kCompilerBlock : -((-v + kCompilerBlock - 1) / kCompilerBlock);
  };
  const int64_t a = int64_t{cell} * multiplier, b = int64_t{cell + 1} * multiplier;
  return {floorDiv(std::min(a, b)), -floorDiv(-std::max(a, b)) - 1};
}

int64_t MostCellsInABlock(int32_t first, int32_t cells, int32_t multiplier) {
  if (cells <= 0) return 0;
  // The row runs one way: its end cells meet the first and last blocks.
  const auto [firstLow, firstHigh] = BlocksMet(first, multiplier);
  const auto [lastLow, lastHigh] = BlocksMet(first + cells - 1, multiplier);
  const int64_t lowest = std::min(firstLow, lastLow);
  std::vector<int64_t> counts(static_cast<size_t>(std::max(firstHigh, lastHigh) - lowest + 1), 0);
  // 20 cells of 100 units from column 0 give counts of 11 and 10, as cell 10 (1000 to 1100) counts
  // in both blocks.
  for (int32_t c = first; c < first + cells; ++c) {
    const auto [from, to] = BlocksMet(c, multiplier);
    for (int64_t k = from; k <= to; ++k) ++counts[static_cast<size_t>(k - lowest)];
  }
  return *std::max_element(counts.begin(), counts.end());
}

int32_t LargestSquareImage(int64_t bytes) {
  // For 128 MiB, 23,152 clusters leave 11,576 cells; 107^2 is 11,449 and 108^2 is 11,664, so side
  // ends at 108.
  const int64_t cells = MostClusters(bytes) / kClustersPerHintBox;
  int32_t side = 1;
  while (int64_t{side} * side <= cells) ++side;
  return side;  // (side - 1)^2 <= cells < side^2
}

std::optional<std::string> ExtendedVisibilityProblem(int64_t hintBoxes) {
  const int64_t clusters = ExactClusters(hintBoxes);
  const int64_t bytes = FullVisibilityBytes(clusters);
  if (bytes <= kExtendedVisibilityBytes) return std::nullopt;
  const int64_t most = MostClusters(kExtendedVisibilityBytes);
  const int32_t side = LargestSquareImage(kExtendedVisibilityBytes);
  return "the " + std::to_string(hintBoxes) + " hint boxes of exact mode make about " +
         std::to_string(clusters) + " clusters, whose visibility (about " +
         std::to_string(bytes) + " bytes, 2 x clusters^2 / 8) passes the " +
         std::to_string(kExtendedVisibilityBytes) +
         " bytes the extended compiler holds: its fast vis stops with \"Vismap expansion "
         "overflow\" after about an hour; use an image of at most " +
         std::to_string(most / kClustersPerHintBox) + " cells without a hole (" +
         std::to_string(side) + " x " + std::to_string(side) +
         " samples), or fit mode (maxbrushes:)";
}

}  // namespace dunemill
