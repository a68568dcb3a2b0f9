#ifndef VESKADO_KDTREE_TRAVERSAL_STACK_H_
#define VESKADO_KDTREE_TRAVERSAL_STACK_H_

#include <cstddef>
#include <stdexcept>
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

// Depth-first walk of the subtree below `node` for a query at `point`, nearest side first and
// without recursion, since a tree can be as deep as it has units: the loop walks down the near
// children, stacking each internal node it passes, and hands each leaf it reaches to
// `search_leaf`. After a leaf it takes nodes off the stack until one whose far side must be
// visited, as `visit_far(diff)` says from the query's signed distance to the split plane. So a
// far side is judged only when its near subtree is complete, against the store as it then
// stands. A difference that does not compare (NaN) goes right.
template <typename SearchLeaf, typename VisitFar>
void TraverseNearestFirst(const KDNode* node, const double* point, SearchLeaf&& search_leaf,
                          VisitFar&& visit_far) {
  TraversalStack pending;
  while (true) {
    if (node == nullptr) {
      throw std::runtime_error("(TraverseNodesForNeighbours) nullptr");
    }
    if (!node->terminal) {
      const double diff = point[node->split_dim] - node->split_value;
      pending.Push({node, diff});
      node = diff <= 0.0 ? node->left.get() : node->right.get();
      continue;
    }
    search_leaf(node);
    while (true) {
      if (pending.Empty()) {
        return;
      }
      const PendingFarSide side = pending.Pop();
      if (visit_far(side.diff)) {
        node = side.diff <= 0.0 ? side.node->right.get() : side.node->left.get();
        break;
      }
    }
  }
}

#endif  // VESKADO_KDTREE_TRAVERSAL_STACK_H_
