/*
 * Checks a single tract's flags and sums, then a store of tracts built from a column-major matrix
 * of ids and PSUs. The store's tests first build a PSU map, since the constructor uses it to check
 * the row count and to turn PSU ids into internal positions. Values are then added through the
 * tract pointers that the store hands out, and its summaries are read back from them.
 */
#include "tracts/store/tract_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "error_message.h"
#include "keymap/builders.h"

namespace {

TEST(Tract, AddSetsFlagsAndSums) {
  Tract tract(3, 17, 1);
  tract.Add(0, 0.0);
  tract.Add(1, -0.0);
  EXPECT_TRUE(tract.IsFilled());
  EXPECT_FALSE(tract.IsNonNil());
  EXPECT_EQ(tract.Sum(), 0.0);

  // Non-nil records that a nonzero value was added, so it survives cancellation to 0.0.
  tract.Add(2, 2.0);
  tract.Add(2, -2.0);
  EXPECT_TRUE(tract.IsNonNil());
  EXPECT_EQ(tract.Get(2), 0.0);

  Tract with_nan(2, 1, 0);
  with_nan.Add(1, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(with_nan.IsNonNil());
  EXPECT_TRUE(std::isnan(with_nan.Sum()));

  // The sum runs from the last category to the first.
  Tract order(3, 1, 0);
  // Backwards, -1e16 + 1e16 gives 0 and adding 1 gives 1. Forwards, 1 + 1e16 rounds to 1e16 and
  // the sum would be 0.
  order.Add(0, 1.0);
  order.Add(1, 1e16);
  order.Add(2, -1e16);
  EXPECT_EQ(order.Sum(), 1.0);
}

TEST(TractStore, ConstructionChecksInOrder) {
  const int32_t psu[] = {1, 2, 3, 1};  // ids 1, 2; sizes 3, 1
  const KeyValueMap psu_map = CreatePsuKeyValueMap(IntMatrixView{psu, 2, 2});

  struct Case {
    std::vector<int32_t> matrix;
    uint64_t nrow, ncol;
    std::string message;
  };
  // The largest PSU size is 3, so cases meant for later checks have three rows to pass the first
  // one.
  const std::vector<Case> cases = {
      {{}, 0, 2, "(TractStore::TractStore) n_tracts != largest psu"},
      {{1, 2, 1, 1}, 2, 2, "(TractStore::TractStore) n_tracts != largest psu"},
      {{1, 2, 3}, 3, 1, "(TractStore::TractStore) ncol < 2"},
      {{5, 6, 5, 1, 1, 1}, 3, 2, "(TractStore::TractStore) duplicate tract_id provided"},
      // A duplicate whose PSU is unknown reports the duplicate.
      {{5, 6, 5, 1, 1, 99}, 3, 2, "(TractStore::TractStore) duplicate tract_id provided"},
      {{5, 6, 7, 1, 42, 1}, 3, 2, "(KeyValueMap::GetInternalKey) key not found: 42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        MessageOf<std::range_error>([&] {
          RequestContext request;
          TractStore store(IntMatrixView{c.matrix.data(), c.nrow, c.ncol}, psu_map, 2, request);
        }),
        c.message);
  }
}

TEST(TractStore, KeepsRowOrderAndFindsTractsById) {
  const int32_t psu[] = {1, 2, 3, 1};
  const KeyValueMap psu_map = CreatePsuKeyValueMap(IntMatrixView{psu, 2, 2});
  // Ids 9, INT_MIN and -4 lie in PSUs 2, 1 and 2.
  const int32_t matrix[] = {9, INT_MIN, -4, 2, 1, 2};
  RequestContext request;
  TractStore store(IntMatrixView{matrix, 3, 2}, psu_map, 2, request);
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_EQ(store.FindExternal(INT_MIN), store.FindInternal(1));
  EXPECT_EQ(store.FindExternal(-4)->GetInternalPsu(), 1u);
  EXPECT_EQ(store.FindInternal(0)->GetTractId(), 9);
  EXPECT_EQ(store.FindExternal(3), nullptr);

  store.FindExternal(9)->Add(0, 2.0);
  store.FindExternal(9)->Add(0, -2.0);  // cancelled: non-nil, not positive
  store.FindExternal(-4)->Add(1, 0.5);
  store.FindExternal(INT_MIN)->Add(1, -1.0);
  store.FindExternal(INT_MIN)->Add(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(store.NonNilTracts(), 3);
  // Category 0 holds only a cancelled 0.0 and a NaN, neither positive; category 1 holds 0.5 and
  // -1.0, so one tract counts.
  EXPECT_EQ(store.PositiveTractsPerCat(), (std::vector<int32_t>{0, 1}));
}

}  // namespace
