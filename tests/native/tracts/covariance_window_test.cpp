#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "design.h"
#include "stopping.h"
#include "tracts/covariance/covariance_walk.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/psu_mean_centring.h"
#include "tracts/covariance/walk_state.h"

namespace {

// The unbalanced centring with rows made for kSize positions per pass over the tracts; one
// position per pass is the walk position by position.
template <uint64_t kSize>
struct WindowOf : PsuMeanCentring {
  using PsuMeanCentring::PsuMeanCentring;
  static constexpr uint64_t kWindow = kSize;
};

// Many nested PSUs, the smallest too small to estimate, some whose categories have no values,
// tracts in every PSU and categories spread over them: windows of several sizes, the last one
// partial.
struct NestedCase {
  static constexpr uint64_t kPsus = 41;
  static constexpr uint64_t kTracts = 3000;
  static constexpr uint64_t kCategories = 150;

  std::vector<int32_t> sizes;
  std::vector<int32_t> category_psu;
  std::vector<int32_t> tract_psu;
  std::vector<Tract> tracts;

  NestedCase() {
    std::mt19937 rng(5);
    for (uint64_t b = 0; b < kPsus; ++b) {
      sizes.push_back(b + 1 < kPsus ? static_cast<int32_t>(kTracts - 70 * b) : 1);
    }
    for (uint64_t c = 0; c < kCategories; ++c) {
      category_psu.push_back(static_cast<int32_t>(1 + rng() % kPsus));
    }
    for (uint64_t t = 0; t < kTracts; ++t) {
      tract_psu.push_back(static_cast<int32_t>(1 + rng() % kPsus));
    }
  }

  // The tracts with values for categories of their PSU or of larger ones, none for the
  // categories of PSUs 7 and 20.
  void Fill(const Built& b) {
    std::mt19937 rng(9);
    for (uint64_t t = 0; t < kTracts; ++t) {
      tracts.emplace_back(kCategories, static_cast<int32_t>(t + 1),
                          b.store.FindInternal(t)->GetInternalPsu());
      for (uint64_t c = 0; c < kCategories; ++c) {
        if (category_psu[c] <= tract_psu[t] && category_psu[c] != 7 && category_psu[c] != 20 &&
            rng() % 3 == 0) {
          tracts.back().Add(c, static_cast<double>(rng() % 2000) / 16.0 - 20.0);
        }
      }
    }
  }
};

template <typename Centring>
std::vector<double> Covariance(const std::vector<Tract>& tracts, const Built& b, unsigned threads,
                               InterruptCheck check = InterruptCheck()) {
  const uint64_t n = NestedCase::kCategories;
  std::vector<double> result(n * n, 0.0);
  RequestContext request(threads, check);
  WalkState walk(tracts, b.translated_map, n, "(test)");
  const OrderedValues values(tracts, walk, "(test)", request.check);
  Centring centring(values, n);
  WalkCovariance(walk, centring, b.psu_map, 2.5, request, result);
  return result;
}

// Windows of positions, on one thread or shared out among several, give the bits of the walk
// position by position.
TEST(CovarianceWindow, MatchesThePositionByPositionWalkBitForBit) {
  NestedCase c;
  const Design design(c.sizes, c.category_psu, c.tract_psu);
  const Built b(design);
  c.Fill(b);
  const std::vector<double> want = Covariance<WindowOf<1>>(c.tracts, b, 1);
  uint64_t nan = 0;
  uint64_t nonzero = 0;
  for (const double v : want) {
    nan += v != v;
    nonzero += v == v && v != 0.0;
  }
  ASSERT_GT(nan, 0u);
  ASSERT_GT(nonzero, want.size() / 4);
  for (const unsigned threads : {1u, 2u, 3u}) {
    for (const auto& got : {Covariance<WindowOf<3>>(c.tracts, b, threads),
                            Covariance<WindowOf<16>>(c.tracts, b, threads),
                            Covariance<PsuMeanCentring>(c.tracts, b, threads)}) {
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0)
          << threads << " threads";
    }
  }
}

// A check that stops the walk while the positions of a window are shared out stops the workers
// before the window goes (the sanitizers see to that).
TEST(CovarianceWindow, StopsWhileWorkersMakeRows) {
  NestedCase c;
  const Design design(c.sizes, c.category_psu, c.tract_psu);
  const Built b(design);
  c.Fill(b);
  int calls = 0;
  Covariance<PsuMeanCentring>(c.tracts, b, 1, CountingCheck(calls));
  ASSERT_GT(calls, 10);
  for (const int stop_at : {calls / 3, calls / 2, calls - 2}) {
    int stopping_calls = 0;
    const InterruptCheck stopping = StoppingCheck(stop_at, stopping_calls);
    // With a worker the calling thread may poll fewer times; such a run completes.
    try {
      Covariance<PsuMeanCentring>(c.tracts, b, 2, stopping);
      EXPECT_LT(stopping_calls, stop_at);
    } catch (const Stopped&) {
      EXPECT_GE(stopping_calls, stop_at);
    }
  }
}

}  // namespace
