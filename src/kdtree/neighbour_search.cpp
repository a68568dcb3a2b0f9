#include <limits>
#include <stdexcept>

#include "kdtree/kd_tree.h"
#include "kdtree/squared_distance.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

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
  if (node == nullptr) {
    throw std::runtime_error("(TraverseNodesForNeighbours) nullptr");
  }
  if (node->terminal) {
    if (store.size == 1) {
      SearchNodeForNeighbour1(store, excluded, q, node);
    } else {
      SearchNodeForNeighbours(store, excluded, q, node);
    }
    return;
  }
  const double diff = q[node->split_dim] - node->split_value;
  // A NaN difference does not compare and goes right.
  const bool nearIsLeft = diff <= 0.0;
  const KDNode* nearChild = nearIsLeft ? node->left.get() : node->right.get();
  TraverseNodesForNeighbours(store, excluded, q, nearChild);
  // The far cell lies at least diff * diff away; a cell exactly at the current largest distance
  // is still visited so that ties across the split are found.
  if (store.SizeFulfilled() && !(store.MaximumDistance() >= diff * diff)) {
    return;
  }
  TraverseNodesForNeighbours(store, excluded, q, nearIsLeft ? node->right.get() : node->left.get());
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
