// Runs the built dunemill executable on fixtures and checks its console text,
// exit status and map file exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/build_commit.h"
#include "app/run_program.h"
#include "as_nobody.h"
#include "map_check.h"
#include "png_support.h"
#include "test_support.h"

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using testing::kMapOpening;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kBanner =
    "Dunemill - A terrain generating program for Quake2\n"
    "Written by the Dunemill developers\n"
    "https://dunemill.example.org/\n"
    "\n"
    "Processing...\n";

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `prefix dunemill args` in `dir` through the shell.
Outcome RunIn(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
  const std::string command = "cd '" + dir.path().string() + "' && " + prefix + " '" +
                              DUNEMILL_EXE + "' " + args + " >.stdout 2>.stderr";
  const int raw = std::system(command.c_str());
  Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir / ".stdout"),
          ReadFile(dir / ".stderr")};
  fs::remove(dir / ".stdout");
  fs::remove(dir / ".stderr");
  return run;
}

std::vector<std::string> FilesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kExampleConfig =
    "dunemillver:\n1\nrawfile:\nex.raw\nmapfile:\nex.map\npixelwidth:\n2\npixelheight:\n2\n"
    "xmultiplier:\n64\nymultiplier:\n64\nground:\nGROUND\nwall:\nWALL\nhint:\nHINT\nend:\n";

const std::string kExampleEcho =
    "Loading for version: 1\nRAW File: ex.raw\nMAP File: ex.map\nImage width: 2 pixels\n"
    "Image height: 2 pixels\nX Multiplier: 64\nY Multiplier: 64\nGround texture: GROUND\n"
    "Wall/rock texture: WALL\nHint texture: HINT\nDone processing cfg.\n";

const std::string kExampleMap = std::string(testing::kMapOpening) + testing::kUpperPrism +
                                testing::kLowerPrism + testing::kHintBox + "}\n";

// The warning for a surface text without the numbers the compilers need.
std::string BareTextWarning(int line, const std::string& key, const std::string& text) {
  return "dunemill: warning: ex.cfg:" + std::to_string(line) + ": " + key + ": \"" + text +
         "\" has 0 numbers after the texture name; the Quake II compilers take 5 (offsets, "
         "rotation, scales) or 8 (and contents, flags, value) and stop at any other count "
         "(\"Line N is incomplete\" or \"parsing brush\")\n";
}

TEST(Program, WritesTheExampleMapAndConsoleText) {
  TempDir dir;
  WriteFile(dir / "ex.cfg", kExampleConfig);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  const Outcome run = RunIn(dir, "ex.cfg");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(kBanner) + "Loading ex.cfg...\n" + kExampleEcho + "Done.");
  EXPECT_EQ(run.err,
            "dunemill: 3 brushes (2 prisms, 1 hint box), 16 faces, x 64..128 y 0..64 z 0..32\n"
            "dunemill: 26 of 49152 sides and 3 of 8192 brushes that the original compiler holds "
            "(sides as it counts them, bevels included)\n" +
                BareTextWarning(16, "ground", "GROUND") + BareTextWarning(18, "wall", "WALL") +
                BareTextWarning(20, "hint", "HINT"));
  EXPECT_EQ(ReadFile(dir / "ex.map"), kExampleMap);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"ex.cfg", "ex.map", "ex.raw"}));
}

TEST(Program, PicksTheConfigurationFromTheFirstArgument) {
  TempDir dir;
  WriteFile(dir / "default.cfg", kExampleConfig);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  const Outcome byDefault = RunIn(dir, "");
  EXPECT_EQ(byDefault.status, 0);
  EXPECT_EQ(byDefault.out,
            std::string(kBanner) + "Loading default.cfg...\n" + kExampleEcho + "Done.");
  EXPECT_EQ(ReadFile(dir / "ex.map"), kExampleMap);

  EXPECT_EQ(RunIn(dir, "default.cfg more.cfg --help").status, 0);

  const Outcome empty = RunIn(dir, "''");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, std::string(kBanner) + "Loading ...\n");
  EXPECT_EQ(empty.err,
            "dunemill: error: \"\": cannot open configuration: No such file or directory\n");
}

