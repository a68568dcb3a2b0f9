/*
 * Checks a single KDNode in isolation: its flag, its id list, its links, and the two recursive
 * operations Prune and Copy. Leaf and Internal build small trees by hand, so a test controls which
 * ids sit where without running any split rule. Children are owned through left and right, while
 * parent is a plain back pointer that the builder must set to the node that will own the child.
 * Whole subtrees are compared through the text form from Describe, in which "(d0@5 A B)" is an
 * internal node with its split dimension and value, and "[0 1]" is a leaf's list in stored order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using ::kdtest::Describe;
using Ids = std::vector<std::uint64_t>;

// A leaf child of parent holding ids first, first + 1, ..., first + count - 1.
std::unique_ptr<KDNode> Leaf(KDNode* parent, std::uint64_t first, std::uint64_t count) {
  // The leaf flag has to be true here: AddUnit ignores internal nodes, so a false flag would give
  // back an empty list. The result is not yet attached, and the caller must store it in parent's
  // left or right.
  auto leaf = std::make_unique<KDNode>(parent, true);
  for (std::uint64_t i = 0; i < count; ++i) {
    leaf->AddUnit(first + i);
  }
  return leaf;
}

// Returns a node without children. Callers attach both sides themselves, passing this node's raw
// pointer as the parent.
std::unique_ptr<KDNode> Internal(KDNode* parent, std::uint64_t dim, double value) {
  auto node = std::make_unique<KDNode>(parent, false);
  node->split_dim = dim;
  node->split_value = value;
  return node;
}

// The flag may also be given as an integer, where zero means internal and another value such as 2
// or 7 means leaf. SetTerminal follows the same reading and can switch a node in either direction.
TEST(KDNodeTest, ConstructorsSetParentAndLeafFlag) {
  KDNode top(nullptr, std::uint64_t{2});
  EXPECT_TRUE(top.IsTerminal());
  EXPECT_EQ(top.parent, nullptr);
  EXPECT_EQ(top.split_value, 0.0);
  EXPECT_TRUE(top.units.empty());
  KDNode child(&top, std::uint64_t{0});
  EXPECT_FALSE(child.IsTerminal());
  EXPECT_EQ(child.parent, &top);
  child.SetTerminal(std::uint64_t{7});
  EXPECT_TRUE(child.IsTerminal());
  child.SetTerminal(false);
  EXPECT_FALSE(child.IsTerminal());
  EXPECT_FALSE(KDNode(nullptr, false).IsTerminal());
}

// On an internal node AddUnit is a silent no-op rather than an error, so a caller gets no sign
// that the id was dropped. On a leaf the ids keep insertion order, with no sorting.
TEST(KDNodeTest, AddUnitAppendsOnlyToLeaves) {
  KDNode leaf(nullptr, true);
  leaf.AddUnit(4);
  leaf.AddUnit(1);
  EXPECT_EQ(leaf.units, (Ids{4, 1}));
  EXPECT_EQ(leaf.GetSize(), 2u);

  KDNode internal(nullptr, false);
  internal.AddUnit(4);
  EXPECT_TRUE(internal.units.empty());
}

TEST(KDNodeTest, SizeAndExistenceOfAnInternalNode) {
  // A hand-made internal node with a list: GetSize follows the flag, UnitExists the list.
  KDNode node(nullptr, false);
  // ReplaceUnits writes the list whatever the flag says, which is how an internal node can be
  // given ids at all. GetSize then still answers 0, although two ids are stored.
  node.ReplaceUnits(Ids{3, 8});
  EXPECT_EQ(node.GetSize(), 0u);
  EXPECT_TRUE(node.UnitExists(8));
  EXPECT_FALSE(node.UnitExists(4));
}

// The lists are compared element by element, so after fixes the order that removal leaves behind
// and not just the remaining set.
struct RemoveCase {
  Ids before;
  std::uint64_t id;
  Ids after;
};

// Removal does not keep the order of the list. Taking 7 out of {4, 7, 9, 2} writes the last id, 2,
// into position 1 and shortens the list by one, giving {4, 2, 9}. An absent id or an empty list
// leaves everything as it was.
TEST(KDNodeTest, RemoveUnitMovesTheLastIdIntoTheGap) {
  const RemoveCase cases[] = {
      {{4, 7, 9, 2}, 7, {4, 2, 9}},     // middle: the last id fills the gap
      {{4, 7, 9, 2}, 2, {4, 7, 9}},     // the last id is simply dropped
      {{4, 7, 9, 2}, 4, {2, 7, 9}},     // first
      {{4, 7, 9, 2}, 5, {4, 7, 9, 2}},  // absent
      {{3, 5, 3}, 3, {3, 5}},           // only the first occurrence
      {{6}, 6, {}},
      {{}, 6, {}},
  };
  for (const RemoveCase& c : cases) {
    KDNode leaf(nullptr, true);
    leaf.ReplaceUnits(c.before);
    leaf.RemoveUnit(c.id);
    EXPECT_EQ(leaf.units, c.after) << "removing " << c.id;
    // Derived from the expected list instead of assumed false, because a duplicate survives: {3,
    // 5, 3} without its first 3 still holds another one, and UnitExists must keep reporting it.
    const bool stillListed = std::find(c.after.begin(), c.after.end(), c.id) != c.after.end();
    EXPECT_EQ(leaf.UnitExists(c.id), stillListed);
  }
  // The flag is not consulted.
  KDNode internal(nullptr, false);
  internal.ReplaceUnits(Ids{1, 2});
  internal.RemoveUnit(1);
  EXPECT_EQ(internal.units, (Ids{2}));
}

TEST(KDNodeTest, ReplaceUnitsCopiesExactly) {
  KDNode leaf(nullptr, true);
  // Starts with a longer list, so that ids left over from the old contents would show up after the
  // shorter replacement.
  leaf.ReplaceUnits(Ids{9, 9, 9, 9, 9});
  const std::uint64_t ids[] = {5, 0, 3};
  leaf.ReplaceUnits(ids, 3);
  EXPECT_EQ(leaf.units, (Ids{5, 0, 3}));
  // A count of zero clears the list even though the pointer is valid.
  leaf.ReplaceUnits(ids, 0);
  EXPECT_TRUE(leaf.units.empty());
}

// The top node has no parent and therefore no sibling, which is reported as null. For the others
// the answer comes from comparing the node with its parent's two children.
TEST(KDNodeTest, SiblingIsTheParentsOtherChild) {
  auto top = Internal(nullptr, 0, 1.0);
  top->left = Leaf(top.get(), 0, 1);
  top->right = Leaf(top.get(), 1, 1);
  EXPECT_EQ(top->GetSibling(), nullptr);
  EXPECT_EQ(top->left->GetSibling(), top->right.get());
  EXPECT_EQ(top->right->GetSibling(), top->left.get());
}

struct PruneCase {
  std::uint64_t leftCount;
  std::uint64_t rightCount;
  std::uint64_t bucketSize;
  bool merged;
};

TEST(KDNodeTest, PruneMergesSiblingLeavesThatFitTheBucket) {
  // The bucket size is inclusive: 10 + 21 = 31 stays split under 30 but merges under 31, and 10 +
  // 20 merges under exactly 30. Two empty leaves merge into one empty leaf.
  const PruneCase cases[] = {
      {10, 21, 30, false}, {10, 21, 31, true}, {10, 20, 30, true}, {0, 0, 1, true}};
  for (const PruneCase& c : cases) {
    auto top = Internal(nullptr, 0, 1.0);
    // The left ids start at 100 and the right ids at 0, so a merge that sorted the ids or put the
    // right list first would not match the expected order.
    top->left = Leaf(top.get(), 100, c.leftCount);
    top->right = Leaf(top.get(), 0, c.rightCount);
    top->Prune(c.bucketSize);
    SCOPED_TRACE(testing::Message()
                 << c.leftCount << " + " << c.rightCount << " under " << c.bucketSize);
    EXPECT_EQ(top->IsTerminal(), c.merged);
    if (c.merged) {
      EXPECT_EQ(top->left, nullptr);
      EXPECT_EQ(top->right, nullptr);
      Ids expected;
      for (std::uint64_t i = 0; i < c.leftCount; ++i) expected.push_back(100 + i);
      for (std::uint64_t i = 0; i < c.rightCount; ++i) expected.push_back(i);
      EXPECT_EQ(top->units, expected);
    } else {
      EXPECT_TRUE(top->units.empty());
      EXPECT_EQ(top->left->GetSize(), c.leftCount);
      EXPECT_EQ(top->right->GetSize(), c.rightCount);
    }
  }
}

TEST(KDNodeTest, PruneWorksBottomUpAndStopsAtAnInternalChild) {
  // Leaf 0..1 on the left, and on the right a subtree of leaves 10..12 and 20..23.
  auto build = [] {
    // Moving the returned pointer out of the lambda does not move the node itself, so the parent
    // pointers stored in the children stay valid in the caller.
    auto top = Internal(nullptr, 0, 5.0);
    top->left = Leaf(top.get(), 0, 2);
    top->right = Internal(top.get(), 1, 7.0);
    top->right->left = Leaf(top->right.get(), 10, 3);
    top->right->right = Leaf(top->right.get(), 20, 4);
    return top;
  };
  // The children must be pruned before their parent. First 3 + 4 = 7 fits under 9 and turns the
  // right subtree into a leaf, and only then can the top node add 2 + 7 = 9, which fits as well.
  auto wholeTree = build();
  wholeTree->Prune(9);
  EXPECT_EQ(Describe(wholeTree.get()), "[0 1 10 11 12 20 21 22 23]");

  // The right subtree merges (7 ids), but with the left leaf it would exceed the bucket.
  auto rightOnly = build();
  rightOnly->Prune(7);
  EXPECT_EQ(Describe(rightOnly.get()), "(d0@5 [0 1] [10 11 12 20 21 22 23])");

  // Nothing fits: the right subtree stays internal, so the top node is not even considered.
  auto none = build();
  none->Prune(6);
  EXPECT_EQ(Describe(none.get()), "(d0@5 [0 1] (d1@7 [10 11 12] [20 21 22 23]))");

  // A leaf and a node with a missing child are left alone.
  KDNode leaf(nullptr, true);
  leaf.AddUnit(1);
  leaf.Prune(0);
  EXPECT_EQ(leaf.units, (Ids{1}));
  // With the right child null there is no pair to merge, so Prune has to check both children
  // before it reads either one's size.
  auto halfMade = Internal(nullptr, 0, 1.0);
  halfMade->left = Leaf(halfMade.get(), 0, 1);
  halfMade->Prune(30);
  EXPECT_FALSE(halfMade->IsTerminal());
}

TEST(KDNodeTest, CopyReproducesTheSubtreeAndSharesNothing) {
  auto source = Internal(nullptr, 1, 2.5);
  source->left = Internal(source.get(), 0, -1.0);
  source->left->left = Leaf(source->left.get(), 4, 2);
  source->left->right = Leaf(source->left.get(), 8, 1);
  source->right = Internal(source.get(), 2, 3.0);
  source->right->left = Leaf(source->right.get(), 0, 3);
  // An empty leaf is part of the source on purpose: it must be copied as a leaf with an empty
  // list, not left out as a missing child.
  source->right->right = Leaf(source->right.get(), 20, 0);

  KDNode copy(nullptr, false);
  copy.Copy(*source);
  EXPECT_EQ(Describe(&copy), Describe(source.get()));
  EXPECT_EQ(Describe(&copy), "(d1@2.5 (d0@-1 [4 5] [8]) (d2@3 [0 1 2] []))");

  std::vector<const KDNode*> copied;
  std::vector<const KDNode*> original;
  kdtest::CollectNodes(&copy, copied);
  kdtest::CollectNodes(source.get(), original);
  const std::set<const KDNode*> sourceNodes(original.begin(), original.end());
  for (const KDNode* node : copied) {
    EXPECT_EQ(sourceNodes.count(node), 0u);
    // The root of the copy is skipped because its parent is null. For every other node, a parent
    // pointer still aimed at the source would fail here, since the source's children are different
    // objects.
    if (node != &copy) {
      EXPECT_TRUE(node->parent->left.get() == node || node->parent->right.get() == node);
    }
  }
  // Destroying the source leaves the copy intact.
  source.reset();
  EXPECT_EQ(Describe(&copy), "(d1@2.5 (d0@-1 [4 5] [8]) (d2@3 [0 1 2] []))");
}

TEST(KDNodeTest, CopyOfALeafCopiesOnlyItsList) {
  KDNode source(nullptr, true);
  source.ReplaceUnits(Ids{3, 1, 2});
  // These two fields carry no meaning for a leaf, and Copy skips them: the copy keeps the 0.0 it
  // was constructed with instead of taking over 9.0.
  source.split_dim = 4;
  source.split_value = 9.0;
  KDNode copy(nullptr, true);
  copy.Copy(source);
  EXPECT_EQ(copy.units, (Ids{3, 1, 2}));
  EXPECT_EQ(copy.split_value, 0.0);
  EXPECT_EQ(copy.left, nullptr);
  EXPECT_EQ(copy.right, nullptr);
}

}  // namespace
