/*
 * Turns the text of a map into brushes and texture roles, then answers what a camera sees through
 * a given pixel by intersecting one ray with those brushes. Reading goes line by line and derives
 * each face's plane from its three points; once all brushes are in, each texture gets one role
 * from its flags and the direction its faces look. Casting needs that finished scene: it finds the
 * nearest brush the ray enters and looks up the role of the face it enters through. Malformed
 * lines and braces that close or nest wrongly throw std::runtime_error.
 */
#include "map_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace dunemill::ingame {

namespace {

constexpr int kSurfSky = 4;
constexpr int kSurfHint = 256;
constexpr int kSurfSkip = 512;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// `line` counts from 0, as Face::line does, while the message counts from 1.
std::runtime_error Bad(size_t line, const std::string& what) {
  return std::runtime_error("map line " + std::to_string(line + 1) + ": " + what);
}

Face ReadFace(const std::string& text, size_t line) {
  Face face;
  face.line = line;
  std::istringstream in(text);
  for (Vec3& point : face.points) {
    std::string open, close;
    if (!(in >> open >> point[0] >> point[1] >> point[2] >> close) || open != "(" || close != ")") {
      throw Bad(line, "expected three points: " + text);
    }
  }
  // Read only to get past them to the flags.
  double offset[5];
  if (!(in >> face.texture >> offset[0] >> offset[1] >> offset[2] >> offset[3] >> offset[4])) {
    throw Bad(line, "expected a texture and its alignment: " + text);
  }
  int contents = 0, value = 0;
  // If any of the three is missing, the face counts as having no flags.
  if (!(in >> contents >> face.flags >> value)) face.flags = 0;  // the three are optional
  // Points (0,0,0), (0,1,0), (1,0,0) give (0,0,1): the normal points out of the brush. It is not
  // unit length, so only signs and ratios of plane distances may be used.
  face.normal = Cross(Sub(face.points[0], face.points[1]), Sub(face.points[2], face.points[1]));
  face.distance = Dot(face.points[0], face.normal);
  return face;
}

}  // namespace

MapScene ReadMapScene(const std::string& text) {
  MapScene scene;
  std::istringstream lines(text);
  std::string line;
  int depth = 0;
  int entity = -1;
  bool isStart = false;
  std::optional<Vec3> origin;
  Vec3 angles{};
  Brush brush;
  // Empty lines are counted too, so `number` stays the index of the line in the whole text.
  for (size_t number = 0; std::getline(lines, line); ++number) {
    if (line.empty()) continue;
    if (line == "{") {
      if (++depth == 1) ++entity, isStart = false, origin.reset(), angles = {};
      if (depth == 2) brush = Brush{};
      if (depth > 2) throw Bad(number, "braces nested too deep");
      continue;
    }
    if (line == "}") {
      // Only brushes of the first entity enter the scene, though face lines of every entity are
      // parsed.
      if (depth == 2 && entity == 0) {
        if (brush.faces.empty()) throw Bad(number, "brush without faces");
        // The bounds come from the points that define the planes, not from computed corners, so
        // Cast's early rejection relies on those points spanning the brush.
        brush.low = brush.high = brush.faces.front().points[0];
        for (const Face& face : brush.faces) {
          for (const Vec3& point : face.points) {
            for (size_t axis = 0; axis < 3; ++axis) {
              brush.low[axis] = std::min(brush.low[axis], point[axis]);
              brush.high[axis] = std::max(brush.high[axis], point[axis]);
            }
          }
        }
        scene.brushes.push_back(std::move(brush));
      }
      // Stored at the closing brace because the keys may come in any order. A start without an
      // origin is ignored, and a later one replaces an earlier one.
      if (depth == 1 && isStart && origin) {
        scene.start = origin;
        scene.startPitch = angles[0];
        scene.startYaw = angles[1];
      }
      if (--depth < 0) throw Bad(number, "unbalanced brace");
      continue;
    }
    if (depth == 2) {
      brush.faces.push_back(ReadFace(line, number));
    } else if (depth == 1 && line.rfind("\"classname\" \"info_player_start\"", 0) == 0) {
      isStart = true;
    } else if (depth == 1 && line.rfind("\"origin\" \"", 0) == 0) {
      Vec3 at{};
      std::istringstream(line.substr(10)) >> at[0] >> at[1] >> at[2];
      origin = at;
    } else if (depth == 1 && line.rfind("\"angles\" \"", 0) == 0) {
      std::istringstream(line.substr(10)) >> angles[0] >> angles[1] >> angles[2];
    }
  }

  // Roles: flags first, then which way most of a texture's faces look.
  struct Count {
    int flags = 0;
    size_t up = 0, all = 0;
    size_t first = 0;
  };
  std::map<std::string, Count> counts;
  for (const Brush& b : scene.brushes) {
    for (const Face& face : b.faces) {
      auto [it, fresh] = counts.try_emplace(face.texture);
      // The size after insertion, so the first texture gets 1, the second 2.
      if (fresh) it->second.first = counts.size();
      Count& count = it->second;
      count.flags |= face.flags;
      ++count.all;
      const double length = std::sqrt(Dot(face.normal, face.normal));
      // Less than 60 degrees from straight up.
      if (face.normal[2] > 0.5 * length) ++count.up;
    }
  }
  std::vector<std::pair<size_t, TextureUse>> ordered;
  for (const auto& [name, count] : counts) {
    // Needs a strict majority: 3 of 5 faces looking up make ground, 2 of 4 make rock. The flags
    // below override this, sky last so that it wins over hint, and one flagged face decides for
    // the whole texture.
    Role role = 2 * count.up > count.all ? Role::kGround : Role::kRock;
    if (count.flags & (kSurfHint | kSurfSkip)) role = Role::kHint;
    if (count.flags & kSurfSky) role = Role::kSky;
    ordered.push_back({count.first, {name, role}});
  }
  // The map iterates by name; this restores the order of first appearance.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [first, use] : ordered) scene.textures.push_back(std::move(use));
  return scene;
}

