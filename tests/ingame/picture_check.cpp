/*
 * Casts a grid of rays through the map, classifies the picture's colours at the same pixels and
 * measures how far the two agree. Judge fills a Judgement; Verdict holds its numbers against fixed
 * thresholds and appends Describe's text when one fails. Shares are arrays indexed by the value of
 * PixelClass, so those values must stay below kPixelClasses. MeanDifference stands apart and
 * compares two pictures byte by byte.
 */
#include "picture_check.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace dunemill::ingame {

namespace {

PixelClass ClassAt(const Picture& picture, int x, int y) {
  const uint8_t* p = picture.at(x, y);
  return ClassifyColour(p[0], p[1], p[2]);
}

size_t Slot(PixelClass pixel) { return static_cast<size_t>(pixel); }

std::string Shares(const ClassShares& shares) {
  std::ostringstream text;
  text.precision(3);
  for (size_t c = 0; c < kPixelClasses; ++c) {
    if (shares[c] > 0) text << " " << PixelClassName(static_cast<PixelClass>(c)) << " " << 100 * shares[c] << "%";
  }
  return text.str();
}

}  // namespace

ClassShares SharesOf(const Picture& picture) {
  ClassShares shares{};
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) shares[Slot(ClassAt(picture, x, y))] += 1;
  }
  for (double& share : shares) share /= static_cast<double>(picture.width) * picture.height;
  return shares;
}

Judgement Judge(const Picture& picture, const MapScene& scene, const Camera& camera) {
  constexpr int kStep = 2;
  // A 400 x 300 picture gives 200 x 150 samples. The picture's pixel coordinates go to Cast
  // unchanged, so the camera must have the picture's width and height.
  const int columns = picture.width / kStep, rows = picture.height / kStep;
  // Every ray is cast before a sample is judged, because the edge test also looks at the row below
  // and the column to the right.
  std::vector<Sight> sights(static_cast<size_t>(columns * rows));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      sights[static_cast<size_t>(row * columns + column)] = Cast(scene, camera, column * kStep, row * kStep);
    }
  }
  Judgement judgement;
  size_t agreeing = 0;
  std::map<int, size_t> missed;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Sight& sight = sights[static_cast<size_t>(row * columns + column)];
      judgement.expected[Slot(sight.seen)] += 1;
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // At the border the clamp falls back on samples inside the grid, so a missing neighbour
          // does not make an edge.
          const int r = std::clamp(row + dy, 0, rows - 1), c = std::clamp(column + dx, 0, columns - 1);
          edge = edge || sights[static_cast<size_t>(r * columns + c)].seen != sight.seen;
        }
      }
      // Edge samples are already counted in expected, but stay out of judged and missed.
      if (edge) continue;
      ++judgement.judged;
      if (ClassAt(picture, column * kStep, row * kStep) == sight.seen) {
        ++agreeing;
      } else {
        ++missed[sight.brush];
      }
    }
  }
  for (double& share : judgement.expected) share /= static_cast<double>(sights.size());
  // With no sample to judge the agreement is 0, which avoids dividing by zero and makes Verdict
  // fail.
  judgement.agreement = judgement.judged == 0 ? 0 : static_cast<double>(agreeing) / static_cast<double>(judgement.judged);
  judgement.seen = SharesOf(picture);
  judgement.unrendered = judgement.seen[Slot(PixelClass::kUnrendered)];
  std::vector<std::pair<size_t, int>> worst;
  for (const auto& [brush, count] : missed) worst.push_back({count, brush});
  // The count leads each pair and the order is descending: misses of 5 for brush 3, 9 for brush 7
  // and 5 for brush 9 give 7, 9, 3.
  std::sort(worst.rbegin(), worst.rend());
  judgement.mostMissed.fill(-1);
  for (size_t i = 0; i < worst.size() && i < judgement.mostMissed.size(); ++i) judgement.mostMissed[i] = worst[i].second;
  return judgement;
}

std::string Judgement::Describe() const {
  std::ostringstream text;
  text.precision(4);
  text << "agreement " << 100 * agreement << "% of " << judged << " samples, unrendered "
       << 100 * unrendered << "%; the map expects" << Shares(expected) << "; the picture holds"
       << Shares(seen) << "; most missed brushes (0-based, map order):";
  // Misses where the ray met no brush are counted under -1, so a -1 can stand before real brushes;
  // hence the loop skips it and goes on.
  for (const int brush : mostMissed) {
    if (brush != -1) text << " " << brush;
  }
  return text.str();
}

std::string Verdict(const Judgement& judgement) {
  std::string failed;
  if (judgement.agreement < 0.97) failed += "fewer than 97% of the samples show what the map holds; ";
  // In a 400 x 300 picture 60 unrendered pixels still pass and 61 fail.
  if (judgement.unrendered > 0.0005) failed += "more than 0.05% of the picture is unrendered; ";
  const double terrain = judgement.seen[Slot(PixelClass::kGround)] + judgement.seen[Slot(PixelClass::kRock)];
  if (terrain < 0.1) failed += "terrain fills less than a tenth of the picture; ";
  if (judgement.seen[Slot(PixelClass::kSky)] < 0.1) failed += "sky fills less than a tenth of the picture; ";
  return failed.empty() ? "" : failed + judgement.Describe();
}

double MeanDifference(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) throw std::invalid_argument("pictures of different sizes");
  double sum = 0;
  // The sum runs over bytes, so a pixel that differs by 3 in one channel alone has a mean of 1.
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
  return a.rgb.empty() ? 0 : sum / static_cast<double>(a.rgb.size());
}

}  // namespace dunemill::ingame
