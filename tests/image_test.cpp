// Heightmap images through the configuration loader: the heights they give,
// or the error that refuses them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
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

// Samples as a binary PGM stores them when its maxval is above 255: two bytes each, high byte
// first. 385 is 0x0181 and becomes 01 81.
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

// The base that several cases cut or patch by offset: 8 bytes of signature and 25 of header chunk
// make 33, with the width at byte 16 and the height at byte 20.
const std::string kGrey8 = MakePng(3, 2, PNG_FORMAT_GRAY, {0, 1, 2, 127, 254, 255});

std::string BigEndian32(uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

// One PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC covers
// the type and the data, so an empty IEND has length 0 and still carries a CRC.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return BigEndian32(static_cast<uint32_t>(data.size())) + body +
         BigEndian32(static_cast<uint32_t>(crc));
}

// An 8-bit grey PNG of `samples` in Adam7 interlacing, which libpng's
// simplified writer does not make.
std::string Interlaced(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string file;
  // libpng takes a plain function pointer, so the lambda captures nothing and finds the output
  // string through the io pointer.
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // libpng wants row pointers to non-const bytes. They point into this copy, which has to stay
  // alive and unresized until the image is written.
  std::vector<uint8_t> copy = samples;
  std::vector<png_bytep> rows;
  for (uint32_t r = 0; r < height; ++r) rows.push_back(copy.data() + r * width);
  // Adam7 goes over the picture in several passes, so libpng is given all the rows at once and
  // makes the passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Each case gets its own folder with an image and a configuration naming it, then runs
// LoadSettings and ReadHeightmap. It must end either in the listed size and heights or in the
// listed error.
TEST(HeightImage, LoadsImagesOrSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::string file;  // the image's bytes
    std::string keys;  // more configuration lines, from line 9 on
    int width, height;
    std::vector<int> heights;  // top row first; empty when `error` is expected
    std::string error;
  };
  // One 8-bit step is 257 here, so 385 (1.498 steps) gives 1 and 386 (1.502) gives 2. Sample 1
  // would round to 0, which means a hole, and is raised to 1.
  const std::string grey16 =
      MakePng(3, 2, PNG_FORMAT_LINEAR_Y, {0, 1, 385, 386, 32767, 65535});
  const std::string rgb = MakePng(1, 1, PNG_FORMAT_RGB, {10, 20, 30});
  // The cut and patched PNGs count on the file layout. Cutting 20 bytes from the end removes the
  // IEND chunk (12), the IDAT CRC (4) and the zlib checksum (4), but no row data. Changing byte 20
  // alters the height without its CRC. In the PGM cases, 500 of 1000 is 127.5 and gives 128, and 7
  // of 15 gives 7 x 17 = 119.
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
      {"PGM: a comment right after P5 and after the maxval, as netpbm reads them",
       "P5#hills\n3 1 255#top\n" + Bytes({0, 9, 255}), "", 3, 1, {0, 9, 255}, ""},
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
      {"PNG cut inside its image data", kGrey8.substr(0, kGrey8.find("IDAT") + 6), "", 0, 0, {},
       "a.img: cannot read the PNG's samples: the file ends before its last row"},
      {"PNG cut after its last row: what follows the rows is not read",
       kGrey8.substr(0, kGrey8.size() - 20), "", 3, 2, {0, 1, 2, 127, 254, 255}, ""},
      {"PNG of a header chunk only", kGrey8.substr(0, 33), "", 0, 0, {},
       "a.img: is not a readable PNG: the file ends before its image data"},
      {"PNG with a broken header chunk", kGrey8.substr(0, 20) + "\xff" + kGrey8.substr(21), "", 0,
       0, {}, "a.img: is not a readable PNG: IHDR: CRC error"},
      {"PNG of 128 x 2", MakePng(128, 2, PNG_FORMAT_GRAY, std::vector<uint16_t>(256, 9)), "", 0,
       0, {}, "a.img: the image is 128 x 2 samples; images of 1..127 a side are taken (fit mode, with maxbrushes: or maxerror:, takes up to 8192)"},
      {"interlaced PNG", Interlaced(3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), "",
       3, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, ""},
      {"interlaced PNG of one row: its last pass is the fifth",
       Interlaced(3, 1, {7, 8, 9}), "", 3, 1, {7, 8, 9}, ""},
      {"interlaced PNG of one sample", Interlaced(1, 1, {42}), "", 1, 1, {42}, ""},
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
      // Placed after both calls because either may raise the expected error. A failure here leaves
      // the whole test, so the later cases do not run.
      ASSERT_EQ(c.error, "") << "no error";
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      std::vector<int> heights;
      // In this grid, row k is image row k counted from the top, starting at 1, so the heights
      // come out in the order of the expected list.
      for (int k = 1; k <= s.height; ++k) {
        for (int col = 1; col <= s.width; ++col) heights.push_back(grid.at(col, k));
      }
      EXPECT_EQ(heights, c.heights);
    } catch (const Error& e) {
      // Names are reported as given: strip the temporary folder.
      std::string message = e.what();
      for (const std::string& name : {dir / "img.cfg", dir / "a.img"}) {
        // Replaces every occurrence of the full path by its last part. The loop ends because the
        // bare name no longer contains the path.
        for (size_t at; (at = message.find(name)) != std::string::npos;) {
          message.replace(at, name.size(), name.substr(name.rfind('/') + 1));
        }
      }
      // Also guards the back() below, which needs a text that is not empty.
      ASSERT_NE(c.error, "") << message;
      if (c.error.back() == ' ') {
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;  // libpng's own words follow
      } else {
        EXPECT_EQ(message, c.error);
      }
    }
  }
}

