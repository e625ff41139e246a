#include "app/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/fd_stream.h"
#include "common/error.h"

namespace dunemill {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// `name` inside `folder`, which is "" for the current folder.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, std::string what,
                       const std::vector<std::string>& inputs)
    : path_(path), what_(std::move(what)), target_(path), record_(path_, what_),
      temporary_(record_), stream_(nullptr) {
  struct stat old {};
  const bool exists = Resolve(old);
  if (exists && S_ISREG(old.st_mode)) CheckMayReplace(old, inputs);
  if (!exists) {
    OpenNewFile();
  } else if (!S_ISREG(old.st_mode)) {
    OpenDirectly();
  } else if (!OpenReplacement(old)) {
    OpenCopy();
  }
  const int fd = method_ == Method::kDirect ? direct_.get() : temporary_.fd();
  buf_ = std::make_unique<FdStreamBuf>(fd, size_t{1} << 16);
  stream_.rdbuf(buf_.get());
}

OutputFile::~OutputFile() = default;

bool OutputFile::Resolve(struct stat& old) {
  RefuseLinksOthersPlanted();
  if (::stat(path_.c_str(), &old) != 0) {
    if (errno != ENOENT) throw Error(path_, Failed("write", errno));
    // A new name, or a dangling link to one: the file it names is made.
    target_ = EndOfLinks();
    return false;
  }
  if (S_ISDIR(old.st_mode)) throw Error(path_, "cannot write the " + what_ + ": is a directory");
  if (S_ISREG(old.st_mode)) {
    char* real = ::realpath(path_.c_str(), nullptr);
    if (real == nullptr) throw Error(path_, Failed("write", errno));
    target_ = real;
    std::free(real);
    targetDevice_ = old.st_dev;
    targetInode_ = old.st_ino;
  }
  return true;
}

void OutputFile::RefuseLinksOthersPlanted() const {
  // The path is walked as the kernel walks it, name by name, each link
  // replaced by what it holds; anything the walk cannot get past is left
  // for Resolve to report.
  std::vector<std::string> names;  // still to walk, the next one last
  const auto push = [&names](const std::string& path) {
    for (size_t end = path.size(); end != std::string::npos && end > 0;) {
      const size_t slash = path.rfind('/', end - 1);
      const size_t begin = slash == std::string::npos ? 0 : slash + 1;
      names.push_back(path.substr(begin, end - begin));
      end = slash;
    }
  };
  push(path_);
  std::string walked = path_.starts_with('/') ? "/" : "";  // real folders only
  for (int links = 0; !names.empty();) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name.empty() || name == ".") continue;
    const std::string here = Join(walked, name);
    struct stat info {};
    if (::lstat(here.c_str(), &info) != 0) return;
    if (!S_ISLNK(info.st_mode)) {
      walked = here;
      continue;
    }
    struct stat folder {};
    if (::stat(walked.empty() ? "." : walked.c_str(), &folder) != 0) return;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & kShared) == kShared && info.st_uid != ::geteuid() &&
        info.st_uid != folder.st_uid) {
      throw Error(path_, "cannot write the " + what_ + ": the symlink \"" + here +
                             "\" is not followed: it is in a sticky world-writable folder, and "
                             "its owner is neither this user nor the folder's owner; nothing was "
                             "written");
    }
    std::string link(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(here.c_str(), link.data(), link.size());
    if (n <= 0 || ++links > 40) return;
    link.resize(static_cast<size_t>(n));
    if (link.front() == '/') walked.assign(1, '/');
    push(link);
  }
}

std::string OutputFile::EndOfLinks() const {
  std::string current = path_;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      throw Error(path_, Failed("write", errno));
    }
    // The whole path led nowhere a moment ago, so this name has been made
    // since, by some other program.
    if (!S_ISLNK(info.st_mode)) {
      throw Error(path_, "cannot write the " + what_ + ": another program made \"" + current +
                             "\" while the " + what_ + "'s path was being followed; nothing was "
                             "written");
    }
    std::string link(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) throw Error(path_, Failed("write", errno));
    link.resize(static_cast<size_t>(n));
    current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
  }
  throw Error(path_, Failed("write", ELOOP));
}

