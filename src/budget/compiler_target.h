#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dunemill {

// Which Quake II compiler's limits the map is held to.
enum class CompilerTarget {
  kOriginal,  // id's qbsp3: 8,192 brushes, 49,152 sides (its side array)
  kStandard,  // the standard BSP format of maintained compilers: 8,192 brushes, 65,536 sides
  kExtended,  // the extended BSP format: 1,048,576 brushes, 4,194,304 sides
};

// The value of "compiler:" that names a target ("original").
std::string_view CompilerName(CompilerTarget target);

// The target that `name` names, or nullopt for any other text.
std::optional<CompilerTarget> FindCompilerTarget(std::string_view name);

// What a compiler target holds: brushes, and brush sides counted after the
// compiler has added its bevel planes.
struct CompilerLimits {
  int64_t brushes;
  int64_t statedSides;  // the compiler's own limit
  // The most sides, as PrismSides and BrushSides count them (id's qbsp3),
  // that the target takes. The maintained compilers work in single
  // precision, and their rounding makes about 8% more edge bevels than qbsp3
  // on terrain (measured: 51,904 against 48,074 on a 44 x 44 image, and the
  // first refused image 50 x 50 at about 62,400 by qbsp3's count), so their
  // targets keep that margin below the stated limit.
  int64_t sides;
};

// The limits of a target: original 8,192 brushes and 49,152 sides (its side
// array), standard 8,192 / 65,536 (MAX_MAP_BRUSHSIDES), extended 1,048,576 /
// 4,194,304.
CompilerLimits LimitsOf(CompilerTarget target);

// Keep every coordinate within -kWorldLimit..kWorldLimit: the compilers'
// world ends at 4096 ("bounds out of range", then a fatal error or clipping).
inline constexpr int64_t kWorldLimit = 4095;

}  // namespace dunemill
