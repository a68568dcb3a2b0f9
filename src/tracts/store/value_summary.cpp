#include "tracts/store/value_summary.h"

#include <cstring>

namespace {

// Tracts are taken this many at a time: each total and count is then loaded and stored once per
// group of tracts rather than once per tract, and still receives the tracts' values one after
// the other, in the order of the group.
constexpr uint64_t kGroup = 8;

#if defined(__GNUC__)
typedef double Double2 __attribute__((vector_size(16)));
typedef int64_t Int2 __attribute__((vector_size(16)));
#endif

// Adds the values of the `n_rows` tracts at `rows` (at most kGroup), in that order, to the
// totals, and counts their positive values.
void AddRows(const double* const* rows, uint64_t n_rows, uint64_t n, double* totals,
             int64_t* counts) {
  uint64_t c = 0;
#if defined(__GNUC__)
  if (n_rows == kGroup) {
    const Double2 zero = {0.0, 0.0};
    for (; c + 2 <= n; c += 2) {
      Double2 t;
      Int2 k;
      std::memcpy(&t, totals + c, sizeof t);
      std::memcpy(&k, counts + c, sizeof k);
      for (uint64_t i = 0; i < kGroup; ++i) {
        Double2 v;
        std::memcpy(&v, rows[i] + c, sizeof v);
        t = t + v;
        k = k - (v > zero);  // a true comparison is -1
      }
      std::memcpy(totals + c, &t, sizeof t);
      std::memcpy(counts + c, &k, sizeof k);
    }
  }
#endif
  for (; c < n; ++c) {
    double t = totals[c];
    int64_t k = counts[c];
    for (uint64_t i = 0; i < n_rows; ++i) {
      const double v = rows[i][c];
      t = t + v;
      k += v > 0.0 ? 1 : 0;
    }
    totals[c] = t;
    counts[c] = k;
  }
}

}  // namespace

ValueSummary SummarizeValues(const std::vector<Tract>& tracts, uint64_t n_categories) {
  const uint64_t n = n_categories;
  ValueSummary summary;
  summary.totals.assign(n, 0.0);
  std::vector<int64_t> positive(n, 0);
  const double* rows[kGroup];
  uint64_t n_rows = 0;
  for (auto it = tracts.rbegin(); it != tracts.rend(); ++it) {
    // A tract without the non-nil flag has only received zeros, of either sign: it adds nothing
    // to the totals and holds no positive value.
    if (!it->IsNonNil()) {
      continue;
    }
    ++summary.non_nil;
    rows[n_rows++] = it->Values().data();
    if (n_rows == kGroup) {
      AddRows(rows, n_rows, n, summary.totals.data(), positive.data());
      n_rows = 0;
    }
  }
  AddRows(rows, n_rows, n, summary.totals.data(), positive.data());
  summary.positive.assign(positive.begin(), positive.end());
  return summary;
}
