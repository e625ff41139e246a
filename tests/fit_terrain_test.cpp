// Fit-mode maps checked from their text alone against the exact terrain of
// the same image: coverage, error, budget, slope rule and geometry.
#include "mapout/fit_terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/compiler_count.h"
#include "app/fit_report.h"
#include "app/run_program.h"
#include "config/config_loader.h"
#include "image/height_image.h"
#include "common/error.h"
#include "map_check.h"
#include "png_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::Brush;
using testing::Vec;

// Image bytes, top row first: ridges with a few holes where `holes`.
std::string Relief(int w, int h, bool holes) {
  std::string image;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool hole =
          holes && ((x - 7) * (x - 7) + (y - 5) * (y - 5) < 10 || (x * 7 + y * 3) % 23 == 0);
      const int v =
          30 + static_cast<int>(50 * std::abs(std::sin(x * 0.4) + std::cos(y * 0.3 + x * 0.1)));
      image.push_back(static_cast<char>(hole ? 0 : v));
    }
  }
  return image;
}

// Image bytes of white noise, 1 to 255 (no holes), from a fixed seed.
std::string Noise(int w, int h) {
  std::string image;
  uint32_t state = 1;
  for (int i = 0; i < w * h; ++i) {
    state = state * 1103515245u + 12345u;
    image.push_back(static_cast<char>(1 + (state >> 16) % 255));
  }
  return image;
}

struct Written {
  std::string map;
  FitPlan plan;
};

Written WriteFit(const HeightGrid& grid, const TerrainSettings& s) {
  Written w{{}, PlanFitTerrain(grid, s, "test.cfg")};
  std::ostringstream out;
  MapWriter map(out, "test.map", s);
  map.BeginMap();
  WriteFitTerrain(map, s, w.plan);
  map.EndMap();
  w.map = out.str();
  return w;
}

std::string ExactMap(const HeightGrid& grid, const TerrainSettings& s) {
  std::ostringstream out;
  MapWriter map(out, "test.map", s);
  map.BeginMap();
  SweepTerrain(map, grid, s);
  map.EndMap();
  return out.str();
}

// A prism read back in grid units: its top triangle, counter-clockwise.
struct Prism {
  std::array<Vec, 3> top;
  std::string topSurface;
  std::vector<std::string> otherSurfaces;
};

std::vector<Prism> Prisms(const std::vector<Brush>& brushes, const TerrainSettings& s) {
  std::vector<Prism> prisms;
  for (const Brush& brush : brushes) {
    if (brush.size() != 5) continue;
    Prism p;
    for (const testing::Face& f : brush) {
      std::array<Vec, 3> pts = f.points;
      for (Vec& v : pts) v = {v[0] / s.xMultiplier, v[1] / s.yMultiplier, v[2] / s.zMultiplier};
      // Only the top has no point on z = 0.
      if (pts[0][2] != 0 && pts[1][2] != 0 && pts[2][2] != 0) {
        p.top = pts;
        p.topSurface = f.surface;
      } else {
        p.otherSurfaces.push_back(f.surface);
      }
    }
    const Vec& a = p.top[0];
    const int64_t turn =
        (p.top[1][0] - a[0]) * (p.top[2][1] - a[1]) - (p.top[1][1] - a[1]) * (p.top[2][0] - a[0]);
    if (turn < 0) std::swap(p.top[1], p.top[2]);
    prisms.push_back(p);
  }
  return prisms;
}

// Barycentric weights of (x, y) in a counter-clockwise triangle, times its
// doubled area; all non-negative when inside.
std::array<int64_t, 3> Weights(const std::array<Vec, 3>& t, int64_t x, int64_t y) {
  const auto orient = [](const Vec& p, const Vec& q, int64_t px, int64_t py) {
    return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0]);
  };
  return {orient(t[1], t[2], x, y), orient(t[2], t[0], x, y), orient(t[0], t[1], x, y)};
}

// Whether the counter-clockwise triangle t holds (x, y); a point on an edge
// counts for one of the two triangles there.
bool Holds(const std::array<Vec, 3>& t, int64_t x, int64_t y) {
  const auto wts = Weights(t, x, y);
  bool in = true;
  for (int i = 0; i < 3; ++i) {
    const Vec& p0 = t[static_cast<size_t>((i + 1) % 3)];
    const Vec& q0 = t[static_cast<size_t>((i + 2) % 3)];
    const int64_t wi = wts[static_cast<size_t>(i)];
    in &= wi > 0 || (wi == 0 && (q0[1] < p0[1] || (q0[1] == p0[1] && q0[0] > p0[0])));
  }
  return in;
}

// How many prisms cover each of three points inside every half-cell.
std::vector<int> Cover(const std::vector<Prism>& prisms, int w, int h) {
  std::vector<int> hits;
  for (int c = 1; c < w; ++c) {
    for (int r = 0; r + 1 < h; ++r) {
      for (const bool lower : {true, false}) {
        for (const auto& [dx, dy] : {std::pair{2, 2}, {1, 4}, {5, 1}}) {
          const int64_t x = 7 * c + (lower ? dx : 7 - dx), y = 7 * r + (lower ? dy : 7 - dy);
          int n = 0;
          for (const Prism& p : prisms) {
            std::array<Vec, 3> t = p.top;
            for (Vec& v : t) v = {7 * v[0], 7 * v[1], v[2]};
            n += Holds(t, x, y);
          }
          hits.push_back(n);
        }
      }
    }
  }
  return hits;
}

