/*
 * Makes an output's temporary file, then renames it into place or removes it. Each step changes
 * the file on disk, name_ and the output's record under one SignalBlock, to keep the three in
 * agreement.
 */
#include "app/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/signal_cleanup.h"

namespace dunemill {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Descriptor::Close() {
  // fd_ is emptied before the result is known, so the destructor does not repeat a failed close.
  if (::close(std::exchange(fd_, -1)) != 0) return errno;
  return 0;
}

TemporaryFile::~TemporaryFile() { Remove(); }

int TemporaryFile::Make(const std::string& folder) {
  std::string name = (folder == "/" ? std::string() : folder) + "/.dunemill-XXXXXX";
  const SignalBlock block;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fd_.Reset(fd);
  name_ = std::move(name);
  record_.SetTemporary(name_);
  return 0;
}

int TemporaryFile::RenameTo(const std::string& target) {
  const SignalBlock block;
  // On failure name_ stays set, so the destructor still removes the file.
  if (::rename(name_.c_str(), target.c_str()) != 0) return errno;
  name_.clear();
  record_.SetWritten();
  return 0;
}

void TemporaryFile::Remove() {
  fd_.Reset(-1);
  if (name_.empty()) return;
  const SignalBlock block;
  ::unlink(name_.c_str());
  name_.clear();
  record_.SetTemporary(name_);
}

}  // namespace dunemill
