#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "heightfield/height_grid.h"
#include "image/height_image.h"

namespace dunemill {

// The keys in the order a line is tested against them.
enum class Key {
  kVersion, kRawFile, kMapFile, kPixelHeight, kPixelWidth, kXMultiplier, kYMultiplier,
  kZMultiplier, kTolerance, kGameType, kGround, kWall, kCaveGround, kHint,
  kMaxBrushes, kMaxError, kCompiler, kSky, kImage, kPreview, kRawDepth, kEnd,
};
inline constexpr size_t kKeyCount = 22;

// The key texts ("pixelwidth:"), indexed by Key.
extern const std::array<std::string_view, kKeyCount> kKeyNames;

// What one configuration file said, before its values are checked together.
struct ConfigFile {
  TerrainSettings settings;
  std::optional<std::string> rawFile;
  std::optional<std::string> image;  // a PNG or PGM heightmap, instead of rawFile
  // Line of the value that each key last set; 0 for a key never given.
  std::array<int, kKeyCount> valueLine{};
};

// Parses a numeric value: optional blanks, an optional sign, digits, optional
// blanks; a value that is empty or all blanks is 0. Returns nullopt for any
// other text. The result is not range-checked: numbers beyond 64 bits come back
// saturated, so the caller can reject everything outside 32 bits.
std::optional<int64_t> ParseInteger(std::string_view text);

// Reads the configuration up to its "end:" line, writing the echo of every
// value to `console` and a warning for every line that looks like a mistyped
// key to `warnings`. `name` is the file name used in messages. Throws Error
// for a bad number, a key with no value line, or a file without "end:".
ConfigFile ParseConfig(std::istream& in, const std::string& name, std::ostream& console,
                       std::ostream& warnings);

// Checks that exactly one of "rawfile:" and "image:" names the heightmap, by
// a name that is not empty. Throws Error naming the key and its line.
void CheckHeightmapKeys(const ConfigFile& config, const std::string& name);

// Takes W and H from the image named by "image:": "pixelwidth:" and
// "pixelheight:", where given, must agree with it. Throws Error naming both
// sizes when one does not.
void ApplyImageSize(ConfigFile& config, int32_t width, int32_t height, const std::string& name);

// Checks the values that only make sense together: image sizes, non-zero
// multipliers whose x and y map coordinates fit in 32 bits, and the file
// names. With "image:", W and H must already be the image's (ApplyImageSize);
// a size outside 1..127 is then reported at the image file, as its size.
// Throws Error naming the key and, where it was given, its line.
void ValidateConfig(const ConfigFile& config, const std::string& name);

// A checked configuration: the settings, and the heightmap they name, an
// image whose header has been read or else a RAW file.
struct Configuration {
  TerrainSettings settings;
  std::string heightmap;             // the file named by rawfile: or image:
  std::optional<HeightImage> image;  // with image:
  std::string path;                  // of the configuration, for messages
  std::array<int, kKeyCount> valueLine{};  // as in ConfigFile

  // Where the configuration gave the key ("hills.cfg:12"), or the file alone
  // for a key it did not give, for messages.
  std::string Where(Key key) const;
};

// Writes "Loading <path>...", reads and checks the configuration at `path`
// and, for "image:", the image's header (its size). Throws Error on any fault.
Configuration LoadSettings(const std::string& path, std::ostream& console,
                           std::ostream& warnings);

// Reads the heights of the heightmap the configuration names, W x H samples,
// into a grid as ReadHeights does: in exact mode as heights 0..255 (deeper
// samples scaled, ScaleSample), in fit mode at 257ths of a height step
// (FineSample; the grid's unitsPerStep), which keeps 16 bits. Throws Error
// (at the heightmap) when it cannot be read, is too short or damaged, and at
// the zmultiplier: line when the highest sample's map height leaves the
// 32-bit range.
HeightGrid ReadHeightmap(const Configuration& config);
// As above, and lets go of the image file's bytes once its samples are read,
// which keeps the memory a large image takes down; the image cannot be read
// again.
HeightGrid ReadHeightmap(Configuration& config);

}  // namespace dunemill
