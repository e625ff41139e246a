#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace dunemill {

// Runs the program: `arguments` as the system hands them over, program name
// first. Console text goes to `out`, the summary and warnings to `err`.
// `sharedTerminal` says that both go to one terminal, where the summary then
// starts on a line of its own after "Done."; `errTerminal` that `err` is a
// terminal, where a fit that takes a while shows its progress on a line
// that is erased when it ends. Returns the exit status of a run
// that wrote its map; throws Error on any fault, after which the earlier map
// (if any) is unchanged.
int RunProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               bool sharedTerminal = false, bool errTerminal = false);

}  // namespace dunemill
