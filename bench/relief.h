#pragma once

// Generated relief for the fit measurements: ridged mountains worn by thermal
// erosion, and an eroded fractal coast with about 40 % sea (holes).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "heightfield/height_grid.h"

namespace dunemill::bench {

inline constexpr int kSide = 127;

// A value in -1..1 for a lattice point, from an integer hash.
inline double Lattice(int64_t ix, int64_t iy, int64_t seed) {
  uint32_t h = static_cast<uint32_t>(ix * 374761393 + iy * 668265263 + seed * 2147483647);
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xFFFF) / 32767.5 - 1.0;
}

inline double ValueNoise(double x, double y, int64_t seed) {
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  const auto ix = static_cast<int64_t>(fx0), iy = static_cast<int64_t>(fy0);
  const double fx = x - fx0, fy = y - fy0;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = Lattice(ix, iy, seed) * (1 - sx) + Lattice(ix + 1, iy, seed) * sx;
  const double bottom = Lattice(ix, iy + 1, seed) * (1 - sx) + Lattice(ix + 1, iy + 1, seed) * sx;
  return top * (1 - sy) + bottom * sy;
}

// Ridged multifractal: each octave's crests weighted by the one before.
inline double Ridged(double x, double y, int64_t seed) {
  double total = 0, weight = 1, amplitude = 1, frequency = 1.0 / 28;
  for (int octave = 0; octave < 6; ++octave) {
    double n = 1.0 - std::abs(ValueNoise(x * frequency, y * frequency, seed + octave));
    n *= n * weight;
    weight = std::min(1.0, n * 2);
    total += n * amplitude;
    amplitude *= 0.5;
    frequency *= 2;
  }
  return total;
}

// Fractal sum of value noise (fBm).
inline double Fractal(double x, double y, int64_t seed) {
  double total = 0, amplitude = 1, frequency = 1.0 / 40;
  for (int octave = 0; octave < 6; ++octave) {
    total += ValueNoise(x * frequency, y * frequency, seed + octave) * amplitude;
    amplitude *= 0.55;
    frequency *= 2;
  }
  return total;
}

using Field = std::vector<double>;  // kSide x kSide, index y * kSide + x

// Thermal erosion: material slides to the lowest neighbour while the drop
// is steeper than `talus`.
inline void Erode(Field& h, int passes, double talus) {
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 1; y + 1 < kSide; ++y) {
      for (int x = 1; x + 1 < kSide; ++x) {
        const int here = y * kSide + x;
        int low = here;
        for (const int n : {here + 1, here - 1, here + kSide, here - kSide}) {
          if (h[static_cast<size_t>(n)] < h[static_cast<size_t>(low)]) low = n;
        }
        const double drop = h[static_cast<size_t>(here)] - h[static_cast<size_t>(low)];
        if (drop <= talus) continue;
        const double move = (drop - talus) / 2;
        h[static_cast<size_t>(here)] -= move;
        h[static_cast<size_t>(low)] += move;
      }
    }
  }
}

// Scales the field to lo..hi.
inline void Stretch(Field& h, double lo, double hi) {
  const auto [mn, mx] = std::minmax_element(h.begin(), h.end());
  const double a = *mn, b = *mx;
  for (double& v : h) v = lo + (hi - lo) * (v - a) / (b - a);
}

// The flipped grid of a field whose values are heights (0 = hole).
inline HeightGrid ToGrid(const Field& h) {
  HeightGrid grid;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double v = h[static_cast<size_t>(y * kSide + x)];
      grid.Set(x + 1, y, v <= 0 ? 0 : std::clamp(static_cast<int32_t>(std::lround(v)), 1, 255));
    }
  }
  return grid;
}

// Ridged mountains, eroded, heights 10..250, no holes.
inline HeightGrid Mountains(int64_t seed) {
  Field h(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) h[static_cast<size_t>(y * kSide + x)] = Ridged(x, y, seed);
  }
  Stretch(h, 10, 250);
  Erode(h, 4, 6.0);
  return ToGrid(h);
}

// An eroded fractal island coast: about `sea` of the corners below sea
// level become holes; the land rises from 1.
inline HeightGrid Coast(int64_t seed, double sea) {
  Field h(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      h[static_cast<size_t>(y * kSide + x)] = Fractal(x, y, seed) + 0.6 * Ridged(x, y, seed + 17);
    }
  }
  Stretch(h, 0, 255);
  Erode(h, 3, 5.0);
  Field sorted = h;
  std::sort(sorted.begin(), sorted.end());
  const double level = sorted[static_cast<size_t>(sea * static_cast<double>(sorted.size()))];
  for (double& v : h) v = v < level ? 0 : 1 + (v - level) * 1.4;
  return ToGrid(h);
}

// Ridged relief of any size with finer detail on top, as 16-bit samples
// 1..65535, top row first: the 127-sample relief's features spread over the
// whole image. Samples below `sea` of the range become holes (0).
inline std::vector<uint16_t> LargeRelief(int w, int h, int64_t seed, double sea = 0) {
  std::vector<double> field(static_cast<size_t>(w) * static_cast<size_t>(h));
  const double scale = double{kSide} / std::max(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double fx = x * scale, fy = y * scale;
      field[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          Ridged(fx, fy, seed) + 0.3 * Fractal(4 * fx, 4 * fy, seed + 5);
    }
  }
  const auto [lo, hi] = std::minmax_element(field.begin(), field.end());
  const double low = *lo, span = *hi - *lo;
  std::vector<uint16_t> samples(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const double t = (field[i] - low) / span;
    samples[i] = t < sea ? 0 : static_cast<uint16_t>(1 + t * 65534);
  }
  return samples;
}

}  // namespace dunemill::bench
