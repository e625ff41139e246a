/*
 * Sends bytes to a descriptor in order: short pieces collect in the buffer, and a piece too large
 * for it goes out only after the buffer is drained. All output ends in WriteAll, whose first error
 * sticks, so each later call of it fails at once.
 */
#include "app/fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <new>

namespace dunemill {

FdStreamBuf::FdStreamBuf(int fd, size_t capacity)
    : fd_(fd), buffer_(capacity > 0 ? new (std::nothrow) char[capacity] : nullptr) {
  // Without memory for the buffer every write goes straight out.
  capacity_ = buffer_ ? capacity : 0;
  if (capacity_ > 0) setp(buffer_.get(), buffer_.get() + capacity_);
}

bool FdStreamBuf::WriteAll(const char* data, size_t size) {
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO takes its place: error_ must not stay 0 after a
      // failure.
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FdStreamBuf::Drain() {
  const auto used = static_cast<size_t>(pptr() - pbase());
  if (used == 0) return error_ == 0;
  // The buffer counts as empty before the write starts, so after a failure its bytes are not sent
  // a second time.
  setp(buffer_.get(), buffer_.get() + capacity_);
  return WriteAll(buffer_.get(), used);
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize size) {
  const auto n = static_cast<size_t>(size);
  if (n < capacity_) return std::streambuf::xsputn(data, size);
  if (!Drain() || !WriteAll(data, n)) return 0;
  return size;
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
  if (capacity_ > 0 && !Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  if (capacity_ == 0) return WriteAll(&c, 1) ? ch : traits_type::eof();
  *pptr() = c;
  pbump(1);
  return ch;
}

int FdStreamBuf::sync() { return capacity_ == 0 || Drain() ? 0 : -1; }

}  // namespace dunemill
