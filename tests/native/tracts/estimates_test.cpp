#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "design.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

void Put(TractStore& store, uint64_t tract, uint64_t category, double value) {
  store.FindInternal(tract)->Add(category, value);
}

// One covariance entry from its formula, and a bound of the rounding error of its sum in any
// order: the same expression over absolute values.
struct FormulaEntry {
  double value;
  double bound;
};

// The covariance of categories f and h is a sum over T(b), the tracts whose PSU position is at
// least b, the larger PSU position of the two: with centred values y - total(T(b)) / n(b),
//   (x / n(l)) * (x / n(b)) * n(b) / (n(b) - 1) * sum of the centred products,
// l being the smaller position. NaN for a PSU of size 1 or less; 0 when either category has no
// value other than zero in T(b).
class CovarianceFormula {
 public:
  CovarianceFormula(const Built& b, double x) : b_(b), x_(x), sets_(b.psu_map.Size()) {
    const TractStore& store = b.store;
    const uint64_t n = store.NCategories();
    for (uint64_t pos = 0; pos < sets_.size(); ++pos) {
      TractSet& set = sets_[pos];
      set.size = static_cast<double>(b.psu_map.GetValue(pos));
      set.values.assign(n, {});
      set.means.assign(n, 0.0);
      set.active.assign(n, false);
      for (uint64_t c = 0; c < n; ++c) {
        for (uint64_t t = 0; t < store.Size(); ++t) {
          const Tract& tract = *store.FindInternal(t);
          if (tract.GetInternalPsu() < pos) continue;
          set.values[c].push_back(tract.Get(c));
          set.means[c] += tract.Get(c);
          set.active[c] = set.active[c] || tract.Get(c) != 0.0;
        }
        set.means[c] /= set.size;
      }
    }
  }

  FormulaEntry Entry(uint64_t f, uint64_t h) const {
    const uint64_t pf = b_.translated_map.GetValue(f), ph = b_.translated_map.GetValue(h);
    const TractSet& set = sets_[std::max(pf, ph)];
    if (set.size <= 1.0) return {kNaN, 0.0};
    if (!set.active[f] || !set.active[h]) return {0.0, 0.0};
    const std::vector<double>& yf = set.values[f];
    const std::vector<double>& yh = set.values[h];
    const double mf = set.means[f], mh = set.means[h];
    double sum = 0.0, abs_sum = 0.0;
    for (uint64_t i = 0; i < yf.size(); ++i) {
      sum += (yf[i] - mf) * (yh[i] - mh);
      abs_sum += (std::fabs(yf[i]) + std::fabs(mf)) * (std::fabs(yh[i]) + std::fabs(mh));
    }
    const double larger_psu_size = static_cast<double>(b_.psu_map.GetValue(std::min(pf, ph)));
    const double scale = (x_ / larger_psu_size) * (x_ / set.size) * (set.size / (set.size - 1.0));
    return {scale * sum, std::fabs(scale) * abs_sum};
  }

 private:
  struct TractSet {
    double size;
    std::vector<std::vector<double>> values;  // per category, over the tracts of the set
    std::vector<double> means;
    std::vector<bool> active;
  };

  const Built& b_;
  double x_;
  std::vector<TractSet> sets_;
};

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
  const std::vector<double> v = b.store.Variance(b.psu_map, b.translated_map, 8.0, b.request);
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
  const std::vector<double> v = b.store.Variance(b.psu_map, b.translated_map, x, b.request);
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
// PSU positions without tracts: every entry follows the formula, to rounding.
TEST(Variance, RandomNestedDesignsFollowTheFormula) {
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
    const std::vector<double> got = b.store.Variance(b.psu_map, b.translated_map, x, b.request);
    ASSERT_EQ(got.size(), n_categories * n_categories);
    const CovarianceFormula formula(b, x);
    for (uint64_t f = 0; f < n_categories; ++f) {
      for (uint64_t h = 0; h <= f; ++h) {
        const FormulaEntry want = formula.Entry(f, h);
        const double cell = got[f * n_categories + h];
        const double mirror = got[h * n_categories + f];
        if (std::isnan(want.value)) {
          ASSERT_TRUE(std::isnan(cell) && std::isnan(mirror))
              << "round " << round << " entry " << f << ", " << h;
        } else {
          ASSERT_EQ(mirror, cell) << "round " << round << " entry " << f << ", " << h;
          ASSERT_LE(std::fabs(cell - want.value), 1e-12 * want.bound)
              << "round " << round << " entry " << f << ", " << h << ": " << cell << " vs "
              << want.value;
        }
      }
    }
  }
}

}  // namespace
