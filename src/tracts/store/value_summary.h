#ifndef VESKADO_TRACTS_STORE_VALUE_SUMMARY_H_
#define VESKADO_TRACTS_STORE_VALUE_SUMMARY_H_

#include <cstdint>
#include <vector>

#include "tracts/store/tract.h"

// What the category estimates and the two counts of a request need from the tract values,
// taken in one pass over them.
struct ValueSummary {
  // Per category, the total over the tracts whose non-nil flag is set, added from the last
  // tract to the first.
  std::vector<double> totals;
  // Per category, the number of tracts with a value strictly above zero.
  std::vector<int32_t> positive;
  // The number of tracts whose non-nil flag is set.
  int32_t non_nil = 0;
};

ValueSummary SummarizeValues(const std::vector<Tract>& tracts, uint64_t n_categories);

#endif  // VESKADO_TRACTS_STORE_VALUE_SUMMARY_H_