// On one terminal the summary must not run on after "Done.", which ends
// without a line break; elsewhere standard error starts with the summary.
TEST(Program, StartsTheSummaryOnItsOwnLineOnATerminal) {
  TempDir dir;
  std::string config = kExampleConfig;
  for (const char* name : {"ex.raw", "ex.map"}) {
    config.replace(config.find(name), std::string(name).size(), dir / name);
  }
  WriteFile(dir / "ex.cfg", config);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  for (const bool shared : {false, true}) {
    std::ostringstream out, err;
    EXPECT_EQ(RunProgram({"dunemill", dir / "ex.cfg"}, out, err, shared), 0);
    EXPECT_EQ(out.str().substr(out.str().size() - 5), "Done.");
    EXPECT_EQ(err.str().rfind(shared ? "\ndunemill: 3 brushes" : "dunemill: 3 brushes", 0), 0u)
        << err.str();
  }
}

TEST(Program, HelpAndVersionOnlyAsTheSoleArgument) {
  TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    const Outcome run = RunIn(dir, flag);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: dunemill [CONFIG]\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("default.cfg"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
  const Outcome version = RunIn(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("dunemill ", 0), 0u);
  EXPECT_EQ(version.out.find("Processing"), std::string::npos);
  // The commit that configure read, the licence, and the page the banner names.
  EXPECT_NE(std::string(DUNEMILL_COMMIT), "");
  const std::string versionLines = version.out.substr(version.out.find('\n') + 1);
  EXPECT_EQ(versionLines, std::string("Commit: ") + DUNEMILL_COMMIT +
                              "\nLicence: MIT, copyright the Dunemill developers; no warranty\n" +
                              "https://dunemill.example.org/\n");

  const Outcome notSole = RunIn(dir, "--help x");
  EXPECT_EQ(notSole.status, 1);
  EXPECT_EQ(notSole.err,
            "dunemill: error: --help: cannot open configuration: No such file or directory\n");
}

TEST(Program, EveryFaultIsReportedAndKeepsTheOldMap) {
  const std::string base = "rawfile:\nex.raw\nxmultiplier:\n64\nymultiplier:\n64\n"
                           "pixelwidth:\n2\npixelheight:\n2\n";
  struct Case {
    std::string config;  // written to ex.cfg unless empty
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "missing.cfg", "missing.cfg: cannot open configuration: No such file or directory"},
      {"", "sub", "sub: is a directory, not a configuration file"},
      {base + "mapfile:\nold.map\n", "ex.cfg",
       "ex.cfg:12: the file ends before its \"end:\" line (every configuration ends with \"end:\")"},
      {base + "mapfile:", "ex.cfg", "ex.cfg:11: mapfile: is the last line; its value line is missing"},
      {base + "mapfile:\nold.map\ntolerance:\n1 2\nend:\n", "ex.cfg",
       "ex.cfg:14: tolerance: \"1 2\" is not a whole number (digits, optionally signed)"},
      {base + "mapfile:\nold.map\npixelwidth:\n200\nend:\n", "ex.cfg",
       "ex.cfg:14: pixelwidth: 200 is outside 1..127 (fit mode, with maxbrushes: or maxerror:, takes up to 8192)"},
      {base + "mapfile:\nold.map\nzmultiplier:\n0\nend:\n", "ex.cfg",
       "ex.cfg:14: zmultiplier: is 0, which flattens every brush; give a non-zero multiplier"},
      {"mapfile:\nold.map\nxmultiplier:\n1\nymultiplier:\n1\nend:\n", "ex.cfg",
       "ex.cfg: no \"rawfile:\" key names the RAW image"},
      {base + "end:\n", "ex.cfg", "ex.cfg: no \"mapfile:\" key names the map file"},
      {base + "mapfile:\nold.map\nrawfile:\nnone.raw\nend:\n", "ex.cfg",
       "none.raw: cannot open RAW image: No such file or directory"},
      {base + "mapfile:\nold.map\npixelheight:\n3\nend:\n", "ex.cfg",
       "ex.raw: holds 4 bytes, but a 2 x 3 image needs 6"},
      {base + "mapfile:\nno/such/old.map\nend:\n", "ex.cfg",
       "no/such/old.map: cannot create the map: the folder \"no/such\" does not exist"},
      // An escape sequence in a name is shown, not sent to the terminal.
      {base + "mapfile:\nno/\x1b[31m/old.map\nend:\n", "ex.cfg",
       "no/\\x1b[31m/old.map: cannot create the map: the folder \"no/\\x1b[31m\" does not exist"},
      {base + "mapfile:\nold.map\nmaxbrushes:\n1\nend:\n", "ex.cfg",
       "ex.cfg:14: budget too small: maxbrushes: 1 is below what the terrain's outline (its "
       "border and the edges of its holes) alone needs 2 brushes; set maxbrushes: to at least 2"},
      {base + "mapfile:\nsub\nend:\n", "ex.cfg", "sub: cannot write the map: is a directory"},
      {base + "mapfile:\n/dev/full\nend:\n", "ex.cfg",
       "/dev/full: cannot write the map: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
    WriteFile(dir / "old.map", "old map");
    if (!c.config.empty()) WriteFile(dir / "ex.cfg", c.config);
    const auto before = FilesIn(dir);
    const Outcome run = RunIn(dir, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dunemill: error: " + c.error + "\n");
    EXPECT_EQ(run.out.rfind(std::string(kBanner) + "Loading " + c.args + "...\n", 0), 0u);
    EXPECT_EQ(run.out.find("Done."), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "old.map"), "old map");
    EXPECT_EQ(FilesIn(dir), before);
  }
}

// Hands the folder and its files to the user that `prefix` runs commands as.
void GiveToRunner(const TempDir& dir, const std::string& prefix) {
  if (prefix.empty()) return;
  EXPECT_EQ(::chown(dir.path().c_str(), testing::kNobody, testing::kNogroup), 0);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(::chown(entry.path().c_str(), testing::kNobody, testing::kNogroup), 0);
  }
}

