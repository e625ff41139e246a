#include "config/config_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/geometry.h"
#include "common/printable.h"
#include "image/height_image.h"

namespace dunemill {

const std::array<std::string_view, kKeyCount> kKeyNames = {
    "dunemillver:", "rawfile:", "mapfile:", "pixelheight:", "pixelwidth:",
    "xmultiplier:", "ymultiplier:", "zmultiplier:", "tolerance:", "gametype:",
    "ground:",      "wall:",    "caveground:", "hint:",     "maxbrushes:",
    "maxerror:",    "compiler:", "sky:",       "image:",    "preview:",
    "rawdepth:",    "end:",
};

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Key> MatchKey(std::string_view line) {
  const auto* found = std::find(kKeyNames.begin(), kKeyNames.end(), line);
  if (found == kKeyNames.end()) return std::nullopt;
  return static_cast<Key>(found - kKeyNames.begin());
}

// Letters and blanks folded away: "PIXEL WIDTH:" reads "pixelwidth:".
std::string FoldKeyText(std::string_view line) {
  std::string folded;
  for (char ch : line) {
    if (IsBlank(ch)) continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return folded;
}

// Levenshtein distance: the fewest inserted, deleted or replaced characters.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A line that could only be meant as a key: one short word of letters, with
// or without a colon at its end. Comment lines ("# hills", "#2") and texts with
// blanks, digits or slashes are never taken for a mistyped key.
bool CouldBeMeantAsKey(std::string_view line) {
  line = TrimBlanks(line);
  if (line.ends_with(':')) line.remove_suffix(1);
  const auto letter = [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; };
  return line.size() >= 3 && line.size() <= 16 && std::all_of(line.begin(), line.end(), letter);
}

// What a line that is not a key was probably meant to be.
struct NearMiss {
  Key key;
  bool caseOrBlanks;  // only letter case or blanks differ
};

// A line that would be a key once its blanks are removed and its letters
// lowered, or a short word within one edit of a key of up to six characters
// ("wal:", "mapfile") or two of a longer one ("tolerence:", "zmultiplyer:").
std::optional<NearMiss> MatchNearMissKey(std::string_view line) {
  const std::string folded = FoldKeyText(line);
  if (const auto key = MatchKey(folded)) return NearMiss{*key, true};
  if (!CouldBeMeantAsKey(line)) return std::nullopt;
  std::optional<NearMiss> best;
  size_t bestDistance = 0;
  for (size_t k = 0; k < kKeyCount; ++k) {
    const std::string_view name = kKeyNames[k];
    const size_t distance = EditDistance(folded, name);
    const size_t allowed = name.size() > 6 ? 2 : 1;
    if (distance > allowed || (best && distance >= bestDistance)) continue;
    best = NearMiss{static_cast<Key>(k), false};
    bestDistance = distance;
  }
  return best;
}

// Reads lines of any length, ended by LF, CR LF or a lone CR (as old Mac
// editors save them), skips a leading UTF-8 byte-order mark, and counts them.
// A read that fails (out of memory, an I/O error) throws instead of looking
// like the end of the file.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) { in_.exceptions(std::ios::badbit); }

  bool Next(std::string& line) {
    if (!held_) {
      reading_ = true;
      if (!std::getline(in_, chunk_)) return false;
      reading_ = false;
      if (number_ == 0 && chunk_.starts_with(kByteOrderMark)) chunk_.erase(0, kByteOrderMark.size());
      if (!chunk_.empty() && chunk_.back() == '\r') chunk_.pop_back();
      offset_ = 0;
      held_ = true;
    }
    const size_t cr = chunk_.find('\r', offset_);
    if (cr == std::string::npos) {
      if (offset_ == 0) {
        line.swap(chunk_);
      } else {
        line.assign(chunk_, offset_);
      }
      held_ = false;
    } else {
      line.assign(chunk_, offset_, cr - offset_);
      offset_ = cr + 1;
    }
    ++number_;
    return true;
  }
  int number() const { return number_; }
  // The line being read or handled, for a message about a failure there.
  int current() const { return reading_ ? number_ + 1 : std::max(number_, 1); }

 private:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  std::istream& in_;
  std::string chunk_;  // the text up to the next LF
  size_t offset_ = 0;  // where the next line starts in chunk_
  bool held_ = false;  // chunk_ holds lines not yet returned
  bool reading_ = false;
  int number_ = 0;
};

// A place for a message: the file's name, shown printable, and its line.
std::string At(const std::string& name, int line) {
  return line > 0 ? Printable(name) + ":" + std::to_string(line) : Printable(name);
}

int32_t ReadNumber(std::string_view value, Key key, const std::string& where) {
  const std::string_view keyName = kKeyNames[static_cast<size_t>(key)];
  const auto number = ParseInteger(value);
  if (!number) {
    throw Error(where, std::string(keyName) + " \"" + Printable(value) +
                           "\" is not a whole number (digits, optionally signed)");
  }
  if (*number < std::numeric_limits<int32_t>::min() ||
      *number > std::numeric_limits<int32_t>::max()) {
    throw Error(where, std::string(keyName) + " " + Printable(TrimBlanks(value)) +
                           " is outside -2147483648..2147483647");
  }
  return static_cast<int32_t>(*number);
}

// Blanks around the name are allowed, as around a number.
CompilerTarget ReadCompiler(std::string_view value, const std::string& where) {
  if (const std::optional<CompilerTarget> target = FindCompilerTarget(TrimBlanks(value))) {
    return *target;
  }
  throw Error(where, "compiler: \"" + Printable(value) +
                         "\" is not a known compiler (original, standard or extended)");
}

// Stores one key's value and writes its echo line.
void Store(Key key, const std::string& value, const std::string& where, ConfigFile& config,
           std::ostream& console) {
  TerrainSettings& s = config.settings;
  switch (key) {
    case Key::kVersion:
      console << "Loading for version: " << value << '\n' << std::flush;
      return;
    case Key::kRawFile:
      config.rawFile = value;
      console << "RAW File: " << value << '\n' << std::flush;
      return;
    case Key::kMapFile:
      s.mapFile = value;
      console << "MAP File: " << value << '\n' << std::flush;
      return;
    case Key::kPixelHeight:
      s.height = ReadNumber(value, key, where);
      console << "Image height: " << s.height << " pixels\n";
      return;
    case Key::kPixelWidth:
      s.width = ReadNumber(value, key, where);
      console << "Image width: " << s.width << " pixels\n";
      return;
    case Key::kXMultiplier:
      s.xMultiplier = ReadNumber(value, key, where);
      console << "X Multiplier: " << s.xMultiplier << '\n';
      return;
    case Key::kYMultiplier:
      s.yMultiplier = ReadNumber(value, key, where);
      console << "Y Multiplier: " << s.yMultiplier << '\n';
      return;
    case Key::kZMultiplier:
      s.zMultiplier = ReadNumber(value, key, where);
      console << "Z Multiplier: " << s.zMultiplier << '\n';
      return;
    case Key::kTolerance:
      s.tolerance = ReadNumber(value, key, where);
      console << "Tolerance: " << s.tolerance << '\n';
      return;
    case Key::kGameType:
      s.gameType = value;
      console << "Game type: " << value << '\n';
      return;
    case Key::kGround:
      s.ground = value;
      console << "Ground texture: " << value << '\n';
      return;
    case Key::kWall:
      s.wall = value;
      console << "Wall/rock texture: " << value << '\n';
      return;
    case Key::kCaveGround:
      s.caveGround = value;
      console << "Cave ground texture: " << value << '\n';
      return;
    case Key::kHint:
      s.hint = value;
      console << "Hint texture: " << value << '\n';
      return;
    case Key::kMaxBrushes:
      s.maxBrushes = ReadNumber(value, key, where);
      console << "Max brushes: " << *s.maxBrushes << '\n';
      return;
    case Key::kMaxError:
      s.maxError = ReadNumber(value, key, where);
      console << "Max error: " << *s.maxError << '\n';
      return;
    case Key::kRawDepth:
      s.rawDepth = ReadNumber(value, key, where);
      if (s.rawDepth != 8 && s.rawDepth != 16) {
        throw Error(where, "rawdepth: " + std::to_string(s.rawDepth) +
                               " is not 8 or 16 (bits a RAW sample takes)");
      }
      console << "RAW depth: " << s.rawDepth << " bits\n";
      return;
    case Key::kCompiler:
      s.compiler = ReadCompiler(value, where);
      console << "Compiler: " << value << '\n';
      return;
    case Key::kSky:
      s.sky = value;
      console << "Sky texture: " << value << '\n';
      return;
    case Key::kImage:
      config.image = value;
      console << "Image File: " << value << '\n' << std::flush;
      return;
    case Key::kPreview:
      s.preview = value;
      console << "Preview File: " << value << '\n' << std::flush;
      return;
    case Key::kEnd:
      return;
  }
}

// Refuses a multiplier that puts the grid coordinate `reach` outside 32 bits.
void CheckReach(Key key, int32_t multiplier, int64_t reach, const std::string& where) {
  const int64_t extreme = reach * multiplier;
  if (extreme <= std::numeric_limits<int32_t>::max() &&
      extreme >= std::numeric_limits<int32_t>::min()) {
    return;
  }
  throw Error(where, std::string(kKeyNames[static_cast<size_t>(key)]) + " " +
                         std::to_string(multiplier) + " is too large: it puts a coordinate at " +
                         std::to_string(reach) + " x " + std::to_string(multiplier) + " = " +
                         std::to_string(extreme) + ", outside the 32-bit range");
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) return 0;
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) {
        return ch >= '0' && ch <= '9';
      })) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  (void)end;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (ec == std::errc::result_out_of_range || magnitude > kMax) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

