#include "mesh/delaunay_mesh.h"

#include <utility>

namespace dunemill {

int64_t InCircle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                 const MeshVertex& d) {
  const int64_t adx = a.x - d.x, ady = a.y - d.y;
  const int64_t bdx = b.x - d.x, bdy = b.y - d.y;
  const int64_t cdx = c.x - d.x, cdy = c.y - d.y;
  return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) +
         (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
}

DelaunayMesh::DelaunayMesh(const std::array<MeshVertex, 4>& rectangle, size_t room,
                           FixedEdge fixed)
    : fixed_(std::move(fixed)) {
  // Room for every vertex and the two triangles each adds.
  vertices_.reserve(room);
  triangles_.reserve(6 * room);
  halfedges_.reserve(6 * room);
  changedIn_.reserve(2 * room);
  overwrittenIn_.reserve(2 * room);
  for (const MeshVertex& corner : rectangle) AddVertex(corner);
  AddTriangle(0, 1, 3);
  AddTriangle(2, 3, 1);
  Link(1, 4);
  changed_.clear();
}

int32_t DelaunayMesh::Locate(int32_t t, int32_t x, int32_t y) const {
  const MeshVertex p{x, y, 0};
  for (int32_t i = 0; i < 3;) {
    const int32_t e = 3 * t + i;
    if (Orient(Corner(e), Corner(Next(e)), p) < 0) {
      t = Twin(e) / 3;
      i = 0;
    } else {
      ++i;
    }
  }
  return t;
}

void DelaunayMesh::Insert(int32_t t, const MeshVertex& p) {
  Begin();
  const int32_t onEdge = EdgeHolding(t, p.x, p.y);
  const int32_t v = AddVertex(p);
  if (onEdge < 0) {
    SplitTriangle(t, v);
  } else {
    SplitEdge(onEdge, v);
  }
}

void DelaunayMesh::FlipEdge(int32_t e) {
  Begin();
  Flip(e);
}

DelaunayMesh::Triangle DelaunayMesh::Get(int32_t t) const {
  const auto i = static_cast<size_t>(3 * t);
  return {t,
          {triangles_[i], triangles_[i + 1], triangles_[i + 2]},
          {halfedges_[i], halfedges_[i + 1], halfedges_[i + 2]}};
}

void DelaunayMesh::Restore(const Triangle& triangle) {
  const auto i = static_cast<size_t>(3 * triangle.t);
  for (size_t k = 0; k < 3; ++k) {
    triangles_[i + k] = triangle.vertices[k];
    halfedges_[i + k] = triangle.halfedges[k];
  }
}

void DelaunayMesh::Truncate(size_t vertices, int32_t triangles) {
  const auto count = static_cast<size_t>(triangles);
  vertices_.resize(vertices);
  triangles_.resize(3 * count);
  halfedges_.resize(3 * count);
  changedIn_.resize(count);
  overwrittenIn_.resize(count);
  changed_.clear();
  overwritten_.clear();
}

void DelaunayMesh::Begin() {
  ++change_;
  changed_.clear();
  overwritten_.clear();
  trianglesBefore_ = triangleCount();
}

// The half-edge of triangle t that the point (x, y) lies on, or -1.
int32_t DelaunayMesh::EdgeHolding(int32_t t, int32_t x, int32_t y) const {
  const MeshVertex p{x, y, 0};
  for (int32_t e = 3 * t; e < 3 * t + 3; ++e) {
    if (Orient(Corner(e), Corner(Next(e)), p) == 0) return e;
  }
  return -1;
}

// p strictly inside triangle t = (a, b, c): t becomes (a, b, p), and two new
// triangles (b, c, p) and (c, a, p).
void DelaunayMesh::SplitTriangle(int32_t t, int32_t p) {
  const int32_t e0 = 3 * t;
  const int32_t a = Vertex(e0), b = Vertex(e0 + 1), c = Vertex(e0 + 2);
  const int32_t hb = Twin(e0 + 1), hc = Twin(e0 + 2);
  SetVertex(e0 + 2, p);
  MarkChanged(t);
  const int32_t s1 = 3 * AddTriangle(b, c, p);
  const int32_t s2 = 3 * AddTriangle(c, a, p);
  Link(s1, hb);
  Link(s2, hc);
  Link(e0 + 1, s1 + 2);
  Link(e0 + 2, s2 + 1);
  Link(s1 + 1, s2 + 2);
  Legalize(e0);
  Legalize(s1);
  Legalize(s2);
}

// p strictly inside the edge e = a->b of triangle (a, b, c), whose twin (if
// any) is b->a of (b, a, d): four triangles (a, p, c), (p, b, c), (b, p, d),
// (p, a, d); two on the border.
void DelaunayMesh::SplitEdge(int32_t e, int32_t p) {
  const int32_t f = Twin(e);
  const int32_t tb = SplitSide(e, p);
  if (f < 0) {
    Legalize(Prev(e));
    Legalize(tb + 1);
    return;
  }
  const int32_t ub = SplitSide(f, p);
  Link(e, ub);  // a->p with p->a
  Link(tb, f);  // p->b with b->p
  Legalize(Prev(e));
  Legalize(tb + 1);
  Legalize(Prev(f));
  Legalize(ub + 1);
}

