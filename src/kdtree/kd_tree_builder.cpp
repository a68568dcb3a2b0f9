// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/kd_tree_builder.h"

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
  StartCells();
  Item item{top, base_, m, 0, 0, {}};
  do {
    while (SplitAndGoLeft(item)) {
    }
  } while (TakeRightHalf(item));
}

void KDTree::Builder::StartCells() {
  cells_.resize(2 * p_);
  for (std::uint64_t k = 0; k < p_; ++k) {
    cells_[k] = tree_.lowerBounds[k];
    cells_[p_ + k] = tree_.upperBounds[k];
  }
}

bool KDTree::Builder::SplitAndGoLeft(Item& item) {
  const std::uint64_t cellSize = 2 * p_;
  const std::uint64_t bucketSize = tree_.bucketSize;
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
    return false;
  }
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
  // The children's cells: this cell narrowed by this split. Narrowing from the top down gives the
  // cell that narrowing by each ancestor from the parent up gives: a split has units on both of
  // its sides, so a split below it in the same dimension and on the same side lies strictly
  // inside it, and a split equal to the tree's bound leaves the bound in place in either order.
  if (rightM > bucketSize) {
    const std::size_t at = cells_.size();
    cells_.resize(at + cellSize);
    std::copy_n(cells_.begin(), cellSize, cells_.begin() + at);
    if (s > cells_[at + d]) {
      cells_[at + d] = s;
    }
  }
  if (c <= bucketSize) {
    node->left = KDNode::NewLeaf(node);
    node->left->ReplaceUnits(item.ids, c);
    return false;
  }
  node->left = KDNode::NewInternal(node);
  item.node = node->left.get();
  item.m = c;
  ++item.depth;
  item.peels = leftLarger ? peels : 0;
  if (cells_[p_ + d] > s) {
    cells_[p_ + d] = s;
  }
  return true;
}

bool KDTree::Builder::TakeRightHalf(Item& item) {
  const std::uint64_t cellSize = 2 * p_;
  while (!rightHalves_.empty()) {
    Item half = std::move(rightHalves_.back());
    rightHalves_.pop_back();
    KDNode* parent = half.node;
    if (half.m <= tree_.bucketSize) {
      meter_.Count(half.m);
      parent->right = KDNode::NewLeaf(parent);
      parent->right->ReplaceUnits(half.ids, half.m);
      continue;
    }
    parent->right = KDNode::NewInternal(parent);
    half.node = parent->right.get();
    item = std::move(half);
    std::copy(cells_.end() - cellSize, cells_.end(), cells_.begin());
    cells_.resize(cells_.size() - cellSize);
    return true;
  }
  return false;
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