ConfigFile ParseConfig(std::istream& in, const std::string& name, std::ostream& console,
                       std::ostream& warnings) {
  ConfigFile config;
  LineReader reader(in);
  std::string line;
  try {
    while (reader.Next(line)) {
      const auto key = MatchKey(line);
      if (!key) {
        if (const auto nearMiss = MatchNearMissKey(line)) {
          warnings << "dunemill: warning: " << At(name, reader.number()) << ": ignored \""
                   << Printable(line) << "\": "
                   << (nearMiss->caseOrBlanks ? "keys are lower case with no blanks"
                                              : "not a key")
                   << "; did you mean \"" << kKeyNames[static_cast<size_t>(nearMiss->key)]
                   << "\"?\n";
        }
        continue;
      }
      if (*key == Key::kEnd) {
        console << "Done processing cfg.\n";
        return config;
      }
      const std::string keyName(kKeyNames[static_cast<size_t>(*key)]);
      const int keyLine = reader.number();
      if (!reader.Next(line)) {
        throw Error(At(name, keyLine), keyName + " is the last line; its value line is missing");
      }
      // Every name and text goes on to C strings, which would end at the NUL.
      if (line.find('\0') != std::string::npos) {
        throw Error(At(name, reader.number()), keyName + " the value holds a NUL byte");
      }
      config.valueLine[static_cast<size_t>(*key)] = reader.number();
      Store(*key, line, At(name, reader.number()), config, console);
    }
  } catch (const std::bad_alloc&) {
    throw Error(At(name, reader.current()), "out of memory");
  } catch (const std::ios_base::failure&) {
    const int error = errno;
    throw Error(At(name, reader.current()),
                std::string("read failed") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
  }
  throw Error(At(name, std::max(reader.number(), 1)),
              "the file ends before its \"end:\" line (every configuration ends with \"end:\")");
}

void CheckHeightmapKeys(const ConfigFile& config, const std::string& name) {
  const auto line = [&](Key key) { return config.valueLine[static_cast<size_t>(key)]; };
  if (config.rawFile && config.image) {
    throw Error(At(name, std::max(line(Key::kRawFile), line(Key::kImage))),
                "rawfile: and image: both name a heightmap; keep one of them");
  }
  if (config.image && config.image->empty()) {
    throw Error(At(name, line(Key::kImage)), "image: the name is empty");
  }
  if (!config.rawFile && !config.image) {
    throw Error(name, "no \"rawfile:\" key names the RAW image");
  }
  if (config.rawFile && config.rawFile->empty()) {
    throw Error(At(name, line(Key::kRawFile)), "rawfile: the name is empty");
  }
}

void ApplyImageSize(ConfigFile& config, int32_t width, int32_t height, const std::string& name) {
  TerrainSettings& s = config.settings;
  const std::string imageSize = std::to_string(width) + " x " + std::to_string(height);
  for (const auto& [key, given, actual] : {std::tuple{Key::kPixelWidth, s.width, width},
                                           std::tuple{Key::kPixelHeight, s.height, height}}) {
    const int line = config.valueLine[static_cast<size_t>(key)];
    if (line == 0 || given == actual) continue;
    const std::string keyName(kKeyNames[static_cast<size_t>(key)]);
    throw Error(At(name, line), keyName + " " + std::to_string(given) + " does not match " +
                                    Printable(config.image.value_or("the image")) + ", which is " +
                                    imageSize + " pixels; leave " + keyName +
                                    " out or make it " + std::to_string(actual));
  }
  s.width = width;
  s.height = height;
}

void ValidateConfig(const ConfigFile& config, const std::string& name) {
  const TerrainSettings& s = config.settings;
  const auto where = [&](Key key) {
    return At(name, config.valueLine[static_cast<size_t>(key)]);
  };
  const auto keyName = [](Key key) { return std::string(kKeyNames[static_cast<size_t>(key)]); };

  // Fit mode takes larger images than exact mode's grid.
  const int32_t maxSide = s.fitMode() ? HeightGrid::kMaxFitSide : HeightGrid::kMaxSide;
  const std::string larger = s.fitMode() ? ""
                                         : " (fit mode, with maxbrushes: or maxerror:, takes up to " +
                                               std::to_string(HeightGrid::kMaxFitSide) + ")";
  if (config.image && (s.width < 1 || s.width > maxSide || s.height < 1 || s.height > maxSide)) {
    // Sizes that no key gave came from the image: name its size, not a key.
    throw Error(Printable(*config.image),
                "the image is " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                    " samples; images of 1.." + std::to_string(maxSide) + " a side are taken" +
                    (s.width > maxSide || s.height > maxSide ? larger : ""));
  }
  for (const auto& [key, side] : {std::pair{Key::kPixelWidth, s.width},
                                  std::pair{Key::kPixelHeight, s.height}}) {
    if (side < 1 || side > maxSide) {
      throw Error(where(key), keyName(key) + " " + std::to_string(side) + " is outside 1.." +
                                  std::to_string(maxSide) + (side > maxSide ? larger : ""));
    }
  }

  // Columns reach W and rows H-1; the heights' reach is known once they are
  // read (ReadHeightmap), but a zero multiplier is wrong whatever they are.
  const std::pair<Key, int32_t> multipliers[] = {
      {Key::kXMultiplier, s.xMultiplier},
      {Key::kYMultiplier, s.yMultiplier},
      {Key::kZMultiplier, s.zMultiplier},
  };
  const int64_t reach[] = {s.width, s.height - 1};
  for (size_t i = 0; i < 3; ++i) {
    const auto [key, multiplier] = multipliers[i];
    if (multiplier == 0) {
      const bool given = config.valueLine[static_cast<size_t>(key)] != 0;
      throw Error(where(key), keyName(key) + " is 0" + (given ? "" : " (not set)") +
                                  ", which flattens every brush; give a non-zero multiplier");
    }
    if (i < 2) CheckReach(key, multiplier, reach[i], where(key));
  }

  if (s.maxBrushes && *s.maxBrushes < 1) {
    throw Error(where(Key::kMaxBrushes),
                "maxbrushes: " + std::to_string(*s.maxBrushes) + " is below 1");
  }
  if (s.maxError && *s.maxError < 0) {
    throw Error(where(Key::kMaxError),
                "maxerror: " + std::to_string(*s.maxError) + " is negative");
  }

  CheckHeightmapKeys(config, name);
  if (s.mapFile.empty()) {
    throw Error(where(Key::kMapFile), config.valueLine[static_cast<size_t>(Key::kMapFile)]
                                          ? "mapfile: the name is empty"
                                          : "no \"mapfile:\" key names the map file");
  }
  if (s.preview == s.mapFile) {
    throw Error(where(Key::kPreview),
                "preview: names the map file; give the picture a name of its own");
  }
}

std::string Configuration::Where(Key key) const {
  return At(path, valueLine[static_cast<size_t>(key)]);
}

Configuration LoadSettings(const std::string& path, std::ostream& console,
                           std::ostream& warnings) {
  console << "Loading " << path << "...\n";
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw Error(Printable(path), "is a directory, not a configuration file");
  }
  try {
    std::ifstream in(path);
    if (!in) {
      // An empty name still needs a visible place in the message.
      throw Error(path.empty() ? "\"\"" : Printable(path),
                  std::string("cannot open configuration: ") + std::strerror(errno));
    }
    ConfigFile config = ParseConfig(in, path, console, warnings);
    // Where each surface text was given, for the warnings about it.
    const auto at = [&](Key key) {
      const int line = config.valueLine[static_cast<size_t>(key)];
      return line > 0 ? At(path, line) : std::string();
    };
    config.settings.groundAt = at(Key::kGround);
    config.settings.wallAt = at(Key::kWall);
    config.settings.hintAt = at(Key::kHint);
    config.settings.skyAt = at(Key::kSky);
    if (!config.image) {
      ValidateConfig(config, path);
      config.settings.inputs = {path, *config.rawFile};
      return {config.settings, *config.rawFile, std::nullopt, path, config.valueLine};
    }
    // The image's header gives W and H, which the checks of the multipliers need.
    CheckHeightmapKeys(config, path);
    HeightImage image = HeightImage::FromFile(*config.image);
    ApplyImageSize(config, image.width(), image.height(), path);
    ValidateConfig(config, path);
    config.settings.inputs = {path, *config.image};
    return {config.settings, *config.image, std::move(image), path, config.valueLine};
  } catch (const std::bad_alloc&) {
    throw Error(Printable(path), "out of memory");
  }
}

