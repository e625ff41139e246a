/*
 * Checks how configuration text becomes settings, which messages bad input gives, and how the
 * heightmap that a configuration names is read and scaled. The parsing tests go through Parse,
 * which feeds a string to ParseConfig and captures the echo and the warnings; ErrorOf adds
 * ValidateConfig and returns the message. The later tests write real files to a temporary folder
 * and call LoadSettings, then ReadHeightmap, because the z multiplier can be judged only once the
 * samples are known. Most cases sit in tables, with SCOPED_TRACE naming the row that failed.
 * Messages are compared whole, so a changed wording or line number fails a test.
 */
#include "config/config_loader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "test_support.h"

namespace dunemill {
namespace {

using namespace std::string_literals;

// The three results of a parse, kept apart so that a test can show that a warning does not leak
// into the echo, or the reverse.
struct Parsed {
  ConfigFile config;
  std::string echo;
  std::string warnings;
};

Parsed Parse(const std::string& text) {
  std::istringstream in(text);
  std::ostringstream echo, warnings;
  // The two strings start empty because the streams are filled by the ParseConfig call in this
  // same initializer; they are copied out afterwards. If ParseConfig throws, the exception passes
  // on to the caller and the captured text is lost.
  Parsed parsed{ParseConfig(in, "hills.cfg", echo, warnings), "", ""};
  parsed.echo = echo.str();
  parsed.warnings = warnings.str();
  return parsed;
}

TEST(ParseConfig, EchoesTheHillsExample) {
  const Parsed p = Parse(
      "dunemillver:\n1\nrawfile:\nhills.raw\nmapfile:\nhills.map\npixelheight:\n32\n"
      "xmultiplier:\n64\nymultiplier:\n64\nzmultiplier:\n4\ntolerance:\n10\n"
      "ground:\nGROUND 0 0 0 1 1\nwall:\nWALL 0 0 0 1 1\nhint:\nHINT 0 0 0 1 1\nend:\n");
  // Compared as one string, so the order of the lines counts as well as their wording: the echo
  // follows the order of the keys in the input.
  EXPECT_EQ(p.echo,
            "Loading for version: 1\n"
            "RAW File: hills.raw\n"
            "MAP File: hills.map\n"
            "Image height: 32 pixels\n"
            "X Multiplier: 64\n"
            "Y Multiplier: 64\n"
            "Z Multiplier: 4\n"
            "Tolerance: 10\n"
            "Ground texture: GROUND 0 0 0 1 1\n"
            "Wall/rock texture: WALL 0 0 0 1 1\n"
            "Hint texture: HINT 0 0 0 1 1\n"
            "Done processing cfg.\n");
  const TerrainSettings& s = p.config.settings;
  // The input sets pixelheight but no pixelwidth, so the width shows the default of 16, and the
  // echo above has no line for it.
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 32);
  EXPECT_EQ(s.xMultiplier, 64);
  EXPECT_EQ(s.zMultiplier, 4);
  EXPECT_EQ(s.tolerance, 10);
  EXPECT_EQ(s.mapFile, "hills.map");
  EXPECT_EQ(p.config.rawFile, "hills.raw");
  EXPECT_EQ(s.hint, "HINT 0 0 0 1 1");
  EXPECT_EQ(p.warnings, "");
}

TEST(ParseConfig, OnlyEndLeavesTheDefaults) {
  // There is no line break after "end:", so this also shows that the last line counts without one.
  const Parsed p = Parse("end:");
  EXPECT_EQ(p.echo, "Done processing cfg.\n");
  const TerrainSettings& s = p.config.settings;
  // The x and y multipliers default to 0, which parsing accepts. ValidateConfig is what rejects
  // it, as the "is 0 (not set)" case further down shows.
  EXPECT_EQ(std::vector<int32_t>({s.width, s.height, s.xMultiplier, s.yMultiplier, s.zMultiplier,
                                  s.tolerance}),
            std::vector<int32_t>({16, 16, 0, 0, 8, 8}));
  // An absent rawfile: is distinct from an empty name, so the field is an optional and not an
  // empty string.
  EXPECT_FALSE(p.config.rawFile.has_value());
  // The joined text is empty only if each of the six strings is, so one comparison covers them.
  EXPECT_EQ(s.mapFile + s.gameType + s.ground + s.wall + s.caveGround + s.hint, "");
}

TEST(ParseConfig, LineRules) {
  // Long enough to show that a value is not cut at some short line length. It must outlive the
  // table, since one check captures it by reference.
  const std::string longText(300, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::string echo;
    // Looks at the setting a case is about; the echo is compared for each case in the loop below.
    std::function<void(const ConfigFile&)> check;
  };
  // A key must match its line exactly, and the line after it is its value whatever it says. A line
  // that is no key is skipped by itself, so in the case with the trailing space the 5 is read as
  // an unknown line and the tolerance stays 8. Numbers drop surrounding blanks and may carry a
  // sign, so "+007" echoes as 7 and "-0" as 0, while text values keep their blanks.
  const std::vector<Case> cases = {
      {"CR LF reads as LF", "tolerance:\r\n12\r\ngametype:\r\nq2\r\nend:\r\n",
       "Tolerance: 12\nGame type: q2\nDone processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.gameType, "q2"); }},
      {"key with a trailing space is not a key", "tolerance: \n5\nend:\n",
       "Done processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.tolerance, 8); }},
      {"repeated key echoes twice, keeps the last", "wall:\nA\nwall:\nB\nend:\n",
       "Wall/rock texture: A\nWall/rock texture: B\nDone processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.wall, "B"); }},
      {"nothing after end: is read", "end:\ntolerance:\nnot a number\n", "Done processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.tolerance, 8); }},
      {"empty number is 0", "zmultiplier:\n\nend:\n", "Z Multiplier: 0\nDone processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.zMultiplier, 0); }},
      {"signs and blanks", "xmultiplier:\n -5 \nymultiplier:\n+007\ntolerance:\n\t-0\nend:\n",
       "X Multiplier: -5\nY Multiplier: 7\nTolerance: 0\nDone processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.xMultiplier, -5); }},
      {"a value line is only a value", "rawfile:\nend:\nmapfile:\ntolerance:\nend:\n",
       "RAW File: end:\nMAP File: tolerance:\nDone processing cfg.\n",
       [](const ConfigFile& c) {
         // The first "end:" is the value of rawfile:, so parsing goes on, and the last line is
         // what ends the file.
         EXPECT_EQ(c.rawFile, "end:");
         EXPECT_EQ(c.settings.mapFile, "tolerance:");
       }},
      {"long lines are kept whole", "ground:\n" + longText + "\ncaveground:\ncave 1 2\nend:",
       "Ground texture: " + longText + "\nCave ground texture: cave 1 2\nDone processing cfg.\n",
       [&](const ConfigFile& c) { EXPECT_EQ(c.settings.ground, longText); }},
      {"comments and unknown keys are ignored", "# hills\ncolour:\nred\n\nend:",
       "Done processing cfg.\n", [](const ConfigFile&) {}},
      {"text values keep their blanks", "hint:\n  HINT 0 0 0 1 1 \nend:\n",
       "Hint texture:   HINT 0 0 0 1 1 \nDone processing cfg.\n",
       [](const ConfigFile& c) { EXPECT_EQ(c.settings.hint, "  HINT 0 0 0 1 1 "); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = Parse(c.input);
    // An echo of "Done processing cfg." alone proves that a skipped line was not taken for a key.
    EXPECT_EQ(p.echo, c.echo);
    c.check(p.config);
  }
}

TEST(ParseConfig, OptionalKeysEchoAndSetTheirFields) {
  // Neither rawfile: nor the multipliers are given: parsing alone does not ask for them.
  const Parsed p = Parse(
      "maxbrushes:\n4000\nmaxerror:\n2\ncompiler:\nextended\nsky:\ne1u1/sky1 0 0 0 1 1 0 5 300\n"
      "image:\nhills.png\npreview:\nhills-preview.png\nend:\n");
  EXPECT_EQ(p.echo,
            "Max brushes: 4000\n"
            "Max error: 2\n"
            "Compiler: extended\n"
            "Sky texture: e1u1/sky1 0 0 0 1 1 0 5 300\n"
            "Image File: hills.png\n"
            "Preview File: hills-preview.png\n"
            "Done processing cfg.\n");
  const TerrainSettings& s = p.config.settings;
  EXPECT_EQ(s.maxBrushes, 4000);
  EXPECT_EQ(s.maxError, 2);
  EXPECT_EQ(s.compiler, CompilerTarget::kExtended);
  EXPECT_EQ(s.sky, "e1u1/sky1 0 0 0 1 1 0 5 300");
  EXPECT_EQ(p.config.image, "hills.png");
  EXPECT_EQ(s.preview, "hills-preview.png");
  // Both fit keys are set here. The two lines below cover neither key and maxerror: alone.
  EXPECT_TRUE(s.fitMode());
  EXPECT_FALSE(Parse("end:").config.settings.fitMode());
  // An error of 0 still turns fit mode on: what counts is that the key is present, not that its
  // value is non-zero.
  EXPECT_TRUE(Parse("maxerror:\n0\nend:").config.settings.fitMode());
}

TEST(ParseConfig, EveryLineEndAndAByteOrderMarkGiveTheSameSettings) {
  // Written with plain LF as the reference; the variants are made from this text, so they differ
  // in line ends and byte order mark alone.
  const std::string lf = "pixelwidth:\n20\nground:\nG 0 0 0 1 1\nhint:\nH\nend:";
  const auto withEnds = [&](const std::string& end) {
    std::string text;
    // Replaces each LF by the given ending and copies the other characters.
    for (char ch : lf) text += ch == '\n' ? end : std::string(1, ch);
    return text;
  };
  const Parsed a = Parse(lf);
  // The mark is tried with LF and with lone CR. If it were left on the first line, that line would
  // no longer equal "pixelwidth:" and the width would fall back to 16.
  for (const std::string& variant :
       {withEnds("\r\n"), withEnds("\r"), "\xEF\xBB\xBF" + lf, "\xEF\xBB\xBF" + withEnds("\r")}) {
    SCOPED_TRACE(variant);
    const Parsed b = Parse(variant);
    EXPECT_EQ(a.echo, b.echo);
    EXPECT_EQ(a.config.settings.width, b.config.settings.width);
    EXPECT_EQ(a.config.settings.ground, b.config.settings.ground);
    EXPECT_EQ(a.config.settings.hint, b.config.settings.hint);
    // Line numbers must agree too, because error messages are built from them: CR LF has to count
    // as one line end, not two.
    EXPECT_EQ(a.config.valueLine, b.config.valueLine);
  }
  // A lone CR ends a line wherever it stands, so line numbers count it.
  EXPECT_EQ(Parse("ground:\rA\r\r\nwall:\nB\nend:").config.valueLine[static_cast<size_t>(Key::kWall)], 5);
}

// A stream that yields `text`, then fails the way `Fail` does.
template <typename Fail>
class FailingBuf : public std::streambuf {
 public:
  // The get area points into text_, the buffer's own copy, so the characters live as long as the
  // stream buffer does.
  explicit FailingBuf(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the text is used up. Fail throws, so the return is there just to satisfy the
  // signature.
  int_type underflow() override { Fail{}(); return traits_type::eof(); }

 private:
  std::string text_;
};

TEST(ParseConfig, AFailedReadIsReportedAsSuch) {
  // Two failures that must stay distinct: lack of memory and a failed read end in different
  // messages.
  struct OutOfMemory { void operator()() const { throw std::bad_alloc(); } };
  struct IoError { void operator()() const { throw std::ios_base::failure("read"); } };
  FailingBuf<OutOfMemory> noMemory("rawfile:\nh.raw\nground:\nlong text");
  FailingBuf<IoError> ioError("rawfile:\nh.raw\nground:\nlong text");
  const std::pair<std::streambuf*, std::string> cases[] = {
      {&noMemory, "hills.cfg:4: out of memory"},
      {&ioError, "hills.cfg:4: read failed"},
  };
  for (const auto& [buf, message] : cases) {
    SCOPED_TRACE(message);
    std::istream in(buf);
    std::ostringstream echo, warnings;
    // Stays in place if nothing is thrown, so a parse that wrongly succeeds fails the comparison
    // below.
    std::string error = "no error";
    try {
      // Clears what earlier calls left behind, so that a stale error number cannot influence the
      // outcome.
      errno = 0;
      ParseConfig(in, "hills.cfg", echo, warnings);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, message);
  }
}

TEST(ParseInteger, AcceptsPlainDecimalsOnly) {
  // An empty optional means the text is no number. Blank text is not such a case: it gives 0,
  // which is why an empty value line sets a numeric key to 0. Leading zeros are dropped and not
  // read as octal, and blanks are allowed around the number but not between sign and digits or
  // inside it.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},        {"", 0},       {"   ", 0},        {"12", 12},     {"0012", 12},
      {"-5", -5},      {"+5", 5},     {" \t42\t ", 42},    {"-2147483648", -2147483648LL},
      {"abc", {}},     {"12x", {}},   {"1 2", {}},        {"0x10", {}},   {"--5", {}},
      {"-", {}},       {"+", {}},     {"5-", {}},         {"1.5", {}},    {"+-1", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseInteger(text), expected);
  }
  // Digits beyond 64 bits must not wrap back into the 32-bit range, or a range check would let
  // them pass. The exact value returned is left open; it just has to lie outside that range on the
  // right side.
  EXPECT_GT(*ParseInteger("99999999999999999999999"), 2147483647);
  EXPECT_LT(*ParseInteger("-99999999999999999999999"), -2147483648LL);
}

// The message a configuration gives, through parsing and the checks after it.
std::string ErrorOf(const std::string& text) {
  // Other exception types are not caught, so they fail the test as unexpected instead of being
  // compared as a message.
  try {
    const Parsed p = Parse(text);
    // Runs only if parsing succeeded, so where a text has faults of both kinds, the parse error is
    // the one returned.
    ValidateConfig(p.config, "hills.cfg");
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(ParseConfig, RejectsBadInputWithItsLine) {
  // Everything a run needs, so that each case shows one fault.
  const std::string good =
      "rawfile:\nh.raw\nmapfile:\nh.map\nxmultiplier:\n64\nymultiplier:\n64\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good + "tolerance:\nabc\nend:",
       "hills.cfg:10: tolerance: \"abc\" is not a whole number (digits, optionally signed)"},
      {"tolerance:\n12x\nend:", "hills.cfg:2: tolerance: \"12x\" is not a whole number (digits, optionally signed)"},
      {"tolerance:\n1 2\nend:", "hills.cfg:2: tolerance: \"1 2\" is not a whole number (digits, optionally signed)"},
      {"zmultiplier:\n0x10\nend:", "hills.cfg:2: zmultiplier: \"0x10\" is not a whole number (digits, optionally signed)"},
      {"pixelwidth:\n--5\nend:", "hills.cfg:2: pixelwidth: \"--5\" is not a whole number (digits, optionally signed)"},
      {"xmultiplier:\n 2147483648\nend:", "hills.cfg:2: xmultiplier: 2147483648 is outside -2147483648..2147483647"},
      {"xmultiplier:\n-2147483649\nend:", "hills.cfg:2: xmultiplier: -2147483649 is outside -2147483648..2147483647"},
      {"tolerance:\n5\n", "hills.cfg:2: the file ends before its \"end:\" line (every configuration ends with \"end:\")"},
      {"", "hills.cfg:1: the file ends before its \"end:\" line (every configuration ends with \"end:\")"},
      {"rawfile:\na\nhint:", "hills.cfg:3: hint: is the last line; its value line is missing"},
      {good + "pixelwidth:\n200\nend:",
       "hills.cfg:10: pixelwidth: 200 is outside 1..127 (fit mode, with maxbrushes: or maxerror:, takes up to 8192)"},
      {good + "pixelwidth:\n0\nend:", "hills.cfg:10: pixelwidth: 0 is outside 1..127"},
      {good + "pixelheight:\n128\nend:",
       "hills.cfg:10: pixelheight: 128 is outside 1..127 (fit mode, with maxbrushes: or maxerror:, takes up to 8192)"},
      {good + "pixelheight:\n-1\nend:", "hills.cfg:10: pixelheight: -1 is outside 1..127"},
      // Fit mode takes sides up to 8192, whichever fit key comes first.
      {good + "maxbrushes:\n100\npixelwidth:\n8193\nend:",
       "hills.cfg:12: pixelwidth: 8193 is outside 1..8192"},
      {good + "pixelheight:\n0\nmaxerror:\n2\nend:", "hills.cfg:10: pixelheight: 0 is outside 1..8192"},
      {good + "maxerror:\n2\npixelwidth:\n8192\npixelheight:\n300\nend:", "no error"},
      {good + "rawdepth:\n16\nend:", "no error"},
      {good + "rawdepth:\n8\nend:", "no error"},
      {good + "rawdepth:\n12\nend:", "hills.cfg:10: rawdepth: 12 is not 8 or 16 (bits a RAW sample takes)"},
      {good + "rawdepth:\n0\nend:", "hills.cfg:10: rawdepth: 0 is not 8 or 16 (bits a RAW sample takes)"},
      {good + "rawdepth:\nsixteen\nend:",
       "hills.cfg:10: rawdepth: \"sixteen\" is not a whole number (digits, optionally signed)"},
      {"rawfile:\nh.raw\nmapfile:\nh.map\nymultiplier:\n64\nend:",
       "hills.cfg: xmultiplier: is 0 (not set), which flattens every brush; give a non-zero multiplier"},
      {good + "ymultiplier:\n0\nend:",
       "hills.cfg:10: ymultiplier: is 0, which flattens every brush; give a non-zero multiplier"},
      {good + "zmultiplier:\n-0\nend:",
       "hills.cfg:10: zmultiplier: is 0, which flattens every brush; give a non-zero multiplier"},
      {good + "pixelwidth:\n127\nxmultiplier:\n16909321\nend:",
       "hills.cfg:12: xmultiplier: 16909321 is too large: it puts a coordinate at 127 x 16909321 = 2147483767, outside the 32-bit range"},
      {good + "pixelheight:\n101\nymultiplier:\n-21474837\nend:",
       "hills.cfg:12: ymultiplier: -21474837 is too large: it puts a coordinate at 100 x -21474837 = -2147483700, outside the 32-bit range"},
      {"mapfile:\nh.map\nxmultiplier:\n1\nymultiplier:\n1\nend:", "hills.cfg: no \"rawfile:\" key names the RAW image"},
      {"rawfile:\nh.raw\nxmultiplier:\n1\nymultiplier:\n1\nend:", "hills.cfg: no \"mapfile:\" key names the map file"},
      {good + "mapfile:\n\nend:", "hills.cfg:10: mapfile: the name is empty"},
      {good + "maxbrushes:\n0\nend:", "hills.cfg:10: maxbrushes: 0 is below 1"},
      {good + "maxerror:\n-1\nend:", "hills.cfg:10: maxerror: -1 is negative"},
      {"mapfile:\nm.map"s + '\0' + "evil.txt\nend:", "hills.cfg:2: mapfile: the value holds a NUL byte"},
      {good + "rawfile:\nh"s + '\0' + ".raw\nend:", "hills.cfg:10: rawfile: the value holds a NUL byte"},
      {good + "image:\nh.png\nend:",
       "hills.cfg:10: rawfile: and image: both name a heightmap; keep one of them"},
      {"image:\n\nmapfile:\nh.map\nxmultiplier:\n1\nymultiplier:\n1\nend:",
       "hills.cfg:2: image: the name is empty"},
      {good + "preview:\nh.map\nend:",
       "hills.cfg:10: preview: names the map file; give the picture a name of its own"},
      {good + "compiler:\nqbsp\nend:",
       "hills.cfg:10: compiler: \"qbsp\" is not a known compiler (original, standard or extended)"},
      // Control bytes in a value are shown, not sent to the terminal.
      {good + "compiler:\n\x1b[2J\x7f\nend:",
       "hills.cfg:10: compiler: \"\\x1b[2J\\x7f\" is not a known compiler (original, standard or extended)"},
      {good + "tolerance:\n\x1b]0;title\x07\nend:",
       "hills.cfg:10: tolerance: \"\\x1b]0;title\\x07\" is not a whole number (digits, optionally signed)"},
  };
  // The NUL cases are built from std::string pieces, because a plain literal would end at the NUL
  // and the fault would never reach the parser.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // A case that should pass expects "no error", so accepted and rejected inputs share one table.
    EXPECT_EQ(ErrorOf(text), message);
  }
}

TEST(ParseConfig, AcceptsTheLargestMultipliersThatFit) {
  // Leaves out the multipliers, which the cases add themselves. It also leaves out the height,
  // which is then 16.
  const std::string good = "rawfile:\nh.raw\nmapfile:\nh.map\npixelwidth:\n127\n";
  // 127 x 16909320 = 2147483640 lies just below the limit of 2147483647, and one more would pass
  // it. Likewise 255 x 8421504 = 2147483520 fits, while 8421505 would not for a sample of 255.
  EXPECT_EQ(ErrorOf(good + "xmultiplier:\n16909320\nymultiplier:\n-1\nzmultiplier:\n8421504\nend:"),
            "no error");
  // Blanks around the compiler's name, as around a number.
  EXPECT_EQ(ErrorOf(good + "xmultiplier:\n1\nymultiplier:\n1\ncompiler:\n extended\t\nend:"),
            "no error");
  // ErrorOf shows merely that the padded name is accepted; this shows that it also selects the
  // right target.
  EXPECT_EQ(Parse("compiler:\n standard \nend:").config.settings.compiler,
            CompilerTarget::kStandard);
  // One row: y never leaves 0, so any y multiplier fits.
  EXPECT_EQ(ErrorOf(good + "xmultiplier:\n1\npixelheight:\n1\nymultiplier:\n2147483647\nend:"),
            "no error");
}

TEST(ParseConfig, WarnsAboutMistypedKeysOnly) {
  const Parsed p = Parse(
      "Tolerance:\n9\nmapfile: \nx.map\n end:\nPIXEL WIDTH:\n3\n"
      "rawfile:\nTolerance:\n"
      "tolerence:\n5\nzmultiplyer:\n4\nmapfile\nm.map\nwal:\nhint\nsky\n"
      "ground:\ntolerence:\n# tolerance\n#hint\nhills\nmap file\nmaxbrush:\n"
      "end:\n");
  const std::string was = "dunemill: warning: hills.cfg:";
  const std::string caseOrBlanks = "\": keys are lower case with no blanks; did you mean \"";
  const std::string notAKey = "\": not a key; did you mean \"";
  EXPECT_EQ(p.warnings,
            was + "1: ignored \"Tolerance:" + caseOrBlanks + "tolerance:\"?\n" +
            was + "3: ignored \"mapfile: " + caseOrBlanks + "mapfile:\"?\n" +
            was + "5: ignored \" end:" + caseOrBlanks + "end:\"?\n" +
            was + "6: ignored \"PIXEL WIDTH:" + caseOrBlanks + "pixelwidth:\"?\n" +
            was + "10: ignored \"tolerence:" + notAKey + "tolerance:\"?\n" +
            was + "12: ignored \"zmultiplyer:" + notAKey + "zmultiplier:\"?\n" +
            was + "14: ignored \"mapfile" + notAKey + "mapfile:\"?\n" +
            was + "16: ignored \"wal:" + notAKey + "wall:\"?\n" +
            was + "17: ignored \"hint" + notAKey + "hint:\"?\n" +
            was + "18: ignored \"sky" + notAKey + "sky:\"?\n" +
            was + "25: ignored \"maxbrush:" + notAKey + "maxbrushes:\"?\n");
  // Taken as a value although it looks like a key with wrong capitals.
  EXPECT_EQ(p.config.rawFile, "Tolerance:");
  EXPECT_EQ(p.config.settings.ground, "tolerence:");  // a value line, whatever it says
  // The suggested key is not applied: both misspelled tolerance lines leave the default of 8.
  EXPECT_EQ(p.config.settings.tolerance, 8);
}

// File names in messages show their control bytes instead of sending them.
TEST(LoadSettings, MessagesShowTheControlBytesOfFileNames) {
  testing::TempDir dir;
  // The name holds a real escape byte; the expected messages hold the four visible characters \x1b
  // in its place.
  const std::string config = dir / "h\x1b[31m.cfg";
  std::ostringstream echo, warnings;
  // Turns a thrown Error into its text, with "no error" for a run that succeeds, so both steps can
  // be compared in the same way.
  const auto errorOf = [&](const std::function<void()>& run) {
    try {
      run();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // The file does not exist yet, so opening it fails; it is written just below for the second
  // half.
  EXPECT_EQ(errorOf([&] { LoadSettings(config, echo, warnings); }),
            dir / "h\\x1b[31m.cfg: cannot open configuration: No such file or directory");
  // The configuration itself is valid, which moves the failure on to opening the image. The image
  // is never created.
  testing::WriteFile(config, "rawfile:\nno\x1b]0;x\x07.raw\nmapfile:\nh.map\nxmultiplier:\n1\n"
                             "ymultiplier:\n1\nend:\n");
  // The message gives the image name as the configuration wrote it, without the temporary folder.
  EXPECT_EQ(errorOf([&] { ReadHeightmap(LoadSettings(config, echo, warnings)); }),
            "no\\x1b]0;x\\x07.raw: cannot open RAW image: No such file or directory");
}

// The heights a z multiplier scales are known once they are read: the check
// takes the highest sample, not the highest possible one.
TEST(ReadHeightmap, ChecksTheZMultiplierAgainstTheHighestSample) {
  // With a highest sample of 1 even -2147483648 fits, and flat zero ground takes any multiplier. A
  // single 2 halves the room: 2 x -1073741825 = -2147483650 is just too low. In the 16-bit rows
  // the bytes e8 03 are 232 + 3 x 256 = 1000.
  const struct {
    std::string raw;  // 2 x 2 samples, of 8 bits, or of 16 when 8 bytes
    std::string zmultiplier;
    std::string error;
    bool fit = false;
  } cases[] = {
      {"\1\1\1\1", "2147483647", ""},
      {"\1\1\1\1", "-2147483648", ""},
      {std::string(4, '\0'), "2147483647", ""},
      {"\1\2\1\1", "2147483647",
       "zmultiplier: 2147483647 is too large: it puts a coordinate at 2 x 2147483647 = "
       "4294967294, outside the 32-bit range"},
      {"\1\2\1\1", "-1073741825",
       "zmultiplier: -1073741825 is too large: it puts a coordinate at 2 x -1073741825 = "
       "-2147483650, outside the 32-bit range"},
      {"\xff\1\1\1", "8421504", ""},
      {"\xff\1\1\1", "8421505",
       "zmultiplier: 8421505 is too large: it puts a coordinate at 255 x 8421505 = 2147483775, "
       "outside the 32-bit range"},
      // In fit mode the same, for whole steps (257 each); a finer sample's
      // map height is rounded: 1000 x 551903298 / 257 = 2147483649.8...,
      // which is past the range, and one less just inside.
      {"\xff\1\1\1", "8421505",
       "zmultiplier: 8421505 is too large: it puts a coordinate at 255 x 8421505 = 2147483775, "
       "outside the 32-bit range", true},
      {"\xff\1\1\1", "8421504", "", true},
      {std::string("\xe8\3\1\0\1\0\1\0", 8), "551903297", "", true},
      {std::string("\xe8\3\1\0\1\0\1\0", 8), "551903298",
       "zmultiplier: 551903298 is too large: it puts the highest sample, 1000/257 height steps, "
       "at 2147483650, outside the 32-bit range", true},
      {std::string("\xe8\3\1\0\1\0\1\0", 8), "-551903298",
       "zmultiplier: -551903298 is too large: it puts the highest sample, 1000/257 height steps, "
       "at -2147483650, outside the 32-bit range", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zmultiplier + " over " + std::to_string(c.raw[1]) + (c.fit ? ", fit" : ""));
    testing::TempDir dir;
    testing::WriteFile(dir / "h.raw", c.raw);
    // Four samples of two bytes make 8, so the size of the data tells the depth and no separate
    // field is needed.
    const bool deep = c.raw.size() == 8;
    testing::WriteFile(dir / "h.cfg", "rawfile:\n" + (dir / "h.raw") +
                                          "\nmapfile:\nh.map\npixelwidth:\n2\npixelheight:\n2\n"
                                          "xmultiplier:\n1\nymultiplier:\n1\nzmultiplier:\n" +
                                          c.zmultiplier + "\n" +
                                          (deep ? "rawdepth:\n16\n" : "") +
                                          (c.fit ? "maxerror:\n1\n" : "") + "end:\n");
    std::ostringstream echo, warnings;
    // Stands outside the try block on purpose for the table's meaning: loading must accept even
    // the multipliers that are too large, since no sample has been read yet.
    const Configuration config = LoadSettings(dir / "h.cfg", echo, warnings);
    std::string error;
    try {
      const HeightGrid grid = ReadHeightmap(config);
      // Positions count from 1, so this is the first sample. In fit mode an 8-bit sample is stored
      // as 257 units per step, so 255 becomes 65535, while 16-bit samples stay as they are. The
      // cast to unsigned char keeps the byte ff from becoming -1 where char is signed.
      EXPECT_EQ(grid.at(1, 1), deep     ? 1000
                               : c.fit ? 257 * static_cast<unsigned char>(c.raw[0])
                                        : static_cast<unsigned char>(c.raw[0]));
    } catch (const Error& e) {
      error = e.what();
    }
    // The fault is in the configuration, so the message names that file and the line, not the
    // image.
    EXPECT_EQ(error, c.error.empty() ? "" : dir / "h.cfg" + ":14: " + c.error);
  }
}

// A RAW file of 16-bit samples: two bytes each, least significant first,
// scaled to 0..255 as a 16-bit PNG's are in exact mode and kept as they are
// in fit mode; too short a file says how many bytes it needs. In fit mode an
// 8-bit RAW's samples are 257 each a step.
TEST(ReadHeightmap, ReadsSixteenBitRawFiles) {
  // Without fit mode a sample is divided by 257 and rounded to the nearest step: 32512 / 257 =
  // 126.5 and a little gives 127, and 32767 / 257 = 127.49 gives 127 too. The sample 1 becomes 1
  // and not 0, so the lowest non-zero sample stays distinct from zero. Fit mode keeps the full
  // value, so the bytes 80 80 give 32896, which is 128 x 257.
  const struct {
    std::string raw;  // 2 x 1 samples
    bool fit;
    std::vector<int32_t> heights;
    std::string error;
    // Comes last with a default, so just the two 8-bit rows have to spell it out.
    int depth = 16;
  } cases[] = {
      {std::string("\xff\xff\x00\x00", 4), false, {255, 0}, ""},
      {std::string("\x01\x00\x80\x80", 4), false, {1, 128}, ""},
      {std::string("\x00\x01\x01\x01", 4), false, {1, 1}, ""},
      {std::string("\x00\x7f\xff\x7f", 4), false, {127, 127}, ""},
      {std::string("\xff\xff\xff", 3), false, {}, "holds 3 bytes, but a 2 x 1 image of 16-bit samples needs 4"},
      {std::string("\xff\xff\x00\x00", 4), true, {65535, 0}, ""},
      {std::string("\x01\x00\x80\x80", 4), true, {1, 32896}, ""},
      {std::string("\x00\x7f\xff\x7f", 4), true, {32512, 32767}, ""},
      {std::string("\xff\xff\xff", 3), true, {}, "holds 3 bytes, but a 2 x 1 image of 16-bit samples needs 4"},
      {std::string("\x01\xff", 2), true, {257, 65535}, "", 8},
      {std::string("\x01\xff", 2), false, {1, 255}, "", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw.size()) + (c.fit ? ", fit" : "") + ", depth " +
                 std::to_string(c.depth));
    testing::TempDir dir;
    testing::WriteFile(dir / "h.r16", c.raw);
    // The depth is written out even when it is 8. Here maxbrushes: is what switches fit mode on,
    // where the test before used maxerror:.
    testing::WriteFile(dir / "h.cfg", "rawfile:\n" + (dir / "h.r16") +
                                          "\nmapfile:\nh.map\npixelwidth:\n2\npixelheight:\n1\n"
                                          "xmultiplier:\n1\nymultiplier:\n1\nrawdepth:\n" +
                                          std::to_string(c.depth) + "\n" +
                                          (c.fit ? "maxbrushes:\n10\n" : "") + "end:\n");
    std::ostringstream echo, warnings;
    const Configuration config = LoadSettings(dir / "h.cfg", echo, warnings);
    std::string error;
    try {
      const HeightGrid grid = ReadHeightmap(config);
      // Both samples of the single row, left to right. In the rows that expect an error
      // ReadHeightmap throws first, so their empty height lists are never compared.
      EXPECT_EQ((std::vector<int32_t>{grid.at(1, 1), grid.at(2, 1)}), c.heights);
      // The scale depends on the mode and not on the depth of the image: 257 units a step in fit
      // mode, for 8-bit files as well, and 1 otherwise.
      EXPECT_EQ(grid.unitsPerStep(), c.fit ? 257 : 1);
    } catch (const Error& e) {
      error = e.what();
    }
    // A file that is too short is a fault of the image, so the message starts with the image's
    // path and carries no line number.
    EXPECT_EQ(error, c.error.empty() ? "" : dir / "h.r16" + ": " + c.error);
  }
}

}  // namespace
}  // namespace dunemill
