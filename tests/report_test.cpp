/*
 * Checks the exact wording and arithmetic of what the program tells its user about a generated or
 * planned map. Most tests fill in sweep counts and settings by hand, so limits far beyond a small
 * test image can be reached without building a map; the fit test is the exception and plans a real
 * 3 x 3 grid. Reports are captured in a string stream and compared as text, while the surface text
 * helpers are called directly. Counts and limits are derived from each other, so a changed cost
 * per prism or compiler limit moves numbers in several expected strings at once.
 */
#include "app/report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/fit_report.h"
#include "mapout/fit_terrain.h"
#include "test_support.h"

namespace dunemill {
namespace {

std::string Report(const SweepStats& stats, const TerrainSettings& settings) {
  std::ostringstream err;
  ReportMap(stats, settings, err);
  return err.str();
}

// A sweep's result over columns 1..x1, rows 0..y1, heights up to z1, at the
// usual 10 compiler sides a prism.
SweepStats Stats(int64_t prisms, int64_t hints, int32_t x1, int32_t y1, int32_t z1,
                 int64_t sides = -1) {
  SweepStats s;
  s.prisms = prisms;
  s.hintBoxes = hints;
  // A negative `sides` asks for the derived count, so a real count of 0 can still be passed. 3042
  // prisms and 1521 hint boxes give 30420 + 9126 = 39546 sides. Limit cases pass their own number
  // instead, to land exactly on a boundary whatever the brush counts are.
  s.sides = sides >= 0 ? sides : prisms * 10 + hints * 6;
  // These are grid units; the expected texts show them after the multipliers, so column 40 at 64
  // units prints as 2560.
  s.x0 = 1, s.x1 = x1, s.y0 = 0, s.y1 = y1, s.z0 = 0, s.z1 = z1;
  return s;
}

// The stats with `cuts` cuts of the prisms' tops.
SweepStats WithCuts(SweepStats stats, int64_t cuts) {
  // The argument is a copy, so the sides and ranges from Stats stay as they were. With 2000 prisms
  // and 20000 cuts the original target expects 2000 x 1.4 + 20000 x 1.6 = 34800 vertices, and
  // 64600 edges, which fits 3.5 a prism and 2.88 a cut.
  stats.cuts.tops = cuts;
  return stats;
}

TEST(ReportMap, SummarisesTheMapInMapUnits) {
  TerrainSettings s = testing::PlainSettings(40, 40);
  // Five numbers after the name and the same lack of contents in ground and wall raise no warning,
  // so the whole output can be compared with just the two summary lines.
  s.ground = s.wall = s.hint = "T 0 0 0 1 1";
  // A 40 x 40 image has 39 x 39 = 1521 cells, each with two prisms and a hint box. The faces
  // written are 3042 x 5 + 1521 x 6 = 24336, fewer than the 39546 sides, because the compiler adds
  // bevels to the prisms.
  EXPECT_EQ(Report(Stats(3042, 1521, 40, 39, 255), s),
            "dunemill: 4563 brushes (3042 prisms, 1521 hint boxes), 24336 faces, "
            "x 64..2560 y 0..2496 z 0..2040\n"
            "dunemill: 39546 of 49152 sides and 4563 of 8192 brushes that the original compiler "
            "holds (sides as it counts them, bevels included)\n");
  // Negative multipliers swap the ends of a range: columns 1..2 become -64 and -128 but must print
  // low to high. The single hint box also checks the singular wording.
  s.xMultiplier = -64;
  s.zMultiplier = -2;
  s.compiler = CompilerTarget::kStandard;
  EXPECT_EQ(Report(Stats(2, 1, 2, 1, 4), s),
            "dunemill: 3 brushes (2 prisms, 1 hint box), 16 faces, x -128..-64 y 0..64 z -8..0\n"
            "dunemill: 26 of 60000 sides and 3 of 8192 brushes that the standard compiler holds "
            "(sides as it counts them, bevels included; it states 65536, and 60000 leaves room "
            "for the extra bevels of its single-precision arithmetic)\n");
  // The negative multipliers still apply here. The explicit 8 sides beside 5 faces show that the
  // two counts are printed independently of each other.
  s.compiler = CompilerTarget::kExtended;
  EXPECT_EQ(Report(Stats(1, 0, 1, 1, 4, 8), s),
            "dunemill: 1 brush (1 prism, 0 hint boxes), 5 faces, x -64..-64 y 0..64 z -8..0\n"
            "dunemill: 8 of 3840000 sides and 1 of 1048576 brushes that the extended compiler "
            "holds (sides as it counts them, bevels included; it states 4194304, and 3840000 "
            "leaves room for the extra bevels of its single-precision arithmetic)\n");
}

TEST(ReportMap, WarnsWhereTheCompilerWouldFail) {
  // The leading blank lets a texture name be put in front. Ground and wall share this text so that
  // their contents fields agree; a case that changes one of them without the other also gets the
  // mixed contents warning.
  const std::string contents = " 0 0 0 1 1 134217728 0 0";
  TerrainSettings fine = testing::PlainSettings(2, 2);
  fine.ground = "grass" + contents;
  fine.wall = "rock" + contents;
  fine.hint = "hint 0 0 0 1 1 0 256 0";
  struct Case {
    const char* name;
    SweepStats stats;
    // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a
    // case needs has to be written inside its lambda.
    void (*change)(TerrainSettings&);
    std::string warnings;
  };
  // Limits are tested in pairs: 49152 sides pass silently and 49153 warn. At 60001 the target is
  // still the original compiler, yet the standard compilers' warning takes the place of the
  // original one, since advising the standard target would no longer help. Other values are picked
  // to trip one check alone: 5462 + 2731 = 8193 brushes come with just 40000 sides. In the world's
  // edge case, 64 x 64 = 4096 is one past the limit and 255 x -17 = -4335.
  const std::vector<Case> cases = {
      {"within every limit", Stats(3400, 1600, 60, 50, 200), [](TerrainSettings&) {}, ""},
      {"at the original compiler's sides", Stats(4000, 1000, 60, 50, 200, 49152),
       [](TerrainSettings&) {}, ""},
      {"past the original compiler's sides", Stats(4000, 1000, 60, 50, 200, 49153),
       [](TerrainSettings&) {},
       "dunemill: warning: 49153 sides: more than the 49152 the original compiler (qbsp3) holds "
       "in its side array: it crashes without a message; use fit mode (maxbrushes:), a smaller "
       "image or more holes, or compiler: standard with a maintained compiler\n"},
      {"within the standard compilers' sides", Stats(4000, 1000, 60, 50, 200, 60000),
       [](TerrainSettings& s) { s.compiler = CompilerTarget::kStandard; }, ""},
      {"past the standard compilers' sides", Stats(4000, 1000, 60, 50, 200, 60001),
       [](TerrainSettings&) {},
       "dunemill: warning: 60001 sides: more than the maintained compilers hold (65536, "
       "MAX_MAP_BRUSHSIDES, which their rounding reaches at about 60000 by this count); every "
       "standard compiler refuses the map; use fit mode (maxbrushes:), a smaller image or more "
       "holes, or compiler: extended\n"},
      {"past MAX_MAP_BRUSHES", Stats(5462, 2731, 60, 50, 200, 40000), [](TerrainSettings&) {},
       "dunemill: warning: 8193 brushes: more than the 8192 (MAX_MAP_BRUSHES) the original "
       "compiler target holds; every compiler of it refuses the map; use fit mode "
       "(maxbrushes:), a smaller image or more holes\n"},
      {"extended holds it all", Stats(30000, 10000, 60, 50, 200, 400000),
       [](TerrainSettings& s) { s.compiler = CompilerTarget::kExtended; }, ""},
      // A 108 x 108 image (107 x 107 cells) has hint boxes for about 22,898 clusters, within the
      // 23,152 whose visibility fits in 128 MiB; 108 x 108 cells' do not.
      {"exact mode's visibility within the extended format", Stats(22898, 11449, 60, 50, 200),
       [](TerrainSettings& s) { s.compiler = CompilerTarget::kExtended; }, ""},
      {"exact mode's visibility past the extended format", Stats(23328, 11664, 60, 50, 200),
       [](TerrainSettings& s) { s.compiler = CompilerTarget::kExtended; },
       "dunemill: warning: the 11664 hint boxes of exact mode make about 23328 clusters, whose "
       "visibility (about 136235524 bytes, 2 x clusters^2 / 8) passes the 134217728 bytes the "
       "extended compiler holds: its fast vis stops with \"Vismap expansion overflow\" after "
       "about an hour; use an image of at most 11576 cells without a hole (108 x 108 samples), "
       "or fit mode (maxbrushes:)\n"},
      {"fit mode's hint blocks at the extended format", Stats(23328, 11664, 60, 50, 200),
       [](TerrainSettings& s) {
         s.compiler = CompilerTarget::kExtended;
         // The counts are those of the case before, which warns. A brush budget selects fit mode,
         // and the visibility estimate must then stay silent because it describes the hint boxes
         // of exact mode.
         s.maxBrushes = 40000;
       },
       ""},
      {"past the world's edge", Stats(2, 1, 64, 50, 255),
       [](TerrainSettings& s) { s.zMultiplier = -17; },
       "dunemill: warning: x runs 64..4096, past the Quake II world of -4095..4095; lower "
       "xmultiplier or pixelwidth\n"
       "dunemill: warning: z runs -4335..0, past the Quake II world of -4095..4095; lower "
       "zmultiplier or the image's brightest heights\n"},
      {"a long texture name", Stats(2, 1, 2, 1, 4),
       [](TerrainSettings& s) { s.hint = std::string(32, 'h') + " 0 0 0 1 1 0 256 0"; },
       "dunemill: warning: hint: texture name \"" + std::string(32, 'h') +
           "\" has 32 characters; the Quake II compiler holds 31 at most\n"},
      {"empty texts", Stats(2, 1, 2, 1, 4),
       [](TerrainSettings& s) {
         s.ground = "";
         // A text of blanks holds no word and is treated like an empty one. Both get the missing
         // name warning without a second one about their number count, but the empty ground still
         // counts as having no contents when compared with the wall.
         s.hint = "  ";
         s.wall = "rock 0 0 0 1 1 134217728 0 0";
       },
       "dunemill: warning: ground: no texture name: its faces are written without one, but the "
       "Quake II compiler needs a texture name on every face\n"
       "dunemill: warning: hint: no texture name: its faces are written without one, but the "
       "Quake II compiler needs a texture name on every face\n"
       "dunemill: warning: ground and wall texts have different contents fields (none and "
       "\"134217728\"): the Quake II compiler warns \"mixed face contents\" on every prism with "
       "both; give them the same contents\n"},
      {"surface texts the compilers stop at, at their lines; an unset sky is not checked",
       Stats(2, 1, 2, 1, 4),
       [](TerrainSettings& s) {
         s.ground = "grass";
         // Where a text's origin is known, it goes in front of the warning; the hint below has
         // none and is named alone.
         s.groundAt = "hills.cfg:14";
         s.wall = "rock 0 0 0 1 1 134217728 0 0 x";
         s.wallAt = "hills.cfg:16";
         // The escape byte ends the word "hint", so "[2J" and the two zeros make 3 numbers. The
         // warning must show the byte as the visible characters \x1b, not send it raw to a
         // terminal.
         s.hint = "hint\x1b[2J 0 0";
       },
       "dunemill: warning: hills.cfg:14: ground: \"grass\" has 0 numbers after the texture "
       "name; the Quake II compilers take 5 (offsets, rotation, scales) or 8 (and contents, "
       "flags, value) and stop at any other count (\"Line N is incomplete\" or \"parsing "
       "brush\")\n"
       "dunemill: warning: hills.cfg:16: wall: \"rock 0 0 0 1 1 134217728 0 0 x\" has 9 numbers "
       "after the texture name; the Quake II compilers take 5 (offsets, rotation, scales) or 8 "
       "(and contents, flags, value) and stop at any other count (\"Line N is incomplete\" or "
       "\"parsing brush\")\n"
       // Control bytes part words, as blanks do.
       "dunemill: warning: hint: \"hint\\x1b[2J 0 0\" has 3 numbers after the texture name; "
       "the Quake II compilers take 5 (offsets, rotation, scales) or 8 (and contents, flags, "
       "value) and stop at any other count (\"Line N is incomplete\" or \"parsing brush\")\n"
       "dunemill: warning: ground and wall texts have different contents fields (none and "
       "\"134217728\"): the Quake II compiler warns \"mixed face contents\" on every prism with "
       "both; give them the same contents\n"},
      {"an empty sky", Stats(2, 1, 2, 1, 4),
       [](TerrainSettings& s) {
         // The cases that leave the sky alone expect no word about it; once given, even as an
         // empty text, it is checked like the other surfaces.
         s.sky = "";
         s.skyAt = "hills.cfg:20";
       },
       "dunemill: warning: hills.cfg:20: sky: no texture name: its faces are written without "
       "one, but the Quake II compiler needs a texture name on every face\n"},
      {"mixed contents", Stats(2, 1, 2, 1, 4),
       [](TerrainSettings& s) { s.wall = "rock 0 0 0 1 1"; },
       "dunemill: warning: ground and wall texts have different contents fields (\"134217728\" "
       "and none): the Quake II compiler warns \"mixed face contents\" on every prism with "
       "both; give them the same contents\n"},
      // 1.4 vertices a prism and 1.6 a cut of a top: 34,800 is past half the limit.
      {"vertices near the limit", WithCuts(Stats(2000, 0, 60, 50, 200), 20000),
       [](TerrainSettings&) {},
       "dunemill: compiler counts near their limits: at most 34800 of 65536 vertices "
       "(MAX_MAP_VERTS), at most 64600 of 128000 edges (MAX_MAP_EDGES)\n"},
      {"vertices past the limit", WithCuts(Stats(2000, 0, 60, 50, 200), 40000),
       [](TerrainSettings&) {},
       "dunemill: compiler counts near their limits: at most 66800 of 65536 vertices "
       "(MAX_MAP_VERTS), at most 122200 of 128000 edges (MAX_MAP_EDGES)\n"
       "dunemill: warning: the map may need up to 66800 vertices, more than the 65536 "
       "(MAX_MAP_VERTS) the compilers hold (\"numvertexes == MAX_MAP_VERTS\"): they cut every "
       "face into pieces at most 240 units across, and steep faces into many; use a smaller "
       "zmultiplier or larger xmultiplier and ymultiplier\n"},
      // q2tool: 2 vertices a prism and a cut, and 2.4 and 3.4 edges a vertex of
      // them: its edges run out first.
      {"edges past the limit before the vertices", WithCuts(Stats(2000, 0, 60, 50, 200), 20000),
       [](TerrainSettings& s) { s.compiler = CompilerTarget::kStandard; },
       "dunemill: compiler counts near their limits: at most 44000 of 65536 vertices "
       "(MAX_MAP_VERTS), at most 145600 of 128000 edges (MAX_MAP_EDGES)\n"
       "dunemill: warning: the map may need up to 145600 edges, more than the 128000 "
       "(MAX_MAP_EDGES) the compilers hold (\"numedges == MAX_MAP_EDGES\"): they cut every "
       "face into pieces at most 240 units across, and steep faces into many; use a smaller "
       "zmultiplier or larger xmultiplier and ymultiplier\n"},
      {"no brush", Stats(0, 0, 0, 0, 0), [](TerrainSettings&) {},
       "dunemill: warning: the map holds no brush: every cell has a height-0 corner (a hole), "
       "or the image is only 1 pixel wide or high\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so its changes cannot leak into the next.
    TerrainSettings s = fine;
    c.change(s);
    // Everything after the second newline must match, so an extra warning or a different order
    // fails as surely as a missing one.
    const std::string report = Report(c.stats, s);
    // Past the two summary lines.
    EXPECT_EQ(report.substr(report.find('\n', report.find('\n') + 1) + 1), c.warnings);
  }
}

// An exact fit has no error, not -0.00; without terrain there is no error
// that maxerror: could miss.
TEST(ReportFit, AnExactFitAndAMapWithoutTerrain) {
  struct Case {
    std::string image;  // 3 x 3
    std::string report;
  };
  // Equal heights throughout need just two triangles. The all-zero image is one big hole with 0
  // corners, where a mean taken over the corners would divide by zero; the report must still print
  // 0.00.
  const Case cases[] = {
      {std::string(9, '\x05'),
       "dunemill: fit: max error 0.00, RMS error 0.00 height steps over 9 corners; 2 triangles, "
       "1 hint block of 16 cells; 3 of 8192 brushes, 20 of 49152 compiler sides (original)\n"},
      {std::string(9, '\0'),
       "dunemill: fit: max error 0.00, RMS error 0.00 height steps over 0 corners; 0 triangles, "
       "0 hint blocks of 16 cells; 0 of 8192 brushes, 0 of 49152 compiler sides (original)\n"},
  };
  for (const Case& c : cases) {
    TerrainSettings s = testing::PlainSettings(3, 3);
    // The largest 32-bit value, an allowance no height difference can exceed.
    s.maxError = 2147483647;
    std::ostringstream err;
    ReportFit(PlanFitTerrain(testing::FlippedGrid(c.image, 3, 3), s, "test.cfg"), s, err);
    EXPECT_EQ(err.str(), c.report);
  }
}

// Each form as the original compiler (qbsp3) and q2tool took or refused it.
TEST(SurfaceText, WarnsExactlyWhereTheCompilersStop) {
  // A text is taken with exactly 5 or 8 words after the name. A ";" starts a comment even inside a
  // word, so "1;c" still ends the fifth number, while "0 0 0 1;1" leaves four. A "//" does so just
  // at the start of a word, and is accepted only after all 8 numbers. A "#" is an ordinary word:
  // "# c" makes 5 into 7.
  const std::pair<std::string, bool> cases[] = {
      {"G 0 0 0 1 1", true},
      {"G 0 0 0 1 1 0 0 0", true},
      {"  G\t1.5 -2 45.5 0.5 -1 ", true},
      {"G a b c d e", true},  // any word reads as a number
      {"\"G\" 0 0 0 1 1", true},
      {"G 0 0 0 1 1 \"a b\" 0 0", true},
      {"G 0 0 0 1 1 ; a comment", true},
      {"G 0 0 0 1 1;c", true},
      {"G 0 0 0 1 1//c", true},  // inside a word, not a comment
      {"G 0 0 0 1 1 0 0 0 // a comment", true},
      {"", false},
      {"G", false},
      {"G 0", false},
      {"G 0 0 0 1", false},
      {"G 0 0 0 1 1 0", false},
      {"G 0 0 0 1 1 0 0", false},
      {"G 0 0 0 1 1 x", false},
      {"G 0 0 0 1 1 0 0 0 0", false},
      {"G 0 0 0 1 1 # c", false},
      {"G 0 0 0 1 1 // c", false},
      {"G 0 0 0 //1 1", false},
      {"G 0 0 0 1;1", false},
      {"; G 0 0 0 1 1", false},
      {"G 0 0 0 1 1 0 0 \"0", false},
  };
  for (const auto& [text, taken] : cases) {
    SCOPED_TRACE(text);
    // An empty result means the text is accepted, so both directions are checked; the streamed
    // text shows the complaint when a good form is refused.
    EXPECT_EQ(SurfaceProblem(text).empty(), taken) << SurfaceProblem(text);
  }
  EXPECT_EQ(SurfaceProblem("G 0 0 0 1 1 // c"),
            "a \"//\" comment after 5 numbers stops the Quake II compilers (\"Line N is "
            "incomplete\"); give all 8 numbers before it or start it with \";\"");
  // The open quote takes in the rest of the text, so the quote is reported rather than a
  // misleading number count.
  EXPECT_EQ(SurfaceProblem("G 0 \"0 0 1 1"),
            "has a quote that does not close: the Quake II compilers read on past the end of the "
            "line and stop");
  // Finding the text at position 0 makes this a prefix test, here for the singular "1 number".
  EXPECT_EQ(SurfaceProblem("G 0").rfind("has 1 number after the texture name;", 0), 0u);
}

TEST(SurfaceText, NamesTheTextureAndTheContents) {
  EXPECT_EQ(TextureName("  e1u1/grass 0 0 0 1 1 1 2 3"), "e1u1/grass");
  // Contents is the sixth number, the first of the optional three. A text with five yields an
  // empty string, which the mixed contents warning words as "none".
  EXPECT_EQ(ContentsField("e1u1/grass 0 0 0 1 1 134217728 2 3"), "134217728");
  EXPECT_EQ(ContentsField("e1u1/grass\t0 0 0 1 1"), "");
  EXPECT_EQ(TextureName(""), "");
}

// The cell as the image has it (grid row 0 is the image's bottom row), and
// each fix the face offers.
TEST(ReportMap, NamesTheBrokenFaceAndItsFixes) {
  TerrainSettings settings = testing::PlainSettings(4, 3);
  SweepStats stats = Stats(12, 6, 4, 3, 255);
  BrokenFace steep;
  // The column is already the image's own, but the row must be turned over: with 3 image rows,
  // grid row 0 lies between image rows 2 and 3, and grid row 1, used further down, between rows 1
  // and 2.
  steep.column = 2;
  steep.snap = FaceSnap::kSteepTop;
  steep.zMultiplier = 7;
  // The scale multiplies the multipliers in use, so the advice names 3 x 64 = 192 for both.
  steep.scale = 3;
  stats.brokenFace = steep;
  EXPECT_NE(Report(stats, settings).find(
                "warning: the cell at image columns 2-3, rows 2-3 (its lower prism) has a top face "
                "steeper than 223.6:1 (rise over run along x or y, in map units): both compilers "
                "stand its plane upright and the prism loses its top (\"node with unbounded "
                "volume\", \"bogus brush\", \"bounds out of range\"); use zmultiplier 7 or "
                "less, or xmultiplier and ymultiplier 3 times larger (192 and 192)\n"),
            std::string::npos)
      << Report(stats, settings);
  BrokenFace stretchedCell;
  stretchedCell.column = stretchedCell.row = 1;
  stretchedCell.upper = true;
  stretchedCell.snap = FaceSnap::kStretchedCell;
  stretchedCell.shortMultiplier = -5;
  // Says which multiplier is too short: x is to move away from 0, and y is offered as the one to
  // shrink. With a negative value "or more" would mislead, hence the wording "further from 0".
  stretchedCell.shortIsX = true;
  stats.brokenFace = stretchedCell;
  const std::string stretched = Report(stats, settings);
  EXPECT_NE(stretched.find("the cell at image columns 1-2, rows 1-2 (its upper prism) is more "
                           "than 223.6 times as long one way as the other"),
            std::string::npos)
      << stretched;
  EXPECT_NE(stretched.find("; use xmultiplier -5 or further from 0, or a smaller ymultiplier\n"),
            std::string::npos)
      << stretched;
}

}  // namespace
}  // namespace dunemill
