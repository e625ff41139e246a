#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dunemill {

// Triangles by a key, the largest first (the lower number on a tie), each
// queued once: a binary heap that knows where each triangle sits, so that a
// new key moves it in place rather than leaving a stale entry behind.
class TriangleQueue {
 public:
  void Reserve(size_t triangles) {
    heap_.reserve(triangles);
    at_.reserve(triangles);
  }
  // Queues t with the key, or moves it there.
  void Set(int32_t t, double key) {
    if (static_cast<size_t>(t) >= at_.size()) at_.resize(static_cast<size_t>(t) + 1, kAbsent);
    int32_t& at = at_[static_cast<size_t>(t)];
    if (at == kAbsent) {
      at = static_cast<int32_t>(heap_.size());
      heap_.push_back({key, t});
      Up(at);
      return;
    }
    const bool higher = Before({key, t}, heap_[static_cast<size_t>(at)]);
    heap_[static_cast<size_t>(at)].key = key;
    higher ? Up(at) : Down(at);
  }
  void Remove(int32_t t) {
    if (static_cast<size_t>(t) >= at_.size() || at_[static_cast<size_t>(t)] == kAbsent) return;
    const int32_t at = at_[static_cast<size_t>(t)];
    at_[static_cast<size_t>(t)] = kAbsent;
    const Node last = heap_.back();
    heap_.pop_back();
    if (at == static_cast<int32_t>(heap_.size())) return;
    Place(at, last);
    Up(at);
    Down(at_[static_cast<size_t>(last.t)]);
  }
  // The first triangle, or -1 when none is queued.
  int32_t Top() const { return heap_.empty() ? -1 : heap_.front().t; }
  void Clear() {
    heap_.clear();
    at_.clear();
  }

 private:
  struct Node {
    double key;
    int32_t t;
  };
  static constexpr int32_t kAbsent = -1;
  static bool Before(const Node& a, const Node& b) {
    return a.key > b.key || (a.key == b.key && a.t < b.t);
  }
  void Place(int32_t at, const Node& node) {
    heap_[static_cast<size_t>(at)] = node;
    at_[static_cast<size_t>(node.t)] = at;
  }
  void Up(int32_t at) {
    const Node node = heap_[static_cast<size_t>(at)];
    while (at > 0) {
      const int32_t parent = (at - 1) / 2;
      if (!Before(node, heap_[static_cast<size_t>(parent)])) break;
      Place(at, heap_[static_cast<size_t>(parent)]);
      at = parent;
    }
    Place(at, node);
  }
  void Down(int32_t at) {
    const Node node = heap_[static_cast<size_t>(at)];
    const auto size = static_cast<int32_t>(heap_.size());
    for (;;) {
      int32_t child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size &&
          Before(heap_[static_cast<size_t>(child + 1)], heap_[static_cast<size_t>(child)])) {
        ++child;
      }
      if (!Before(heap_[static_cast<size_t>(child)], node)) break;
      Place(at, heap_[static_cast<size_t>(child)]);
      at = child;
    }
    Place(at, node);
  }

  std::vector<Node> heap_;
  std::vector<int32_t> at_;  // each triangle's place in heap_, or kAbsent
};

}  // namespace dunemill
