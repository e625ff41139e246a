#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace dunemill {

// Visibility of a sealed level whose every full cell has a hint box (exact
// mode). The compilers split the air over each such cell into about two
// clusters (measured with q2tool: 1.93 to 2.20 a hint box from 7 x 7 to
// 127 x 127 images), and under one sky every cluster sees every other, so
// fast vis stores a full row of ceil(n / 8) bytes for each cluster twice (what
// it sees and what it hears), after a 4-byte count and 8 bytes of offsets a
// cluster.
inline constexpr int64_t kClustersPerHintBox = 2;

// The clusters the hint boxes make.
inline constexpr int64_t ExactClusters(int64_t hintBoxes) {
  return kClustersPerHintBox * hintBoxes;
}

// The bytes of visibility data for `clusters` clusters that all see each
// other, as terrain under one sky does: a count, two offsets a cluster, and
// a row of a bit a cluster for what it sees and one for what it hears, which
// the zero-run coding does not shorten: 4 + 8 n + 2 n ceil(n / 8), what both
// compilers' fast and full vis write.
inline constexpr int64_t FullVisibilityBytes(int64_t clusters) {
  return 4 + 8 * clusters + 2 * clusters * ((clusters + 7) / 8);
}

// q2tool's visibility buffer in the extended format (MAX_MAP_VISIBILITY_QBSP,
// 128 MiB): past it, fast vis stops with "Vismap expansion overflow".
inline constexpr int64_t kExtendedVisibilityBytes = int64_t{1} << 27;

// The portals one leaf may have in vis: qvis3 stops past 128 ("Leaf with too
// many portals"), q2tool past 1,024.
inline constexpr int64_t kQvis3PortalsOnLeaf = 128;
inline constexpr int64_t kQ2toolPortalsOnLeaf = 1024;

// The compilers split the world into blocks of 1,024 units a side before
// anything else, so a leaf of open space lies within one block.
inline constexpr int32_t kCompilerBlock = 1024;

// The first and last block (by index k: k * 1024 .. (k + 1) * 1024) that grid
// column `cell` meets at `multiplier` map units a cell (either sign).
std::pair<int64_t, int64_t> BlocksMet(int32_t cell, int32_t multiplier);

// The most of `cells` cells in a row, from grid column `first` on at
// `multiplier` map units a cell (either sign), that meet one block: a cell
// across a block's edge meets both.
int64_t MostCellsInABlock(int32_t first, int32_t cells, int32_t multiplier);

// The most clusters whose full visibility fits in `bytes`.
int64_t MostClusters(int64_t bytes);

// The largest square image whose hint boxes leave visibility within `bytes`
// (side in samples: (side - 1)^2 cells).
int32_t LargestSquareImage(int64_t bytes);

// The warning for an exact-mode level of `hintBoxes` hint boxes whose
// visibility would not fit the extended format, or nullopt when it does.
std::optional<std::string> ExtendedVisibilityProblem(int64_t hintBoxes);

}  // namespace dunemill