// The sides of a fit map's brushes as the compiler counts them; hint boxes
// are all hint.
int64_t CompilerSides(const std::vector<Brush>& brushes) {
  int64_t sides = 0;
  for (const Brush& b : brushes) {
    if (b.size() == 6) {
      sides += kBoxSides;
      for (const testing::Face& f : b) EXPECT_EQ(f.surface, "HINT");
      continue;
    }
    const auto point = [&](const Vec& v) { return MapPoint{v[0], v[1], v[2]}; };
    std::array<Vec, 3> top{};
    for (const testing::Face& f : b) {
      if (f.points[0][2] != 0 && f.points[1][2] != 0 && f.points[2][2] != 0) top = f.points;
    }
    sides += PrismSides(point(top[0]), point(top[1]), point(top[2]));
  }
  return sides;
}

TEST(FitTerrain, MapsMatchTheExactCoverageAndKeepTheirPromises) {
  struct Case {
    const char* name;
    bool holes;
    std::optional<int32_t> maxBrushes;
    std::optional<int32_t> maxError;
  };
  const std::vector<Case> cases = {
      {"no holes, binding budget", false, 120, std::nullopt},
      {"holes, binding budget", true, 260, std::nullopt},
      {"holes, budget that does not bind", true, 100000, std::nullopt},
      {"maxerror alone", true, std::nullopt, 3},
      {"no holes, maxerror alone", false, std::nullopt, 1},
  };
  const int w = 19, h = 15;
  for (const Case& k : cases) {
    for (int signs = 0; signs < 8; ++signs) {
      TerrainSettings s = testing::PlainSettings(w, h);
      s.xMultiplier = (signs & 1) ? -48 : 64;
      s.yMultiplier = (signs & 2) ? -40 : 32;
      s.zMultiplier = (signs & 4) ? -6 : 8;
      s.tolerance = 9;
      s.maxBrushes = k.maxBrushes;
      s.maxError = k.maxError;
      SCOPED_TRACE(std::string(k.name) + ", signs " + std::to_string(signs));
      const HeightGrid grid = testing::FlippedGrid(Relief(w, h, k.holes), w, h);
      const Written fit = WriteFit(grid, s);
      ASSERT_EQ(testing::CheckMap(fit.map), "");
      const std::vector<Brush> brushes = testing::ParseMap(fit.map);
      const std::vector<Prism> prisms = Prisms(brushes, s);
      const std::vector<Prism> exact = Prisms(testing::ParseMap(ExactMap(grid, s)), s);
      EXPECT_EQ(Cover(prisms, w, h), Cover(exact, w, h));
      int64_t area = 0, exactArea = 0;
      for (const Prism& p : prisms) area += Weights(p.top, p.top[0][0], p.top[0][1])[0];
      for (const Prism& p : exact) exactArea += Weights(p.top, p.top[0][0], p.top[0][1])[0];
      EXPECT_EQ(area, exactArea);

      // Budget: brushes, and sides as the compiler counts them.
      const int64_t limit = std::min<int64_t>(k.maxBrushes.value_or(1 << 30), 8192);
      EXPECT_LE(static_cast<int64_t>(brushes.size()), limit);
      const int64_t sides = CompilerSides(brushes);
      EXPECT_LE(sides, 49152);
      EXPECT_EQ(sides, fit.plan.sides());

      // Slope rule per prism, and every covered corner within the error.
      double worst = 0;
      for (const Prism& p : prisms) {
        const Vec& a = p.top[0];
        const Vec& b = p.top[1];
        const Vec& c = p.top[2];
        const double den = static_cast<double>(Weights(p.top, a[0], a[1])[0]);
        const auto gx =
            static_cast<double>((b[2] - a[2]) * (c[1] - a[1]) - (c[2] - a[2]) * (b[1] - a[1])) / den;
        const auto gy =
            static_cast<double>((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2])) / den;
        const bool gentle = gx * gx + gy * gy <= 81.0 + 1e-9;
        EXPECT_EQ(p.topSurface, gentle ? "GROUND" : "WALL");
        for (const std::string& side : p.otherSurfaces) EXPECT_EQ(side, "WALL");
      }
      for (int x = 1; x <= w; ++x) {
        for (int y = 0; y < h; ++y) {
          for (const Prism& p : exact) {
            const auto e = Weights(p.top, x, y);
            if (e[0] < 0 || e[1] < 0 || e[2] < 0) continue;
            // A covered corner: find the fitted surface over it.
            for (const Prism& f : prisms) {
              const auto wt = Weights(f.top, x, y);
              if (wt[0] < 0 || wt[1] < 0 || wt[2] < 0) continue;
              const int64_t sum = wt[0] * f.top[0][2] + wt[1] * f.top[1][2] + wt[2] * f.top[2][2];
              const double surface =
                  static_cast<double>(sum) / static_cast<double>(wt[0] + wt[1] + wt[2]);
              worst = std::max(worst, std::abs(surface - grid.at(x, y)));
              break;
            }
            break;
          }
        }
      }
      EXPECT_LE(worst, fit.plan.mesh.maxError + 1e-9);
      EXPECT_NEAR(worst, fit.plan.mesh.maxError, 1e-9);
      if (k.maxError) {
        EXPECT_TRUE(fit.plan.mesh.reachedTarget);
        EXPECT_LE(worst, *k.maxError + 1e-9);
      }
    }
  }
}

