/*
 * Scales each category's total by the expansion factor over the size of its PSU, found through the
 * two key maps.
 */
#include <limits>

#include "tracts/store/tract_store.h"

std::vector<double> TractStore::CatEstimates(const KeyValueMap& psu_map,
                                             const KeyValueMap& translated_map,
                                             double expansion_factor) const {
  // Each category's total runs over the tracts in reverse input order.
  std::vector<double> result = Summary().totals;
  for (uint64_t i = 0; i < n_categories; ++i) {
    const uint64_t size = psu_map.GetValue(translated_map.GetValue(i));
    // An empty PSU gives NaN, not the infinity a division by zero could leave. Otherwise factor
    // 10, size 4 and total 6 give 2.5 * 6 = 15.
    if (size == 0) {
      result[i] = std::numeric_limits<double>::quiet_NaN();
    } else {
      result[i] = (expansion_factor / static_cast<double>(size)) * result[i];
    }
  }
  return result;
}
