// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/store/category_sums.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace {

// Tracts are taken this many at a time: each sum is then loaded and stored once per group of
// tracts rather than once per tract, and still receives the tracts' values one after the other,
// in the order of the group.
constexpr uint64_t kGroup = 8;

// Adds the values of the `n_rows` tracts at `rows` (at most kGroup), in that order, to the sums
// of their categories: sums[c] = add(sums[c], value). A full group goes two categories at a time,
// each lane getting exactly the operations of the plain loop.
template <typename Sum, typename Add>
void AddGroup(const double* const* rows, uint64_t n_rows, uint64_t n, Sum* sums, Add add) {
  uint64_t c = 0;
#if defined(__GNUC__)
  typedef double Double2 __attribute__((vector_size(16)));
  typedef Sum Sum2 __attribute__((vector_size(2 * sizeof(Sum))));
  static_assert(sizeof(Sum) == sizeof(double), "a lane of sums per lane of values");
  if (n_rows == kGroup) {
    for (; c + 2 <= n; c += 2) {
      Sum2 t;
      std::memcpy(&t, sums + c, sizeof t);
      for (uint64_t i = 0; i < kGroup; ++i) {
        Double2 v;
        std::memcpy(&v, rows[i] + c, sizeof v);
        t = add(t, v);
      }
      std::memcpy(sums + c, &t, sizeof t);
    }
  }
#endif
  for (; c < n; ++c) {
    Sum t = sums[c];
    for (uint64_t i = 0; i < n_rows; ++i) {
      t = add(t, rows[i][c]);
    }
    sums[c] = t;
  }
}

// Adds the values of the `n_rows` tracts at `rows` (at most kGroup), in that order, to the totals
// and to the counts of positive values of their categories, two categories at a time: each lane
// gets the operations of AddGroup's, from one load of each value. With kRunning, each value is
// also added to running[c] as value + running[c], in the same order.
//
// The rows of a group are short streams (a few kB each) that the processor's own prefetching
// barely starts on before they end; the `n_next` rows at `next`, those of the following group,
// are therefore asked for a line at a time while this group is summed, so that they are in the
// cache when their turn comes. Prefetches change no value.
template <bool kRunning>
void AddTotalsAndCounts(const double* const* rows, uint64_t n_rows, uint64_t begin, uint64_t n,
                        double* totals, int64_t* counts, double* running,
                        const double* const* next = nullptr, uint64_t n_next = 0) {
  uint64_t c = begin;
#if defined(__GNUC__)
  typedef double Double2 __attribute__((vector_size(16)));
  typedef int64_t Int2 __attribute__((vector_size(16)));
  for (; c + 2 <= n; c += 2) {
    if ((c & 7) == (begin & 7)) {
      // A line of 64 bytes of each of the next rows per 8 categories.
      for (uint64_t i = 0; i < n_next; ++i) {
        __builtin_prefetch(next[i] + c, 0, 3);
      }
    }
    Double2 t;
    Int2 k;
    Double2 s = {0.0, 0.0};
    std::memcpy(&t, totals + c, sizeof t);
    std::memcpy(&k, counts + c, sizeof k);
    if (kRunning) {
      std::memcpy(&s, running + c, sizeof s);
    }
    for (uint64_t i = 0; i < n_rows; ++i) {
      Double2 v;
      std::memcpy(&v, rows[i] + c, sizeof v);
      t = t + v;
      // A true comparison is -1 in a vector.
      k = k - (v > 0.0);
      if (kRunning) {
        s = v + s;
      }
    }
    std::memcpy(totals + c, &t, sizeof t);
    std::memcpy(counts + c, &k, sizeof k);
    if (kRunning) {
      std::memcpy(running + c, &s, sizeof s);
    }
  }
#endif
  for (; c < n; ++c) {
    double t = totals[c];
    int64_t k = counts[c];
    double s = kRunning ? running[c] : 0.0;
    for (uint64_t i = 0; i < n_rows; ++i) {
      const double v = rows[i][c];
      t = t + v;
      k += v > 0.0 ? 1 : 0;
      if (kRunning) {
        s = v + s;
      }
    }
    totals[c] = t;
    counts[c] = k;
    if (kRunning) {
      running[c] = s;
    }
  }
}

