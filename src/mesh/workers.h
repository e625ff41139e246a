#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/signal_block.h"

namespace dunemill {

// A few threads kept for one piece of work that comes in rounds: Run splits
// each round's items into one contiguous share per thread (the calling
// thread takes the first) and returns once every share is done. The threads
// start with the handled signals held back, so that those reach the thread
// that handles them. Where no thread can be made, the calling thread does
// the whole round.
class Workers {
 public:
  // The share of item i..j is fn(share, i, j); shares come in order of
  // their items.
  using Share = std::function<void(int share, size_t from, size_t to)>;

  explicit Workers(int threads) {
    const SignalBlock block;
    for (int t = 1; t < threads; ++t) {
      try {
        threads_.emplace_back([this, t] { Loop(t); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Workers() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  int count() const { return static_cast<int>(threads_.size()) + 1; }
  // Items a thread below which a round of small items is not worth waking
  // the threads for.
  static constexpr size_t kLeastShare = 64;

  // Rethrows what a share threw (the first share's first). A round of fewer
  // than `leastShare` items a thread is done on the calling thread alone, as
  // one share: waking the threads takes longer than such a round (of small
  // items; a round of a few large ones asks for a least share of 1).
  void Run(size_t items, const Share& fn, size_t leastShare = kLeastShare) {
    if (items < leastShare * static_cast<size_t>(count())) {
      if (items > 0) fn(0, 0, items);
      return;
    }
    fn_ = &fn;
    items_ = items;
    failures_.assign(static_cast<size_t>(count()), nullptr);
    {
      const std::lock_guard lock(mutex_);
      busy_ = static_cast<int>(threads_.size());
      ++round_;
    }
    start_.notify_all();
    Do(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    for (const std::exception_ptr& failure : failures_) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  void Do(int share) {
    const auto shares = static_cast<size_t>(count());
    const size_t from = items_ * static_cast<size_t>(share) / shares;
    const size_t to = items_ * static_cast<size_t>(share + 1) / shares;
    try {
      if (from < to) (*fn_)(share, from, to);
    } catch (...) {
      failures_[static_cast<size_t>(share)] = std::current_exception();
    }
  }

  void Loop(int share) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      Do(share);
      {
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
      }
    }
  }

  const Share* fn_ = nullptr;
  size_t items_ = 0;
  std::vector<std::exception_ptr> failures_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  uint64_t round_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  std::vector<std::jthread> threads_;  // declared last: joined first
};

}  // namespace dunemill
