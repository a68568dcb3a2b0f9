/*
 * Checks KDTree's weighted neighbour search, which lists units by rising distance until their
 * weights add up to 1, ties at the last distance included. Hand-made tables pin down the stopping
 * rule, the merging of a leaf into an existing list and the errors for a null node. Random tables
 * are then compared with a brute-force sort and with a step-by-step model of the traversal. A
 * KDStore gets PrepareWeights before its first search; results come back in that store and in an
 * accumulated weight passed by reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;
constexpr auto kSlide = KDTreeSplitMethod::MidpointSlide;

// The form depends on whether the two probabilities add up to more than 1: 0.2 and 0.3 give 0.3 /
// 0.8 = 0.375, while 0.6 and 0.7 give 0.3 / 0.6 = 0.5. Tests compare the result by equality, so
// the order of operations matters.
double Weight(double piQuery, double piUnit) {
  return 1.0 >= piQuery + piUnit ? piUnit / (1.0 - piQuery) : (1.0 - piUnit) / piQuery;
}

// Runs the weighted search from the top node and returns the accumulated weight it ends with.
double SearchWithWeight(const KDTree& tree, KDStore& store, const std::vector<double>& pi,
                        std::uint64_t q) {
  // The search builds on whatever list and weight it is given, so both must start empty for each
  // query.
  store.Reset();
  double accumulated = 0.0;
  tree.TraverseNodesForNeighboursCps(store, pi.data(), q, tree.GetData() + q * tree.GetP(),
                                     tree.GetTopNode(), accumulated);
  return accumulated;
}

struct SixUnitCase {
  const char* what;
  std::uint64_t query;
  double piQuery;
  double piOthers;
  Ids expected;
  double accumulated;
};

TEST(WeightedSearchTest, SixUnitsOnALine) {
  const double data[6] = {0, 1, 2, 3, 4, 5};
  const KDTree tree(data, 6, 1, 30, kSlide);
  // Unit 0 sees weights of 0.375: two give 0.75, the third 1.125. From unit 2, units 1 and 3 tie
  // at distance 1 with weight 1.0 each, so both are taken although one is enough. In the last case
  // two weights of 0.5 reach 1.
  const SixUnitCase cases[] = {
      {"weights 0.3 / 0.8 until 1 is reached", 0, 0.2, 0.3, {1, 2, 3}, 3 * (0.3 / 0.8)},
      {"weight 1.0 reached at a tie", 2, 0.5, 0.5, {1, 3}, 2.0},
      {"probabilities summing over 1", 0, 0.6, 0.7, {1, 2}, 2 * ((1.0 - 0.7) / 0.6)},
  };
  for (const SixUnitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> pi(6, c.piOthers);
    pi[c.query] = c.piQuery;
    KDStore store(6, 1);
    store.PrepareWeights();
    tree.FindNeighboursCps(store, pi.data(), c.query);
    EXPECT_EQ(store.neighbours, c.expected);
    for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
      EXPECT_EQ(store.GetWeight(i), Weight(c.piQuery, c.piOthers));
      EXPECT_EQ(store.GetDistance(i), tree.DistanceBetweenUnits(c.query, store.neighbours[i]));
    }
    EXPECT_NEAR(SearchWithWeight(tree, store, pi, c.query), c.accumulated, 1e-12);
    EXPECT_EQ(store.neighbours, c.expected);
  }
}

TEST(WeightedSearchTest, ALeafThatBringsTheWeightToOneDoesNotPassOverNearerUnits) {
  // Listed already: unit 0 at 10 and unit 1 at 20, weight 0.3 each. The leaf holds units 2, 3,
  // 4 at 5, 6, 7, also of weight 0.3: the nearest four reach 1.2.
  const double data[] = {1, 3, 0, 0, 2, 4, 0, 0, 1, 2, 0, 0, 1, 1, 2, 0, 1, 1, 1, 2, 0, 0, 0, 0};
  Ids list = {2, 3, 4};
  // Only units 2, 3 and 4 enter the tree; they fit one bucket, so the top node is itself the leaf.
  const KDTree tree(data, 6, 4, 30, kSlide, list.data(), 3);
  std::vector<double> pi(6, 0.15);
  pi[5] = 0.5;  // the query unit, at the origin: every weight is 0.15 / 0.5
  KDStore store(6, 1);
  store.PrepareWeights();
  double accumulated = 0.0;
  for (std::uint64_t u : {0, 1}) {
    store.SetDistance(u, tree.DistanceBetweenUnits(5, u));
    store.SetWeight(u, Weight(0.5, 0.15));
    store.AddUnit(u);
    accumulated += Weight(0.5, 0.15);
  }
  // Units 2 and 3 lift the weight from 0.6 to 1.2, yet unit 4 at 7 must still be taken, being
  // nearer than the listed 20. Counted again from the nearest, the weights reach 0.9 with unit 4
  // and 1.2 with unit 0, so unit 1 drops out.
  tree.SearchNodeForNeighboursCps(store, pi.data(), 5, data + 20, tree.GetTopNode(), accumulated);
  EXPECT_EQ(store.neighbours, (Ids{2, 3, 4, 0}));
  EXPECT_NEAR(accumulated, 4 * Weight(0.5, 0.15), 1e-12);
}

TEST(WeightedSearchTest, TreeWithoutTopNodeFails) {
  const KDTree empty;
  KDStore store(3, 1);
  store.PrepareWeights();
  // A unit left in the store shows that FindNeighboursCps empties it before it throws.
  store.AddUnit(2);
  const std::vector<double> pi(3, 0.5);
  try {
    empty.FindNeighboursCps(store, pi.data(), 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(FindNeighbours) topNode is nullptr");
  }
  EXPECT_EQ(store.GetSize(), 0u);
  double accumulated = 0.0;
  const double data[3] = {0, 1, 2};
  const KDTree tree(data, 3, 1, 30, kSlide);
  try {
    tree.TraverseNodesForNeighboursCps(store, pi.data(), 0, data, nullptr, accumulated);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(TraverseNodesForNeighbours) nullptr");
  }
}

// Brute force: the eligible units by distance, up to the first distance at which the total
// weight of all units at or below it reaches 1 (all units when it never does). Returns false
// when a running total lies so close to 1 that summation order could decide, so the caller
// skips that query.
bool BruteForceWeighted(const KDTree& tree, const std::vector<double>& pi, const Ids& eligible,
                        std::uint64_t q, std::vector<std::pair<double, std::uint64_t>>& expected,
                        double& total) {
  std::vector<std::pair<double, std::uint64_t>> all;
  for (std::uint64_t u : eligible) {
    if (u != q) {
      all.emplace_back(tree.DistanceBetweenUnits(q, u), u);
    }
  }
  std::sort(all.begin(), all.end());
  expected.clear();
  total = 0.0;
  std::size_t i = 0;
  // A whole group of equal distance is added before the total is tested again: 0.9 followed by two
  // tied units of 0.3 ends at 1.5.
  while (i < all.size() && total < 1.0) {
    const double d = all[i].first;
    for (; i < all.size() && all[i].first == d; ++i) {
      total += Weight(pi[q], pi[all[i].second]);
      expected.push_back(all[i]);
    }
    if (std::fabs(total - 1.0) < 1e-9) {
      return false;
    }
  }
  return true;
}

class WeightedBruteForceTest
    : public testing::TestWithParam<std::tuple<KDTreeSplitMethod, std::uint64_t>> {};

TEST_P(WeightedBruteForceTest, SearchesMatchBruteForce) {
  const KDTreeSplitMethod method = std::get<0>(GetParam());
  const std::uint64_t bucketSize = std::get<1>(GetParam());
  std::mt19937_64 rng(9100 + bucketSize * 10 + static_cast<std::uint64_t>(method));
  std::uniform_real_distribution<double> probability(0.02, 0.98);
  std::uint64_t checked = 0;
  std::uint64_t skipped = 0;
  for (std::uint64_t p = 1; p <= 3; ++p) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::uint64_t N = 80;
      const std::vector<double> data =
          kind == 0 ? kdtest::UniformTable(N, p, rng) : kdtest::GridTable(N, p, 4, rng);
      std::vector<double> pi(N);
      for (double& x : pi) {
        x = probability(rng);
      }
      for (int listed = 0; listed < 2; ++listed) {
        Ids eligible;
        const std::unique_ptr<KDTree> tree = kdtest::AllOrListedTree(
            data, N, p, bucketSize, method, listed == 1, 1, 2, rng, eligible);
        KDStore store(N, 1);
        store.PrepareWeights();
        for (std::uint64_t q = 0; q < N; ++q) {
          SCOPED_TRACE(testing::Message()
                       << "p " << p << " kind " << kind << " listed " << listed << " query " << q);
          std::vector<std::pair<double, std::uint64_t>> expected;
          double total = 0.0;
          if (!BruteForceWeighted(*tree, pi, eligible, q, expected, total)) {
            ++skipped;
            continue;
          }
          ++checked;
          const double accumulated = SearchWithWeight(*tree, store, pi, q);
          const Ids viaTraversal = store.neighbours;
          tree->FindNeighboursCps(store, pi.data(), q);
          ASSERT_EQ(store.neighbours, viaTraversal);
          ASSERT_EQ(store.GetSize(), expected.size());
          // The order of tied units is left open, so pairs are sorted by distance and id before
          // they are compared. The totals get a tolerance because they may be summed in another
          // order.
          std::vector<std::pair<double, std::uint64_t>> found;
          double listedWeight = 0.0;
          for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
            found.emplace_back(store.GetDistance(i), store.neighbours[i]);
            ASSERT_TRUE(i == 0 || found[i - 1].first <= found[i].first) << "unsorted at " << i;
            ASSERT_EQ(store.GetWeight(i), Weight(pi[q], pi[store.neighbours[i]]));
            listedWeight += store.GetWeight(i);
          }
          std::sort(found.begin(), found.end());
          ASSERT_EQ(found, expected);
          ASSERT_NEAR(accumulated, total, 1e-9);
          ASSERT_NEAR(listedWeight, total, 1e-9);
        }
      }
    }
  }
  // Keeps the test from passing by skipping: of 3 * 2 * 2 * 80 = 960 queries at most 45 may be
  // skipped, as 45 * 20 = 900 is below the 915 then checked.
  EXPECT_LT(skipped * 20, checked);
}

// A literal model of the weighted search: the plain search's traversal with the far side also
// visited while the weight is below 1, each leaf's units taken in list order while the weight
// is below 1 or they lie within the largest distance, the reachable tail sorted with the
// standard sort and walked until the weight reaches 1. Lists and the accumulated weight must
// come out exactly, since both are sums in list order.
class WeightedModel {
 public:
  WeightedModel(const KDTree& tree, KDStore& store, const std::vector<double>& pi)
      : tree_(tree), store_(store), pi_(pi) {}

  void Traverse(std::uint64_t q, const KDNode* node, double& a) {
    const double* point = tree_.GetData() + q * tree_.GetP();
    if (node->IsTerminal()) {
      Leaf(q, point, node, a);
      return;
    }
    const double diff = point[node->split_dim] - node->split_value;
    const KDNode* nearChild = diff <= 0 ? node->left.get() : node->right.get();
    Traverse(q, nearChild, a);
    // Distances are squared, hence diff * diff. Equality counts because a far unit at exactly the
    // largest distance is a tie: with a gap of 2 and a largest distance of 4 the far side is still
    // visited. With an empty list `a` is 0, so MaximumDistance is not called.
    if (a < 1.0 || store_.MaximumDistance() >= diff * diff) {
      Traverse(q, nearChild == node->left.get() ? node->right.get() : node->left.get(), a);
    }
  }

 private:
  void Leaf(std::uint64_t q, const double* point, const KDNode* leaf, double& a) {
    std::vector<std::uint64_t>& list = store_.neighbours;
    std::vector<double>& dist = store_.distances;
    std::vector<double>& w = store_.weights;
    const std::size_t before = list.size();
    // The list is kept in rising distance, so its last unit holds the largest. `weight` is
    // provisional and only decides which units are taken; `a` is recounted below.
    double threshold = before > 0 ? dist[list.back()] : 0.0;
    double weight = a;
    double minNew = std::numeric_limits<double>::max();
    for (std::uint64_t u : leaf->units) {
      if (u == q) continue;
      const double d = tree_.DistanceBetweenPointers(point, tree_.GetData() + u * tree_.GetP());
      // Within the threshold a unit is taken whatever the weight, since it can push out farther
      // ones; beyond it, only while the weight is below 1.
      if (d > threshold) {
        if (weight >= 1.0) continue;
        threshold = d;
      }
      w[u] = Weight(pi_[q], pi_[u]);
      weight = weight + w[u];
      dist[u] = d;
      list.push_back(u);
      minNew = std::min(minNew, d);
    }
    const std::size_t after = list.size();
    if (after == before) return;
    std::size_t i = 0;
    double previous = -1.0;
    // A new unit nearer than the whole list restarts the count at zero. Otherwise only the weights
    // beyond minNew are subtracted: with listed distances 5, 10 and 20 and minNew 7, the last two
    // are taken off and the recount starts at position 1. The loop cannot pass the front, as the
    // first distance is at most minNew here.
    if (before == 0 || dist[list[0]] > minNew) {
      a = 0.0;
    } else {
      std::size_t r = before - 1;
      while (minNew < dist[list[r]]) {
        a = a - w[list[r]];
        --r;
      }
      i = r + 1;
      previous = dist[list[r]];
    }
    // Only distances are compared and std::sort may reorder ties, so the order of tied units
    // depends on the input order, which must stay as built above.
    std::sort(list.begin() + i, list.begin() + after,
              [&](std::uint64_t x, std::uint64_t y) { return dist[x] < dist[y]; });
    for (; i < after; ++i) {
      // Once the weight reaches 1, only units tied with the last counted one are still added.
      if (a >= 1.0 && dist[list[i]] > previous) break;
      a = w[list[i]] + a;
      previous = dist[list[i]];
    }
    list.resize(i);
  }

  // Held by reference, so tree, store and probabilities must outlive the model.
  const KDTree& tree_;
  KDStore& store_;
  const std::vector<double>& pi_;
};

TEST_P(WeightedBruteForceTest, ListsAndWeightFollowTheMergeRulesExactly) {
  const KDTreeSplitMethod method = std::get<0>(GetParam());
  const std::uint64_t bucketSize = std::get<1>(GetParam());
  std::mt19937_64 rng(5200 + bucketSize * 10 + static_cast<std::uint64_t>(method));
  // With probabilities below 0.3 each weight stays under 0.3 / 0.7, about 0.43, so at least three
  // units are needed to reach 1.
  std::uniform_real_distribution<double> probability(0.002, 0.3);
  for (std::uint64_t p = 1; p <= 3; ++p) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::uint64_t N = 200;
      // Coarse grids tie in nearly every list; fine grids give a mix.
      const std::vector<double> data = kdtest::GridTable(N, p, kind == 0 ? 3 : 40, rng);
      std::vector<double> pi(N);
      for (double& x : pi) {
        x = probability(rng);
      }
      const KDTree tree(data.data(), N, p, bucketSize, method);
      KDStore store(N, 1);
      KDStore model(N, 1);
      store.PrepareWeights();
      model.PrepareWeights();
      for (std::uint64_t q = 0; q < N; ++q) {
        const double accumulated = SearchWithWeight(tree, store, pi, q);
        model.Reset();
        double modelAccumulated = 0.0;
        WeightedModel(tree, model, pi).Traverse(q, tree.GetTopNode(), modelAccumulated);
        ASSERT_EQ(store.neighbours, model.neighbours)
            << "p " << p << " kind " << kind << " query " << q;
        ASSERT_EQ(accumulated, modelAccumulated) << "p " << p << " kind " << kind << " query " << q;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllRulesAndBuckets, WeightedBruteForceTest,
                         testing::Combine(testing::ValuesIn(kdtest::kAllSplitMethods),
                                          testing::Values(std::uint64_t{1}, std::uint64_t{2},
                                                          std::uint64_t{5}, std::uint64_t{30})),
                         kdtest::RuleAndBucketName);

}  // namespace
