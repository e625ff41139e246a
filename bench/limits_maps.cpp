// The map side of bench/limits_sweep.sh: makes the sweep's levels, reads what
// the program and the compilers said about each, and sums the results up.
//
//   limits_maps make SEED FIRST COUNT DIR   writes DIR/mNNNNN/{mNNNNN.cfg,.raw,meta}
//                                           and prints "NAME SEALED" a map
//   limits_maps record DIR/mNNNNN           prints the map's two CSV rows (one a
//                                           compiler) from the files the sweep left
//   limits_maps header                      prints the CSV's header line
//   limits_maps summary CSV                 prints the tables of figures (Markdown)
//
// Every level is drawn from the seed and its number alone, so a map of the
// sweep can be made again on its own: `limits_maps make SEED N 1 DIR`.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "budget/face_limits.h"
#include "relief.h"

namespace {

namespace fs = std::filesystem;
using dunemill::bench::kSide;

// ---------------------------------------------------------------- levels

// splitmix64: the same numbers on every platform and library.
class Rng {
 public:
  // The state is taken as given. Next() advances it before mixing, so the seed itself is never
  // returned as a number.
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // Unsigned arithmetic wraps modulo 2^64, which the generator counts on. The state moves by a
    // fixed odd step and only the copy in z is scrambled, so the sequence depends on nothing but
    // the seed and how many numbers were drawn before.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi, both included.
  int Int(int lo, int hi) {
    // Needs lo <= hi: with hi one below lo the modulus would be zero, which is why callers clamp
    // their upper ends first. When lo equals hi the result is fixed, yet a number is still drawn,
    // so the draws that follow do not shift.
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // The top 53 bits over 2^53, as many as a double holds exactly, give a value from 0 up to but
  // not including 1.
  double Real() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  // Since Real() stays below 1, a chance of 1 always hits and a chance of 0 never does; either way
  // one number is drawn.
  bool Chance(double p) { return Real() < p; }
  // Every item is equally likely for these short lists, and listing an item twice doubles its
  // weight. N must not be 0, as it is the modulus.
  template <typename T, size_t N>
  T Pick(const std::array<T, N>& items) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

// One level of the sweep as Draw makes it and Write puts it on disk. The image holds width x
// height bytes, row after row, and its size must match the two fields, because the .cfg gives only
// those.
struct Level {
  std::string family;  // realistic or random
  std::string shape;
  bool fit = false;
  bool sealed = false;
  std::string target = "original";
  bool detail = true;
  int width = 0, height = 0;
  int xm = 64, ym = 64, zm = 8;
  // Stays 0 in exact mode; Write then leaves the maxbrushes setting out of the .cfg and its column
  // in meta empty.
  int maxBrushes = 0;
  std::vector<uint8_t> image;  // top row first
};

constexpr int kWorld = 4000;  // stays inside -4095..4095 with room for the hull

// A window of generated relief (127 x 127, row 0 on top).
std::vector<uint8_t> Relief(Rng& rng, const std::string& kind, int w, int h) {
  // Drawn before the kind is looked at, so both kinds use up the same number here; the coast then
  // draws one more for its second argument.
  const int64_t seed = static_cast<int64_t>(rng.Next() % 1000000);
  const dunemill::HeightGrid grid =
      kind == "mountains" ? dunemill::bench::Mountains(seed)
                          : dunemill::bench::Coast(seed, 0.1 + 0.4 * rng.Real());
  // Large windows are the whole field resampled; small ones a crop of it.
  const bool resample = w > kSide / 2 && rng.Chance(0.5);
  // Needs w and h no larger than kSide, which Draw ensures. A crop 30 samples wide starts at
  // 0..97, so its last column is at most 97 + 29 = 126, the field's last.
  const int x0 = resample ? 0 : rng.Int(0, kSide - w), y0 = resample ? 0 : rng.Int(0, kSide - h);
  std::vector<uint8_t> image(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Nearest sample at or below the exact position, with both borders kept: for w = 64, x = 1
      // reads column 2 and x = 63 reads 63 * 126 / 63 = 126. The max() avoids a division by zero
      // for a side of one sample.
      const int sx = resample ? x * (kSide - 1) / std::max(1, w - 1) : x0 + x;
      const int sy = resample ? y * (kSide - 1) / std::max(1, h - 1) : y0 + y;
      // The grid counts its columns from 1 and its rows from 0, hence the + 1 on x alone.
      image[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(grid.at(sx + 1, sy));
    }
  }
  return image;
}

// Heights drawn to break things: cliffs, checkers, noise, spikes, holes.
std::vector<uint8_t> Randomized(Rng& rng, const std::string& shape, int w, int h) {
  std::vector<uint8_t> image(static_cast<size_t>(w) * static_cast<size_t>(h));
  // The parameters up to the phase are drawn whatever the shape is, so shapes do not differ in the
  // draws made before the pixel loop. The ranges of lo and hi do not meet: a cliff is at least 90
  // steps high.
  const int lo = rng.Int(1, 60), hi = rng.Int(150, 255);
  const int a = rng.Int(1, 255), b = rng.Int(1, 255);
  // The edge lies in 1..w - 1, so an image two or more samples wide has both the low and the high
  // side of the cliff.
  const int edge = rng.Int(1, std::max(1, w - 1));
  // Four images in ten have holes, each with its own share of them, below 30 % of the samples.
  const double holes = rng.Chance(0.4) ? 0.3 * rng.Real() : 0.0;
  const double phase = rng.Real() * 6.28;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = 0;
      if (shape == "cliff") v = x < edge ? lo : hi;
      else if (shape == "checker") v = (x + y) % 2 == 0 ? a : b;
      else if (shape == "noise") v = rng.Int(1, 255);
      else if (shape == "spikes") v = rng.Chance(0.15) ? rng.Int(200, 255) : rng.Int(1, 3);
      else if (shape == "smooth")
        v = static_cast<int>(128 + 120 * std::sin(x / 3.0 + phase) * std::cos(y / 4.0));
      else if (shape == "plateau") v = std::array<int, 5>{lo, lo, a, hi, hi}[rng.Next() % 5];
      else v = rng.Int(1, 255);  // tiny: a few random corners
      // A sample of 0 is a hole, and none of the shapes above yields 0 by itself: smooth, for one,
      // stays within 128 - 120 = 8 and 128 + 120 = 248. Holes therefore come from this line alone.
      if (holes > 0 && rng.Chance(holes)) v = 0;
      image[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return image;
}

// Weighted towards small budgets: 40 % of the draws fall in 100..500, 30 % in 500..2500 and the
// rest in 2500..8192, though the last range is by far the widest.
int Budget(Rng& rng) {
  const double u = rng.Real();
  if (u < 0.4) return rng.Int(100, 500);
  if (u < 0.7) return rng.Int(500, 2500);
  return rng.Int(2500, 8192);
}

// Turns a seed and a level number into a complete level, with one generator feeding every choice
// in turn. The order of the draws is thus part of the result: adding, dropping or moving one
// changes everything drawn after it, and levels of earlier sweeps can no longer be made again.
Level Draw(uint64_t seed, int index) {
  // Seed and number are scaled by different constants before they are added, so that neighbouring
  // numbers under one seed start from different states.
  Rng rng(seed * 0x100000001B3ull + static_cast<uint64_t>(index) * 0x9E3779B9ull + 1);
  Level level;
  level.fit = rng.Chance(0.55);
  level.sealed = rng.Chance(0.35);
  level.target = rng.Chance(0.5) ? "original" : "standard";
  level.detail = rng.Chance(0.7);
  const bool realistic = rng.Chance(0.5);
  level.family = realistic ? "realistic" : "random";
  if (realistic) {
    level.shape = rng.Chance(0.5) ? "mountains" : "coast";
    level.xm = level.ym = rng.Pick(std::array<int, 7>{8, 16, 24, 32, 64, 96, 128});
    level.zm = rng.Pick(std::array<int, 5>{1, 2, 4, 8, 12});
    // Samples a side that keep the relief within kWorld units: a multiplier of 64 allows 4000 / 64
    // = 62. At 8 the quotient is 500 and kSide takes over, which is also the most Relief can crop
    // from.
    const int most = std::min(kSide, kWorld / level.xm);
    if (level.fit) {
      // The lower end is clamped as well, so the range given to Int cannot turn round if `most`
      // falls below 24. The smallest it gets with the multipliers above is 4000 / 128 = 31.
      level.width = rng.Int(std::min(most, 24), most);
      level.height = rng.Chance(0.6) ? level.width : rng.Int(std::min(most, 24), most);
    } else {
      // Mostly small; a few near the side budget (44 x 44) and past it.
      const int top = std::min(most, rng.Chance(0.75) ? 30 : 56);
      level.width = rng.Int(std::min(4, top), top);
      level.height = rng.Chance(0.6) ? level.width : rng.Int(std::min(4, top), top);
    }
    level.image = Relief(rng, level.shape, level.width, level.height);
  } else {
    level.shape = rng.Pick(
        std::array<std::string, 7>{"cliff", "checker", "noise", "spikes", "smooth", "plateau", "tiny"});
    // One multiplier in five is negative, which is why the checks against the world's size further
    // down take absolute values.
    auto multiplier = [&rng] {
      const int m = rng.Pick(std::array<int, 11>{1, 2, 4, 8, 16, 24, 32, 64, 100, 110, 128});
      return rng.Chance(0.2) ? -m : m;
    };
    level.xm = multiplier();
    level.ym = rng.Chance(0.3) ? level.xm : multiplier();
    level.zm = rng.Pick(std::array<int, 7>{1, 2, 4, 8, 16, 24, 32}) * (rng.Chance(0.15) ? -1 : 1);
    if (level.shape == "tiny") {
      level.width = rng.Int(2, 3);
      level.height = rng.Int(2, 3);
    } else {
      // Fit mode may take the full 127 samples a side; exact mode stays at 30 in three draws out
      // of four and at 56 otherwise, as its brushes grow with the number of samples.
      const int top = level.fit ? 127 : (rng.Chance(0.75) ? 30 : 56);
      level.width = rng.Int(2, top);
      level.height = rng.Int(2, top);
    }
    // Most stay inside the world, which the sealed hull must; a few run past it.
    if (level.sealed || rng.Chance(0.85)) {
      // Example: a multiplier of 110 leaves 4000 / 110 = 36 samples, and never fewer than 2, the
      // least that makes a cell. The height multiplier is halved below until 255 steps plus 600
      // units fit: 32 gives 8760, 16 gives 4680, 8 gives 2640 and stays.
      level.width = std::min(level.width, std::max(2, kWorld / std::abs(level.xm)));
      level.height = std::min(level.height, std::max(2, kWorld / std::abs(level.ym)));
      while (std::abs(level.zm) * 255 + 600 > kWorld) level.zm /= 2;
    }
    // Has to come after the clamping above, since the image is made in the final width and height.
    level.image = Randomized(rng, level.shape, level.width, level.height);
  }
  // Drawn last and in fit mode only, so it moves no other choice of the level.
  if (level.fit) level.maxBrushes = Budget(rng);
  return level;
}

// Leaves the three files the later steps start from: the image, the settings that name it, and the
// line of level columns that Record copies into the CSV.
void Write(const Level& level, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  // The stream is a temporary, so the image is flushed and closed at the end of this statement.
  std::ofstream(dir / (name + ".raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(level.image.data()),
             static_cast<std::streamsize>(level.image.size()));
  // The same contents value goes to the ground and the wall texture; the hint line does not use
  // it.
  const std::string contents = level.detail ? "134217728" : "0";
  std::ofstream cfg(dir / (name + ".cfg"), std::ios::binary);
  // Each setting is a key line followed by its value line. The names of the .raw and .map are
  // relative, and Record later looks for the .map beside them under this same name.
  cfg << "rawfile:\n" << name << ".raw\nmapfile:\n" << name << ".map\npixelwidth:\n"
      << level.width << "\npixelheight:\n" << level.height << "\nxmultiplier:\n" << level.xm
      << "\nymultiplier:\n" << level.ym << "\nzmultiplier:\n" << level.zm
      << "\ntolerance:\n12\nground:\ne1u1/grass1_4 0 0 0 1 1 " << contents
      << " 0 0\nwall:\ne1u1/rocks1_2 0 0 0 1 1 " << contents
      << " 0 0\nhint:\ne1u1/hint 0 0 0 1 1 0 256 0\ncompiler:\n" << level.target << "\n";
  if (level.fit) cfg << "maxbrushes:\n" << level.maxBrushes << "\n";
  if (level.sealed) cfg << "sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\n";
  cfg << "end:\n";
  std::ofstream meta(dir / "meta", std::ios::binary);
  // These 13 fields are the first 13 columns of kHeader, in its order. Record copies the line
  // unparsed, apart from the name in the first field and the sealed flag in the fifth, so a new
  // field needs a new column at the same place, and no field may hold a comma.
  meta << name << ',' << level.family << ',' << level.shape << ',' << (level.fit ? "fit" : "exact")
       << ',' << (level.sealed ? 1 : 0) << ',' << level.target << ','
       << (level.detail ? "detail" : "solid") << ',' << level.width << ',' << level.height << ','
       << level.xm << ',' << level.ym << ',' << level.zm << ','
       << (level.fit ? std::to_string(level.maxBrushes) : "") << '\n';
}

// Makes levels first .. first + count - 1. Each is drawn from scratch, so the range can be split
// over several runs with the same result.
int Make(uint64_t seed, int first, int count, const fs::path& dir) {
  for (int i = first; i < first + count; ++i) {
    // Room for the m, any int and the closing zero. The padding to five digits keeps names in
    // numeric order up to m99999; larger numbers simply get longer names.
    char name[16];
    std::snprintf(name, sizeof name, "m%05d", i);
    const Level level = Draw(seed, i);
    Write(level, dir / name, name);
    // The flag repeats level.sealed, so that a caller reading this output need not open meta.
    std::cout << name << ' ' << (level.sealed ? 1 : 0) << '\n';
  }
  return 0;
}

// ---------------------------------------------------------------- records

std::string ReadAll(const fs::path& path) {
  // A file that cannot be opened reads as an empty string. Record relies on this: a missing log
  // simply contains none of the texts searched for.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Empty when the file is missing or does not start with a number. For a compiler's .status file,
// Record takes that to mean the compiler was not run.
std::optional<int64_t> ReadNumber(const fs::path& path) {
  std::ifstream in(path);
  int64_t n = 0;
  if (in >> n) return n;
  return std::nullopt;
}

// The number right after the last `label` in `log` (blanks skipped).
std::optional<int64_t> After(const std::string& log, const std::string& label) {
  // Searching from the end picks the final figure when a tool prints the same label more than
  // once.
  const size_t at = log.rfind(label);
  if (at == std::string::npos) return std::nullopt;
  size_t p = at + label.size();
  while (p < log.size() && (log[p] == ' ' || log[p] == '\t')) ++p;
  // A sign does not count as a digit, so a negative number gives no result, as does a label
  // followed by other text.
  if (p >= log.size() || !std::isdigit(static_cast<unsigned char>(log[p]))) return std::nullopt;
  // stoll stops at the first character that is no digit; the 20 characters only bound the copy.
  return std::stoll(log.substr(p, 20));
}

// The number on the line that ends in `label` ("  2797 brushes"), first one
// after `from`.
std::optional<int64_t> Before(const std::string& log, const std::string& label, size_t from = 0) {
  // The blank in front and the newline behind make the label a whole word at the end of its line:
  // "planes" does not match inside a longer word or in the middle of a sentence.
  const std::string key = " " + label + "\n";
  const size_t at = log.find(key, from);
  if (at == std::string::npos) return std::nullopt;
  // `at` is the blank before the label, so the search backwards ends at the start of the same
  // line. On the log's first line there is no newline to find and the line starts at 0.
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  const std::string line = log.substr(start, at - start);
  // In "  2797 brushes" the digits start after the indent and 2797 is returned. If the line held
  // several numbers, the first one would be taken.
  const size_t digit = line.find_first_of("0123456789");
  if (digit == std::string::npos) return std::nullopt;
  return std::stoll(line.substr(digit));
}

struct Lumps {
  // While this is false the zeros below mean "not known", and Opt writes them as empty columns.
  bool present = false;
  int64_t planes = 0, verts = 0, edges = 0, faces = 0, leafs = 0, leafbrushes = 0, brushsides = 0,
          clusters = 0, visdata = 0;
};

// Counts from the lumps of a Quake II .bsp (version 38, 19 lumps).
Lumps ReadBsp(const fs::path& path) {
  Lumps lumps;
  const std::string data = ReadAll(path);
  // The 160 bytes are two 4-byte words and 19 directory entries of 8 bytes; with fewer, the reads
  // of the directory below would run past the end of the data.
  if (data.size() < 8 + 19 * 8 || data.compare(0, 4, "IBSP") != 0) return lumps;
  auto word = [&data](size_t at) {
    // Copied byte by byte because the position need not be aligned for an int32_t. The caller has
    // to make sure that four bytes are there.
    int32_t v = 0;
    std::memcpy(&v, data.data() + at, 4);
    return static_cast<int64_t>(v);
  };
  // A directory entry is the lump's offset followed by its length, hence the + 4. For the faces,
  // lump 6, the length stands at 8 + 48 + 4 = 60.
  auto length = [&](int lump) { return word(8 + static_cast<size_t>(lump) * 8 + 4); };
  lumps.present = true;
  // Counts are lump lengths over the size of one record: a plane lump of 2000 bytes holds 2000 /
  // 20 = 100 planes. The visibility lump has no fixed record size and stays in bytes.
  lumps.planes = length(1) / 20;
  lumps.verts = length(2) / 12;
  lumps.visdata = length(3);
  lumps.faces = length(6) / 20;
  lumps.leafs = length(8) / 28;
  lumps.leafbrushes = length(10) / 2;
  lumps.edges = length(11) / 4;
  lumps.brushsides = length(15) / 4;
  // The visibility lump opens with its number of clusters. A map without visibility data has an
  // empty lump, and clusters then stays 0.
  const int64_t visAt = word(8 + 3 * 8);
  if (lumps.visdata >= 4 && static_cast<size_t>(visAt + 4) <= data.size()) {
    lumps.clusters = word(static_cast<size_t>(visAt));
  }
  return lumps;
}

// Texts in a compiler's log that fail it, the limits first.
constexpr std::array<std::pair<const char*, const char*>, 24> kCauses = {{
    {"MAX_MAP_PLANES", "planes"},
    {"MAX_MAP_VERTS", "verts"},
    {"MAX_MAP_EDGES", "edges"},
    {"MAX_MAP_LEAFBRUSHES", "leafbrushes"},
    {"MAX_MAP_BRUSHSIDES", "brushsides"},
    {"MAX_MAP_BRUSHES", "brushes"},
    {"MAX_MAP_LEAFFACES", "leaffaces"},
    {"MAX_MAP_FACES", "faces"},
    {"MAX_MAP_SURFEDGES", "surfedges"},
    {"MAX_MAP_NODES", "nodes"},
    {"MAX_MAP_LEAFS", "leafs"},
    {"MAX_MAP_PORTALS", "portals"},
    {"Vismap expansion overflow", "vismap overflow"},
    {"Empty map", "empty map"},
    {"too many portals", "leaf portals"},
    {"unbounded volume", "unbounded volume"},
    {"bogus brush", "bogus brush"},
    {"bounds out of range", "bounds out of range"},
    {"mixed face contents", "mixed contents"},
    {"bad normal", "bad normal"},
    {"huge winding", "huge winding"},
    {"duplicate plane", "duplicate plane"},
    {"mirrored plane", "mirrored plane"},
    {"MAX_PATCHES", "patches"},
}};

constexpr int64_t kEngineVisibility = 0x100000;  // the game refuses a larger lump

// Split knows no quoting, so a free text must not bring a comma, newline or quote into a CSV row.
// Each becomes a blank, which keeps the text's length.
std::string Clean(std::string text) {
  for (char& ch : text) {
    if (ch == ',' || ch == '\n' || ch == '"') ch = ' ';
  }
  return text;
}

struct Judged {
  bool ok = false;
  std::string cause;  // ';'-separated, empty when ok
};

// Gathers every reason for which a compile counts as failed; no reason means ok. The order
// matters, because Summary groups failures by the first cause alone: named limits and errors come
// before the exit status, and the checks of the finished .bsp come last.
Judged Judge(int64_t status, const std::string& log, bool sealed, const Lumps& bsp) {
  std::vector<std::string> causes;
  for (const auto& [text, tag] : kCauses) {
    if (log.find(text) != std::string::npos) causes.emplace_back(tag);
  }
  // Exit statuses as a shell reports them: 124 is what the timeout command returns when time runs
  // out, 139 is 128 + 11, the signal of a segmentation fault.
  if (status == 124) causes.emplace_back("timeout");
  if (status == 139) causes.emplace_back("crash");
  // An error not known above: the line after the banner, or the line itself.
  const size_t error = log.find("ERROR");
  // Looked at only when nothing above matched, so a known failure is not listed a second time in
  // its raw wording.
  if (causes.empty() && error != std::string::npos) {
    size_t start = log.find('\n', error);
    std::string line = start == std::string::npos ? "" : log.substr(start + 1, 60);
    line = line.substr(0, line.find('\n'));
    causes.push_back("error: " + Clean(line));
  }
  // The last resort for a failure: the status is named only if no better cause was found.
  if (causes.empty() && status != 0) causes.push_back("exit " + std::to_string(status));
  // A leak counts against sealed levels alone; the others are written without the sky setting and
  // are not expected to be closed.
  if (sealed && log.find("**** leaked ****") != std::string::npos) causes.emplace_back("leaked");
  // The test for `present` keeps an unread .bsp, whose counts are all zero, from being reported as
  // a map without faces.
  if (bsp.present && bsp.faces == 0) causes.emplace_back("0 faces");
  if (bsp.present && bsp.visdata > kEngineVisibility) causes.emplace_back("vis lump > 1 MiB");
  Judged judged;
  judged.ok = causes.empty();
  for (size_t i = 0; i < causes.size(); ++i) judged.cause += (i ? ";" : "") + causes[i];
  return judged;
}

// An unknown number becomes an empty column instead of 0. Summary depends on the difference: it
// leaves empty figures out of its ratios, where a 0 would pull the median down.
std::string Opt(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : ""; }
std::string Opt(bool present, int64_t n) { return present ? std::to_string(n) : ""; }

// The prisms of a map file (brushes of five faces, whose last face is the
// top), the cuts of their tops as the compilers cut them at their texture's
// scale, and the cuts of the walls in view: under each top edge that no
// other prism shares.
struct MapFaces {
  int64_t prisms = 0, topCuts = 0, wallCuts = 0;
};

// Reads the map line by line, gathering face lines between braces and handling a brush when it
// closes. Top edges are collected over the whole file first, because only then is it known which
// of them have a neighbour. A map that cannot be opened gives no result, and Record leaves the
// three columns empty.
std::optional<MapFaces> CountMapFaces(const fs::path& map) {
  std::ifstream in(map);
  if (!in) return std::nullopt;
  MapFaces counts;
  std::vector<std::string> faces;
  // Each top edge as its two corners in order, with the scale of its prism.
  std::map<std::array<int64_t, 4>, std::pair<int, std::pair<dunemill::MapPoint, dunemill::MapPoint>>> edges;
  double scale = 1;
  for (std::string line; std::getline(in, line);) {
    if (line == "{") {
      faces.clear();
    } else if (line == "}") {
      if (faces.size() != 5) continue;
      long long v[9];
      double ox = 0, oy = 0, rotation = 0, sx = 1, sy = 1;
      char texture[128];
      // The 15 conversions are nine coordinates, the texture name and five numbers. A face line
      // with fewer is skipped, and so is its brush. The width of 127 leaves room for the closing
      // zero in `texture`.
      if (std::sscanf(faces[4].c_str(),
                      "( %lld %lld %lld ) ( %lld %lld %lld ) ( %lld %lld %lld ) %127s %lf %lf %lf %lf %lf",
                      &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], texture, &ox,
                      &oy, &rotation, &sx, &sy) != 15) {
        continue;
      }
      const auto point = [&v](int i) { return dunemill::MapPoint{v[3 * i], v[3 * i + 1], v[3 * i + 2]}; };
      // The smaller of the two scales is used, without its sign; a scale of 0 is replaced by 1.
      scale = std::min(std::abs(sx), std::abs(sy));
      if (scale == 0) scale = 1;
      ++counts.prisms;
      counts.topCuts += dunemill::SubdivisionCuts(point(0), point(1), point(2), scale);
      for (int k = 0; k < 3; ++k) {
        dunemill::MapPoint p = point(k), q = point((k + 1) % 3);
        // Neighbouring prisms may walk their common edge in opposite directions. Putting the
        // corners in order gives both the same key: (64, 0) to (0, 0) becomes (0, 0) to (64, 0).
        // Heights are kept with the edge but are not part of the key.
        if (std::pair{p.x, p.y} > std::pair{q.x, q.y}) std::swap(p, q);
        auto& edge = edges[{p.x, p.y, q.x, q.y}];
        ++edge.first;
        edge.second = {p, q};
      }
    } else if (line.rfind("( ", 0) == 0) {
      faces.push_back(line);
    }
  }
  for (const auto& [key, edge] : edges) {
    if (edge.first == 1) counts.wallCuts += dunemill::WallCuts(edge.second.first, edge.second.second, scale);
  }
  return counts;
}

// The column order is a contract with Record, which writes its rows by position: first the fields
// of meta, then what the program said, then one compiler's results, then the counts from the map
// file. Summary looks columns up by name, so for it only the names matter.
constexpr const char* kHeader =
    "map,family,shape,mode,sealed,target,contents,width,height,xm,ym,zm,maxbrushes,"
    "dm_status,warned,warning,dm_brushes,dm_faces,dm_sides,dm_prisms,dm_hints,compiler,exit,result,cause,"
    "load_sides,load_planes,planes,verts,edges,faces,leafs,leafbrushes,brushsides,"
    "clusters,visdata,log_clusters,log_visdata,subdivided,seconds,prisms,top_cuts,wall_cuts";

// Builds the columns shared by both rows first, from meta, the program's messages and the map
// file, then adds one row for each compiler. Files that are missing turn into empty columns, not
// into errors.
int Record(const fs::path& dir) {
  std::string meta = ReadAll(dir / "meta");
  while (!meta.empty() && meta.back() == '\n') meta.pop_back();
  // The fifth field of the level's line: 1 when sealed.
  size_t field = 0;
  // After four rounds `field` is the fourth comma, so the flag follows it: in
  // "m00012,random,cliff,fit,1,..." the text behind it starts with "1,". A line with fewer commas
  // counts as not sealed.
  for (int i = 0; i < 4 && field != std::string::npos; ++i) field = meta.find(',', field + 1);
  const bool sealed = field != std::string::npos && meta.compare(field + 1, 2, "1,") == 0;
  const std::string err = ReadAll(dir / "dm.err");
  const std::optional<int64_t> dmStatus = ReadNumber(dir / "dm.status");
  // Warnings that foretell a compile failure; the fit's "maxerror not reached" does not.
  std::string warning;
  int warnings = 0;
  for (size_t at = err.find("dunemill: warning: "); at != std::string::npos;
       at = err.find("dunemill: warning: ", at + 1)) {
    // 19 is the length of "dunemill: warning: ", so `start` is where the message itself begins.
    const size_t start = at + 19;
    if (err.compare(start, 9, "maxerror:") == 0) continue;
    // All warnings are counted but only the text of the first is kept, cut at the end of its line
    // or at 70 characters.
    if (++warnings == 1) warning = Clean(err.substr(start, std::min<size_t>(err.find('\n', start) - start, 70)));
  }
  // The summary: "dunemill: B brushes (...), F faces, ..." and "dunemill: S of L sides ...".
  std::optional<int64_t> brushes, faces, sides, prisms, hints;
  std::istringstream lines(err);
  for (std::string text; std::getline(lines, text);) {
    // The first line that fits wins for each figure. From "dunemill: 90 brushes (80 prisms, 10
    // hints), 400 faces, ..." come brushes 90, prisms 80, hints 10 and faces 400.
    if (text.rfind("dunemill: ", 0) != 0) continue;
    const size_t comma = text.find("), ");
    // "1 brush (1 prism, ..." when there is one.
    const bool one = text.find(" brush (") != std::string::npos;
    if (!brushes && (one || text.find(" brushes (") != std::string::npos) && comma != std::string::npos) {
      // After takes the last occurrence of its label, so it is given only the head of the line,
      // where the count stands.
      brushes = After(text.substr(0, 20), "dunemill: ");
      if (text.find(" faces,", comma) != std::string::npos) faces = std::stoll(text.substr(comma + 3));
      prisms = After(text, one ? " brush (" : " brushes (");
      hints = After(text, text.find(" prism, ") != std::string::npos ? " prism, " : " prisms, ");
    }
    if (!sides && text.find(" sides and ") != std::string::npos) sides = After(text.substr(0, 30), "dunemill: ");
  }
  // The first field of meta is the level's name, the same one Write put into the .cfg as the map
  // file.
  const std::optional<MapFaces> mapFaces = CountMapFaces(dir / (meta.substr(0, meta.find(',')) + ".map"));
  // Either form starts with a comma and adds exactly three fields, so it can be appended to a full
  // row as well as to a skipped one.
  const std::string faceColumns =
      mapFaces ? "," + std::to_string(mapFaces->prisms) + "," + std::to_string(mapFaces->topCuts) +
                     "," + std::to_string(mapFaces->wallCuts)
               : ",,,";
  for (const char* compiler : {"original", "q2tool"}) {
    const std::string name = compiler;
    const std::string log = ReadAll(dir / (name + ".log"));
    const std::optional<int64_t> status = ReadNumber(dir / (name + ".status"));
    const Lumps bsp = ReadBsp(dir / (name + ".bsp"));
    std::cout << meta << ',' << Opt(dmStatus) << ',' << (warnings > 0 ? 1 : 0) << ',' << warning
              << ',' << Opt(brushes) << ',' << Opt(faces) << ',' << Opt(sides) << ',' << Opt(prisms) << ','
              << Opt(hints) << ',' << name << ',';
    // The commas stand in for the columns that were not measured. Summary drops any row with fewer
    // fields than the header, so a column added to kHeader needs a comma here too, or the skipped
    // maps vanish from its count.
    if (!status) {  // the program wrote no map: nothing was compiled
      std::cout << ",skipped,,,,,,,,,,,,,,,," << faceColumns << '\n';
      continue;
    }
    const Judged judged = Judge(*status, log, sealed, bsp);
    std::optional<int64_t> loadSides, loadPlanes, logClusters, logVis;
    // Searching from this banner onwards keeps figures printed earlier in the log from being taken
    // for the load counts.
    if (const size_t load = log.find("--- LoadMapFile ---"); load != std::string::npos) {
      loadSides = Before(log, "total sides", load);
      loadPlanes = Before(log, "planes", load);
    }
    // The two tools word it differently: one puts the number before the label, the other behind
    // it. The next line covers a log that has the number before "portalclusters".
    logClusters = name == "original" ? Before(log, "visclusters") : After(log, "portalclusters");
    if (!logClusters) logClusters = Before(log, "portalclusters");
    logVis = After(log, "visdatasize:");
    // q2tool's table of counts, when it got that far.
    Lumps stats;
    // The leading newline in the labels ties them to the start of a line, so that "faces:" is not
    // found at the end of a longer name. A figure missing from the table is written as 0.
    if (name == "q2tool" && log.find("FILE STATS") != std::string::npos) {
      stats.present = true;
      stats.planes = After(log, "\nplanes:").value_or(0);
      stats.verts = After(log, "\nvertices:").value_or(0);
      stats.edges = After(log, "\nedges:").value_or(0);
      stats.faces = After(log, "\nfaces:").value_or(0);
      stats.leafs = After(log, "\nleafs:").value_or(0);
      stats.leafbrushes = After(log, "\nleafbrushes:").value_or(0);
      stats.brushsides = After(log, "\nbrushsides:").value_or(0);
    }
    // The .bsp is preferred, and the log's table serves only when there was none to read. Clusters
    // and visdata further down come from the .bsp alone, since the table is not searched for them.
    const Lumps& c = bsp.present ? bsp : stats;
    std::cout << *status << ',' << (judged.ok ? "ok" : "fail") << ',' << judged.cause << ','
              << Opt(loadSides) << ',' << Opt(loadPlanes) << ',' << Opt(c.present, c.planes) << ','
              << Opt(c.present, c.verts) << ',' << Opt(c.present, c.edges) << ','
              << Opt(c.present, c.faces) << ',' << Opt(c.present, c.leafs) << ','
              << Opt(c.present, c.leafbrushes) << ',' << Opt(c.present, c.brushsides) << ','
              << Opt(bsp.present, bsp.clusters) << ',' << Opt(bsp.present, bsp.visdata) << ','
              << Opt(logClusters) << ',' << Opt(logVis) << ','
              // qbsp3 cuts faces into pieces of at most 240 texture units: vertices grow with them.
              << Opt(Before(log, "subdivided")) << ',';
    if (const std::optional<int64_t> ms = ReadNumber(dir / (name + ".ms"))) {
      // Milliseconds to seconds with one decimal, cut off and not rounded: 12390 ms gives 12.3.
      std::cout << *ms / 1000 << '.' << *ms % 1000 / 100;
    }
    std::cout << faceColumns << '\n';
  }
  return 0;
}

// ---------------------------------------------------------------- summary

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  // getline reports no empty field after a final comma, so it is added here: "a,b," has three
  // fields. Rows whose last columns are empty would otherwise look too short to Summary.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// How well the warnings foretold the outcome for one group of rows. Every row lands in exactly one
// of agree, silent and falseAlarm, so the three add up to tried.
struct Tally {
  int tried = 0, compiled = 0, warned = 0, agree = 0, silent = 0, falseAlarm = 0;
};

void Add(Tally& t, bool ok, bool warned) {
  ++t.tried;
  t.compiled += ok;
  t.warned += warned;
  // Right in both directions: a warning and a failed compile, or no warning and a compile that
  // went through.
  t.agree += warned != ok;
  t.silent += !ok && !warned;
  t.falseAlarm += ok && warned;
}

// Rows come out in alphabetical order of their group names, as the map keeps them.
void Table(const std::string& title, const std::map<std::string, Tally>& rows) {
  std::cout << "\n### " << title << "\n\n| group | tried | compiled | warned | agree | failed "
               "without warning | warned but compiled |\n|---|---|---|---|---|---|---|\n";
  for (const auto& [key, t] : rows) {
    char agree[32];
    std::snprintf(agree, sizeof agree, "%d (%.1f%%)", t.agree, t.tried ? 100.0 * t.agree / t.tried : 0.0);
    std::cout << "| " << key << " | " << t.tried << " | " << t.compiled << " | " << t.warned
              << " | " << agree << " | " << t.silent << " | " << t.falseAlarm << " |\n";
  }
}

// Goes through the CSV once, sorting each row into tallies, cause counts and lists of ratios, and
// prints it all afterwards, since medians and maxima need every row.
int Summary(const fs::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = Split(line);
  // Finding columns by name lets the CSV's order change freely. The name must be in the header:
  // for one that is not, the result is one past the last column.
  auto column = [&header](const std::string& name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t cMode = column("mode"), cSealed = column("sealed"), cTarget = column("target"),
               cFamily = column("family"), cCompiler = column("compiler"),
               cResult = column("result"), cWarned = column("warned"), cCause = column("cause"),
               cWarning = column("warning"), cStatus = column("dm_status");
  std::map<std::string, Tally> own, byCompiler, byKind;
  std::map<std::string, int> silentCauses, alarms, dmFailures;
  std::map<std::string, std::string> silentExamples;
  // Ratios of what the compilers wrote to what the program counted, for the model's bounds.
  const std::array<std::array<const char*, 3>, 7> ratios = {{
      {"planes / faces", "planes", "dm_faces"},
      {"verts / faces", "verts", "dm_faces"},
      {"edges / faces", "edges", "dm_faces"},
      {"leafbrushes / brushes", "leafbrushes", "dm_brushes"},
      {"brushsides / sides", "brushsides", "dm_sides"},
      {"qbsp3 load sides / sides", "load_sides", "dm_sides"},
      {"visdata / clusters^2", "visdata", "clusters"},
  }};
  // For each compiler and mode, one list of values per entry of `ratios`, in the same order.
  std::map<std::string, std::vector<std::vector<double>>> calibration;
  // The 7 has to match the size of `ratios`. A new key starts with zeros, so the first count is
  // always taken as the largest so far.
  std::map<std::string, std::array<double, 7>> largest;
  int maps = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line);
    if (f.size() < header.size()) continue;
    const std::string& compiler = f[cCompiler];
    // Each map has one row per compiler; counting only one compiler's rows counts each map once.
    // The same goes for the skipped maps below.
    if (compiler == "original") ++maps;
    if (f[cResult] == "skipped") {
      if (compiler == "original") ++dmFailures[f[cMode] + " exit " + f[cStatus]];
      continue;
    }
    const bool ok = f[cResult] == "ok", warned = f[cWarned] == "1";
    // Only maps that compiled feed the ratios, as the counts of an aborted compile may be
    // incomplete.
    if (ok) {
      const std::string key = (compiler == "original" ? "qbsp3, " : "q2tool, ") + f[cMode] +
                              (f[cSealed] == "1" ? " sealed" : "");
      std::vector<std::vector<double>>& lists = calibration[key];
      lists.resize(ratios.size());
      for (size_t i = 0; i < ratios.size(); ++i) {
        const std::string& a = f[column(ratios[i][1])];
        const std::string& b = f[column(ratios[i][2])];
        // Unknown figures and a divisor of 0 are left out, so the lists of one key may differ in
        // length.
        if (a.empty() || b.empty() || std::stod(b) == 0) continue;
        // The last ratio alone divides by a square: 5000 bytes of visdata for 100 clusters give
        // 5000 / 10000 = 0.5. It must stay the last entry of `ratios` for this test to hold.
        const double denominator = i + 1 == ratios.size() ? std::stod(b) * std::stod(b) : std::stod(b);
        lists[i].push_back(std::stod(a) / denominator);
        largest[key][i] = std::max(largest[key][i], std::stod(a));
      }
    }
    const std::string mode = f[cMode] + (f[cSealed] == "1" ? " sealed" : "");
    const std::string tool = compiler == "original" ? "qbsp3" : "q2tool";
    Add(byCompiler[f[cMode] + ", " + tool], ok, warned);
    // True for qbsp3 on levels with the original target and for q2tool on the others: the pairing
    // the program's warnings are meant for.
    const bool ownCompiler = (f[cTarget] == "original") == (compiler == "original");
    if (ownCompiler) {
      Add(own[mode + ", target " + f[cTarget] + " (" + tool + ")"], ok, warned);
      Add(byKind[f[cMode] + " " + f[cFamily] + ", target " + f[cTarget]], ok, warned);
    }
    if (!ok && !warned) {
      // Only the text before the first ';' is used, so a map with several causes is counted once,
      // under the first.
      const std::string key = f[cMode] + ", " + tool + (ownCompiler ? "" : " (not the target)") +
                              ": " + f[cCause].substr(0, f[cCause].find(';'));
      ++silentCauses[key];
      std::string& ex = silentExamples[key];
      // Each name is followed by a blank, so the blanks count the names: at most four examples are
      // kept per cause.
      if (std::count(ex.begin(), ex.end(), ' ') < 4) ex += f[0] + " ";
    }
    if (ok && warned && ownCompiler) {
      // Cutting the warning at 40 characters groups messages that differ only further on.
      ++alarms[f[cMode] + ", " + tool + ": " + f[cWarning].substr(0, 40)];
    }
  }
  std::cout << "## Limits sweep: " << maps << " maps\n";
  if (!dmFailures.empty()) {
    std::cout << "\nMaps the program wrote none of (its exit status):";
    for (const auto& [k, n] : dmFailures) std::cout << " " << k << ": " << n << ";";
    std::cout << "\n";
  }
  Table("Against the target's own compiler (original: qbsp3 + qvis3 -fast; standard: q2tool -bsp, -vis -fast)", own);
  Table("By mode, family and target (own compiler)", byKind);
  Table("Every map through both compilers, by mode and compiler", byCompiler);
  std::cout << "\n### Failed without a warning, by first cause\n\n| mode, compiler: cause | maps | e.g. |\n|---|---|---|\n";
  for (const auto& [k, n] : silentCauses) std::cout << "| " << k << " | " << n << " | " << silentExamples[k] << "|\n";
  std::cout << "\n### What the compilers wrote against the program's counts, on maps that compiled\n\n"
               "Median / largest ratio (and the largest count) per compiler and mode; faces, brushes "
               "and sides are the program's summary (sides as qbsp3 counts them), the rest the "
               ".bsp's lumps or qbsp3's load counts.\n\n| compiler, mode | maps |";
  for (const auto& r : ratios) std::cout << ' ' << r[0] << " |";
  std::cout << "\n|---|---|";
  for (size_t i = 0; i < ratios.size(); ++i) std::cout << "---|";
  std::cout << '\n';
  for (auto& [key, lists] : calibration) {
    // The longest list, as single figures may be missing from some maps: the column shows the most
    // maps behind any one ratio in the row.
    size_t n = 0;
    for (const auto& l : lists) n = std::max(n, l.size());
    std::cout << "| " << key << " | " << n << " |";
    for (size_t i = 0; i < lists.size(); ++i) {
      std::vector<double>& l = lists[i];
      if (l.empty()) {
        std::cout << " – |";
        continue;
      }
      std::sort(l.begin(), l.end());
      char cell[96];
      // The list has to be sorted for this. With an even number of values the upper of the two
      // middle ones is the median: of four, the third. The number in brackets is the largest
      // numerator, not a ratio.
      std::snprintf(cell, sizeof cell, " %.3g / %.3g (%.0f) |", l[l.size() / 2], l.back(), largest[key][i]);
      std::cout << cell;
    }
    std::cout << '\n';
  }
  std::cout << "\n### Warned but compiled with the target's compiler, by warning\n\n| mode, compiler: warning | maps |\n|---|---|\n";
  for (const auto& [k, n] : alarms) std::cout << "| " << k << " | " << n << " |\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command is taken only with its exact number of arguments; anything else falls through to
  // the usage text and exit status 2.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "make") {
    return Make(std::stoull(args[1]), std::stoi(args[2]), std::stoi(args[3]), args[4]);
  }
  if (args.size() == 2 && args[0] == "record") return Record(args[1]);
  if (args.size() == 1 && args[0] == "header") {
    std::cout << kHeader << '\n';
    return 0;
  }
  if (args.size() == 2 && args[0] == "summary") return Summary(args[1]);
  std::cerr << "usage: limits_maps make SEED FIRST COUNT DIR | record MAPDIR | header | summary CSV\n";
  return 2;
}
