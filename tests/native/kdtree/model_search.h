#ifndef VESKADO_TESTS_NATIVE_KDTREE_MODEL_SEARCH_H_
#define VESKADO_TESTS_NATIVE_KDTREE_MODEL_SEARCH_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "kdtree/kdtree.h"

namespace kdtest {

// A literal model of the search: nearest side first, far side unless the store is full and the
// plane lies beyond its largest distance; each leaf's units taken in list order, the reachable
// tail sorted with the standard sort on distance and cut after the size-th neighbour and its
// ties. The tree must reproduce its lists exactly, order of ties included, since sums downstream
// follow that order.
class ModelSearch {
 public:
  ModelSearch(const KDTree& tree, KDStore& store) : tree_(tree), store_(store) {}

  void Traverse(std::uint64_t excluded, const double* q, const KDNode* node) {
    if (node->IsTerminal()) {
      Leaf(excluded, q, node);
      return;
    }
    const double diff = q[node->split_dim] - node->split_value;
    const KDNode* nearChild = diff <= 0 ? node->left.get() : node->right.get();
    Traverse(excluded, q, nearChild);
    if (store_.SizeFulfilled() && !(store_.MaximumDistance() >= diff * diff)) {
      return;
    }
    Traverse(excluded, q, nearChild == node->left.get() ? node->right.get() : node->left.get());
  }

 private:
  void Leaf(std::uint64_t excluded, const double* q, const KDNode* leaf) {
    std::vector<std::uint64_t>& list = store_.neighbours;
    std::vector<double>& dist = store_.distances;
    const std::size_t before = list.size();
    double threshold = before > 0 ? dist[list.back()] : 0.0;
    double minNew = std::numeric_limits<double>::max();
    for (std::uint64_t u : leaf->units) {
      if (u == excluded) continue;
      const double d = tree_.DistanceBetweenPointers(q, tree_.GetData() + u * tree_.GetP());
      if (store_.size == 1) {
        if (list.empty() || dist[list[0]] > d) {
          list.assign(1, u);
          dist[u] = d;
        } else if (d == dist[list[0]]) {
          list.push_back(u);
          dist[u] = d;
        }
        continue;
      }
      if (d > threshold) {
        if (list.size() >= store_.size) continue;
        threshold = d;
      }
      dist[u] = d;
      list.push_back(u);
      minNew = std::min(minNew, d);
    }
    const std::size_t after = list.size();
    if (store_.size == 1 || after == before) return;
    std::size_t start = 0;
    if (before > 0 && dist[list[0]] <= minNew) {
      start = before;
      while (start > 0 && minNew < dist[list[start - 1]]) --start;
    }
    std::sort(list.begin() + start, list.begin() + after,
              [&](std::uint64_t a, std::uint64_t b) { return dist[a] < dist[b]; });
    std::size_t t = start + 1;
    while (t < after && (t < store_.size || !(dist[list[t]] > dist[list[t - 1]]))) ++t;
    list.resize(t);
  }

  const KDTree& tree_;
  KDStore& store_;
};

}  // namespace kdtest

#endif  // VESKADO_TESTS_NATIVE_KDTREE_MODEL_SEARCH_H_
