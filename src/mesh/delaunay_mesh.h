#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "mesh/mesh_vertex.h"

namespace dunemill {

// Positive when d lies strictly inside the circle through the counter-clockwise
// a, b, c; zero when on it. Exact in 64 bits on this grid.
int64_t InCircle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                 const MeshVertex& d);

// An incremental Delaunay triangulation of a rectangle and the points added
// inside it, in flat arrays: triangle t holds the vertices triangles()[3t..3t+2]
// counter-clockwise; half-edge e runs from triangles()[e] to the next vertex
// of its triangle, and halfedges()[e] is the opposite half-edge of the
// neighbour, or -1 on the rectangle's border. An edge that the `fixed`
// predicate names is never flipped, so once made it stays. Each insertion
// (or flip asked for) reports the triangles it changed and what they were
// before, so that a caller can keep its own data per triangle and go back.
class DelaunayMesh {
 public:
  // Whether the edge p-q must stay.
  using FixedEdge = std::function<bool(const MeshVertex& p, const MeshVertex& q)>;
  // Triangle t's vertices and half-edges, as it stood.
  struct Triangle {
    int32_t t;
    std::array<int32_t, 3> vertices, halfedges;
  };

  // The rectangle of the corners `rectangle` (counter-clockwise from the
  // lower left) as two triangles, with room made for `room` vertices.
  DelaunayMesh(const std::array<MeshVertex, 4>& rectangle, size_t room, FixedEdge fixed);

  const std::vector<MeshVertex>& vertices() const { return vertices_; }
  const std::vector<int32_t>& triangles() const { return triangles_; }
  const std::vector<int32_t>& halfedges() const { return halfedges_; }
  int32_t triangleCount() const { return static_cast<int32_t>(triangles_.size() / 3); }

  static int32_t Next(int32_t e) { return e % 3 == 2 ? e - 2 : e + 1; }
  static int32_t Prev(int32_t e) { return e % 3 == 0 ? e + 2 : e - 1; }
  int32_t Vertex(int32_t e) const { return triangles_[static_cast<size_t>(e)]; }
  int32_t Twin(int32_t e) const { return halfedges_[static_cast<size_t>(e)]; }
  const MeshVertex& Corner(int32_t e) const { return vertices_[static_cast<size_t>(Vertex(e))]; }

  // The triangle that holds the point (x, y) of the rectangle, walking from
  // triangle t towards it (which ends in a Delaunay triangulation).
  int32_t Locate(int32_t t, int32_t x, int32_t y) const;

  // Adds p, which lies in the closed triangle t and is no vertex yet, and
  // flips edges until the triangulation is Delaunay again (fixed edges
  // aside).
  void Insert(int32_t t, const MeshVertex& p);
  // Flips the edge e, which two triangles share, whatever its circles say.
  // The new diagonal is then the edge Prev(e): flipping it puts e back.
  void FlipEdge(int32_t e);
  // Whether the edge of half-edge e must stay.
  bool Fixed(int32_t e) const { return fixed_(Corner(e), Corner(Next(e))); }
  // Moves vertex v up or down: the triangulation, which is of the plane,
  // stays as it is.
  void SetHeight(int32_t v, int32_t z) { vertices_[static_cast<size_t>(v)].z = z; }

  // The triangles whose vertices the last Insert or FlipEdge changed, the
  // ones it added included, each once, in the order they changed.
  const std::vector<int32_t>& changed() const { return changed_; }
  // The triangles that stood before the last Insert or FlipEdge and were
  // written to, each once, as they stood before it.
  const std::vector<Triangle>& overwritten() const { return overwritten_; }

  Triangle Get(int32_t t) const;
  // Puts a triangle back as it stood; reports nothing.
  void Restore(const Triangle& triangle);
  // Drops the vertices and triangles past the first `vertices` and
  // `triangles`, as they stood before those were added.
  void Truncate(size_t vertices, int32_t triangles);

 private:
  void Begin();
  int32_t EdgeHolding(int32_t t, int32_t x, int32_t y) const;
  void SplitTriangle(int32_t t, int32_t p);
  void SplitEdge(int32_t e, int32_t p);
  int32_t SplitSide(int32_t e, int32_t p);
  int32_t Flip(int32_t a);
  void Legalize(int32_t start);
  void SetVertex(int32_t e, int32_t v);
  void Link(int32_t a, int32_t b);
  void SetTwin(int32_t e, int32_t twin);
  void Overwrite(int32_t t);
  void MarkChanged(int32_t t);
  int32_t AddVertex(const MeshVertex& p);
  int32_t AddTriangle(int32_t a, int32_t b, int32_t c);

  FixedEdge fixed_;
  std::vector<MeshVertex> vertices_;
  std::vector<int32_t> triangles_, halfedges_;
  std::vector<int32_t> stack_, changed_;
  std::vector<Triangle> overwritten_;
  // Per triangle, the last change that listed it in changed_ and in
  // overwritten_.
  std::vector<uint32_t> changedIn_, overwrittenIn_;
  uint32_t change_ = 0;
  int32_t trianglesBefore_ = 0;  // triangles before the last change began
};

}  // namespace dunemill
