#pragma once

// Runs the built program as the unprivileged user nobody, through setpriv, for
// the checks that root would pass by its privileges alone (file permissions,
// process limits). Where that cannot be done the check is skipped, saying
// why; on CI (CI=true), where every check must run, it fails instead.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dunemill::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
inline const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// "<program> is not installed" when it is not on the PATH, else empty.
inline std::string Missing(const std::string& program) {
  const std::string look = "command -v " + program + " >/dev/null 2>&1";
  return std::system(look.c_str()) == 0 ? "" : program + " is not installed";
}

// Why commands cannot be run as nobody here; empty when they can.
inline std::string WhyNotAsNobody() {
  if (::geteuid() != 0) return "needs root to run commands as nobody";
  if (std::string why = Missing("setpriv"); !why.empty()) return why;
  if (::getpwuid(kNobody) == nullptr) return "there is no user nobody (65534)";
  return "";
}

inline bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// For a check that cannot run here: a failure on CI, else a note. Returns
// false, for the caller to leave the check out.
inline bool ReportCannotRun(const std::string& check, const std::string& why) {
  if (OnCi()) {
    ADD_FAILURE() << check << ": " << why;
  } else {
    std::cout << "skipped \"" << check << "\": " << why << "\n";
  }
  return false;
}

}  // namespace dunemill::testing

// In a test body: skips the test when `why` is not empty, saying why; fails
// it instead on CI.
#define DUNEMILL_SKIP_IF(why)                                         \
  if (const std::string reason = (why); !reason.empty()) {            \
    if (::dunemill::testing::OnCi()) FAIL() << reason;                \
    GTEST_SKIP() << reason;                                           \
  }

// In a test body: the prefix that runs a command without root's privileges
// (none for another user, setpriv to nobody for root) goes to `prefix`;
// where there is none, the test is skipped, or fails on CI.
#define DUNEMILL_UNPRIVILEGED_PREFIX(prefix)                          \
  std::string prefix;                                                 \
  if (::geteuid() == 0) {                                             \
    DUNEMILL_SKIP_IF(::dunemill::testing::WhyNotAsNobody());          \
    prefix = ::dunemill::testing::kAsNobody;                          \
  }
