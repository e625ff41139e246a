// The preview picture: its size, orientation, colours and lines, decoded
// back from the PNG it is written as; and the thread that makes it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/preview_scene.h"
#include "image/png_write.h"
#include "png_support.h"
#include "preview/preview.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::DecodePng;
using testing::FlippedGrid;
using testing::PlainSettings;
using testing::RgbaImage;

Rgba PixelAt(const RgbaImage& picture, int x, int y) {
  const auto i = 4 * (static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                      static_cast<size_t>(x));
  const auto& p = picture.pixels;
  return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

bool IsGrey(Rgba c) { return c.r == c.g && c.g == c.b; }

// A 4 x 3 image, top row first: level ground at 10, a cliff up to 200 in the
// east column, and a hole at the south-west corner.
const std::string kCliffImage = {10, 10, 10, static_cast<char>(200),
                                 10, 10, 10, static_cast<char>(200),
                                 0,  10, 10, 10};

RgbaImage CliffPicture(int32_t xMultiplier, int32_t yMultiplier) {
  TerrainSettings s = PlainSettings(4, 3);
  s.xMultiplier = xMultiplier;
  s.yMultiplier = yMultiplier;
  const HeightGrid grid = FlippedGrid(kCliffImage, 4, 3);
  return DecodePng(EncodePreview(ExactPreviewScene(grid, s), "cliff.png"));
}

// Three cells by two at 8 pixels a cell. Cell (c, r) covers x 8(c-1)..8c-1
// and, north at the top, y 8(1-r)..8(2-r)-1.
TEST(Preview, ShowsHolesGroundWallsAndHintOutlines) {
  const RgbaImage picture = CliffPicture(64, 64);
  ASSERT_EQ(picture.width, 24);
  ASSERT_EQ(picture.height, 16);
  // Cell (1, 0) has only its upper prism: its south-west half is the hole.
  EXPECT_EQ(PixelAt(picture, 1, 14).a, 0);
  // Its north-east half is level ground, and it has no hint box.
  EXPECT_EQ(PixelAt(picture, 6, 9), kGroundColour);
  // Cell (2, 1) is level ground with a hint box: outline on its west edge.
  EXPECT_EQ(PixelAt(picture, 11, 3), kGroundColour);
  EXPECT_EQ(PixelAt(picture, 8, 3), Over(kHintLine, kGroundColour));
  EXPECT_NE(Over(kHintLine, kGroundColour), kGroundColour);
  // Cell (3, 1) climbs the cliff: both faces wall, shaded grey.
  for (const auto& [x, y] : {std::pair{18, 2}, std::pair{22, 6}}) {
    const Rgba wall = PixelAt(picture, x, y);
    EXPECT_TRUE(IsGrey(wall)) << x << "," << y;
    EXPECT_EQ(wall.a, 255);
  }
  EXPECT_FALSE(IsGrey(kGroundColour));
}

// North (high map y) stays at the top and east (high map x) at the right:
// a negative multiplier moves the hole to the other side.
TEST(Preview, MirrorsAsTheMultipliersMirrorTheMap) {
  struct Case {
    int32_t xm, ym;
    int holeX, holeY;
  };
  for (const Case& c : {Case{64, 64, 1, 14}, Case{-64, 64, 22, 14}, Case{64, -64, 1, 1},
                        Case{-64, -64, 22, 1}}) {
    SCOPED_TRACE(std::to_string(c.xm) + " " + std::to_string(c.ym));
    const RgbaImage picture = CliffPicture(c.xm, c.ym);
    EXPECT_EQ(PixelAt(picture, c.holeX, c.holeY).a, 0);
    int transparent = 0;
    for (size_t i = 3; i < picture.pixels.size(); i += 4) transparent += picture.pixels[i] == 0;
    // Half a cell of 8 x 8, its diagonal drawn.
    EXPECT_EQ(transparent, 28);
  }
}

PreviewTriangle Face(PreviewCorner a, PreviewCorner b, PreviewCorner c, bool wall) {
  return {{a, b, c}, wall};
}

TEST(Preview, ShadesFacesByTheirSlopeLitFromTheNorthWest) {
  PreviewScene scene;
  scene.xMultiplier = 64;
  scene.yMultiplier = 64;
  scene.zMultiplier = 8;
  const auto shade = [&](int32_t hx, int32_t hy, bool wall) {
    // Height rising by hx a column and hy a row.
    return FaceColour(Face({1, 0, 20}, {2, 0, 20 + hx}, {1, 1, 20 + hy}, wall), scene);
  };
  EXPECT_EQ(shade(0, 0, false), kGroundColour);
  EXPECT_EQ(shade(0, 0, true), kWallColour);
  for (const bool wall : {false, true}) {
    SCOPED_TRACE(wall);
    // Rising to the east or south turns the face to the light in the north-west.
    EXPECT_GT(shade(4, 0, wall).g, shade(0, 0, wall).g);
    EXPECT_GT(shade(0, -4, wall).g, shade(0, 0, wall).g);
    EXPECT_LT(shade(-4, 0, wall).g, shade(0, 0, wall).g);
    EXPECT_LT(shade(0, 4, wall).g, shade(0, 0, wall).g);
    EXPECT_LT(shade(0, 16, wall).g, shade(0, 4, wall).g);
  }
  EXPECT_TRUE(IsGrey(shade(-9, 7, true)));
  EXPECT_FALSE(IsGrey(shade(-9, 7, false)));
  // A mirrored axis mirrors the slope in the map, and so the light on it.
  scene.xMultiplier = -64;
  EXPECT_LT(shade(4, 0, false).g, kGroundColour.g);
}

// Fit mode hands over its own triangles, hint rectangles and edges.
TEST(Preview, DrawsGivenTrianglesWithFaintEdges) {
  TerrainSettings s = PlainSettings(3, 3);
  const std::vector<PreviewTriangle> triangles = {
      Face({1, 0, 5}, {3, 0, 5}, {1, 2, 5}, false),
      Face({3, 2, 5}, {1, 2, 5}, {3, 0, 5}, false),
  };
  const RgbaImage plain =
      DecodePng(EncodePreview(MakePreviewScene(s, triangles, {}, false), "plain.png"));
  const RgbaImage edged =
      DecodePng(EncodePreview(MakePreviewScene(s, triangles, {{1, 0, 3, 2}}, true), "edged.png"));
  ASSERT_EQ(plain.width, 16);
  ASSERT_EQ(plain.height, 16);
  // No hole: every pixel is level ground without edges.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(plain, x, y), kGroundColour) << x << "," << y;
  }
  const Rgba edge = Over(kEdgeLine, kGroundColour);
  EXPECT_EQ(PixelAt(edged, 7, 7), edge);    // on the diagonal
  EXPECT_EQ(PixelAt(edged, 4, 9), kGroundColour);
  EXPECT_EQ(PixelAt(edged, 0, 8), Over(kHintLine, edge));  // border: edge and hint outline
}

