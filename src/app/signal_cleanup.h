#pragma once

#include <string>

#include "common/signal_block.h"

namespace dunemill {

// The signal handler's record of one open output: the name the user gave,
// for the message, the temporary file to remove, if there is one, and
// whether the output is in place, complete. Kept in fixed storage, as a
// handler may neither allocate nor take a lock. An output in place stays
// known after its record goes, until the next output is opened when none
// is open, so that a run stopped after writing its files says they are new.
class OutputRecord {
 public:
  // `what` names the file ("map") in the error thrown (at `path`) when every
  // record is taken.
  OutputRecord(const std::string& path, const std::string& what);
  ~OutputRecord();
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;

  // The output's temporary file from now on (empty: none). Call inside a
  // SignalBlock, together with the making or removing of the file.
  void SetTemporary(const std::string& name);
  // The output is complete and in place, with no temporary file left. Call
  // inside the SignalBlock that puts it there.
  void SetWritten();

 private:
  int slot_;
};

// For a run that must end at once (a signal, or no memory left even for an
// exception): removes the temporary file of every open output and writes one
// line saying what is on disk:
//   "dunemill: error: <path>: <problem>" for the first file being written,
//     followed by "; <path> was written in full" for any already in place;
//   "dunemill: error: <problem> after <path> [and <path>] was (were) written
//     in full" when every file is in place.
// Returns false, having written nothing, when no output is open or written.
// Safe to call from a signal handler.
bool AbandonOutputs(const char* problem);

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored) that
// remove the temporary file of every open output, write the line
// AbandonOutputs("interrupted") writes, or "dunemill: error: interrupted"
// when no file is open or written, and end the program by the same signal.
// Call once, from main.
void RemoveTemporariesOnSignals();

}  // namespace dunemill
