#pragma once

#include <iosfwd>
#include <string_view>

#include "config/settings.h"
#include "mapout/terrain.h"

namespace dunemill {

// Limits of the Quake II map compiler that a terrain map can run into, past
// the brush and side limits of the compiler target (budget/budget.h).
inline constexpr size_t kMaxTextureName = 31;    // texture names live in a 32-byte buffer

// The texture name of a surface text: its first blank-separated word.
std::string_view TextureName(std::string_view surface);

// The contents field of a surface text (the seventh word), or "" when absent.
std::string_view ContentsField(std::string_view surface);

// Writes the summary of a written map (its brushes, faces and extent, then
// the compiler's count of sides and brushes against the target's limits),
// then a warning line for each way the map goes past what the Quake II
// compiler accepts.
void ReportMap(const SweepStats& stats, const TerrainSettings& settings, std::ostream& err);

}  // namespace dunemill
