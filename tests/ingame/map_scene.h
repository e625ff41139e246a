#pragma once

// What a .map holds for judging a picture of it: the world's brushes as
// planes, the role of every texture, the player start; and what a camera in
// it should see, cast ray by ray through the brushes.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game_data.h"

namespace dunemill::ingame {

using Vec3 = std::array<double, 3>;

struct Face {
  std::array<Vec3, 3> points;
  std::string texture;
  int flags = 0;   // the surface flags field, 0 when the line has none
  Vec3 normal{};   // (p1 - p2) x (p3 - p2): out of the brush
  double distance = 0;
  size_t line = 0;  // 0-based line of the face in the map text
};

struct Brush {
  std::vector<Face> faces;
  Vec3 low{}, high{};  // bounds of its points
};

struct MapScene {
  std::vector<Brush> brushes;          // the world entity's brushes, in map order
  std::vector<TextureUse> textures;    // every texture name once, with its role
  std::optional<Vec3> start;           // origin of the info_player_start
  double startPitch = 0;               // its "angles" key: degrees down,
  double startYaw = 0;                 // and towards (0 east, 90 north)
};

// Reads a map as the program writes it (one face a line, integer points).
// A texture is sky when its faces carry the sky flag (4), hint when they
// carry the hint or skip flag (256, 512), else ground when most of its faces
// look up, else rock. Throws std::runtime_error on a line it cannot read.
MapScene ReadMapScene(const std::string& text);

// The role of `texture` in `scene`; rock for a name the map does not use.
Role RoleOf(const MapScene& scene, const std::string& texture);

// A camera as the game places it: eye point, pitch (down is positive) and
// yaw in degrees, a horizontal field of view of 90 degrees.
struct Camera {
  Vec3 eye{};
  double pitch = 0;
  double yaw = 0;
  int width = 400;
  int height = 300;
};

// What the ray through the middle of pixel (x, y) meets first: the class of
// the face it enters (sky where it meets no terrain brush: the sealing
// hull's faces are all sky) and which brush, -1 for none.
struct Sight {
  PixelClass seen;
  int brush;
};
Sight Cast(const MapScene& scene, const Camera& camera, int x, int y);

}  // namespace dunemill::ingame
