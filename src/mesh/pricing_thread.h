#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "mesh/terrain_mesh.h"

namespace dunemill {

// Works out prism costs on a second thread as the refinement makes
// triangles, so that most are known by the time the budget asks for them. A
// cost depends on the three corners alone, so it comes out the same on
// either thread: the refinement never waits for this one, and works out
// itself whatever is not done yet.
class PricingThread {
 public:
  // `vertices` stay where they are and are written before the triangles
  // that use them are queued; at most `capacity` triangles are queued.
  PricingThread(const PrismCost& cost, const MeshVertex* vertices, size_t capacity);
  ~PricingThread() { Stop(); }
  PricingThread(const PricingThread&) = delete;
  PricingThread& operator=(const PricingThread&) = delete;

  // Queues the triangle of vertices a, b, c; returns its job, or -1 when
  // there is no room.
  int32_t Queue(int32_t a, int32_t b, int32_t c) {
    if (queued_ == capacity_) return -1;
    jobs_[queued_] = {a, b, c};
    std::atomic_ref(prices_[queued_]).store(kNotYet, std::memory_order_relaxed);
    std::atomic_ref(published_).store(queued_ + 1, std::memory_order_release);
    return static_cast<int32_t>(queued_++);
  }
  // A job's cost once the thread has worked it out, else negative.
  int32_t Price(int32_t job) const {
    if (job < 0) return kNotYet;
    return std::atomic_ref(prices_[static_cast<size_t>(job)]).load(std::memory_order_acquire);
  }
  // Takes back a job not done yet, whose triangle changed or was priced.
  void Drop(int32_t job) {
    if (job < 0) return;
    int32_t notYet = kNotYet;
    std::atomic_ref(prices_[static_cast<size_t>(job)])
        .compare_exchange_strong(notYet, kDropped, std::memory_order_relaxed);
  }
  // Ends the thread; the costs it worked out stay.
  void Stop();

 private:
  struct Job {
    int32_t a, b, c;
  };
  static constexpr int32_t kNotYet = -1, kDropped = -2;
  void Run();

  const PrismCost& cost_;
  const MeshVertex* vertices_;
  size_t capacity_;
  // Left unset until queued: only the part in use is ever touched.
  std::unique_ptr<Job[]> jobs_;
  std::unique_ptr<int32_t[]> prices_;
  size_t queued_ = 0;
  size_t published_ = 0;  // shared: the jobs the thread may take
  bool stop_ = false;     // shared
  std::thread thread_;
};

}  // namespace dunemill
