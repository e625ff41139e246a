#pragma once

#include <string>

namespace dunemill {

class OutputRecord;

// An open file descriptor, closed with the object.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes the one held, if any, and holds `fd` instead.
  void Reset(int fd);
  // Closes it now: 0, or errno when the close reports a failed write.
  int Close();

 private:
  int fd_ = -1;
};

// The file an output's bytes go to before they are put in place. It is made
// under a short fixed name, ".dunemill-XXXXXX", so that a map whose own name
// is as long as the system allows still gets one beside it. The output's
// record names it from the moment it exists, so that a signal removes it; it
// is removed as well when the object goes, unless it was put in place first.
class TemporaryFile {
 public:
  explicit TemporaryFile(OutputRecord& record) : record_(record) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes the file in `folder`, open for writing: 0, or errno when it cannot
  // be made there.
  int Make(const std::string& folder);

  bool made() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }

  // Closes the descriptor, the bytes written: 0 or errno.
  int Close() { return fd_.Close(); }
  // Renames the file to `target`, replacing what is there: 0, after which
  // there is no temporary file any more and the record says the output is
  // written, or errno, the file still there.
  int RenameTo(const std::string& target);
  // Closes and removes the file now.
  void Remove();

 private:
  OutputRecord& record_;
  Descriptor fd_;
  std::string name_;  // empty when there is none (any more)
};

}  // namespace dunemill
