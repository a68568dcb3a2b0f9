#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "design.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The estimates and both counts as separate plain passes over the tracts, in the orders that
// define them.
struct Plain {
  std::vector<double> estimates;
  std::vector<int32_t> positive;
  int32_t non_nil = 0;

  Plain(const Built& b, double x) {
    const TractStore& store = b.store;
    const uint64_t n = store.NCategories();
    estimates.assign(n, 0.0);
    positive.assign(n, 0);
    for (uint64_t t = store.Size(); t-- > 0;) {
      const Tract& tract = *store.FindInternal(t);
      if (tract.IsNonNil()) {
        ++non_nil;
        for (uint64_t c = 0; c < n; ++c) estimates[c] = estimates[c] + tract.Get(c);
      }
      for (uint64_t c = 0; c < n; ++c) positive[c] += tract.Get(c) > 0.0 ? 1 : 0;
    }
    for (uint64_t c = 0; c < n; ++c) {
      const double size = static_cast<double>(b.psu_map.GetValue(b.translated_map.GetValue(c)));
      estimates[c] = (x / size) * estimates[c];
    }
  }
};

void ExpectSame(const Built& b, double x, const char* when) {
  const Plain want(b, x);
  const std::vector<double> got = b.store.CatEstimates(b.psu_map, b.translated_map, x);
  ASSERT_EQ(got.size(), want.estimates.size());
  for (uint64_t c = 0; c < got.size(); ++c) {
    ASSERT_TRUE(SameBits(got[c], want.estimates[c]))
        << when << " category " << c << ": " << got[c] << " vs " << want.estimates[c];
  }
  EXPECT_EQ(b.store.PositiveTractsPerCat(), want.positive) << when;
  EXPECT_EQ(b.store.NonNilTracts(), want.non_nil) << when;
  // The same from the one pass that gives both.
  const TractStore::EstimatesAndCounts both =
      b.store.CatEstimatesAndPositiveCounts(b.psu_map, b.translated_map, x);
  ASSERT_EQ(both.estimates.size(), want.estimates.size());
  for (uint64_t c = 0; c < both.estimates.size(); ++c) {
    ASSERT_TRUE(SameBits(both.estimates[c], want.estimates[c]))
        << when << " one pass, category " << c << ": " << both.estimates[c] << " vs "
        << want.estimates[c];
  }
  EXPECT_EQ(both.positive, want.positive) << when << " one pass";
}

// The estimates and the counts come from passes over groups of tracts. They must equal the
// plain passes to the bit, with values that cancel, signed zeros on tracts without the non-nil
// flag, NaN and infinities, odd and even numbers of categories; and a change to any tract after
// a read must show in the next one.
TEST(CategorySums, MatchThePlainPassesAndFollowChanges) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  for (int round = 0; round < 30; ++round) {
    const uint64_t n_tracts = 1 + rng() % 60;
    const uint64_t n_categories = 1 + rng() % 9;
    const Design design({static_cast<int32_t>(n_tracts)}, std::vector<int32_t>(n_categories, 1),
                        std::vector<int32_t>(n_tracts, 1));
    Built b(design);
    for (uint64_t t = 0; t < n_tracts; ++t) {
      Tract& tract = *b.store.FindInternal(t);
      const uint64_t kind = rng() % 6;
      for (uint64_t c = 0; c < n_categories; ++c) {
        if (kind == 0) {
          tract.Add(c, -0.0);  // filled, not non-nil: the value stays a zero
        } else if (kind == 1) {
          tract.Add(c, 1e300);
          tract.Add(c, -1e300);  // non-nil, zero
        } else if (rng() % 3 == 0) {
          const uint64_t special = rng() % 50;
          tract.Add(c, special == 0 ? kNaN : special == 1 ? -kInf : value(rng));
        }
      }
    }
    const double x = 1.0 + value(rng);
    ExpectSame(b, x, "first read");
    ExpectSame(b, x, "second read");
    b.store.FindInternal(rng() % n_tracts)->Add(rng() % n_categories, value(rng));
    ExpectSame(b, x, "after a change");
  }
}