TEST(Program, ReportsFilesItMayNotRead) {
  DUNEMILL_UNPRIVILEGED_PREFIX(prefix);
  TempDir dir;
  WriteFile(dir / "ex.cfg", kExampleConfig);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  GiveToRunner(dir, prefix);
  fs::permissions(dir / "ex.cfg", fs::perms::none);
  const Outcome config = RunIn(dir, "ex.cfg", prefix);
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err, "dunemill: error: ex.cfg: cannot open configuration: Permission denied\n");
  fs::permissions(dir / "ex.cfg", fs::perms::owner_read);
  fs::permissions(dir / "ex.raw", fs::perms::none);
  const Outcome raw = RunIn(dir, "ex.cfg", prefix);
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(raw.err, "dunemill: error: ex.raw: cannot open RAW image: Permission denied\n");
}

// The command prefix that runs the program allowed one process, itself, as
// the unprivileged user of `prefix`.
std::string OneProcess(const std::string& prefix) {
#ifdef DUNEMILL_SANITIZED
  // LeakSanitizer's check at the exit needs a thread of its own.
  return "ASAN_OPTIONS=detect_leaks=0 " + prefix + "prlimit --nproc=1 ";
#else
  return prefix + "prlimit --nproc=1 ";
#endif
}

// Allowed one process, the program itself, the run can start no thread: it
// draws the picture on the thread that writes the map, and writes the same
// files as a run that could.
TEST(Program, WritesThePreviewWhereNoThreadCanBeStarted) {
  DUNEMILL_UNPRIVILEGED_PREFIX(prefix);
  DUNEMILL_SKIP_IF(testing::Missing("prlimit"));
  const std::string oneProcess = OneProcess(prefix);
  TempDir dir;
  ASSERT_NE(std::system((oneProcess + "sh -c 'true & wait' 2>/dev/null").c_str()), 0)
      << "the limit lets a process start another";
  std::string config = kExampleConfig;
  config.replace(config.find("end:"), 4, "preview:\nex.png\nend:");
  WriteFile(dir / "ex.cfg", config);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  GiveToRunner(dir, prefix);
  const Outcome free = RunIn(dir, "ex.cfg", prefix);
  ASSERT_EQ(free.status, 0) << free.err;
  const std::string png = ReadFile(dir / "ex.png");
  ASSERT_EQ(testing::DecodePng(png).width, 8);
  fs::remove(dir / "ex.map");
  fs::remove(dir / "ex.png");

  const Outcome limited = RunIn(dir, "ex.cfg", oneProcess);
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.err, free.err);
  EXPECT_EQ(limited.out, free.out);
  EXPECT_EQ(ReadFile(dir / "ex.map"), kExampleMap);
  EXPECT_EQ(ReadFile(dir / "ex.png"), png);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"ex.cfg", "ex.map", "ex.png", "ex.raw"}));
}

