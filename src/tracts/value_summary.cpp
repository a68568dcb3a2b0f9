#include "tracts/value_summary.h"

#include <cstring>

ValueSummary SummarizeValues(const std::vector<Tract>& tracts, uint64_t n_categories) {
  const uint64_t n = n_categories;
  ValueSummary summary;
  summary.totals.assign(n, 0.0);
  std::vector<int64_t> positive(n, 0);
  double* totals = summary.totals.data();
  int64_t* counts = positive.data();
  for (auto it = tracts.rbegin(); it != tracts.rend(); ++it) {
    // A tract without the non-nil flag has only received zeros, of either sign: it adds nothing
    // to the totals and holds no positive value.
    if (!it->IsNonNil()) {
      continue;
    }
    ++summary.non_nil;
    const double* values = it->Values().data();
    uint64_t c = 0;
#if defined(__GNUC__)
    // Two categories at a time; each total still receives its values one tract after another.
    typedef double Double2 __attribute__((vector_size(16)));
    typedef int64_t Int2 __attribute__((vector_size(16)));
    const Double2 zero = {0.0, 0.0};
    for (; c + 2 <= n; c += 2) {
      Double2 t, v;
      Int2 k;
      std::memcpy(&t, totals + c, sizeof t);
      std::memcpy(&v, values + c, sizeof v);
      std::memcpy(&k, counts + c, sizeof k);
      t = t + v;
      k = k - (v > zero);  // a true comparison is -1
      std::memcpy(totals + c, &t, sizeof t);
      std::memcpy(counts + c, &k, sizeof k);
    }
#endif
    for (; c < n; ++c) {
      totals[c] = totals[c] + values[c];
      counts[c] += values[c] > 0.0 ? 1 : 0;
    }
  }
  summary.positive.assign(positive.begin(), positive.end());
  return summary;
}