// Hands the values of the tracts of [begin, end) (reverse iterators: from the last tract to the
// first) whose non-nil flag is set to add(rows, n_rows) in groups of up to kGroup tracts.
template <typename Add>
void ForNonNilGroups(std::vector<Tract>::const_reverse_iterator begin,
                     std::vector<Tract>::const_reverse_iterator end, Add add) {
  const double* rows[kGroup];
  uint64_t n_rows = 0;
  for (auto it = begin; it != end; ++it) {
    if (!it->IsNonNil()) {
      continue;
    }
    rows[n_rows++] = it->Values().data();
    if (n_rows == kGroup) {
      add(static_cast<const double* const*>(rows), n_rows);
      n_rows = 0;
    }
  }
  add(static_cast<const double* const*>(rows), n_rows);
}

// The additions of a total, and of a count of positive values. A true comparison is -1 in a
// vector and 1 in a scalar.
const auto kAddValue = [](auto t, auto v) { return t + v; };
const auto kCountPositive = [](auto k, auto v) {
  if constexpr (std::is_same_v<decltype(k), int64_t>) {
    return k + (v > 0.0 ? 1 : 0);
  } else {
    return k - (v > 0.0);
  }
};

}  // namespace

std::vector<double> CategoryTotals(const std::vector<Tract>& tracts, uint64_t n_categories) {
  std::vector<double> totals(n_categories, 0.0);
  ForNonNilGroups(tracts.rbegin(), tracts.rend(), [&](const double* const* rows, uint64_t n_rows) {
    AddGroup(rows, n_rows, n_categories, totals.data(), kAddValue);
  });
  return totals;
}

std::vector<int32_t> PositiveCounts(const std::vector<Tract>& tracts, uint64_t n_categories) {
  std::vector<int64_t> counts(n_categories, 0);
  ForNonNilGroups(tracts.rbegin(), tracts.rend(), [&](const double* const* rows, uint64_t n_rows) {
    AddGroup(rows, n_rows, n_categories, counts.data(), kCountPositive);
  });
  return std::vector<int32_t>(counts.begin(), counts.end());
}

TotalsAndCounts CategoryTotalsAndPositiveCounts(const std::vector<Tract>& tracts,
                                                uint64_t n_categories) {
  CategorySumsPass pass(n_categories);
  pass.AddTracts(tracts, tracts.size());
  return pass.Take();
}

CategorySumsPass::CategorySumsPass(uint64_t n_categories)
    : totals(n_categories, 0.0), counts(n_categories, 0) {}

void CategorySumsPass::Add(const double* const* rows, uint64_t n_rows) {
  for (uint64_t i = 0; i < n_rows; i += kGroup) {
    AddTotalsAndCounts<false>(rows + i, std::min(kGroup, n_rows - i), 0, totals.size(),
                              totals.data(), counts.data(), nullptr);
  }
}

void CategorySumsPass::AddWithRunning(const double* const* rows, uint64_t n_rows, double* running,
                                      uint64_t begin, uint64_t end) {
  for (uint64_t i = 0; i < n_rows; i += kGroup) {
    const uint64_t n = std::min(kGroup, n_rows - i);
    AddTotalsAndCounts<true>(rows + i, n, begin, end, totals.data(), counts.data(), running,
                             rows + i + n, std::min(kGroup, n_rows - i - n));
  }
}

void CategorySumsPass::AddTracts(const std::vector<Tract>& tracts, uint64_t end) {
  ForNonNilGroups(tracts.rend() - static_cast<std::ptrdiff_t>(end), tracts.rend(),
                  [&](const double* const* rows, uint64_t n_rows) { Add(rows, n_rows); });
}

TotalsAndCounts CategorySumsPass::Take() {
  return {std::move(totals), std::vector<int32_t>(counts.begin(), counts.end())};
}