Role RoleOf(const MapScene& scene, const std::string& texture) {
  for (const TextureUse& use : scene.textures) {
    if (use.name == texture) return use.role;
  }
  return Role::kRock;
}

Sight Cast(const MapScene& scene, const Camera& camera, int x, int y) {
  constexpr double kDegree = 3.14159265358979323846 / 180.0;
  const double sp = std::sin(camera.pitch * kDegree), cp = std::cos(camera.pitch * kDegree);
  const double sy = std::sin(camera.yaw * kDegree), cy = std::cos(camera.yaw * kDegree);
  // Positive pitch looks down, hence the negative z.
  const Vec3 forward = {cp * cy, cp * sy, -sp};
  const Vec3 right = {sy, -cy, 0};
  const Vec3 up = {sp * cy, sp * sy, cp};
  // 90 degrees across: the screen's half width is one unit in front of the eye.
  const double half = camera.width / 2.0;
  // Through the pixel's centre: at width 400, x = 0 gives -0.9975 and x = 399 gives 0.9975. `down`
  // is divided by the half width as well, which keeps pixels square.
  const double across = (x + 0.5 - half) / half;
  const double down = (y + 0.5 - camera.height / 2.0) / half;
  Vec3 dir{};
  for (size_t axis = 0; axis < 3; ++axis) dir[axis] = forward[axis] + across * right[axis] - down * up[axis];
  const Vec3& eye = camera.eye;

  double nearest = std::numeric_limits<double>::infinity();
  Sight sight{PixelClass::kSky, -1};
  for (size_t index = 0; index < scene.brushes.size(); ++index) {
    const Brush& brush = scene.brushes[index];
    // Slabs of the bounds first: most brushes are nowhere near the ray.
    double enter = 0, leave = nearest;
    for (size_t axis = 0; axis < 3 && enter <= leave; ++axis) {
      if (dir[axis] == 0) {
        // A ray parallel to this slab never crosses it, so an eye outside rules the brush out;
        // dividing by zero is avoided.
        if (eye[axis] < brush.low[axis] || eye[axis] > brush.high[axis]) leave = -1;
        continue;
      }
      double t0 = (brush.low[axis] - eye[axis]) / dir[axis];
      double t1 = (brush.high[axis] - eye[axis]) / dir[axis];
      if (t0 > t1) std::swap(t0, t1);
      enter = std::max(enter, t0);
      leave = std::min(leave, t1);
    }
    if (enter > leave) continue;
    // The brush: the ray is inside behind every plane.
    double in = -std::numeric_limits<double>::infinity();
    double out = std::numeric_limits<double>::infinity();
    const Face* entered = nullptr;
    for (const Face& face : brush.faces) {
      const double toward = Dot(face.normal, dir);
      const double outside = Dot(face.normal, eye) - face.distance;
      if (toward == 0) {
        // Parallel to the plane and in front of it: with `out` negative, no entry ahead of the eye
        // can pass the test below.
        if (outside > 0) out = -1;
        continue;
      }
      const double t = -outside / toward;
      if (toward < 0) {
        // The ray is inside only after the last plane it enters and before the first it leaves, so
        // the latest entry is the visible face.
        if (t > in) in = t, entered = &face;
      } else {
        out = std::min(out, t);
      }
    }
    // `in <= 0` also skips a brush that contains the eye. On equal distances the earlier brush
    // stays.
    if (entered == nullptr || in >= out || in <= 0 || in >= nearest) continue;
    const Role role = RoleOf(scene, entered->texture);
    // Skipped before `nearest` is updated, so what lies behind a hint face is still seen.
    if (role == Role::kHint) continue;
    nearest = in;
    sight = {ClassOf(role), static_cast<int>(index)};
  }
  return sight;
}

}  // namespace dunemill::ingame
