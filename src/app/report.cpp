/*
 * Prints a map's counts beside the compiler's limits, then warns of limits passed, broken faces
 * and unusable surface texts. ReportMap drives it: it works out the bounds for planes, leaf
 * brushes, drawn faces and visibility once, lists those past half their limit on one line, and
 * later tests the same values against the limits themselves. Surface texts are read in two ways:
 * Word splits at blanks for the name and contents fields, while SurfaceProblem makes its own scan
 * that also knows quotes and comments. The findings go to the stream as warnings and do not stop
 * the run.
 */
#include "app/report.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "budget/bsp_limits.h"
#include "budget/clusters.h"
#include "budget/compiler_target.h"
#include "budget/face_limits.h"
#include "common/printable.h"

namespace dunemill {

namespace {

// The n-th blank-separated word of a text (from 0), or "" when it has fewer.
std::string_view Word(std::string_view text, size_t n) {
  // The result is a view into the given text and must not outlive it.
  size_t pos = 0;
  for (size_t i = 0;; ++i) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return {};
    // The last word has no blank after it, so the search gives npos; taking the size instead keeps
    // pos a valid place, from which the next search finds nothing.
    const size_t end = std::min(text.find_first_of(" \t", pos), text.size());
    if (i == n) return text.substr(pos, end - pos);
    pos = end;
  }
}

void Warn(std::ostream& err, const std::string& text) {
  err << "dunemill: warning: " << text << '\n';
}

// The text in double quotes, its control bytes shown.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(Printable(text)).push_back('"');
  return quoted;
}

}  // namespace

bool DetailGround(const TerrainSettings& settings) {
  // The field is a view without a terminating zero, which strtoll needs, hence the copy. Only
  // decimal digits are read: a field such as "0x8" counts as 0, and so does a word that is no
  // number.
  const std::string field(ContentsField(settings.ground));
  const int64_t contents = field.empty() ? 0 : std::strtoll(field.c_str(), nullptr, 10);
  return (contents & kContentsDetail) != 0;
}

namespace {

// The most visibility clusters a sealed level of these brushes may have
// (budget/bsp_limits.h): those of the hull, two or three a hint box, and
// in fit mode about two a prism unless the ground has the detail contents.
int64_t SealedClusters(const SweepStats& stats, const TerrainSettings& settings) {
  const bool detail = DetailGround(settings);
  // The sum is kept as a double and cut to a whole number only at the end, so that fractions of a
  // cluster a box or a prism add up over the whole map.
  double clusters = static_cast<double>(kSealClusters) +
                    (detail ? kSealedClustersPerHint : kSealedClustersPerSolidHint) *
                        static_cast<double>(stats.hintBoxes);
  // Prisms add clusters in fit mode only, and only by the ground text: the contents of the wall
  // text are not looked at.
  if (settings.fitMode() && !detail) {
    clusters += kSealedClustersPerSolidPrism * static_cast<double>(stats.prisms);
  }
  return static_cast<int64_t>(clusters);
}

}  // namespace