// A fit at the whole budget compares its surface with the refinement at the
// samples' heights, worked out beside it on a thread of its own; allowed one
// process, it works that out after the fit and writes the same map.
TEST(Program, FitsTheWholeBudgetWhereNoThreadCanBeStarted) {
  DUNEMILL_UNPRIVILEGED_PREFIX(prefix);
  DUNEMILL_SKIP_IF(testing::Missing("prlimit"));
  TempDir dir;
  std::string config = kExampleConfig;
  config.replace(config.find("pixelwidth:\n2\npixelheight:\n2"), 28,
                 "pixelwidth:\n9\npixelheight:\n9");
  config.replace(config.find("end:"), 4, "maxerror:\n0\nend:");
  WriteFile(dir / "ex.cfg", config);
  std::string heights;
  for (int i = 0; i < 81; ++i) heights += static_cast<char>(1 + (i * 37 + i * i * 11) % 200);
  WriteFile(dir / "ex.raw", heights);
  GiveToRunner(dir, prefix);
  const Outcome free = RunIn(dir, "ex.cfg", prefix);
  ASSERT_EQ(free.status, 0) << free.err;
  ASSERT_NE(free.err.find("dunemill: fit:"), std::string::npos) << free.err;
  const std::string map = ReadFile(dir / "ex.map");
  fs::remove(dir / "ex.map");

  const Outcome limited = RunIn(dir, "ex.cfg", OneProcess(prefix));
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.err, free.err);
  EXPECT_EQ(ReadFile(dir / "ex.map"), map);
}

TEST(Program, AWriteThatFailsMidwayKeepsTheOldMap) {
  TempDir dir;
  // 40 x 40 samples make a map of about 290 KB; the file size limit stops it at 64 KiB.
  WriteFile(dir / "big.cfg",
            "rawfile:\nbig.raw\nmapfile:\nold.map\npixelwidth:\n40\npixelheight:\n40\n"
            "xmultiplier:\n64\nymultiplier:\n64\nend:\n");
  WriteFile(dir / "big.raw", std::string(1600, '\x09'));
  WriteFile(dir / "old.map", "old map");
  const Outcome run = RunIn(dir, "big.cfg", "ulimit -f 64;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "dunemill: error: old.map: cannot write the map: File too large\n");
  EXPECT_EQ(run.out.find("Done."), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "old.map"), "old map");
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"big.cfg", "big.raw", "old.map"}));

  const Outcome unlimited = RunIn(dir, "big.cfg");
  EXPECT_EQ(unlimited.status, 0);
  EXPECT_GT(ReadFile(dir / "old.map").size(), 200000u);
}

