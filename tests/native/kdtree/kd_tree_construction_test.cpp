/*
 * Checks how KDTree validates its arguments, partitions the ids and builds its nodes under the
 * three split rules. One constructor takes all units of the table, the other takes a caller's id
 * array and rearranges it in place until it follows the leaves from left to right. The worked
 * examples compare complete trees in text form with results that can be traced by hand, and the
 * random test then checks general invariants across rules, dimensions and bucket sizes. Tables are
 * stored unit by unit, so coordinate k of unit u is at data[u * p + k].
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kdtree/kdtree.h"
#include "tree_test_support.h"

namespace {

using ::kdtest::Describe;
using ::kdtest::LeafOrder;
using Ids = std::vector<std::uint64_t>;
// Short names for the three rules. Variable and spread both split at the upper median and differ
// in how they pick the dimension; slide splits the cell at its midpoint.
constexpr auto kVariable = KDTreeSplitMethod::Variable;
constexpr auto kSpread = KDTreeSplitMethod::MaximalSpread;
constexpr auto kSlide = KDTreeSplitMethod::MidpointSlide;
constexpr double kLargest = std::numeric_limits<double>::max();

TEST(KDTreeSplitMethodTest, IntegersConvertToTheirMethods) {
  EXPECT_EQ(IntToKDTreeSplitMethod(0), kVariable);
  EXPECT_EQ(IntToKDTreeSplitMethod(1), kSpread);
  EXPECT_EQ(IntToKDTreeSplitMethod(2), kSlide);
  EXPECT_EQ(sizeof(KDTreeSplitMethod), 4u);
  // One value just below the valid range, one just above it, and the most negative integer.
  for (int bad : {-1, 3, std::numeric_limits<int>::min()}) {
    try {
      IntToKDTreeSplitMethod(bad);
      ADD_FAILURE() << bad << " converted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "split method does not exist");
    }
  }
}

// The method is kept as a plain 32-bit number so that a row can carry values which name no split
// method.
struct InitCase {
  std::uint64_t N;
  std::uint64_t p;
  std::uint64_t bucketSize;
  std::uint32_t method;
  const char* message;
};

// Most rows contain several bad values, and the message tells which check ran first: N, then p,
// then bucketSize, then the method. In the last row four units would fit a bucket of 30 without a
// split, yet the unknown method is still rejected.
TEST(KDTreeInitTest, ParametersAreCheckedInOrder) {
  const double data[4] = {0.0, 1.0, 2.0, 3.0};
  const InitCase cases[] = {
      {0, 0, 0, 9, "(init) N to small"},
      {0, 1, 1, 2, "(init) N to small"},
      {2, 0, 0, 9, "(init) p to small"},
      {2, 2, 0, 9, "(init) bucketSize to small"},
      {2, 2, 1, 3, "split method does not exist"},
      {4, 1, 30, 0xFFFFFFFFu, "split method does not exist"},
  };
  for (const InitCase& c : cases) {
    const auto method = static_cast<KDTreeSplitMethod>(c.method);
    // A descending list: if the constructor touched the array before it finished checking its
    // arguments, the comparison after the loop could show it.
    Ids ids = {1, 0};
    // Form 0 is the all-units constructor and form 1 the list constructor. Both must fail with the
    // same message.
    for (int form = 0; form < 2; ++form) {
      try {
        if (form == 0) {
          KDTree tree(data, c.N, c.p, c.bucketSize, method);
        } else {
          KDTree tree(data, c.N, c.p, c.bucketSize, method, ids.data(), 2);
        }
        ADD_FAILURE() << "no exception for " << c.message;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_EQ(ids, (Ids{1, 0}));
  }
}

TEST(KDTreeInitTest, EmptyTreeHasNoTopNode) {
  const KDTree tree;
  EXPECT_EQ(tree.GetTopNode(), nullptr);
  EXPECT_EQ(tree.GetSplitMethod(), kSlide);
  EXPECT_TRUE(tree.GetLowerBounds().empty());
  EXPECT_TRUE(tree.GetUpperBounds().empty());
}

// SplitUnitsById selects the value at a given sorted position, moves the ids with values up to it
// to the front, and returns how many there are. It works on the array passed in and leaves the
// tree unchanged, so a const tree is enough.
TEST(KDTreeSplitUnitsByIdTest, FindsTheUpperMedianByPartitioning) {
  const double data[5] = {5.0, 1.0, 4.0, 2.0, 3.0};
  const KDTree tree(data, 5, 1, 30, kVariable);
  // Position 2 in sorted order is the value 3, held by unit 4. Units 1, 3 and 4 have values 1, 2
  // and 3, so the count is 3 and they fill the first three places.
  Ids ids = {0, 1, 2, 3, 4};
  EXPECT_EQ(tree.SplitUnitsById(ids.data(), 5, 2, 0), 3u);
  EXPECT_EQ(ids, (Ids{1, 3, 4, 2, 0}));

  // Every unit equal to the selected coordinate is counted on its side.
  const double ties[6] = {2.0, 7.0, 2.0, 1.0, 2.0, 9.0};
  const KDTree tiesTree(ties, 6, 1, 30, kVariable);
  // Sorted, the values are 1, 2, 2, 2, 7, 9. Targets 1, 2 and 3 all select a 2, and each returns 4
  // because the equal units go to the left side together. The count can therefore exceed target +
  // 1.
  for (std::uint64_t target = 0; target < 6; ++target) {
    Ids all = {0, 1, 2, 3, 4, 5};
    const std::uint64_t c = tiesTree.SplitUnitsById(all.data(), 6, target, 0);
    const std::uint64_t expected[6] = {1, 4, 4, 4, 5, 6};
    EXPECT_EQ(c, expected[target]) << "target " << target;
    // The last id on the left side holds the selected value. The loop below then requires values
    // up to it before position c and larger ones from there on.
    const double v = ties[all[c - 1]];
    for (std::uint64_t i = 0; i < 6; ++i) {
      EXPECT_EQ(ties[all[i]] <= v, i < c) << "target " << target << " position " << i;
    }
  }
}

// One worked construction: the tree's text form and, for the list form, the caller's array after
// construction (which equals the leaves' lists from left to right unless the top node is a leaf).
struct ConstructionCase {
  // Also used as the suffix of the generated test's name, so it must be unique and consist of
  // letters, digits or underscores.
  const char* name;
  std::uint64_t p;
  std::vector<double> data;
  std::uint64_t bucketSize;
  KDTreeSplitMethod method;
  Ids list;  // empty: the all-units constructor
  std::string tree;
  Ids array;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a parameter.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.name; }

class KDTreeConstructionTest : public testing::TestWithParam<ConstructionCase> {};

// The all-units form has no caller's array to inspect, so the expected order is compared with the
// leaves. The list form compares the array itself.
TEST_P(KDTreeConstructionTest, BuildsTheExpectedTree) {
  const ConstructionCase& c = GetParam();
  const std::uint64_t N = c.data.size() / c.p;
  if (c.list.empty()) {
    const KDTree tree(c.data.data(), N, c.p, c.bucketSize, c.method);
    EXPECT_EQ(Describe(tree.GetTopNode()), c.tree);
    EXPECT_EQ(LeafOrder(tree.GetTopNode()), c.array);
  } else {
    // A copy, because the constructor rearranges the ids in place and the parameter is const.
    Ids ids = c.list;
    const KDTree tree(c.data.data(), N, c.p, c.bucketSize, c.method, ids.data(), ids.size());
    EXPECT_EQ(Describe(tree.GetTopNode()), c.tree);
    EXPECT_EQ(ids, c.array);
  }
}

// The bounds 0 to 10 give the midpoint 5, leaving 0, 1 and 2 in the cell from 0 to 5. Its midpoint
// 2.5 has no unit above it, so the split slides down to 1 and the largest unit goes right alone.
const std::vector<double> kOneDim = {0, 1, 2, 10};
// After the split at 5, the right cell runs from 5 to 10 and has no unit at or below its midpoint
// 7.5. The split slides up to 9, the smallest value, and the remaining cell from 9 to 10 splits at
// 9.5 in the ordinary way.
const std::vector<double> kSlideUp = {0, 10, 9, 9.5};
// As above, but two units share the value 9. They go left together and cannot be separated, so
// their leaf keeps two ids in spite of a bucket of 1.
const std::vector<double> kSlideUpDeclines = {0, 10, 9, 9.5, 9};
// The list {5, 0, 3, 1} has the values 4, 0, 9 and 7, so the first midpoint is 4.5. With a bucket
// of 4 the four ids are still split once, since the six units of the table exceed the bucket; with
// a bucket of 6 the top node stays a leaf and the array is untouched.
const std::vector<double> kListTable = {0, 7, 3, 9, 1, 4};
// Points (0,0), (1,5), (2,1), (3,4), (4,2), (5,3). In the slide case a child's cell is cut at the
// split value and not shrunk to its units: units 0 and 2 lie in x from 0 to 2.5, hence the split
// at 1.25 and not at 1. In the variable case the dimension alternates 0, 1, 0 with depth, and the
// pair 4 and 5 stays together because the upper median of two values is the larger one, with
// nothing above it.
const std::vector<double> kTwoDim = {0, 0, 1, 5, 2, 1, 3, 4, 4, 2, 5, 3};
// Sorted, the values are 1, 2, 3, 3, 3. The upper median, at position 2, is already the largest
// value, so the right side would be empty and the rule declines. The ids have been partitioned by
// then, which is why the leaf reads 1 3 0 2 4.
const std::vector<double> kUpperMedianTies = {3, 1, 3, 2, 3};
// Five identical points in two dimensions. No rule can separate them, so each gives a single leaf
// over the bucket, with the ids in their original order.
const std::vector<double> kSamePoint = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, KDTreeConstructionTest,
    testing::Values(
        ConstructionCase{
            "SlideDown", 1, kOneDim, 2, kSlide, {}, "(d0@5 (d0@1 [0 1] [2]) [3])", {0, 1, 2, 3}},
        ConstructionCase{"SlideUp",
                         1,
                         kSlideUp,
                         1,
                         kSlide,
                         {},
                         "(d0@5 [0] (d0@9 [2] (d0@9.5 [3] [1])))",
                         {0, 2, 3, 1}},
        ConstructionCase{"SlideUpDeclines",
                         1,
                         kSlideUpDeclines,
                         1,
                         kSlide,
                         {},
                         "(d0@5 [0] (d0@9 [2 4] (d0@9.5 [3] [1])))",
                         {0, 2, 4, 3, 1}},
        ConstructionCase{"ListBucket1",
                         1,
                         kListTable,
                         1,
                         kSlide,
                         {5, 0, 3, 1},
                         "(d0@4.5 (d0@2.25 [0] [5]) (d0@7 [1] [3]))",
                         {0, 5, 1, 3}},
        ConstructionCase{"ListBucket4",
                         1,
                         kListTable,
                         4,
                         kSlide,
                         {5, 0, 3, 1},
                         "(d0@4.5 [5 0] [1 3])",
                         {5, 0, 1, 3}},
        ConstructionCase{
            "ListBucket6", 1, kListTable, 6, kSlide, {5, 0, 3, 1}, "[5 0 3 1]", {5, 0, 3, 1}},
        ConstructionCase{"TwoDimVariable",
                         2,
                         kTwoDim,
                         1,
                         kVariable,
                         {},
                         "(d0@3 (d1@4 (d0@2 [0 2] [3]) [1]) [4 5])",
                         {0, 2, 3, 1, 4, 5}},
        ConstructionCase{"TwoDimSlide",
                         2,
                         kTwoDim,
                         1,
                         kSlide,
                         {},
                         "(d0@2.5 (d1@2.5 (d0@1.25 [0] [2]) [1]) (d1@2.5 [4] (d0@3.75 [3] [5])))",
                         {0, 2, 1, 4, 3, 5}},
        ConstructionCase{"UpperMedianTiesVariable",
                         1,
                         kUpperMedianTies,
                         1,
                         kVariable,
                         {},
                         "[1 3 0 2 4]",
                         {1, 3, 0, 2, 4}},
        ConstructionCase{"UpperMedianTiesSpread",
                         1,
                         kUpperMedianTies,
                         1,
                         kSpread,
                         {},
                         "[1 3 0 2 4]",
                         {1, 3, 0, 2, 4}},
        ConstructionCase{
            "SamePointVariable", 2, kSamePoint, 1, kVariable, {}, "[0 1 2 3 4]", {0, 1, 2, 3, 4}},
        ConstructionCase{
            "SamePointSpread", 2, kSamePoint, 1, kSpread, {}, "[0 1 2 3 4]", {0, 1, 2, 3, 4}},
        ConstructionCase{
            "SamePointSlide", 2, kSamePoint, 1, kSlide, {}, "[0 1 2 3 4]", {0, 1, 2, 3, 4}},
        // A list no longer than the bucket over a larger table still meets the split rule once:
        // midpoint slide splits it, and the median rule declines but has reordered the ids.
        ConstructionCase{
            "ShortListSlide", 1, kListTable, 2, kSlide, {3, 2}, "(d0@6 [2] [3])", {2, 3}},
        ConstructionCase{"ShortListSpread", 1, kListTable, 2, kSpread, {3, 2}, "[2 3]", {2, 3}}),
    [](const testing::TestParamInfo<ConstructionCase>& info) { return info.param.name; });

// An empty list is accepted even with a null pointer, and the tree gets a top node, unlike a
// default-constructed one. With no unit to narrow them, the bounds stay inverted: the lower one at
// the largest double, the upper one at its negative.
TEST(KDTreeConstructionTest, EmptyListGivesAnEmptyLeaf) {
  for (KDTreeSplitMethod method : kdtest::kAllSplitMethods) {
    const KDTree tree(kListTable.data(), 6, 1, 1, method, nullptr, 0);
    ASSERT_NE(tree.GetTopNode(), nullptr);
    EXPECT_EQ(Describe(tree.GetTopNode()), "[]");
    EXPECT_EQ(tree.GetLowerBounds(), (std::vector<double>{kLargest}));
    EXPECT_EQ(tree.GetUpperBounds(), (std::vector<double>{-kLargest}));
  }
}

TEST(KDTreeConstructionTest, BoundsCoverOnlyTheListedUnits) {
  const std::vector<double> data = {0, 5, -3, 2, 8, 8, 1, -1};  // four units in two dimensions
  // Units 3 and 1 are the points (1, -1) and (-3, 2). Unit 2 at (8, 8) is not listed and must not
  // widen the upper bounds.
  Ids ids = {3, 1};
  const KDTree tree(data.data(), 4, 2, 30, kSlide, ids.data(), 2);
  EXPECT_EQ(tree.GetLowerBounds(), (std::vector<double>{-3, -1}));
  EXPECT_EQ(tree.GetUpperBounds(), (std::vector<double>{1, 2}));
  const KDTree all(data.data(), 4, 2, 30, kSlide);
  EXPECT_EQ(all.GetLowerBounds(), (std::vector<double>{-3, -1}));
  EXPECT_EQ(all.GetUpperBounds(), (std::vector<double>{8, 8}));
  EXPECT_EQ(all.GetN(), 4u);
  EXPECT_EQ(all.GetP(), 2u);
  EXPECT_EQ(all.GetBucketSize(), 30u);
  // The tree hands back the caller's own pointer: it refers to the table instead of holding a
  // duplicate, so the table has to outlive the tree.
  EXPECT_EQ(all.GetData(), data.data());
}

// Shape and placement invariants of trees over random tables, for every rule and several bucket
// sizes: each listed unit lies in exactly one leaf, which is where its coordinates lead; leaves
// have no children and internal nodes both; leaves exceed the bucket only when their units cannot
// be split apart; the caller's array follows the leaves; the all-units constructor builds the
// same tree as the list constructor over 0..N-1.
TEST(KDTreeConstructionTest, RandomTreesKeepTheirInvariants) {
  std::mt19937_64 rng(20240601);
  for (std::uint64_t p = 1; p <= 3; ++p) {
    for (int kind = 0; kind < 2; ++kind) {
      const std::uint64_t N = 150;
      const std::vector<double> data =
          kind == 0 ? kdtest::UniformTable(N, p, rng) : kdtest::GridTable(N, p, 3, rng);
      for (KDTreeSplitMethod method : kdtest::kAllSplitMethods) {
        for (std::uint64_t bucketSize : {1, 2, 5, 30}) {
          SCOPED_TRACE(testing::Message() << "p " << p << " kind " << kind << " method "
                                          << static_cast<int>(method) << " bucket " << bucketSize);
          Ids list(N);
          std::iota(list.begin(), list.end(), std::uint64_t{0});
          std::shuffle(list.begin(), list.end(), rng);
          // Leaves 75 or 82 of the 150 units, so N and the length of the list differ, and mixing
          // them up would show.
          list.resize(N / 2 + static_cast<std::uint64_t>(kind) * 7);
          // The constructor rearranges ids, so the untouched list is kept for comparison.
          Ids ids = list;
          const KDTree tree(data.data(), N, p, bucketSize, method, ids.data(), ids.size());

          EXPECT_EQ(LeafOrder(tree.GetTopNode()), ids);
          // Both sides are sorted as copies to show that the rearranged array still holds the same
          // ids. Together with the leaf order above, this puts each listed unit into exactly one
          // leaf.
          Ids sortedIds = ids;
          Ids sortedList = list;
          std::sort(sortedIds.begin(), sortedIds.end());
          std::sort(sortedList.begin(), sortedList.end());
          EXPECT_EQ(sortedIds, sortedList);

          std::vector<const KDNode*> nodes;
          kdtest::CollectNodes(tree.GetTopNode(), nodes);
          for (const KDNode* node : nodes) {
            if (node->IsTerminal()) {
              EXPECT_EQ(node->left, nullptr);
              EXPECT_EQ(node->right, nullptr);
              if (node->GetSize() > bucketSize) {
                // Only a rule that declined leaves a leaf over the bucket: the median rules when
                // no unit lies above the upper median, midpoint slide when every unit shares the
                // coordinate of the cell's widest dimension.
                std::vector<double> x;
                for (std::uint64_t u : node->units) {
                  // Relies on a declined split leaving the dimension it tried in the leaf's
                  // split_dim.
                  x.push_back(data[u * p + node->split_dim]);
                }
                std::sort(x.begin(), x.end());
                const std::uint64_t m = x.size();
                // For the median rules the value at m / 2 must equal the largest, as with 1, 2, 3,
                // 3, 3, where position 2 already holds the 3. For midpoint slide the smallest must
                // equal the largest, so all values coincide.
                EXPECT_EQ(x[method == kSlide ? 0 : m / 2], x[m - 1]) << Describe(node);
              }
            } else {
              EXPECT_NE(node->left, nullptr);
              EXPECT_NE(node->right, nullptr);
              EXPECT_TRUE(node->units.empty());
              EXPECT_LT(node->split_dim, p);
            }
          }
          for (std::uint64_t u : list) {
            // FindNode descends by the unit's coordinates, so this ties the placement made during
            // construction to the comparisons made during lookup. A different treatment of values
            // equal to the split would fail here on the tied coordinates.
            const KDNode* leaf = tree.FindNode(u);
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(std::count(leaf->units.begin(), leaf->units.end(), u), 1);
          }

          // The ids must start in ascending order here. Partitioning depends on the starting
          // arrangement, so a shuffled list could give the same cells with differently ordered
          // leaves.
          Ids identity(N);
          std::iota(identity.begin(), identity.end(), std::uint64_t{0});
          const KDTree listed(data.data(), N, p, bucketSize, method, identity.data(), N);
          const KDTree all(data.data(), N, p, bucketSize, method);
          EXPECT_EQ(Describe(all.GetTopNode()), Describe(listed.GetTopNode()));
        }
      }
    }
  }
}

}  // namespace
