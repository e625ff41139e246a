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
  volatile sig_atomic_t open;     // its OutputRecord exists
  volatile sig_atomic_t written;  // the output is complete and in place
  char temporary[PATH_MAX];       // "" when the output has no temporary file
  char path[PATH_MAX];            // the name the user gave, for the message
};
Slot gSlots[4];

void WriteText(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void CopyText(char* to, size_t room, const std::string& text) {
  const size_t n = std::min(room - 1, text.size());
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// "a", "a and b", "a, b and c": the paths of the outputs in place.
void WriteWrittenPaths() {
  size_t count = 0;
  for (const Slot& slot : gSlots) count += slot.written ? 1 : 0;
  size_t told = 0;
  for (const Slot& slot : gSlots) {
    if (!slot.written) continue;
    if (told > 0) WriteText(told + 1 == count ? " and " : ", ");
    WriteText(slot.path);
    ++told;
  }
  WriteText(count == 1 ? " was written in full" : " were written in full");
}

void OnSignal(int signal) {
  if (!AbandonOutputs("interrupted")) WriteText("dunemill: error: interrupted\n");
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Delivered with the default action as soon as the handler returns.
  ::raise(signal);
}

}  // namespace

OutputRecord::OutputRecord(const std::string& path, const std::string& what) : slot_(-1) {
  {
    const SignalBlock block;
    // The first output of a new set: those of an earlier one are history.
    if (std::none_of(std::begin(gSlots), std::end(gSlots), [](const Slot& s) { return s.open; })) {
      for (Slot& slot : gSlots) slot.written = 0;
    }
    for (size_t i = 0; i < std::size(gSlots); ++i) {
      Slot& slot = gSlots[i];
      if (slot.open || slot.written) continue;
      slot.temporary[0] = '\0';
      CopyText(slot.path, sizeof slot.path, path);
      slot.open = 1;
      slot_ = static_cast<int>(i);
      break;
    }
  }
  if (slot_ < 0) throw Error(path, "cannot write the " + what + ": too many open outputs");
}

OutputRecord::~OutputRecord() {
  const SignalBlock block;
  gSlots[slot_].open = 0;
}

void OutputRecord::SetTemporary(const std::string& name) {
  Slot& slot = gSlots[slot_];
  CopyText(slot.temporary, sizeof slot.temporary, name);
}

void OutputRecord::SetWritten() {
  Slot& slot = gSlots[slot_];
  slot.temporary[0] = '\0';
  slot.written = 1;
}

bool AbandonOutputs(const char* problem) {
  const Slot* writing = nullptr;  // the first output not yet in place
  bool anyWritten = false;
  for (Slot& slot : gSlots) {
    anyWritten = anyWritten || slot.written;
    if (!slot.open) continue;
    if (slot.temporary[0] != '\0') ::unlink(slot.temporary);
    slot.temporary[0] = '\0';
    if (!slot.written && writing == nullptr) writing = &slot;
  }
  if (writing == nullptr && !anyWritten) return false;
  WriteText("dunemill: error: ");
  if (writing != nullptr) {
    for (const char* text : {static_cast<const char*>(writing->path), ": ", problem}) {
      WriteText(text);
    }
    if (anyWritten) {
      WriteText("; ");
      WriteWrittenPaths();
    }
  } else {
    WriteText(problem);
    WriteText(" after ");
    WriteWrittenPaths();
  }
  WriteText("\n");
  return true;
}

void RemoveTemporariesOnSignals() {
  for (const int s : kHandledSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int t : kHandledSignals) sigaddset(&action.sa_mask, t);
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace dunemill
