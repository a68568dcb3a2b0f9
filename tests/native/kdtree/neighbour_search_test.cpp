/*
 * Checks nearest-neighbour searches of a k-d tree in three ways: hand-computed cases, a
 * brute-force scan and a literal model of the search. The small tests call a single node's search
 * directly on a store filled beforehand, or run a whole search whose list can be worked out on
 * paper. The parameterised tests build seeded random trees for each split method and bucket size
 * and reuse one store throughout. The brute-force comparison ignores the order among ties, while
 * the model comparison requires it to be identical. A full search starts its list afresh, but a
 * node search carries on from what the store already holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kdtree/kdtree.h"
#include "model_search.h"
#include "tree_test_support.h"

namespace {

using Ids = std::vector<std::uint64_t>;
constexpr auto kSlide = KDTreeSplitMethod::MidpointSlide;

// Distances of the listed units, in list order.
std::vector<double> ListedDistances(const KDStore& store) {
  // Positions, not unit ids, index GetDistance, so entry i belongs to neighbours[i].
  std::vector<double> d;
  for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
    d.push_back(store.GetDistance(i));
  }
  return d;
}

// Units in four dimensions at exact integer squared distances from the origin.
const double kOrigin4[4] = {0, 0, 0, 0};

TEST(LeafMergeTest, KeepsEveryUnitTiedWithTheLastWanted) {
  const double data[4] = {1, 2, -2, 3};  // squared distances 1, 4, 4, 9 from 0
  // Four units fit in a bucket of 30, so the tree is one leaf and only the merge is at work.
  const KDTree tree(data, 4, 1, 30, kSlide);
  KDStore store(4, 2);
  const double zero = 0.0;
  tree.FindNeighbours(store, &zero);
  // The second wanted distance is 4 and unit 2 ties with it, so three units are listed for a size
  // of 2; unit 3 at 9 is cut.
  EXPECT_EQ(store.neighbours, (Ids{0, 1, 2}));
  EXPECT_EQ(ListedDistances(store), (std::vector<double>{1, 4, 4}));
}

TEST(LeafMergeTest, ALeafThatFillsTheStoreDoesNotPassOverNearerUnits) {
  // Listed already: unit 0 at 10 and unit 1 at 20; the leaf holds units 2, 3, 4 at 5, 6, 7.
  const double data[] = {1, 3, 0, 0, 2, 4, 0, 0, 1, 2, 0, 0, 1, 1, 2, 0, 1, 1, 1, 2};
  // The list constructor limits the tree to these units; units 0 and 1 exist only in the table and
  // can enter a result only through the store.
  Ids list = {2, 3, 4};
  const KDTree tree(data, 5, 4, 30, kSlide, list.data(), 3);
  ASSERT_TRUE(tree.GetTopNode()->IsTerminal());

  struct Case {
    std::uint64_t size;
    Ids listed;  // units already in the store, in order
    Ids expected;
  };
  const Case cases[] = {
      {3, {0, 1}, {2, 3, 4}},        // not full before the leaf: the three nearest
      {2, {0, 1}, {2, 3}},           // full before the leaf
      {3, {}, {2, 3, 4}},            // empty before the leaf
      {8, {0, 1}, {2, 3, 4, 0, 1}},  // never full: everything, sorted
  };
  for (const Case& c : cases) {
    KDStore store(5, c.size);
    for (std::uint64_t u : c.listed) {
      store.SetDistance(u, tree.DistanceBetweenPointers(kOrigin4, data + 4 * u));
      store.AddUnit(u);
    }
    // Id 6 belongs to no unit of the table, so nothing is excluded.
    tree.SearchNodeForNeighbours(store, 6, kOrigin4, tree.GetTopNode());
    EXPECT_EQ(store.neighbours, c.expected) << "size " << c.size;
    const std::vector<double> d = ListedDistances(store);
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
  }
}

TEST(LeafMergeTest, ListedUnitsAtTheNearestNewDistanceStayInFront) {
  // Listed: unit 0 at 5, unit 1 at 7. The leaf: unit 2 at 7, unit 3 at 6.
  const double data[] = {1, 2, 0, 0, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 0};
  Ids list = {2, 3};
  const KDTree tree(data, 4, 4, 30, kSlide, list.data(), 2);
  KDStore store(4, 3);
  for (std::uint64_t u : {0, 1}) {
    store.SetDistance(u, tree.DistanceBetweenPointers(kOrigin4, data + 4 * u));
    store.AddUnit(u);
  }
  // The nearest new distance, 6, falls between the listed 5 and 7. Unit 0 keeps its place and only
  // the tail 7, 7, 6 is reordered, which puts unit 3 ahead of units 1 and 2.
  tree.SearchNodeForNeighbours(store, 5, kOrigin4, tree.GetTopNode());
  // Unit 1 was found before unit 2 at the same distance and stays ahead of it; both are kept
  // since they tie with the third.
  EXPECT_EQ(store.neighbours, (Ids{0, 3, 1, 2}));
  EXPECT_EQ(ListedDistances(store), (std::vector<double>{5, 6, 7, 7}));
}

TEST(LeafMergeTest, SizeOneKeepsAllUnitsAtTheSmallestDistanceInTheOrderFound) {
  // Units 0..3 at 3, 2, 2, 5; unit 4 at 2; unit 5 at 1.
  const double data[] = {1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 2, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1};
  Ids first = {0, 1, 2, 3};
  Ids second = {4};
  Ids third = {5};
  const KDTree a(data, 6, 4, 30, kSlide, first.data(), 4);
  const KDTree b(data, 6, 4, 30, kSlide, second.data(), 1);
  const KDTree c(data, 6, 4, 30, kSlide, third.data(), 1);
  // One store passes through all three trees, so each leaf meets the list the previous one left,
  // as successive leaves of a single search would.
  KDStore store(6, 1);
  a.SearchNodeForNeighbour1(store, 7, kOrigin4, a.GetTopNode());
  EXPECT_EQ(store.neighbours, (Ids{1, 2}));
  // An equal distance is appended behind the units found earlier.
  b.SearchNodeForNeighbour1(store, 7, kOrigin4, b.GetTopNode());
  EXPECT_EQ(store.neighbours, (Ids{1, 2, 4}));
  EXPECT_EQ(ListedDistances(store), (std::vector<double>{2, 2, 2}));
  // A strictly smaller distance discards the whole list, ties included, rather than only its last
  // entry.
  c.SearchNodeForNeighbour1(store, 7, kOrigin4, c.GetTopNode());
  EXPECT_EQ(store.neighbours, (Ids{5}));
  EXPECT_EQ(store.MinimumDistance(), 1.0);
}

TEST(TraversalTest, FarSideExactlyAtTheLargestDistanceIsVisited) {
  const double data[3] = {0, 2, 4};
  const KDTree tree(data, 3, 1, 1, kSlide);
  // The expected order depends on this exact shape: unit 1 lies on the plane at 2 and belongs to
  // the left side.
  ASSERT_EQ(kdtest::Describe(tree.GetTopNode()), "(d0@2 (d0@1 [0] [1]) [2])");
  const double query = 3.0;  // unit 2 (right leaf) and unit 1 (on the split plane) both at 1
  for (std::uint64_t size : {1, 2}) {
    KDStore store(3, size);
    // The query is 1 past the plane at 2, so the right leaf comes first and lists unit 2 at 1. For
    // size 1 the store is then full, and the left side is entered only because the squared plane
    // distance 1 equals the largest distance; a strict comparison would lose unit 1. Unit 0 lies
    // behind the plane at 1, whose squared distance 4 rules it out.
    tree.FindNeighbours(store, &query);
    EXPECT_EQ(store.neighbours, (Ids{2, 1})) << "size " << size;
  }
}

TEST(TraversalTest, QueryUnitIsExcludedButItsTwinIsNot) {
  // Units 0 and 1 share a point; unit 2 is 1 away, unit 3 far.
  const double data[] = {0, 0, 0, 0, 1, 0, 5, 5};
  const KDTree tree(data, 4, 2, 1, kSlide);
  KDStore store(4, 1);
  // The typed zero picks the overload by unit id; a plain 0 would be ambiguous, as it also
  // converts to a null pointer.
  tree.FindNeighbours(store, std::uint64_t{0});
  EXPECT_EQ(store.neighbours, (Ids{1}));
  // A search by point excludes nobody, even when the point is a unit's own row, so both twins
  // appear at distance 0.
  tree.FindNeighbours(store, data);
  EXPECT_EQ(store.neighbours, (Ids{0, 1}));
  store.size = 2;
  tree.FindNeighbours(store, std::uint64_t{1});
  EXPECT_EQ(store.neighbours, (Ids{0, 2}));
  tree.FindNeighbours(store, data);
  EXPECT_EQ(store.neighbours, (Ids{0, 1}));
  EXPECT_EQ(ListedDistances(store), (std::vector<double>{0, 0}));
}

TEST(TraversalTest, FewerEligibleUnitsThanWantedListsThemAll) {
  const double data[6] = {4, 0, 9, 1, 7, 3};
  Ids list = {2, 5, 1};
  const KDTree tree(data, 6, 1, 1, kSlide, list.data(), 3);
  KDStore store(6, 8);
  const double query = 2.5;
  tree.FindNeighbours(store, &query);
  // The listed units sit at 9, 3 and 0, giving squared distances 42.25, 0.25 and 6.25 from 2.5.
  EXPECT_EQ(store.neighbours, (Ids{5, 1, 2}));
  tree.FindNeighbours(store, std::uint64_t{1});
  EXPECT_EQ(store.neighbours, (Ids{5, 2}));
}

TEST(TraversalTest, TreeWithoutTopNodeOrWithAMissingChildFails) {
  const KDTree empty;
  KDStore store(3, 2);
  // A leftover entry makes it visible that the list is emptied before the exception is thrown.
  store.AddUnit(1);
  try {
    empty.FindNeighbours(store, std::uint64_t{0});
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(FindNeighbours) topNode is nullptr");
  }
  EXPECT_EQ(store.GetSize(), 0u);
  const double point[1] = {0.0};
  store.AddUnit(1);
  EXPECT_THROW(empty.FindNeighbours(store, point), std::runtime_error);
  EXPECT_EQ(store.GetSize(), 0u);

  const double data[2] = {0, 1};
  const KDTree tree(data, 2, 1, 30, kSlide);
  try {
    // A null node is an error here, not an empty subtree; passing it directly stands in for a
    // missing child.
    tree.TraverseNodesForNeighbours(store, 3, point, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(TraverseNodesForNeighbours) nullptr");
  }
}

TEST(DistanceTest, SquaredEuclidean) {
  const double data[] = {0, 0, 3, 4, -1.5, 2};
  const KDTree tree(data, 3, 2, 30, kSlide);
  EXPECT_EQ(tree.DistanceBetweenPointers(data, data + 2), 25.0);
  EXPECT_EQ(tree.DistanceBetweenUnits(1, 1), 0.0);
  // The differences are -4.5 and -2; these values and their squares are exact in binary, so
  // equality can be tested without a tolerance.
  EXPECT_EQ(tree.DistanceBetweenUnits(2, 1), 4.5 * 4.5 + 2.0 * 2.0);
  EXPECT_EQ(tree.DistanceBetweenUnits(1, 2), tree.DistanceBetweenUnits(2, 1));
}

// Brute force: every eligible unit up to the size-th smallest distance, plus all tied with it.
std::vector<std::pair<double, std::uint64_t>> BruteForce(const std::vector<double>& data,
                                                         std::uint64_t p, const Ids& eligible,
                                                         const double* q, std::uint64_t excluded,
                                                         std::uint64_t size, const KDTree& tree) {
  std::vector<std::pair<double, std::uint64_t>> all;
  for (std::uint64_t u : eligible) {
    if (u != excluded) {
      // Using the tree's own distance function gives bit-identical values, which the exact
      // comparisons of ties and results rely on.
      all.emplace_back(tree.DistanceBetweenPointers(q, data.data() + u * p), u);
    }
  }
  std::sort(all.begin(), all.end());
  if (all.size() > size) {
    // Needs a size of at least 1, since size - 1 would wrap around at zero.
    const double last = all[size - 1].first;
    std::size_t keep = size;
    // For distances 1, 4, 4, 9 and size 2, last is 4 and keep grows from 2 to 3.
    while (keep < all.size() && all[keep].first == last) {
      ++keep;
    }
    all.resize(keep);
  }
  return all;
}

testing::AssertionResult MatchesBruteForce(const KDStore& store,
                                           std::vector<std::pair<double, std::uint64_t>> expected) {
  if (store.GetSize() != expected.size()) {
    return testing::AssertionFailure()
           << "listed " << store.GetSize() << " units, expected " << expected.size();
  }
  std::vector<std::pair<double, std::uint64_t>> found;
  for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
    found.emplace_back(store.GetDistance(i), store.neighbours[i]);
    // Order is checked on the list as the search left it, before the sort below hides it.
    if (i > 0 && found[i].first < found[i - 1].first) {
      return testing::AssertionFailure() << "not sorted at position " << i;
    }
  }
  // Pairs sort by distance and then id, as in BruteForce, so the order among ties does not count
  // here.
  std::sort(found.begin(), found.end());
  if (found != expected) {
    return testing::AssertionFailure() << "different units or distances";
  }
  return testing::AssertionSuccess();
}

// The parameter is a split method with a bucket size.
class BruteForceTest : public testing::TestWithParam<std::tuple<KDTreeSplitMethod, std::uint64_t>> {
};

// Trees over all units and over lists, on uniform tables, on integer grids full of ties and
// duplicate points, and on a table smaller than the sizes asked for; queries by unit id (listed
// or not) and by point (units' own points, random points, and for grids half-integer points
// that fall on split planes). One store serves every search with its size reassigned between
// searches, as the estimator does.
TEST_P(BruteForceTest, SearchesMatchBruteForce) {
  const KDTreeSplitMethod method = std::get<0>(GetParam());
  const std::uint64_t bucketSize = std::get<1>(GetParam());
  // The seed is fixed for each parameter pair, so a failure repeats; MidpointSlide with bucket 5
  // gives 7052.
  std::mt19937_64 rng(7000 + bucketSize * 10 + static_cast<std::uint64_t>(method));
  for (std::uint64_t p = 1; p <= 4; ++p) {
    for (int kind = 0; kind < 3; ++kind) {
      // Kind 0 is uniform, kind 1 a grid, and kind 2 a uniform table of 6 units, fewer than the
      // largest sizes searched.
      const std::uint64_t N = kind == 2 ? 6 : 90;
      const int side = p == 1 ? 8 : 4;
      const std::vector<double> data =
          kind == 1 ? kdtest::GridTable(N, p, side, rng) : kdtest::UniformTable(N, p, rng);
      std::vector<double> points =
          kind == 1 ? kdtest::GridTable(15, p, side, rng) : kdtest::UniformTable(15, p, rng);
      if (kind == 1) {
        // Steps through the flat array, not point by point: for even p it shifts the same
        // dimensions of every point, for odd p the shifted dimensions alternate between points.
        for (std::size_t i = 0; i < points.size(); i += 2) {
          points[i] += 0.5;
        }
      }
      for (int listed = 0; listed < 2; ++listed) {
        Ids eligible;
        // A listed tree holds 3/5 of the units, 54 of 90 or 3 of 6, and eligible receives their
        // ids for the brute force.
        const std::unique_ptr<KDTree> tree = kdtest::AllOrListedTree(
            data, N, p, bucketSize, method, listed == 1, 3, 5, rng, eligible);
        KDStore store(N, 1);
        for (std::uint64_t size = 1; size <= 8; ++size) {
          store.size = size;
          SCOPED_TRACE(testing::Message() << "p " << p << " kind " << kind << " listed " << listed
                                          << " size " << size);
          for (std::uint64_t u = 0; u < N; ++u) {
            // Unit u may be absent from a listed tree; its coordinates still come from the table,
            // and excluding it then removes nothing.
            tree->FindNeighbours(store, u);
            ASSERT_TRUE(MatchesBruteForce(
                store, BruteForce(data, p, eligible, data.data() + u * p, u, size, *tree)))
                << "unit " << u;
            tree->FindNeighbours(store, data.data() + u * p);
            // N + 1 is no unit's id, so the brute force excludes nobody, matching a search by
            // point.
            ASSERT_TRUE(MatchesBruteForce(
                store, BruteForce(data, p, eligible, data.data() + u * p, N + 1, size, *tree)))
                << "point of unit " << u;
          }
          for (std::size_t i = 0; i < points.size(); i += p) {
            tree->FindNeighbours(store, points.data() + i);
            ASSERT_TRUE(MatchesBruteForce(
                store, BruteForce(data, p, eligible, points.data() + i, N + 1, size, *tree)))
                << "point " << i / p;
          }
        }
      }
    }
  }
}

TEST_P(BruteForceTest, ListsFollowTheMergeRulesExactly) {
  const KDTreeSplitMethod method = std::get<0>(GetParam());
  const std::uint64_t bucketSize = std::get<1>(GetParam());
  std::mt19937_64 rng(4100 + bucketSize * 10 + static_cast<std::uint64_t>(method));
  for (std::uint64_t p = 1; p <= 3; ++p) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::uint64_t N = 200;
      // Coarse grids give ties in nearly every list; fine grids give a mix.
      const std::vector<double> data = kdtest::GridTable(N, p, kind == 0 ? 3 : 40, rng);
      const KDTree tree(data.data(), N, p, bucketSize, method);
      KDStore store(N, 1);
      KDStore model(N, 1);
      for (std::uint64_t size : {1, 2, 3, 4, 6, 8, 20}) {
        // Both stores need the new size, since the tree and the model each read it from their own.
        store.size = size;
        model.size = size;
        for (std::uint64_t u = 0; u < N; ++u) {
          tree.FindNeighbours(store, u);
          // The model carries on from whatever its store lists, so it must be emptied by hand;
          // FindNeighbours does this itself.
          model.Reset();
          kdtest::ModelSearch(tree, model).Traverse(u, data.data() + u * p, tree.GetTopNode());
          // Compares the id lists directly, so two tied units in swapped places fail here though
          // they would pass the brute-force test.
          ASSERT_EQ(store.neighbours, model.neighbours)
              << "p " << p << " kind " << kind << " size " << size << " unit " << u;
        }
      }
    }
  }
}

// Three split methods with four bucket sizes run each test above twelve times, from single-unit
// buckets with deep trees to buckets of 30 where leaf merges do more of the work.
INSTANTIATE_TEST_SUITE_P(AllRulesAndBuckets, BruteForceTest,
                         testing::Combine(testing::ValuesIn(kdtest::kAllSplitMethods),
                                          testing::Values(std::uint64_t{1}, std::uint64_t{2},
                                                          std::uint64_t{5}, std::uint64_t{30})),
                         kdtest::RuleAndBucketName);

}  // namespace