// One side of an edge split: p on the half-edge e = a->b of triangle
// (a, b, c) makes it (a, p, c), in the same slots, and adds (p, b, c).
// Returns the new triangle's half-edge p->b, left for the caller to link.
int32_t DelaunayMesh::SplitSide(int32_t e, int32_t p) {
  const int32_t n = Next(e);
  const int32_t b = Vertex(n), c = Vertex(Prev(e));
  const int32_t across = Twin(n);
  SetVertex(n, p);
  MarkChanged(e / 3);
  const int32_t added = 3 * AddTriangle(p, b, c);
  Link(added + 1, across);
  Link(added + 2, n);
  return added;
}

/* Turns the edge a, shared by two triangles, into the other diagonal of
 * their quadrilateral:
 *
 *           pl                    pl
 *          /||\                  /  \
 *       al/ || \bl            al/    \a
 *        /  ||  \              /      \
 *       /  a||b  \    flip    /___ar___\
 *     p0\   ||   /p1   =>   p0\---bl---/p1
 *        \  ||  /              \      /
 *       ar\ || /br             b\    /br
 *          \||/                  \  /
 *           pr                    pr
 *
 * Returns br: with a, the edges across from p0 in the two new triangles.
 */
int32_t DelaunayMesh::Flip(int32_t a) {
  const int32_t b = Twin(a);
  const int32_t a0 = a - a % 3, b0 = b - b % 3;
  const int32_t ar = a0 + (a + 2) % 3, bl = b0 + (b + 2) % 3, br = b0 + (b + 1) % 3;
  const int32_t p0 = Vertex(ar), p1 = Vertex(bl);
  const int32_t hbl = Twin(bl), har = Twin(ar);
  SetVertex(a, p1);
  SetVertex(b, p0);
  Link(a, hbl);
  Link(b, har);
  Link(ar, bl);
  MarkChanged(a0 / 3);
  MarkChanged(b0 / 3);
  return br;
}

// Flips the edge `start`, across from a new vertex p0 (the diagram above),
// while p1 lies strictly inside the circle through p0, pr and pl and the
// edge is not fixed, then the edges across from p0 that the flip made.
void DelaunayMesh::Legalize(int32_t start) {
  stack_.push_back(start);
  while (!stack_.empty()) {
    const int32_t a = stack_.back();
    stack_.pop_back();
    const int32_t b = Twin(a);
    if (b < 0) continue;
    const int32_t a0 = a - a % 3, b0 = b - b % 3;
    const int32_t al = a0 + (a + 1) % 3, ar = a0 + (a + 2) % 3, bl = b0 + (b + 2) % 3;
    const MeshVertex& pr = Corner(a);
    const MeshVertex& pl = Corner(al);
    if (InCircle(Corner(ar), pr, pl, Corner(bl)) <= 0) continue;
    if (fixed_(pr, pl)) continue;
    const int32_t br = Flip(a);
    stack_.push_back(a);
    stack_.push_back(br);
  }
}

void DelaunayMesh::SetVertex(int32_t e, int32_t v) {
  Overwrite(e / 3);
  triangles_[static_cast<size_t>(e)] = v;
}

void DelaunayMesh::SetTwin(int32_t e, int32_t twin) {
  Overwrite(e / 3);
  halfedges_[static_cast<size_t>(e)] = twin;
}

void DelaunayMesh::Link(int32_t a, int32_t b) {
  SetTwin(a, b);
  if (b >= 0) SetTwin(b, a);
}

// Lists triangle t, as it stands, before the change's first write to it;
// triangles the change added need nothing to go back.
void DelaunayMesh::Overwrite(int32_t t) {
  if (t >= trianglesBefore_) return;
  uint32_t& in = overwrittenIn_[static_cast<size_t>(t)];
  if (in == change_) return;
  in = change_;
  overwritten_.push_back(Get(t));
}

void DelaunayMesh::MarkChanged(int32_t t) {
  uint32_t& in = changedIn_[static_cast<size_t>(t)];
  if (in == change_) return;
  in = change_;
  changed_.push_back(t);
}

int32_t DelaunayMesh::AddVertex(const MeshVertex& p) {
  vertices_.push_back(p);
  return static_cast<int32_t>(vertices_.size() - 1);
}

int32_t DelaunayMesh::AddTriangle(int32_t a, int32_t b, int32_t c) {
  const int32_t t = triangleCount();
  triangles_.insert(triangles_.end(), {a, b, c});
  halfedges_.insert(halfedges_.end(), {-1, -1, -1});
  changedIn_.push_back(0);
  overwrittenIn_.push_back(0);
  MarkChanged(t);
  return t;
}

}  // namespace dunemill