// Images past exact mode's 127 samples, and thin ones: the fitted prisms
// cover each half-cell that the exact rule covers (three non-zero corners)
// once and no other, every covered corner lies within the reported error,
// which the mesh reports over all of them, and the budget and the slope rule
// hold. Checked triangle by triangle, over each one's bounding box. Deeper
// images keep their 16 bits in fit mode (257ths of a height step), and the
// fit follows them: on a gentle ramp, closer than rounding to whole steps
// could come; exact mode still rounds them.
TEST(FitTerrain, LargeAndThinImagesKeepTheExactCoverageAndTheirError) {
  // How the samples reach the grid: as bytes, or read from a file of deeper
  // samples (a 16-bit PNG, a PGM of maxval 1000, a 16-bit RAW).
  enum class From { kBytes, kPng16, kPgm1000, kRaw16 };
  // The deeper samples: the relief's bytes with a ripple that whole steps
  // would lose, a gentle ramp where whole steps would be terraces, or the
  // bytes at 257 each (whole steps), which fit exactly as the bytes do.
  enum { kRelief, kRamp, kWholeSteps };
  struct Case {
    int w, h;
    bool holes;
    std::optional<int32_t> maxBrushes;
    std::optional<int32_t> maxError;
    From from = From::kBytes;
    int32_t zMultiplier = 3;
    int shape = kRelief;
  };
  const std::vector<Case> cases = {
      {300, 200, true, 1500, std::nullopt}, {300, 200, false, std::nullopt, 4},
      {1, 1000, false, 50, std::nullopt},  {1000, 1, false, 50, std::nullopt},
      {2, 1000, true, 300, std::nullopt},  {1000, 2, false, std::nullopt, 0},
      {300, 200, true, 1500, std::nullopt, From::kPng16, 257},
      {200, 300, true, std::nullopt, 3, From::kPgm1000, -257},
      {300, 200, true, 1500, std::nullopt, From::kRaw16, 5},
      {64, 40, false, 400, std::nullopt, From::kPng16, 257, kRamp},
      {64, 40, true, 400, std::nullopt, From::kPgm1000, -257, kRamp},
      {64, 40, false, 400, std::nullopt, From::kRaw16, -7, kRamp},
      {300, 200, true, 1500, std::nullopt, From::kPng16, -3, kWholeSteps},
      {60, 40, true, std::nullopt, 2, From::kRaw16, 5, kWholeSteps},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + " x " + std::to_string(k.h) + ", from " +
                 std::to_string(static_cast<int>(k.from)) + ", zmultiplier " +
                 std::to_string(k.zMultiplier) + ", shape " + std::to_string(k.shape));
    TerrainSettings s = testing::PlainSettings(k.w, k.h);
    s.xMultiplier = 4;
    s.yMultiplier = -4;
    s.zMultiplier = k.zMultiplier;
    s.maxBrushes = k.maxBrushes;
    s.maxError = k.maxError;
    std::string image = Relief(k.w, k.h, false);
    if (k.holes) {
      // A round lake, and a row cut every 250.
      const int radius = std::min(k.w, k.h) / 4;
      for (int y = 0; y < k.h; ++y) {
        for (int x = 0; x < k.w; ++x) {
          const int dx = x - k.w / 3, dy = y - k.h / 2;
          if (dx * dx + dy * dy < radius * radius || y % 250 == 100) {
            image[static_cast<size_t>(y * k.w + x)] = 0;
          }
        }
      }
    }
    // The ramp rises under a step a sample (in 65535ths of 255 steps).
    const uint32_t maxval = k.from == From::kPgm1000 ? 1000 : 65535;
    std::vector<uint16_t> deep(image.size());
    for (size_t i = 0; i < image.size(); ++i) {
      const auto v = static_cast<uint8_t>(image[i]);
      const auto x = static_cast<uint64_t>(i % static_cast<size_t>(k.w));
      const auto y = static_cast<uint64_t>(i / static_cast<size_t>(k.w));
      const uint64_t level = v == 0                 ? 0
                             : k.shape == kRamp    ? (3000 + 3 * x * x + 50 * y) * maxval / 65535
                             : k.shape == kRelief  ? (v * maxval + (i % 7) * maxval / 600) / 255
                                                   : v * uint64_t{257};
      deep[i] = static_cast<uint16_t>(std::min<uint64_t>(level, maxval));
    }
    std::string file;
    if (k.from == From::kPng16) file = testing::MakePng(k.w, k.h, PNG_FORMAT_LINEAR_Y, deep);
    if (k.from == From::kPgm1000) {
      file = "P5 " + std::to_string(k.w) + " " + std::to_string(k.h) + " 1000\n";
      for (const uint16_t v : deep) file += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
    }
    if (k.from == From::kRaw16) {
      for (const uint16_t v : deep) file += {static_cast<char>(v & 255), static_cast<char>(v >> 8)};
    }
    HeightGrid grid = testing::FlippedGrid(image, k.w, k.h);
    // The largest and RMS error that whole steps alone would leave.
    double roundingMax = 0, roundingSquares = 0;
    if (k.from != From::kBytes) {
      testing::TempDir dir;
      const std::string name = dir / "deep.img";
      testing::WriteFile(name, file);
      // Read as fit mode reads it, and as exact mode does where it can.
      for (const bool fit : {false, true}) {
        if (!fit && std::max(k.w, k.h) > HeightGrid::kMaxSide) continue;
        testing::WriteFile(dir / "deep.cfg",
                           std::string(k.from == From::kRaw16 ? "rawfile:\n" : "image:\n") + name +
                               "\nmapfile:\ndeep.map\npixelwidth:\n" + std::to_string(k.w) +
                               "\npixelheight:\n" + std::to_string(k.h) +
                               "\nrawdepth:\n16\nxmultiplier:\n4\nymultiplier:\n4\n" +
                               (fit ? "maxerror:\n1\n" : "") + "end:\n");
        std::ostringstream echo, warnings;
        grid = ReadHeightmap(LoadSettings(dir / "deep.cfg", echo, warnings));
        FlipRows(grid, k.w, k.h);
        EXPECT_EQ(grid.unitsPerStep(), fit ? 257 : 1);
        bool scaled = true;
        for (int y = 0; y < k.h; ++y) {
          for (int x = 0; x < k.w; ++x) {
            const uint16_t v = deep[static_cast<size_t>(y * k.w + x)];
            scaled &= grid.at(x + 1, k.h - 1 - y) ==
                      (fit ? FineSample(v, maxval) : ScaleSample(v, maxval));
            const double miss = ScaleSample(v, maxval) - v * 255.0 / maxval;
            roundingMax = std::max(roundingMax, std::abs(miss));
            if (fit) roundingSquares += miss * miss;
          }
        }
        EXPECT_TRUE(scaled) << (fit ? "fit mode" : "exact mode");
      }
    }
    const int32_t units = grid.unitsPerStep();
    // How far a written height may lie from the fitted one: whole map units.
    const double rounding =
        units == 1 || k.zMultiplier % units == 0 ? 0 : 0.5 / std::abs(k.zMultiplier);
    const Written fit = WriteFit(grid, s);
    ASSERT_EQ(testing::CheckMap(fit.map), "");
    const std::vector<Brush> brushes = testing::ParseMap(fit.map);
    // Columns and rows, and heights as the map holds them.
    TerrainSettings mapHeights = s;
    mapHeights.zMultiplier = 1;
    const std::vector<Prism> prisms = Prisms(brushes, mapHeights);

    // The slope rule, in height steps (zmultiplier map units) per grid step.
    for (const Prism& p : prisms) {
      __extension__ using Wide = __int128;
      const Vec &a = p.top[0], &b = p.top[1], &c = p.top[2];
      const Wide gx = Wide{b[2] - a[2]} * (c[1] - a[1]) - Wide{c[2] - a[2]} * (b[1] - a[1]);
      const Wide gy = Wide{b[0] - a[0]} * (c[2] - a[2]) - Wide{c[0] - a[0]} * (b[2] - a[2]);
      const Wide bound = Wide{s.tolerance} * s.zMultiplier * Weights(p.top, a[0], a[1])[0];
      EXPECT_EQ(p.topSurface, gx * gx + gy * gy <= bound * bound ? "GROUND" : "WALL");
    }

    // Three points inside each half-cell, at sevenths of a cell, as Cover.
    const auto cell = [&](int c, int r) { return static_cast<size_t>((c - 1) * (k.h - 1) + r); };
    const size_t cells = static_cast<size_t>(std::max(k.w - 1, 0) * std::max(k.h - 1, 0));
    std::vector<int> hits(6 * cells, 0);
    std::vector<uint8_t> seen(static_cast<size_t>((k.w + 1) * k.h), 0);
    double worst = 0, squares = 0, worstDeep = 0;
    for (const Prism& p : prisms) {
      std::array<Vec, 3> t = p.top;
      int64_t lowX = t[0][0], highX = lowX, lowY = t[0][1], highY = lowY;
      for (const Vec& v : t) {
        lowX = std::min(lowX, v[0]), highX = std::max(highX, v[0]);
        lowY = std::min(lowY, v[1]), highY = std::max(highY, v[1]);
      }
      for (int64_t x = lowX; x <= highX; ++x) {
        for (int64_t y = lowY; y <= highY; ++y) {
          const auto wt = Weights(t, x, y);
          if (wt[0] < 0 || wt[1] < 0 || wt[2] < 0) continue;
          const int64_t sum = wt[0] * t[0][2] + wt[1] * t[1][2] + wt[2] * t[2][2];
          const double surface =
              static_cast<double>(sum) / static_cast<double>(wt[0] + wt[1] + wt[2]);
          const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
          // In height steps, against the sample's own (257ths in fit mode).
          const double miss =
              surface / k.zMultiplier - static_cast<double>(grid.at(cx, cy)) / units;
          worst = std::max(worst, std::abs(miss));
          if (k.from != From::kBytes) {
            // Against the file's own sample, 255 steps to its maxval.
            const uint16_t v = deep[static_cast<size_t>((k.h - 1 - cy) * k.w + cx - 1)];
            worstDeep = std::max(worstDeep, std::abs(surface / k.zMultiplier - v * 255.0 / maxval));
          }
          uint8_t& once = seen[static_cast<size_t>(cx * k.h + cy)];
          if (!once) squares += miss * miss;
          once = 1;
        }
      }
      std::array<Vec, 3> seventh = t;
      for (Vec& v : seventh) v = {7 * v[0], 7 * v[1], v[2]};
      for (int64_t c = lowX; c < highX; ++c) {
        for (int64_t r = lowY; r < highY; ++r) {
          for (const bool lower : {true, false}) {
            int sample = 0;
            for (const auto& [dx, dy] : {std::pair{2, 2}, {1, 4}, {5, 1}}) {
              const int64_t x = 7 * c + (lower ? dx : 7 - dx), y = 7 * r + (lower ? dy : 7 - dy);
              const size_t at = 6 * cell(static_cast<int>(c), static_cast<int>(r)) +
                                static_cast<size_t>(3 * lower + sample);
              if (Holds(seventh, x, y)) ++hits[at];
              ++sample;
            }
          }
        }
      }
    }
    std::vector<int> expected(6 * cells, 0);
    int64_t corners = 0;
    std::vector<uint8_t> covered(seen.size(), 0);
    for (int c = 1; c < k.w; ++c) {
      for (int r = 0; r + 1 < k.h; ++r) {
        const bool diagonal = grid.at(c + 1, r) != 0 && grid.at(c, r + 1) != 0;
        const bool lower = diagonal && grid.at(c, r) != 0;
        const bool upper = diagonal && grid.at(c + 1, r + 1) != 0;
        for (int i = 0; i < 3; ++i) {
          expected[6 * cell(c, r) + 3 + static_cast<size_t>(i)] = lower;
          expected[6 * cell(c, r) + static_cast<size_t>(i)] = upper;
        }
        const auto mark = [&](int x, int y) { covered[static_cast<size_t>(x * k.h + y)] = 1; };
        if (lower) mark(c, r), mark(c + 1, r), mark(c, r + 1);
        if (upper) mark(c + 1, r + 1), mark(c + 1, r), mark(c, r + 1);
      }
    }
    for (const uint8_t m : covered) corners += m;
    EXPECT_EQ(hits, expected);
    EXPECT_EQ(seen, covered);
    EXPECT_EQ(fit.plan.mesh.corners, corners);
    // At the whole budget the vertex heights are fitted: off their samples
    // wherever the surface misses.
    if (!k.maxBrushes && fit.plan.mesh.maxError > 0) {
      int64_t off = 0;
      for (const MeshVertex& v : fit.plan.mesh.vertices) off += v.z != grid.at(v.x, v.y);
      EXPECT_GT(off, 0);
    }
    // The reported figures are the fitted surface's; the map's heights are
    // whole map units, at most half a unit off where the steps are not.
    EXPECT_NEAR(worst, fit.plan.mesh.maxError, rounding + 1e-9);
    const double rms = corners > 0 ? std::sqrt(squares / static_cast<double>(corners)) : 0.0;
    EXPECT_NEAR(rms, fit.plan.mesh.rmsError, rounding + 1e-9);
    if (k.maxError && fit.plan.mesh.reachedTarget) {
      EXPECT_LE(worst, *k.maxError + rounding + 1e-9);
    }
    if (k.shape == kRamp) {
      // Whole steps would put terraces on the ramp: the fit, measured against
      // the deeper samples, comes closer than they alone do.
      const double roundingRms = std::sqrt(roundingSquares / static_cast<double>(k.w * k.h));
      EXPECT_LT(worstDeep, roundingMax / 2) << roundingMax;
      EXPECT_LT(rms, roundingRms / 2) << roundingRms;
    }
    if (k.shape == kWholeSteps) {
      // The 8-bit image as the program reads it for fit mode: each sample
      // s as s * 257.
      HeightGrid eightBit = testing::FlippedGrid(image, k.w, k.h);
      for (int32_t c = 0; c <= eightBit.width(); ++c) {
        for (int32_t r = 0; r <= eightBit.height(); ++r) {
          eightBit.Set(c, r, eightBit.at(c, r) * HeightGrid::kFineUnitsPerStep);
        }
      }
      eightBit.SetUnitsPerStep(HeightGrid::kFineUnitsPerStep);
      const Written bytes = WriteFit(eightBit, s);
      EXPECT_EQ(fit.map, bytes.map);
      EXPECT_NEAR(fit.plan.mesh.maxError, bytes.plan.mesh.maxError, 1e-9);
      EXPECT_NEAR(fit.plan.mesh.rmsError, bytes.plan.mesh.rmsError, 1e-9);
      EXPECT_EQ(fit.plan.mesh.reachedTarget, bytes.plan.mesh.reachedTarget);
    }
    const int64_t limit = std::min<int64_t>(k.maxBrushes.value_or(1 << 30), 8192);
    EXPECT_LE(static_cast<int64_t>(brushes.size()), limit);
    EXPECT_LE(CompilerSides(brushes), 49152);
    EXPECT_EQ(CompilerSides(brushes), fit.plan.sides());
  }
}

