// The built program against hostile file system layouts: for each case the
// files before, the command, the files after, the exit status and standard
// error. Whatever a case does not name as changed must be exactly as it was,
// down to owner, mode and link count, and no file may be left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "as_nobody.h"
#include "test_support.h"

// Runs the built program in temporary folders and compares what it leaves on disk with what each
// case expects. A table-driven test turns each row into a configuration, an image and extra files,
// takes a snapshot of the folder, runs a shell command and compares a second snapshot with the
// first one after applying the changes the row allows. The later tests spawn the program directly,
// because they need its process id to signal it at a chosen moment or to run two at once. Logs go
// to a second temporary folder so that they don't show up in the snapshots.
extern char** environ;

namespace dunemill {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::kAsNobody;
using testing::kNobody;
using testing::kNogroup;

// One entry of a folder tree as the checks compare it.
struct Entry {
  char type;             // 'f' file, 'd' folder, 'l' link, 'p' FIFO
  // Stays empty for folders and FIFOs, which are compared by the other fields alone.
  std::string contents;  // a file's bytes, a link's target
  uid_t uid;
  gid_t gid;
  mode_t mode;
  // Holds 0 for a folder, whose real count can change when subfolders come and go; for other
  // entries it is the count from lstat, so a lost or extra hard link makes two entries differ.
  nlink_t links;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// Walks the tree below the root and records each entry under its path relative to the root. The
// root itself gets no entry. The lstat call describes a symlink itself and not its target, so a
// link replaced by a regular file shows up as a changed type.
Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky bits
    // and drops the file type, which goes into the type field. An entry starts as 'f' and is
    // corrected by the tests below.
    Entry entry{'f', "", info.st_uid, info.st_gid, info.st_mode & 07777, info.st_nlink};
    if (S_ISDIR(info.st_mode)) entry.type = 'd', entry.links = 0;
    if (S_ISLNK(info.st_mode)) entry.type = 'l', entry.contents = fs::read_symlink(path).string();
    // A FIFO's contents are not read, because opening one for reading would wait for a writer.
    if (S_ISFIFO(info.st_mode)) entry.type = 'p';
    if (S_ISREG(info.st_mode)) entry.contents = ReadFile(path);
    // A folder is entered only if owner, group and others all have search permission: a 0700
    // folder gives 0700 & 0111 = 0100 and is listed without its contents. The call has to come
    // before the loop's increment, which is the step that would descend.
    if (S_ISDIR(info.st_mode) && (info.st_mode & 0111) != 0111) it.disable_recursion_pending();
    tree[it->path().lexically_relative(root).string()] = entry;
  }
  return tree;
}

std::string ConfigText(const std::string& mapfile, int side = 2, bool texts = true,
                       const std::string& preview = "") {
  const std::string n = std::to_string(side);
  // The table test looks for "pixelwidth:" followed by 40 in this text to choose the image size,
  // so the key and its value must stay on adjoining lines.
  return "rawfile:\nex.raw\nmapfile:\n" + mapfile + "\npixelwidth:\n" + n + "\npixelheight:\n" +
         n + "\nxmultiplier:\n64\nymultiplier:\n64\n" +
         (texts ? "ground:\nGROUND\nwall:\nWALL\nhint:\nHINT\n" : "") +
         (preview.empty() ? "" : "preview:\n" + preview + "\n") + "end:\n";
}

// The whole map expected from the 2 x 2 image: two prisms and a hint box, the 3 brushes that the
// program's summary counts. It is compared byte for byte.
const std::string kMap = std::string(testing::kMapOpening) + testing::kUpperPrism +
                         testing::kLowerPrism + testing::kHintBox + "}\n";
// A marker for a row's expected bytes and not a map itself. Where a row gives it, the table test
// checks just the start and the end of the written map.
const std::string kAnyMap = "(any complete map)";

struct Outcome {
  int status;  // as a shell reports it: 128 + the signal for a killed program
  std::string err;
};

// A small file system for a run: "tmpfs" (which reserves room) or "ext2"
// (which cannot: a loop device on an image file), of `kb` KiB.
struct Disk {
  // A null type means that the run has no file system of its own; RunShell and the table test both
  // branch on it.
  const char* type = nullptr;  // none
  int kb = 0;
};

// The commands that mount `disk` at `at`, with its image (if any) in `scratch`.
std::string MountCommand(const Disk& disk, const fs::path& scratch, const fs::path& at) {
  // The k suffix is read as KiB by both mount and truncate, so a kb of 8 becomes "8k", or 8192
  // bytes.
  const std::string size = std::to_string(disk.kb) + "k";
  if (std::string(disk.type) == "tmpfs") {
    return "mount -t tmpfs -o size=" + size + " tmpfs '" + at.string() + "'";
  }
  // The image file goes into the scratch folder and not into the folder under test, where it would
  // count as a file left behind. Here -F is needed because mkfs would otherwise object to a target
  // that is not a block device.
  const std::string image = (scratch / "disk.img").string();
  return "truncate -s " + size + " '" + image + "' && mkfs.ext2 -q -F '" + image +
         "' && mount -o loop '" + image + "' '" + at.string() + "'";
}

