/*
 * Exercises OutputFile on the real file system. A file is opened for a final path, filled through
 * stream() and takes its place at Commit(); destroyed before that, it must leave the old content
 * as it was. Several tests therefore compare both the content and the number of folder entries,
 * because a leftover working file would show only in the count. Refusals arrive as Error, and
 * their exact text is part of what is checked.
 */
#include "app/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "common/error.h"
#include "mapout/map_writer.h"
#include "test_support.h"

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Counts one level only, symlinks and subfolders included; a default-built iterator marks the end.
size_t EntriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::string ErrorOpening(const std::string& path) {
  try {
    // Only the constructor can throw here; if it succeeds, the file is dropped uncommitted.
    OutputFile file(path, "map");
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(OutputFile, ReplacesTheOldMapOnlyOnCommit) {
  TempDir dir;
  const std::string map = dir / "hills.map";
  WriteFile(map, "old map");
  ::chmod(map.c_str(), 0640);
  {
    OutputFile file(map, "map");
    file.stream() << "new map";
    // Without the flush, the next check could pass merely because the new text was still in the
    // stream's buffer.
    file.stream().flush();
    EXPECT_EQ(ReadFile(map), "old map");
    file.Commit();
  }
  EXPECT_EQ(ReadFile(map), "new map");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so this shows the old
  // map's mode being carried over.
  EXPECT_EQ(fs::status(map).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(OutputFile, AnUncommittedMapLeavesNothingBehind) {
  TempDir dir;
  const std::string map = dir / "hills.map";
  WriteFile(map, "old map");
  {
    OutputFile file(map, "map");
    file.stream() << "half a map";
  }
  EXPECT_EQ(ReadFile(map), "old map");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  {
    OutputFile file(dir / "new.map", "map");
  }
  EXPECT_FALSE(fs::exists(dir / "new.map"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(OutputFile, ANewMapGetsTheUsualPermissions) {
  TempDir dir;
  // The umask belongs to the whole process, so it is fixed for a known result and put back after
  // the commit.
  const mode_t old = ::umask(022);
  {
    OutputFile file(dir / "fresh.map", "map");
    file.Commit();
  }
  ::umask(old);
  // 0666 less the umask 022 gives 0644.
  EXPECT_EQ(fs::status(dir / "fresh.map").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST(OutputFile, ReplacesTheFileALinkPointsTo) {
  TempDir dir;
  WriteFile(dir / "real.map", "old");
  // The target is relative, so it must be resolved from the link's folder, not from the working
  // directory.
  fs::create_symlink("real.map", dir / "link.map");
  {
    OutputFile file(dir / "link.map", "map");
    file.stream() << "new";
    file.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.map"));
  EXPECT_EQ(ReadFile(dir / "real.map"), "new");
}

TEST(OutputFile, TakesAMapManyBuffersLong) {
  TempDir dir;
  const TerrainSettings settings = testing::PlainSettings(2, 2);
  const auto writeLines = [](MapWriter& map) {
    map.BeginMap();
    // i moves through a different coordinate of each point, so every face line is distinct and a
    // lost, repeated or swapped block changes the text.
    for (int i = 0; i < 60000; ++i) map.WriteFace({i, 1, 2}, {3, i, 5}, {6, 7, i}, "S 0 0 0 1 1");
    map.EndMap();
  };
  std::ostringstream expected;
  {
    MapWriter map(expected, "expected", settings);
    writeLines(map);
  }
  // Guards the test's purpose: 60000 faces must come to over 2 MB, or few buffers would be filled.
  ASSERT_GT(expected.str().size(), 2'000'000u);
  OutputFile file(dir / "big.map", "map");
  {
    MapWriter map(file.stream(), dir / "big.map", settings);
    writeLines(map);
  }
  file.Commit();
  EXPECT_EQ(ReadFile(dir / "big.map"), expected.str());
}

TEST(OutputFile, RefusesPlacesItCannotWrite) {
  TempDir dir;
  fs::create_directory(dir / "maps");
  EXPECT_EQ(ErrorOpening(dir / "maps"), dir / "maps" + ": cannot write the map: is a directory");
  EXPECT_EQ(ErrorOpening(dir / "nowhere/hills.map"),
            dir / "nowhere/hills.map" + ": cannot create the map: the folder \"" +
                dir / "nowhere" + "\" does not exist");
  WriteFile(dir / "file", "");
  // Here the parent exists but is a plain file, so the system's own error text is expected, not
  // the missing-folder message.
  EXPECT_EQ(ErrorOpening(dir / "file/hills.map"),
            dir / "file/hills.map" + ": cannot write the map: Not a directory");
}

// Another program makes the map between the look-up that finds no file
// there and the walk along the links to the name to make: nothing is
// written, and the message says what happened. Tried until it is caught.
TEST(OutputFile, AMapMadeByAnotherProgramMeanwhileIsLeftAlone) {
  // hardware_concurrency() may return 0 when the count is unknown, which skips the test too.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the race needs two processors";
  TempDir dir;
  const std::string map = dir / "race.map";
  std::atomic<bool> stop{false};
  // stop is read only between rounds, so each file made is unlinked before the thread ends and the
  // folder finishes empty.
  std::thread other([&] {
    while (!stop.load()) {
      ::close(::open(map.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ::unlink(map.c_str());
    }
  });
  const std::string made = map + ": cannot write the map: another program made \"" + map +
                           "\" while the map's path was being followed; nothing was written";
  std::set<std::string> errors;  // also those of the other races: a file gone meanwhile
  int attempts = 0;
  for (; attempts < 200000 && !errors.contains(made); ++attempts) {
    try {
      OutputFile file(map, "map");
    } catch (const Error& e) {
      errors.insert(e.what());
    }
  }
  // The thread must be joined before it is destroyed, or the program terminates; joining also
  // settles the folder for the count below.
  stop.store(true);
  other.join();
  EXPECT_TRUE(errors.contains(made)) << "not caught in " << attempts << " attempts; errors: "
                                     << ::testing::PrintToString(errors);
  EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

// The picture's rename fails once the map is in place (a folder was made at
// its name meanwhile): the error says that the map is new.
TEST(OutputFile, APictureThatCannotGoInPlaceAfterTheMapSaysTheMapIsNew) {
  TempDir dir;
  const std::string map = dir / "hills.map";
  const std::string picture = dir / "hills.png";
  WriteFile(map, "old map");
  {
    OutputFile mapFile(map, "map");
    OutputFile pictureFile(picture, "preview");
    mapFile.stream() << "new map";
    pictureFile.stream() << "new picture";
    // The folder appears only after both files are open, as opening a path that is already a
    // folder is refused at once.
    fs::create_directory(picture);
    try {
      CommitTogether({&mapFile, &pictureFile});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), picture + ": cannot replace the preview: Is a directory; "
                                                 "the map " + map + " is new and complete");
    }
  }
  EXPECT_EQ(ReadFile(map), "new map");
  // The two entries are the map and the folder in the picture's place; the picture's own working
  // file is gone.
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(OutputFile, WritesDevicesDirectly) {
  {
    OutputFile file("/dev/null", "map");
    file.stream() << "anything";
    file.Commit();
  }
  // Linux's /dev/full refuses each write for lack of space. The insertion itself is not expected
  // to throw, so the failure has to surface at Commit().
  OutputFile full("/dev/full", "map");
  full.stream() << std::string(100000, 'x');
  EXPECT_THROW(full.Commit(), Error);
}

}  // namespace
}  // namespace dunemill
