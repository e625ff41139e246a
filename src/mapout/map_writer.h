#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace dunemill {

// A point in grid units: column, row, height.
struct GridPoint {
  int32_t x;
  int32_t y;
  int32_t z;
};

// A point formatted once as "( x y z ) " in map units, for every face that
// uses it. The text is copied as a whole slot, which is why it is padded.
struct PointText {
  // The longest point is "( " and three 11-character numbers with their blanks.
  static constexpr size_t kLongest = 2 + 3 * 12 + 2;
  static constexpr size_t kSlot = 48;

  PointText() = default;  // not an aggregate: a brace list means a GridPoint

  std::array<char, kSlot> text;
  uint32_t size;

  std::string_view view() const { return {text.data(), size}; }
};

// Formats the map text into a fixed buffer and streams it to `out` in large
// writes. Points are given in grid units and scaled by the multipliers here.
class MapWriter {
 public:
  // `name` is the map file's name, used in error messages.
  MapWriter(std::ostream& out, std::string name, const TerrainSettings& settings);
  ~MapWriter();
  MapWriter(const MapWriter&) = delete;
  MapWriter& operator=(const MapWriter&) = delete;

  // Writes the world entity's opening lines.
  void BeginMap();
  void OpenBrush() { Append("{\n"); }
  void CloseBrush() { Append("}\n"); }
  // Writes "( x y z ) " with each coordinate scaled by its multiplier.
  void WritePoint(int32_t x, int32_t y, int32_t z) { Append(Format({x, y, z}).view()); }
  // Writes the surface text and ends the face line.
  void WriteSurface(std::string_view text);

  // The text of a point, for faces that share it.
  PointText Format(GridPoint p) const;
  // Writes a whole face line. When the multipliers mirror the map (their
  // product is negative) the last two points are exchanged, so the face still
  // looks out of its brush.
  void WriteFace(const PointText& a, const PointText& b, const PointText& c,
                 std::string_view surface);
  void WriteFace(GridPoint a, GridPoint b, GridPoint c, std::string_view surface) {
    WriteFace(Format(a), Format(b), Format(c), surface);
  }

  // Closes the world entity and flushes everything to the stream. Throws
  // Error when any write to the stream failed.
  void EndMap();

  bool mirrored() const { return mirrored_; }

 private:
  static constexpr size_t kCapacity = 1 << 16;

  // One coordinate's text with the punctuation around it ("( x ", "y ",
  // "z ) "), padded to a slot that is copied whole.
  struct alignas(32) Piece {
    static constexpr size_t kSlot = 16;
    std::array<char, kSlot> text;
    uint32_t size;
  };
  // A point is three pieces; the last starts at most 26 bytes in.
  static_assert(PointText::kSlot >= 26 + Piece::kSlot);
  // Grid columns and rows 0..128 and heights 0..255 cover every point the
  // sweep writes.
  static constexpr size_t kColumns = 129;
  static constexpr size_t kHeights = 256;
  template <size_t kCount>
  using Pieces = std::array<Piece, kCount>;
  // Pieces for the coordinates 0..kCount-1 scaled by a multiplier.
  template <size_t kCount>
  static Pieces<kCount> MakePieces(int64_t multiplier, std::string_view before,
                                   std::string_view after);
  PointText FormatSlowly(GridPoint p) const;

  void Append(std::string_view text);
  void WriteLongFace(const PointText& a, const PointText& b, const PointText& c,
                     std::string_view surface);
  void Flush();
  // Throws Error when the stream has failed, naming errno's reason if set.
  void CheckStream() const;

  std::ostream& out_;
  std::string name_;
  int64_t xm_;
  int64_t ym_;
  int64_t zm_;
  bool mirrored_;
  Pieces<kColumns> xPieces_;
  Pieces<kColumns> yPieces_;
  Pieces<kHeights> zPieces_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

inline PointText MapWriter::Format(GridPoint p) const {
  const auto x = static_cast<uint32_t>(p.x);
  const auto y = static_cast<uint32_t>(p.y);
  const auto z = static_cast<uint32_t>(p.z);
  if (x >= kColumns || y >= kColumns || z >= kHeights) return FormatSlowly(p);
  PointText point;
  char* out = point.text.data();
  for (const Piece* piece : {&xPieces_[x], &yPieces_[y], &zPieces_[z]}) {
    std::memcpy(out, piece->text.data(), Piece::kSlot);
    out += piece->size;
  }
  point.size = static_cast<uint32_t>(out - point.text.data());
  return point;
}

inline void MapWriter::WriteFace(const PointText& a, const PointText& b, const PointText& c,
                                 std::string_view surface) {
  const PointText* second = mirrored_ ? &c : &b;
  const PointText* third = mirrored_ ? &b : &c;
  const size_t room = 3 * PointText::kSlot + surface.size() + 1;
  if (room > kCapacity - used_) {
    WriteLongFace(a, *second, *third, surface);
    return;
  }
  char* out = buffer_.get() + used_;
  for (const PointText* p : {&a, second, third}) {
    std::memcpy(out, p->text.data(), PointText::kSlot);
    out += p->size;
  }
  std::memcpy(out, surface.data(), surface.size());
  out += surface.size();
  *out++ = '\n';
  used_ = static_cast<size_t>(out - buffer_.get());
}

}  // namespace dunemill
