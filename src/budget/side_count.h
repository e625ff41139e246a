#pragma once

#include <array>
#include <span>

#include "common/geometry.h"

namespace dunemill {

// The sides id's qbsp3 gives the prism standing on z = 0 under the triangle
// a, b, c (map units): its five faces plus the axial and edge bevel planes
// the compiler adds so the brush can be expanded against boxes. The triangle
// must not be degenerate seen from above, and its heights must not be 0 and
// must all have one sign.
int PrismSides(MapPoint a, MapPoint b, MapPoint c);

// The five faces of that prism as a map writes them, every one looking out.
std::array<std::array<MapPoint, 3>, 5> PrismFaces(MapPoint a, MapPoint b, MapPoint c);

// The same count for any brush given by the three points of each face as a
// map writes them: the plane's normal (p1 - p2) x (p3 - p2) looks out. This
// is the full model that PrismSides' shortcuts must agree with.
int BrushSides(std::span<const std::array<MapPoint, 3>> faces);

}  // namespace dunemill
