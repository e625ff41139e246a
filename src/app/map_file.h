#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace dunemill {

// The destination of the map. A regular file (or a new one) is written to a
// temporary file in the same folder, which Commit renames over the old file,
// keeping its permission bits; until then the old map is untouched, and a
// MapFile destroyed without Commit removes its temporary file. A device or
// FIFO (/dev/null, /dev/full, a pipe) is written directly.
class MapFile {
 public:
  // Throws Error (at `path`) when the map cannot be created there.
  explicit MapFile(const std::string& path);
  ~MapFile();
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;

  std::ostream& stream() { return stream_; }

  // Closes the file and puts it in place; throws Error on failure.
  void Commit();

 private:
  class FdBuf;

  std::string path_;       // the map as the user named it, for messages
  std::string target_;     // the file a committed map replaces
  std::string temporary_;  // empty when writing the target directly
  int fd_ = -1;
  std::unique_ptr<FdBuf> buf_;
  std::ostream stream_;
};

}  // namespace dunemill
