// The memory a balanced variance holds does not grow with its threads beyond its stores' budget.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "counting_allocator.h"
#include "design.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/local_mean_centring.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/walk_state.h"

namespace {

// One PSU of 30,000 tracts at points of their own, 4 categories: a neighbour store (16 bytes a
// tract) takes half as much as the tracts' values.
struct FewCategories {
  static constexpr uint64_t kTracts = 30000;
  static constexpr uint64_t kCategories = 4;
  OnePsuBalanced r{kTracts,
                   kCategories,
                   4,
                   1,
                   [](uint64_t t, uint64_t c) { return static_cast<double>((t * 31 + c) % 30); },
                   [](uint64_t t, uint64_t) { return static_cast<double>((t * 7919) % kTracts); }};

  // The covariance on `threads` threads with neighbour stores for workers of at most `budget`
  // bytes, and the most bytes held meanwhile beyond those held before.
  std::vector<double> Covariance(unsigned threads, uint64_t budget, int64_t& peak) const {
    const Built& built = r.built;
    const std::vector<Tract>& tracts = built.store.Tracts();
    std::vector<double> result(kCategories * kCategories, 0.0);
    const int64_t before = counting_allocator::Live();
    counting_allocator::ResetPeak();
    {
      RequestContext request(threads);
      WalkState walk(tracts, built.translated_map, kCategories, "(test)");
      const OrderedValues values(tracts, walk, "(test)", request.check);
      LocalMeanCentring centring(values, r.coordinates.data(), 1, kTracts, r.neighbours, request,
                                 budget);
      WalkCovariance(walk, centring, built.psu_map, 1.0, request, result);
    }
    peak = counting_allocator::Peak() - before;
    return result;
  }
};

TEST(ThreadMemory, StoresForMoreThreadsStayWithinTheirBudget) {
  const FewCategories request;
  const uint64_t values_bytes = FewCategories::kTracts * FewCategories::kCategories * 8;
  // A budget of an eighth of the values holds no store for workers: the calling thread searches
  // alone, and the other steps share their work out as ever.
  const uint64_t budget = values_bytes / 8;
  int64_t peak_one = 0;
  const std::vector<double> want = request.Covariance(1, budget, peak_one);
  for (const unsigned threads : {2u, 8u}) {
    int64_t peak = 0;
    const std::vector<double> got = request.Covariance(threads, budget, peak);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
    // The crew's own bookkeeping takes a few hundred bytes a thread.
    EXPECT_LE(peak - peak_one, static_cast<int64_t>(budget + 16384)) << threads << " threads";
  }
  // With room, each thread that searches has a store of its own.
  int64_t peak = 0;
  request.Covariance(8, values_bytes * 8, peak);
  EXPECT_GT(peak - peak_one, static_cast<int64_t>(values_bytes / 4));
}

}  // namespace