// The same image and settings under a growing maxbrushes: the largest error
// never grows, nor the RMS while the largest error stays. The budgets cross
// the points where the hint blocks of 127 x 127 ground go from 64 cells to
// 32 (160 brushes) and to 16 (640).
TEST(FitTerrain, ALargerBudgetNeverGivesALargerError) {
  const int side = 127;
  const std::vector<int32_t> budgets = {50, 100, 159, 160, 200, 639, 640, 700, 1500, 4000};
  struct Case {
    const char* name;
    std::string image;
    std::optional<int32_t> maxError;
    int32_t least;  // budgets below what the outline needs are left out
  };
  // Three lakes, so that hint blocks over them drop out.
  std::string lakes = Relief(side, side, false);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      for (const auto& [cx, cy, r] : {std::tuple{30, 40, 3}, {90, 20, 2}, {70, 100, 4}}) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
          lakes[static_cast<size_t>(y * side + x)] = 0;
        }
      }
    }
  }
  // Hills some 60 corners across: unlike the close ridges of Relief, a few
  // hundred triangles fit them better than the outline does, so the budgets
  // about the hint sizes' thresholds tell.
  std::string hills;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      hills.push_back(static_cast<char>(
          40 + static_cast<int>(100 * std::abs(std::sin(x * 0.05) + std::cos(y * 0.04 + x * 0.02)))));
    }
  }
  const std::vector<Case> cases = {
      {"white noise", Noise(side, side), std::nullopt, 0},
      {"hills", hills, std::nullopt, 0},
      {"relief", Relief(side, side, false), std::nullopt, 0},
      {"relief with lakes", lakes, std::nullopt, 100},
      {"relief with lakes, maxerror: 0", lakes, 0, 100},
  };
  for (const Case& k : cases) {
    const HeightGrid grid = testing::FlippedGrid(k.image, side, side);
    double max = 1e9, rms = 1e9, smallest = 0;
    int64_t triangles = 0;
    for (const int32_t budget : budgets) {
      if (budget < k.least) continue;
      SCOPED_TRACE(std::string(k.name) + ", maxbrushes: " + std::to_string(budget));
      TerrainSettings s = testing::PlainSettings(side, side);
      s.xMultiplier = s.yMultiplier = 32;
      s.maxBrushes = budget;
      s.maxError = k.maxError;
      const FitPlan plan = PlanFitTerrain(grid, s, "test.cfg");
      EXPECT_LE(plan.brushes(), budget);
      EXPECT_LE(plan.mesh.maxError, max);
      if (plan.mesh.maxError == max) {
        EXPECT_LE(plan.mesh.rmsError, rms + 1e-12);
      }
      if (smallest == 0) smallest = plan.mesh.maxError;
      max = plan.mesh.maxError, rms = plan.mesh.rmsError;
      triangles = plan.mesh.triangleCount();
    }
    // The whole range fits better than its start, even where no state has a
    // smaller largest error than the outline's two triangles for long: some
    // 3,000 triangles on noise, over 700 on the close ridges of Relief.
    SCOPED_TRACE(k.name);
    EXPECT_LT(max, smallest);
    EXPECT_GT(triangles, 2);
  }
}

