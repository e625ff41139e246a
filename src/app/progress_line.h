#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "mesh/stopping_rule.h"

namespace dunemill {

// The fit's progress on a terminal: once the fit has run half a second, a
// line such as "dunemill: fit: 61% (2,480 of about 4,060 prisms)" is drawn,
// and redrawn in place (carriage return) as it changes; Erase blanks it and
// leaves the cursor at the start of the line.
//
// The share is that of the brush budget the terrain has used, or of the side
// budget when that is used faster: the prisms the fit will end with are about
// the brush budget, or as many as the sides' budget holds at the sides a
// prism has cost so far, whichever is fewer. A maxerror: met sooner ends the
// fit short of 100%.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  ProgressLine(std::ostream& err, Clock::time_point start, Now now = Clock::now);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line for `done` of `budget`, once half a second has passed and
  // at most every tenth of a second after.
  void Update(BrushCount done, BrushCount budget);
  // Blanks the line if it was drawn; nothing otherwise.
  void Erase();

  // The text of the line (no carriage return).
  static std::string Text(BrushCount done, BrushCount budget);

  static constexpr Clock::duration kDelay = std::chrono::milliseconds(500);
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

 private:
  std::ostream& err_;
  Clock::time_point start_;
  Now now_;
  Clock::time_point drawn_{};
  std::string shown_;  // the text on the terminal now; empty when none
};

// 1234567 as "1,234,567".
std::string WithThousands(int64_t value);

}  // namespace dunemill
