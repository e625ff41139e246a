#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/fd_stream.h"
#include "app/output_file.h"
#include "app/run_program.h"
#include "common/error.h"
#include "common/printable.h"

namespace {

// A standard descriptor that the caller closed gets a placeholder, so that no
// file the program opens takes its number (the map must never receive the
// console text). Standard output's placeholder is open for reading only, so
// writing to it still fails as writing to a closed descriptor does.
void HoldStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

void WriteError(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Reached when even an exception cannot be made: the memory ran out so far
// that the C++ library could not allocate one.
[[noreturn]] void OnTerminate() {
  const char* problem = std::current_exception() ? "an unexpected failure" : "out of memory";
  if (!dunemill::AbandonOutputs(problem)) {
    WriteError("dunemill: error: ");
    WriteError(problem);
    WriteError("\n");
  }
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  HoldStandardDescriptors();
  // A reader that goes away makes a write fail with EPIPE, and a file size
  // limit (ulimit -f) makes it fail with EFBIG: reported as errors, with the
  // temporary files removed, instead of ending the program on the spot.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  dunemill::RemoveTemporariesOnSignals();

  dunemill::FdStreamBuf outBuffer(STDOUT_FILENO, 4096);
  std::ostream out(&outBuffer);
  int status = 1;
  try {
    const bool errTerminal = ::isatty(STDERR_FILENO);
    const bool sharedTerminal = ::isatty(STDOUT_FILENO) && errTerminal;
    status = dunemill::RunProgram(std::vector<std::string>(argv, argv + argc), out, std::cerr,
                                  sharedTerminal, errTerminal);
  } catch (const std::bad_alloc&) {
    // Only where even the message could not be made.
    out.flush();
    WriteError("dunemill: error: out of memory\n");
  } catch (const std::exception& e) {
    out.flush();
    // Names and values in the message are shown, never sent to the terminal.
    std::cerr << "dunemill: error: " << dunemill::Printable(e.what()) << '\n';
  } catch (...) {
    out.flush();
    WriteError("dunemill: error: an unexpected failure\n");
  }
  out.flush();
  if (outBuffer.error() != 0) {
    // The map is in place, but the console text was lost: not a success.
    std::cerr << "dunemill: error: standard output: " << std::strerror(outBuffer.error()) << '\n';
    return 1;
  }
  return status;
}
