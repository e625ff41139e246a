/*
 * Checks the exact text that a MapWriter sends to a stream. The tests build a writer on a string
 * stream with plain settings, change its multipliers where needed, call its write methods and
 * compare the stream's whole content with text worked out here. They read the stream only after
 * EndMap, which adds the closing brace seen at the end of each expected text, even where BeginMap
 * was left out to keep that text short. The last test swaps the string stream for a buffer that
 * runs full, to see the failure come back as an Error.
 */
#include "mapout/map_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <streambuf>
#include <string>

#include "common/error.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::kMapOpening;
using testing::PlainSettings;

// The body is a plain function pointer, so the lambdas passed in cannot capture anything; tests
// that need local values build their own writer.
std::string Written(const TerrainSettings& settings, void (*body)(MapWriter&)) {
  std::ostringstream out;
  MapWriter map(out, "test.map", settings);
  body(map);
  map.EndMap();
  return out.str();
}

TEST(MapWriter, AMapWithoutBrushesIsFourLines) {
  EXPECT_EQ(Written(PlainSettings(2, 2), [](MapWriter& m) { m.BeginMap(); }),
            std::string(kMapOpening) + "}\n");
}

TEST(MapWriter, ScalesPointsAndWritesFaceLines) {
  TerrainSettings s = PlainSettings(2, 2);
  // The plain multipliers are 64, 64 and 8, so (2, 1, 3) becomes 2 * 64, 1 * 64 and 3 * 8.
  EXPECT_EQ(Written(s, [](MapWriter& m) { m.WritePoint(2, 1, 3); }), "( 128 64 24 ) }\n");

  s.xMultiplier = -64;
  s.yMultiplier = -1;
  s.zMultiplier = -2147483647;
  EXPECT_EQ(Written(s, [](MapWriter& m) { m.WritePoint(2, 0, 1); }),
            "( -128 0 -2147483647 ) }\n");

  // An empty surface text leaves the third point's blank at the line end.
  EXPECT_EQ(Written(PlainSettings(2, 2),
                    [](MapWriter& m) {
                      m.OpenBrush();
                      m.WriteFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, "");
                      m.WriteFace({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, " T 0 0 0 1 1 ");
                      m.CloseBrush();
                    }),
            "{\n( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) \n"
            "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 )  T 0 0 0 1 1 \n}\n}\n");
}

// Coordinates and multipliers at the ends of the 32-bit range, inside and
// outside the writer's tables, give exact products.
TEST(MapWriter, WritesExtremeProductsExactly) {
  constexpr int32_t kMax = 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int.
  constexpr int32_t kMin = -2147483647 - 1;
  for (const int32_t m : {kMax, kMin, -1, 7}) {
    TerrainSettings s = PlainSettings(2, 2);
    s.xMultiplier = m;
    // Y gets the sign opposite to x and z, so the map is mirrored just when m is positive, and the
    // four values of m cover both point orders. Negating kMin would overflow, hence kMax in its
    // place.
    const int32_t ym = m == kMin ? kMax : -m;
    s.yMultiplier = ym;
    s.zMultiplier = m;
    for (const int32_t v : {0, 1, 128, 129, 255, 256, kMax, kMin}) {
      SCOPED_TRACE(std::to_string(m) + " " + std::to_string(v));
      std::ostringstream out;
      MapWriter map(out, "test.map", s);
      map.WriteFace({v, v, v}, {v, 0, 0}, {0, v, 255}, "S");
      map.WritePoint(v, v, v);
      map.EndMap();
      // The factors are widened to 64 bits first: kMin * kMin is 2^62, far beyond 32 bits.
      const auto n = [](int64_t a, int64_t b) { return std::to_string(a * b); };
      const std::string p = "( " + n(v, m) + " " + n(v, ym) + " " + n(v, m) + " ) ";
      const std::string second = "( " + n(v, m) + " 0 0 ) ";
      const std::string third = "( 0 " + n(v, ym) + " " + n(255, m) + " ) ";
      // An odd number of negative multipliers mirrors the map.
      const bool mirrored = ((s.xMultiplier < 0) != (s.yMultiplier < 0)) != (s.zMultiplier < 0);
      EXPECT_EQ(out.str(), p + (mirrored ? third + second : second + third) + "S\n" + p + "}\n");
    }
  }
}

