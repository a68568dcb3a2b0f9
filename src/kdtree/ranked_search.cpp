// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <algorithm>
#include <vector>

#include "kdtree/kd_tree.h"
#include "kdtree/leaf_merge.h"
#include "kdtree/ranked_list.h"
#include "kdtree/squared_distance.h"
#include "kdtree/traversal_stack.h"

namespace {

// Units sharing their distance with another that a search by ranks takes on.
constexpr std::uint32_t kFewTies = 32;

}  // namespace

bool KDTree::RankingPays(std::uint64_t size) const {
  // The leaf merges sort ranges about as long as the list at each of about size / bucketSize
  // leaves, so their cost grows as size^2; ranking costs about the same for every size, in
  // proportion to the units. On uniform points the two cost the same near size^2 = 40 units.
  return size >= 2 && (size >= (std::uint64_t{1} << 32) || size * size >= 40 * unitCount);
}

void KDTree::FindNeighboursRanked(KDStore& store, std::uint64_t unit) const {
  StartSearch(store);
  SearchRanked(store, unit, Point(unit));
}

void KDTree::FindNeighboursRanked(KDStore& store, const double* point) const {
  StartSearch(store);
  SearchRanked(store, N + 1, point);
}

void KDTree::SearchRanked(KDStore& store, std::uint64_t excluded, const double* q) const {
  // A size of 1 keeps its own rule.
  RankedList& list = store.ranked_;
  if (store.size == 1 || !list.ShouldRank()) {
    TraverseNodesForNeighbours(store, excluded, q, topNode.get());
    return;
  }
  // Every unit of the tree but the excluded one, with its distance, leaf by leaf in the order
  // of a search that visits every leaf: nearest side first. A search that skips leaves visits
  // the others in the same order, so it finds each leaf's units a little further on. A NaN
  // distance (from NaN coordinates) has no place in a ranking, and a damaged tree no order: the
  // leaf merges serve both.
  list.Clear();
  bool damaged = false;
  std::vector<const KDNode*> nodes{topNode.get()};
  while (!nodes.empty() && !damaged) {
    const KDNode* node = nodes.back();
    nodes.pop_back();
    if (node == nullptr) {
      damaged = true;
    } else if (node->terminal) {
      list.leaves.push_back({node, static_cast<std::uint32_t>(list.units.size())});
      for (const std::uint64_t u : node->units) {
        if (u != excluded) {
          list.units.push_back(u);
          list.keys.push_back(SquaredDistance(q, Point(u), p));
        }
      }
    } else {
      const bool leftNear = q[node->split_dim] - node->split_value <= 0.0;
      nodes.push_back(leftNear ? node->right.get() : node->left.get());
      nodes.push_back(leftNear ? node->left.get() : node->right.get());
    }
  }
  if (damaged || !list.Rank()) {
    TraverseNodesForNeighbours(store, excluded, q, topNode.get());
    return;
  }
  // A list that never holds `size` units takes every unit of every leaf and is never cut; with
  // no two units at one distance, no sort of a leaf merge has a choice to make, and the list
  // ends in ascending distance.
  const std::uint64_t gathered = list.units.size();
  if (!list.Grouped() && store.size >= gathered) {
    list.WriteRanked(store.neighbours, store.distances);
    return;
  }
  // Ranges with ties are sorted, though only as far as the ties need. That pays while the ties
  // are few and the list is long: with more, most leaves' ranges hold one, and with the list
  // shorter than half the tree the ranges are short; the leaf merges then cost less.
  const bool declined =
      list.Grouped() && (list.TiedUnits() > kFewTies || 2 * store.size < gathered);
  list.Declined(declined);
  if (declined) {
    TraverseNodesForNeighbours(store, excluded, q, topNode.get());
    return;
  }
  list.Start();

  // The leaf merges' rules, over the ranked list; see SearchNodeForNeighbours. Where a range
  // holds too many ties for the list to pay, the list is written into the store and the leaf
  // merges themselves go on from there.
  const std::uint64_t size = store.size;
  std::vector<std::uint32_t>& taken = list.taken;
  const std::vector<double>& keys = list.keys;
  std::size_t nextLeaf = 0;
  bool merging = false;
  const auto mergeLeaf = [&](const KDNode* leaf) {
    while (!merging && nextLeaf < list.leaves.size() && list.leaves[nextLeaf].node != leaf) {
      ++nextLeaf;
    }
    if (!merging && nextLeaf == list.leaves.size()) {
      // Cannot happen: every leaf visited was gathered, in this order.
      list.Write(store.neighbours, store.distances);
      merging = true;
    }
    if (merging) {
      SearchNodeForNeighbours(store, excluded, q, leaf);
      return;
    }
    if (leaf->GetSize() == 0) {
      return;
    }
    const std::uint32_t first = list.leaves[nextLeaf].first;
    const std::uint64_t before = list.Count();
    taken.clear();
    const double minNew = TakeLeafUnits(
        leaf, excluded, before > 0 ? list.MaxKey() : 0.0,
        [&](std::uint32_t i, std::uint64_t) { return keys[first + i]; },
        [&] { return before + taken.size() >= size; },
        [&](std::uint32_t i, std::uint64_t, double) { taken.push_back(first + i); });
    if (taken.empty()) {
      return;
    }
    const std::uint64_t after = before + taken.size();
    // The sorted range: the listed units farther than the nearest new one, then the new ones.
    // The cut keeps the first max(size, start + 1) and every further unit tied with the last of
    // them, start being the number of listed units within minNew.
    if (!list.Tied(minNew, taken)) {
      // Without two units at one distance in the range, every sort orders it the same way, as
      // the ranks do, and no unit after the first max(size, start + 1) ties with the last of
      // those. Below size, start plays no part.
      const std::uint64_t start =
          before >= size && after > size ? list.CountBelow(list.RankAbove(minNew)) : 0;
      for (const std::uint32_t position : taken) {
        list.Append(position);
      }
      if (after > size) {
        list.TruncateTo(static_cast<std::uint32_t>(std::min(after, std::max(size, start + 1))));
      }
      return;
    }
    std::uint64_t start = 0;
    if (!list.MergeTied(minNew, taken, start)) {
      list.Write(store.neighbours, store.distances);
      merging = true;
      SearchNodeForNeighbours(store, excluded, q, leaf);
      return;
    }
    const std::uint64_t from = std::max(size, start + 1);
    if (from < after) {
      list.CutAfter(static_cast<std::uint32_t>(from));
    }
  };
  TraverseNearestFirst(topNode.get(), q, mergeLeaf, [&](double diff) {
    if (merging) {
      return !store.SizeFulfilled() || store.MaximumDistance() >= diff * diff;
    }
    return list.Count() < size || list.MaxKey() >= diff * diff;
  });
  if (!merging) {
    list.Write(store.neighbours, store.distances);
  }
}