// Runs the program on examples/default.cfg and its image, copied into `dir`.
Outcome RunBundledExample(const TempDir& dir) {
  for (const char* name : {"default.cfg", "default.raw"}) {
    fs::copy_file(fs::path(DUNEMILL_EXAMPLES) / name, dir.path() / name);
  }
  return RunIn(dir, "");
}

TEST(Program, RunsTheBundledExample) {
  TempDir dir;
  const Outcome run = RunBundledExample(dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 5), "Done.");
  // The bundled example is meant to compile as it is: no warning at all.
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir / "default.map").rfind(kMapOpening, 0), 0u);
}

// The README shows examples/default.png: it must be what the program draws
// now, pixel for pixel.
TEST(Program, TheCommittedExamplePictureIsCurrent) {
  TempDir dir;
  const Outcome run = RunBundledExample(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nPreview File: default.png\n"), std::string::npos);
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"default.cfg", "default.map", "default.png",
                                                    "default.raw"}));
  const testing::RgbaImage drawn = testing::DecodePng(ReadFile(dir / "default.png"));
  const testing::RgbaImage committed =
      testing::DecodePng(ReadFile((fs::path(DUNEMILL_EXAMPLES) / "default.png").string()));
  ASSERT_EQ(drawn.width, 31 * 8);
  ASSERT_EQ(drawn.height, 31 * 8);
  EXPECT_EQ(committed.width, drawn.width);
  EXPECT_EQ(committed.height, drawn.height);
  EXPECT_TRUE(committed.pixels == drawn.pixels)
      << "examples/default.png is stale: run the program in examples/ and commit the picture";
}

// Fit mode keeps a deeper image's 16 bits: a sample s (of 65535, or scaled
// from a PGM's maxval) is s / 257 height steps, and each corner the map
// writes stands at s * zmultiplier / 257 map units, rounded to the nearest
// (a negative multiplier mirrors a positive one). The summary's z range, and
// a sealed level's ceiling and start, take the heights as written.
TEST(Program, FitModeWritesSixteenBitHeightsRoundedToWholeMapUnits) {
  // 3 x 2 samples, top row first, in 65535ths of 255 steps, or in 1000ths.
  const std::vector<uint16_t> deep = {1000, 40000, 65535, 300, 129, 12345};
  const std::vector<uint16_t> pgm = {15, 610, 1000, 5, 2, 188};
  enum class From { kPng16, kRaw16, kPgm1000 };
  for (const From from : {From::kPng16, From::kRaw16, From::kPgm1000}) {
    for (const int32_t z : {3, -3, 5}) {
      for (const bool sealed : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(from)) + ", zmultiplier " +
                     std::to_string(z) + (sealed ? ", sealed" : ""));
        TempDir dir;
        std::string file, key = "image:\nh.img\n";
        if (from == From::kPng16) file = testing::MakePng(3, 2, PNG_FORMAT_LINEAR_Y, deep);
        if (from == From::kRaw16) {
          for (const uint16_t v : deep) file += {static_cast<char>(v & 255), static_cast<char>(v >> 8)};
          key = "rawfile:\nh.img\nrawdepth:\n16\npixelwidth:\n3\npixelheight:\n2\n";
        }
        if (from == From::kPgm1000) {
          file = "P5 3 2 1000\n";
          for (const uint16_t v : pgm) file += {static_cast<char>(v >> 8), static_cast<char>(v & 255)};
        }
        WriteFile(dir / "h.img", file);
        WriteFile(dir / "h.cfg", key + "mapfile:\nh.map\nxmultiplier:\n64\nymultiplier:\n64\n"
                                       "zmultiplier:\n" + std::to_string(z) +
                                       "\nmaxerror:\n0\n" + (sealed ? "sky:\nSKY\n" : "") +
                                       "end:\n");
        const Outcome run = RunIn(dir, "h.cfg");
        ASSERT_EQ(run.status, 0) << run.err;
        // Each corner's height, worked out here: the sample in 65535ths, then
        // in map units.
        const auto height = [&](int64_t x, int64_t y) {
          const size_t at = static_cast<size_t>((1 - y / 64) * 3 + x / 64 - 1);
          const double fine = from == From::kPgm1000 ? std::round(pgm[at] * 65.535) : deep[at];
          return static_cast<int64_t>(std::llround(fine * z / 257));
        };
        int64_t low = 0, high = 0, corners = 0;
        for (const testing::Brush& brush : testing::ParseMap(ReadFile(dir / "h.map"))) {
          if (brush.size() != 5) continue;  // the sky's boxes
          for (const testing::Face& face : brush) {
            for (const testing::Vec& p : face.points) {
              if (p[2] == 0) continue;  // the bottom, and the sides' feet
              EXPECT_EQ(p[2], height(p[0], p[1])) << p[0] << " " << p[1];
              low = std::min(low, p[2]), high = std::max(high, p[2]);
              ++corners;
            }
          }
        }
        EXPECT_GT(corners, 0);
        const std::string range = "z " + std::to_string(low) + ".." + std::to_string(high);
        EXPECT_NE(run.err.find(range + "\n"), std::string::npos) << range << "\n" << run.err;
        EXPECT_NE(run.err.find("dunemill: fit: max error 0.00, RMS error 0.00 height steps over 6 "
                               "corners"),
                  std::string::npos)
            << run.err;
        if (sealed) {
          // The ceiling's underside is 512 above the highest point written.
          const std::string map = ReadFile(dir / "h.map");
          EXPECT_NE(map.find(" " + std::to_string(high + 512) + " ) SKY\n"), std::string::npos);
          EXPECT_EQ(map.find(" " + std::to_string(high + 513) + " ) SKY\n"), std::string::npos);
        }
      }
    }
  }
}

