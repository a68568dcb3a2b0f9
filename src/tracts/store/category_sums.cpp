#include "tracts/store/category_sums.h"

#include <cstring>

namespace {

// Tracts are taken this many at a time: each sum is then loaded and stored once per group of
// tracts rather than once per tract, and still receives the tracts' values one after the other,
// in the order of the group.
constexpr uint64_t kGroup = 8;

#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
typedef int64_t Int2 __attribute__((vector_size(16)));
#endif

// Adds the values of the `n_rows` tracts at `rows` (at most kGroup), in that order, to the
// totals.
void AddValues(const double* const* rows, uint64_t n_rows, uint64_t n, double* totals) {
  uint64_t c = 0;
#if defined(__GNUC__)
  if (n_rows == kGroup) {
    for (; c + 2 <= n; c += 2) {
      Double2 t;
      std::memcpy(&t, totals + c, sizeof t);
      for (uint64_t i = 0; i < kGroup; ++i) {
        Double2 v;
        std::memcpy(&v, rows[i] + c, sizeof v);
        t = t + v;
      }
      std::memcpy(totals + c, &t, sizeof t);
    }
  }
#endif
  for (; c < n; ++c) {
    double t = totals[c];
    for (uint64_t i = 0; i < n_rows; ++i) {
      t = t + rows[i][c];
    }
    totals[c] = t;
  }
}

// Counts the positive values of the `n_rows` tracts at `rows` (at most kGroup).
void CountPositive(const double* const* rows, uint64_t n_rows, uint64_t n, int64_t* counts) {
  uint64_t c = 0;
#if defined(__GNUC__)
  if (n_rows == kGroup) {
    const Double2 zero = {0.0, 0.0};
    for (; c + 2 <= n; c += 2) {
      Int2 k;
      std::memcpy(&k, counts + c, sizeof k);
      for (uint64_t i = 0; i < kGroup; ++i) {
        Double2 v;
        std::memcpy(&v, rows[i] + c, sizeof v);
        k = k - (v > zero);  // a true comparison is -1
      }
      std::memcpy(counts + c, &k, sizeof k);
    }
  }
#endif
  for (; c < n; ++c) {
    int64_t k = counts[c];
    for (uint64_t i = 0; i < n_rows; ++i) {
      k += rows[i][c] > 0.0 ? 1 : 0;
    }
    counts[c] = k;
  }
}

// Hands the values of the tracts whose non-nil flag is set, from the last tract to the first,
// to add(rows, n_rows) in groups of up to kGroup tracts.
template <typename Add>
void ForNonNilGroups(const std::vector<Tract>& tracts, Add add) {
  const double* rows[kGroup];
  uint64_t n_rows = 0;
  for (auto it = tracts.rbegin(); it != tracts.rend(); ++it) {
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

}  // namespace

std::vector<double> CategoryTotals(const std::vector<Tract>& tracts, uint64_t n_categories) {
  std::vector<double> totals(n_categories, 0.0);
  ForNonNilGroups(tracts, [&](const double* const* rows, uint64_t n_rows) {
    AddValues(rows, n_rows, n_categories, totals.data());
  });
  return totals;
}

std::vector<int32_t> PositiveCounts(const std::vector<Tract>& tracts, uint64_t n_categories) {
  std::vector<int64_t> counts(n_categories, 0);
  ForNonNilGroups(tracts, [&](const double* const* rows, uint64_t n_rows) {
    CountPositive(rows, n_rows, n_categories, counts.data());
  });
  return std::vector<int32_t>(counts.begin(), counts.end());
}
