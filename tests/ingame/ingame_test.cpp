// Sealed levels seen in the game: converted, compiled, shown in the client
// from the player start, and each picture held to what the map says the
// camera sees there, ray by ray through its brushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "compiler_support.h"
#include "game_data.h"
#include "map_scene.h"
#include "picture_check.h"
#include "render.h"
#include "test_support.h"

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using ingame::Camera;
using ingame::Judgement;
using ingame::MapScene;
using ingame::Picture;
using ingame::PixelClass;
using ingame::Shot;
using testing::Compile;
using testing::CompileResult;
using testing::Compiler;
using testing::Converted;
using testing::Describe;
using testing::TempDir;

constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Skips the test, saying why, when the compilers or the client cannot be
// built here; under CI (CI=true) fails it instead.
#define DUNEMILL_NEED_CLIENT()                                                            \
  do {                                                                                    \
    DUNEMILL_NEED_COMPILERS();                                                            \
    if (const std::string why = ingame::ClientMissing(DUNEMILL_YQUAKE2_SOURCE); !why.empty()) { \
      if (testing::InContinuousIntegration()) FAIL() << why;                              \
      GTEST_SKIP() << why;                                                                \
    }                                                                                     \
  } while (false)

// Lights `bsp` the quickest way measured for these levels: qrad3 with
// patches of 1024 units and no bounce (one thread, so the same light every
// time), in the game-folder layout it reads its palette from.
void Light(const std::string& bsp) {
  const std::string built = DUNEMILL_Q2TOOLS_BUILD;
  const testing::Shell light = testing::RunShell(
      "set -e; w=$(mktemp -d); trap 'rm -rf \"$w\"' EXIT; b=$w/quake2/baseq2; mkdir -p $b/maps $b/pics; "
      "cp " + testing::Quoted(built + "/game/baseq2/pics/colormap.pcx") + " $b/pics/; cp " +
      testing::Quoted(bsp) + " $b/maps/level.bsp; " + testing::Quoted(built + "/bin/qrad3") +
      " -chop 1024 -bounce 0 $b/maps/level.bsp; cp $b/maps/level.bsp " + testing::Quoted(bsp));
  EXPECT_EQ(light.status, 0) << light.output;
}

// Every colour a texture of each role can show, at every light, falls in its
// role's class, and the clear colour in none of them: what the picture check
// reads from a pixel is the role of the face drawn there.
TEST(GameData, EveryShadeOfATextureShowsItsRole) {
  for (const ingame::Role role : {ingame::Role::kGround, ingame::Role::kRock, ingame::Role::kSky,
                                  ingame::Role::kHint}) {
    for (int row = 0; row < 64; ++row) {
      SCOPED_TRACE(std::string(ingame::RoleName(role)) + " at light row " + std::to_string(row));
      for (const auto& rgb : ingame::ShownColours({"e1u1/some", role}, row)) {
        EXPECT_EQ(ingame::ClassifyColour(rgb[0], rgb[1], rgb[2]), ingame::ClassOf(role))
            << int{rgb[0]} << " " << int{rgb[1]} << " " << int{rgb[2]};
      }
    }
  }
  const auto clear = ingame::UnrenderedColour();
  EXPECT_EQ(ingame::ClassifyColour(clear[0], clear[1], clear[2]), PixelClass::kUnrendered);
}

// A level's picture, and the camera it was taken with.
struct Seen {
  Shot shot;
  Camera camera;
};

// Compiles `map` with id's tools (bsp; fast visibility and light when `lit`)
// and shows it from its player start.
Seen CompileAndShow(const std::string& map, const MapScene& scene, bool lit, bool mustCompile) {
  const CompileResult result =
      Compile(Compiler::kOriginal, map, lit ? std::vector<std::string>{"vis"} : std::vector<std::string>{});
  if (mustCompile) {
    EXPECT_TRUE(result.accepted()) << Describe(result);
    EXPECT_FALSE(result.leaked) << Describe(result);
  }
  EXPECT_TRUE(result.bspWritten) << Describe(result);
  if (lit) Light(fs::path(map).replace_extension(".bsp").string());
  ingame::BuildClient(DUNEMILL_CLIENT_SCRIPT, DUNEMILL_YQUAKE2_SOURCE, DUNEMILL_CLIENT_BUILD);
  Seen seen{ingame::Render(DUNEMILL_CLIENT_BUILD, fs::path(map).replace_extension(".bsp").string(),
                           scene, kWidth, kHeight),
            {}};
  EXPECT_TRUE(seen.shot.eye.has_value()) << seen.shot.console;
  // DUNEMILL_PICTURES=DIR keeps every picture there, named after its test.
  if (const char* keep = std::getenv("DUNEMILL_PICTURES"); keep != nullptr && *keep != '\0') {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    ingame::WritePng(std::string(keep) + "/" + name + ".png", seen.shot.picture);
  }
  seen.camera = {seen.shot.eye.value_or(ingame::Vec3{}), scene.startPitch, scene.startYaw, kWidth, kHeight};
  std::cout << "eye " << seen.camera.eye[0] << " " << seen.camera.eye[1] << " " << seen.camera.eye[2]
            << " (start " << (*scene.start)[2] << "), pitch " << seen.camera.pitch << ", yaw "
            << seen.camera.yaw << '\n';
  return seen;
}

