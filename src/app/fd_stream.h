#pragma once

#include <memory>
#include <streambuf>

namespace dunemill {

// A stream buffer over a file descriptor that it does not own. Small writes
// gather in a buffer of `capacity` bytes (0: none); writes at least that large
// go straight to the descriptor. The first failed write's errno is kept, so
// the reason survives whatever system calls follow.
class FdStreamBuf : public std::streambuf {
 public:
  FdStreamBuf(int fd, size_t capacity);

  // errno of the first failed write, or 0 when every write succeeded.
  int error() const { return error_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  // Writes all `size` bytes; false (and error_ set) when a write fails.
  bool WriteAll(const char* data, size_t size);
  bool Drain();

  int fd_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  int error_ = 0;
};

}  // namespace dunemill
