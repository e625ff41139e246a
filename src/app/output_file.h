#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/signal_cleanup.h"
#include "app/temporary_file.h"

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
// RemoveTemporariesOnSignals (signal_cleanup.h) handles, removes its
// temporary file (temporary_file.h).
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

  // Follows the path to the file that will hold the bytes (target_): true
  // with `old` filled in when it exists, false when it is to be made.
  bool Resolve(struct stat& old);
  // The name at the end of a chain of links that ends at a missing name.
  std::string EndOfLinks() const;
  // Throws when the existing file `old` is one of `inputs` or may not be
  // written by this user.
  void CheckMayReplace(const struct stat& old, const std::vector<std::string>& inputs) const;

  // The ways of writing, one of which the constructor picks.
  // A new file: a temporary file in its folder, renamed to its name.
  void OpenNewFile();
  // A device or FIFO: written directly, as there is nothing to replace.
  void OpenDirectly();
  // An existing file: a temporary file beside it, given its owner, group and
  // mode, renamed over it. False where that cannot keep them all, or the
  // folder takes no new file.
  bool OpenReplacement(const struct stat& old);
  // An existing file that cannot be replaced: a temporary file beside it,
  // else in $TMPDIR, copied into it.
  void OpenCopy();

  // False when the folder refuses the rename, so that the copy may follow.
  bool RenameIntoPlace();
  void CopyIntoTarget();
  std::string Failed(const std::string& doing, int error) const;

  std::string path_;       // as the user named it, for messages
  std::string what_;       // "map"
  std::string target_;     // the file that ends up holding the bytes
  Method method_ = Method::kDirect;
  dev_t targetDevice_ = 0;  // the existing file replaced, if any
  ino_t targetInode_ = 0;
  // Released in any case, also when the constructor throws: the temporary
  // file before the record that names it.
  OutputRecord record_;
  Descriptor direct_;  // a device or FIFO written directly
  TemporaryFile temporary_;
  std::unique_ptr<FdStreamBuf> buf_;
  std::ostream stream_;
};

}  // namespace dunemill
