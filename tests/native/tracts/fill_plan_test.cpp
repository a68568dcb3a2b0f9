#include "tracts/fill/fill_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "design.h"

namespace {

// The look-ups and the grouping of a chunk shared out among threads by tract ids give every row
// the outcome it gets on one thread: the same warnings up to the same failing row, and for each
// tract the same additions in row order, in ranges that never share a tract; and each tract gets
// the additions of its rows in row order.
TEST(FillPlan, LookUpsAndGroupingOnThreadsMatchOneThread) {
  // PSUs of sizes 400 and 150; categories 100-119 alternate between them.
  std::vector<int32_t> category_psu;
  for (int c = 0; c < 20; ++c) category_psu.push_back(1 + c % 2);
  std::vector<int32_t> tract_psu(400, 1);
  std::fill(tract_psu.begin() + 250, tract_psu.end(), 2);
  const Design design({400, 150}, category_psu, tract_psu);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(design.Psu());
  const KeyValueMap translated_map = CreateTranslatedKeyValueMap(design.Translation(), psu_map);
  KeyIndex tract_index(design.n_tracts);
  std::vector<Tract> tracts;
  for (uint64_t t = 0; t < design.n_tracts; ++t) {
    tract_index.Insert(design.tract_matrix[t], t);
    tracts.emplace_back(design.n_categories, design.tract_matrix[t],
                        static_cast<uint64_t>(tract_psu[t] - 1));
  }

  std::mt19937 rng(12);
  const uint64_t n_rows = 60001;
  ObservationRows rows;
  for (uint64_t r = 0; r < n_rows; ++r) {
    rows.tract.push_back(static_cast<int32_t>(1 + rng() % 420));  // ids above 400 are missing
    rows.category.push_back(static_cast<int32_t>(100 + rng() % 20));
    rows.a.push_back(rng() % 25 == 0 ? 0.0 : 0.5 + rng() % 9);
    rows.b.push_back(1.0 / (1 + rng() % 7));
  }
  rows.category[n_rows - 7] = 999;  // unknown: the warnings stop there
  const ObservationTable table = rows.Table();

  // Per tract, the category and the bits of the value of each addition it receives, in order.
  using Received = std::vector<std::pair<uint32_t, uint64_t>>;
  auto outcome = [&](unsigned threads, std::vector<std::string>& warnings,
                     std::vector<Received>& per_tract) {
    FillPlan plan(tract_index, tracts, translated_map, n_rows, threads,
                  /*min_rows_per_thread=*/1);
    EXPECT_EQ(plan.Owners(), threads);
    RequestContext request(threads);
    plan.LookUp(table, 3.0, 0, n_rows, request);
    const uint64_t failed =
        plan.Report(table, 0, n_rows, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(failed, n_rows - 7);
    std::mutex mutex;
    std::vector<std::vector<const FillPlan::Addition*>> ranges;
    plan.Apply(
        failed,
        [&](const FillPlan::Addition* begin, const FillPlan::Addition* end) {
          std::lock_guard<std::mutex> lock(mutex);
          ranges.push_back({begin, end});
        },
        request);
    EXPECT_EQ(ranges.size(), threads);
    std::vector<int> range_of(design.n_tracts, -1);
    per_tract.assign(design.n_tracts, {});
    for (size_t k = 0; k < ranges.size(); ++k) {
      for (const FillPlan::Addition* a = ranges[k][0]; a < ranges[k][1]; ++a) {
        EXPECT_TRUE(range_of[a->tract] == -1 || range_of[a->tract] == static_cast<int>(k))
            << "tract " << a->tract << " is in two ranges";
        range_of[a->tract] = static_cast<int>(k);
        uint64_t bits;
        std::memcpy(&bits, &a->value, sizeof bits);
        per_tract[a->tract].push_back({a->category, bits});
      }
    }
  };
  std::vector<std::string> want_warnings;
  std::vector<Received> want_per_tract;
  outcome(1, want_warnings, want_per_tract);
  ASSERT_GT(want_warnings.size(), 1000u);
  // Row by row, what each tract must receive: the rows before the failing one that have both
  // multipliers, a tract and a category of its PSU or of a larger one, in row order. The store's
  // 400 tracts of 20 categories are grouped several tracts to a group, and the grouping must
  // still hand each tract exactly these.
  std::vector<Received> by_rows(design.n_tracts);
  uint64_t n_additions = 0;
  for (uint64_t r = 0; r + 7 < n_rows; ++r) {
    const int32_t id = rows.tract[r];
    const auto category = static_cast<uint32_t>(rows.category[r] - 100);
    if (rows.a[r] == 0.0 || rows.b[r] == 0.0 || id > 400 ||
        tract_psu[id - 1] - 1 < static_cast<int32_t>(category % 2)) {
      continue;
    }
    const double value = (rows.a[r] * rows.b[r]) / 3.0;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    by_rows[id - 1].push_back({category, bits});
    ++n_additions;
  }
  ASSERT_GT(n_additions, 10000u);
  EXPECT_EQ(want_per_tract, by_rows);
  for (unsigned threads = 2; threads <= 4; ++threads) {
    std::vector<std::string> warnings;
    std::vector<Received> per_tract;
    outcome(threads, warnings, per_tract);
    EXPECT_EQ(warnings, want_warnings) << threads << " threads";
    EXPECT_EQ(per_tract, want_per_tract) << threads << " threads";
  }
}

}  // namespace
