// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/tree_builder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Number of binary digits of m.
std::uint64_t BitWidth(std::uint64_t m) {
  std::uint64_t bits = 0;
  for (; m != 0; m >>= 1) {
    ++bits;
  }
  return bits;
}

}  // namespace

void KDTree::SplitNode(KDNode* node, std::uint64_t* ids, std::uint64_t m, WorkMeter& meter) {
  Builder(*this, ids, meter).Run(node, m);
}

KDTree::Builder::Builder(KDTree& tree, std::uint64_t* ids, WorkMeter& meter)
    : tree_(tree), base_(ids), p_(tree.p), n_(tree.N), meter_(meter) {}

void KDTree::Builder::Run(KDNode* top, std::uint64_t m) {
  const std::uint64_t cellSize = 2 * p_;
  cells_.resize(cellSize);
  for (std::uint64_t k = 0; k < p_; ++k) {
    cells_[k] = tree_.lowerBounds[k];
    cells_[p_ + k] = tree_.upperBounds[k];
  }
  const std::uint64_t bucketSize = tree_.bucketSize;
  Item item{top, base_, m, 0, 0, {}};
  while (true) {
    KDNode* node = item.node;
    // A split makes a pass over the node's units, and a leaf copies them.
    meter_.Count(item.m);
    const std::uint64_t c = Split(item);
    if (c > item.m) {
      throw std::range_error("(SplitNodes) m > n");
    }
    if (c == 0 || c == item.m) {
      node->SetTerminal(true);
      node->ReplaceUnits(item.ids, item.m);
    } else {
      const std::uint64_t d = node->split_dim;
      const double s = node->split_value;
      const std::uint64_t rightM = item.m - c;
      // The larger side carries on the run of peeling splits and the sorted lists.
      const bool leftLarger = c >= rightM;
      const std::uint64_t peels = std::min(c, rightM) * kPeelShare < item.m ? item.peels + 1 : 0;
      Item right{node, item.ids + c, rightM, item.depth + 1, leftLarger ? 0 : peels, {}};
      if (!leftLarger) {
        right.lists = std::move(item.lists);
        item.lists.clear();
      }
      rightHalves_.push_back(std::move(right));
      // The children's cells: this cell narrowed by this split. Narrowing from the top down
      // gives the cell that narrowing by each ancestor from the parent up gives: a split has
      // units on both of its sides, so a split below it in the same dimension and on the same
      // side lies strictly inside it, and a split equal to the tree's bound leaves the bound in
      // place in either order.
      if (rightM > bucketSize) {
        const std::size_t at = cells_.size();
        cells_.resize(at + cellSize);
        std::copy_n(cells_.begin(), cellSize, cells_.begin() + at);
        if (s > cells_[at + d]) {
          cells_[at + d] = s;
        }
      }
      if (c > bucketSize) {
        node->left = std::make_unique<KDNode>(node, false);
        item.node = node->left.get();
        item.m = c;
        ++item.depth;
        item.peels = leftLarger ? peels : 0;
        if (cells_[p_ + d] > s) {
          cells_[p_ + d] = s;
        }
        continue;
      }
      node->left = std::make_unique<KDNode>(node, true);
      node->left->ReplaceUnits(item.ids, c);
    }
    // The subtree in hand is complete: make the right child that waits on top of the stack.
    while (true) {
      if (rightHalves_.empty()) {
        return;
      }
      Item half = std::move(rightHalves_.back());
      rightHalves_.pop_back();
      KDNode* parent = half.node;
      if (half.m <= bucketSize) {
        meter_.Count(half.m);
        parent->right = std::make_unique<KDNode>(parent, true);
        parent->right->ReplaceUnits(half.ids, half.m);
        continue;
      }
      parent->right = std::make_unique<KDNode>(parent, false);
      half.node = parent->right.get();
      item = std::move(half);
      std::copy(cells_.end() - cellSize, cells_.end(), cells_.begin());
      cells_.resize(cells_.size() - cellSize);
      break;
    }
  }
}

std::uint64_t KDTree::Builder::Split(Item& item) {
  const NodePlace place{item.depth, cells_.data(), cells_.data() + p_};
  if (tree_.splitMethod == KDTreeSplitMethod::MidpointSlide) {
    // Making the lists reads every coordinate of the units and sorts each dimension. A run of
    // p + log2(m) peeling splits, each a pass over the units, has cost about as much.
    if (item.lists.empty() && item.peels >= p_ + BitWidth(item.m)) {
      meter_.Count(item.m * p_ * BitWidth(item.m));
      BuildLists(item);
    }
    if (!item.lists.empty()) {
      return SplitWithLists(item, place);
    }
  }
  return (tree_.*tree_.splitRule)(item.node, item.ids, item.m, place);
}
