#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "image/png_write.h"

namespace dunemill {

// A corner in grid units, as the map writer takes it: column, row, height.
using PreviewCorner = GridPoint;

// The top face of one prism, and whether its surface is the wall text.
struct PreviewTriangle {
  std::array<PreviewCorner, 3> corners;
  bool wall = false;
};

// A hint brush's footprint between two opposite corners, in grid units.
struct PreviewBox {
  int32_t c0, r0, c1, r1;
};

// What a preview shows, free of how the map was made: the terrain spans
// columns 1..width and rows 0..height-1 of the grid, as in the map, and the
// multipliers give the map's scale and mirroring.
struct PreviewScene {
  int32_t width = 1;   // W: image columns
  int32_t height = 1;  // H: image rows
  int32_t xMultiplier = 1;
  int32_t yMultiplier = 1;
  int32_t zMultiplier = 1;
  std::vector<PreviewTriangle> triangles;
  std::vector<PreviewBox> hints;
  bool drawEdges = false;  // outline every triangle faintly (fit mode)
};

// A straight (not premultiplied) RGBA colour.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// A level top face of each family; sloped faces are lighter or darker, in
// steps of 5% from 30% to 160% of it.
inline constexpr Rgba kGroundColour{118, 136, 72, 255};  // olive green-brown
inline constexpr Rgba kWallColour{150, 150, 150, 255};   // grey; every wall shade stays grey
inline constexpr Rgba kHintLine{40, 120, 255, 80};      // hint box outlines
inline constexpr Rgba kEdgeLine{0, 0, 0, 48};            // triangle edges

// Pixels per grid cell: 8, or fewer when the picture would pass 2,048 pixels.
int32_t CellPixels(int32_t width, int32_t height);

// The colour of a top face: its family's colour lit from the north-west
// (high y, low x) by the face's slope in map units, in one of 27 steps; a
// level face gets the family colour exactly.
Rgba FaceColour(const PreviewTriangle& triangle, const PreviewScene& scene);

// `top` composited over `under`.
Rgba Over(Rgba top, Rgba under);

// Draws the scene seen from above, north (high map y) at the top and east
// (high map x) at the right, with CellPixels per cell; everything that no
// face covers is transparent. Hint outlines and triangle edges are blended
// over the faces with Over. A scene of one column or row gives 1 x 1 pixel.
PaletteImage DrawPreview(const PreviewScene& scene);

// Draws the scene and encodes it as PNG bytes; throws Error (at `name`) when
// it cannot be encoded.
std::string EncodePreview(const PreviewScene& scene, const std::string& name);

}  // namespace dunemill