// The whole echo is compared, so a line about a RAW file, or any other extra line, would fail the
// test.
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

// A 2 x 2 PNG whose image data goes on far past its rows: about 1.5 MB of
// compressed zeros that would inflate to 1.5 GB. Reading stops at the last
// row, so this takes milliseconds, not the seconds that inflating it all does.
TEST(HeightImage, StopsReadingAtTheLastRow) {
  // Zeroed fields make zlib use its own allocation functions; deflateInit reads them, so they must
  // be set before the call.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  std::string data;
  // Compresses one piece and returns the bytes it added. The stream state lives on between calls,
  // so the pieces belong to one zlib stream. The input is taken by value because next_in needs
  // writable access.
  const auto deflate = [&](std::string input, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    std::string out;
    do {
      char buffer[1 << 16];
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      ::deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  // Each row is a filter byte 0 (no filter) and two samples. The sync flush pushes both rows out
  // and ends on a byte boundary, so that further pieces can be appended.
  data += deflate(std::string("\0\x05\x06\0\x07\x08", 6), Z_SYNC_FLUSH);  // the two rows
  // Once the window is all zeros, a megabyte of zeros compresses to the same
  // bytes every time: repeat them.
  std::string zeros;
  // Each round overwrites the last, so only the third output is kept, made when the window holds
  // nothing but zeros.
  for (int i = 0; i < 3; ++i) zeros = deflate(std::string(1 << 20, '\0'), Z_SYNC_FLUSH);
  for (size_t size = 0; size < 1'500'000; size += zeros.size()) data += zeros;
  data += deflate("", Z_FINISH);
  deflateEnd(&z);
  std::string png = kGrey8.substr(0, 33);  // signature and header chunk, then 2 x 2 in it
  png.replace(16, 8, BigEndian32(2) + BigEndian32(2));
  // The header's CRC sits at byte 29 and covers 17 bytes from byte 12: the 4 of the type and 13 of
  // data. It has to be computed after the new size is in place.
  png.replace(29, 4, BigEndian32(static_cast<uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17))));
  // PNG readers join consecutive IDAT chunks into one stream, so the data may be cut anywhere;
  // here it is cut every 1 MiB.
  for (size_t at = 0; at < data.size(); at += 1 << 20) {
    png += Chunk("IDAT", data.substr(at, 1 << 20));
  }
  png += Chunk("IEND", "");
  ASSERT_GT(png.size(), 1'500'000u);

  // The timed part covers both opening the image and reading its heights; building the large file
  // stays outside it.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> heights = HeightImage(png, "bomb.png").Heights();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(heights, (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

// Files that never end or are far too large are refused by their size,
// before they fill the memory; names are shown with their control bytes
// quoted.
TEST(HeightImage, BoundsTheReadOfAnyFile) {
  TempDir dir;
  const std::string big = dir / "big.pgm";
  WriteFile(big, "P5 1 1 255\n");
  // Grows the file to one byte over the limit, 160 x 1048576 + 1 = 167772161, without writing the
  // contents out.
  std::filesystem::resize_file(big, (160 << 20) + 1);
  const std::string limit =
      " bytes; an image may have at most 167772160 (160 MiB, room for 8192 x 8192 16-bit "
      "samples); is it the right file?";
  // A device gives no size beforehand, so its message can only say "more than", while the ordinary
  // file's names its exact size. The last path holds a real escape byte, which the message must
  // show as the four characters \x1b.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "/dev/zero: holds more than 167772160" + limit},
      {big, big + ": is 167772161" + limit},
      {dir / "no\x1b[2Jsuch.png",
       dir / "no\\x1b[2Jsuch.png: cannot open image: No such file or directory"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    try {
      HeightImage::FromFile(path);
      // Unlike FAIL, this does not leave the test, so the remaining paths are still tried.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// Against the rounded real quotient: 0 stays 0, land stays at least 1; to
// whole steps (exact mode) and to 257ths of one (fit mode), where an 8-bit
// sample is exactly 257 times itself.
TEST(HeightImage, ScalesSamplesToWholeAndFineSteps) {
  for (const uint32_t top : {255u, 65535u}) {
    for (const uint32_t maxval : {1u, 2u, 15u, 255u, 1000u, 65535u}) {
      SCOPED_TRACE(std::to_string(maxval) + " to " + std::to_string(top));
      int wrong = 0;
      for (uint32_t v = 0; v <= maxval; ++v) {
        // The product stays below 2 to the 53rd, so the double holds it exactly, and lround takes
        // halves upwards for these non-negative values.
        const long exact = std::lround(v * static_cast<double>(top) / maxval);
        // With maxval 65535 and top 255, a sample of 100 is 0.39 steps and rounds to 0, but is
        // expected as 1 so that land does not turn into a hole.
        const long expected = v == 0 ? 0 : std::max(1L, exact);
        const long got = top == 255 ? long{ScaleSample(v, maxval)} : long{FineSample(v, maxval)};
        // Only the first three wrong samples of a maxval are reported, since a broken formula
        // could otherwise print up to 65536 failures.
        if (got != expected && ++wrong <= 3) {
          ADD_FAILURE() << v << " gives " << got << ", not " << expected;
        }
        // 65535 / 255 is exactly 257, so no rounding is involved: sample 2 must give 514. This
        // checks the result without going through the floating-point value above.
        if (top == 65535 && maxval == 255 && got != 257 * long{v} && ++wrong <= 3) {
          ADD_FAILURE() << v << " is not " << 257 * v;
        }
      }
    }
  }
}

}  // namespace
}  // namespace dunemill
