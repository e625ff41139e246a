#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Runs the Quake II map compilers and the game's dedicated server, built from
// ../shared/q2tools into the build folder, on maps the tests write, and judges
// what they print.
namespace dunemill::testing {

// id's qbsp3; the maintained q2tool writing the standard format; the same
// writing the extended one (-qbsp), which only some engines load.
enum class Compiler { kOriginal, kQ2tool, kQ2toolQbsp };

// "original", "q2tool" or "q2tool-qbsp", as compile.sh names them.
const char* CompilerName(Compiler compiler);

// What one compile.sh run did.
struct CompileResult {
  int status = -1;  // exit status of the first tool that failed, else 0; 139: it crashed
  std::string log;  // every tool's output
  // Messages of the log that fail a compile ("ERROR", "bogus brush", ...).
  std::vector<std::string> faults;
  bool leaked = false;                   // "**** leaked ****": nothing to flood from
  std::optional<int64_t> brushes;        // qbsp3 -v: brushes it read from the map
  std::optional<int64_t> totalSides;     // qbsp3 -v: "N total sides", bevels included
  bool bspWritten = false;               // the .bsp is beside the map
  std::optional<int64_t> clusters;       // vis: "N portalclusters"

  // Exit 0 and no failing message: the compiler accepted the map.
  bool accepted() const { return status == 0 && faults.empty(); }
};

// Empty when the compilers can run; otherwise why not (../shared/q2tools is
// absent), for GTEST_SKIP.
std::string CompilersMissing();

// Whether the tests run under continuous integration (CI=true), where
// nothing may be skipped for want of a tool.
bool InContinuousIntegration();

// Compiles `map` (a .map path) with `compiler`, then the optional steps
// "vis" (fast) and "rad". The .bsp lands beside the map. Builds the tools
// first when no earlier run built them.
CompileResult Compile(Compiler compiler, const std::string& map,
                      const std::vector<std::string>& steps = {});

// Reads the log of a compile: the failing messages, the leak and qbsp3's counts.
CompileResult JudgeLog(int status, std::string log);

// The exit status, the failing messages and the tail of the log, for a
// failed expectation.
std::string Describe(const CompileResult& result);

// Runs the dedicated server on `bsp` for `seconds` and returns its console.
std::string Serve(const std::string& bsp, int seconds = 2);

// Empty when the Q2PRO server is built (build-q2pro.sh, by CTest's fixture);
// otherwise why not, for GTEST_SKIP (under CI a failure).
std::string Q2proMissing();

// Runs the Q2PRO dedicated server, which also loads the extended format, on
// `bsp` for `seconds` and returns its console.
std::string ServeQ2pro(const std::string& bsp, int seconds = 2);

// Which server a map is loaded in.
enum class Server { kYamagi, kQ2pro };

// What a server said about a map: loaded with no error line, and its console
// (where "droptofloor: ... startsolid" names the items it found in solid).
struct Served {
  bool loaded;
  std::string console;
};
Served ServeMap(Server server, const std::string& bsp);

// The player start's origin as the program writes it ("x y z"), or "".
std::string StartOrigin(const std::string& map);

// An item_health entity at `origin` ("x y z"), to append to a map: the
// server drops it to the floor as the map loads.
std::string ItemAt(const std::string& origin);

// The output and exit status of a shell command.
struct Shell {
  int status;
  std::string output;
};
Shell RunShell(const std::string& command);

// `text` in single quotes for the shell.
std::string Quoted(const std::string& text);

}  // namespace dunemill::testing

// Skips the test, saying why, when the compilers are not beside the project;
// under CI (CI=true), where they must be, fails it instead.
#define DUNEMILL_NEED_COMPILERS()                                                \
  do {                                                                           \
    if (const std::string why = ::dunemill::testing::CompilersMissing(); !why.empty()) { \
      if (::dunemill::testing::InContinuousIntegration()) FAIL() << why;        \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
  } while (false)

// The same for the Q2PRO server, which needs meson to build.
#define DUNEMILL_NEED_Q2PRO()                                                    \
  do {                                                                           \
    DUNEMILL_NEED_COMPILERS();                                                   \
    if (const std::string why = ::dunemill::testing::Q2proMissing(); !why.empty()) { \
      if (::dunemill::testing::InContinuousIntegration()) FAIL() << why;        \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
  } while (false)

namespace dunemill::testing {

// A level for the program to convert: the image and the configuration keys
// that matter to the compilers.
struct Level {
  int32_t width = 0;
  int32_t height = 0;
  std::string image;  // the RAW bytes, top row first
  int32_t xMultiplier = 64;
  int32_t yMultiplier = 64;
  int32_t zMultiplier = 8;
  std::string extraKeys;  // more key and value lines, e.g. "sky:\n...\n"
  std::string contents = "134217728";  // of ground and wall: detail, or "0" for plain solid
  std::string textureScale = "1";      // of ground and wall, both ways
};

// What running the program on a level gave.
struct Converted {
  int status;
  std::string err;      // the summary and warnings
  std::string map;      // path of the written map
  std::optional<int64_t> brushes;  // the summary's brush count
  std::optional<int64_t> sides;    // the summary's count of compiler sides
};

// Copies the bundled example `config` and its heightmap `raw` into `folder`,
// lets `edit` change the configuration's text, runs the program there and
// returns what it wrote and said (the map is named in the configuration:
// its stem and ".map" for every bundled example).
Converted ConvertExample(const std::string& folder, const std::string& config,
                         const std::string& raw,
                         const std::function<void(std::string&)>& edit = {});

// Reads the brush and side counts of the program's summary in `converted.err`.
void ReadSummary(Converted& converted);

// A 1025 x 1025 16-bit RAW (rawdepth: 16) of ridged hills at 3 units a cell,
// fitted to the whole budget (maxerror: 0), with `extraKeys` added.
Level LargeFitLevel(const std::string& extraKeys = "");

// Writes `level` as NAME.cfg and NAME.raw into `folder`, runs the program on
// it and returns where the map went and what the summary said.
Converted Convert(const std::string& folder, const std::string& name, const Level& level);

}  // namespace dunemill::testing

namespace dunemill::testing {

// Names the compiler in GoogleTest's messages.
inline void PrintTo(Compiler compiler, std::ostream* out) { *out << CompilerName(compiler); }

}  // namespace dunemill::testing
