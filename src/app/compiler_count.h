#pragma once

#include <array>
#include <vector>

#include "budget/compiler_planes.h"
#include "mapout/map_writer.h"

namespace dunemill {

// Hands every brush a MapWriter writes to the compiler's plane model.
class CompilerCountSink : public BrushSink {
 public:
  explicit CompilerCountSink(Arithmetic arithmetic) : planes_(arithmetic) {}
  void Face(const MapPoint& a, const MapPoint& b, const MapPoint& c) override {
    faces_.push_back({a, b, c});
  }
  void EndBrush() override {
    planes_.AddBrush(faces_);
    faces_.clear();
  }
  CompilerCounts Counts() { return planes_.Counts(); }

 private:
  CompilerPlanes planes_;
  std::vector<std::array<MapPoint, 3>> faces_;
};

}  // namespace dunemill
