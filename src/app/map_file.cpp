/*
 * Opens the map's destination and gives the caller a stream onto it. The constructor chooses
 * between a device or pipe and a temporary file; from then on an empty temporary_ means there is
 * nothing to rename or remove. Commit has to come after the last write, and the destructor clears
 * up what it did not finish.
 */
#include "app/map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <vector>

#include "common/error.h"

namespace dunemill {

// An unbuffered stream buffer over a file descriptor; the map writer does
// its own buffering and hands over large blocks.
class MapFile::FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::streamsize done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size - done));
      if (n < 0 && errno == EINTR) continue;
      // The short count returned makes the ostream set its bad bit, which Commit then finds.
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  int fd_;
};

namespace {

std::string Reason(const char* doing) { return std::string(doing) + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The umask can be read only by setting it, so it is put back at once. No other thread should
// create files in between, as they would miss the mask.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

MapFile::MapFile(const std::string& path)
    : path_(path), target_(path), buf_(nullptr), stream_(nullptr) {
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) throw Error(path, "cannot write the map: is a directory");

  if (exists && !S_ISREG(info.st_mode)) {
    // A device or a pipe: there is nothing to replace, so write to it directly.
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw Error(path, Reason("cannot open the map"));
  } else {
    mode_t mode = 0666 & ~CurrentUmask();
    if (exists) {
      // A map the user may not write stays as it is, as it would for a plain open.
      if (::access(path.c_str(), W_OK) != 0) throw Error(path, Reason("cannot write the map"));
      // Replace the file a link points to, not the link.
      if (char* real = ::realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
      }
      mode = info.st_mode & 07777;
    }
    const std::string folder = FolderOf(target_);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
      throw Error(path, "cannot create the map: the folder \"" + folder + "\" does not exist");
    }
    // mkstemp fills in the six X's in place, so it needs a writable array ending in a NUL.
    // Starting from target_ keeps both files in one folder, as rename cannot cross file systems.
    std::vector<char> pattern(target_.begin(), target_.end());
    const std::string suffix = ".tmp-XXXXXX";
    pattern.insert(pattern.end(), suffix.begin(), suffix.end());
    pattern.push_back('\0');
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw Error(path, Reason("cannot create the map"));
    temporary_ = pattern.data();
    if (::fchmod(fd_, mode) != 0) {
      // The reason is built first because close and unlink may change errno. The cleanup is done
      // by hand because a constructor that throws does not run its own destructor.
      const std::string reason = Reason("cannot set the map's permissions");
      ::close(fd_);
      ::unlink(temporary_.c_str());
      throw Error(path, reason);
    }
  }
  buf_ = std::make_unique<FdBuf>(fd_);
  // A stream built on a null buffer starts with its bad bit set; rdbuf also clears that.
  stream_.rdbuf(buf_.get());
}

MapFile::~MapFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void MapFile::Commit() {
  stream_.flush();
  if (!stream_) throw Error(path_, "cannot write the map");
  // fd_ is given up before the close, so the destructor does not close the descriptor again, even
  // when close fails.
  const int fd = fd_;
  fd_ = -1;
  // close may be the first call to report a failed write, so the rename waits for its result.
  if (::close(fd) != 0) throw Error(path_, Reason("cannot write the map"));
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Error(path_, Reason("cannot replace the map"));
  }
  temporary_.clear();
}

}  // namespace dunemill
