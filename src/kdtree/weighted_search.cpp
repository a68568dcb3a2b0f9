#include <limits>
#include <stdexcept>

#include "kdtree/kd_tree.h"
#include "kdtree/squared_distance.h"
#include "kdtree/traversal_stack.h"

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// Weight of candidate u for the query unit q, from their inclusion probabilities.
inline double CandidateWeight(double piQuery, double piUnit) {
  return 1.0 >= piQuery + piUnit ? piUnit / (1.0 - piQuery) : (1.0 - piUnit) / piQuery;
}

}  // namespace

void KDTree::FindNeighboursCps(KDStore& store, const double* probabilities, std::uint64_t q) const {
  store.Reset();
  if (!topNode) {
    throw std::runtime_error("(FindNeighbours) topNode is nullptr");
  }
  double accumulated = 0.0;
  TraverseNodesForNeighboursCps(store, probabilities, q, Point(q), topNode.get(), accumulated);
}

void KDTree::TraverseNodesForNeighboursCps(KDStore& store, const double* probabilities,
                                           std::uint64_t q, const double* point, const KDNode* node,
                                           double& accumulated) const {
  // The walk of the unweighted search; only the test for the far side differs: it is visited
  // while the weight is below 1 or its plane within the largest distance.
  TraverseNearestFirst(
      node, point,
      [&](const KDNode* leaf) {
        SearchNodeForNeighboursCps(store, probabilities, q, point, leaf, accumulated);
      },
      [&](double diff) { return accumulated < 1.0 || store.MaximumDistance() >= diff * diff; });
}

void KDTree::SearchNodeForNeighboursCps(KDStore& store, const double* probabilities,
                                        std::uint64_t q, const double* point, const KDNode* leaf,
                                        double& accumulated) const {
  if (leaf->GetSize() == 0) {
    return;
  }
  const std::uint64_t before = store.GetSize();
  // As in the unweighted merge, the threshold starts at the list's largest distance whenever the
  // list holds units, so that no unit nearer than a listed one is passed over.
  double threshold = before > 0 ? store.MaximumDistance() : 0.0;
  double weight = accumulated;
  double minNew = kLargest;
  const double piQuery = probabilities[q];
  for (const std::uint64_t u : leaf->units) {
    if (u == q) {
      continue;
    }
    const double d = SquaredDistance(point, Point(u), p);
    if (d > threshold) {
      if (weight >= 1.0) {
        continue;
      }
      threshold = d;
    }
    const double w = CandidateWeight(piQuery, probabilities[u]);
    weight = weight + w;
    store.SetDistance(u, d);
    store.SetWeight(u, w);
    store.AddUnit(u);
    if (d < minNew) {
      minNew = d;
    }
  }
  const std::uint64_t after = store.GetSize();
  if (after == before) {
    return;
  }

  const std::vector<std::uint64_t>& list = store.neighbours;
  const std::vector<double>& dist = store.distances;
  const std::vector<double>& weights = store.weights;
  std::uint64_t i = 0;
  double previous = -1.0;
  if (before == 0 || dist[list[0]] > minNew) {
    accumulated = 0.0;
    store.SortNeighboursByDistance(0, after);
  } else {
    // Take the weight of the listed units farther than the nearest new one off the total; they
    // are walked again after the sort. Position 0 ends the loop: it is at most minNew away.
    std::uint64_t r = before - 1;
    while (minNew < dist[list[r]]) {
      accumulated = accumulated - weights[list[r]];
      --r;
    }
    store.SortNeighboursByDistance(r + 1, after);
    i = r + 1;
    previous = dist[list[r]];
  }
  // Walk on until the weight reaches 1, keeping every unit tied with the last one taken.
  for (; i < after; ++i) {
    const double di = dist[list[i]];
    if (accumulated >= 1.0 && di > previous) {
      break;
    }
    accumulated = weights[list[i]] + accumulated;
    previous = di;
  }
  store.neighbours.resize(i);
}