bool SameBitsExactly(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The unbalanced request's one step gives the estimates, the counts and the covariance of the
// separate steps to the bit, NaN payloads included (two distinct NaNs in one total keep the
// first operand's): with the tracts' PSUs rising along the list (the walk's pass gives the sums),
// falling or mixed (a pass of their own), with the walk stopping before the first position, and
// on one and on three threads.
TEST(CategorySums, OneStepWithTheVarianceEqualsTheSeparateSteps) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> value(-20.0, 100.0);
  const uint64_t r_na_bits = 0x7FF00000000007A2ull;  // R's NA
  double r_na;
  std::memcpy(&r_na, &r_na_bits, sizeof r_na);
  for (int round = 0; round < 48; ++round) {
    const int tract_order = round % 3;  // rising, falling, mixed PSU positions
    const bool stops_early = round % 4 == 1;
    const uint64_t n_tracts = 10 + rng() % 150;
    std::vector<int32_t> sizes{static_cast<int32_t>(n_tracts)};
    const uint64_t n_psu = (stops_early ? 2 : 1) + rng() % 3;
    while (sizes.size() < n_psu && sizes.back() > 2) {
      sizes.push_back(2 + static_cast<int32_t>(rng() % (sizes.back() - 2)));
    }
    const int32_t p = static_cast<int32_t>(sizes.size());
    std::vector<int32_t> tract_psu(n_tracts);
    for (auto& q : tract_psu) q = 1 + static_cast<int32_t>(rng() % p);
    if (tract_order == 0) std::sort(tract_psu.begin(), tract_psu.end());
    if (tract_order == 1) std::sort(tract_psu.rbegin(), tract_psu.rend());
    const uint64_t n_categories = 1 + rng() % 40;
    std::vector<int32_t> category_psu(n_categories);
    const int32_t lowest = stops_early && p > 1 ? 2 : 1;
    for (auto& q : category_psu) q = lowest + static_cast<int32_t>(rng() % (p - lowest + 1));
    const Design design(sizes, category_psu, tract_psu);
    Built b(design);
    for (uint64_t t = 0; t < n_tracts; ++t) {
      Tract& tract = *b.store.FindInternal(t);
      for (uint64_t c = 0; c < n_categories; ++c) {
        if (rng() % 3 != 0) continue;
        const uint64_t kind = rng() % 60;
        tract.Add(c, kind == 0 ? kNaN : kind == 1 ? r_na : kind == 2 ? -0.0 : value(rng));
      }
    }
    const double x = 1.0 + value(rng);
    const TractStore::EstimatesAndCounts want_sums =
        b.store.CatEstimatesAndPositiveCounts(b.psu_map, b.translated_map, x);
    const std::vector<double> want_covariance =
        b.store.Variance(b.psu_map, b.translated_map, x, b.request);
    for (const unsigned threads : {1u, 3u}) {
      RequestContext request(threads);
      const TractStore::EstimatesAndVariance got =
          b.store.CatEstimatesAndVariance(b.psu_map, b.translated_map, x, request);
      ASSERT_EQ(got.estimates.size(), n_categories);
      for (uint64_t c = 0; c < n_categories; ++c) {
        ASSERT_TRUE(SameBitsExactly(got.estimates[c], want_sums.estimates[c]))
            << "round " << round << ", " << threads << " threads, category " << c << ": "
            << got.estimates[c] << " vs " << want_sums.estimates[c];
      }
      EXPECT_EQ(got.positive, want_sums.positive) << "round " << round;
      ASSERT_EQ(got.covariance.size(), want_covariance.size());
      for (uint64_t i = 0; i < want_covariance.size(); ++i) {
        ASSERT_TRUE(SameBitsExactly(got.covariance[i], want_covariance[i]))
            << "round " << round << ", " << threads << " threads, entry " << i;
      }
    }
  }
}

// A tract set large enough for the crew to share out the walk's pass over the values by ranges of
// categories: the flags, the running totals, the estimates and the counts, and so the whole
// result, keep their bits on 2 and 4 threads; with categories that have no value at all, one
// whose only value is on the last tract the walk reads, and NaNs.
TEST(CategorySums, TheWalksPassSharedOutByCategoriesKeepsTheBits) {
  const uint64_t n_big = 2100;
  const uint64_t n_small = 100;
  const uint64_t n_categories = 900;
  std::vector<int32_t> tract_psu(n_big, 1);
  tract_psu.resize(n_big + n_small, 2);
  // Ten categories of the large PSU; the others of the small one, whose group is made first.
  std::vector<int32_t> category_psu(n_categories, 2);
  for (uint64_t c = 0; c < n_categories; c += 90) category_psu[c] = 1;
  const Design design({static_cast<int32_t>(n_big + n_small), static_cast<int32_t>(n_small)},
                      category_psu, tract_psu);
  Built b(design);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> value(-5.0, 50.0);
  for (uint64_t t = 0; t < n_big + n_small; ++t) {
    for (uint64_t c = 0; c < n_categories; ++c) {
      if (c % 97 == 5 || c == 180 || rng() % 5 != 0) continue;  // some without any value
      if (t >= n_big || category_psu[c] == 1) {
        b.store.FindInternal(t)->Add(c, rng() % 500 == 0 ? kNaN : value(rng));
      }
    }
  }
  b.store.FindInternal(0)->Add(180, 2.5);  // the last tract the walk reads
  const double x = 12.5;
  std::vector<TractStore::EstimatesAndVariance> results;
  for (const unsigned threads : {1u, 2u, 4u}) {
    RequestContext request(threads);
    results.push_back(b.store.CatEstimatesAndVariance(b.psu_map, b.translated_map, x, request));
  }
  ASSERT_NE(results[0].covariance[180 * n_categories + 180], 0.0);
  ASSERT_EQ(results[0].covariance[102 * n_categories + 102], 0.0);
  for (uint64_t k = 1; k < results.size(); ++k) {
    for (uint64_t c = 0; c < n_categories; ++c) {
      ASSERT_TRUE(SameBitsExactly(results[k].estimates[c], results[0].estimates[c]))
          << "run " << k << ", category " << c;
    }
    EXPECT_EQ(results[k].positive, results[0].positive) << "run " << k;
    for (uint64_t i = 0; i < results[0].covariance.size(); ++i) {
      ASSERT_TRUE(SameBitsExactly(results[k].covariance[i], results[0].covariance[i]))
          << "run " << k << ", entry " << i;
    }
  }
}

}  // namespace
