#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "design.h"

namespace {

struct BalancedCase {
  std::vector<double> coordinates;  // one dimension
  std::vector<double> values;
  std::vector<double> local_means;  // the neighbourhood means worked out by hand
};

// One PSU of four tracts on a line, neighbour count 2: each local mean is over the tract and
// its nearest other tract, or over all tracts tied with that distance.
TEST(VarianceBalanced, OnePsuWorkedByHand) {
  const std::vector<BalancedCase> cases = {
      // 0: {0, 1}; 1: {1, 0}; 3: {3, 1}; 7: {7, 3}
      {{0.0, 1.0, 3.0, 7.0}, {1.0, 2.0, 4.0, 8.0}, {1.5, 1.5, 3.0, 6.0}},
      // 2 is tied between 1 and 3: its mean is over three tracts.
      {{1.0, 2.0, 3.0, 10.0}, {3.0, 6.0, 9.0, 0.0}, {4.5, 6.0, 7.5, 4.5}},
  };
  for (const BalancedCase& c : cases) {
    const Design design({4}, {1}, {1, 1, 1, 1});
    Built b(design);
    for (uint64_t t = 0; t < 4; ++t) b.store.FindInternal(t)->Add(0, c.values[t]);
    const int32_t psu_with_count[] = {1, 4, 2};
    const KeyValueMap neighbours =
        CreateNeighboursKeyValueMap(IntMatrixView{psu_with_count, 1, 3}, b.psu_map);
    const std::vector<double> v = b.store.VarianceBalanced(b.psu_map, b.translated_map, 4.0,
                                                           c.coordinates.data(), 1, neighbours, 4);
    double s = 0.0;
    for (uint64_t t = 0; t < 4; ++t) {
      const double dev = c.values[t] - c.local_means[t];
      s += dev * dev;
    }
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0], ((4.0 / 4.0) * (4.0 / 4.0)) * (2.0 / 1.0) * s);
  }
}

TEST(VarianceBalanced, NotEstimableAndEmptyGroupsAndShortCoordinates) {
  // Sizes 3, 2, 1: category 0 belongs to PSU 3 (size 1, not estimable), category 1 to PSU 2.
  // No tract belongs to PSU 2, so its tract set is tract 2 of PSU 3 alone, which carries no
  // value of category 1.
  const Design design({3, 2, 1}, {3, 2}, {1, 1, 3});
  Built b(design);
  b.store.FindInternal(2)->Add(0, 5.0);
  const int32_t psu[] = {1, 2, 3, 3, 2, 1, 2, 2, 2};
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(IntMatrixView{psu, 3, 3}, b.psu_map);
  const double coordinates[] = {0.0, 1.0, 2.0};
  const std::vector<double> v =
      b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 1, neighbours, 3);
  EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]));
  EXPECT_EQ(v[3], 0.0);  // category 1 has no values in its tract set

  try {
    b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 1, neighbours, 2);
    FAIL() << "expected std::range_error";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(),
                 "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts");
  }
  EXPECT_THROW(
      b.store.VarianceBalanced(b.psu_map, b.translated_map, 1.0, coordinates, 0, neighbours, 0),
      std::invalid_argument);
}

// A PSU of size above 1 that no tract belongs to has an empty tract set: no tree holds a unit,
// no search is made, and its group's entries are zero sums scaled, 0.0 for a finite factor.
TEST(VarianceBalanced, EmptyTractSetLeavesZeros) {
  const Design design({3, 2}, {1, 2}, {1, 1, 1});
  Built b(design);
  for (uint64_t t = 0; t < 3; ++t) b.store.FindInternal(t)->Add(0, 1.0 + t);
  const int32_t psu[] = {1, 2, 3, 2, 2, 2};
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(IntMatrixView{psu, 2, 3}, b.psu_map);
  const double coordinates[] = {0.0, 1.0, 2.0};
  const std::vector<double> v =
      b.store.VarianceBalanced(b.psu_map, b.translated_map, 3.0, coordinates, 1, neighbours, 3);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_GT(v[0], 0.0);
  // The unbalanced walk treats it alike.
  const std::vector<double> u = b.store.Variance(b.psu_map, b.translated_map, 3.0);
  EXPECT_EQ(u[3], 0.0);
  EXPECT_EQ(u[1], 0.0);
}

}  // namespace
