// Holds the usage text, the manual page and the README's configuration table
// to the loader's own list of keys, and renders the manual page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "app/run_program.h"
#include "config/config_loader.h"
#include "test_support.h"

namespace dunemill {
namespace {

using testing::ReadFile;
using testing::TempDir;

using KeySet = std::set<std::string>;

bool LooksLikeKey(const std::string& word) {
  if (word.size() < 2 || word.back() != ':') return false;
  for (size_t i = 0; i + 1 < word.size(); ++i) {
    if (word[i] < 'a' || word[i] > 'z') return false;
  }
  return true;
}

std::string RunOption(const std::string& option) {
  std::ostringstream out, err;
  EXPECT_EQ(RunProgram({"dunemill", option}, out, err), 0);
  return out.str();
}

// The keys the usage text lists: indented lines whose first word is a key.
KeySet HelpKeys(const std::string& help) {
  KeySet keys;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) != 0) continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (LooksLikeKey(first)) keys.insert(first);
  }
  return keys;
}

// The keys the manual page describes: tagged paragraphs ".TP" then ".B key:".
KeySet ManPageKeys(const std::string& page) {
  KeySet keys;
  const std::string tag = ".TP\n.B ";
  for (size_t pos = page.find(tag); pos != std::string::npos; pos = page.find(tag, pos + 1)) {
    const size_t start = pos + tag.size();
    const std::string word = page.substr(start, page.find('\n', start) - start);
    if (LooksLikeKey(word)) keys.insert(word);
  }
  return keys;
}

// The keys of the README's configuration table: rows "| `key:` | ...".
KeySet ReadmeKeys(const std::string& readme) {
  KeySet keys;
  std::istringstream lines(readme);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    const size_t end = line.find('`', 3);
    if (end == std::string::npos) continue;
    const std::string word = line.substr(3, end - 3);
    if (LooksLikeKey(word)) keys.insert(word);
  }
  return keys;
}

const std::string kManPage = std::string(DUNEMILL_SOURCE) + "/doc/dunemill.1";

TEST(Docs, HelpManualPageAndReadmeDescribeEveryKeyOfTheLoader) {
  const KeySet loader(kKeyNames.begin(), kKeyNames.end());
  ASSERT_EQ(loader.size(), kKeyCount);
  const struct {
    const char* document;
    KeySet keys;
  } documents[] = {
      {"--help", HelpKeys(RunOption("--help"))},
      {"doc/dunemill.1", ManPageKeys(ReadFile(kManPage))},
      {"README.md configuration table",
       ReadmeKeys(ReadFile(std::string(DUNEMILL_SOURCE) + "/README.md"))},
  };
  for (const auto& d : documents) {
    SCOPED_TRACE(d.document);
    EXPECT_EQ(d.keys, loader);
  }
}

TEST(Docs, ManualPageRendersWithoutWarningsAndNamesEveryKeyOfTheHelp) {
  const std::string groff = DUNEMILL_GROFF;
  if (groff.empty() || groff.find("NOTFOUND") != std::string::npos) {
    GTEST_SKIP() << "groff not found: install the Debian package groff-base";
  }
  TempDir dir;
  // -ww: every warning; -P-cbou: plain text, no escape sequences or overstrikes.
  const std::string command = "'" + groff + "' -man -Tutf8 -ww -P-cbou '" + kManPage + "' >'" +
                              dir / "page" + "' 2>'" + dir / "warnings" + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "warnings"), "");

  const std::string page = ReadFile(dir / "page");
  const std::string help = RunOption("--help");
  const KeySet keys = HelpKeys(help);
  EXPECT_FALSE(keys.empty());
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_NE(page.find(key), std::string::npos);
  }
  for (const char* section : {"SYNOPSIS", "EXIT STATUS", "FILES", "WARNINGS", "EXAMPLES"}) {
    SCOPED_TRACE(section);
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos);
  }
  // The page names the project's page as the program does: the last line of --version.
  std::string version = RunOption("--version");
  version.pop_back();
  EXPECT_NE(page.find(version.substr(version.rfind('\n') + 1)), std::string::npos);
}

// The package's changelog starts with the entry of the version the program
// reports, so a version change comes with its changelog entry.
TEST(Docs, ChangelogStartsWithTheProgramsVersion) {
  const std::string version = RunOption("--version");
  const std::string number = version.substr(9, version.find('\n') - 9);  // after "dunemill "
  const std::string changelog = ReadFile(std::string(DUNEMILL_SOURCE) + "/doc/changelog");
  EXPECT_EQ(changelog.substr(0, changelog.find('\n')),
            "dunemill (" + number + ") unstable; urgency=medium");
}

}  // namespace
}  // namespace dunemill
