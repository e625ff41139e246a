#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dunemill {

// The triangle with the largest error, each error of 0 to 255 height steps
// (heights are bytes), kept as errors change: the triangles sit in buckets
// of a sixteenth of a height step, each a linked list, so that a change
// costs a few stores and only the top bucket is searched.
class WorstError {
 public:
  void Reserve(size_t triangles) { links_.reserve(triangles); }
  // Makes room for triangles 0..count-1; those added are not in.
  void Resize(size_t count) { links_.resize(count); }
  // Puts t in with an error of `steps` height steps, or moves it there.
  void Set(int32_t t, double steps) {
    const auto b = static_cast<int32_t>(steps * kPerStep);
    if (links_[static_cast<size_t>(t)].bucket == b) return;
    Remove(t);
    int32_t& head = heads_[static_cast<size_t>(b)];
    links_[static_cast<size_t>(t)] = {head, kOut, b};
    if (head != kOut) links_[static_cast<size_t>(head)].prev = t;
    head = t;
    if (b > top_) top_ = b;
  }
  void Remove(int32_t t) {
    if (static_cast<size_t>(t) >= links_.size()) return;
    Link& link = links_[static_cast<size_t>(t)];
    if (link.bucket == kOut) return;
    if (link.prev != kOut) {
      links_[static_cast<size_t>(link.prev)].next = link.next;
    } else {
      heads_[static_cast<size_t>(link.bucket)] = link.next;
    }
    if (link.next != kOut) links_[static_cast<size_t>(link.next)].prev = link.prev;
    link.bucket = kOut;
  }
  // The triangle with the largest error, or -1 when none is in; `above(t,
  // u)` tells whether t's error is above u's, which the bucket's members
  // need, as `steps` may round.
  template <class Above>
  int32_t Top(Above&& above) {
    while (top_ > 0 && heads_[static_cast<size_t>(top_)] == kOut) --top_;
    int32_t worst = heads_[static_cast<size_t>(top_)];
    if (worst == kOut) return -1;
    for (int32_t t = links_[static_cast<size_t>(worst)].next; t != kOut;
         t = links_[static_cast<size_t>(t)].next) {
      if (above(t, worst)) worst = t;
    }
    return worst;
  }

 private:
  static constexpr int32_t kPerStep = 16;
  static constexpr int32_t kOut = -1;
  static constexpr size_t kBuckets = 255 * kPerStep + 1;

  std::vector<int32_t> heads_ = std::vector<int32_t>(kBuckets, kOut);
  int32_t top_ = 0;  // no bucket above it holds a triangle
  // Per triangle: its neighbours in its bucket and the bucket, kOut when it
  // is not in.
  struct Link {
    int32_t next = kOut, prev = kOut, bucket = kOut;
  };
  std::vector<Link> links_;
};

}  // namespace dunemill
