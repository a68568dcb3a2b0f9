#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;
constexpr auto kSlide = KDTreeSplitMethod::MidpointSlide;

// Runs work on a new thread with a stack of stackBytes and waits for it. Returns the message of
// an exception that work let out, or an empty string.
std::string RunOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::string error;
  } job{&work, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stackBytes) != 0) {
    return "thread attributes refused";
  }
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        Job* job = static_cast<Job*>(arg);
        try {
          (*job->work)();
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    return "thread not created";
  }
  pthread_join(thread, nullptr);
  return job.error;
}

// Longest path from the top node to a leaf, in nodes passed.
std::uint64_t Depth(const KDNode* top) {
  std::uint64_t deepest = 0;
  std::vector<std::pair<const KDNode*, std::uint64_t>> stack{{top, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (!node->IsTerminal()) {
      stack.emplace_back(node->left.get(), depth + 1);
      stack.emplace_back(node->right.get(), depth + 1);
    }
  }
  return deepest;
}

// The leaves from left to right.
std::vector<const KDNode*> Leaves(const KDNode* top) {
  std::vector<const KDNode*> leaves;
  std::vector<const KDNode*> stack{top};
  while (!stack.empty()) {
    const KDNode* node = stack.back();
    stack.pop_back();
    if (node->IsTerminal()) {
      leaves.push_back(node);
    } else {
      stack.push_back(node->right.get());
      stack.push_back(node->left.get());
    }
  }
  return leaves;
}

// Whether two subtrees have the same splits, leaf flags and leaf lists, and each copied node
// hangs from the copy of its source's parent.
bool SameTree(const KDNode* a, const KDNode* b) {
  std::vector<std::pair<const KDNode*, const KDNode*>> stack{{a, b}};
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    if (x->IsTerminal() != y->IsTerminal() || x->units != y->units) {
      return false;
    }
    if (!x->IsTerminal()) {
      if (x->split_dim != y->split_dim || x->split_value != y->split_value ||
          y->left->parent != y || y->right->parent != y) {
        return false;
      }
      stack.emplace_back(x->left.get(), y->left.get());
      stack.emplace_back(x->right.get(), y->right.get());
    }
  }
  return true;
}

// Pruning is complete when no internal node has two leaf children that fit in the bucket.
bool FullyPruned(const KDNode* top, std::uint64_t bucketSize) {
  std::vector<const KDNode*> stack{top};
  while (!stack.empty()) {
    const KDNode* node = stack.back();
    stack.pop_back();
    if (node->IsTerminal()) {
      continue;
    }
    if (node->left->IsTerminal() && node->right->IsTerminal() &&
        node->left->GetSize() + node->right->GetSize() <= bucketSize) {
      return false;
    }
    stack.push_back(node->left.get());
    stack.push_back(node->right.get());
  }
  return true;
}

// The units of the table nearest to a point (the excluded unit left out), up to the size-th
// squared distance and every unit tied with it, as (distance, id) pairs in ascending order.
std::vector<std::pair<double, std::uint64_t>> Nearest(const std::vector<double>& data,
                                                      std::uint64_t p, const double* point,
                                                      std::uint64_t excluded, std::uint64_t size) {
  std::vector<std::pair<double, std::uint64_t>> all;
  for (std::uint64_t u = 0; u < data.size() / p; ++u) {
    if (u != excluded) {
      double d = 0.0;
      for (std::uint64_t k = 0; k < p; ++k) {
        const double diff = point[k] - data[u * p + k];
        d += diff * diff;
      }
      all.emplace_back(d, u);
    }
  }
  std::sort(all.begin(), all.end());
  std::size_t keep = std::min<std::size_t>(size, all.size());
  while (keep < all.size() && all[keep].first == all[keep - 1].first) {
    ++keep;
  }
  all.resize(keep);
  return all;
}

std::vector<std::pair<double, std::uint64_t>> Listed(const KDStore& store) {
  std::vector<std::pair<double, std::uint64_t>> listed;
  for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
    listed.emplace_back(store.GetDistance(i), store.neighbours[i]);
  }
  return listed;
}

