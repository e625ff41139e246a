#pragma once

// Judges a picture of a level against what its map says the camera sees.
#include <array>
#include <string>

#include "map_scene.h"
#include "picture.h"

namespace dunemill::ingame {

constexpr size_t kPixelClasses = 6;
using ClassShares = std::array<double, kPixelClasses>;  // indexed by PixelClass

// The share of the picture's pixels in every colour class.
ClassShares SharesOf(const Picture& picture);

// How a picture compares with the map, on every second pixel of every
// second row. Pixels whose neighbours (two pixels away) expect another class
// are edges, left out of the agreement.
struct Judgement {
  double agreement = 0;   // share of non-edge samples whose class is the one the map expects
  size_t judged = 0;      // non-edge samples
  double unrendered = 0;  // share of all pixels in the clear colour: nothing drawn there
  ClassShares expected{}; // the map's share of every class over all samples
  ClassShares seen{};     // the picture's share of every class over all pixels
  std::array<int, 8> mostMissed{};  // brushes behind the most disagreeing samples, -1 unused
  std::string Describe() const;
};

Judgement Judge(const Picture& picture, const MapScene& scene, const Camera& camera);

// What a good picture of a level from its start holds: at least 97% of the
// samples agree with the map, at most 0.05% of pixels are unrendered, and
// both terrain and sky fill at least a tenth of it. Empty when it passes,
// else what failed.
std::string Verdict(const Judgement& judgement);

// The mean difference of two pictures of one size, per pixel and channel
// (0..255); throws std::invalid_argument when their sizes differ.
double MeanDifference(const Picture& a, const Picture& b);

}  // namespace dunemill::ingame
