#ifndef VESKADO_KDTREE_KD_NODE_H_
#define VESKADO_KDTREE_KD_NODE_H_

#include <cstdint>
#include <memory>
#include <vector>

// One node of a k-d tree: a leaf holding an ordered list of unit ids, or an internal node holding
// a split and two children. The tree keeps the shape invariants (a leaf has no children, an
// internal node has both and no units); the setters here change only what they name.
class KDNode {
 public:
  // Two forms of one constructor, and below two forms of one setter: the node is a leaf when
  // `terminal` is true or non-zero. The forms exist for callers that hold the flag as a count;
  // an int literal matches neither form better and does not compile. The tree's own code makes
  // its nodes with NewLeaf and NewInternal, which say what they make.
  KDNode(KDNode* parent, std::uint64_t terminal);
  KDNode(KDNode* parent, bool terminal);
  ~KDNode();

  // A new leaf, or a new internal node, below `parent` (null for the top node).
  static std::unique_ptr<KDNode> NewLeaf(KDNode* parent) {
    return std::make_unique<KDNode>(parent, true);
  }
  static std::unique_ptr<KDNode> NewInternal(KDNode* parent) {
    return std::make_unique<KDNode>(parent, false);
  }

  KDNode(const KDNode&) = delete;
  KDNode& operator=(const KDNode&) = delete;

  void SetTerminal(std::uint64_t terminal);
  void SetTerminal(bool terminal);
  bool IsTerminal() const { return terminal; }

  // The other child of the parent; null for the top node.
  KDNode* GetSibling() const;

  // Appends to a leaf's list; an internal node ignores it.
  void AddUnit(std::uint64_t id);
  // Removes the first occurrence by moving the last id into its place; absent ids are ignored.
  void RemoveUnit(std::uint64_t id);
  bool UnitExists(std::uint64_t id) const;
  // Number of units of a leaf; 0 for an internal node.
  std::uint64_t GetSize() const { return terminal ? units.size() : 0; }

  void ReplaceUnits(const std::uint64_t* ids, std::uint64_t count);
  void ReplaceUnits(const std::vector<std::uint64_t>& ids);

  // Collapses every pair of sibling leaves, bottom-up, whose lists fit in bucketSize together.
  // Neither this, Copy nor the destructor recurses: a tree may be as deep as it has units.
  void Prune(std::uint64_t bucketSize);
  // Deep copy of source's subtree into this freshly made node, whose terminal flag must already
  // be that of source.
  void Copy(const KDNode& source);

  KDNode* parent;
  std::unique_ptr<KDNode> left;
  std::unique_ptr<KDNode> right;
  std::uint64_t split_dim = 0;
  double split_value = 0.0;
  bool terminal;
  std::vector<std::uint64_t> units;

 private:
  // Pruning's step at one node whose subtrees are done: two leaf children that fit in
  // bucketSize together become this node's list, left's ids first.
  void MergeLeafChildren(std::uint64_t bucketSize);
};

#endif  // VESKADO_KDTREE_KD_NODE_H_
