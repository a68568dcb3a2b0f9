// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kdtree/kd_tree.h"
#include "kdtree/leaf_merge.h"
#include "kdtree/squared_distance.h"
#include "kdtree/traversal_stack.h"

namespace {

// Largest number of neighbours that KeepDistinctNearest selects without sorting.
constexpr std::uint64_t kSelectMax = 16;

// The merge sorts positions [start, after) of the list and then keeps the first
// max(size, start + 1) positions and every further one tied with the last kept. When the units
// to be kept all lie at different distances, strictly below every dropped one, that result does
// not depend on how the sort orders ties, so it is found here by selection instead, without
// sorting the whole range. Returns false, changing nothing, when a tie or a NaN distance makes
// the sort's own order matter (or when more than kSelectMax units are kept); the caller sorts.
bool KeepDistinctNearest(KDStore& store, std::uint64_t start, std::uint64_t after) {
  const std::uint64_t keep = std::min(after, std::max(store.size, start + 1)) - start;
  if (keep > kSelectMax) {
    return false;
  }
  std::vector<std::uint64_t>& list = store.neighbours;
  const std::vector<double>& dist = store.distances;
  // The keep nearest so far, ascending; equal distances are rejected below.
  double nearest[kSelectMax];
  std::uint64_t ids[kSelectMax];
  std::uint64_t count = 0;
  for (std::uint64_t i = start; i < after; ++i) {
    const std::uint64_t u = list[i];
    const double d = dist[u];
    if (std::isnan(d)) {
      return false;
    }
    if (count == keep) {
      if (!(d < nearest[keep - 1])) {
        continue;
      }
      --count;
    }
    std::uint64_t j = count;
    while (j > 0 && nearest[j - 1] > d) {
      nearest[j] = nearest[j - 1];
      ids[j] = ids[j - 1];
      --j;
    }
    nearest[j] = d;
    ids[j] = u;
    ++count;
  }
  for (std::uint64_t j = 1; j < keep; ++j) {
    if (!(nearest[j - 1] < nearest[j])) {
      return false;
    }
  }
  // No unit outside the selection may tie with its farthest member.
  std::uint64_t atOrBelow = 0;
  for (std::uint64_t i = start; i < after; ++i) {
    atOrBelow += dist[list[i]] <= nearest[keep - 1] ? 1 : 0;
  }
  if (atOrBelow != keep) {
    return false;
  }
  std::copy(ids, ids + keep, list.begin() + start);
  list.resize(start + keep);
  return true;
}

// The plain search's rule: the list holds enough with `size` units, and the walk after the sort
// keeps at least the first unit sorted.
class CountRule {
 public:
  explicit CountRule(const KDStore& store) : store_(store) {}
  bool Full() const { return store_.SizeFulfilled(); }
  void Take(std::uint64_t) {}
  void Restart() {}
  void Unlist(std::uint64_t) {}
  bool Select(KDStore& store, std::uint64_t start, std::uint64_t after) {
    return KeepDistinctNearest(store, start, after);
  }
  bool Enough(std::uint64_t t, std::uint64_t start) const { return t > start && t >= store_.size; }
  void Keep(std::uint64_t) {}

 private:
  const KDStore& store_;
};

}  // namespace

double KDTree::DistanceBetweenUnits(std::uint64_t a, std::uint64_t b) const {
  return SquaredDistance(Point(a), Point(b), p);
}

double KDTree::DistanceBetweenPointers(const double* x, const double* y) const {
  return SquaredDistance(x, y, p);
}

void KDTree::StartSearch(KDStore& store) const {
  store.Reset();
  if (!topNode) {
    throw std::runtime_error("(FindNeighbours) topNode is nullptr");
  }
}

void KDTree::FindNeighbours(KDStore& store, std::uint64_t unit) const {
  StartSearch(store);
  if (RankingPays(store.size)) {
    SearchRanked(store, unit, Point(unit));
    return;
  }
  TraverseNodesForNeighbours(store, unit, Point(unit), topNode.get());
}

void KDTree::FindNeighbours(KDStore& store, const double* point) const {
  StartSearch(store);
  // N + 1 is no unit's id, so every unit is eligible.
  if (RankingPays(store.size)) {
    SearchRanked(store, N + 1, point);
    return;
  }
  TraverseNodesForNeighbours(store, N + 1, point, topNode.get());
}

void KDTree::TraverseNodesForNeighbours(KDStore& store, std::uint64_t excluded, const double* q,
                                        const KDNode* node) const {
  TraverseNearestFirst(
      node, q,
      [&](const KDNode* leaf) {
        if (store.size == 1) {
          SearchNodeForNeighbour1(store, excluded, q, leaf);
        } else {
          SearchNodeForNeighbours(store, excluded, q, leaf);
        }
      },
      // The far cell lies at least diff * diff away; a cell exactly at the current largest
      // distance is still visited so that ties across the split are found.
      [&](double diff) {
        return !store.SizeFulfilled() || store.MaximumDistance() >= diff * diff;
      });
}

void KDTree::SearchNodeForNeighbours(KDStore& store, std::uint64_t excluded, const double* q,
                                     const KDNode* leaf) const {
  CountRule rule(store);
  MergeLeaf(store, excluded, q, leaf, rule);
}

void KDTree::SearchNodeForNeighbour1(KDStore& store, std::uint64_t excluded, const double* q,
                                     const KDNode* leaf) const {
  double best = store.MinimumDistance();
  for (const std::uint64_t u : leaf->units) {
    if (u == excluded) {
      continue;
    }
    const double d = SquaredDistance(q, Point(u), p);
    if (best > d) {
      store.AddUnitAndReset(u);
      store.SetDistance(u, d);
      best = d;
    } else if (d == best) {
      store.AddUnit(u);
      store.SetDistance(u, d);
    }
  }
}