// A tree some twenty thousand nodes deep is built, searched (by unit, by point and weighted),
// copied, pruned and destroyed on a thread with a 256 KiB stack, which a walk that recursed once
// per level would overflow many times over.
TEST(DeepTreeTest, EveryOperationRunsOnASmallStack) {
  constexpr std::uint64_t p = 20;
  constexpr std::uint64_t N = 20000;
  constexpr std::uint64_t kBucket = 30;
  const std::vector<double> data = kdtest::GeometricChainTable(N, p, 0.5);
  const Ids queries = {0, 1, 19, 20, 4321, N / 2, N - 31, N - 1};
  const std::vector<double> pi(N, 0.3);

  std::uint64_t depth = 0;
  std::vector<std::vector<std::pair<double, std::uint64_t>>> byUnit;
  std::vector<std::vector<std::pair<double, std::uint64_t>>> byPoint;
  std::vector<Ids> weighted;
  Ids leafOrder;  // of the copy after removals, before pruning
  bool copySame = false;
  Ids prunedLeafOrder;
  std::uint64_t prunedDepth = 0;
  bool fullyPruned = false;
  const std::string error = RunOnThreadWithStack(256 * 1024, [&] {
    const KDTree tree(data.data(), N, p, kBucket, kSlide);
    depth = Depth(tree.GetTopNode());
    KDStore store(N, 3);
    store.PrepareWeights();
    for (const std::uint64_t q : queries) {
      tree.FindNeighbours(store, q);
      byUnit.push_back(Listed(store));
      tree.FindNeighbours(store, data.data() + q * p);
      byPoint.push_back(Listed(store));
      tree.FindNeighboursCps(store, pi.data(), q);
      weighted.push_back(store.neighbours);
    }
    KDTree copy = tree.Copy();
    copySame = SameTree(tree.GetTopNode(), copy.GetTopNode());
    // Ten units fewer in the deepest leaf let pruning merge the ten levels above it.
    const KDNode* deepest = copy.FindNode(N - 1);
    const Ids gone(deepest->units.begin(), deepest->units.begin() + 10);
    for (const std::uint64_t u : gone) {
      copy.RemoveUnit(u);
    }
    for (const KDNode* leaf : Leaves(copy.GetTopNode())) {
      leafOrder.insert(leafOrder.end(), leaf->units.begin(), leaf->units.end());
    }
    copy.Prune();
    prunedDepth = Depth(copy.GetTopNode());
    fullyPruned = FullyPruned(copy.GetTopNode(), kBucket);
    for (const KDNode* leaf : Leaves(copy.GetTopNode())) {
      prunedLeafOrder.insert(prunedLeafOrder.end(), leaf->units.begin(), leaf->units.end());
    }
  });
  ASSERT_EQ(error, "");

  EXPECT_GT(depth, N - 2 * kBucket);
  ASSERT_EQ(byUnit.size(), queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const std::uint64_t q = queries[i];
    const double* point = data.data() + q * p;
    // Listed in ascending distance; units at equal distance in any order.
    std::vector<std::pair<double, std::uint64_t>> found = byUnit[i];
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, Nearest(data, p, point, q, 3)) << "unit " << q;
    found = byPoint[i];
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, Nearest(data, p, point, N + 1, 3)) << "point of unit " << q;
    // Every weight is 0.3 / 0.7, so the weighted search lists the three nearest and their ties.
    Ids expected;
    for (const auto& entry : Nearest(data, p, point, q, 3)) {
      expected.push_back(entry.second);
    }
    Ids listed = weighted[i];
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << "weighted, unit " << q;
  }
  EXPECT_TRUE(copySame);
  EXPECT_TRUE(fullyPruned);
  EXPECT_EQ(prunedDepth, depth - 10);
  EXPECT_EQ(prunedLeafOrder, leafOrder);
}

}  // namespace
