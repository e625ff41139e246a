#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dunemill {

class FdStreamBuf;

// A file the program writes (the map, a picture of it) that is either
// complete or not changed at all.
//
// The path is resolved first: a symlink is followed to the file it names
// (which may not exist yet, as for a dangling link); a loop, a folder that
// cannot be searched or a path through a regular file is an error with the
// system's reason. A device or FIFO is written directly. Otherwise the bytes go
// to a temporary file, and Commit puts them in place:
//  - by renaming the temporary file over the target, after giving it the old
//    file's mode, owner and group (a new file gets 0666 less the umask);
//  - or, when the owner cannot be kept, the file has other hard links, or its
//    folder takes no new file, by copying the finished temporary file (made
//    beside the target, or in $TMPDIR) into the existing file.
// An OutputFile destroyed without Commit, or a run ended by a signal that
// RemoveTemporariesOnSignals handles, removes its temporary file.
class OutputFile {
 public:
  // `what` names the file in messages ("map"); `inputs` are files the run
  // reads, which the output must never replace (compared by device and
  // inode). Throws Error (at `path`) when the file cannot be made there.
  OutputFile(const std::string& path, std::string what,
             const std::vector<std::string>& inputs = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }

  // Finishes the file and puts it in place; throws Error on failure, after
  // which the old file is as it was (except for a failed copy into it).
  void Commit();

 private:
  enum class Method { kDirect, kRename, kCopy };

  // What the file holds until it is committed; released in any case, also
  // when the constructor throws.
  struct Held {
    int fd = -1;
    std::string temporary;  // empty when there is none (any more)
    int slot = -1;          // the signal handler's record of this file
    ~Held();
  };

  // Makes a temporary file in `folder`; returns 0 or errno.
  int CreateTemporary(const std::string& folder);
  // The name at the end of a chain of links that ends at a missing name.
  std::string EndOfLinks() const;
  void CopyIntoTarget();
  std::string Failed(const std::string& doing, int error) const;

  std::string path_;       // as the user named it, for messages
  std::string what_;       // "map"
  std::string target_;     // the file that ends up holding the bytes
  Method method_ = Method::kDirect;
  dev_t targetDevice_ = 0;  // the existing file replaced, if any
  ino_t targetInode_ = 0;
  Held held_;
  std::unique_ptr<FdStreamBuf> buf_;
  std::ostream stream_;
};

// For a run that must end at once (a signal, or no memory left even for an
// exception): removes the temporary file of every uncommitted OutputFile and
// writes "dunemill: error: <path>: <problem>" for the file being written.
// Returns false, having written nothing, when no output is open. Safe to call
// from a signal handler.
bool AbandonOutputs(const char* problem);

// Installs handlers for SIGINT, SIGTERM and SIGHUP (those not ignored) that
// remove the temporary file of every uncommitted OutputFile, write
// "dunemill: error: <path>: interrupted" for the file being written, and end
// the program by the same signal. Call once, from main.
void RemoveTemporariesOnSignals();

}  // namespace dunemill
