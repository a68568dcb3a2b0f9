#ifndef VESKADO_KDTREE_KD_TREE_H_
#define VESKADO_KDTREE_KD_TREE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "kdtree/kd_node.h"
#include "kdtree/kd_store.h"
#include "kdtree/poll_hook.h"
#include "kdtree/split_method.h"

// A k-d tree over units of a borrowed coordinate table: N rows of p doubles, unit i's
// coordinates at data[i * p] to data[i * p + p - 1]. The table must outlive the tree and stay
// unchanged. The tree holds unit ids only; distances are squared Euclidean distances.
class KDTree {
 public:
  // An empty tree: no top node, so every search and lookup on it fails.
  KDTree() = default;
  // Tree over the units 0 to N - 1.
  //
  // Both building constructors call `poll` about every WorkMeter::kWorkPerPoll units of work
  // (coordinates read, ids moved), between the passes over a node's units. A poll that throws
  // stops the construction: everything it made is released and the exception leaves the
  // constructor. The array of a list constructor then holds its ids in some order.
  KDTree(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
         KDTreeSplitMethod splitMethod, PollHook poll = {});
  // Tree over the n units listed in ids (each below N). Unless the top node becomes a leaf at
  // once (bucketSize >= N), ids is reordered in place into the concatenation of the leaves'
  // lists from left to right. n may be 0.
  KDTree(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
         KDTreeSplitMethod splitMethod, std::uint64_t* ids, std::uint64_t n, PollHook poll = {});

  KDTree(KDTree&&) noexcept = default;
  KDTree& operator=(KDTree&&) noexcept = default;
  KDTree(const KDTree&) = delete;
  KDTree& operator=(const KDTree&) = delete;
  ~KDTree();

  // Moves the units whose coordinate in dim is at most that of the target-th smallest to the
  // front and returns their number (m >= 1, target < m).
  std::uint64_t SplitUnitsById(std::uint64_t* ids, std::uint64_t m, std::uint64_t target,
                               std::uint64_t dim) const;

  // Nearest-neighbour search: the store's `size` nearest units, plus every unit tied with the
  // last of them, sorted by ascending squared distance.
  void FindNeighbours(KDStore& store, std::uint64_t unit) const;  // unit itself excluded
  void FindNeighbours(KDStore& store, const double* point) const;
  // The same search as FindNeighbours, made another way: every unit of the tree is ranked by
  // its distance from the query first, and the list is kept as ranks. That costs time in
  // proportion to the units of the tree (and their logarithm) for any size, where the leaf
  // merges cost time in proportion to the list's length at every leaf they sort, so it pays when
  // the size is a large part of the tree; FindNeighbours then takes it.
  void FindNeighboursRanked(KDStore& store, std::uint64_t unit) const;  // unit itself excluded
  void FindNeighboursRanked(KDStore& store, const double* point) const;
  void TraverseNodesForNeighbours(KDStore& store, std::uint64_t excluded, const double* q,
                                  const KDNode* node) const;
  void SearchNodeForNeighbours(KDStore& store, std::uint64_t excluded, const double* q,
                               const KDNode* leaf) const;
  void SearchNodeForNeighbour1(KDStore& store, std::uint64_t excluded, const double* q,
                               const KDNode* leaf) const;
  double DistanceBetweenUnits(std::uint64_t a, std::uint64_t b) const;
  double DistanceBetweenPointers(const double* x, const double* y) const;

  // Weighted search: the nearest units of unit q until their weights (from the inclusion
  // probabilities, one per unit id) reach 1, plus every unit tied with the last. The store's
  // weights must have been prepared (KDStore::PrepareWeights).
  void FindNeighboursCps(KDStore& store, const double* probabilities, std::uint64_t q) const;
  void TraverseNodesForNeighboursCps(KDStore& store, const double* probabilities, std::uint64_t q,
                                     const double* point, const KDNode* node,
                                     double& accumulated) const;
  void SearchNodeForNeighboursCps(KDStore& store, const double* probabilities, std::uint64_t q,
                                  const double* point, const KDNode* leaf,
                                  double& accumulated) const;

  // Maintenance.
  KDTree Copy() const;  // shares only the coordinate table with this tree
  void Prune();
  const KDNode* FindNode(std::uint64_t unit) const;  // the leaf unit's coordinates lead to
  KDNode* FindNode(std::uint64_t unit);
  bool UnitExists(std::uint64_t unit) const;
  void RemoveUnit(std::uint64_t unit);