TEST(FitTerrain, ABudgetBelowTheOutlineNamesTheLeastThatWorks) {
  const int w = 19, h = 15;
  const HeightGrid grid = testing::FlippedGrid(Relief(w, h, true), w, h);
  TerrainSettings s = testing::PlainSettings(w, h);
  s.maxBrushes = 10;
  std::string message;
  try {
    PlanFitTerrain(grid, s, "test.cfg");
  } catch (const Error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "test.cfg: budget too small: maxbrushes: 10 is below what the terrain's "
                     "outline (its border and the edges of its holes) alone needs 85 brushes; "
                     "set maxbrushes: to at least 85");
  // The number named is the least that works.
  const int32_t least = 85;
  s.maxBrushes = least;
  EXPECT_LE(PlanFitTerrain(grid, s, "test.cfg").brushes(), least);
  s.maxBrushes = least - 1;
  EXPECT_THROW(PlanFitTerrain(grid, s, "test.cfg"), Error);
}

TEST(FitTerrain, ReportsCapAndUnreachedError) {
  const int w = 19, h = 15;
  const HeightGrid grid = testing::FlippedGrid(Relief(w, h, false), w, h);
  TerrainSettings s = testing::PlainSettings(w, h);
  s.maxBrushes = 9000;
  std::ostringstream capped;
  ReportFit(PlanFitTerrain(grid, s, "test.cfg"), s, capped);
  EXPECT_NE(capped.str().find("dunemill: note: maxbrushes: 9000 is more than the 8192 brushes the "
                              "original compiler holds; using 8192\n"),
            std::string::npos)
      << capped.str();
  s.maxBrushes = 100;
  s.maxError = 0;
  std::ostringstream unreached;
  const FitPlan plan = PlanFitTerrain(grid, s, "test.cfg");
  ReportFit(plan, s, unreached);
  EXPECT_NE(unreached.str().find("dunemill: warning: maxerror: 0 not reached"), std::string::npos)
      << unreached.str();
  EXPECT_EQ(unreached.str().find("dunemill: fit: max error "), 0u) << unreached.str();
}

