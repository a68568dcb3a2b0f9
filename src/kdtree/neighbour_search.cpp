#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kdtree/kd_tree.h"
#include "kdtree/squared_distance.h"
#include "kdtree/traversal_stack.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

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

}  // namespace

double KDTree::DistanceBetweenUnits(std::uint64_t a, std::uint64_t b) const {
  return SquaredDistance(Point(a), Point(b), p);
}

double KDTree::DistanceBetweenPointers(const double* x, const double* y) const {
  return SquaredDistance(x, y, p);
}

void KDTree::FindNeighbours(KDStore& store, std::uint64_t unit) const {
  store.Reset();
  if (!topNode) {
    throw std::runtime_error("(FindNeighbours) topNode is nullptr");
  }
  TraverseNodesForNeighbours(store, unit, Point(unit), topNode.get());
}

void KDTree::FindNeighbours(KDStore& store, const double* point) const {
  store.Reset();
  if (!topNode) {
    throw std::runtime_error("(FindNeighbours) topNode is nullptr");
  }
  // N + 1 is no unit's id, so every unit is eligible.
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
  if (leaf->GetSize() == 0) {
    return;
  }
  const std::uint64_t before = store.GetSize();
  // Threshold for taking a unit once the store is full: the largest distance in the list. It
  // starts at the list's largest distance whenever the list holds units, full or not, so that
  // a leaf that fills the store never passes over a unit nearer than those already listed.
  double threshold = before > 0 ? store.MaximumDistance() : 0.0;
  double minNew = kLargest;
  for (const std::uint64_t u : leaf->units) {
    if (u == excluded) {
      continue;
    }
    const double d = SquaredDistance(q, Point(u), p);
    if (d > threshold) {
      if (store.SizeFulfilled()) {
        continue;
      }
      threshold = d;
    }
    store.SetDistance(u, d);
    store.AddUnit(u);
    if (d < minNew) {
      minNew = d;
    }
  }
  const std::uint64_t after = store.GetSize();
  if (after == before) {
    return;
  }

  // Only the tail that the new units can reach is sorted: the listed units at most as far as
  // the nearest new one keep their places in front.
  const std::vector<std::uint64_t>& list = store.neighbours;
  const std::vector<double>& dist = store.distances;
  std::uint64_t start = 0;
  if (before > 0 && !(dist[list[0]] > minNew)) {
    start = before;
    while (start > 0 && minNew < dist[list[start - 1]]) {
      --start;
    }
  }
  if (KeepDistinctNearest(store, start, after)) {
    return;
  }
  store.SortNeighboursByDistance(start, after);

  // Keep the first `size` neighbours and every further one tied with the size-th.
  std::uint64_t t = start + 1;
  while (t < after) {
    if (t >= store.size && dist[list[t]] > dist[list[t - 1]]) {
      break;
    }
    ++t;
  }
  store.neighbours.resize(t);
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
