#include "app/signal_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/error.h"

namespace dunemill {

namespace {

struct Slot {
  volatile sig_atomic_t used;
  char temporary[PATH_MAX];  // "" when the output has no temporary file
  char path[PATH_MAX];       // the name the user gave, for the message
};
Slot gSlots[4];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void WriteText(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void CopyText(char* to, size_t room, const std::string& text) {
  const size_t n = std::min(room - 1, text.size());
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void OnSignal(int signal) {
  AbandonOutputs("interrupted");
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered with the default action as soon as the handler returns.
  ::raise(signal);
}

}  // namespace

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalBlock::~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

OutputRecord::OutputRecord(const std::string& path, const std::string& what) : slot_(-1) {
  {
    const SignalBlock block;
    for (size_t i = 0; i < std::size(gSlots); ++i) {
      Slot& slot = gSlots[i];
      if (slot.used) continue;
      slot.temporary[0] = '\0';
      CopyText(slot.path, sizeof slot.path, path);
      slot.used = 1;
      slot_ = static_cast<int>(i);
      break;
    }
  }
  if (slot_ < 0) throw Error(path, "cannot write the " + what + ": too many open outputs");
}

OutputRecord::~OutputRecord() {
  const SignalBlock block;
  gSlots[slot_].used = 0;
}

void OutputRecord::SetTemporary(const std::string& name) {
  Slot& slot = gSlots[slot_];
  CopyText(slot.temporary, sizeof slot.temporary, name);
}

bool AbandonOutputs(const char* problem) {
  bool told = false;
  for (Slot& slot : gSlots) {
    if (!slot.used) continue;
    if (slot.temporary[0] != '\0') ::unlink(slot.temporary);
    slot.temporary[0] = '\0';
    if (told) continue;
    for (const char* text : {"dunemill: error: ", static_cast<const char*>(slot.path), ": ",
                             problem, "\n"}) {
      WriteText(text);
    }
    told = true;
  }
  return told;
}

void RemoveTemporariesOnSignals() {
  for (const int s : kSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int t : kSignals) sigaddset(&action.sa_mask, t);
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace dunemill