// Well short of the budget (under 90 % of its brushes and of its sides) and
// short of any target, the summary says why, in one line.
TEST(FitTerrain, SaysWhyTheBudgetIsNotUsed) {
  const std::string flat(19 * 15, '\x09');
  // A dome, on which the small budget below keeps the last state it reaches.
  std::string dome;
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 19; ++x) {
      dome.push_back(static_cast<char>(200 - (x - 9) * (x - 9) - (y - 7) * (y - 7)));
    }
  }
  // Smooth hills, 500 x 500: the worst corners of neighbouring crests fall
  // in nearly the same column, and the edges between them, within 1:223.6 of
  // an axis, make prisms the compilers break on.
  std::string hills;
  for (int y = 0; y < 500; ++y) {
    for (int x = 0; x < 500; ++x) {
      hills.push_back(
          static_cast<char>(1 + (std::sin(x / 24.27) * std::cos(y / 22.22) + 1) * 120));
    }
  }
  struct Case {
    const char* name;
    std::string image;
    int w, h;
    int32_t maxBrushes;
    std::optional<int32_t> maxError;
    std::string note;  // "" for none
  };
  const std::vector<Case> cases = {
      // White noise: the worst corner first brings the largest error down,
      // so the whole budget is used.
      {"noise", Noise(127, 127), 127, 127, 50, std::nullopt, ""},
      {"noise, maxerror: 0", Noise(127, 127), 127, 127, 700, 0, ""},
      {"flat", flat, 19, 15, 100, std::nullopt,
       "dunemill: note: 4 of 100 brushes used: the surface is exact\n"},
      {"flat, maxerror: 0 reached", flat, 19, 15, 100, 0, ""},
      {"relief, maxerror: 3 reached", Relief(19, 15, false), 19, 15, 1000, 3, ""},
      {"relief, budget used", Relief(19, 15, false), 19, 15, 120, std::nullopt, ""},
      {"hills, budget used", hills, 500, 500, 8192, 0, ""},
      {"dome, a budget of 7", dome, 19, 15, 7, std::nullopt,
       "dunemill: note: 6 of 7 brushes used: one more corner would pass the budget\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TerrainSettings s = testing::PlainSettings(k.w, k.h);
    s.maxBrushes = k.maxBrushes;
    s.maxError = k.maxError;
    const HeightGrid grid = testing::FlippedGrid(k.image, k.w, k.h);
    std::ostringstream report;
    ReportFit(PlanFitTerrain(grid, s, "test.cfg"), s, report);
    const std::string text = report.str();
    const size_t at = text.find(" brushes used: ");
    const size_t start = at == std::string::npos ? at : text.rfind('\n', at) + 1;
    EXPECT_EQ(at == std::string::npos ? "" : text.substr(start, text.find('\n', at) + 1 - start),
              k.note)
        << text;
  }
}

