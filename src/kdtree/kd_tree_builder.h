#ifndef VESKADO_KDTREE_KD_TREE_BUILDER_H_
#define VESKADO_KDTREE_KD_TREE_BUILDER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "kdtree/kd_tree.h"

// Splits the nodes of a tree under construction: depth first, each left subtree complete before
// its right sibling is made, but without recursion, since a tree can be as deep as it has units.
// Each node's depth and cell come down from its parent rather than from a walk over its
// ancestors, which would cost time in proportion to the depth at every node.
//
// A midpoint split costs a pass over the node's units. Where splits keep taking only a few units
// off a large node (coordinates in geometric progression do that at every level), those passes
// would add up to time in the square of the depth. After a run of such splits the larger side
// gets sorted lists of its units, one per dimension, and its splits find the units that leave it
// from the ends of a list instead. The tree and the order of the ids come out exactly as from
// the passes. Internal to the tree's sources.
class KDTree::Builder {
 public:
  // ids: the whole array that the construction reorders; the meter counts the work done.
  Builder(KDTree& tree, std::uint64_t* ids, WorkMeter& meter);

  // Splits the top node over the first m ids, and every node below it.
  void Run(KDNode* top, std::uint64_t m);

 private:
  // A node to split over m ids; on the stack, the parent of a right child still to be made over
  // them.
  struct Item {
    KDNode* node;
    std::uint64_t* ids;
    std::uint64_t m;
    std::uint64_t depth;
    // Peeling splits in a row on the way down the larger sides to this node.
    std::uint64_t peels;
    // The heads (p) and tails (p) of the node's sorted lists; empty while it has none.
    std::vector<std::uint64_t> lists;
  };

  // A split peels its node when fewer than one in kPeelShare of the units go to one side.
  static constexpr std::uint64_t kPeelShare = 16;

  // The cell of the top node: the tree's bounds.
  void StartCells();
  // Splits the node in hand, pushes its right half and makes its left child. True when the left
  // child is to be split in turn and is now the node in hand; false when the subtree in hand is
  // complete (the node, or its left child, is a leaf).
  bool SplitAndGoLeft(Item& item);
  // Makes the right children that wait on the stack, leaves at once, until one is to be split:
  // it becomes the node in hand, with its cell. False when the stack runs out.
  bool TakeRightHalf(Item& item);
  // Applies the tree's split rule to the node in hand, by its sorted lists where it has them.
  std::uint64_t Split(Item& item);

  // Sorted lists: per dimension, the item's units doubly linked in ascending order of their
  // coordinate, NaN last. The links and the units' positions in the id array are kept in tables
  // indexed by unit id that all lists share: a unit belongs to at most one list set at a time.
  void BuildLists(Item& item);
  // A midpoint split of an item with lists. The units of the smaller side (the right one when
  // both are equal) leave the lists, which Run hands on to the larger side. A split that does
  // not peel drops the lists and makes the pass.
  std::uint64_t SplitWithLists(Item& item, const NodePlace& place);
  // The partition when the units found_ right of the split are no more than those left of it.
  std::uint64_t SplitOffRight(Item& item, std::uint64_t dim, double split);
  // The slide down when every unit lies left of the split and the units at the largest
  // coordinate are at most half of them; otherwise returns kNoShortcut.
  std::uint64_t SlideDownWithLists(Item& item, std::uint64_t dim);
  // The midpoint rule's own pass, after which the smaller side leaves the lists.
  std::uint64_t SplitByPassKeepingLists(Item& item);
  void Unlink(Item& item, std::uint64_t unit);
  std::uint64_t Head(const Item& item, std::uint64_t dim) const { return item.lists[dim]; }
  std::uint64_t Tail(const Item& item, std::uint64_t dim) const { return item.lists[p_ + dim]; }
  std::uint64_t Prev(std::uint64_t dim, std::uint64_t unit) const { return prev_[dim * n_ + unit]; }
  std::uint64_t Next(std::uint64_t dim, std::uint64_t unit) const { return next_[dim * n_ + unit]; }

  KDTree& tree_;
  std::uint64_t* const base_;
  const std::uint64_t p_;
  const std::uint64_t n_;
  WorkMeter& meter_;
  std::vector<Item> rightHalves_;
  // The cell of the node in hand (p lower limits, then p upper ones), followed by the cells of
  // the stacked right halves that will be split further, in stack order.
  std::vector<double> cells_;
  // Shared tables of the sorted lists, sized on first use.
  std::vector<std::uint64_t> prev_;
  std::vector<std::uint64_t> next_;
  std::vector<std::uint64_t> position_;
  // Scratch space.
  std::vector<std::uint64_t> found_;
  std::vector<std::uint64_t> at_;
  std::vector<std::pair<double, std::uint64_t>> sorted_;
};

#endif  // VESKADO_KDTREE_KD_TREE_BUILDER_H_