TEST(Preview, KeepsItsCellsAtEightPixelsUpTo2048) {
  EXPECT_EQ(CellPixels(127, 127), 8);
  EXPECT_EQ(CellPixels(1, 1), 8);
  EXPECT_EQ(CellPixels(257, 2), 8);
  EXPECT_EQ(CellPixels(258, 2), 7);
  EXPECT_EQ(CellPixels(2, 4097), 1);
}

// A small picture and a large one (past the size at which the encoder
// changes how it packs the rows) decode to every pixel with its palette
// colour and transparency.
TEST(Preview, EncodesSmallAndLargePicturesExactly) {
  const std::vector<uint8_t> palette = {0, 0, 0, 0, 200, 100, 50, 255, 10, 20, 30, 128};
  for (const int32_t side : {64, 600}) {
    SCOPED_TRACE(side);
    PaletteImage picture{side, side, std::vector<uint8_t>(size_t(side) * size_t(side)), palette};
    for (size_t i = 0; i < picture.indices.size(); ++i) {
      picture.indices[i] = static_cast<uint8_t>((i * 7 + i / 13) % 3);
    }
    const std::string png = EncodePng(picture, "test.png");
    const RgbaImage decoded = DecodePng(png);
    ASSERT_EQ(decoded.width, side);
    ASSERT_EQ(decoded.height, side);
    size_t wrong = 0;
    for (size_t i = 0; i < picture.indices.size(); ++i) {
      for (size_t k = 0; k < 4; ++k) {
        wrong += decoded.pixels[4 * i + k] != palette[4 * picture.indices[i] + k];
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// SIGINT, SIGTERM and SIGHUP must reach the thread that writes the map, which
// holds them back while it copies into an existing one: the preview's thread
// has them blocked from its start, and the caller's mask stays as it was.
TEST(Preview, ItsThreadHoldsTheHandledSignalsBack) {
  const testing::TempDir dir;
  const PreviewScene scene = MakePreviewScene(PlainSettings(2, 2), {}, {}, false);
  sigset_t drawing;
  sigemptyset(&drawing);
  std::thread::id drawer;
  {
    PendingPreview preview(dir / "p.png", {}, nullptr, [&] {
      pthread_sigmask(SIG_BLOCK, nullptr, &drawing);
      drawer = std::this_thread::get_id();
      return scene;
    });
    preview.Write()->Commit();
  }
  ASSERT_NE(drawer, std::this_thread::get_id());
  sigset_t caller;
  pthread_sigmask(SIG_BLOCK, nullptr, &caller);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EQ(sigismember(&drawing, signal), 1);
    EXPECT_EQ(sigismember(&caller, signal), 0);
  }
  EXPECT_EQ(testing::ReadFile(dir / "p.png"), EncodePreview(scene, "p.png"));
}

}  // namespace
}  // namespace dunemill
