#pragma once

// Shows a compiled level in the game's client (Yamagi Quake II, software
// renderer, no window: SDL's offscreen driver) and hands back screenshots.
// The client is built from ../shared/q2tools/yquake2 into the build folder by
// build_client.sh; its game folder is made by WriteGameData.
#include <optional>
#include <string>

#include "map_scene.h"
#include "picture.h"

namespace dunemill::ingame {

// Empty when the client can run here: its sources are beside the project and
// SDL 2's development files are installed; otherwise why not.
std::string ClientMissing(const std::string& yquake2Source);

// Builds the client into `folder` unless an earlier run did. Throws
// std::runtime_error with the build's log when it fails.
void BuildClient(const std::string& script, const std::string& yquake2Source,
                 const std::string& folder);

// The map text with its player start looking `pitch` degrees down and towards
// `yaw` (0 is east, 90 north): an "angles" key on the info_player_start.
// The game turns the player so when the level starts; its console has no
// other way to set a view exactly. Throws std::runtime_error when the map has
// no player start.
std::string AimPlayerStart(const std::string& map, double pitch, double yaw);

struct Shot {
  Picture blank;    // the first frame, with nothing drawn: all the clear colour
  Picture picture;  // the view from the player start
  std::optional<Vec3> eye;  // where the client says the eye is ("viewpos")
  std::string console;      // what the client printed
};

// Runs the client built in `client` on `bsp`: waits for the level to settle,
// takes the player back to the start and holds it there (no gravity), takes a
// frame with the world switched off, then one of the level, `width` x
// `height` pixels, and quits. Textures for `scene`'s names are made on the
// way. As root, the client runs as user nobody (it refuses root). Throws
// std::runtime_error with the console when it writes no picture.
Shot Render(const std::string& client, const std::string& bsp, const MapScene& scene, int width,
            int height);

}  // namespace dunemill::ingame
