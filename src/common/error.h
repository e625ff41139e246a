#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace dunemill {

// The one error type of the program: bad input or a failed file operation.
// `where` names the file, and the line for the configuration ("hills.cfg:12");
// `what()` reads "where: problem", ready to follow "dunemill: error: ".
class Error : public std::runtime_error {
 public:
  Error(std::string where, const std::string& problem)
      : std::runtime_error(where + ": " + problem), where_(std::move(where)) {}

  const std::string& where() const { return where_; }

 private:
  std::string where_;
};

}  // namespace dunemill
