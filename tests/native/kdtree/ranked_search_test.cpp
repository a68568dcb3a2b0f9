#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kdtree/kdtree.h"
#include "model_search.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;

struct Table {
  std::string name;
  std::vector<double> data;
  std::uint64_t p;
  std::uint64_t N() const { return data.size() / p; }
};

// Uniform points, with copies of some of them: pairs and a few larger groups of units at one
// point, and so at one distance from every query.
std::vector<double> WithDuplicates(std::vector<double> data, std::uint64_t p, std::uint64_t copies,
                                   std::mt19937_64& rng) {
  const std::uint64_t n = data.size() / p;
  for (std::uint64_t c = 0; c < copies; ++c) {
    const std::uint64_t from = rng() % n;
    const std::uint64_t to = rng() % n;
    for (std::uint64_t k = 0; k < p; ++k) {
      data[to * p + k] = data[from * p + k];
    }
  }
  return data;
}

std::vector<Table> Tables(std::uint64_t n, std::mt19937_64& rng) {
  return {
      {"uniform", kdtest::UniformTable(n, 2, rng), 2},
      {"duplicates", WithDuplicates(kdtest::UniformTable(n, 2, rng), 2, n / 10, rng), 2},
      // Few enough ties for the search by ranks to take them on.
      {"few duplicates", WithDuplicates(kdtest::UniformTable(n, 2, rng), 2, 4, rng), 2},
      // Coarse grids tie in nearly every range a leaf merge sorts; fine grids now and then.
      {"coarse grid", kdtest::GridTable(n, 2, 5, rng), 2},
      {"fine grid", kdtest::GridTable(n, 3, 12, rng), 3},
      {"line", kdtest::GridTable(n, 1, 40, rng), 1},
  };
}

// The model's list, or a description of the first difference from it.
testing::AssertionResult SameAsModel(const KDStore& store, const KDStore& model) {
  if (store.neighbours != model.neighbours) {
    std::size_t i = 0;
    while (i < store.neighbours.size() && i < model.neighbours.size() &&
           store.neighbours[i] == model.neighbours[i]) {
      ++i;
    }
    return testing::AssertionFailure()
           << "lists of " << store.neighbours.size() << " and " << model.neighbours.size()
           << " units differ at position " << i;
  }
  for (const std::uint64_t u : store.neighbours) {
    if (store.distances[u] != model.distances[u]) {
      return testing::AssertionFailure() << "distance of unit " << u;
    }
  }
  return testing::AssertionSuccess();
}

// Searches by unit and by point, with the size set anew before each batch on one store, as the
// estimator does, must list exactly the model's neighbours in the model's order, whichever way
// the tree takes and for sizes from 2 to beyond the tree's units.
void ExpectModelLists(const Table& table, const KDTree& tree, std::uint64_t units,
                      const Ids& queries, const std::vector<double>& points,
                      const Ids& extraSizes) {
  const std::uint64_t N = table.N();
  const std::uint64_t p = table.p;
  Ids sizes = {2, 3, 5, 20, units / 2, units - 2, units - 1, units, units + 1, 1000000000};
  sizes.insert(sizes.end(), extraSizes.begin(), extraSizes.end());
  KDStore ranked(N, 1);
  KDStore chosen(N, 1);
  KDStore model(N, 1);
  for (const std::uint64_t size : sizes) {
    ranked.size = size;
    chosen.size = size;
    model.size = size;
    for (const std::uint64_t u : queries) {
      const double* q = table.data.data() + u * p;
      SCOPED_TRACE(testing::Message() << "size " << size << " query " << u);
      model.Reset();
      kdtest::ModelSearch(tree, model).Traverse(u, q, tree.GetTopNode());
      tree.FindNeighboursRanked(ranked, u);
      ASSERT_TRUE(SameAsModel(ranked, model)) << "ranked, by unit";
      tree.FindNeighbours(chosen, u);
      ASSERT_TRUE(SameAsModel(chosen, model)) << "by unit";

      model.Reset();
      kdtest::ModelSearch(tree, model).Traverse(N + 1, q, tree.GetTopNode());
      tree.FindNeighboursRanked(ranked, q);
      ASSERT_TRUE(SameAsModel(ranked, model)) << "ranked, by point";
      tree.FindNeighbours(chosen, q);
      ASSERT_TRUE(SameAsModel(chosen, model)) << "by point";
    }
    for (std::size_t i = 0; i < points.size(); i += p) {
      SCOPED_TRACE(testing::Message() << "size " << size << " point " << i / p);
      model.Reset();
      kdtest::ModelSearch(tree, model).Traverse(N + 1, points.data() + i, tree.GetTopNode());
      tree.FindNeighboursRanked(ranked, points.data() + i);
      ASSERT_TRUE(SameAsModel(ranked, model)) << "ranked";
      tree.FindNeighbours(chosen, points.data() + i);
      ASSERT_TRUE(SameAsModel(chosen, model));
    }
  }
}

