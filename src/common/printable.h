#pragma once

#include <string>
#include <string_view>

namespace dunemill {

// The text with every control byte (below 0x20, and 0x7f) written as \xHH,
// for messages: a value or a file name that holds an escape sequence is shown,
// not sent to the terminal. Every other byte stays as it is.
inline std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += ch;
      continue;
    }
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 15];
  }
  return shown;
}

}  // namespace dunemill
