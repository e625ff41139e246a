#include "mesh/pricing_thread.h"

#include <system_error>

namespace dunemill {

PricingThread::PricingThread(const PrismCost& cost, const MeshVertex* vertices, size_t capacity)
    : cost_(cost), vertices_(vertices), capacity_(capacity), jobs_(new Job[capacity]),
      prices_(new int32_t[capacity]) {
  // Without a second thread (none to be had, or one processor only, which
  // it would take turns with) nothing is queued.
  if (std::thread::hardware_concurrency() == 1) {
    capacity_ = 0;
    return;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    capacity_ = 0;
  }
}

void PricingThread::Stop() {
  if (!thread_.joinable()) return;
  std::atomic_ref(stop_).store(true, std::memory_order_relaxed);
  thread_.join();
}

void PricingThread::Run() {
  try {
    for (size_t next = 0; !std::atomic_ref(stop_).load(std::memory_order_relaxed);) {
      const size_t end = std::atomic_ref(published_).load(std::memory_order_acquire);
      if (next == end) std::this_thread::yield();
      for (; next < end && !std::atomic_ref(stop_).load(std::memory_order_relaxed); ++next) {
        if (std::atomic_ref(prices_[next]).load(std::memory_order_relaxed) == kDropped) continue;
        const Job& job = jobs_[next];
        const int32_t price = cost_(vertices_[job.a], vertices_[job.b], vertices_[job.c]);
        std::atomic_ref(prices_[next]).store(price, std::memory_order_release);
      }
    }
  } catch (...) {
    // Such as memory running out: the refinement works out the costs left
    // itself, and meets the failure there, where it is reported.
  }
}

}  // namespace dunemill
