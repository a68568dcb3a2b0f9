#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "design.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameBits(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void Put(TractStore& store, uint64_t tract, uint64_t category, double value) {
  store.FindInternal(tract)->Add(category, value);
}

// The covariance walk written as plainly as possible: one pass over the member list for each
// entry, in the order the results are defined by. The store's blocked computation must agree
// with it to the last bit.
std::vector<double> ReferenceVariance(const Built& b, double x) {
  const TractStore& store = b.store;
  const uint64_t n = store.NCategories();
  const uint64_t P = b.psu_map.Size();
  std::vector<double> result(n * n, 0.0), sums(n, 0.0);
  std::vector<bool> all_zero(n, true);
  std::vector<uint64_t> order(n), members;
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](uint64_t l, uint64_t r) {
    return b.translated_map.GetValue(l) > b.translated_map.GetValue(r);
  });
  uint64_t resume = 0;
  for (uint64_t pos = P; pos-- > 0;) {
    for (uint64_t t = store.Size(); t-- > 0;) {
      const Tract& tract = *store.FindInternal(t);
      if (tract.GetInternalPsu() != pos) continue;
      members.push_back(t);
      if (!tract.IsNonNil()) continue;
      for (uint64_t j = 0; j < n; ++j) {
        const double v = tract.Get(j);
        if (v != 0.0) {
          sums[j] = v + sums[j];
          all_zero[j] = false;
        }
      }
    }
    const double d = static_cast<double>(b.psu_map.GetValue(pos));
    uint64_t i = resume;
    for (; i < n && b.translated_map.GetValue(order[i]) >= pos; ++i) {
      const uint64_t f = order[i];
      if (d <= 1.0) {
        result[f * n + f] = kNaN;
        for (uint64_t r = i + 1; r < n; ++r) {
          result[f * n + order[r]] = kNaN;
          result[order[r] * n + f] = kNaN;
        }
        continue;
      }
      if (all_zero[f]) continue;
      const double g = sums[f] / d;
      for (uint64_t r = i; r < n; ++r) {
        const uint64_t h = order[r];
        if (all_zero[h]) continue;
        const double m = sums[h] / d;
        double s = 0.0;
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          const Tract& t = *store.FindInternal(*it);
          s = s + (t.Get(f) - g) * (t.Get(h) - m);
        }
        const double n_h = static_cast<double>(b.psu_map.GetValue(b.translated_map.GetValue(h)));
        const double v = ((x / n_h) * (x / d)) * (d / (d - 1.0)) * s;
        result[f * n + h] = v;
        result[h * n + f] = v;
      }
    }
    resume = i;
    if (resume == n) break;
  }
  return result;
}

TEST(CatEstimates, ExpandsTotalsByTheCategoryPsuSize) {
  // PSU sizes 4 and 2; category 0 in PSU 1 (pos 0), category 1 in PSU 2 (pos 1).
  const Design design({4, 2}, {1, 2}, {1, 1, 2, 2});
  Built b(design);
  Put(b.store, 0, 0, 1.0);
  Put(b.store, 1, 0, 3.0);
  Put(b.store, 2, 1, 5.0);
  Put(b.store, 3, 1, 7.0);
  Put(b.store, 3, 0, 0.5);
  const std::vector<double> est = b.store.CatEstimates(b.psu_map, b.translated_map, 10.0);
  EXPECT_EQ(est, (std::vector<double>{(10.0 / 4.0) * 4.5, (10.0 / 2.0) * 12.0}));

  Put(b.store, 1, 1, kNaN);
  const std::vector<double> with_nan = b.store.CatEstimates(b.psu_map, b.translated_map, 10.0);
  EXPECT_EQ(with_nan[0], est[0]);
  EXPECT_TRUE(std::isnan(with_nan[1]));
}

TEST(Variance, SinglePsuIsTheScaledSampleVariance) {
  const Design design({4}, {1}, {1, 1, 1, 1});
  Built b(design);
  const double y[] = {1.0, 2.0, 3.0, 6.0};
  for (uint64_t t = 0; t < 4; ++t) Put(b.store, t, 0, y[t]);
  const std::vector<double> v = b.store.Variance(b.psu_map, b.translated_map, 8.0);
  // mean 3, squared deviations 4 + 1 + 0 + 9
  EXPECT_EQ(v, std::vector<double>{((8.0 / 4.0) * (8.0 / 4.0)) * (4.0 / 3.0) * 14.0});
}

