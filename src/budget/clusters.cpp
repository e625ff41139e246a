#include "budget/clusters.h"

namespace dunemill {

int64_t MostClusters(int64_t bytes) {
  // FullVisibilityBytes grows with n: the last n that fits, by bisection.
  int64_t low = 0, high = 1;
  while (FullVisibilityBytes(high) <= bytes) high *= 2;
  while (high - low > 1) {
    const int64_t mid = low + (high - low) / 2;
    (FullVisibilityBytes(mid) <= bytes ? low : high) = mid;
  }
  return low;
}

int32_t LargestSquareImage(int64_t bytes) {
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
