/*
 * Runs the conversion program, the map compilers and the game servers as shell commands and turns
 * the text they print into results a test can check. A level goes into a folder as a configuration
 * and an image, RunOn runs the program there, and ReadSummary picks the counts out of its
 * messages. The written map's path then goes to Compile, which builds the tools if needed and
 * hands their log to JudgeLog. Commands pass through RunShell, with paths wrapped by Quoted. Calls
 * share no state in memory, just the build folder and the files in the caller's folder.
 */
#include "compiler_support.h"

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace dunemill::testing {

namespace {

namespace fs = std::filesystem;

// Messages that mean the compiler rejected or mangled a brush. "side not
// found for portal" and "leaked" are expected for open terrain and pass.
constexpr std::array<const char*, 9> kFaultMessages = {
    "ERROR",          "unbounded volume", "mixed face contents", "bounds out of range",
    "bad normal",     "huge winding",     "bogus brush",         "duplicate plane",
    "mirrored plane",
};

}  // namespace

// The text in single quotes for the shell.
std::string Quoted(const std::string& text) {
  // Between single quotes the shell treats nothing as special but the quote itself, which is
  // therefore written as close, escaped quote, reopen: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

namespace {

const std::string kSource = DUNEMILL_Q2TOOLS_SOURCE;
const std::string kBuilt = DUNEMILL_Q2TOOLS_BUILD;

// The first number before `label` on a line of `log` ("  2791 brushes").
std::optional<int64_t> CountBefore(const std::string& log, const std::string& label) {
  // The match covers a whole line, so "12 total sides" does not answer for the label "sides". The
  // label goes into the pattern as it is and must hold no regex metacharacters.
  const std::regex line("(^|\n) *([0-9]+) " + label + "\n");
  std::smatch match;
  if (!std::regex_search(log, match, line)) return std::nullopt;
  return std::stoll(match[2].str());
}

// Builds the tools once; CTest's fixture normally did it already.
void EnsureBuilt() {
  // The marker alone decides: while it exists, nothing is rebuilt.
  if (fs::exists(kBuilt + "/.built")) return;
  const Shell build = RunShell("bash " + Quoted(kSource + "/build.sh") + " " + Quoted(kBuilt));
  if (build.status != 0) throw std::runtime_error("build.sh failed:\n" + build.output);
}

}  // namespace

const char* CompilerName(Compiler compiler) {
  switch (compiler) {
    case Compiler::kOriginal: return "original";
    case Compiler::kQ2tool: return "q2tool";
    case Compiler::kQ2toolQbsp: return "q2tool-qbsp";
  }
  return "original";
}

Shell RunShell(const std::string& command) {
  // The status stays -1 when popen fails, a value no command's exit status can take.
  Shell result{-1, {}};
  // The braces make the redirection cover a whole list such as "cd x && y", and the newline ends
  // the last command before the closing brace.
  FILE* pipe = ::popen(("{ " + command + "\n} 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 65536> chunk;
  // The loop drains the pipe before pclose waits for the child, which could otherwise block on a
  // full pipe.
  size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
  const int raw = ::pclose(pipe);
  // A signal is reported the way shells do it, as 128 plus its number, so signal 11 gives 139.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

std::string CompilersMissing() {
  if (fs::exists(kSource + "/compile.sh")) return "";
  return "the Quake II compilers are not here: " + kSource +
         " (../shared/q2tools beside the project) is absent, so no map is compiled";
}

bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  // Just the exact value "true" counts. An unset variable is a null pointer and has to be ruled
  // out before the comparison.
  return ci != nullptr && std::string_view(ci) == "true";
}

std::string Describe(const CompileResult& result) {
  std::string text = "exit " + std::to_string(result.status) + ", faults:";
  for (const std::string& fault : result.faults) text += " \"" + fault + "\"";
  // Keeps the last 3000 bytes. The size test stops the unsigned subtraction from wrapping on a
  // shorter log.
  const size_t tail = result.log.size() > 3000 ? result.log.size() - 3000 : 0;
  return text + "\n" + result.log.substr(tail);
}

CompileResult JudgeLog(int status, std::string log) {
  CompileResult result;
  result.status = status;
  for (const char* message : kFaultMessages) {
    // A plain, case-sensitive search: a message is listed once however often it occurs, in the
    // order of the table.
    if (log.find(message) != std::string::npos) result.faults.emplace_back(message);
  }
  result.leaked = log.find("**** leaked ****") != std::string::npos;
  // qbsp3 -v counts what it loaded right after "--- LoadMapFile ---".
  const size_t load = log.find("--- LoadMapFile ---");
  if (load != std::string::npos) {
    const size_t end = log.find("planes\n", load);
    // Cuts the log to the loading section, so that a later line with the same label cannot stand
    // in for a missing count. The 7 keeps "planes\n" itself; if that line is absent, the cut runs
    // to the end of the log.
    const std::string counts = log.substr(load, end == std::string::npos ? end : end - load + 7);
    result.brushes = CountBefore(counts, "brushes");
    result.totalSides = CountBefore(counts, "total sides");
  }
  result.clusters = CountBefore(log, "portalclusters");
  // Moved last, because the searches above still read it.
  result.log = std::move(log);
  return result;
}

CompileResult Compile(Compiler compiler, const std::string& map,
                      const std::vector<std::string>& steps) {
  EnsureBuilt();
  std::string command = "bash " + Quoted(kSource + "/compile.sh") + " " + Quoted(kBuilt) + " " +
                        CompilerName(compiler) + " " + Quoted(map);
  // Steps go in unquoted, so they have to be plain words.
  for (const std::string& step : steps) command += " " + step;
  const fs::path bsp = fs::path(map).replace_extension(".bsp");
  std::error_code ec;
  // A .bsp from an earlier compile of the same map would make bspWritten true after a failed run.
  // The error code keeps a failed removal from throwing.
  fs::remove(bsp, ec);
  Shell run = RunShell(command);
  CompileResult result = JudgeLog(run.status, std::move(run.output));
  result.bspWritten = fs::exists(bsp);
  return result;
}

std::string Serve(const std::string& bsp, int seconds) {
  EnsureBuilt();
  return RunShell("bash " + Quoted(kSource + "/serve.sh") + " " + Quoted(kBuilt) + " " +
                  Quoted(bsp) + " " + std::to_string(seconds))
      .output;
}

std::string Q2proMissing() {
  if (fs::exists(kBuilt + "/q2pro/q2proded")) return "";
  return "the Q2PRO server is not built in " + kBuilt +
         "/q2pro (build-q2pro.sh needs meson, ninja-build and zlib1g-dev), so no extended map is "
         "loaded";
}

// Builds nothing itself; DUNEMILL_NEED_Q2PRO is the check to make beforehand.
std::string ServeQ2pro(const std::string& bsp, int seconds) {
  return RunShell("bash " + Quoted(kSource + "/serve-q2pro.sh") + " " + Quoted(kBuilt) + " " +
                  Quoted(bsp) + " " + std::to_string(seconds))
      .output;
}

Served ServeMap(Server server, const std::string& bsp) {
  const bool q2pro = server == Server::kQ2pro;
  const std::string console = q2pro ? ServeQ2pro(bsp) : Serve(bsp);
  // Q2PRO capitalizes the words of the line that starts a level.
  const char* start = q2pro ? "------- Server Initialization -------"
                            : "------- server initialization ------";
  const bool initialized = console.find(start) != std::string::npos;
  // ERROR counts at the start of a line, "Couldn't load" anywhere in one.
  const bool error = std::regex_search(console, std::regex("(^|\n)ERROR|Couldn't load"));
  // Without the start line the map counts as not loaded, even if no error was printed.
  return {initialized && !error, console};
}

std::string StartOrigin(const std::string& map) {
  // The origin must stand on the line right after the classname, and the first such pair is used.
  // The character class takes digits, minus signs and blanks, so a fractional origin gives the
  // empty string.
  const std::regex start("\"classname\" \"info_player_start\"\n\"origin\" \"([-0-9 ]+)\"");
  std::smatch match;
  return std::regex_search(map, match, start) ? match[1].str() : "";
}

std::string ItemAt(const std::string& origin) {
  return "{\n\"classname\" \"item_health\"\n\"origin\" \"" + origin + "\"\n}\n";
}

}  // namespace dunemill::testing

namespace dunemill::testing {

namespace {

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as empty text, so a missing summary shows up as unset
  // counts and not as an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program on NAME.cfg in `folder`, its summary kept in NAME.err.
Converted RunOn(const std::string& folder, const std::string& name) {
  const std::string base = folder + "/" + name;
  // Convert writes the image and map names without a folder, so they resolve only when the program
  // runs inside it.
  const Shell run = RunShell("cd " + Quoted(folder) + " && " + Quoted(DUNEMILL_EXE) + " " +
                             Quoted(name + ".cfg") + " 2>" + Quoted(name + ".err") + " >/dev/null");
  Converted converted{run.status, ReadAll(base + ".err"), base + ".map", std::nullopt,
                      std::nullopt};
  ReadSummary(converted);
  return converted;
}

}  // namespace

Converted ConvertExample(const std::string& folder, const std::string& config,
                         const std::string& raw, const std::function<void(std::string&)>& edit) {
  namespace fs = std::filesystem;
  // Throws if the file is already there, so a second call for the same image needs a fresh folder.
  fs::copy_file(fs::path(DUNEMILL_EXAMPLES) / raw, fs::path(folder) / raw);
  std::string text = ReadAll((fs::path(DUNEMILL_EXAMPLES) / config).string());
  if (edit) edit(text);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(fs::path(folder) / config, std::ios::binary) << text;
  return RunOn(folder, fs::path(config).stem().string());
}

Converted Convert(const std::string& folder, const std::string& name, const Level& level) {
  const std::string base = folder + "/" + name;
  {
    // Both streams end with this block, which flushes them before RunOn starts the program.
    std::ofstream raw(base + ".raw", std::ios::binary);
    raw << level.image;
    std::ofstream cfg(base + ".cfg", std::ios::binary);
    // extraKeys goes in last, just before "end:", so a key repeated there overrides the value
    // written here.
    cfg << "rawfile:\n" << name << ".raw\nmapfile:\n" << name << ".map\npixelwidth:\n"
        << level.width << "\npixelheight:\n" << level.height << "\nxmultiplier:\n"
        << level.xMultiplier << "\nymultiplier:\n" << level.yMultiplier << "\nzmultiplier:\n"
        << level.zMultiplier << "\ntolerance:\n12\n"
        << "ground:\ne1u1/grass1_4 0 0 0 " << level.textureScale << ' ' << level.textureScale
        << ' ' << level.contents << " 0 0\n"
        << "wall:\ne1u1/rocks1_2 0 0 0 " << level.textureScale << ' ' << level.textureScale
        << ' ' << level.contents << " 0 0\n"
        << "hint:\ne1u1/hint 0 0 0 1 1 0 256 0\n"
        << level.extraKeys << "end:\n";
  }
  return RunOn(folder, name);
}

Level LargeFitLevel(const std::string& extraKeys) {
  Level level;
  level.width = level.height = 1025;
  level.xMultiplier = level.yMultiplier = 3;
  level.zMultiplier = 2;
  level.extraKeys = "rawdepth:\n16\nmaxerror:\n0\n" + extraKeys;
  level.image.reserve(2 * 1025 * 1025);
  for (int y = 0; y < level.height; ++y) {
    for (int x = 0; x < level.width; ++x) {
      const double ridge = std::abs(std::sin((x + 0.7 * y) * 0.013));
      // Stays within 10000..58000 (24000 plus or minus 14000, plus 0 to 20000), so the conversion
      // to 16 bits cannot go out of range.
      const double v = 24000 + 14000 * std::sin(x * 0.006) * std::cos(y * 0.008) + 20000 * ridge * ridge;
      const auto sample = static_cast<uint16_t>(v);
      level.image.push_back(static_cast<char>(sample & 0xFF));  // little-endian
      level.image.push_back(static_cast<char>(sample >> 8));
    }
  }
  return level;
}

void ReadSummary(Converted& converted) {
  // A count whose line is absent stays unset, which lets ExpectCompiles fail with the program's
  // messages.
  std::smatch match;
  if (std::regex_search(converted.err, match, std::regex("dunemill: ([0-9]+) brushes"))) {
    converted.brushes = std::stoll(match[1].str());
  }
  // From "120 of 300 sides" this takes the first number, 120.
  if (std::regex_search(converted.err, match, std::regex("dunemill: ([0-9]+) of [0-9]+ sides"))) {
    converted.sides = std::stoll(match[1].str());
  }
}

}  // namespace dunemill::testing
