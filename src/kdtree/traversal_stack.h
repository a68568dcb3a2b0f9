#ifndef VESKADO_KDTREE_TRAVERSAL_STACK_H_
#define VESKADO_KDTREE_TRAVERSAL_STACK_H_

#include <cstddef>
#include <vector>

#include "kdtree/kd_node.h"

// An internal node whose near subtree a search is visiting, with the query's signed distance
// from its split plane; the far side is decided from these once the near subtree is done.
struct PendingFarSide {
  const KDNode* node;
  double diff;
};

// Stack of the searches' pending far sides, so that they walk trees of any depth without
// recursion. The first entries live in the object itself: a search through a tree of ordinary
// depth allocates nothing, and only deeper trees spill over onto the heap. Internal to the
// tree's sources.
class TraversalStack {
 public:
  bool Empty() const { return count_ == 0; }

  void Push(const PendingFarSide& entry) {
    if (count_ < kInline) {
      inline_[count_] = entry;
    } else {
      spill_.push_back(entry);
    }
    ++count_;
  }

  PendingFarSide Pop() {
    --count_;
    if (count_ < kInline) {
      return inline_[count_];
    }
    const PendingFarSide entry = spill_.back();
    spill_.pop_back();
    return entry;
  }

 private:
  static constexpr std::size_t kInline = 64;

  PendingFarSide inline_[kInline];
  std::vector<PendingFarSide> spill_;
  std::size_t count_ = 0;
};

#endif  // VESKADO_KDTREE_TRAVERSAL_STACK_H_