// Why `disk` cannot be mounted for a run; empty when it can.
std::string WhyNoDisk(const Disk& disk) {
  // Tries a real mount instead of judging by the user id alone, since root inside a container may
  // still be refused. The probe runs in its own mount namespace, so nothing stays mounted when its
  // shell ends.
  if (::geteuid() != 0) return "needs root to mount a small file system";
  if (std::string why = testing::Missing("unshare"); !why.empty()) return why;
  const TempDir dir;
  testing::WriteFile(dir / "script", MountCommand(disk, dir.path(), dir.path()));
  const std::string mount = "unshare --mount sh '" + (dir / "script") + "' >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) {
    return std::string("cannot mount ") + disk.type + " in a mount namespace";
  }
  return "";
}

// Runs `command` through sh in `dir`, DUNEMILL standing for the program.
// With a `disk`, the run has a mount namespace of its own in which the
// folder "small" is that file system, gone with the run.
Outcome RunShell(const TempDir& dir, std::string command, const Disk& disk = {}) {
  const std::string program = DUNEMILL_EXE;
  // Replaces the 8 letters of DUNEMILL with the quoted path of the program until none are left.
  // The search starts again at the beginning each time, so the path itself must not contain that
  // word.
  for (size_t at; (at = command.find("DUNEMILL")) != std::string::npos;) {
    command.replace(at, 8, "'" + program + "'");
  }
  const TempDir logs;
  // The braces make one redirection cover the whole command, including the parts after a semicolon
  // or an ampersand. The fixed umask makes the modes of new files independent of the caller's, and
  // an "exit $s" inside the braces sets the status of the run.
  std::string script = "cd '" + dir.path().string() + "' && umask 022 && { " + command +
                       "; } 2>'" + (logs / "err") + "'";
  if (disk.type != nullptr) {
    // The mount comes before the cd and the command, and the folder "small" must already exist by
    // then, so the row's setup creates it. After the run "small" shows its underlying folder
    // again, which is why such rows copy listings and contents to files outside it.
    script = MountCommand(disk, logs.path(), dir / "small") + " && " + script;
    // The script goes into a file because it already holds single quotes around its paths, which
    // would clash with the quotes of another sh -c level.
    WriteFile(logs / "script", script);
    script = "unshare --mount sh '" + (logs / "script") + "'";
  }
  const int raw = std::system(script.c_str());
  // A program killed by a signal under the shell is normally turned into 128 + signal by that
  // shell already; the second branch covers the shell itself being killed.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return {status, ReadFile(logs / "err")};
}

// Rows are filled by position, so a new field belongs at the end with a default value, or every
// row has to change.
struct Row {
  const char* behaviour;
  std::string config;                         // ex.cfg; ex.raw is the 2 x 2 image (or side x side)
  std::function<void(const TempDir&)> setup;  // the other files before the run
  // Has to contain the switch to nobody itself where the row needs one; the asNobody flag below
  // does not add it.
  std::string command;
  int status;
  // Searched for and not matched against the whole text, so a pattern without the closing $
  // accepts further output after it.
  std::string err;                            // a pattern that standard error must match
  std::map<std::string, std::string> after;   // the files that change, with their bytes
  // Decides whether the row is reported as not runnable on a machine where the switch to nobody
  // does not work.
  bool asNobody = false;                      // run as nobody, with files root sets up
  Disk disk = {};  // the file system at "small" during the run, if any (RunShell)
};

