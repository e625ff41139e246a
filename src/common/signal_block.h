#pragma once

#include <pthread.h>
#include <signal.h>

namespace dunemill {

// The signals the program handles by removing its temporary files.
inline constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the handled signals back in the calling thread for its lifetime; one
// that arrives meanwhile waits and is handled when the block ends. A thread
// started inside the block keeps them blocked for good, so that they always
// go to the thread that blocks them only around its file changes: a
// temporary file and the record naming it change together, and a copy into
// an existing map is never stopped halfway.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kHandledSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace dunemill