// A mirrored map would turn each face's normal into the brush; exchanging the last two points
// turns it out again, while the first point stays in place.
TEST(MapWriter, MirroredMultipliersExchangeTheLastTwoPoints) {
  for (const auto& [x, y, z, mirrored] :
       {std::tuple{-1, 1, 1, true}, {1, -1, 1, true}, {1, 1, -1, true}, {-1, -1, -1, true},
        {-1, -1, 1, false}, {1, -1, -1, false}, {1, 1, 1, false}}) {
    TerrainSettings s = PlainSettings(2, 2);
    s.xMultiplier = x;
    s.yMultiplier = y;
    s.zMultiplier = z;
    std::ostringstream out;
    MapWriter map(out, "test.map", s);
    EXPECT_EQ(map.mirrored(), mirrored);
    // Only x differs between the points, so each printed number tells which point it was. With x =
    // -1 and the others 1, the line reads -1, -3, -2.
    map.WriteFace({1, 0, 0}, {2, 0, 0}, {3, 0, 0}, "S");
    map.EndMap();
    const std::string order = mirrored ? "1 3 2" : "1 2 3";
    std::string expected;
    for (char digit : order) {
      if (digit == ' ') continue;
      expected += "( " + std::to_string((digit - '0') * x) + " 0 0 ) ";
    }
    EXPECT_EQ(out.str(), expected + "S\n}\n");
  }
}

// A height of z / 257 steps is z * zmultiplier / 257 map units, rounded to
// the nearest: exact for whole steps, the same size either sign of the
// multiplier, and what the writer puts in its face lines, mirrored or not.
TEST(MapWriter, WritesFinerHeightsRoundedToWholeMapUnits) {
  constexpr int32_t kMax = 2147483647;
  constexpr int32_t kMin = -2147483647 - 1;
  for (const int32_t zm : {1, 3, -3, 8, 257, -514, 8421504, kMax, kMin}) {
    SCOPED_TRACE(zm);
    int wrong = 0;
    for (int32_t z = 0; z <= 65535; ++z) {
      // 257 is odd and z * zm is whole, so a quotient never falls halfway between two integers and
      // the rule for ties does not matter.
      const int64_t expected = std::llround(static_cast<long double>(z) * zm / 257);
      const int64_t got = MapHeight(z, zm, 257);
      // The count goes up only on a mismatch, and the three checks share it, so a broken
      // multiplier reports at most three heights instead of thousands.
      if (got != expected && ++wrong <= 3) ADD_FAILURE() << z << " gives " << got;
      // kMin is left out because its negation overflows.
      if (zm != kMin && MapHeight(z, -zm, 257) != -got && ++wrong <= 3) {
        ADD_FAILURE() << z << " is not mirrored";
      }
      if (z % 257 == 0 && got != int64_t{z / 257} * zm && ++wrong <= 3) {
        ADD_FAILURE() << z << " is a whole step";
      }
    }
    EXPECT_EQ(MapHeight(1234, zm, 1), int64_t{1234} * zm);
  }
  for (const int32_t zm : {3, -3}) {
    TerrainSettings s = PlainSettings(2, 2);
    s.zMultiplier = zm;
    std::ostringstream fine, whole;
    MapWriter fineMap(fine, "test.map", s), wholeMap(whole, "test.map", s);
    // 300 / 257 steps: 3.50 map units, 4 either way from 0.
    fineMap.WriteFace({1, 0, 300}, {2, 0, 257 * 255}, {0, 1, 0}, "S", 257);
    // 257 * 255 and 514 are whole steps, 255 and 2, so the fine map may differ from the whole one
    // only in the face's first point.
    fineMap.WriteBox({1, 0, 0}, {2, 1, 514}, "H", 257);
    fineMap.EndMap();
    wholeMap.WriteFace({1, 0, 0}, {2, 0, 255}, {0, 1, 0}, "S");
    wholeMap.WriteBox({1, 0, 0}, {2, 1, 2}, "H");
    wholeMap.EndMap();
    const std::string four = std::to_string(4 * (zm < 0 ? -1 : 1));
    std::string expected = whole.str();
    // The first match is the face's first point, which mirroring leaves in place; 10 is the length
    // of the text replaced. 300 * 3 / 257 is about 3.502, hence 4, or -4 for the negative
    // multiplier.
    expected.replace(expected.find("( 64 0 0 )"), 10, "( 64 0 " + four + " )");
    EXPECT_EQ(fine.str(), expected);
  }
}