class RankedSearchTest
    : public testing::TestWithParam<std::tuple<KDTreeSplitMethod, std::uint64_t>> {};

// Small trees over every unit and over lists, each queried at every size from some of its units
// and from points off the units (on grids, half-integers that fall on split planes).
TEST_P(RankedSearchTest, ListsMatchTheLeafMergeModelAtEverySize) {
  const KDTreeSplitMethod method = std::get<0>(GetParam());
  const std::uint64_t bucketSize = std::get<1>(GetParam());
  std::mt19937_64 rng(3300 + bucketSize * 10 + static_cast<std::uint64_t>(method));
  constexpr std::uint64_t N = 120;
  for (const Table& table : Tables(N, rng)) {
    const bool grid = table.name.find("grid") != std::string::npos || table.name == "line";
    std::vector<double> points = kdtest::UniformTable(6, table.p, rng);
    if (grid) {
      points = kdtest::GridTable(6, table.p, 5, rng);
      for (std::size_t i = 0; i < points.size(); i += 2) {
        points[i] += 0.5;
      }
    }
    Ids queries;
    for (std::uint64_t u = 0; u < N; u += 5) {
      queries.push_back(u);
    }
    for (const bool listed : {false, true}) {
      SCOPED_TRACE(testing::Message() << table.name << (listed ? ", listed" : ""));
      Ids eligible;
      const std::unique_ptr<KDTree> tree = kdtest::AllOrListedTree(
          table.data, N, table.p, bucketSize, method, listed, 2, 3, rng, eligible);
      ExpectModelLists(table, *tree, eligible.size(), queries, points, {});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllRulesAndBuckets, RankedSearchTest,
                         testing::Combine(testing::ValuesIn(kdtest::kAllSplitMethods),
                                          testing::Values(std::uint64_t{2}, std::uint64_t{30})),
                         kdtest::RuleAndBucketName);

// Larger trees as the estimator builds them, where the leaf merges sort long ranges many times
// over: ranges with and without ties in one search, and lists cut again and again near the end
// of a search whose size is just below the tree's units.
TEST(RankedSearchTest, LargeTreesMatchTheModel) {
  std::mt19937_64 rng(77);
  constexpr std::uint64_t N = 1500;
  for (const Table& table : Tables(N, rng)) {
    SCOPED_TRACE(table.name);
    Ids list(N);
    for (std::uint64_t u = 0; u < N; ++u) {
      list[u] = u;
    }
    const KDTree tree(table.data.data(), N, table.p, 30, KDTreeSplitMethod::MidpointSlide,
                      list.data(), N);
    const Ids queries = {0, 17, 700, N - 1};
    ExpectModelLists(table, tree, N, queries, {}, {N - 30, 3 * N / 4});
  }
}

// NaN distances, which no order ranks, go the leaf merges' way; an id listed twice (a caller's
// error) is two units at one distance, listed as the leaf merges list them.
TEST(RankedSearchTest, NaNDistancesAndRepeatedIdsListAsTheLeafMergesDo) {
  std::mt19937_64 rng(5);
  std::vector<double> data = kdtest::UniformTable(200, 2, rng);
  data[2 * 31] = std::numeric_limits<double>::quiet_NaN();
  data[2 * 90 + 1] = std::numeric_limits<double>::quiet_NaN();
  Ids twice = {1, 2, 3, 4, 5, 3, 6, 7};
  const KDTree withNaN(data.data(), 200, 2, 5, KDTreeSplitMethod::MidpointSlide);
  const KDTree repeated(data.data() + 2 * 100, 100, 2, 30, KDTreeSplitMethod::MidpointSlide,
                        twice.data(), twice.size());
  for (const KDTree* tree : {&withNaN, &repeated}) {
    KDStore ranked(200, 1);
    KDStore plain(200, 1);
    for (const std::uint64_t size : {2, 7, 150, 199, 200, 1000}) {
      ranked.size = size;
      plain.size = size;
      for (std::uint64_t u = 0; u < 8; ++u) {
        tree->FindNeighboursRanked(ranked, u);
        plain.Reset();
        tree->TraverseNodesForNeighbours(plain, u, tree->GetData() + 2 * u, tree->GetTopNode());
        ASSERT_EQ(ranked.neighbours, plain.neighbours) << "size " << size << " unit " << u;
      }
    }
  }
}

TEST(RankedSearchTest, TreeWithoutTopNodeFails) {
  const KDTree empty;
  KDStore store(3, 2);
  store.AddUnit(1);
  EXPECT_THROW(empty.FindNeighboursRanked(store, std::uint64_t{0}), std::runtime_error);
  EXPECT_EQ(store.GetSize(), 0u);
  const double point[1] = {0.0};
  EXPECT_THROW(empty.FindNeighboursRanked(store, point), std::runtime_error);
}

}  // namespace
