#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/geometry.h"
#include "config/settings.h"

namespace dunemill {

// One key and value line of an entity.
struct EntityKey {
  std::string_view key;
  std::string_view value;
};

// Told every brush a MapWriter writes, face by face, its points in map
// units as the face line gives them.
class BrushSink {
 public:
  virtual ~BrushSink() = default;
  virtual void Face(const MapPoint& a, const MapPoint& b, const MapPoint& c) = 0;
  virtual void EndBrush() = 0;
};

// Formats the map text into a fixed buffer and streams it to `out` in large
// writes. Points are given in grid units and scaled by the multipliers here
// (heights, where a call says so, in parts of a height step).
class MapWriter {
 public:
  // `name` is the map file's name, used in error messages.
  MapWriter(std::ostream& out, std::string name, const TerrainSettings& settings);
  ~MapWriter();
  MapWriter(const MapWriter&) = delete;
  MapWriter& operator=(const MapWriter&) = delete;

  // Writes the world entity's opening lines.
  void BeginMap();
  void OpenBrush() { AppendLine('{'); }
  void CloseBrush() {
    AppendLine('}');
    if (sink_) sink_->EndBrush();
  }

  // From now on tells `sink` (when not null) every face and brush written.
  void SetSink(BrushSink* sink) { sink_ = sink; }
  // Writes "( x y z ) " with each coordinate scaled by its multiplier.
  void WritePoint(int32_t x, int32_t y, int32_t z);
  // Writes the surface text and ends the face line.
  void WriteSurface(std::string_view text);
  // Writes a whole face line: three points and the surface text. When the
  // multipliers mirror the map (their product is negative) the last two
  // points are exchanged, so the face still looks out of its brush.
  void WriteFace(GridPoint a, GridPoint b, GridPoint c, std::string_view surface);
  // The same for heights of z / unitsPerStep height steps, each rounded to a
  // whole map unit (MapHeight): fit mode's finer heights.
  void WriteFace(GridPoint a, GridPoint b, GridPoint c, std::string_view surface,
                 int32_t unitsPerStep);
  // Writes a face line of points already in map units, as given: the caller
  // lists them clockwise seen from outside, whatever the multipliers' signs.
  void WriteMapFace(MapPoint a, MapPoint b, MapPoint c, std::string_view surface);
  // Writes a whole box brush, `surface` on all six faces: between two opposite
  // corners in grid units (face lines as WriteFace writes them), or a box in
  // map units (as WriteMapFace writes them).
  void WriteBox(GridPoint corner, GridPoint opposite, std::string_view surface);
  void WriteBox(GridPoint corner, GridPoint opposite, std::string_view surface,
                int32_t unitsPerStep);
  void WriteBox(const MapBox& box, std::string_view surface);
  // Closes the world entity (EndMap does, when nothing else did). Entities
  // written after it are point entities.
  void EndWorld();
  // Writes a point entity after the world: "{", a line "\"key\" \"value\""
  // for each key in order, "}".
  void WriteEntity(std::initializer_list<EntityKey> keys);
  // Closes the world entity if it is still open and flushes everything to the stream. Throws
  // Error when any write to the stream failed.
  void EndMap();

  bool mirrored() const { return mirrored_; }

 private:
  // Large enough for few writes, small enough to stay in the cache.
  static constexpr size_t kCapacity = size_t{1} << 18;
  // The longest point: "( ", three products of two 32-bit numbers (up to 20
  // characters) each with its blank, and ") ".
  static constexpr size_t kLongestPoint = 2 + 3 * 21 + 2;

  // The text of one coordinate with the punctuation around it ("( x ", "y "
  // or "z ) "), in a slot that is copied whole, past the text's end. A table
  // value is at most 255 times a 32-bit multiplier: 13 characters with its
  // sign, so even "( x " and "z ) " fill at most the 16 bytes.
  struct alignas(32) Piece {
    static constexpr size_t kSlot = 16;
    std::array<char, kSlot> text;
    uint32_t size;
  };
  // Pieces for the coordinates 0..255: every column, row and height the
  // sweep writes. One power of two for all three makes the test cheap.
  static constexpr uint32_t kTableSize = 256;
  template <size_t kCount>
  using Pieces = std::array<Piece, kCount>;
  template <size_t kCount>
  static Pieces<kCount> MakePieces(int64_t multiplier, std::string_view before,
                                   std::string_view after);

  static uint32_t Bits(GridPoint p) {
    return static_cast<uint32_t>(p.x) | static_cast<uint32_t>(p.y) | static_cast<uint32_t>(p.z);
  }
  static bool InTables(uint32_t bits) { return bits < kTableSize; }
  static char* Put(char* out, const Piece& piece) {
    std::memcpy(out, piece.text.data(), Piece::kSlot);
    return out + piece.size;
  }
  // Copies the three pieces of a point that InTables accepts.
  char* PutTablePoint(char* out, GridPoint p) const {
    out = Put(out, xPieces_[static_cast<size_t>(p.x)]);
    out = Put(out, yPieces_[static_cast<size_t>(p.y)]);
    return Put(out, zPieces_[static_cast<size_t>(p.z)]);
  }
  // Formats any point at `out`, which has room for the longest and a slot.
  char* PutPoint(char* out, GridPoint p) const;
  void Append(std::string_view text);
  // Appends a one-character line.
  void AppendLine(char ch) {
    if (kCapacity - used_ < 2) Flush();
    buffer_[used_++] = ch;
    buffer_[used_++] = '\n';
  }
  void WriteFaceInParts(GridPoint a, GridPoint b, GridPoint c, std::string_view surface);
  void Flush();
  // Throws Error when the stream has failed, naming errno's reason if set.
  void CheckStream() const;

  std::ostream& out_;
  std::string name_;
  int64_t xm_;
  int64_t ym_;
  int64_t zm_;
  bool mirrored_;
  Pieces<kTableSize> xPieces_;
  Pieces<kTableSize> yPieces_;
  Pieces<kTableSize> zPieces_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool worldClosed_ = false;
  BrushSink* sink_ = nullptr;
};

// Inline: the sweep writes a quarter of a million of these for a large map.
inline void MapWriter::WriteFace(GridPoint a, GridPoint b, GridPoint c,
                                 std::string_view surface) {
  if (mirrored_) std::swap(b, c);
  if (sink_) {
    const auto at = [this](GridPoint p) { return MapPoint{p.x * xm_, p.y * ym_, p.z * zm_}; };
    sink_->Face(at(a), at(b), at(c));
  }
  // Three points, the slot the last piece copies past them, the surface text
  // and the line end.
  const size_t room = 3 * kLongestPoint + Piece::kSlot + surface.size() + 1;
  if (room > kCapacity - used_ || !InTables(Bits(a) | Bits(b) | Bits(c))) {
    WriteFaceInParts(a, b, c, surface);
    return;
  }
  char* out = buffer_.get() + used_;
  for (const GridPoint& p : {a, b, c}) out = PutTablePoint(out, p);
  // Typical surface texts are 16 to 32 characters: two overlapping copies
  // without a call.
  const size_t n = surface.size();
  if (n >= 16 && n <= 32) {
    std::memcpy(out, surface.data(), 16);
    std::memcpy(out + n - 16, surface.data() + n - 16, 16);
  } else {
    std::memcpy(out, surface.data(), n);
  }
  out += n;
  *out++ = '\n';
  used_ = static_cast<size_t>(out - buffer_.get());
}

}  // namespace dunemill
