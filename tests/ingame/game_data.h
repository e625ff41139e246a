#pragma once

// The game folder the client needs to show a level, made here from nothing:
// a palette of a few colour families, the light and blend tables the
// software renderer reads, a blank font and status bar, a blue sky box and
// one flat-coloured texture for every texture name of the map. No file of
// the game itself is read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dunemill::ingame {

// What a texture stands for, and so the colour family it is painted in.
enum class Role { kGround, kRock, kSky, kHint };

// "ground", "rock", "sky" or "hint".
const char* RoleName(Role role);

struct TextureUse {
  std::string name;  // as the map names it, e.g. "e1u1/grass1_4"
  Role role;
};

// Colour classes a rendered pixel falls into. kUnrendered is the colour the
// renderer fills space with that nothing was drawn into.
enum class PixelClass { kGround, kRock, kSky, kHint, kUnrendered, kOther };

const char* PixelClassName(PixelClass pixel);

// The class of a texture's role.
PixelClass ClassOf(Role role);

// The class of an RGB colour as the palette's families paint it, whatever
// the light: by hue, grey for colours without one.
PixelClass ClassifyColour(uint8_t red, uint8_t green, uint8_t blue);

// The palette index that paints space with nothing drawn into it (the
// renderer's clear colour, `sw_clearcolor`).
int UnrenderedIndex();

// Every colour the renderer may show for `texture` under light row `row` (0
// brightest, 63 darkest, which is also how an unlit level is drawn), each
// once; for sky also those of the sky box.
std::vector<std::array<uint8_t, 3>> ShownColours(const TextureUse& texture, int row);

// The colour of the clear colour's palette index.
std::array<uint8_t, 3> UnrenderedColour();

// Writes everything the client reads into `baseq2` (pics/, env/, textures/).
// Throws std::runtime_error when a file cannot be written.
void WriteGameData(const std::filesystem::path& baseq2, const std::vector<TextureUse>& textures);

}  // namespace dunemill::ingame
