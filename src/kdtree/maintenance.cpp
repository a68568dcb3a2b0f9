// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <stdexcept>

#include "kdtree/kd_tree.h"

KDTree KDTree::Copy() const {
  KDTree copy;
  copy.data = data;
  copy.N = N;
  copy.p = p;
  copy.bucketSize = bucketSize;
  copy.splitMethod = splitMethod;
  copy.splitRule = splitRule;
  copy.lowerBounds = lowerBounds;
  copy.upperBounds = upperBounds;
  copy.unitCount = unitCount;
  if (topNode) {
    copy.topNode = std::make_unique<KDNode>(nullptr, topNode->terminal);
    copy.topNode->Copy(*topNode);
  }
  return copy;
}

void KDTree::Prune() {
  if (topNode) {
    topNode->Prune(bucketSize);
  }
}

const KDNode* KDTree::FindNode(std::uint64_t unit) const {
  // The rule by which construction placed every unit: at most the split value goes left, and a
  // NaN coordinate goes right.
  const KDNode* node = topNode.get();
  while (node != nullptr && !node->terminal) {
    node = node->split_value >= Coordinate(unit, node->split_dim) ? node->left.get()
                                                                  : node->right.get();
  }
  return node;
}

KDNode* KDTree::FindNode(std::uint64_t unit) {
  return const_cast<KDNode*>(static_cast<const KDTree&>(*this).FindNode(unit));
}

bool KDTree::UnitExists(std::uint64_t unit) const {
  const KDNode* leaf = FindNode(unit);
  if (leaf == nullptr) {
    throw std::runtime_error("(UnitExists) node error");
  }
  return leaf->UnitExists(unit);
}

void KDTree::RemoveUnit(std::uint64_t unit) {
  KDNode* leaf = FindNode(unit);
  if (leaf == nullptr) {
    throw std::runtime_error("(RemoveExists) node error");
  }
  const std::uint64_t before = leaf->units.size();
  leaf->RemoveUnit(unit);
  unitCount -= before - leaf->units.size();
}
