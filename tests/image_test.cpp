// Heightmap images through the configuration loader: the heights they give,
// or the error that refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/config_loader.h"
#include "image/height_image.h"
#include "png_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::MakePng;
using testing::TempDir;
using testing::WriteFile;

std::string BigEndian16(const std::vector<uint16_t>& samples) {
  std::string bytes;
  for (const uint16_t s : samples) {
    bytes += static_cast<char>(s >> 8);
    bytes += static_cast<char>(s & 0xff);
  }
  return bytes;
}

std::string Bytes(const std::vector<uint8_t>& samples) {
  return std::string(samples.begin(), samples.end());
}

const std::string kGrey8 = MakePng(3, 2, PNG_FORMAT_GRAY, {0, 1, 2, 127, 254, 255});

TEST(HeightImage, LoadsImagesOrSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::string file;  // the image's bytes
    std::string keys;  // more configuration lines, from line 9 on
    int width, height;
    std::vector<int> heights;  // top row first; empty when `error` is expected
    std::string error;
  };
  const std::string grey16 =
      MakePng(3, 2, PNG_FORMAT_LINEAR_Y, {0, 1, 385, 386, 32767, 65535});
  const std::string rgb = MakePng(1, 1, PNG_FORMAT_RGB, {10, 20, 30});
  const std::vector<Case> cases = {
      {"8-bit PNG: samples as they are", kGrey8, "", 3, 2, {0, 1, 2, 127, 254, 255}, ""},
      {"16-bit PNG: scaled and rounded", grey16, "", 3, 2, {0, 1, 1, 2, 127, 255}, ""},
      {"16-bit PNG: a sample of 1 stays land",
       MakePng(2, 1, PNG_FORMAT_LINEAR_Y, {1, 65535}), "", 2, 1, {1, 255}, ""},
      {"PNG with a gAMA chunk: samples are not gamma-converted",
       testing::WithChunk(kGrey8, "gAMA", std::string("\x00\x01\x86\xa0", 4)), "", 3, 2,
       {0, 1, 2, 127, 254, 255}, ""},
      {"PNG: keys that agree with the image", kGrey8, "pixelwidth:\n3\npixelheight:\n2\n", 3, 2,
       {0, 1, 2, 127, 254, 255}, ""},
      {"PGM maxval 255 with a comment", "P5\n# hills\n3 2\n255\n" + Bytes({0, 1, 2, 127, 254, 255}),
       "", 3, 2, {0, 1, 2, 127, 254, 255}, ""},
      {"PGM maxval 65535", "P5 3 2 65535\n" + BigEndian16({0, 1, 385, 386, 32767, 65535}), "", 3,
       2, {0, 1, 1, 2, 127, 255}, ""},
      {"PGM maxval 1000: halves round up", "P5 4 1 1000\n" + BigEndian16({0, 2, 500, 1000}), "",
       4, 1, {0, 1, 128, 255}, ""},
      {"PGM maxval 15", "P5 3 1 15\n" + Bytes({0, 7, 15}), "", 3, 1, {0, 119, 255}, ""},
      {"colour PNG", rgb, "", 0, 0, {},
       "a.img: is an RGB colour PNG; save the heightmap as grey without alpha (8 or 16 bit)"},
      {"grey PNG with alpha", MakePng(1, 1, PNG_FORMAT_GA, {10, 20}), "", 0, 0, {},
       "a.img: is a grey PNG with an alpha channel; save the heightmap as grey without alpha (8 "
       "or 16 bit)"},
      {"truncated PNG", kGrey8.substr(0, kGrey8.size() - 20), "", 0, 0, {},
       "a.img: cannot read the PNG's samples: "},
      {"PNG of 128 x 2", MakePng(128, 2, PNG_FORMAT_GRAY, std::vector<uint16_t>(256, 9)), "", 0,
       0, {}, "a.img: pixelwidth: 128 is outside 1..127"},
      {"pixelwidth: disagrees", kGrey8, "pixelwidth:\n4\n", 0, 0, {},
       "img.cfg:10: pixelwidth: 4 does not match a.img, which is 3 x 2 pixels; leave "
       "pixelwidth: out or make it 3"},
      {"pixelheight: disagrees", kGrey8, "pixelheight:\n3\n", 0, 0, {},
       "img.cfg:10: pixelheight: 3 does not match a.img, which is 3 x 2 pixels; leave "
       "pixelheight: out or make it 2"},
      {"the multiplier check uses the image's width",
       MakePng(127, 1, PNG_FORMAT_GRAY, std::vector<uint16_t>(127, 9)),
       "xmultiplier:\n16909321\n", 0, 0, {},
       "img.cfg:10: xmultiplier: 16909321 is too large: it puts a coordinate at 127 x 16909321 "
       "= 2147483767, outside the 32-bit range"},
      {"rawfile: and image: together", kGrey8, "rawfile:\nh.raw\n", 0, 0, {},
       "img.cfg:10: rawfile: and image: both name a heightmap; keep one of them"},
      {"short PGM", "P5 3 2 255\n" + Bytes({1, 2, 3, 4, 5}), "", 0, 0, {},
       "a.img: holds 5 bytes of samples, but a 3 x 2 PGM of maxval 255 needs 6"},
      {"PGM sample above its maxval", "P5 2 1 100\n" + Bytes({100, 101}), "", 0, 0, {},
       "a.img: sample 101 (row 1, column 2) is above the maxval 100"},
      {"PGM maxval 0", "P5 2 1 0\n" + Bytes({0, 0}), "", 0, 0, {},
       "a.img: PGM header: the maxval 0 is outside 1..65535"},
      {"PGM header cut short", "P5 2 1", "", 0, 0, {},
       "a.img: PGM header: the maxval is missing (the file ends)"},
      {"plain PGM", "P2 1 1 255\n9\n", "", 0, 0, {},
       "a.img: is a plain (text) PGM, P2; save it as a binary PGM (P5) or a grey PNG"},
      {"JPEG", "\xff\xd8\xff\xe0rest", "", 0, 0, {},
       "a.img: is a JPEG image; save the heightmap as a grey PNG or binary PGM"},
      {"RAW bytes", Bytes({3, 4, 1, 2}), "", 0, 0, {},
       "a.img: is not a PNG or PGM image: it starts with the bytes 03 04 01 02"},
      {"empty file", "", "", 0, 0, {}, "a.img: is empty, not a PNG or PGM image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "a.img", c.file);
    WriteFile(dir / "img.cfg", "image:\n" + (dir / "a.img") +
                                   "\nmapfile:\nm.map\nxmultiplier:\n64\nymultiplier:\n64\n" +
                                   c.keys + "end:\n");
    std::ostringstream echo, warnings;
    try {
      const Configuration config = LoadSettings(dir / "img.cfg", echo, warnings);
      const TerrainSettings& s = config.settings;
      const HeightGrid grid = ReadHeightmap(config);
      ASSERT_EQ(c.error, "") << "no error";
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      std::vector<int> heights;
      for (int k = 1; k <= s.height; ++k) {
        for (int col = 1; col <= s.width; ++col) heights.push_back(grid.at(col, k));
      }
      EXPECT_EQ(heights, c.heights);
    } catch (const Error& e) {
      // Names are reported as given: strip the temporary folder.
      std::string message = e.what();
      for (const std::string& name : {dir / "img.cfg", dir / "a.img"}) {
        for (size_t at; (at = message.find(name)) != std::string::npos;) {
          message.replace(at, name.size(), name.substr(name.rfind('/') + 1));
        }
      }
      ASSERT_NE(c.error, "") << message;
      if (c.error.back() == ' ') {
        EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;  // libpng's own words follow
      } else {
        EXPECT_EQ(message, c.error);
      }
    }
  }
}