TEST(Variance, NestedPsusUseTheSmallerTractSetAndBothSizes) {
  // Sizes 5, 3, 1. Category 0 in pos 0, category 1 in pos 1, category 2 in pos 2 (size 1),
  // category 3 in pos 0 without any value.
  const Design design({5, 3, 1}, {1, 2, 3, 1}, {1, 1, 2, 2, 3});
  Built b(design);
  const double y0[] = {1.0, 4.0, 2.0, 8.0, 5.0};
  const double y1[] = {0.0, 0.0, 3.0, 1.0, 2.0};
  for (uint64_t t = 0; t < 5; ++t) {
    Put(b.store, t, 0, y0[t]);
    if (t >= 2) Put(b.store, t, 1, y1[t]);
  }
  Put(b.store, 4, 2, 9.0);
  const double x = 3.0;
  const std::vector<double> v = b.store.Variance(b.psu_map, b.translated_map, x);
  const uint64_t n = 4;
  // Category 2's PSU has size 1: its row and column are not estimable.
  for (uint64_t c = 0; c < n; ++c) {
    EXPECT_TRUE(std::isnan(v[2 * n + c]));
    EXPECT_TRUE(std::isnan(v[c * n + 2]));
  }
  // Covariance of categories 0 and 1 over the tract set of position 1 (tracts 2, 3, 4),
  // means over the PSU size 3.
  const double g = (2.0 + 8.0 + 5.0) / 3.0, m = (3.0 + 1.0 + 2.0) / 3.0;
  double s = 0.0;
  for (uint64_t t : {4, 3, 2}) s = s + (y1[t] - m) * (y0[t] - g);
  EXPECT_EQ(v[1 * n + 0], ((x / 5.0) * (x / 3.0)) * (3.0 / 2.0) * s);
  EXPECT_EQ(v[0 * n + 1], v[1 * n + 0]);
  // A category without values keeps zeros.
  for (uint64_t c : {0, 1, 3}) EXPECT_EQ(v[3 * n + c], 0.0);
}

// Random nested designs, including NaN and infinite values, categories without values and
// PSU positions without tracts: the blocked computation equals the plain walk bit for bit.
TEST(Variance, MatchesThePlainWalkBitForBit) {
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 60; ++round) {
    const uint64_t n_tracts = 20 + rng() % 180;
    const uint64_t n_psu = 1 + rng() % 4;
    std::vector<int32_t> sizes{static_cast<int32_t>(n_tracts)};
    while (sizes.size() < n_psu) {
      const int32_t prev = sizes.back();
      if (prev <= 1) break;
      sizes.push_back(1 + static_cast<int32_t>(rng() % (prev - 1)));
    }
    std::vector<int32_t> tract_psu(n_tracts, 1);
    for (auto& p : tract_psu) p = 1 + static_cast<int32_t>(rng() % sizes.size());
    const uint64_t n_categories = 1 + rng() % 90;
    std::vector<int32_t> category_psu(n_categories);
    for (auto& p : category_psu) p = 1 + static_cast<int32_t>(rng() % sizes.size());
    const Design design(sizes, category_psu, tract_psu);
    Built b(design);
    std::uniform_real_distribution<double> value(-50.0, 200.0);
    for (uint64_t t = 0; t < n_tracts; ++t) {
      for (uint64_t c = 0; c < n_categories; ++c) {
        if (c % 7 == 3 || rng() % 5 != 0) continue;  // some categories stay without values
        if (tract_psu[t] - 1 < static_cast<int32_t>(b.translated_map.GetValue(c))) continue;
        const uint64_t kind = rng() % 400;
        const double v = kind == 0   ? kNaN
                         : kind == 1 ? std::numeric_limits<double>::infinity()
                                     : value(rng);
        Put(b.store, t, c, v);
      }
    }
    const double x = 1.0 + value(rng);
    const std::vector<double> got = b.store.Variance(b.psu_map, b.translated_map, x);
    const std::vector<double> want = ReferenceVariance(b, x);
    ASSERT_EQ(got.size(), want.size());
    for (uint64_t k = 0; k < got.size(); ++k) {
      ASSERT_TRUE(SameBits(got[k], want[k]))
          << "round " << round << " entry " << k << ": " << got[k] << " vs " << want[k];
    }
  }
}

}  // namespace