void OutputFile::CheckMayReplace(const struct stat& old,
                                 const std::vector<std::string>& inputs) const {
  for (const std::string& input : inputs) {
    struct stat info {};
    if (::stat(input.c_str(), &info) == 0 && info.st_dev == old.st_dev &&
        info.st_ino == old.st_ino) {
      throw Error(path_, "cannot write the " + what_ + ": it is the input file " + input +
                             " (the same file); nothing was written");
    }
  }
  // A file the user may not write stays as it is, as it would for a plain open.
  if (::access(path_.c_str(), W_OK) != 0) throw Error(path_, Failed("write", errno));
}

void OutputFile::OpenNewFile() {
  const std::string folder = FolderOf(target_);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      throw Error(path_, "cannot create the " + what_ + ": the folder \"" + folder +
                             "\" does not exist");
    }
    throw Error(path_, Failed("create", errno));
  }
  if (!S_ISDIR(info.st_mode)) throw Error(path_, Failed("create", ENOTDIR));
  folderDevice_ = info.st_dev;
  folderInode_ = info.st_ino;
  newName_ = NameOf(target_);
  if (const int error = temporary_.Make(folder)) throw Error(path_, Failed("create", error));
  if (::fchmod(temporary_.fd(), 0666 & ~CurrentUmask()) != 0) {
    throw Error(path_, Failed("set the permissions of", errno));
  }
  method_ = Method::kRename;
}

void OutputFile::OpenDirectly() {
  // A device or a FIFO: there is nothing to replace.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw Error(path_, Failed("open", errno));
  direct_.Reset(fd);
  method_ = Method::kDirect;
}

bool OutputFile::OpenReplacement(const struct stat& old) {
  if (temporary_.Make(FolderOf(target_)) != 0) return false;
  // The new file keeps everything only when it can take the old one's owner
  // and group and no other name shares the old file.
  if (old.st_nlink != 1 || ::fchown(temporary_.fd(), old.st_uid, old.st_gid) != 0 ||
      ::fchmod(temporary_.fd(), old.st_mode & 07777) != 0) {
    return false;
  }
  method_ = Method::kRename;
  return true;
}

void OutputFile::OpenCopy() {
  method_ = Method::kCopy;
  if (temporary_.made()) return;
  // OpenReplacement made none beside the map: find out why.
  const int error = temporary_.Make(FolderOf(target_));
  if (error == 0) return;
  if (error != EACCES && error != EPERM) throw Error(path_, Failed("create", error));
  // The folder takes no new file: make the map elsewhere and copy it in.
  const char* tmp = std::getenv("TMPDIR");
  const bool fromEnvironment = tmp != nullptr && *tmp != '\0';
  const std::string fallback = fromEnvironment ? tmp : "/tmp";
  if (const int fallbackError = temporary_.Make(fallback)) {
    throw Error(path_, "cannot create the " + what_ + "'s temporary file: its folder takes no "
                       "new file (" + std::strerror(error) + "), nor does the fallback folder " +
                       (fromEnvironment ? "$TMPDIR \"" + fallback + "\"" : "/tmp") + " (" +
                       std::strerror(fallbackError) + "); nothing was written");
  }
}

void OutputFile::RefuseSameFileAs(const OutputFile& other) const {
  if (method_ == Method::kDirect || other.method_ == Method::kDirect) return;
  const bool same = targetInode_ != 0
                        ? targetDevice_ == other.targetDevice_ && targetInode_ == other.targetInode_
                        : other.targetInode_ == 0 && folderDevice_ == other.folderDevice_ &&
                              folderInode_ == other.folderInode_ && newName_ == other.newName_;
  if (same) {
    throw Error(path_, "cannot write the " + what_ + ": it is the " + other.what_ + " " +
                           other.path_ + " (the same file); nothing was written");
  }
}

void OutputFile::Finish() {
  stream_.flush();
  if (!stream_ || buf_->error() != 0) throw Error(path_, Failed("write", buf_->error()));
  if (const int error = method_ == Method::kDirect ? direct_.Close() : temporary_.Close()) {
    throw Error(path_, Failed("write", error));
  }
}

