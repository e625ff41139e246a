#pragma once

#include <array>

#include "budget/compiler_target.h"
#include "common/geometry.h"

namespace dunemill {

// How a prism breaks the compilers. Both compilers snap a plane's unit
// normal onto an axis when one of its components lies within 0.00001 of 1
// or -1 (NORMAL_EPSILON in SnapVector). A face snapped upright no longer
// holds its corners: a top face steeper than about 223.6:1 (rise over run
// along x or y) turns into a vertical plane and the prism has no top, and
// the slanted side of a cell about 223.6 times longer one way than the
// other turns into an axial plane and the prism has no end that way. Both
// give "node with unbounded volume", "bogus brush" or "bounds out of range".
// A nearly flat top snapped level keeps the prism closed and compiles.
enum class FaceSnap {
  kNone,
  kSteepTop,       // the top face's plane snaps onto x or y
  kStretchedCell,  // the slanted side's plane snaps onto x or y
};

// q2tool works a face's normal out in single precision, whose last bits move
// 1 - |component| (about 0.00001 where it snaps) by a few tenths of a
// percent: an 8 x 8 cliff at 16/17/19 rising 223.53:1 (0.06 % short of the
// snap) broke q2tool and compiled with qbsp3; at 223.33:1 (0.24 %) both
// took it. For q2tool's targets a face is held this much further from it.
inline constexpr double kSingleSnapSlack = 1.01;

// The slack for the target's compiler: 1 for qbsp3 (double precision).
inline double SnapSlack(CompilerTarget target) {
  return target == CompilerTarget::kOriginal ? 1 : kSingleSnapSlack;
}

// The largest rise over run, along x or y, that a top face with a level
// run along the other axis keeps: sqrt(1 / (1 - (1 - 0.00001 slack)^2) - 1).
double SteepestTop(double slack = 1);

// Whether the compilers snap the plane through these three points (map
// units, any order) onto the x or the y axis while it is not already on it.
// `slack` widens the snap's 0.00001 (SnapSlack).
bool SnapsUpright(const std::array<MapPoint, 3>& face, double slack = 1);

// How the prism standing on z = 0 under the triangle a, b, c (map units, its
// top) breaks the compilers: the top face is looked at first.
FaceSnap PrismFaceSnap(MapPoint a, MapPoint b, MapPoint c, double slack = 1);

// How many times the compilers cut the drawn face through a, b, c (map
// units) to keep each piece at most 240 units across along its texture axes
// (SubdivideFace, subdivide_size 240: a face wider than that is cut 224
// units past its low end, and each piece is looked at again, from the first
// axis on). The axes are those of the axial plane nearest the face's, as
// TextureAxisFromPlane chooses them: x and y for a floor, y and z for a wall
// facing x, x and z for one facing y. Each cut adds two vertices, which the
// .bsp holds at most 65,536 of (MAX_MAP_VERTS). The 240 units are of the
// texture: a face whose texture is scaled to `scale` (its smaller scale
// factor) is cut every 224 x scale map units.
int64_t SubdivisionCuts(MapPoint a, MapPoint b, MapPoint c, double scale = 1);

// The cuts of a terrain's faces in view: of the prisms' tops, and of the
// walls along its outline and holes, which differ in the vertices they add.
struct FaceCuts {
  int64_t tops = 0, walls = 0;
  FaceCuts& operator+=(const FaceCuts& o) {
    tops += o.tops;
    walls += o.walls;
    return *this;
  }
};

// The same for the wall of a prism under its top edge p - q (map units), from
// z = 0 to the edge: a side the terrain's outline or a hole leaves in view.
// A wall facing x is cut along y, then z; one facing y along x, then z.
int64_t WallCuts(MapPoint p, MapPoint q, double scale = 1);

// The edge of a triangle whose prism breaks (0 for a-b, 1 for b-c, 2 for
// c-a) that a new vertex should split: the side snapped upright, or for a
// steep top the longest edge plus 3, as a sliver's top stands up over its
// long edge. -1 when the prism compiles.
int EdgeToSplit(MapPoint a, MapPoint b, MapPoint c, double slack = 1);

}  // namespace dunemill
