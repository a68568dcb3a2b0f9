#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "design.h"
#include "live_threads.h"

namespace {

// 16 nested PSUs over 4,000 tracts, 120 categories spread over them and 100,000 observation
// rows: enough work for every threaded step to share its work out (the fill's look-ups and
// additions, windows of positions, groups' cross products, batches of searches).
struct NestedRequest {
  static constexpr int32_t kPsus = 16;
  static constexpr int32_t kTracts = 4000;
  static constexpr int32_t kCategories = 120;
  static constexpr int32_t kRows = 100000;

  Design design;
  std::vector<int32_t> psu_with_counts;
  ObservationRows rows;
  std::vector<double> coordinates;

  NestedRequest() : design(Sizes(), CategoryPsus(), TractPsus()) {
    psu_with_counts = design.psu;
    psu_with_counts.insert(psu_with_counts.end(), kPsus, 5);
    std::mt19937 rng(4);
    for (int32_t r = 0; r < kRows; ++r) {
      const int32_t t = static_cast<int32_t>(rng() % kTracts);
      int32_t c = static_cast<int32_t>(rng() % kCategories);
      // Categories of a tract's own PSU or of larger ones.
      while (design.translation[kCategories + c] > design.tract_matrix[kTracts + t]) --c;
      rows.tract.push_back(t + 1);
      rows.category.push_back(100 + c);
      rows.a.push_back(static_cast<double>(rng() % 40) / 8.0);
      rows.b.push_back(1.0);
    }
    for (int32_t i = 0; i < 2 * kTracts; ++i) coordinates.push_back((rng() % 100000) / 7.0);
  }

  static std::vector<int32_t> Sizes() {
    std::vector<int32_t> sizes;
    for (int32_t b = 0; b < kPsus; ++b) sizes.push_back(kTracts - b * (kTracts / kPsus));
    return sizes;
  }
  static std::vector<int32_t> CategoryPsus() {
    std::vector<int32_t> psus;
    for (int32_t c = 0; c < kCategories; ++c) psus.push_back(1 + c * kPsus / kCategories);
    return psus;
  }
  static std::vector<int32_t> TractPsus() {
    std::vector<int32_t> psus;
    for (int32_t t = 0; t < kTracts; ++t) psus.push_back(1 + t * kPsus / kTracts);
    return psus;
  }

  // The covariance of the request, made as the drivers make it, on `request`.
  std::vector<double> Run(bool balanced, RequestContext& request) const {
    const KeyValueMap psu_map = CreatePsuKeyValueMap(design.Psu());
    const KeyValueMap translated_map = CreateTranslatedKeyValueMap(design.Translation(), psu_map);
    TractStore store(design.Tracts(), psu_map, translated_map.Size(), request);
    store.Fill(
        rows.Table(), translated_map, 1.0, [](const std::string&) {}, request);
    if (!balanced) {
      return store.Variance(psu_map, translated_map, 2.0, request);
    }
    const KeyValueMap neighbours = CreateNeighboursKeyValueMap(
        IntMatrixView{psu_with_counts.data(), static_cast<uint64_t>(kPsus), 3}, psu_map);
    return store.VarianceBalanced(psu_map, translated_map, 2.0, coordinates.data(), 2, neighbours,
                                  kTracts, request);
  }
};

// At no moment does a request run more threads than it was given, the calling thread included:
// counted at every poll of its check, through nested unbalanced and balanced requests at 1, 2
// and 8 threads. The workers it starts are all gone when it ends, and the bits are those of one
// thread.
TEST(ThreadCount, ARequestNeverRunsMoreThreadsThanItIsGiven) {
  const NestedRequest nested;
  for (const bool balanced : {false, true}) {
    RequestContext one_thread;
    const std::vector<double> want = nested.Run(balanced, one_thread);
    for (const unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(balanced ? "balanced" : "unbalanced") + ", " +
                   std::to_string(threads) + " threads");
      const uint64_t before = LiveThreads();
      uint64_t most = 0;
      std::vector<double> got;
      {
        RequestContext request(threads,
                               InterruptCheck([&most] { most = std::max(most, LiveThreads()); },
                                              InterruptCheck::Clock::duration::zero()));
        got = nested.Run(balanced, request);
      }
      EXPECT_EQ(most - before, threads - 1);
      EXPECT_EQ(LiveThreads(), before);
      EXPECT_EQ(got, want);
    }
  }
}

}  // namespace
