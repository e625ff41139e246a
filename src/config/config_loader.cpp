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

#include "common/error.h"
#include "image/height_image.h"

namespace dunemill {

const std::array<std::string_view, kKeyCount> kKeyNames = {
    "dunemillver:", "rawfile:", "mapfile:", "pixelheight:", "pixelwidth:",
    "xmultiplier:", "ymultiplier:", "zmultiplier:", "tolerance:", "gametype:",
    "ground:",      "wall:",    "caveground:", "hint:",     "maxbrushes:",
    "maxerror:",    "compiler:", "sky:",       "image:",    "preview:",
    "end:",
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

// A line that would be a key once its blanks are removed and its letters
// lowered: almost certainly a mistyped key.
std::optional<Key> MatchNearMissKey(std::string_view line) {
  std::string folded;
  for (char ch : line) {
    if (IsBlank(ch)) continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return MatchKey(folded);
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

std::string At(const std::string& name, int line) {
  return line > 0 ? name + ":" + std::to_string(line) : name;
}

int32_t ReadNumber(std::string_view value, Key key, const std::string& where) {
  const std::string_view keyName = kKeyNames[static_cast<size_t>(key)];
  const auto number = ParseInteger(value);
  if (!number) {
    throw Error(where, std::string(keyName) + " \"" + std::string(value) +
                           "\" is not a whole number (digits, optionally signed)");
  }
  if (*number < std::numeric_limits<int32_t>::min() ||
      *number > std::numeric_limits<int32_t>::max()) {
    throw Error(where, std::string(keyName) + " " + std::string(TrimBlanks(value)) +
                           " is outside -2147483648..2147483647");
  }
  return static_cast<int32_t>(*number);
}

CompilerTarget ReadCompiler(std::string_view value, const std::string& where) {
  if (const std::optional<CompilerTarget> target = FindCompilerTarget(value)) return *target;
  throw Error(where, "compiler: \"" + std::string(value) +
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
          warnings << "dunemill: warning: " << At(name, reader.number()) << ": ignored \"" << line
                   << "\": keys are lower case with no blanks; did you mean \""
                   << kKeyNames[static_cast<size_t>(*nearMiss)] << "\"?\n";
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
                                    config.image.value_or("the image") + ", which is " +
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

  for (const auto& [key, side] : {std::pair{Key::kPixelWidth, s.width},
                                  std::pair{Key::kPixelHeight, s.height}}) {
    if (side < 1 || side > HeightGrid::kMaxSide) {
      // A size no key gave came from the image.
      const bool fromImage = config.image && config.valueLine[static_cast<size_t>(key)] == 0;
      throw Error(fromImage ? *config.image : where(key), keyName(key) + " " + std::to_string(side) + " is outside 1.." +
                                  std::to_string(HeightGrid::kMaxSide));
    }
  }

  // The largest grid coordinate each multiplier scales: columns reach W, rows
  // H-1 and heights 255.
  const std::pair<Key, int32_t> multipliers[] = {
      {Key::kXMultiplier, s.xMultiplier},
      {Key::kYMultiplier, s.yMultiplier},
      {Key::kZMultiplier, s.zMultiplier},
  };
  const int64_t reach[] = {s.width, s.height - 1, 255};
  for (size_t i = 0; i < 3; ++i) {
    const auto [key, multiplier] = multipliers[i];
    if (multiplier == 0) {
      const bool given = config.valueLine[static_cast<size_t>(key)] != 0;
      throw Error(where(key), keyName(key) + " is 0" + (given ? "" : " (not set)") +
                                  ", which flattens every brush; give a non-zero multiplier");
    }
    const int64_t extreme = reach[i] * multiplier;
    if (extreme > std::numeric_limits<int32_t>::max() ||
        extreme < std::numeric_limits<int32_t>::min()) {
      throw Error(where(key), keyName(key) + " " + std::to_string(multiplier) +
                                  " is too large: it puts a coordinate at " +
                                  std::to_string(reach[i]) + " x " + std::to_string(multiplier) +
                                  " = " + std::to_string(extreme) +
                                  ", outside the 32-bit range");
    }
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

Configuration LoadSettings(const std::string& path, std::ostream& console,
                           std::ostream& warnings) {
  console << "Loading " << path << "...\n";
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw Error(path, "is a directory, not a configuration file");
  }
  try {
    std::ifstream in(path);
    if (!in) {
      // An empty name still needs a visible place in the message.
      throw Error(path.empty() ? "\"\"" : path,
                  std::string("cannot open configuration: ") + std::strerror(errno));
    }
    ConfigFile config = ParseConfig(in, path, console, warnings);
    if (!config.image) {
      ValidateConfig(config, path);
      config.settings.inputs = {path, *config.rawFile};
      return {config.settings, *config.rawFile, std::nullopt};
    }
    // The image's header gives W and H, which the checks of the multipliers need.
    CheckHeightmapKeys(config, path);
    HeightImage image = HeightImage::FromFile(*config.image);
    ApplyImageSize(config, image.width(), image.height(), path);
    ValidateConfig(config, path);
    config.settings.inputs = {path, *config.image};
    return {config.settings, *config.image, std::move(image)};
  } catch (const std::bad_alloc&) {
    throw Error(path, "out of memory");
  }
}

HeightGrid ReadHeightmap(const Configuration& config) {
  const TerrainSettings& s = config.settings;
  HeightGrid grid;
  try {
    if (!config.image) {
      ReadHeights(config.heightmap, s.width, s.height, grid);
      return grid;
    }
    SetHeights(config.image->Heights().data(), s.width, s.height, grid);
    return grid;
  } catch (const std::bad_alloc&) {
    throw Error(config.heightmap, "out of memory");
  }
}

}  // namespace dunemill
