#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace dunemill {

// A point in grid units: column, row, height.
struct GridPoint {
  int32_t x;
  int32_t y;
  int32_t z;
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
  void WritePoint(int32_t x, int32_t y, int32_t z);
  // Writes the surface text and ends the face line.
  void WriteSurface(std::string_view text);
  // Writes a whole face line. When the multipliers mirror the map (their
  // product is negative) the last two points are exchanged, so the face still
  // looks out of its brush.
  void WriteFace(GridPoint a, GridPoint b, GridPoint c, std::string_view surface);
  // Closes the world entity and flushes everything to the stream. Throws
  // Error when any write to the stream failed.
  void EndMap();

  bool mirrored() const { return mirrored_; }

 private:
  static constexpr size_t kCapacity = 1 << 16;
  // The longest point: "( " and three 11-character numbers with their blanks.
  static constexpr size_t kMaxPoint = 2 + 3 * 12 + 2;

  void Append(std::string_view text);
  void AppendNumber(int64_t value);
  void Reserve(size_t bytes) {
    if (kCapacity - used_ < bytes) Flush();
  }
  void Flush();
  // Throws Error when the stream has failed, naming errno's reason if set.
  void CheckStream() const;

  std::ostream& out_;
  std::string name_;
  int64_t xm_;
  int64_t ym_;
  int64_t zm_;
  bool mirrored_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace dunemill
