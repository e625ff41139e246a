#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "budget/bsp_limits.h"
#include "budget/compiler_target.h"
#include "budget/face_limits.h"
#include "common/geometry.h"

namespace dunemill {

// The plane table holds MAX_MAP_PLANES (65,536) planes in the standard BSP
// format: every plane the compiler stores goes in with its opposite.
inline constexpr int64_t kMaxMapPlanes = 65536;
inline constexpr int64_t kMaxMapPlanesExtended = 1048576;

// The arithmetic a compiler works its planes and polygons out in: id's qbsp3
// in double precision, the maintained q2tool in single precision.
enum class Arithmetic { kDouble, kSingle };

// The original target is id's qbsp3; the others are q2tool's.
Arithmetic ArithmeticOf(CompilerTarget target);

// What the compiler's count comes to once it has read every brush.
struct CompilerCounts {
  int64_t planes = 0;      // its plane table, each plane and its opposite
  int64_t mapPlanes = 0;   // of those, the planes it made reading the map
  int64_t mapSides = 0;    // brush sides as read: faces and bevels (qbsp3 -v "total sides")
  int64_t bspSides = 0;    // brush sides written to the .bsp: those, and an axial plane at
                           // a brush's bounds that the rounding of its corners left out
  int64_t brushes = 0;
  bool planesBound = false;  // planes is a bound (kExtendedPlanesPerSide), not a count
};

// The side limits: id's qbsp3 keeps the sides it reads in an array of
// 49,152 (it crashes past it); the .bsp holds 65,536 (MAX_MAP_BRUSHSIDES),
// and q2tool stops past that, as read or as written.
inline constexpr int64_t kQbsp3SideArray = 49152;
inline constexpr int64_t kMaxMapBrushSides = 65536;

// A count of the compiler's against its limit, with the limit's name.
struct CompilerCount {
  int64_t count = 0;
  int64_t limit = 0;
  const char* name = "";
  bool bound = false;  // a bound measured against the compilers, not their own count
  bool over() const { return count > limit; }
  // The share of the count the limit leaves room for (1 or more within it).
  double share() const { return count == 0 ? 1.0 : static_cast<double>(limit) / static_cast<double>(count); }
};

// The plane and side counts of the target's compiler, each against its limit.
struct CompilerReach {
  CompilerCount planes;
  CompilerCount sides;
  // A bound, for a sealed fit map (budget/bsp_limits.h); 0 of 0 otherwise.
  CompilerCount leafBrushes;
  // Bounds (MapDrawnCounts); 0 of 0 until set.
  CompilerCount vertices, edges;
  bool within() const {
    return !planes.over() && !sides.over() && !leafBrushes.over() && !vertices.over() &&
           !edges.over();
  }
  double share() const {
    double least = planes.share() < sides.share() ? planes.share() : sides.share();
    for (const CompilerCount* c : {&leafBrushes, &vertices, &edges}) {
      if (c->share() < least) least = c->share();
    }
    return least;
  }
};
CompilerReach ReachOf(const CompilerCounts& counts, CompilerTarget target);

// The bound of a sealed fit map's leaf brushes, against MAX_MAP_LEAFBRUSHES.
inline CompilerCount FitLeafBrushes(int64_t brushes, CompilerTarget target) {
  return {kFitLeafBrushesPerBrush * brushes,
          target == CompilerTarget::kExtended ? kMaxMapLeafBrushesExtended : kMaxMapLeafBrushes,
          "MAX_MAP_LEAFBRUSHES", true};
}

// The bounds of a map's vertices and edges (budget/bsp_limits.h) for the
// target's compiler, from its prisms and the cuts of their faces in view,
// against MAX_MAP_VERTS and MAX_MAP_EDGES.
struct DrawnCounts {
  CompilerCount vertices, edges;
};
inline DrawnCounts MapDrawnCounts(int64_t prisms, FaceCuts cuts, bool fitted,
                                  CompilerTarget target) {
  const bool single = target != CompilerTarget::kOriginal;
  const bool extended = target == CompilerTarget::kExtended;
  const VertexShares shares = fitted ? (single ? kQ2toolFitVertices : kQbsp3FitVertices)
                                     : (single ? kQ2toolExactVertices : kQbsp3ExactVertices);
  const EdgeShares edges = single ? kQ2toolEdges : kQbsp3Edges;
  const double ofPrisms = shares.perPrism * static_cast<double>(prisms);
  const double ofCuts = shares.perTopCut * static_cast<double>(cuts.tops) +
                        shares.perWallCut * static_cast<double>(cuts.walls);
  return {{static_cast<int64_t>(ofPrisms + ofCuts), extended ? kMaxMapVertsExtended : kMaxMapVerts,
           "MAX_MAP_VERTS", true},
          {static_cast<int64_t>(edges.perPrismVertex * ofPrisms + edges.perCutVertex * ofCuts),
           extended ? kMaxMapEdgesExtended : kMaxMapEdges, "MAX_MAP_EDGES", true}};
}

// The bound of q2tool's extended planes for a map of `sides` (qbsp3's count).
inline int64_t ExtendedPlanes(int64_t sides) {
  return static_cast<int64_t>(kExtendedPlanesPerSide * static_cast<double>(sides));
}

// The sides fit mode may spend for the target: its side limit, and for the
// extended target no more than keeps ExtendedPlanes within MAX_MAP_PLANES,
// which binds long before its sides do.
inline int64_t FitSideLimit(CompilerTarget target, int64_t sides) {
  if (target != CompilerTarget::kExtended) return sides;
  const auto most = static_cast<int64_t>(static_cast<double>(kMaxMapPlanesExtended) /
                                         kExtendedPlanesPerSide);
  return most < sides ? most : sides;
}

// Follows what the compiler does with the brushes of the world, in the order
// the map gives them, in its own arithmetic: it finds (or makes) each face's
// plane in its table, hashed by distance and matched within its tolerances,
// cuts each face's polygon, adds the bevel planes, and later the planes of
// its 1024-unit blocks and of each brush's bounds. Counts() is exact for the
// compiler the arithmetic names.
class CompilerPlanes {
 public:
  explicit CompilerPlanes(Arithmetic arithmetic);
  ~CompilerPlanes();
  CompilerPlanes(CompilerPlanes&&) noexcept;
  CompilerPlanes& operator=(CompilerPlanes&&) noexcept;

  // A brush given by the three points of each face as the map writes them.
  void AddBrush(std::span<const std::array<MapPoint, 3>> faces);

  // The sides of the brushes read so far, as read (CompilerCounts::mapSides).
  int64_t MapSides() const;

  // The counts once the compiler has split the world into blocks and
  // written the brushes out. No brush may be added after it.
  CompilerCounts Counts();

 private:
  struct Model;
  std::unique_ptr<Model> model_;
};

}  // namespace dunemill
