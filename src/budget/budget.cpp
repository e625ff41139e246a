/*
 * Maps a compiler target to its limits; a value outside the three cases gets the figures of
 * kOriginal.
 */
#include "budget/budget.h"

namespace dunemill {

CompilerLimits LimitsOf(CompilerTarget target) {
  switch (target) {
    case CompilerTarget::kOriginal:
      return {8192, 49152, 49152};
    case CompilerTarget::kStandard:
      return {8192, 65536, 60000};
    case CompilerTarget::kExtended:
      return {1048576, 4194304, 3840000};
  }
  return {8192, 49152, 49152};
}

}  // namespace dunemill