// A cliff steeper than the compilers hold, at 1 unit a cell: the fit keeps
// the faces there at the steepest shape that compiles, fits the rest of the
// terrain with the whole budget, and says what the cliff costs. (Before, no
// state past the outline's two triangles came without a broken face.)
TEST(FitTerrain, ACliffIsHeldAtTheSteepestShapeThatCompiles) {
  const int side = 300;
  std::string image;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int hills = 1 + static_cast<int>((std::sin(x / 17.0) * std::cos(y / 13.0) + 1) * 10);
      image.push_back(static_cast<char>(hills + (x >= side / 2 ? 230 : 0)));
    }
  }
  const HeightGrid grid = testing::FlippedGrid(image, side, side);
  TerrainSettings s = testing::PlainSettings(side, side);
  s.xMultiplier = s.yMultiplier = s.zMultiplier = 1;
  s.maxError = 0;
  const Written w = WriteFit(grid, s);
  const TerrainMesh& mesh = w.plan.mesh;
  EXPECT_GT(10 * w.plan.sides(), 9 * w.plan.limits.sides);
  EXPECT_LT(mesh.rmsError, 5);
  ASSERT_TRUE(mesh.heldError.has_value());
  EXPECT_EQ(*mesh.heldError, mesh.maxError);
  std::ostringstream sink;
  MapWriter map(sink, "test.map", s);
  EXPECT_FALSE(WriteFitTerrain(map, s, w.plan).brokenFace.has_value());
  std::ostringstream report;
  ReportFit(w.plan, s, report);
  EXPECT_NE(report.str().find("is at a cliff: every closer shape there has a face steeper"),
            std::string::npos)
      << report.str();
}

// Every block whose corners are all non-zero, found corner by corner.
std::vector<HintBlock> BlocksByDefinition(const HeightGrid& grid, int w, int h, int size) {
  std::vector<HintBlock> blocks;
  for (int y0 = 0; y0 + 1 < h; y0 += size) {
    for (int x0 = 1; x0 < w; x0 += size) {
      const int x1 = std::min(x0 + size, w), y1 = std::min(y0 + size, h - 1);
      int top = 0;
      bool hole = false;
      for (int x = x0; x <= x1; ++x) {
        for (int y = y0; y <= y1; ++y) {
          hole |= grid.at(x, y) == 0;
          top = std::max(top, grid.at(x, y));
        }
      }
      if (!hole) blocks.push_back({x0, y0, x1, y1, top});
    }
  }
  return blocks;
}

