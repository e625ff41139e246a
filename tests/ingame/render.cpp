/*
 * Stages one run of the game's client in a temporary folder and collects the two screenshots it
 * leaves there. Render lays out the level, the generated game data and a console script, starts
 * the client through the shell with HOME inside that folder, then reads back the pictures and the
 * eye position. BuildClient has to come first, since Render expects a quake2 binary in the client
 * folder. The view direction must be in the map text before it is compiled, which is
 * AimPlayerStart's part.
 */
#include "render.h"

#include "compiler_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace dunemill::ingame {

namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::RunShell;

// The stream's default format gives up to six significant digits without trailing zeros: 90 gives
// 90 and 22.5 gives 22.5, where std::to_string would write 22.500000.
std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Console lines that wait `frames` frames (a wait is at least 1/60 s).
std::string Waits(int frames) {
  std::string lines;
  for (int i = 0; i < frames; ++i) lines += "wait\n";
  return lines;
}

}  // namespace

std::string ClientMissing(const std::string& yquake2Source) {
  if (!fs::exists(fs::path(yquake2Source) / "Makefile")) {
    return "the game's client is not here: " + yquake2Source +
           " (../shared/q2tools/yquake2 beside the project) is absent, so no level is shown";
  }
  if (RunShell("command -v sdl2-config >/dev/null").status != 0) {
    return "SDL 2 is not installed (sdl2-config not found), so the game's client cannot be "
           "built: install the Debian package libsdl2-dev";
  }
  return "";
}

void BuildClient(const std::string& script, const std::string& yquake2Source,
                 const std::string& folder) {
  // The marker alone decides: sources changed since that build do not cause another until it is
  // deleted.
  if (fs::exists(fs::path(folder) / ".built")) return;
  const testing::Shell build =
      RunShell("bash " + Quoted(script) + " " + Quoted(yquake2Source) + " " + Quoted(folder));
  if (build.status != 0) throw std::runtime_error("building the client failed:\n" + build.output);
}

std::string AimPlayerStart(const std::string& map, double pitch, double yaw) {
  const std::string start = "\"classname\" \"info_player_start\"\n";
  const size_t at = map.find(start);
  if (at == std::string::npos) throw std::runtime_error("the map has no info_player_start");
  std::string aimed = map;
  // Inserting right behind the classname line puts the key inside the same entity. Pitch 10 and
  // yaw 90 give the value 10 90 0.
  aimed.insert(at + start.size(), "\"angles\" \"" + Number(pitch) + " " + Number(yaw) + " 0\"\n");
  return aimed;
}

Shot Render(const std::string& client, const std::string& bsp, const MapScene& scene, int width,
            int height) {
  if (!scene.start) throw std::runtime_error("the map has no player start to look from");
  std::string pattern = (fs::temp_directory_path() / "dunemill-client-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the client");
  const fs::path work = pattern;
  // Deletes the folder on every way out of Render, exceptions included. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{work};

  const fs::path baseq2 = work / "data/baseq2";
  const std::string name = fs::path(bsp).stem().string();
  fs::create_directories(baseq2 / "maps");
  fs::create_directories(work / "home/.local/share");
  fs::copy_file(bsp, baseq2 / "maps" / (name + ".bsp"));
  WriteGameData(baseq2, scene.textures);

  // Let the level settle; turn gravity off (once the level runs: it sets
  // gravity when it starts), so that the player stays where the teleport puts
  // it, and take it back to the start (the teleport levels the view while it
  // holds the player and gives back the start's pitch when it lets go); draw a
  // frame with no world (all clear colour), then the level.
  const Vec3& start = *scene.start;
  // At 1/60 s or more a wait, the first 250 waits last at least 4 s. viewpos comes right before
  // the second screenshot, so the printed position belongs to that view. The temporary stream
  // closes at the end of this statement, so the script is complete before the client starts.
  std::ofstream(baseq2 / "shot.cfg")
      << "sw_clearcolor " << UnrenderedIndex() << "\nr_drawworld 0\ncl_gun 0\ncrosshair 0\n"
      << Waits(250) << "sv_gravity 0\n" << Waits(2) << "teleport " << Number(start[0]) << " "
      << Number(start[1]) << " " << Number(start[2]) << "\n" << Waits(60) << "screenshot png\n"
      << "r_drawworld 1\n" << Waits(30) << "viewpos\nscreenshot png\n" << Waits(5) << "quit\n";

  std::string as;
  if (::geteuid() == 0) {
    // This has to follow the last file written above, so that the whole tree belongs to nobody,
    // who must write the screenshots under home.
    RunShell("chown -R nobody " + Quoted(work.string()) + " && chmod 755 " + Quoted(work.string()));
    as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  // The shell changes folder first, so a relative client path would be looked up inside the
  // temporary folder. The timeout ends a client that has not quit after 120 seconds.
  const std::string command =
      "cd " + Quoted(work.string()) + " && timeout 120 " + as + "env HOME=" +
      Quoted((work / "home").string()) +
      " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + Quoted(client + "/quake2") +
      " -datadir " + Quoted((work / "data").string()) +
      " +set vid_renderer soft +set r_mode -1 +set r_customwidth " + std::to_string(width) +
      " +set r_customheight " + std::to_string(height) +
      // vid_gamma 1.1 and no overbright: the screenshot holds the palette's own colours.
      " +set vid_fullscreen 0 +set s_initsound 0 +set vid_gamma 1.1 +set sw_overbrightbits 1"
      " +map " + name + " +exec shot.cfg";
  Shot shot;
  shot.console = RunShell(command).output;

  const fs::path shots = work / "home/.local/share/YamagiQ2/baseq2/scrnshot";
  // Success is judged by the second screenshot, not by the exit status. Numbering starts at 0000
  // in the fresh home, so 0000 is the blank frame and 0001 the level.
  if (!fs::exists(shots / "q2_0001.png")) {
    throw std::runtime_error("the client wrote no picture; its console:\n" + shot.console);
  }
  shot.blank = ReadPng((shots / "q2_0000.png").string());
  shot.picture = ReadPng((shots / "q2_0001.png").string());
  std::smatch match;
  // Without a position line in the console, eye stays empty and the shot is still returned.
  if (std::regex_search(shot.console, match, std::regex("position: (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)"))) {
    shot.eye = Vec3{std::stod(match[1].str()), std::stod(match[2].str()), std::stod(match[3].str())};
  }
  return shot;
}

}  // namespace dunemill::ingame
