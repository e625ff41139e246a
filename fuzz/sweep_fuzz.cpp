// Reads arbitrary bytes as a RAW image and sweeps it into a counting stream.
// The first bytes choose the size, tolerance, multipliers (any non-zero
// 32-bit value) and the three surface texts (up to 64 characters each, as
// long as real ones get); the rest is the image. Every face the sweep counts
// must be one face line of the output, every brush one brace pair.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/error.h"
#include "heightfield/height_grid.h"
#include "mapout/map_writer.h"
#include "mapout/terrain.h"

namespace {

// Counts the lines that start with '(' (faces) and the lines "{".
class LineCounter : public std::streambuf {
 public:
  int64_t faces = 0;
  int64_t opens = 0;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Take(data[i]);
    return n;
  }
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) Take(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }

 private:
  void Take(char ch) {
    if (lineStart_ && ch == '(') ++faces;
    if (lineStart_ && ch == '{') ++opens;
    lineStart_ = ch == '\n';
  }
  bool lineStart_ = true;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }
  int32_t Multiplier() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    const auto value = static_cast<int32_t>(bits);
    return value == 0 ? 1 : value;
  }
  // A surface text as a configuration line can hold it: no line end.
  std::string Text(size_t length) {
    std::string text;
    for (size_t i = 0; i < length && next_ < size_; ++i) {
      const char ch = static_cast<char>(Byte());
      text += ch == '\n' || ch == '\r' || ch == '\0' ? ' ' : ch;
    }
    return text;
  }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_) + next_, size_ - next_);
    next_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 18) return 0;
  Input input(data, size);
  dunemill::TerrainSettings s;
  s.width = 1 + input.Byte() % 127;
  s.height = 1 + input.Byte() % 127;
  s.tolerance = static_cast<int8_t>(input.Byte());
  s.xMultiplier = input.Multiplier();
  s.yMultiplier = input.Multiplier();
  s.zMultiplier = input.Multiplier();
  const size_t lengths[] = {input.Byte() % 65u, input.Byte() % 65u, input.Byte() % 65u};
  s.ground = input.Text(lengths[0]);
  s.wall = input.Text(lengths[1]);
  s.hint = input.Text(lengths[2]);
  std::istringstream raw(input.Rest());
  dunemill::HeightGrid grid;
  try {
    dunemill::ReadHeights(raw, "fuzz.raw", s.width, s.height, grid);
  } catch (const dunemill::Error&) {
    return 0;
  }
  dunemill::FlipRows(grid, s.width, s.height);
  LineCounter sink;
  std::ostream out(&sink);
  dunemill::MapWriter map(out, "fuzz.map", s);
  map.BeginMap();
  const dunemill::SweepStats stats = dunemill::SweepTerrain(map, grid, s);
  map.EndMap();
  if (stats.hintBoxes * 2 > stats.prisms) __builtin_trap();
  if (sink.faces != stats.faces() || sink.opens != stats.brushes() + 1) __builtin_trap();
  return 0;
}
