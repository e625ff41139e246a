#pragma once

#include <cstdint>

namespace dunemill {

// Limits of the standard BSP format that a sealed level meets after its
// planes and sides (budget/compiler_planes.h), and bounds of the counts that
// come to them, measured with both compilers on seeded random sealed maps
// (bench/plane_agreement.sh): these counts arise in the compiler's BSP, which
// the program does not build, so they are bounded, not counted.

// Every leaf lists the brushes it lies in: 65,536 entries at most
// (MAX_MAP_LEAFBRUSHES), a hard error for both compilers.
inline constexpr int64_t kMaxMapLeafBrushes = 65536;
inline constexpr int64_t kMaxMapLeafBrushesExtended = 1048576;

// A fitted prism, long and thin across many others, is cut into many
// leaves: 11.2 to 16.6 leaf brushes a brush measured on 40 sealed fit maps
// of 500 to 4,000 brushes (an exact map's small prisms take about 2). The
// sealed fit is held to this many a brush. Without the seal the compilers
// never get to write the leaves: the map leaks first.
inline constexpr int64_t kFitLeafBrushesPerBrush = 17;

// The vertices of the drawn faces: 65,536 at most (MAX_MAP_VERTS; 4,194,304
// in the extended format), a hard error for both compilers ("numvertexes ==
// MAX_MAP_VERTS"). Steep relief runs into it, as every face in view is
// cut into pieces at most 240 units across (budget/face_limits.h): the tops,
// and the walls along the outline and the holes, which tall terrain cuts
// into many. The vertices stay below a share of the prisms and of those
// cuts, measured with qbsp3 on 35 maps of 300 to 4,260 prisms that it
// compiled and 6 that ran out (ridged relief and white noise, cells of 8 to
// 128 units, zmultiplier 1 to 16), and with both compilers on a seeded sweep
// of 480 maps (bench/limits_sweep.sh, seed 9; the maps of 3,000 vertices or
// more): in exact mode qbsp3 came to at most 1.84 a wall cut over 1.4 a
// prism and 1.6 a top cut; fitted prisms meet more of each other's planes
// than the exact terrain's half-cells, which lie in rows, and came to 3.29 a
// prism over 2.8 a cut. q2tool welds vertices only within a ball of 0.49
// units (qbsp3 within a cube of 0.5) and splits in single precision: 1.89 a
// wall cut over 2 a prism and a top cut in exact mode, and in fit mode 1.07
// over 4.8 a prism and 3.2 a top cut, where its count reached 1.6 times
// qbsp3's. The faces (65,536) stayed below 0.75 times the vertices. A .bsp
// that leaks from q2tool holds no faces at all.
inline constexpr int64_t kMaxMapVerts = 65536;
inline constexpr int64_t kMaxMapVertsExtended = 4194304;
struct VertexShares {
  double perPrism, perTopCut, perWallCut;
};
inline constexpr VertexShares kQbsp3ExactVertices{1.4, 1.6, 1.9};
inline constexpr VertexShares kQbsp3FitVertices{3.3, 2.8, 2.8};
inline constexpr VertexShares kQ2toolExactVertices{2.0, 2.0, 2.0};
inline constexpr VertexShares kQ2toolFitVertices{4.8, 3.2, 3.2};

// The edges of the drawn faces: 128,000 at most (MAX_MAP_EDGES; 1,048,576 in
// the extended format), a hard error for both compilers ("numedges ==
// MAX_MAP_EDGES"). A face cut into a grid of pieces shares most of its
// edges: qbsp3 wrote about 1.8 an added vertex near the vertex limit on
// steep noise. Prisms of few cuts, whose faces the compiler splits where they
// meet others, come to 2 to 3.1 edges a vertex, so terrain of many prisms can
// run out of edges before vertices. The bound takes the vertex bound's part
// of the prisms and of the cuts at their own shares: on the sweep above (the
// maps of 3,000 vertices or more) qbsp3 came to at most 2.48 over 1.8, and
// q2tool to 2.37 over 2.7; q2tool also wrote 130,738 edges from 39,825
// vertices (qbsp3: 56,380 from 24,286) on a sealed fit of 2-unit cells 3,060
// units deep, and 127,546 on one of such noise held to a bound of 127,423 at
// 3.3 a vertex of the cuts. q2tool looks for each edge's twin among all the
// edges before it: a map near its edge limit takes it a minute or more.
struct EdgeShares {
  double perPrismVertex, perCutVertex;
};
inline constexpr int64_t kMaxMapEdges = 128000;
inline constexpr int64_t kMaxMapEdgesExtended = 1048576;
inline constexpr EdgeShares kQbsp3Edges{2.5, 1.8};
inline constexpr EdgeShares kQ2toolEdges{2.4, 3.4};

// q2tool's planes in the extended format, at most, per brush side as qbsp3
// counts them: in single precision nearly every face of a fitted map has a
// plane of its own, and more bevels. Measured on fit maps of a 1025 x 1025
// ridged relief and of noise, 2,000 to 60,000 brushes: 1.99 and 1.89 at
// 2,000 and 5,000 (far from the limit), 1.40 to 1.80 from 10,000 on, 1.44 at
// 60,000 (1,039,364 planes, just under the 1,048,576 of MAX_MAP_PLANES). The
// plane model itself takes seconds at that size and grows faster than the
// brushes, so the extended target is held to this bound instead.
inline constexpr double kExtendedPlanesPerSide = 1.75;

// The visibility data: 1 MiB at most (MAX_MAP_VISIBILITY); qvis3 stops
// ("Vismap expansion overflow") and the game refuses a larger lump.
inline constexpr int64_t kMaxMapVisibility = 0x100000;

// The clusters of a sealed level, at most, per brush that cuts the space
// up. Each hint box of the exact terrain makes about two: 1.55 to 2.13 on
// 16 of 18 sealed exact maps with detail terrain (the bundled sealed.cfg:
// 1,849 of 929 boxes), 2.33 and 2.40 on the other two, whose relief is
// steep for their cells; with plain solid terrain up to about 3 (2.48 here,
// and 2,049 clusters from a sealed coast of about 700 hint boxes in a sweep
// of 1,200 maps, whose plain solid exact maps reach 1.07 clusters a prism
// and hint box together). The
// bound takes the common figure: a map like those two, of 840 to 940 hint
// boxes, can pass 1 MiB without the warning. A fitted prism without the
// detail contents makes about 1.7 (2,526 clusters from 1,494 prisms); detail
// terrain under the sky and no hints leaves a few (4 to 12 measured).
inline constexpr double kSealedClustersPerHint = 2.15;
inline constexpr double kSealedClustersPerSolidHint = 3.2;
inline constexpr double kSealedClustersPerSolidPrism = 1.8;
inline constexpr int64_t kSealClusters = 16;

// The contents bit that keeps a brush out of the visibility split.
inline constexpr int64_t kContentsDetail = 0x8000000;

}  // namespace dunemill