void OutputFile::Place() {
  if (method_ == Method::kDirect) {
    const SignalBlock block;
    record_.SetWritten();
    return;
  }
  if (method_ == Method::kRename && RenameIntoPlace()) return;
  CopyIntoTarget();
}

void OutputFile::Commit() {
  Finish();
  Prepare();
  Place();
}

bool OutputFile::RenameIntoPlace() {
  const int error = temporary_.RenameTo(target_);
  if (error == 0) return true;
  // A folder that refuses the rename (sticky, say) still lets an existing
  // file be written in place.
  if (targetInode_ == 0 || (error != EACCES && error != EPERM && error != EBUSY)) {
    throw Error(path_, Failed("replace", error));
  }
  return false;
}

void OutputFile::Prepare() {
  if (method_ == Method::kCopy) OpenTargetForCopy();
}

void OutputFile::OpenTargetForCopy() {
  copyTarget_.Reset(::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (copyTarget_.get() < 0) throw Error(path_, Failed("replace", errno));
  // Another run copying into the same file waits here until this one is
  // done, and this one for it: the file ends as the whole of one run's map.
  // The lock goes with the descriptor.
  while (::flock(copyTarget_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw Error(path_, Failed("lock", errno));
  }
  struct stat info {};
  if (::fstat(copyTarget_.get(), &info) != 0 || info.st_dev != targetDevice_ ||
      info.st_ino != targetInode_) {
    throw Error(path_, "cannot replace the " + what_ + ": another program replaced it while it "
                       "was being written; nothing was changed");
  }
}

void OutputFile::CopyIntoTarget() {
  const Descriptor in(::open(temporary_.name().c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw Error(path_, Failed("write", errno));
  // Opened by Prepare, unless a refused rename led here.
  if (copyTarget_.get() < 0) OpenTargetForCopy();
  const int out = copyTarget_.get();
  struct stat bytes {};
  if (::fstat(in.get(), &bytes) != 0) throw Error(path_, Failed("write", errno));
  ReserveRoom(out, bytes.st_size);
  // A copy stopped halfway would leave neither map, so signals wait for it.
  const SignalBlock block;
  off_t copied = 0;
  const auto stopped = [&](int error) {
    return Error(path_, Failed("write", error) +
                            (copied > 0 ? "; the " + what_ + " is now incomplete: the copy into "
                                          "it stopped partway"
                                        : ""));
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw stopped(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw stopped(n < 0 ? errno : EIO);
      done += n;
      copied += n;
    }
  }
  if (::ftruncate(out, copied) != 0) throw stopped(errno);
  temporary_.Remove();
  record_.SetWritten();
  copyTarget_.Reset(-1);
}

void OutputFile::ReserveRoom(int fd, off_t size) const {
  // Reserved with the size kept, so that the old file reads as it did until
  // the copy starts: posix_fallocate would lengthen it, or where the file
  // system cannot reserve, write into it. There the copy goes ahead, and a
  // disk that fills up meanwhile is reported as leaving the file incomplete.
  if (size == 0) return;
  while (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
    if (errno == EOPNOTSUPP || errno == ENOSYS) return;
    if (errno != EINTR) throw Error(path_, Failed("write", errno));
  }
}

void CommitTogether(std::initializer_list<OutputFile*> files) {
  for (OutputFile* file : files) {
    if (file != nullptr) file->Finish();
  }
  for (OutputFile* file : files) {
    if (file != nullptr) file->Prepare();
  }
  // A signal waits until every file is in place, so that it never falls
  // between the map going in place and its picture.
  const SignalBlock block;
  std::string placed;  // what the error says is new, once a file is in place
  for (OutputFile* file : files) {
    if (file == nullptr) continue;
    try {
      file->Place();
    } catch (const Error& e) {
      if (placed.empty()) throw;
      const std::string problem = std::string(e.what()).substr(e.where().size() + 2);
      throw Error(e.where(), problem + placed);
    }
    placed += "; the " + file->what() + " " + file->path() + " is new and complete";
  }
}

std::string OutputFile::Failed(const std::string& doing, int error) const {
  return "cannot " + doing + " the " + what_ + ": " +
         (error != 0 ? std::strerror(error) : "the write failed");
}

}  // namespace dunemill