std::string SteepestTopText(const TerrainSettings& settings) {
  // One decimal, rounded down.
  const int tenths = static_cast<int>(SteepestTop(SnapSlack(settings.compiler)) * 10);
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

// Names the place in image coordinates, then gives one of two warnings: a top face that is too
// steep, or else a slanted side that is too long for its width. A remedy whose number in `face` is
// 0 is left out of the text.
void ReportBrokenFace(const BrokenFace& face, const TerrainSettings& settings, std::ostream& err) {
  // Grid row r holds image row H - r: the cell spans image rows H-r-1 and H-r.
  const int32_t row = settings.height - face.row - 1;
  // With an image height of 100, a cell in grid row 0 is named as rows 99-100.
  std::string cell = "the cell at image columns " + std::to_string(face.column) + "-" +
                     std::to_string(face.column + 1) + ", rows " + std::to_string(row) + "-" +
                     std::to_string(row + 1) + " (its " + (face.upper ? "upper" : "lower") +
                     " prism)";
  // A fitted prism may cover many cells, so its three corners replace the cell in the text. Each
  // row is turned over in the same way: y = 30 at a height of 100 is row 70.
  if (face.fitted) {
    cell = "the fitted prism over the image's corners";
    for (size_t i = 0; i < 3; ++i) {
      const GridPoint& p = (*face.fitted)[i];
      cell += std::string(i == 0 ? " " : ", ") + "(column " + std::to_string(p.x) + ", row " +
              std::to_string(settings.height - p.y) + ")";
    }
  }
  const std::string symptoms =
      "(\"node with unbounded volume\", \"bogus brush\", \"bounds out of range\")";
  std::vector<std::string> fixes;
  if (face.snap == FaceSnap::kSteepTop) {
    // For a negative multiplier "or less" would point to steeper faces: from -8 it would allow
    // -20. So the text says "or nearer 0" there.
    if (face.zMultiplier != 0) {
      fixes.push_back("zmultiplier " + std::to_string(face.zMultiplier) +
                      (face.zMultiplier < 0 ? " or nearer 0" : " or less"));
    }
    // Both multipliers grow by the same factor, which flattens the slope and keeps the map's
    // proportions. The multiplier is widened first so that the product is taken in 64 bits: a
    // scale of 3 with 16 and 32 prints "3 times larger (48 and 96)".
    if (face.scale != 0) {
      fixes.push_back("xmultiplier and ymultiplier " + std::to_string(face.scale) +
                      " times larger (" + std::to_string(face.scale * int64_t{settings.xMultiplier}) +
                      " and " + std::to_string(face.scale * int64_t{settings.yMultiplier}) + ")");
    }
    std::string text = cell + " has a top face steeper than " + SteepestTopText(settings) +
                       ":1 (rise over run along x or y, in map units): both compilers stand its "
                       "plane upright and the prism loses its top " + symptoms;
    // With no remedy the text ends after the symptoms; with two it reads "; use A, or B".
    for (size_t i = 0; i < fixes.size(); ++i) text += (i == 0 ? "; use " : ", or ") + fixes[i];
    Warn(err, text);
    return;
  }
  // The shorter way has to grow, so its key is the one that gets a number; the key of the longer
  // way is only named as one to make smaller.
  const char* shortKey = face.shortIsX ? "xmultiplier" : "ymultiplier";
  const char* longKey = face.shortIsX ? "ymultiplier" : "xmultiplier";
  std::string text = cell + " is more than " + SteepestTopText(settings) +
                     " times as long one way as the other: both compilers turn the plane of "
                     "its slanted side onto an axis and the prism loses an end " + symptoms;
  if (face.fitted) {
    text += "; use xmultiplier and ymultiplier nearer each other";
  } else if (face.shortMultiplier != 0) {
    // The sign only mirrors the map, so for a negative multiplier a longer side means a value
    // further from 0.
    text += std::string("; use ") + shortKey + " " + std::to_string(face.shortMultiplier) +
            (face.shortMultiplier < 0 ? " or further from 0" : " or more") + ", or a smaller " +
            longKey;
  }
  Warn(err, text);
}

std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

// Returns an empty string for a usable text, else the end of a sentence that the caller starts
// with the key and the quoted text. A token is a quoted part or a run of bytes above the blank;
// the count includes the texture name, so 5 numbers make 6 words and 8 make 9.
std::string SurfaceProblem(std::string_view text) {
  size_t words = 0;
  bool slashComment = false;
  size_t at = 0;
  while (true) {
    while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ') ++at;
    // A semicolon ends the text even when it touches a word, as the word scan below stops at it:
    // "rock;old" is one word.
    if (at == text.size() || text[at] == ';') break;
    // Tested only where a token starts, so a "//" inside a word, as in "base//rock", stays part of
    // that word.
    if (text.substr(at, 2) == "//") {
      slashComment = true;
      break;
    }
    ++words;
    if (text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) {
        return "has a quote that does not close: the Quake II compilers read on past the end "
               "of the line and stop";
      }
      // The whole quoted part has counted as one word, whatever blanks, semicolons or slashes it
      // holds.
      at = close + 1;
      continue;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ' && text[at] != ';') ++at;
  }
  if (words == 0) {
    return "no texture name: its faces are written without one, but the Quake II compiler "
           "needs a texture name on every face";
  }
  // This has to come before the test for 6 words, which would let the same text pass. With 8
  // numbers before the comment there are 9 words and nothing to report.
  if (slashComment && words == 6) {
    return "a \"//\" comment after 5 numbers stops the Quake II compilers (\"Line N is "
           "incomplete\"); give all 8 numbers before it or start it with \";\"";
  }
  if (words == 6 || words == 9) return "";
  // The name is one of the words but no number: "rock 0 0" has 3 words and is reported with 2
  // numbers.
  return "has " + Count(static_cast<int64_t>(words - 1), "number", "numbers") +
         " after the texture name; the Quake II compilers take 5 (offsets, rotation, scales) "
         "or 8 (and contents, flags, value) and stop at any other count (\"Line N is "
         "incomplete\" or \"parsing brush\")";
}

std::string_view TextureName(std::string_view surface) { return Word(surface, 0); }

// Word 0 is the name and words 1 to 5 are the offsets, rotation and scales, so the contents are
// word 6: "8" in "rock 0 0 0 1 1 8 0 0", and empty in a text with only 5 numbers.
std::string_view ContentsField(std::string_view surface) { return Word(surface, 6); }

// Without `counts` the tests on planes, leaf brushes and single-precision sides are left out, and
// sides are judged by `stats` alone. The order matters: the summary comes first, and an empty map
// returns before any limit is tested.
void ReportMap(const SweepStats& stats, const TerrainSettings& settings, std::ostream& err,
               const std::optional<CompilerCounts>& counts) {
  struct Extent {
    int64_t low, high;
  };
  const MapBox box = TerrainBox(stats, settings);
  const Extent axes[] = {{box.low.x, box.high.x}, {box.low.y, box.high.y}, {box.low.z, box.high.z}};
  const char* const axisNames[] = {"x", "y", "z"};
  const char* const axisKeys[] = {"xmultiplier or pixelwidth", "ymultiplier or pixelheight",
                                  "zmultiplier or the image's brightest heights"};

  err << "dunemill: " << Count(stats.brushes(), "brush", "brushes") << " ("
      << Count(stats.prisms, "prism", "prisms") << ", "
      << Count(stats.hintBoxes, "hint box", "hint boxes");
  if (stats.skyBoxes > 0) err << ", " << Count(stats.skyBoxes, "sky box", "sky boxes");
  err << "), " << Count(stats.faces(), "face", "faces");
  // Without brushes there is nothing for the extents to enclose, so they are not printed.
  if (stats.brushes() > 0) {
    for (size_t i = 0; i < 3; ++i) {
      err << (i == 0 ? ", " : " ") << axisNames[i] << ' ' << axes[i].low << ".." << axes[i].high;
    }
  }
  err << '\n';
  const CompilerLimits limits = LimitsOf(settings.compiler);
  const std::string target(CompilerName(settings.compiler));
  err << "dunemill: " << stats.sides << " of " << limits.sides << " sides and " << stats.brushes()
      << " of " << limits.brushes << " brushes that the " << target
      << " compiler holds (sides as it counts them, bevels included";
  if (limits.sides != limits.statedSides) {
    err << "; it states " << limits.statedSides << ", and " << limits.sides
        << " leaves room for the extra bevels of its single-precision arithmetic";
  }
  err << ")\n";

  std::optional<CompilerReach> reach;
  if (counts && stats.brushes() > 0) {
    reach = ReachOf(*counts, settings.compiler);
    // A sealed fit map gets its leaf brushes from a measured number a brush in place of what
    // ReachOf found. It is replaced here, before the line of near limits and the warning read it.
    if (settings.sky && settings.fitMode()) {
      reach->leafBrushes = FitLeafBrushes(stats.brushes(), settings.compiler);
    }
  }
  // Every target draws faces: bounds of their vertices and edges.
  const DrawnCounts drawn =
      MapDrawnCounts(stats.prisms, stats.cuts, settings.fitMode(), settings.compiler);
  const char* const compilerName =
      settings.compiler == CompilerTarget::kOriginal ? "qbsp3" : "q2tool, in single precision";
  // A sealed level's visibility data, at most, in the standard format.
  std::optional<CompilerCount> visibility;
  // Stays empty for a map without sky boxes and for the extended format, which turns off both
  // visibility tests below.
  if (settings.sky && stats.skyBoxes > 0 && settings.compiler != CompilerTarget::kExtended) {
    visibility = CompilerCount{FullVisibilityBytes(SealedClusters(stats, settings)),
                               kMaxMapVisibility, "MAX_MAP_VISIBILITY"};
  }
  {
    std::string line;
    if (reach) {
    // The loop goes over addresses so that the noun can be chosen by comparing c with each member.
    for (const CompilerCount* c : {&reach->planes, &reach->sides, &reach->leafBrushes}) {
      // Near means more than half, tested in whole numbers: of a limit of 1000, a count of 500 is
      // left out and 501 is listed.
      if (2 * c->count <= c->limit) continue;
      const bool bound = c->bound;
      line += std::string(line.empty() ? "" : ", ") + (bound ? "at most " : "") +
              std::to_string(c->count) + " of " + std::to_string(c->limit) +
              (c == &reach->planes        ? " planes"
               : c == &reach->leafBrushes ? " leaf brushes"
                                          : " sides") +
              " (" +
              c->name + ")";
    }
    }
    for (const auto& [c, noun] :
         {std::pair{&drawn.vertices, " vertices ("}, std::pair{&drawn.edges, " edges ("}}) {
      if (stats.brushes() > 0 && 2 * c->count > c->limit) {
        line += std::string(line.empty() ? "" : ", ") + "at most " + std::to_string(c->count) +
                " of " + std::to_string(c->limit) + noun + c->name + ")";
      }
    }
    if (visibility && 2 * visibility->count > visibility->limit) {
      line += std::string(line.empty() ? "" : ", ") + "at most " +
              std::to_string(visibility->count) + " of " + std::to_string(visibility->limit) +
              " bytes of visibility (" + visibility->name + ", " +
              std::to_string(SealedClusters(stats, settings)) + " clusters)";
    }
    if (!line.empty()) {
      err << "dunemill: compiler counts near their limits";
      if (reach) err << " (" << compilerName << ")";
      err << ": " << line << '\n';
    }
  }

  // The tests below on limits, extents and surface texts are about written brushes, so an empty
  // map gets this one warning and no other.
  if (stats.brushes() == 0) {
    Warn(err, "the map holds no brush: every cell has a height-0 corner (a hole), or the image "
              "is only 1 pixel wide or high");
    return;
  }
  const std::string fixes = "use fit mode (maxbrushes:), a smaller image or more holes";
  if (stats.brushes() > limits.brushes) {
    Warn(err, std::to_string(stats.brushes()) + " brushes: more than the " +
                  std::to_string(limits.brushes) + " (MAX_MAP_BRUSHES) the " + target +
                  " compiler target holds; every compiler of it refuses the map; " + fixes);
  }
  const std::string smaller = settings.fitMode()
                                  ? "a smaller maxbrushes: or maxerror:"
                                  : "fit mode (maxbrushes:), a smaller image or more holes";
  if (reach && reach->leafBrushes.over()) {
    Warn(err, "the sealed fit map may need up to " + std::to_string(reach->leafBrushes.count) +
                  " leaf brushes (" + std::to_string(kFitLeafBrushesPerBrush) +
                  " a brush, as measured), more than the " +
                  std::to_string(reach->leafBrushes.limit) +
                  " (MAX_MAP_LEAFBRUSHES) the compilers hold; use a smaller maxbrushes:");
  }
  if (visibility && visibility->over()) {
    const int64_t clusters = SealedClusters(stats, settings);
    const int64_t bytes = visibility->count;
    {
      const std::string fix =
          settings.fitMode()
              ? "give ground: and wall: the detail contents (" + std::to_string(kContentsDetail) +
                    ") so that the terrain does not cut the level up, or use a smaller maxbrushes:"
              : "use fit mode, whose sealed levels have no hint boxes, or a smaller image";
      Warn(err, "the sealed level may have up to " + std::to_string(clusters) +
                    " visibility clusters, whose visibility data, " + std::to_string(bytes) +
                    " bytes as they see each other over open terrain, is more than the " +
                    std::to_string(kMaxMapVisibility) +
                    " (MAX_MAP_VISIBILITY) the compilers and the game hold (qvis3: \"Vismap "
                    "expansion overflow\"; the game: \"Map has too large visibility lump\"); " +
                    fix);
    }
  }
  // The number of portals a leaf may have depends on the visibility tool of the target, so the
  // same map can pass for one compiler and be warned about for another. A positive zmultiplier is
  // proposed only when the present one is negative.
  if (stats.openLeafPortals > 0) {
    const bool original = settings.compiler == CompilerTarget::kOriginal;
    const int64_t most = original ? kQvis3PortalsOnLeaf : kQ2toolPortalsOnLeaf;
    if (stats.openLeafPortals > most) {
      Warn(err, "the hint boxes of a 1024-unit block of the sealed terrain have their upper "
                "faces in one plane, and the open space over it may have up to " +
                    std::to_string(stats.openLeafPortals) + " portals, more than the " +
                    std::to_string(most) + " a leaf may have in " +
                    (original ? "qvis3" : "q2tool's vis") +
                    " (\"Leaf with too many portals\"); use larger xmultiplier and "
                    "ymultiplier, " +
                    (settings.zMultiplier < 0 ? "a positive zmultiplier, " : "") +
                    "relief whose cells do not all reach one height, or fit mode");
    }
  }
  // The third item is the message the compiler stops with, quoted so that a user can find this
  // warning by it.
  for (const auto& [c, noun, stops] :
       {std::tuple{&drawn.vertices, " vertices", "numvertexes == MAX_MAP_VERTS"},
        std::tuple{&drawn.edges, " edges", "numedges == MAX_MAP_EDGES"}}) {
    if (!c->over()) continue;
    Warn(err, "the map may need up to " + std::to_string(c->count) + noun + ", more than the " +
                  std::to_string(c->limit) + " (" + c->name + ") the compilers hold (\"" + stops +
                  "\"): they cut every face into pieces at most 240 units across, and steep "
                  "faces into many; use a smaller zmultiplier or larger xmultiplier and "
                  "ymultiplier" +
                  (settings.fitMode() ? ", or a smaller maxbrushes:" : ""));
  }
  // The bound flag decides the wording: a bound is given as "up to" so many planes, a true count
  // as the number itself.
  if (reach && reach->planes.over()) {
    Warn(err, std::string(reach->planes.bound ? "up to " : "") +
                  std::to_string(reach->planes.count) +
                  (reach->planes.bound ? " planes (a bound of q2tool's, measured)" : " planes") +
                  ": more than the " +
                  std::to_string(reach->planes.limit) + " (MAX_MAP_PLANES) the " + target +
                  " compiler holds (" + compilerName +
                  ", each plane and its opposite): it stops with MAX_MAP_PLANES; use " + smaller);
  }
  const CompilerLimits standard = LimitsOf(CompilerTarget::kStandard);
  // At most one warning on sides comes out of this chain. For the standard target with counts the
  // single-precision count alone decides: when it fits, the branches below are not tried, even if
  // stats.sides is higher.
  if (reach && settings.compiler == CompilerTarget::kStandard) {
    if (reach->sides.over()) {
      Warn(err, std::to_string(reach->sides.count) + " sides as q2tool counts them in single "
                    "precision: more than the " + std::to_string(reach->sides.limit) +
                    " (MAX_MAP_BRUSHSIDES) it holds; it refuses the map; use " + smaller +
                    ", or compiler: extended");
    }
  } else if (settings.compiler != CompilerTarget::kExtended && stats.sides > standard.sides) {
    Warn(err, std::to_string(stats.sides) + " sides: more than the maintained compilers hold (" +
                  std::to_string(standard.statedSides) +
                  ", MAX_MAP_BRUSHSIDES, which their rounding reaches at about " +
                  std::to_string(standard.sides) +
                  " by this count); every standard compiler refuses the map; " + fixes +
                  ", or compiler: extended");
  } else if (stats.sides > limits.sides) {
    // The branch above has taken every map of the original target with more sides than the
    // standard one holds. A map that gets here with that target therefore fits the standard limit
    // by this count, which is why changing to it can be offered.
    const bool original = settings.compiler == CompilerTarget::kOriginal;
    Warn(err, std::to_string(stats.sides) + " sides: more than the " +
                  std::to_string(limits.sides) +
                  (original ? " the original compiler (qbsp3) holds in its side array: it "
                              "crashes without a message; "
                            : " the " + target + " compiler target holds; ") +
                  fixes + (original ? ", or compiler: standard with a maintained compiler" : ""));
  }
  // Fit mode's hint blocks are few; exact mode's per-cell ones bind the
  // extended format's visibility long before its brushes or sides do.
  if (settings.compiler == CompilerTarget::kExtended && !settings.fitMode()) {
    if (const auto problem = ExtendedVisibilityProblem(stats.hintBoxes)) Warn(err, *problem);
  }
  for (size_t i = 0; i < 3; ++i) {
    // Both ends are inclusive: a map that reaches exactly to the world's limit gets no warning.
    // Each axis is tested alone, so one map may get three.
    if (axes[i].low >= -kWorldLimit && axes[i].high <= kWorldLimit) continue;
    Warn(err, std::string(axisNames[i]) + " runs " + std::to_string(axes[i].low) + ".." +
                  std::to_string(axes[i].high) + ", past the Quake II world of -" +
                  std::to_string(kWorldLimit) + ".." + std::to_string(kWorldLimit) +
                  "; lower " + axisKeys[i]);
  }
  if (stats.brokenFace) ReportBrokenFace(*stats.brokenFace, settings, err);
  // Holds pointers into the settings, which outlive this call; no text is copied.
  struct Text {
    const char* key;
    const std::string* text;
    const std::string* where;  // empty for a text the configuration did not give
  };
  std::vector<Text> texts = {{"ground", &settings.ground, &settings.groundAt},
                             {"wall", &settings.wall, &settings.wallAt},
                             {"hint", &settings.hint, &settings.hintAt}};
  // The sky text is optional, and its address may be taken only when it is there.
  if (settings.sky) texts.push_back({"sky", &*settings.sky, &settings.skyAt});
  for (const auto& [key, text, where] : texts) {
    const std::string at = where->empty() ? "" : *where + ": ";
    const std::string problem = SurfaceProblem(*text);
    if (!problem.empty()) {
      const bool named = !TextureName(*text).empty();
      Warn(err, at + key + ": " + (named ? Quoted(*text) + " " : "") + problem);
      // Without a name there is no length to test. A text with a name but a wrong count of numbers
      // goes on, so it can get both warnings.
      if (!named) continue;
    }
    const std::string_view name = TextureName(*text);
    // A name of exactly the greatest length still fits.
    if (name.size() <= kMaxTextureName) continue;
    Warn(err, at + key + ": texture name " + Quoted(name) + " has " +
                  std::to_string(name.size()) + " characters; the Quake II compiler holds " +
                  std::to_string(kMaxTextureName) + " at most");
  }
  // The fields are compared as text, not as numbers: a missing field differs from "0", and "8"
  // differs from "08".
  if (stats.prisms > 0 && ContentsField(settings.ground) != ContentsField(settings.wall)) {
    const auto shown = [](std::string_view field) {
      // A missing field is shown as the bare word none, which cannot be taken for a field that
      // holds that text, as those are quoted.
      if (field.empty()) return std::string("none");
      return Quoted(field);
    };
    Warn(err, "ground and wall texts have different contents fields (" +
                  shown(ContentsField(settings.ground)) + " and " +
                  shown(ContentsField(settings.wall)) +
                  "): the Quake II compiler warns \"mixed face contents\" on every prism with "
                  "both; give them the same contents");
  }
}

}  // namespace dunemill
