/*
 * Checks what happens to a finished KDTree: removing units, pruning leaves that have become small,
 * and copying. RemoveUnit and UnitExists find the leaf through the unit's coordinates and then
 * work on that leaf's list, so the node structure stays the same until Prune is called. Prune
 * joins sibling leaves, left list first, once they fit into one bucket together, and must leave
 * lookups working. Copy gives a tree with its own nodes, which is tested by comparing search
 * results before and after the source is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using ::kdtest::Describe;
using ::kdtest::LeafOrder;
using Ids = std::vector<std::uint64_t>;
constexpr auto kSlide = KDTreeSplitMethod::MidpointSlide;

TEST(RemoveUnitTest, RemovedUnitIsGoneFromLookupsAndSearches) {
  std::mt19937_64 rng(31);
  const std::vector<double> data = kdtest::GridTable(100, 2, 5, rng);
  KDTree tree(data.data(), 100, 2, 5, kSlide);
  // The wanted size of 100 is more than the 66 units left after the removals, so a search can
  // never fill the list and has to visit every leaf.
  KDStore store(100, 100);
  for (std::uint64_t u = 0; u < 100; u += 3) {
    ASSERT_TRUE(tree.UnitExists(u));
    tree.RemoveUnit(u);
    EXPECT_FALSE(tree.UnitExists(u));
  }
  for (std::uint64_t u = 0; u < 100; ++u) {
    EXPECT_EQ(tree.UnitExists(u), u % 3 != 0) << u;
  }
  // Asking for every unit lists exactly the remaining ones.
  tree.FindNeighbours(store, data.data());
  // The search does not list ids in ascending order, so a copy is sorted before comparing.
  Ids found = store.neighbours;
  std::sort(found.begin(), found.end());
  Ids remaining;
  for (std::uint64_t u = 0; u < 100; ++u) {
    if (u % 3 != 0) remaining.push_back(u);
  }
  EXPECT_EQ(found, remaining);

  // Removing again changes nothing.
  const std::string before = Describe(tree.GetTopNode());
  // Unit 3 was removed in the loop above. Its coordinates still lead to a leaf, but the id is no
  // longer in that leaf's list.
  tree.RemoveUnit(3);
  EXPECT_EQ(Describe(tree.GetTopNode()), before);
}

TEST(RemoveUnitTest, LeafListLosesTheUnitByMovingItsLastId) {
  const double data[5] = {0, 1, 2, 3, 4};
  KDTree tree(data, 5, 1, 30, kSlide);
  // All five units share one leaf under a bucket of 30. The last id, 4, takes the place of 1, so
  // the list becomes 0 4 2 3.
  tree.RemoveUnit(1);
  EXPECT_EQ(Describe(tree.GetTopNode()), "[0 4 2 3]");
  // FindNode follows coordinates and does not look at the list, so it still returns the leaf of a
  // removed unit. Use UnitExists to learn whether the unit is there.
  EXPECT_EQ(tree.FindNode(1), tree.GetTopNode());
}

// Unit 2 has the value 3, which leads to the leaf holding unit 5, and unit 4 has the value 1,
// which leads to the leaf of unit 0. Reaching a leaf is therefore not enough; the id must also be
// in its list.
TEST(RemoveUnitTest, UnitsOutsideAListTreeAreNotFound) {
  const double data[6] = {0, 7, 3, 9, 1, 4};
  Ids list = {5, 0, 3, 1};
  const KDTree tree(data, 6, 1, 1, kSlide, list.data(), 4);
  for (std::uint64_t u : {0, 1, 3, 5}) {
    EXPECT_TRUE(tree.UnitExists(u)) << u;
  }
  EXPECT_FALSE(tree.UnitExists(2));
  EXPECT_FALSE(tree.UnitExists(4));
}

// Without a top node the methods differ: FindNode returns null, UnitExists and RemoveUnit throw,
// Prune does nothing, and Copy gives another empty tree.
TEST(MaintenanceTest, TreeWithoutTopNode) {
  KDTree empty;
  EXPECT_EQ(empty.FindNode(0), nullptr);
  try {
    empty.UnitExists(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(UnitExists) node error");
  }
  try {
    empty.RemoveUnit(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "(RemoveExists) node error");
  }
  empty.Prune();
  EXPECT_EQ(empty.GetTopNode(), nullptr);
  const KDTree copy = empty.Copy();
  EXPECT_EQ(copy.GetTopNode(), nullptr);
  EXPECT_EQ(copy.GetSplitMethod(), kSlide);
}

// The counts are units taken out of each leaf before pruning, not units that remain.
struct PruneCase {
  std::uint64_t removeLeft;
  std::uint64_t removeRight;
  bool merged;
};

TEST(MaintenanceTest, PruneMergesSiblingLeavesThatFitTheBucket) {
  // The values 0 to 59 split at 29.5 into two leaves of 30. Removing 20 and 10 leaves 10 + 20 =
  // 30, which just fits the bucket; removing 20 and 9 leaves 31, which does not. In the last case
  // the right leaf is empty and the full left one is kept.
  std::vector<double> data(60);
  std::iota(data.begin(), data.end(), 0.0);
  const PruneCase cases[] = {{20, 10, true}, {20, 9, false}, {0, 30, true}};
  for (const PruneCase& c : cases) {
    KDTree tree(data.data(), 60, 1, 30, kSlide);
    ASSERT_EQ(tree.GetTopNode()->left->GetSize(), 30u);
    ASSERT_EQ(tree.GetTopNode()->right->GetSize(), 30u);
    // 7 and 30 have no common factor, so the products modulo 30 do not repeat for i below 30: 0,
    // 7, 14, 21, 28, 5 and so on. All of them lie in the left leaf.
    for (std::uint64_t i = 0; i < c.removeLeft; ++i)
      tree.RemoveUnit(7 * i % 30);  // distinct ids, mixed order
    for (std::uint64_t i = 0; i < c.removeRight; ++i) tree.RemoveUnit(59 - i);
    // Recorded after the removals, since each one may reorder its leaf. Pruning must then keep
    // exactly this order.
    const Ids leftThenRight = LeafOrder(tree.GetTopNode());
    const std::string before = Describe(tree.GetTopNode());
    tree.Prune();
    SCOPED_TRACE(testing::Message() << 30 - c.removeLeft << " + " << 30 - c.removeRight);
    EXPECT_EQ(tree.GetTopNode()->IsTerminal(), c.merged);
    EXPECT_EQ(LeafOrder(tree.GetTopNode()), leftThenRight);
    if (!c.merged) {
      EXPECT_EQ(Describe(tree.GetTopNode()), before);
    }
    for (std::uint64_t u : leftThenRight) {
      EXPECT_TRUE(tree.UnitExists(u));
    }
  }
}

TEST(MaintenanceTest, PruneCollapsesOnlyFittingSubtrees) {
  std::mt19937_64 rng(5);
  const std::vector<double> data = kdtest::UniformTable(200, 2, rng);
  KDTree tree(data.data(), 200, 2, 4, kSlide);
  const Ids order = LeafOrder(tree.GetTopNode());
  const std::vector<double> lower = tree.GetLowerBounds();
  tree.Prune();
  // Leaf order and bounds stay; every remaining pair of sibling leaves exceeds the bucket.
  EXPECT_EQ(LeafOrder(tree.GetTopNode()), order);
  EXPECT_EQ(tree.GetLowerBounds(), lower);
  std::vector<const KDNode*> nodes;
  kdtest::CollectNodes(tree.GetTopNode(), nodes);
  for (const KDNode* node : nodes) {
    if (node->IsTerminal()) {
      EXPECT_LE(node->GetSize(), 4u);
    } else if (node->left->IsTerminal() && node->right->IsTerminal()) {
      // A pair that fitted would have been merged, so the sum has to be over the bucket size of 4.
      EXPECT_GT(node->left->GetSize() + node->right->GetSize(), 4u);
    }
  }
  for (std::uint64_t u = 0; u < 200; ++u) {
    EXPECT_TRUE(tree.UnitExists(u));
  }
}

// Everything a search reports, for comparing two trees.
struct Answer {
  Ids neighbours;
  std::vector<double> distances;
  std::vector<double> weights;
  // Distances and weights are compared exactly. Both trees run the same arithmetic over the same
  // table, so even a rounding difference would mean that the searches took different paths.
  bool operator==(const Answer& o) const {
    return neighbours == o.neighbours && distances == o.distances && weights == o.weights;
  }
};

// Runs every search form for every unit of the table, including units the tree does not hold: by
// id and by coordinates for sizes 1 to 5, then the weighted search. For 120 units this gives 5 *
// 120 * 2 + 120 = 1320 answers, in a fixed order so that two trees can be compared entry by entry.
std::vector<Answer> AllAnswers(const KDTree& tree, const std::vector<double>& data,
                               const std::vector<double>& pi, std::uint64_t N, std::uint64_t p) {
  std::vector<Answer> answers;
  KDStore store(N, 1);
  // Sizes the weight table to N, which the weighted searches at the end need.
  store.PrepareWeights();
  // Copies the result out at once, because the next search reuses the same store. Weights are
  // recorded for the weighted search alone.
  auto record = [&](bool weighted) {
    Answer a;
    a.neighbours = store.neighbours;
    for (std::uint64_t i = 0; i < store.GetSize(); ++i) {
      a.distances.push_back(store.GetDistance(i));
      if (weighted) a.weights.push_back(store.GetWeight(i));
    }
    answers.push_back(a);
  };
  for (std::uint64_t size = 1; size <= 5; ++size) {
    // Changes the wanted size directly; the tables depend on N and need no resizing.
    store.size = size;
    for (std::uint64_t u = 0; u < N; ++u) {
      tree.FindNeighbours(store, u);
      record(false);
      tree.FindNeighbours(store, data.data() + u * p);
      record(false);
    }
  }
  for (std::uint64_t u = 0; u < N; ++u) {
    tree.FindNeighboursCps(store, pi.data(), u);
    record(true);
  }
  return answers;
}

TEST(CopyTest, CopyAnswersLikeItsSourceAfterTheSourceIsGone) {
  std::mt19937_64 rng(77);
  const std::uint64_t N = 120;
  const std::uint64_t p = 2;
  const std::vector<double> data = kdtest::GridTable(N, p, 6, rng);
  std::uniform_real_distribution<double> probability(0.05, 0.6);
  std::vector<double> pi(N);
  for (double& x : pi) x = probability(rng);

  for (KDTreeSplitMethod method : kdtest::kAllSplitMethods) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(method));
    Ids ids(N);
    std::iota(ids.begin(), ids.end(), std::uint64_t{0});
    std::shuffle(ids.begin(), ids.end(), rng);
    // Lists the first 110 shuffled ids, so ten units stay outside the tree. The constructor
    // rearranges those 110 places, and ids[0] and ids[1] are therefore listed units when they are
    // removed later.
    auto source = std::make_unique<KDTree>(data.data(), N, p, 3, method, ids.data(), N - 10);
    // Removing a unit before copying makes the source differ from a freshly built tree, so a copy
    // that rebuilt itself from the table would be noticed.
    source->RemoveUnit(ids[0]);
    // The answers and the shape have to be recorded now, since the source is destroyed before the
    // copy is examined.
    const std::vector<Answer> expected = AllAnswers(*source, data, pi, N, p);
    const std::string shape = Describe(source->GetTopNode());

    KDTree copy = source->Copy();
    std::vector<const KDNode*> sourceNodes;
    kdtest::CollectNodes(source->GetTopNode(), sourceNodes);
    const std::set<const KDNode*> owned(sourceNodes.begin(), sourceNodes.end());
    std::vector<const KDNode*> copyNodes;
    kdtest::CollectNodes(copy.GetTopNode(), copyNodes);
    EXPECT_EQ(copyNodes.size(), sourceNodes.size());
    for (const KDNode* node : copyNodes) {
      EXPECT_EQ(owned.count(node), 0u);
    }
    EXPECT_EQ(copy.GetTopNode()->parent, nullptr);
    EXPECT_EQ(copy.GetLowerBounds(), source->GetLowerBounds());
    EXPECT_EQ(copy.GetUpperBounds(), source->GetUpperBounds());
    EXPECT_EQ(copy.GetSplitMethod(), method);
    EXPECT_EQ(copy.GetBucketSize(), 3u);
    // The coordinate table is the one thing both trees share: the copy points to the same
    // caller-owned data, which must outlive it too.
    EXPECT_EQ(copy.GetData(), data.data());

    source.reset();  // the copy must not refer to anything the source owned
    EXPECT_EQ(Describe(copy.GetTopNode()), shape);
    EXPECT_TRUE(AllAnswers(copy, data, pi, N, p) == expected);

    // The copy is a tree of its own: changing it leaves the recorded answers behind.
    copy.RemoveUnit(ids[1]);
    EXPECT_FALSE(copy.UnitExists(ids[1]));
  }
}

}  // namespace
