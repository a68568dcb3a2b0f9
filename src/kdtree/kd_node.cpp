// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/kd_node.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

KDNode::KDNode(KDNode* parent, std::uint64_t terminal) : parent(parent), terminal(terminal != 0) {}

KDNode::KDNode(KDNode* parent, bool terminal) : parent(parent), terminal(terminal) {}

namespace {

// Destroys a subtree without recursion and without allocating: while the subtree's root has a
// left child, a right rotation lifts that child to the root; a root without a left child is
// freed after its right child has been taken out to become the new root. Every node freed here
// has no children left, so its own destructor does not come back into this loop.
void DismantleSubtree(std::unique_ptr<KDNode> root) {
  while (root) {
    if (root->left) {
      std::unique_ptr<KDNode> lifted = std::move(root->left);
      root->left = std::move(lifted->right);
      lifted->right = std::move(root);
      root = std::move(lifted);
    } else {
      root = std::move(root->right);
    }
  }
}

}  // namespace

KDNode::~KDNode() {
  // Trees can be as deep as they have units, so the subtrees are taken apart by a loop rather
  // than by the children's own destructors; the left subtree goes first, then the right.
  DismantleSubtree(std::move(left));
  DismantleSubtree(std::move(right));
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

void KDNode::ReplaceUnits(const std::uint64_t* ids, std::uint64_t count) {
  units.reserve(count);
  units.assign(ids, ids + count);
}

void KDNode::ReplaceUnits(const std::vector<std::uint64_t>& ids) {
  ReplaceUnits(ids.data(), ids.size());
}

void KDNode::Prune(std::uint64_t bucketSize) {
  // Post-order walk with an explicit stack: a node is merged once its left subtree and then its
  // right subtree have been pruned. Each entry is a node and the number of its children done.
  struct Entry {
    KDNode* node;
    int childrenDone;
  };
  std::vector<Entry> stack{{this, 0}};
  while (!stack.empty()) {
    Entry& top = stack.back();
    KDNode* node = top.node;
    if (node->terminal || !node->left || !node->right) {
      stack.pop_back();
      continue;
    }
    if (top.childrenDone < 2) {
      KDNode* child = top.childrenDone == 0 ? node->left.get() : node->right.get();
      ++top.childrenDone;
      if (!child->terminal) {
        stack.push_back({child, 0});
      }
      continue;
    }
    stack.pop_back();
    node->MergeLeafChildren(bucketSize);
  }
}

void KDNode::MergeLeafChildren(std::uint64_t bucketSize) {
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
  // Pre-order, left subtree before right, without recursion: the loop follows left children
  // down and keeps the pairs whose right children are still to be made on a stack.
  struct Entry {
    KDNode* node;
    const KDNode* from;
  };
  std::vector<Entry> rightsToMake;
  KDNode* node = this;
  const KDNode* from = &source;
  while (true) {
    if (node->terminal) {
      node->ReplaceUnits(from->units);
    } else {
      node->split_dim = from->split_dim;
      node->split_value = from->split_value;
      if (from->right) {
        rightsToMake.push_back({node, from});
      }
      if (from->left) {
        node->left = std::make_unique<KDNode>(node, from->left->terminal);
        node = node->left.get();
        from = from->left.get();
        continue;
      }
    }
    if (rightsToMake.empty()) {
      return;
    }
    const Entry next = rightsToMake.back();
    rightsToMake.pop_back();
    next.node->right = std::make_unique<KDNode>(next.node, next.from->right->terminal);
    node = next.node->right.get();
    from = next.from->right.get();
  }
}