  const double* GetData() const { return data; }
  std::uint64_t GetN() const { return N; }
  std::uint64_t GetP() const { return p; }
  std::uint64_t GetBucketSize() const { return bucketSize; }
  KDTreeSplitMethod GetSplitMethod() const { return splitMethod; }
  const KDNode* GetTopNode() const { return topNode.get(); }
  const std::vector<double>& GetLowerBounds() const { return lowerBounds; }
  const std::vector<double>& GetUpperBounds() const { return upperBounds; }

 private:
  // Where a node being split lies: its depth below the top node and its cell, the tree's bounds
  // narrowed by the splits of its ancestors (p lower limits at lo, p upper limits at hi).
  struct NodePlace {
    std::uint64_t depth;
    const double* lo;
    const double* hi;
  };
  using SplitRule = std::uint64_t (KDTree::*)(KDNode*, std::uint64_t*, std::uint64_t,
                                              const NodePlace&) const;

  // Split operations, each over the m ids at ids of a node at the given place. They set the
  // node's split, reorder the ids so that the first c go to the left child and return c; 0 or m
  // means the node is not split.
  std::uint64_t SplitByVariable(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                const NodePlace& place) const;
  std::uint64_t SplitByMaximalSpread(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                     const NodePlace& place) const;
  std::uint64_t SplitByMidpointSlide(KDNode* node, std::uint64_t* ids, std::uint64_t m,
                                     const NodePlace& place) const;
  // The two steps of the midpoint rule. The first sets the node's split dimension (the widest of
  // its cell) and the midpoint there, and returns the cell's width in it; the second, for m >= 1
  // and a width other than 0, sends the units at most the midpoint left and slides the split when
  // one side gets none of them.
  double ChooseMidpoint(KDNode* node, const NodePlace& place) const;
  std::uint64_t PartitionAtMidpoint(KDNode* node, std::uint64_t* ids, std::uint64_t m) const;

  // Merges the units of a leaf into the store's sorted list under a rule of when the list holds
  // enough (leaf_merge.h).
  template <typename Rule>
  void MergeLeaf(KDStore& store, std::uint64_t excluded, const double* q, const KDNode* leaf,
                 Rule& rule) const;

  // Empties the store's list for a search from the top node; fails on a tree without one.
  void StartSearch(KDStore& store) const;
  // Whether searches for `size` neighbours take the way by ranks.
  bool RankingPays(std::uint64_t size) const;
  // The search by ranks from the top node, or the leaf merges where ranking does not pay.
  void SearchRanked(KDStore& store, std::uint64_t excluded, const double* q) const;
  // Its first step: lists every unit but the excluded one with its distance from q, leaf by leaf,
  // and ranks them. False on a damaged tree or a distance that cannot be ranked.
  bool GatherRanked(RankedList& list, std::uint64_t excluded, const double* q) const;

  void Init(const double* data, std::uint64_t N, std::uint64_t p, std::uint64_t bucketSize,
            KDTreeSplitMethod splitMethod);
  // Widens the bounds to the n units listed in ids.
  void IncludeInBounds(const std::uint64_t* ids, std::uint64_t n, WorkMeter& meter);
  // Splits the top node over the m ids and every node below it in turn.
  void SplitNode(KDNode* node, std::uint64_t* ids, std::uint64_t m, WorkMeter& meter);
  class Builder;
  double Coordinate(std::uint64_t unit, std::uint64_t dim) const { return data[unit * p + dim]; }
  const double* Point(std::uint64_t unit) const { return data + unit * p; }

  const double* data = nullptr;
  std::uint64_t N = 0;
  std::uint64_t p = 0;
  std::uint64_t bucketSize = 0;
  KDTreeSplitMethod splitMethod = KDTreeSplitMethod::MidpointSlide;
  SplitRule splitRule = nullptr;
  std::unique_ptr<KDNode> topNode;
  std::vector<double> lowerBounds;
  std::vector<double> upperBounds;
  // Units in the leaves, for the choice between the two ways of searching; a change of the
  // leaves through FindNode can make it stale, which slows searches but changes no result.
  std::uint64_t unitCount = 0;
};

#endif  // VESKADO_KDTREE_KD_TREE_H_
