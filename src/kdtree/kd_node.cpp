#include "kdtree/kd_node.h"

#include <algorithm>

KDNode::KDNode(KDNode* parent, std::uint64_t terminal) : parent(parent), terminal(terminal != 0) {}

KDNode::KDNode(KDNode* parent, bool terminal) : parent(parent), terminal(terminal) {}

KDNode::~KDNode() {
  // Children go first, left before right, then the unit list with the members.
  left.reset();
  right.reset();
}

void KDNode::SetTerminal(std::uint64_t value) { terminal = value != 0; }

void KDNode::SetTerminal(bool value) { terminal = value; }

KDNode* KDNode::GetSibling() const {
  if (parent == nullptr) {
    return nullptr;
  }
  return parent->left.get() == this ? parent->right.get() : parent->left.get();
}

void KDNode::AddUnit(std::uint64_t id) {
  if (terminal) {
    units.push_back(id);
  }
}

void KDNode::RemoveUnit(std::uint64_t id) {
  auto it = std::find(units.begin(), units.end(), id);
  if (it == units.end()) {
    return;
  }
  *it = units.back();
  units.pop_back();
}

bool KDNode::UnitExists(std::uint64_t id) const {
  return std::find(units.begin(), units.end(), id) != units.end();
}

std::uint64_t KDNode::GetSize() const { return terminal ? units.size() : 0; }

void KDNode::ReplaceUnits(const std::uint64_t* ids, std::uint64_t count) {
  units.reserve(count);
  units.assign(ids, ids + count);
}

void KDNode::ReplaceUnits(const std::vector<std::uint64_t>& ids) {
  ReplaceUnits(ids.data(), ids.size());
}

void KDNode::Prune(std::uint64_t bucketSize) {
  if (terminal || !left || !right) {
    return;
  }
  if (!left->terminal) {
    left->Prune(bucketSize);
  }
  if (!right->terminal) {
    right->Prune(bucketSize);
  }
  if (!left->terminal || !right->terminal) {
    return;
  }
  const std::uint64_t count = left->units.size() + right->units.size();
  if (bucketSize < count) {
    return;
  }
  units.reserve(count);
  units.clear();
  units.insert(units.end(), left->units.begin(), left->units.end());
  units.insert(units.end(), right->units.begin(), right->units.end());
  terminal = true;
  left.reset();
  right.reset();
}

void KDNode::Copy(const KDNode& source) {
  // Recurse into left subtrees only and walk the right spine in a loop, so that the recursion
  // depth follows the left depth of the tree.
  KDNode* node = this;
  const KDNode* from = &source;
  while (!node->terminal) {
    node->split_dim = from->split_dim;
    node->split_value = from->split_value;
    if (from->left) {
      node->left = std::make_unique<KDNode>(node, from->left->terminal);
      node->left->Copy(*from->left);
    }
    if (!from->right) {
      return;
    }
    node->right = std::make_unique<KDNode>(node, from->right->terminal);
    node = node->right.get();
    from = from->right.get();
  }
  node->ReplaceUnits(from->units);
}