TEST(MapWriter, WritesSurfaceTextsOfEveryLength) {
  for (const size_t length : {0u, 1u, 15u, 16u, 17u, 22u, 31u, 32u, 33u, 100u, 5000u}) {
    SCOPED_TRACE(length);
    std::string surface;
    // The letters change from byte to byte, so a dropped or shifted piece of the text shows up.
    for (size_t i = 0; i < length; ++i) surface += static_cast<char>('a' + i % 26);
    std::ostringstream out;
    MapWriter map(out, "test.map", PlainSettings(2, 2));
    // Repeating the line shows that each one starts exactly where the one before it ended,
    // whatever the length.
    for (int i = 0; i < 3; ++i) map.WriteFace({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, surface);
    map.EndMap();
    std::string line = "( 64 0 0 ) ( 0 64 0 ) ( 0 0 8 ) " + surface + "\n";
    EXPECT_EQ(out.str(), line + line + line + "}\n");
  }
}

TEST(MapWriter, WritesTextsLargerThanItsBuffer) {
  const std::string huge(200000, 'h');
  std::ostringstream out;
  MapWriter map(out, "test.map", PlainSettings(2, 2));
  map.WritePoint(1, 1, 1);
  // The short writes before and after show that the order holds around the large text and that the
  // writer still works after it.
  map.WriteSurface(huge);
  map.WritePoint(1, 1, 1);
  map.WriteSurface("x");
  map.EndMap();
  EXPECT_EQ(out.str(), "( 64 64 8 ) " + huge + "\n( 64 64 8 ) x\n}\n");
}

// Accepts `limit` bytes, then fails every write, like a disk that fills up.
class FillingBuf : public std::streambuf {
 public:
  explicit FillingBuf(size_t limit) : limit_(limit) {}
  std::string taken;

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    // Cannot wrap below zero, since no more than the room left is ever appended.
    const size_t room = limit_ - taken.size();
    const size_t n = std::min(room, static_cast<size_t>(size));
    taken.append(data, n);
    // A count below the size asked for is how a stream buffer reports failure; std::ostream::write
    // then sets badbit.
    return static_cast<std::streamsize>(n);
  }
  // No put area is set, so single characters arrive here too and count against the same limit.
  int_type overflow(int_type ch) override {
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  size_t limit_;
};

TEST(MapWriter, ReportsAFailedWrite) {
  for (const size_t limit : {size_t{0}, size_t{10}, size_t{70000}, size_t{200000}}) {
    SCOPED_TRACE(limit);
    FillingBuf buf(limit);
    std::ostream out(&buf);
    MapWriter map(out, "hills.map", PlainSettings(2, 2));
    map.BeginMap();
    try {
      // Each line is 51 bytes, so 5000 of them make 255000, more than the largest limit. The error
      // may surface at any face or only at EndMap, so both stand inside the try.
      for (int i = 0; i < 5000; ++i) map.WriteFace({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, "GROUND");
      map.EndMap();
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "hills.map: cannot write the map: the write failed");
    }
  }
}

}  // namespace
}  // namespace dunemill
