#pragma once

// Reads written maps back and checks every brush the way the Quake II map
// compiler builds it: each face's plane from its three points, normal
// (p1 - p2) x (p3 - p2) pointing out of the brush.

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace dunemill::testing {

using Vec = std::array<int64_t, 3>;

inline Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Products of map coordinates reach 2^62 and more: use 128 bits.
__extension__ using Wide = __int128;
inline Wide Dot(const Vec& a, const Vec& b) {
  return Wide{a[0]} * b[0] + Wide{a[1]} * b[1] + Wide{a[2]} * b[2];
}

struct Face {
  std::array<Vec, 3> points;
  std::string surface;
};
using Brush = std::vector<Face>;

// Parses the brushes of a map; fails the test on any line out of format.
inline std::vector<Brush> ParseMap(const std::string& text) {
  std::vector<Brush> brushes;
  std::istringstream lines(text);
  std::string line;
  int depth = 0;
  while (std::getline(lines, line)) {
    if (line == "{") {
      if (++depth == 2) brushes.emplace_back();
      continue;
    }
    if (line == "}") {
      --depth;
      continue;
    }
    if (depth == 1) continue;  // the world entity's key lines
    std::istringstream in(line);
    Face face;
    for (Vec& p : face.points) {
      std::string open, close;
      in >> open >> p[0] >> p[1] >> p[2] >> close;
      EXPECT_TRUE(in && open == "(" && close == ")") << line;
    }
    in.get();
    std::getline(in, face.surface);
    brushes.back().push_back(face);
  }
  EXPECT_EQ(depth, 0);
  return brushes;
}

// Empty when the brush is sound, else what is wrong with it.
inline std::string CheckBrush(const Brush& brush) {
  std::vector<Vec> corners;
  for (const Face& f : brush) corners.insert(corners.end(), f.points.begin(), f.points.end());
  for (size_t i = 0; i < brush.size(); ++i) {
    const auto& [p1, p2, p3] = brush[i].points;
    const Vec normal = Cross(Sub(p1, p2), Sub(p3, p2));
    if (normal == Vec{0, 0, 0}) return "face " + std::to_string(i + 1) + " has no plane";
    for (const Vec& q : corners) {
      if (Dot(Sub(q, p1), normal) > 0) return "face " + std::to_string(i + 1) + " looks inward";
    }
  }
  // Behind every plane and not all in one plane: the brush holds a volume.
  for (size_t a = 1; a < corners.size(); ++a) {
    for (size_t b = a + 1; b < corners.size(); ++b) {
      const Vec n = Cross(Sub(corners[a], corners[0]), Sub(corners[b], corners[0]));
      for (size_t c = b + 1; c < corners.size(); ++c) {
        if (Dot(Sub(corners[c], corners[0]), n) != 0) return "";
      }
    }
  }
  return "encloses no volume";
}

// Every brush of the map, or the first fault found.
inline std::string CheckMap(const std::string& map) {
  const std::vector<Brush> brushes = ParseMap(map);
  for (size_t i = 0; i < brushes.size(); ++i) {
    const std::string fault = CheckBrush(brushes[i]);
    if (!fault.empty()) return "brush " + std::to_string(i + 1) + ": " + fault;
  }
  return "";
}

}  // namespace dunemill::testing
