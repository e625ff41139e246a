/*
 * Maps each compiler target to its name and limits, and finds a target by comparing text with
 * those same names.
 */
#include "budget/compiler_target.h"

namespace dunemill {

namespace {

// A target left out of this list can't be found by name, even if CompilerName handles it.
constexpr CompilerTarget kTargets[] = {CompilerTarget::kOriginal, CompilerTarget::kStandard,
                                       CompilerTarget::kExtended};

}  // namespace

std::string_view CompilerName(CompilerTarget target) {
  switch (target) {
    case CompilerTarget::kOriginal: return "original";
    case CompilerTarget::kStandard: return "standard";
    case CompilerTarget::kExtended: return "extended";
  }
  return "original";
}

std::optional<CompilerTarget> FindCompilerTarget(std::string_view name) {
  for (const CompilerTarget target : kTargets) {
    // The match is exact and case-sensitive: "Original" gives nullopt.
    if (name == CompilerName(target)) return target;
  }
  return std::nullopt;
}

CompilerLimits LimitsOf(CompilerTarget target) {
  switch (target) {
    case CompilerTarget::kOriginal:
      return {8192, 49152, 49152};
    case CompilerTarget::kStandard:
      return {8192, 65536, 60000};
    case CompilerTarget::kExtended:
      // 3,840,000 is 64 x 60,000, as 4,194,304 is 64 x 65,536: the standard target's margin, about
      // 8.4%.
      return {1048576, 4194304, 3840000};
  }
  return {8192, 49152, 49152};
}

}  // namespace dunemill