TEST(HeightImage, EchoesTheImageLineAndReadsNoRawFile) {
  TempDir dir;
  WriteFile(dir / "a.png", kGrey8);
  WriteFile(dir / "img.cfg", "image:\n" + (dir / "a.png") +
                                 "\nmapfile:\nm.map\nxmultiplier:\n1\nymultiplier:\n1\nend:\n");
  std::ostringstream echo, warnings;
  LoadSettings(dir / "img.cfg", echo, warnings);
  EXPECT_EQ(echo.str(), "Loading " + (dir / "img.cfg") + "...\nImage File: " + (dir / "a.png") +
                            "\nMAP File: m.map\nX Multiplier: 1\nY Multiplier: 1\n"
                            "Done processing cfg.\n");
}

// Against the rounded real quotient: 0 stays 0, land stays at least 1.
TEST(HeightImage, ScalesSamplesToBytes) {
  for (const uint32_t maxval : {1u, 2u, 15u, 255u, 1000u, 65535u}) {
    SCOPED_TRACE(maxval);
    int wrong = 0;
    for (uint32_t v = 0; v <= maxval; ++v) {
      const long exact = std::lround(v * 255.0 / maxval);
      const long expected = v == 0 ? 0 : std::max(1L, exact);
      if (ScaleSample(v, maxval) != expected && ++wrong <= 3) {
        ADD_FAILURE() << v << " gives " << int{ScaleSample(v, maxval)} << ", not " << expected;
      }
    }
  }
}

}  // namespace
}  // namespace dunemill