// The first frame, with the world switched off, is all clear colour: the
// colour a picture shows where nothing was drawn is the one looked for.
void ExpectBlankFrameUnrendered(const Shot& shot) {
  const ingame::ClassShares blank = ingame::SharesOf(shot.blank);
  EXPECT_GT(blank[static_cast<size_t>(PixelClass::kUnrendered)], 0.999);
}

struct Example {
  const char* name;
  const char* config;
  const char* raw;
  double pitch;
  double yaw;
  const char* picture;  // under examples/
};

// Names the case in GoogleTest's messages.
void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

class SealedExampleInGame : public ::testing::TestWithParam<Example> {};

// Both sealed examples, lit: ground and rock where the map has terrain, sky
// above it, nothing unrendered, and the README's picture again: a mean
// difference under 1 of 255 (the same render gives 0; the eye 4 units lower
// gave 2.1) and every colour class within half a percent of the picture.
// DUNEMILL_UPDATE_PICTURES=1 writes the README's pictures anew.
TEST_P(SealedExampleInGame, ShowsTheTerrainUnderTheSkyAsItsMapSays) {
  DUNEMILL_NEED_CLIENT();
  const Example& example = GetParam();
  TempDir dir;
  const Converted run = testing::ConvertExample(dir.path().string(), example.config, example.raw);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string aimed = ingame::AimPlayerStart(testing::ReadFile(run.map), example.pitch, example.yaw);
  testing::WriteFile(run.map, aimed);
  const MapScene scene = ingame::ReadMapScene(aimed);
  const Seen seen = CompileAndShow(run.map, scene, true, true);
  ASSERT_FALSE(HasFailure());
  ExpectBlankFrameUnrendered(seen.shot);
  const Judgement judgement = ingame::Judge(seen.shot.picture, scene, seen.camera);
  std::cout << judgement.Describe() << '\n';
  EXPECT_EQ(ingame::Verdict(judgement), "") << judgement.Describe();

  const std::string committed = std::string(DUNEMILL_EXAMPLES) + "/" + example.picture;
  if (const char* update = std::getenv("DUNEMILL_UPDATE_PICTURES"); update && std::string(update) == "1") {
    ingame::WritePng(committed, seen.shot.picture);
  }
  const Picture readme = ingame::ReadPng(committed);
  ASSERT_EQ(readme.width, seen.shot.picture.width);
  ASSERT_EQ(readme.height, seen.shot.picture.height);
  const double difference = ingame::MeanDifference(readme, seen.shot.picture);
  std::cout << "mean difference from " << example.picture << ": " << difference << '\n';
  EXPECT_LT(difference, 1.0);
  const ingame::ClassShares was = ingame::SharesOf(readme);
  for (size_t c = 0; c < ingame::kPixelClasses; ++c) {
    SCOPED_TRACE(ingame::PixelClassName(static_cast<PixelClass>(c)));
    EXPECT_NEAR(was[c], judgement.seen[c], 0.005);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SealedExampleInGame,
    ::testing::Values(Example{"exact", "sealed.cfg", "default.raw", 12, 225, "ingame-sealed.png"},
                      Example{"fit", "sealed_mountains.cfg", "mountains.raw", 5, 100,
                              "ingame-sealed-mountains.png"}),
    [](const auto& p) { return std::string(p.param.name); });

// 20 x 20 samples of rolling hills, 64 units a cell, sealed.
testing::Level Hills() {
  testing::Level level;
  level.width = level.height = 20;
  for (int y = 0; y < level.height; ++y) {
    for (int x = 0; x < level.width; ++x) {
      const double h = 60 + 30 * std::sin(x / 3.0) * std::cos(y / 4.0) + 2.5 * x;
      level.image += static_cast<char>(static_cast<int>(h));
    }
  }
  level.extraKeys = "sky:\ne1u1/sky1 0 0 0 1 1 0 5 300\n";
  return level;
}

// The map's lines; a line set to none is left out when they are joined.
using Lines = std::vector<std::optional<std::string>>;
Lines SplitLines(const std::string& map) {
  Lines lines;
  for (size_t start = 0; start < map.size();) {
    const size_t end = std::min(map.find('\n', start), map.size());
    lines.emplace_back(map.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::optional<std::string>& line : lines) {
    if (line) text += *line + "\n";
  }
  return text;
}

// The face of `brush` that looks up most.
const ingame::Face& TopFace(const ingame::Brush& brush) {
  const auto upness = [](const ingame::Face& f) {
    return f.normal[2] / std::sqrt(f.normal[0] * f.normal[0] + f.normal[1] * f.normal[1] + f.normal[2] * f.normal[2]);
  };
  const ingame::Face* top = &brush.faces.front();
  for (const ingame::Face& face : brush.faces) {
    if (upness(face) > upness(*top)) top = &face;
  }
  return *top;
}

// The terrain brushes that fill most of the view from the start, as the
// camera will be (the client puts the eye 32 units above the start).
std::vector<int> BrushesInView(const MapScene& scene, size_t count) {
  Camera camera{*scene.start, scene.startPitch, scene.startYaw, kWidth, kHeight};
  camera.eye[2] += 32;
  std::vector<size_t> hits(scene.brushes.size());
  for (int y = 0; y < kHeight; y += 4) {
    for (int x = 0; x < kWidth; x += 4) {
      const ingame::Sight sight = ingame::Cast(scene, camera, x, y);
      if (sight.brush >= 0 && sight.seen != PixelClass::kSky) ++hits[static_cast<size_t>(sight.brush)];
    }
  }
  std::vector<int> order(scene.brushes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return hits[static_cast<size_t>(a)] > hits[static_cast<size_t>(b)]; });
  order.resize(std::min(count, order.size()));
  return order;
}

// A way to break the map the program wrote: it changes the lines of the map,
// given the terrain brush that fills most of the view.
struct Breakage {
  const char* name;
  std::function<void(Lines& lines, const MapScene& scene, int brush)> edit;  // nullptr: none
};

void PrintTo(const Breakage& breakage, std::ostream* out) { *out << breakage.name; }

class BrokenMapInGame : public ::testing::TestWithParam<Breakage> {};

// The check sees a broken map: the top face of the brush that fills most of
// the view dropped, or turned inside out (the brush then reaches up to the
// world's edge); the picture no longer agrees with the map the program wrote.
// That same map whole passes. (A sky box taken out shows no fault here: once
// any sky face is in view, the software renderer draws the whole sky box
// behind the level, so the gap looks like sky.)
TEST_P(BrokenMapInGame, FailsThePictureCheckUnlessWhole) {
  DUNEMILL_NEED_CLIENT();
  const Breakage& breakage = GetParam();
  TempDir dir;
  const Converted run = testing::Convert(dir.path().string(), "hills", Hills());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string aimed = ingame::AimPlayerStart(testing::ReadFile(run.map), 20, 60);
  const MapScene scene = ingame::ReadMapScene(aimed);
  Lines lines = SplitLines(aimed);
  if (breakage.edit) breakage.edit(lines, scene, BrushesInView(scene, 1).front());
  testing::WriteFile(run.map, JoinLines(lines));

  const Seen seen = CompileAndShow(run.map, scene, false, breakage.edit == nullptr);
  ASSERT_TRUE(seen.shot.eye.has_value());
  ExpectBlankFrameUnrendered(seen.shot);
  const Judgement judgement = ingame::Judge(seen.shot.picture, scene, seen.camera);
  const std::string verdict = ingame::Verdict(judgement);
  std::cout << judgement.Describe() << '\n';
  if (breakage.edit == nullptr) {
    EXPECT_EQ(verdict, "") << judgement.Describe();
  } else {
    EXPECT_NE(verdict, "") << judgement.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(
    , BrokenMapInGame,
    ::testing::Values(
        Breakage{"whole", nullptr},
        Breakage{"top_face_dropped",
                 [](Lines& lines, const MapScene& scene, int brush) {
                   lines[TopFace(scene.brushes[static_cast<size_t>(brush)]).line].reset();
                 }},
        Breakage{"top_face_flipped",
                 [](Lines& lines, const MapScene& scene, int brush) {
                   // "( a ) ( b ) ( c ) ..." to "( a ) ( c ) ( b ) ...": the plane turns round.
                   std::string& line = *lines[TopFace(scene.brushes[static_cast<size_t>(brush)]).line];
                   const size_t second = line.find(") (") + 2, third = line.find(") (", second) + 2;
                   const size_t rest = line.find(')', third) + 1;
                   line = line.substr(0, second) + line.substr(third, rest - third) + " " +
                          line.substr(second, third - second - 1) + line.substr(rest);
                 }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace dunemill
