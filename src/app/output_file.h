#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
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
// system's reason. A symlink in a sticky world-writable folder (/tmp) that
// belongs neither to this user nor to the folder's owner is refused, as the
// kernel's protected_symlinks rule refuses it. A device or FIFO is written
// directly. Otherwise the bytes go to a temporary file, and Place puts them
// there:
//  - by renaming the temporary file over the target, after giving it the old
//    file's mode, owner and group (a new file gets 0666 less the umask);
//  - or, when the owner cannot be kept, the file has other hard links, or its
//    folder takes no new file, by copying the finished temporary file (made
//    beside the target, or in $TMPDIR) into the existing file, under an
//    advisory lock (flock) on it and with its room reserved first.
// An OutputFile destroyed before it is in place, or a run ended by a signal
// that RemoveTemporariesOnSignals (signal_cleanup.h) handles, removes its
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
  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }

  // Throws Error when this file and `other` would end up as one file: the
  // same existing file by any name, or the same new name.
  void RefuseSameFileAs(const OutputFile& other) const;

  // Writes out the last bytes and closes the file, which is then complete
  // but not yet in place (a device's write is done). Throws Error on
  // failure, the old file as it was.
  void Finish();
  // Does what putting the finished file in place may have to wait for,
  // changing nothing: for a copy into the existing file, opens it and takes
  // the lock on it. Throws Error on failure, the old file as it was.
  void Prepare();
  // Puts the finished file in place. Throws Error on failure, after which
  // the old file is as it was, unless the message says that a copy into it
  // left it incomplete.
  void Place();
  // All three of the above.
  void Commit();

 private:
  enum class Method { kDirect, kRename, kCopy };

  // Follows the path to the file that will hold the bytes (target_): true
  // with `old` filled in when it exists, false when it is to be made.
  bool Resolve(struct stat& old);
  // Throws when a link on the path is one that the kernel's protected_symlinks
  // rule refuses to follow: another user's link in a sticky world-writable
  // folder.
  void RefuseLinksOthersPlanted() const;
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
  // Opens the existing target for the copy into it (copyTarget_) and waits for
  // the advisory lock (flock) on it, held until it is closed.
  void OpenTargetForCopy();
  void CopyIntoTarget();
  // Reserves the disk space of `size` bytes in the open target `fd`, leaving
  // its size as it is, where the file system can.
  void ReserveRoom(int fd, off_t size) const;
  std::string Failed(const std::string& doing, int error) const;

  std::string path_;       // as the user named it, for messages
  std::string what_;       // "map"
  std::string target_;     // the file that ends up holding the bytes
  Method method_ = Method::kDirect;
  dev_t targetDevice_ = 0;  // the existing file replaced, if any
  ino_t targetInode_ = 0;
  dev_t folderDevice_ = 0;  // for a new file: its folder, and its name there
  ino_t folderInode_ = 0;
  std::string newName_;
  // Released in any case, also when the constructor throws: the temporary
  // file before the record that names it.
  OutputRecord record_;
  Descriptor direct_;      // a device or FIFO written directly
  Descriptor copyTarget_;  // the existing file copied into, locked
  TemporaryFile temporary_;
  std::unique_ptr<FdStreamBuf> buf_;
  std::ostream stream_;
};

// Finishes and prepares every one of `files` (null ones are left out), and
// only when all are complete puts them in place, in order, with SIGINT,
// SIGTERM and SIGHUP held back until the last is there: a fault found in any
// of them while it is written or finished changes none. When one fails to
// go in place after another went, the error says which files are new.
void CommitTogether(std::initializer_list<OutputFile*> files);

}  // namespace dunemill
