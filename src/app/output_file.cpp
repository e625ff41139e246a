#include "app/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/fd_stream.h"
#include "common/error.h"

namespace dunemill {

namespace {

// What the signal handler needs to know of an open output, in fixed storage:
// a handler may neither allocate nor take a lock.
struct Slot {
  volatile sig_atomic_t used;
  char temporary[PATH_MAX];  // "" when the output has no temporary file
  char path[PATH_MAX];       // the name the user gave, for the message
};
Slot gSlots[4];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the handled signals back for its lifetime, so that a slot and the
// file it names change together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

void WriteText(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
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

void CopyText(char* to, size_t room, const std::string& text) {
  const size_t n = std::min(room - 1, text.size());
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Call with the signals blocked.
int TakeSlot(const std::string& path) {
  for (size_t i = 0; i < std::size(gSlots); ++i) {
    Slot& slot = gSlots[i];
    if (slot.used) continue;
    slot.temporary[0] = '\0';
    CopyText(slot.path, sizeof slot.path, path);
    slot.used = 1;
    return static_cast<int>(i);
  }
  return -1;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

OutputFile::Held::~Held() {
  const SignalBlock block;
  if (fd >= 0) ::close(fd);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  if (slot >= 0) gSlots[slot].used = 0;
}

std::string OutputFile::Failed(const std::string& doing, int error) const {
  return "cannot " + doing + " the " + what_ + ": " +
         (error != 0 ? std::strerror(error) : "the write failed");
}

int OutputFile::CreateTemporary(const std::string& folder) {
  // A short fixed name: a map whose own name is as long as the system allows
  // still gets a temporary file beside it.
  std::string name = (folder == "/" ? std::string() : folder) + "/.dunemill-XXXXXX";
  const SignalBlock block;
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  held_.fd = fd;
  held_.temporary = name;
  CopyText(gSlots[held_.slot].temporary, sizeof gSlots[held_.slot].temporary, name);
  return 0;
}

std::string OutputFile::EndOfLinks() const {
  std::string current = path_;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      throw Error(path_, Failed("write", errno));
    }
    if (!S_ISLNK(info.st_mode)) throw Error(path_, Failed("write", EAGAIN));
    std::string link(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) throw Error(path_, Failed("write", errno));
    link.resize(static_cast<size_t>(n));
    current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
  }
  throw Error(path_, Failed("write", ELOOP));
}

OutputFile::OutputFile(const std::string& path, std::string what,
                       const std::vector<std::string>& inputs)
    : path_(path), what_(std::move(what)), target_(path), stream_(nullptr) {
  {
    const SignalBlock block;
    held_.slot = TakeSlot(path_);
  }
  if (held_.slot < 0) throw Error(path_, "cannot write the " + what_ + ": too many open outputs");

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) throw Error(path, Failed("write", errno));
    // A new name, or a dangling link to one: make the file it names.
    target_ = EndOfLinks();
    const std::string folder = FolderOf(target_);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
      if (errno == ENOENT) {
        throw Error(path, "cannot create the " + what_ + ": the folder \"" + folder +
                              "\" does not exist");
      }
      throw Error(path, Failed("create", errno));
    }
    if (!S_ISDIR(folderInfo.st_mode)) throw Error(path, Failed("create", ENOTDIR));
    if (const int error = CreateTemporary(folder)) throw Error(path, Failed("create", error));
    if (::fchmod(held_.fd, 0666 & ~CurrentUmask()) != 0) {
      throw Error(path, Failed("set the permissions of", errno));
    }
    method_ = Method::kRename;
  } else if (S_ISDIR(info.st_mode)) {
    throw Error(path, "cannot write the " + what_ + ": is a directory");
  } else if (!S_ISREG(info.st_mode)) {
    // A device or a FIFO: there is nothing to replace, so write to it directly.
    held_.fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (held_.fd < 0) throw Error(path, Failed("open", errno));
    method_ = Method::kDirect;
  } else {
    for (const std::string& input : inputs) {
      struct stat inputInfo {};
      if (::stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == info.st_dev &&
          inputInfo.st_ino == info.st_ino) {
        throw Error(path, "cannot write the " + what_ + ": it is the input file " + input +
                              " (the same file); nothing was written");
      }
    }
    // A file the user may not write stays as it is, as it would for a plain open.
    if (::access(path.c_str(), W_OK) != 0) throw Error(path, Failed("write", errno));
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) throw Error(path, Failed("write", errno));
    target_ = real;
    std::free(real);
    targetDevice_ = info.st_dev;
    targetInode_ = info.st_ino;

    method_ = Method::kCopy;
    const int error = CreateTemporary(FolderOf(target_));
    if (error == 0) {
      // Renaming keeps everything only when the new file can take the old
      // one's owner and group and no other name shares the old file.
      if (info.st_nlink == 1 && ::fchown(held_.fd, info.st_uid, info.st_gid) == 0 &&
          ::fchmod(held_.fd, info.st_mode & 07777) == 0) {
        method_ = Method::kRename;
      }
    } else if (error == EACCES || error == EPERM) {
      // The folder takes no new file: make the map elsewhere and copy it in.
      const char* tmp = std::getenv("TMPDIR");
      if (CreateTemporary(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") != 0) {
        throw Error(path, Failed("create", error));
      }
    } else {
      throw Error(path, Failed("create", error));
    }
  }
  buf_ = std::make_unique<FdStreamBuf>(held_.fd, size_t{1} << 16);
  stream_.rdbuf(buf_.get());
}

OutputFile::~OutputFile() = default;

void OutputFile::CopyIntoTarget() {
  const FdCloser in{::open(held_.temporary.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw Error(path_, Failed("write", errno));
  const FdCloser out{::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (out.fd < 0) throw Error(path_, Failed("replace", errno));
  struct stat info {};
  if (::fstat(out.fd, &info) != 0 || info.st_dev != targetDevice_ || info.st_ino != targetInode_) {
    throw Error(path_, "cannot replace the " + what_ + ": it was replaced while it was written");
  }
  // A copy stopped halfway would leave neither map, so signals wait for it.
  const SignalBlock block;
  char buffer[1 << 16];
  off_t total = 0;
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Error(path_, Failed("write", errno));
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(out.fd, buffer + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error(path_, Failed("write", n < 0 ? errno : EIO));
      done += n;
    }
    total += got;
  }
  if (::ftruncate(out.fd, total) != 0) throw Error(path_, Failed("write", errno));
  ::unlink(held_.temporary.c_str());
  held_.temporary.clear();
  gSlots[held_.slot].temporary[0] = '\0';
}

void OutputFile::Commit() {
  stream_.flush();
  if (!stream_ || buf_->error() != 0) throw Error(path_, Failed("write", buf_->error()));
  const int fd = std::exchange(held_.fd, -1);
  if (::close(fd) != 0) throw Error(path_, Failed("write", errno));
  if (method_ == Method::kRename) {
    const SignalBlock block;
    if (::rename(held_.temporary.c_str(), target_.c_str()) == 0) {
      held_.temporary.clear();
      gSlots[held_.slot].temporary[0] = '\0';
      return;
    }
    const int error = errno;
    // A folder that refuses the rename (sticky, say) still lets an existing
    // file be written in place.
    if (targetInode_ == 0 || (error != EACCES && error != EPERM && error != EBUSY)) {
      throw Error(path_, Failed("replace", error));
    }
  }
  if (method_ != Method::kDirect) CopyIntoTarget();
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
