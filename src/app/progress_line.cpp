/*
 * Draws a long fit's progress as one terminal line that is overwritten in place. Update decides by
 * the clock whether a redraw is due and has Text work out the share. The length of shown_ tells
 * both the redraw and Erase how many blanks cover the old line, so it must match what is on the
 * terminal.
 */
#include "app/progress_line.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace dunemill {

std::string WithThousands(int64_t value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(value);
  // Dropping the sign from the text, not negating the value, also holds for the lowest int64_t.
  if (negative) digits.erase(0, 1);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // In 1234567 commas go before i = 1 (6 digits left) and i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return negative ? "-" + text : text;
}

ProgressLine::ProgressLine(std::ostream& err, Clock::time_point start, Now now)
    : err_(err), start_(start), now_(std::move(now)) {}

ProgressLine::~ProgressLine() { Erase(); }

std::string ProgressLine::Text(BrushCount done, BrushCount budget) {
  // The prisms to come: the brush budget, or fewer where the sides run out
  // first at the sides a prism has cost so far.
  int64_t about = std::max<int64_t>(budget.brushes, 1);
  if (done.brushes > 0 && done.sides > 0 && budget.sides > 0) {
    // With 100 prisms of 800 sides done and budgets of 1000 brushes and 4000 sides, this gives
    // 4000 / 800 * 100 = 500 prisms, so the share is 20%, not 10%.
    const double bySides = static_cast<double>(budget.sides) / static_cast<double>(done.sides) *
                           static_cast<double>(done.brushes);
    if (bySides < static_cast<double>(about)) {
      about = std::max<int64_t>(static_cast<int64_t>(bySides), 1);
    }
  }
  // The estimate is at least 1 on either path, so the division holds; the clamp covers a fit that
  // has passed its estimate.
  const int64_t share = std::clamp<int64_t>(done.brushes * 100 / about, 0, 100);
  return "dunemill: fit: " + std::to_string(share) + "% (" + WithThousands(done.brushes) +
         " of about " + WithThousands(about) + " prisms)";
}

void ProgressLine::Update(BrushCount done, BrushCount budget) {
  const Clock::time_point now = now_();
  if (now - start_ < kDelay) return;
  if (!shown_.empty() && now - drawn_ < kInterval) return;
  const std::string text = Text(done, budget);
  if (text == shown_) return;
  drawn_ = now;
  // Blanks over what a longer line left.
  const size_t blanks = shown_.size() > text.size() ? shown_.size() - text.size() : 0;
  err_ << '\r' << text << std::string(blanks, ' ');
  err_.flush();
  shown_ = text;
}

void ProgressLine::Erase() {
  if (shown_.empty()) return;
  err_ << '\r' << std::string(shown_.size(), ' ') << '\r';
  err_.flush();
  shown_.clear();
}

}  // namespace dunemill
