// Feeds arbitrary bytes to the configuration loader: it must either return
// settings that pass its checks or throw the program's Error.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "common/error.h"
#include "config/config_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream console, warnings;
  try {
    const dunemill::ConfigFile config = dunemill::ParseConfig(in, "fuzz.cfg", console, warnings);
    dunemill::ValidateConfig(config, "fuzz.cfg");
    const auto& s = config.settings;
    if (s.width < 1 || s.width > 127 || s.height < 1 || s.height > 127) __builtin_trap();
    if (s.xMultiplier == 0 || s.yMultiplier == 0 || s.zMultiplier == 0) __builtin_trap();
  } catch (const dunemill::Error&) {
  }
  return 0;
}