// Each row gets a fresh folder, and its expected state is the snapshot from before the run with
// the row's changes applied. That makes an untouched file as much a part of the check as a written
// one: a row with an empty change list demands an identical tree.
TEST(Files, EveryCaseKeepsOrMakesTheRightFiles) {
  const auto none = [](const TempDir&) {};
  const auto oldMap = [](const std::string& name, mode_t mode, uid_t uid, gid_t gid) {
    // The closures returned by these helpers capture by value, because they run from the rows long
    // after the helper's arguments are gone.
    return [=](const TempDir& dir) {
      WriteFile(dir / name, "old map");
      ::chmod((dir / name).c_str(), mode);
      ASSERT_EQ(::chown((dir / name).c_str(), uid, gid), 0);
    };
  };
  const auto folder = [](const std::string& name, mode_t mode) {
    return [=](const TempDir& dir) {
      // The mode is set by a separate chmod because the umask would cut bits from the one given at
      // creation: 0777 under umask 022 would become 0755.
      fs::create_directory(dir / name);
      ::chmod((dir / name).c_str(), mode);
    };
  };
  const auto both = [](std::function<void(const TempDir&)> a, std::function<void(const TempDir&)> b) {
    return [=](const TempDir& dir) { a(dir); b(dir); };
  };
  // 251 letters and the 4 of ".map" make 255 bytes, the usual limit for one file name on Linux. A
  // temporary name made by adding to it would be too long.
  const std::string longName = std::string(251, 'm') + ".map";
  std::string crOnly = ConfigText("old.map");
  // Turns each line feed into a carriage return, leaving a file with no line feed at all.
  for (char& ch : crOnly) ch = ch == '\n' ? '\r' : ch;
  const std::string noTexture = "no texture name: its faces are written without one, but the "
                                "Quake II compiler needs a texture name on every face";
  const auto oldMapBeside = [&](const std::function<void(const TempDir&)>& more) {
    return both(oldMap("old.map", 0644, 0, 0), more);
  };
  // A link that `owner` made in the sticky world-writable folder st (owned by
  // `folderOwner`), to victim.map.
  const auto plantedLink = [&](uid_t owner, uid_t folderOwner) {
    return [=](const TempDir& dir) {
      folder("st", 01777)(dir);
      // A sticky world-writable folder is like /tmp: anyone may add entries to it, but may not
      // remove those of others. The folder's owner is varied because a link whose owner also owns
      // the folder is to be followed.
      ASSERT_EQ(::chown((dir / "st").c_str(), folderOwner, folderOwner), 0);
      WriteFile(dir / "victim.map", "victim");
      // A relative target is resolved from the link's own folder, so the ../ leads from st back to
      // the victim.map beside it.
      fs::create_symlink("../victim.map", dir / "st/evil.map");
      // Here lchown changes the owner of the link itself; chown would follow it and change
      // victim.map, leaving the link with the wrong owner for the case.
      ASSERT_EQ(::lchown((dir / "st/evil.map").c_str(), owner, owner), 0);
    };
  };

  // Where a row writes through a link, its change list names the target, as with made.map and
  // victim.map. The link is then still expected as a link with its old target.
  const std::vector<Row> rows = {
      {"a complete map replaces the old one", ConfigText("old.map"),
       oldMap("old.map", 0640, 0, 0), "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"old.map", kMap}}},
      {"the map may not be the RAW image", ConfigText("ex.raw"), none,
       "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex.raw: cannot write the map: it is the input file ex.raw \\(the same "
       "file\\); nothing was written\n$", {}},
      {"nor the configuration in another spelling", ConfigText("x/.././ex.cfg"),
       [](const TempDir& dir) { fs::create_directory(dir / "x"); }, "DUNEMILL ./ex.cfg >/dev/null",
       1, "^dunemill: error: x/\\.\\./\\./ex\\.cfg: cannot write the map: it is the input file \\./ex\\.cfg ", {}},
      {"nor the configuration through a symlink", ConfigText("link.cfg"),
       [](const TempDir& dir) { fs::create_symlink("ex.cfg", dir / "link.cfg"); },
       "DUNEMILL ex.cfg >/dev/null", 1, "link\\.cfg: cannot write the map: it is the input file ex\\.cfg ", {}},
      {"nor the RAW image through a hard link", ConfigText("hard.raw"),
       [](const TempDir& dir) { fs::create_hard_link(dir / "ex.raw", dir / "hard.raw"); },
       "DUNEMILL ex.cfg >/dev/null", 1, "hard\\.raw: cannot write the map: it is the input file ex\\.raw ", {}},
      {"a dangling symlink gets its file made", ConfigText("link.map"),
       [](const TempDir& dir) { fs::create_symlink("made.map", dir / "link.map"); },
       "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes", {{"made.map", kMap}}},
      {"a symlink loop is refused", ConfigText("one.map"),
       [](const TempDir& dir) {
         // A link may be made before its target exists, so the order of these two lines is free.
         // Once both are there, resolving either name goes round in circles and fails with ELOOP.
         fs::create_symlink("two.map", dir / "one.map");
         fs::create_symlink("one.map", dir / "two.map");
       },
       "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: one\\.map: cannot write the map: Too many levels of symbolic links\n$", {}},
      {"/dev/stdout with standard output closed stays a link", ConfigText("/dev/stdout"), none,
       "DUNEMILL ex.cfg >&-", 1, "dunemill: error: standard output: Bad file descriptor\n$", {}},
      {"a NUL byte in a value", ConfigText("m.map"s + '\0' + "evil.txt"), none,
       "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex\\.cfg:4: mapfile: the value holds a NUL byte\n$", {}},
      {"a FIFO whose reader goes away", ConfigText("fifo.map", 40),
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo((dir / "fifo.map").c_str(), 0644), 0); },
       "timeout 10 head -c 1000 fifo.map >/dev/null & DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: fifo\\.map: cannot write the map: Broken pipe\n$", {}},
      {"a map name of 255 bytes", ConfigText(longName), none, "DUNEMILL ex.cfg >/dev/null", 0,
       "^dunemill: 3 brushes", {{longName, kMap}}},
      {"another user's map keeps owner, group and mode", ConfigText("old.map"),
       oldMap("old.map", 0604, kNobody, kNogroup), "DUNEMILL ex.cfg >/dev/null", 0,
       "^dunemill: 3 brushes", {{"old.map", kMap}}},
      {"a map with another hard link is written in place", ConfigText("old.map"),
       [](const TempDir& dir) {
         WriteFile(dir / "old.map", "old map");
         // Both names now share one file with a link count of 2. Renaming a new file over old.map
         // would leave the old bytes under other.map and a count of 1 for each, so the row expects
         // both names to change.
         fs::create_hard_link(dir / "old.map", dir / "other.map");
       },
       "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"old.map", kMap}, {"other.map", kMap}}},
      {"a map whose owner the runner cannot keep is written in place", ConfigText("w/old.map"),
       both(folder("w", 0777), oldMap("w/old.map", 0666, 0, 0)),
       kAsNobody + "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"w/old.map", kMap}}, true},
      {"a writable map in a read-only folder is made in TMPDIR", ConfigText("ro/old.map"),
       both(both(folder("ro", 0755), oldMap("ro/old.map", 0644, kNobody, kNogroup)),
            both(folder("tmp", 0700), [](const TempDir& dir) {
              // Root creates the folder with mode 0700, which shuts nobody out; handing it over
              // lets the run place its temporary file there.
              ASSERT_EQ(::chown((dir / "tmp").c_str(), kNobody, kNogroup), 0);
            })),
       "TMPDIR=\"$PWD/tmp\" " + kAsNobody + "DUNEMILL ex.cfg >/dev/null", 0,
       "^dunemill: 3 brushes", {{"ro/old.map", kMap}}, true},
      {"a map in a sticky folder", ConfigText("st/old.map"),
       both(folder("st", 01777), oldMap("st/old.map", 0666, 0, 0)),
       kAsNobody + "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"st/old.map", kMap}}, true},
      {"standard output is full: the map is written, the run fails", ConfigText("old.map"), none,
       "DUNEMILL ex.cfg >/dev/full", 1,
       "^dunemill: 3 brushes.*\ndunemill: 26 of .*\n(dunemill: warning: .*\n)*dunemill: error: standard output: No space left on device\n$",
       {{"old.map", kMap}}},
      {"standard output is closed", ConfigText("old.map"), none, "DUNEMILL ex.cfg >&-", 1,
       "\ndunemill: error: standard output: Bad file descriptor\n$", {{"old.map", kMap}}},
      {"--help into a full standard output", ConfigText("old.map"), none,
       "DUNEMILL --help >/dev/full", 1,
       "^dunemill: error: standard output: No space left on device\n$", {}},
      {"a folder that may not be searched", ConfigText("locked/x.map"), folder("locked", 0700),
       kAsNobody + "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: locked/x\\.map: cannot write the map: Permission denied\n$", {}, true},
      {"a new map in a folder that takes no new file", ConfigText("ro/new.map"),
       folder("ro", 0755), kAsNobody + "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ro/new\\.map: cannot create the map: Permission denied\n$", {}, true},
      {"a path through a regular file", ConfigText("ex.raw/x.map"), none,
       "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex\\.raw/x\\.map: cannot write the map: Not a directory\n$", {}},
      {"a leading byte-order mark", "\xEF\xBB\xBF" + ConfigText("old.map"), none,
       "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes", {{"old.map", kMap}}},
      {"CR line ends", crOnly, none, "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"old.map", kMap}}},
      {"a picture that is the map by another name", ConfigText("old.map", 2, true, "./old.map"),
       oldMapBeside(none), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: \\./old\\.map: cannot write the preview: it is the map old\\.map \\(the "
       "same file\\); nothing was written\n$", {}},
      {"a picture that is the new map by another name", ConfigText("new.map", 2, true, "./new.map"),
       none, "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: \\./new\\.map: cannot write the preview: it is the map new\\.map \\(the "
       "same file\\); nothing was written\n$", {}},
      {"a picture that is a folder", ConfigText("old.map", 2, true, "sub"),
       oldMapBeside(folder("sub", 0755)), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: sub: cannot write the preview: is a directory\n$", {}},
      {"a picture in a missing folder", ConfigText("old.map", 2, true, "nowhere/ex.png"),
       oldMapBeside(none), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: nowhere/ex\\.png: cannot create the preview: the folder \"nowhere\" does "
       "not exist\n$", {}},
      {"a picture that is the configuration", ConfigText("old.map", 2, true, "ex.cfg"),
       oldMapBeside(none), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex\\.cfg: cannot write the preview: it is the input file ex\\.cfg ", {}},
      {"a picture that is the RAW image", ConfigText("old.map", 2, true, "ex.raw"),
       oldMapBeside(none), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex\\.raw: cannot write the preview: it is the input file ex\\.raw ", {}},
      {"a picture that is the heightmap image",
       "image:\nex.pgm\nmapfile:\nold.map\nxmultiplier:\n64\nymultiplier:\n64\n"
       "preview:\nex.pgm\nend:\n",
       oldMapBeside(
           [](const TempDir& dir) { WriteFile(dir / "ex.pgm", "P5\n2 2\n255\n\x03\x04\x01\x02"); }),
       "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ex\\.pgm: cannot write the preview: it is the input file ex\\.pgm ", {}},
      {"a picture into a full device", ConfigText("old.map", 2, true, "/dev/full"),
       oldMapBeside(none), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: /dev/full: cannot write the preview: No space left on device\n$", {}},
      {"a picture on a full disk", ConfigText("old.map", 2, true, "small/ex.png"),
       oldMapBeside(folder("small", 0755)),
       "head -c 8192 /dev/zero >small/fill 2>/dev/null; DUNEMILL ex.cfg >/dev/null; s=$?; "
       "ls -A small >small.list; exit $s",
       1, "^dunemill: error: small/ex\\.png: cannot write the preview: No space left on device\n$",
       {{"small.list", "fill\n"}}, false, {"tmpfs", 8}},
      {"a picture in a folder that takes no new file",
       ConfigText("w/old.map", 2, true, "ro/ex.png"),
       both(both(folder("w", 0777), oldMap("w/old.map", 0666, kNobody, kNogroup)),
            folder("ro", 0755)),
       kAsNobody + "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ro/ex\\.png: cannot create the preview: Permission denied\n$", {}, true},
      {"another user's link in a shared folder is not followed", ConfigText("st/evil.map"),
       plantedLink(kNobody, 0), "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: st/evil\\.map: cannot write the map: the symlink \"st/evil\\.map\" is "
       "not followed: it is in a sticky world-writable folder, and its owner is neither this user "
       "nor the folder's owner; nothing was written\n$", {}},
      {"the shared folder owner's link there is followed", ConfigText("st/evil.map"),
       plantedLink(kNobody, kNobody), "DUNEMILL ex.cfg >/dev/null", 0, "^dunemill: 3 brushes",
       {{"victim.map", kMap}}},
      {"a full disk under a map written in place leaves the map as it was",
       ConfigText("small/old.map", 40), folder("small", 0755),
       "printf 'old map' >small/old.map && ln small/old.map small/other.map && "
       "DUNEMILL ex.cfg >/dev/null; s=$?; cat small/old.map >kept.map; ls -A small >small.list; "
       "exit $s",
       1, "^dunemill: error: small/old\\.map: cannot write the map: No space left on device\n$",
       {{"kept.map", "old map"}, {"small.list", "old.map\nother.map\n"}}, false, {"tmpfs", 1600}},
      {"a full disk that reserves no room says the map written in place is incomplete",
       ConfigText("small/old.map", 40), folder("small", 0755),
       "printf 'old map' >small/old.map && ln small/old.map small/other.map && "
       "DUNEMILL ex.cfg >/dev/null; s=$?; ls -A small >small.list; exit $s",
       1, "^dunemill: error: small/old\\.map: cannot write the map: No space left on device; the "
       "map is now incomplete: the copy into it stopped partway\n$",
       {{"small.list", "lost+found\nold.map\nother.map\n"}}, false, {"ext2", 2048}},
      {"a failed fallback to TMPDIR says so", ConfigText("ro/old.map"),
       both(folder("ro", 0755), oldMap("ro/old.map", 0644, kNobody, kNogroup)),
       "TMPDIR=\"$PWD/none\" " + kAsNobody + "DUNEMILL ex.cfg >/dev/null", 1,
       "^dunemill: error: ro/old\\.map: cannot create the map's temporary file: its folder takes "
       "no new file \\(Permission denied\\), nor does the fallback folder \\$TMPDIR "
       "\"[^\"]*/none\" \\(No such file or directory\\); nothing was written\n$", {}, true},
      {"empty texture texts", ConfigText("old.map", 2, false), none, "DUNEMILL ex.cfg >/dev/null",
       0,
       "^dunemill: 3 brushes.*\ndunemill: 26 of .*\ndunemill: warning: ground: " + noTexture +
           "\ndunemill: warning: wall: " + noTexture + "\ndunemill: warning: hint: " + noTexture +
           "\n$",
       {{"old.map", kAnyMap}}},
  };
  // Worked out once, since the answer is the same for all the rows.
  const std::string whyNotAsNobody = testing::WhyNotAsNobody();
  std::map<std::string, std::string> whyNoDisk;  // by type
  for (const Row& row : rows) {
    SCOPED_TRACE(row.behaviour);
    if (row.asNobody && !whyNotAsNobody.empty()) {
      testing::ReportCannotRun(row.behaviour, whyNotAsNobody);
      continue;
    }
    if (row.disk.type != nullptr) {
      // The mount is probed once for each type, with the size from the first runnable row of that
      // type, and the answer is kept, an empty string meaning that it works.
      if (!whyNoDisk.contains(row.disk.type)) whyNoDisk[row.disk.type] = WhyNoDisk(row.disk);
      if (const std::string& why = whyNoDisk[row.disk.type]; !why.empty()) {
        testing::ReportCannotRun(row.behaviour, why);
        continue;
      }
    }
    TempDir dir;
    // Sets the mode to 0755, so that a run as nobody can reach and read the files but cannot
    // create any in this folder. Rows that need a writable place make a subfolder for it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    WriteFile(dir / "ex.cfg", row.config);
    // The image holds one byte per pixel, so its length has to agree with the configuration: 4
    // bytes for side 2 and 40 * 40 = 1600 bytes for side 40.
    const int side = row.config.find("pixelwidth:\n40") != std::string::npos ? 40 : 2;
    WriteFile(dir / "ex.raw", side == 2 ? "\x03\x04\x01\x02" : std::string(1600, '\x09'));
    row.setup(dir);
    // Taken after the setup and before the run, so that owners, modes and link counts chosen by
    // the setup become part of what is expected.
    Tree expected = Snapshot(dir.path());
    // This link lies outside the test folder, where the snapshots can't see it, so it is compared
    // separately. Replacing it instead of writing through it would damage the whole machine.
    const bool devStdoutWasLink = fs::is_symlink("/dev/stdout");

    const Outcome run = RunShell(dir, row.command, row.disk);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(std::regex_search(run.err, std::regex(row.err))) << run.err;

    Tree actual = Snapshot(dir.path());
    // Applies the row's changes to the expected tree. For a file that was there before, just the
    // bytes are replaced, so its owner, group, mode and link count are still compared with the old
    // ones.
    for (const auto& [name, bytes] : row.after) {
      if (bytes == kAnyMap) {
        // Asking rfind to look no further than position 0 makes it a test for the prefix.
        EXPECT_EQ(actual[name].contents.rfind(testing::kMapOpening, 0), 0u);
        EXPECT_TRUE(actual[name].contents.ends_with("}\n"));
        // The contents have been checked as far as they are fixed, so the actual bytes are taken
        // over to let the comparison below pass on them.
        expected[name].contents = actual[name].contents;
      } else {
        expected[name].contents = bytes;
      }
      // For a new name the assignment above has already created an entry, but its type is zero and
      // not 'f', so the branch is taken for it. Owner, mode and link count then come from the
      // actual file. If the run made no such file, the entry read from the actual tree is empty
      // and the bytes fail to match.
      if (!expected.contains(name) || expected[name].type != 'f') {
        expected[name] = actual[name];  // a new file: its bytes are checked, not its owner
        expected[name].contents = bytes == kAnyMap ? actual[name].contents : bytes;
      }
    }
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [name, entry] : expected) {
      SCOPED_TRACE(name);
      // Has to come before the lookup in the next line, since indexing a map with a missing name
      // would insert an empty entry and hide that the file is gone.
      ASSERT_TRUE(actual.contains(name));
      EXPECT_EQ(actual[name], entry) << "type " << actual[name].type << " uid " << actual[name].uid
                                     << " mode " << std::oct << actual[name].mode;
    }
    // The loop before finds missing and changed entries; this one names the extra ones, such as a
    // temporary file left behind.
    for (const auto& [name, entry] : actual) EXPECT_TRUE(expected.contains(name)) << name;
    EXPECT_EQ(fs::is_symlink("/dev/stdout"), devStdoutWasLink);
  }
}

TEST(Files, OutOfMemoryNamesTheFileBeingRead) {
#ifdef DUNEMILL_SANITIZED
  GTEST_SKIP() << "the sanitizers end the program on a failed allocation instead of throwing "
                  "std::bad_alloc, and need more address space than the limit leaves";
#endif
  TempDir dir;
  // A 50 MB value line in 40 MB of address space: the read fails, which is
  // not the end of the file.
  WriteFile(dir / "ex.cfg", "rawfile:\nex.raw\nground:\n" + std::string(50'000'000, 'g') +
                                "\nmapfile:\nold.map\nend:\n");
  WriteFile(dir / "old.map", "old map");
  const Tree before = Snapshot(dir.path());
  // The limit counts in KiB: 40000 KiB is 40,960,000 bytes, less than the 50,000,000 of the value.
  // It is set inside the shell of this run, so the test process keeps its own limits.
  const Outcome run = RunShell(dir, "ulimit -v 40000 && DUNEMILL ex.cfg >/dev/null");
  EXPECT_EQ(run.status, 1);
  // The long value is the fourth line, after "rawfile:", "ex.raw" and "ground:".
  EXPECT_EQ(run.err, "dunemill: error: ex.cfg:4: out of memory\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Starts the program in `dir` with default signal handling, standard output
// to /dev/null and standard error to the file `err` (or the descriptor
// `errFd`); returns its process id.
pid_t Start(const TempDir& dir, const std::string& config, const std::string& err,
            int errFd = -1) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child carries out these actions in the order they are added, so the change of folder comes
  // first and relative names after it refer to the test folder.
  posix_spawn_file_actions_addchdir_np(&files, dir.path().c_str());
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errFd >= 0) {
    // The copy made by dup2 stays open across exec even if the original descriptor is marked
    // close-on-exec, so the program gets the pipe as its standard error and nothing else of it.
    posix_spawn_file_actions_adddup2(&files, errFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Ignored signals and the signal mask are inherited across exec. Under a runner that ignores or
  // blocks SIGHUP, for example, the program would start out the same way, so both are reset here.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const std::string program = DUNEMILL_EXE;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()), nullptr};
  pid_t pid = -1;
  // On failure posix_spawn returns the error number instead of setting errno, so 0 is the value to
  // expect. The program inherits the environment of the test process.
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &files, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// As a shell reports it.
int StatusOf(pid_t pid) {
  // Waits until the process ends and reaps it, so it may be called once for a process id, and
  // after the last use of that id.
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Names a texture for ground, wall and hint, so that no warnings mix with the messages that the
// signal tests compare exactly. Callers edit the text by searching for "ex.raw" and "end:", which
// must stay in it.
std::string Config(int side, const std::string& mapfile) {
  return "rawfile:\nex.raw\nmapfile:\n" + mapfile + "\npixelwidth:\n" + std::to_string(side) +
         "\npixelheight:\n" + std::to_string(side) +
         "\nxmultiplier:\n64\nymultiplier:\n64\nground:\nG\nwall:\nW\nhint:\nH\nend:\n";
}

// The map is a FIFO whose reader stops reading: the program is signalled
// while its write waits.
TEST(Files, ASignalDuringAWriteEndsTheRunByThatSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const TempDir logs;
    WriteFile(dir / "ex.cfg", Config(40, "fifo.map"));
    WriteFile(dir / "ex.raw", std::string(1600, '\x09'));
    ASSERT_EQ(::mkfifo((dir / "fifo.map").c_str(), 0644), 0);
    const Tree before = Snapshot(dir.path());
    // Opened before the program starts, so that its own open for writing finds a reader. Without
    // O_NONBLOCK this call would wait for a writer that does not exist yet.
    const int reader = ::open((dir / "fifo.map").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = Start(dir, "ex.cfg", logs / "err");
    // Read the first bytes, then no more: the map (290 KB) fills the pipe.
    pollfd ready{reader, POLLIN, 0};
    // Data in the FIFO proves that the program has started to write the map. The limit of 10
    // seconds turns a program that hangs earlier into a failed test.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    char bytes[100];
    ASSERT_GT(::read(reader, bytes, sizeof bytes), 0);
    ::kill(pid, signal);
    // The reader stays open until the program has ended. Closing it earlier would make the waiting
    // write fail with a broken pipe, and the run would end for that reason instead of the signal.
    EXPECT_EQ(StatusOf(pid), 128 + signal);
    ::close(reader);
    EXPECT_EQ(ReadFile(logs / "err"), "dunemill: error: fifo.map: interrupted\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A regular map: signalled as soon as its temporary file appears, the run
// removes it and leaves the old map. A run that finishes first must have
// written the whole map; try until one is caught.
TEST(Files, ASignalRemovesTheTemporaryFileAndKeepsTheOldMap) {
  TempDir dir;
  const TempDir logs;
  WriteFile(dir / "ex.cfg", Config(127, "old.map"));
  WriteFile(dir / "ex.raw", std::string(127 * 127, '\x09'));
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    // Restored for each attempt, since a run that beat its signal has replaced it. This comes
    // before the watch is set, so that this write does not count as the event waited for.
    WriteFile(dir / "old.map", "old map");
    const Tree before = Snapshot(dir.path());
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // The watch reports the first new name in the folder. The program's standard error goes to the
    // logs folder and therefore causes no event here.
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const pid_t pid = Start(dir, "ex.cfg", logs / "err");
    // The buffer is aligned for the records the kernel writes into it, though the test needs just
    // the fact that one arrived and does not look inside.
    alignas(inotify_event) char events[4096];
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    ASSERT_GT(::read(watch, events, sizeof events), 0);
    ::kill(pid, SIGTERM);
    const int status = StatusOf(pid);
    ::close(watch);
    const std::string map = ReadFile(dir / "old.map");
    const std::string err = ReadFile(logs / "err");
    // Too late: the run finished, or the signal came once the new map was
    // in place, which the message then says.
    const bool placed = err.ends_with("interrupted after old.map was written in full\n");
    // The signal lost the race, which is no error: the map must then be complete, and the loop
    // tries again. With a status of 0 the signal had no effect on the outcome; otherwise the
    // message and the status must agree.
    if (status == 0 || placed) {
      EXPECT_TRUE(map.ends_with("}\n")) << map.size();
      if (placed) {
        EXPECT_EQ(status, 128 + SIGTERM);
      }
      continue;
    }
    caught = true;
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(err, "dunemill: error: old.map: interrupted\n");
    // Equal snapshots mean that the temporary file is gone and that old.map has its old bytes,
    // owner and mode.
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
  // Guards against a test that passes without having tested anything: if all 20 attempts finish
  // too early, it fails.
  EXPECT_TRUE(caught) << "every run finished before its signal";
}

// Signalled while it waits for its heightmap (a FIFO that a writer holds
// open without writing), before any file is open, the run still says why it
// ended.
TEST(Files, ASignalBeforeAnyFileIsOpenIsReported) {
  TempDir dir;
  const TempDir logs;
  std::string config = Config(2, "old.map");
  // The 6 is the length of "ex.raw", whose first occurrence is the value of the rawfile key.
  config.replace(config.find("ex.raw"), 6, "fifo.raw");
  WriteFile(dir / "ex.cfg", config);
  WriteFile(dir / "old.map", "old map");
  ASSERT_EQ(::mkfifo((dir / "fifo.raw").c_str(), 0644), 0);
  const Tree before = Snapshot(dir.path());
  const pid_t pid = Start(dir, "ex.cfg", logs / "err");
  // A writer can open the FIFO without waiting once the program reads it.
  int writer = -1;
  for (int tries = 0; tries < 1000 && writer < 0; ++tries) {
    // Opening a FIFO for writing without waiting fails as long as nobody has it open for reading,
    // so success shows that the program has reached its heightmap. The loop allows 1000 tries of
    // 10 ms, about 10 seconds.
    writer = ::open((dir / "fifo.raw").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) ::usleep(10000);
  }
  ASSERT_GE(writer, 0) << "the program never opened its heightmap";
  ::kill(pid, SIGTERM);
  // The writer is closed after this wait, because closing it first would give the program an end
  // of file and let it go on.
  EXPECT_EQ(StatusOf(pid), 128 + SIGTERM);
  ::close(writer);
  EXPECT_EQ(ReadFile(logs / "err"), "dunemill: error: interrupted\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Whether `signal` still waits to be taken by process `pid`.
bool Pending(pid_t pid, int signal) {
  // The kernel lists pending signals here as hexadecimal masks. The process must not have been
  // reaped yet, or its entry is gone.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  // ShdPnd holds signals sent to the process as a whole, which is where kill puts them, and SigPnd
  // those sent to one thread.
  for (const char* field : {"\nShdPnd:", "\nSigPnd:"}) {
    const size_t at = status.find(field);
    if (at == std::string::npos) continue;
    // Each field string is 8 characters long with its line feed, so this skips to the value, and
    // stoull passes over the tab before the digits.
    const unsigned long long mask = std::stoull(status.substr(at + 8), nullptr, 16);
    // Signal n is bit n - 1: SIGTERM is 15, so its mask is 0x4000.
    if ((mask >> (signal - 1) & 1) != 0) return true;
  }
  return false;
}

// Signalled once the map and its picture are in place, while its summary
// waits for room in a full pipe on standard error, the run says that both
// are new.
TEST(Files, ASignalAfterTheFilesAreInPlaceSaysTheyAreWritten) {
  TempDir dir;
  std::string config = Config(2, "old.map");
  // Puts the preview key and its value in front of the closing "end:" line.
  config.replace(config.find("end:"), 4, "preview:\nex.png\nend:");
  WriteFile(dir / "ex.cfg", config);
  WriteFile(dir / "ex.raw", "\x03\x04\x01\x02");
  WriteFile(dir / "old.map", "old map");
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // Non-blocking while the pipe is filled, so that a write into a full pipe returns an error and
  // ends the loop instead of hanging the test.
  ASSERT_EQ(::fcntl(pipe[1], F_SETFL, O_NONBLOCK), 0);
  size_t filler = 0;
  const std::string page(4096, 'x');
  // Whole pages fill the pipe quickly, but the last one may not fit; single bytes then use up
  // whatever room is left. The total is kept to tell the filler from the program's own output
  // later.
  for (const size_t size : {page.size(), size_t{1}}) {
    for (ssize_t n; (n = ::write(pipe[1], page.data(), size)) > 0;) {
      filler += static_cast<size_t>(n);
    }
  }
  // The flag belongs to the open pipe end and is shared by its copies. Left on, it would make the
  // program's write fail at once, and the test needs it to wait.
  ASSERT_EQ(::fcntl(pipe[1], F_SETFL, 0), 0);
  const pid_t pid = Start(dir, "ex.cfg", "", pipe[1]);
  ::close(pipe[1]);
  // The picture's name appearing is taken as the sign that the files are in place. The summary
  // can't get into the full pipe, so the program is still running when the signal is sent.
  for (int tries = 0; tries < 1000 && !fs::exists(dir / "ex.png"); ++tries) ::usleep(10000);
  ::kill(pid, SIGTERM);
  // The pipe is read only once the signal is taken, so that no room appears
  // for the summary's write before. (ThreadSanitizer runs the handler later
  // than it takes the signal, so that part of the summary may come first.)
  for (int tries = 0; tries < 1000 && Pending(pid, SIGTERM); ++tries) ::usleep(10000);
  std::string err;
  char bytes[4096];
  // Reads until all write ends are closed, which happens when the program ends, as the test has
  // closed its own. This has to come before StatusOf: the program's last message needs room in the
  // pipe, and waiting first would leave both sides stuck.
  for (ssize_t n; (n = ::read(pipe[0], bytes, sizeof bytes)) > 0;) {
    err.append(bytes, static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  EXPECT_EQ(StatusOf(pid), 128 + SIGTERM);
  // An assertion and not an expectation, because substr below throws if the position lies past the
  // end.
  ASSERT_GE(err.size(), filler);
  const std::string told =
      "dunemill: error: interrupted after old.map and ex.png were written in full\n";
#ifdef DUNEMILL_SANITIZED
  EXPECT_TRUE(err.ends_with(told)) << err.substr(filler);
#else
  // Comparing all that follows the filler also shows that no part of the summary was written
  // before the message.
  EXPECT_EQ(err.substr(filler), told);
#endif
  const std::string map = ReadFile(dir / "old.map");
  EXPECT_EQ(map.rfind(testing::kMapOpening, 0), 0u) << map;
  EXPECT_TRUE(map.ends_with("}\n"));
  EXPECT_EQ(ReadFile(dir / "ex.png").rfind("\x89PNG", 0), 0u);
  // The four are ex.cfg, ex.raw, old.map and ex.png.
  EXPECT_EQ(Snapshot(dir.path()).size(), 4u) << "a temporary file was left";
}

// Two runs at once onto a map with a second hard link, which both copy into
// it: each pair must leave the whole map of one run, never a mix of the two.
TEST(Files, TwoRunsAtOnceOntoAHardLinkedMapLeaveOneWholeMap) {
  TempDir dir;
  const TempDir logs;
  std::string maps[2];
  // First runs each configuration alone to learn its map. The results serve as the two allowed
  // outcomes for the pairs below, and old.map is removed so that the second run also starts
  // without it.
  for (int run = 0; run < 2; ++run) {
    const std::string name(1, static_cast<char>('a' + run));
    std::string config = Config(127, "old.map");
    config.replace(config.find("ex.raw"), 6, name + ".raw");
    WriteFile(dir / (name + ".cfg"), config);
    // The images are flat with different heights, 9 for run a and 9 + 8 = 17 for run b, so that
    // their maps differ.
    WriteFile(dir / (name + ".raw"), std::string(127 * 127, static_cast<char>(9 + 8 * run)));
    ASSERT_EQ(StatusOf(Start(dir, name + ".cfg", logs / "err")), 0) << ReadFile(logs / "err");
    maps[run] = ReadFile(dir / "old.map");
    fs::remove(dir / "old.map");
  }
  // If both maps were the same, a mix of the two could not be told from a whole one.
  ASSERT_NE(maps[0], maps[1]);
  int mixed = 0;
  for (int pair = 0; pair < 24; ++pair) {
    SCOPED_TRACE(pair);
    WriteFile(dir / "old.map", "old map");
    // The second name makes both runs write into the existing file instead of replacing it, which
    // is where they could get in each other's way.
    fs::create_hard_link(dir / "old.map", dir / "other.map");
    const pid_t a = Start(dir, "a.cfg", logs / "a");
    const pid_t b = Start(dir, "b.cfg", logs / "b");
    EXPECT_EQ(StatusOf(a), 0) << ReadFile(logs / "a");
    EXPECT_EQ(StatusOf(b), 0) << ReadFile(logs / "b");
    const std::string map = ReadFile(dir / "old.map");
    // Adds 1 when the result equals neither map. Either run may be the last to write, so both
    // results are accepted.
    mixed += map != maps[0] && map != maps[1];
    // Still 2 if the file was written in place; a replaced old.map would have a count of 1.
    EXPECT_EQ(fs::hard_link_count(dir / "old.map"), 2u);
    EXPECT_EQ(fs::directory_entry(dir / "old.map").file_size(), map.size());
    // Both names have to go before the next pair, since creating a hard link fails if its name
    // exists.
    fs::remove(dir / "old.map");
    fs::remove(dir / "other.map");
  }
  EXPECT_EQ(mixed, 0) << "of 24 pairs";
  // The four are the configuration and the image of each run, as both map names have been removed
  // by then.
  EXPECT_EQ(Snapshot(dir.path()).size(), 4u) << "a temporary file was left";
}

}  // namespace
}  // namespace dunemill
