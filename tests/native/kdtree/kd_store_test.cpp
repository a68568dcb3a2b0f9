/*
 * Checks KDStore, which collects the result of a neighbour search. It holds a list of unit ids
 * plus two tables, distances and weights, indexed by unit id, whereas GetDistance and GetWeight
 * take a position in the list and look up the id found there. Set sizes the distance table and
 * empties the list, PrepareWeights must be called separately to size the weights, and the sort
 * methods then order a range of the list by the values in a table. Minimum and maximum are read
 * from the two ends of the list, so they mean what they say only while it is sorted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_message.h"
#include "kdtree/kdtree.h"

namespace {

using Ids = std::vector<std::uint64_t>;
// The largest finite double, which an empty list reports as both its minimum and its maximum
// distance.
constexpr double kLargest = 1.7976931348623157e308;

// With both arguments zero the size message wins, which shows the order of the checks. The
// constructor takes N first and size second, and it reports the same errors as Set.
TEST(KDStoreTest, SetChecksSizeFirstThenN) {
  KDStore store;
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.Set(0, 0); }), "(Set) size must be > 0");
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.Set(5, 0); }), "(Set) size must be > 0");
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.Set(0, 3); }), "(Set) N must be > 0");
  EXPECT_EQ(MessageOf<std::range_error>([] { KDStore bad(0, 3); }), "(Set) N must be > 0");
  EXPECT_EQ(MessageOf<std::range_error>([] { KDStore bad(4, 0); }), "(Set) size must be > 0");
}

TEST(KDStoreTest, SetSizesTheDistanceTableAndEmptiesTheList) {
  KDStore store(5, 2);
  EXPECT_EQ(store.N, 5u);
  EXPECT_EQ(store.size, 2u);
  EXPECT_EQ(store.GetSize(), 0u);
  EXPECT_EQ(store.distances, std::vector<double>(5, 0.0));
  EXPECT_TRUE(store.weights.empty());
  EXPECT_FALSE(store.SizeFulfilled());
  EXPECT_EQ(store.MinimumDistance(), kLargest);
  EXPECT_EQ(store.MaximumDistance(), kLargest);

  // Gives each id its own value, 10 to 14, so that it is visible which entries survive the
  // resizing below.
  for (std::uint64_t id = 0; id < 5; ++id) {
    store.SetDistance(id, 10.0 + id);
  }
  store.AddUnit(3);
  // Shrinking keeps the remaining distances; growing adds zeros; the list is emptied.
  store.Set(3, 1);
  EXPECT_EQ(store.distances, (std::vector<double>{10.0, 11.0, 12.0}));
  EXPECT_EQ(store.GetSize(), 0u);
  store.Set(6, 4);
  EXPECT_EQ(store.distances, (std::vector<double>{10.0, 11.0, 12.0, 0.0, 0.0, 0.0}));
  // The list has room for all N ids up front, not just for the wanted size of 4.
  EXPECT_EQ(store.neighbours.capacity() >= 6, true);

  // A failed Set leaves everything as it was.
  store.AddUnit(2);
  EXPECT_THROW(store.Set(0, 2), std::range_error);
  EXPECT_EQ(store.N, 6u);
  EXPECT_EQ(store.size, 4u);
  EXPECT_EQ(store.neighbours, (Ids{2}));
  EXPECT_EQ(store.distances.size(), 6u);
}

TEST(KDStoreTest, ListEndsGiveMinimumAndMaximumDistance) {
  KDStore store(10, 2);
  store.SetDistance(7, 1.5);
  store.SetDistance(2, 4.0);
  store.SetDistance(5, 9.0);
  // The table was filled before the list. AddUnit stores only the id, and the distance is looked
  // up when asked for.
  store.AddUnit(7);
  EXPECT_EQ(store.MinimumDistance(), 1.5);
  EXPECT_EQ(store.MaximumDistance(), 1.5);
  EXPECT_FALSE(store.SizeFulfilled());
  // The list is now {7, 5, 2} with distances 1.5, 9.0 and 4.0. Three units meet the wanted size of
  // 2, so the list may grow past it, and the maximum reads as 4.0, the last entry, although 9.0 is
  // present.
  store.AddUnit(5);
  store.AddUnit(2);
  EXPECT_TRUE(store.SizeFulfilled());
  // The ends are read as the list stands, sorted or not.
  EXPECT_EQ(store.MinimumDistance(), 1.5);
  EXPECT_EQ(store.MaximumDistance(), 4.0);
  EXPECT_EQ(store.GetDistance(1), 9.0);
  EXPECT_THROW(store.GetDistance(3), std::out_of_range);

  store.Reset();
  EXPECT_EQ(store.GetSize(), 0u);
  EXPECT_EQ(store.MaximumDistance(), kLargest);
  EXPECT_EQ(store.distances[5], 9.0);  // the table keeps its contents
}

// The list is emptied before the unit is added, so an id that was already listed ends up there
// once.
TEST(KDStoreTest, AddUnitAndResetLeavesOnlyThatUnit) {
  KDStore store(10, 3);
  store.AddUnitAndReset(7);
  EXPECT_EQ(store.neighbours, (Ids{7}));
  store.AddUnit(3);
  store.AddUnit(5);
  store.AddUnitAndReset(7);
  EXPECT_EQ(store.neighbours, (Ids{7}));
}

// The range is half open and must satisfy from < to and to <= the list's length. Empty ranges such
// as (2, 2) are errors and not no-ops, and so is (0, 0) on an empty list, so a caller has to check
// for that before sorting.
TEST(KDStoreTest, SortRangeErrors) {
  KDStore store(10, 3);
  store.PrepareWeights();
  for (std::uint64_t id : {4, 1, 8}) {
    store.AddUnit(id);
  }
  const std::string message = "(SortNeighboursByDistance) bad input";
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByDistance(2, 2); }), message);
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByDistance(2, 1); }), message);
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByDistance(0, 4); }), message);
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByWeight(0, 4); }), message);
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByWeight(3, 3); }), message);
  store.Reset();
  EXPECT_EQ(MessageOf<std::range_error>([&] { store.SortNeighboursByDistance(0, 0); }), message);
}

TEST(KDStoreTest, SortOrdersOnlyTheRangeByItsKey) {
  KDStore store(40, 3);
  store.PrepareWeights();
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> key(0, 5);  // many equal keys
  Ids ids(40);
  std::iota(ids.begin(), ids.end(), std::uint64_t{0});
  std::shuffle(ids.begin(), ids.end(), rng);
  for (std::uint64_t id : ids) {
    store.SetDistance(id, key(rng));
    // Weights are negated keys drawn independently of the distances, so sorting by the wrong table
    // would leave them out of order.
    store.SetWeight(id, -static_cast<double>(key(rng)));
    store.AddUnit(id);
  }
  store.SortNeighboursByDistance(0, 1);  // a one-element range changes nothing
  EXPECT_EQ(store.neighbours, ids);

  const std::uint64_t from = 3;
  const std::uint64_t to = 37;  // over 16 ids: the partitioning part of the sort runs
  store.SortNeighboursByDistance(from, to);
  Ids expected = ids;
  // std::sort gives no promise about the order of equal keys, so this equality depends on both
  // sorts taking the same steps on the same starting range. Using a stable sort on either side
  // would break it.
  std::sort(expected.begin() + from, expected.begin() + to, [&](std::uint64_t a, std::uint64_t b) {
    return store.distances[a] < store.distances[b];
  });
  EXPECT_EQ(store.neighbours, expected);  // the standard sort's order, ties included

  store.SortNeighboursByWeight(0, 40);
  // Here ties may fall in any order; what is checked is that the weights never decrease.
  for (std::uint64_t i = 1; i < 40; ++i) {
    EXPECT_LE(store.GetWeight(i - 1), store.GetWeight(i));
  }
}

// NaN compares false with everything, so a plain less-than is not a valid ordering for a sort and
// could send it outside its range. The store has to place NaN keys after all numbers.
TEST(KDStoreTest, SortWithNaNKeysStaysInItsRange) {
  KDStore store(64, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::uint64_t id = 0; id < 64; ++id) {
    store.SetDistance(id, id % 3 == 0 ? nan : static_cast<double>((id * 37) % 11));
  }
  for (std::uint64_t id = 0; id < 64; ++id) {
    store.AddUnit(63 - id);
  }
  // Positions 0 and 63 hold ids 63 and 0, both with NaN keys, and lie just outside the range. They
  // must stay where they are.
  store.SortNeighboursByDistance(1, 63);
  EXPECT_EQ(store.neighbours.front(), 63u);
  EXPECT_EQ(store.neighbours.back(), 0u);
  // Sorting a copy and comparing it with 0 to 63 shows that no id was lost or duplicated.
  Ids sorted(store.neighbours);
  std::sort(sorted.begin(), sorted.end());
  Ids all(64);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  EXPECT_EQ(sorted, all);
  // Within the range (ids 62 down to 1): the 42 numbers in ascending order, then the 20 NaN keys.
  for (std::uint64_t i = 1; i < 42; ++i) {
    EXPECT_LE(store.GetDistance(i), store.GetDistance(i + 1));
  }
  for (std::uint64_t i = 43; i < 63; ++i) {
    EXPECT_TRUE(std::isnan(store.GetDistance(i))) << i;
  }
}

// PrepareWeights resizes the table to the current N: old entries stay, new ones are zero, and the
// surplus is cut off. Going from 4 to 6 keeps 0.25 at id 3, and going down to 2 drops it.
TEST(KDStoreTest, PrepareWeightsFollowsN) {
  KDStore store(4, 1);
  store.PrepareWeights();
  EXPECT_EQ(store.weights, std::vector<double>(4, 0.0));
  store.SetWeight(3, 0.25);
  store.Set(6, 2);
  EXPECT_EQ(store.weights.size(), 4u);  // Set leaves the weights alone
  store.PrepareWeights();
  EXPECT_EQ(store.weights, (std::vector<double>{0.0, 0.0, 0.0, 0.25, 0.0, 0.0}));
  store.Set(2, 2);
  store.PrepareWeights();
  EXPECT_EQ(store.weights, (std::vector<double>{0.0, 0.0}));
  // Unit 1 sits at position 0, so its weight is read with GetWeight(0). Position 1 does not exist
  // and throws, although the table has an entry for id 1.
  store.AddUnit(1);
  store.SetWeight(1, 0.5);
  EXPECT_EQ(store.GetWeight(0), 0.5);
  EXPECT_THROW(store.GetWeight(1), std::out_of_range);
}

}  // namespace
