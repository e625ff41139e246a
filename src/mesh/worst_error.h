#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dunemill {

// The triangle with the largest error, each error of 0 to 255 height steps
// (heights are bytes), kept as errors change: the triangles sit in buckets
// of a sixteenth of a height step, so that only the top bucket is searched.
// A bucket is a list of entries that a move leaves behind rather than
// unlinks (an entry counts while its triangle is still in that bucket), so a
// change costs two stores and an entry added at the end of one array; the
// entries left behind go when the search passes them.
class WorstError {
 public:
  void Reserve(size_t triangles) {
    bucket_.reserve(triangles);
    entries_.reserve(4 * triangles);
  }
  // Makes room for errors up to `steps` height steps (255 without it).
  void Cover(double steps) {
    const auto buckets = static_cast<size_t>(steps * kPerStep) + 1;
    if (buckets > heads_.size()) heads_.resize(buckets, kOut);
  }
  // Makes room for triangles 0..count-1; those added are not in.
  void Resize(size_t count) { bucket_.resize(count, kOut); }
  // Puts t in with an error of `steps` height steps, or moves it there.
  void Set(int32_t t, double steps) {
    const auto b = static_cast<int32_t>(steps * kPerStep);
    int32_t& bucket = bucket_[static_cast<size_t>(t)];
    if (bucket == b) return;
    bucket = b;
    int32_t& head = heads_[static_cast<size_t>(b)];
    entries_.push_back({t, head});
    head = static_cast<int32_t>(entries_.size() - 1);
    if (b > top_) top_ = b;
  }
  void Remove(int32_t t) {
    if (static_cast<size_t>(t) < bucket_.size()) bucket_[static_cast<size_t>(t)] = kOut;
  }
  // The triangle with the largest error, or -1 when none is in; `above(t,
  // u)` tells whether t's error is above u's, which the bucket's members
  // need, as `steps` may round.
  template <class Above>
  int32_t Top(Above&& above) {
    for (; top_ >= 0; --top_) {
      int32_t worst = -1;
      int32_t* link = &heads_[static_cast<size_t>(top_)];
      while (*link != kOut) {
        Entry& e = entries_[static_cast<size_t>(*link)];
        if (!Holds(top_, e.t)) {
          *link = e.next;
          continue;
        }
        if (worst < 0 || above(e.t, worst)) worst = e.t;
        link = &e.next;
      }
      if (worst >= 0) return worst;
    }
    top_ = 0;
    return -1;
  }

 private:
  static constexpr int32_t kPerStep = 16;
  static constexpr int32_t kOut = -1;
  static constexpr size_t kBuckets = 255 * kPerStep + 1;

  struct Entry {
    int32_t t;
    int32_t next;  // the next entry of the bucket, or kOut
  };
  bool Holds(int32_t b, int32_t t) const {
    return static_cast<size_t>(t) < bucket_.size() && bucket_[static_cast<size_t>(t)] == b;
  }

  std::vector<int32_t> heads_ = std::vector<int32_t>(kBuckets, kOut);
  int32_t top_ = 0;  // no bucket above it holds a triangle
  std::vector<int32_t> bucket_;  // each triangle's, or kOut when it is not in
  std::vector<Entry> entries_;
};

}  // namespace dunemill
