#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "common/error.h"

int main(int argc, char** argv) {
  try {
    const bool sharedTerminal = ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO);
    return dunemill::RunProgram(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr,
                                sharedTerminal);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "dunemill: error: " << e.what() << '\n';
    return 1;
  }
}