// A fit of a few seconds: on a terminal its progress line is drawn, redrawn
// and blanked before "Done."; with standard error in a file it writes none.
TEST(Program, ShowsTheFitsProgressOnlyOnATerminal) {
  const bool underCi = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    if (underCi) FAIL() << "script (util-linux) is needed for this test";
    GTEST_SKIP() << "script (util-linux) not found: install util-linux to run this test";
  }
  TempDir dir;
  // Smooth hills on a large image: the fit runs past half a second (about
  // 1.6 s here, 16 s under the sanitizers).
  constexpr int kSide = 3000;
  std::string raw(static_cast<size_t>(kSide) * kSide, '\0');
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      raw[static_cast<size_t>(y) * kSide + static_cast<size_t>(x)] = static_cast<char>(
          1 + static_cast<int>((std::sin(x / 97.0) * std::cos(y / 89.0) + 1) * 120));
    }
  }
  WriteFile(dir / "big.raw", raw);
  WriteFile(dir / "big.cfg",
            "rawfile:\nbig.raw\nmapfile:\nbig.map\npixelwidth:\n3000\npixelheight:\n3000\n"
            "xmultiplier:\n1\nymultiplier:\n1\nzmultiplier:\n1\n"
            "ground:\nGROUND 0 0 0 1 1 0 0 0\nwall:\nWALL 0 0 0 1 1 0 0 0\n"
            "hint:\nHINT 0 0 0 1 1 0 256 0\nmaxerror:\n0\nend:\n");

  const std::string command = "cd '" + dir.path().string() + "' && script -qc \"'" +
                              DUNEMILL_EXE + "' big.cfg\" /dev/null >.typescript 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string shown = ReadFile(dir / ".typescript");
  const std::regex drawnThenErased(
      "\rdunemill: fit: [0-9]+% \\([0-9,]+ of about [0-9,]+ prisms\\) *\r +\rDone\\.");
  EXPECT_TRUE(std::regex_search(shown, drawnThenErased)) << shown;
  EXPECT_NE(shown.find("dunemill: fit: max error"), std::string::npos) << shown;

  const Outcome run = RunIn(dir, "big.cfg");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("prisms)"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.rfind("dunemill: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace dunemill