namespace {

// As ReadHeightmap; lets go of the image file's bytes through `dropped` (the
// configuration's image) once its samples are out, before the grid takes
// room of its own.
HeightGrid LoadHeights(const Configuration& config, HeightImage* dropped) {
  const TerrainSettings& s = config.settings;
  // Exact mode takes whole height steps, so deeper samples go into the grid
  // as heights 0..255; fit mode keeps them at 257ths of a step.
  const bool fine = s.fitMode();
  // Each sample's height, looked up: a division a sample would cost more
  // than the rest of the reading.
  const auto heights = [fine](uint32_t maxval) {
    std::vector<uint16_t> table(65536);
    for (uint32_t v = 0; v <= maxval; ++v) {
      table[v] = fine ? FineSample(v, maxval) : ScaleSample(v, maxval);
    }
    return table;
  };
  // The image's rows go into the grid's columns a tile at a time: row by
  // row, each sample would land on a line of memory of its own.
  const auto scaled = [&s, &heights](const std::vector<uint16_t>& samples, uint32_t maxval) {
    constexpr int32_t kTile = 64;
    const std::vector<uint16_t> height = heights(maxval);
    HeightGrid grid(s.width, s.height);
    const auto width = static_cast<size_t>(s.width);
    for (int32_t c0 = 1; c0 <= s.width; c0 += kTile) {
      for (int32_t k0 = 1; k0 <= s.height; k0 += kTile) {
        for (int32_t c = c0; c < c0 + kTile && c <= s.width; ++c) {
          const uint16_t* row = samples.data() + static_cast<size_t>(c - 1);
          for (int32_t k = k0; k < k0 + kTile && k <= s.height; ++k) {
            grid.Set(c, k, height[row[static_cast<size_t>(k - 1) * width]]);
          }
        }
      }
    }
    return grid;
  };
  try {
    HeightGrid grid;
    if (config.image) {
      const uint32_t maxval = config.image->maxval();
      const std::vector<uint16_t> samples = config.image->Samples();
      if (dropped != nullptr) dropped->DropFile();
      grid = scaled(samples, maxval);
    } else if (s.rawDepth == 16) {
      grid = scaled(ReadRawSamples16(config.heightmap, s.width, s.height), 65535);
    } else {
      grid = HeightGrid(s.width, s.height);
      ReadHeights(config.heightmap, s.width, s.height, grid);
      if (fine) {
        // A column at a time, as the grid holds its samples.
        const std::vector<uint16_t> height = heights(255);
        for (int32_t c = 1; c <= s.width; ++c) {
          for (int32_t k = 1; k <= s.height; ++k) {
            grid.Set(c, k, height[static_cast<size_t>(grid.at(c, k))]);
          }
        }
      }
    }
    if (fine) grid.SetUnitsPerStep(HeightGrid::kFineUnitsPerStep);
    return grid;
  } catch (const std::bad_alloc&) {
    throw Error(Printable(config.heightmap), "out of memory");
  } catch (const Error& e) {
    // The RAW reader names the file as given; show its control bytes.
    throw Error(Printable(e.where()), std::string(e.what()).substr(e.where().size() + 2));
  }
}

// The highest sample is what the z multiplier scales, to the height the map
// writes.
HeightGrid CheckedReach(const Configuration& config, HeightGrid grid) {
  const TerrainSettings& s = config.settings;
  const int32_t highest = *std::max_element(grid.samples(), grid.samples() + grid.size());
  const int line = config.valueLine[static_cast<size_t>(Key::kZMultiplier)];
  const int32_t units = grid.unitsPerStep();
  if (highest % units == 0) {
    CheckReach(Key::kZMultiplier, s.zMultiplier, highest / units, At(config.path, line));
    return grid;
  }
  const int64_t top = MapHeight(highest, s.zMultiplier, units);
  if (top > std::numeric_limits<int32_t>::max() || top < std::numeric_limits<int32_t>::min()) {
    throw Error(At(config.path, line),
                "zmultiplier: " + std::to_string(s.zMultiplier) +
                    " is too large: it puts the highest sample, " + std::to_string(highest) +
                    "/" + std::to_string(units) + " height steps, at " + std::to_string(top) +
                    ", outside the 32-bit range");
  }
  return grid;
}

}  // namespace

HeightGrid ReadHeightmap(const Configuration& config) {
  return CheckedReach(config, LoadHeights(config, nullptr));
}

HeightGrid ReadHeightmap(Configuration& config) {
  return CheckedReach(config, LoadHeights(config, config.image ? &*config.image : nullptr));
}

}  // namespace dunemill
