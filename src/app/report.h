#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include <optional>

#include "budget/compiler_planes.h"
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

// The steepest top the target's compiler keeps (SteepestTop), as the
// messages state it: "223.6".
std::string SteepestTopText(const TerrainSettings& settings);

// Whether the ground: text has the detail contents (kContentsDetail).
bool DetailGround(const TerrainSettings& settings);

// A count with its noun, singular for one: "1 hint box", "2 hint boxes".
std::string Count(int64_t n, std::string_view one, std::string_view many);

// What stops the Quake II compilers reading a surface text, or "" when they
// read it. They split it into words at blanks (a quoted word may hold
// blanks, ";" starts a comment) and take a texture name and 5 numbers, or 8
// with contents, flags and value; any other count, a "//" comment after the
// fifth number or a quote that does not close stops them.
std::string SurfaceProblem(std::string_view text);

// Warns of a prism whose face the compilers break on, naming its cell as
// the image has it and the multipliers that mend the terrain.
void ReportBrokenFace(const BrokenFace& face, const TerrainSettings& settings, std::ostream& err);

// Writes the summary of a written map (its brushes, faces and extent, then
// the compiler's count of sides and brushes against the target's limits),
// then a warning line for each way the map goes past what the Quake II
// compiler accepts, surface texts included (at their configuration lines).
// With `counts`, the target compiler's own count of the map's planes and
// sides: a line gives those above half their limit, and a warning each
// one past it.
void ReportMap(const SweepStats& stats, const TerrainSettings& settings, std::ostream& err,
               const std::optional<CompilerCounts>& counts = std::nullopt);

}  // namespace dunemill