TEST(FitTerrain, HintBlocksOfEverySizeAreThoseOfTheirCorners) {
  // Sides on a block's edge (17, 33, 129), just past one, and far from any;
  // holes on block edges and inside blocks.
  for (const auto& [w, h] : {std::pair{17, 33}, {129, 129}, {130, 18}, {300, 200}, {2, 257}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::string image = Relief(w, h, false);
    for (int i = 0; i < w * h; i += 97) image[static_cast<size_t>(i)] = 0;
    for (int x = 0; x < w; x += 16) image[static_cast<size_t>(std::min(h - 1, 16) * w + x)] = 0;
    const HeightGrid grid = testing::FlippedGrid(image, w, h);
    const std::vector<std::vector<HintBlock>> sizes = HintBlockSizes(grid, w, h);
    ASSERT_EQ(sizes.size(), 7u);
    for (size_t k = 0; k < sizes.size(); ++k) {
      const int size = 16 << k;
      const std::vector<HintBlock> expected = BlocksByDefinition(grid, w, h, size);
      ASSERT_EQ(sizes[k].size(), expected.size()) << "size " << size;
      for (size_t b = 0; b < expected.size(); ++b) {
        const HintBlock &got = sizes[k][b], &want = expected[b];
        EXPECT_TRUE(got.x0 == want.x0 && got.y0 == want.y0 && got.x1 == want.x1 &&
                    got.y1 == want.y1 && got.z1 == want.z1)
            << "size " << size << " block " << b;
      }
    }
  }
}

}  // namespace
}  // namespace dunemill

namespace dunemill {
namespace {

// Hint blocks in the extended format: a sealed level keeps them (they speed
// up the compiler's bsp), and however large the image they stay few enough
// for fast visibility; the standard formats' sealed levels have none.
TEST(FitTerrain, ExtendedMapsKeepFewHintBlocksSealedOrNot) {
  struct Case {
    const char* name;
    int32_t side;
    CompilerTarget compiler;
    bool sealed;
    int32_t blockSize;  // 0: no hints
  };
  for (const Case c : {Case{"standard, sealed", 127, CompilerTarget::kStandard, true, 0},
                       Case{"standard, open", 127, CompilerTarget::kStandard, false, 16},
                       Case{"extended, sealed", 127, CompilerTarget::kExtended, true, 16},
                       Case{"extended, open, 400 a side", 400, CompilerTarget::kExtended, false,
                            32},
                       Case{"extended, sealed, 1100 a side", 1100, CompilerTarget::kExtended, true,
                            64}}) {
    SCOPED_TRACE(c.name);
    const HeightGrid grid = testing::FlippedGrid(Relief(c.side, c.side, false), c.side, c.side);
    TerrainSettings s = testing::PlainSettings(c.side, c.side);
    s.xMultiplier = s.yMultiplier = 1;
    s.compiler = c.compiler;
    s.maxBrushes = c.compiler == CompilerTarget::kExtended ? 12000 : 4000;
    if (c.sealed) s.sky = "sky 0 0 0 1 1 0 5 300";
    const FitPlan plan = PlanFitTerrain(grid, s, "test");
    EXPECT_EQ(plan.blockSize, c.blockSize);
    EXPECT_LE(std::ssize(plan.hints), 512);
    EXPECT_EQ(plan.hints.empty(), c.blockSize == 0);
    EXPECT_LE(plan.brushes(), *s.maxBrushes);
  }
}

// The extended target's planes bind long before its sides: fit mode spends
// no more sides than keep q2tool's planes, by their measured bound, within
// MAX_MAP_PLANES, and the bound holds over the planes q2tool's own
// arithmetic makes of the map.
TEST(FitTerrain, ExtendedFitsKeepQ2toolsPlanesWithinTheirBound) {
  const int32_t side = 600;
  const HeightGrid grid = testing::FlippedGrid(Relief(side, side, false), side, side);
  TerrainSettings s = testing::PlainSettings(side, side);
  s.xMultiplier = s.yMultiplier = 6;
  s.compiler = CompilerTarget::kExtended;
  s.maxError = 0;
  const FitPlan whole = PlanFitTerrain(grid, s, "test");
  EXPECT_EQ(whole.limits.sides, static_cast<int64_t>(static_cast<double>(kMaxMapPlanesExtended) /
                                                     kExtendedPlanesPerSide));
  EXPECT_LE(whole.sides(), whole.limits.sides);
  EXPECT_LT(whole.limits.sides, LimitsOf(CompilerTarget::kExtended).sides);

  s.maxError.reset();
  s.maxBrushes = 12000;
  const FitPlan plan = PlanFitTerrain(grid, s, "test");
  CompilerCountSink sink(Arithmetic::kSingle);
  std::ostringstream discard;
  MapWriter map(discard, "test.map", s);
  map.SetSink(&sink);
  map.BeginMap();
  WriteFitTerrain(map, s, plan);
  map.EndMap();
  EXPECT_LE(sink.Counts().planes, ExtendedPlanes(plan.sides()));
  EXPECT_GT(sink.Counts().planes, ExtendedPlanes(plan.sides()) / 2);  // and is not far off
}

}  // namespace
}  // namespace dunemill
