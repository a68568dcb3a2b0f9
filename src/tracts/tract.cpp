/*
 * Gives each tract its own zeroed values and totals them from last category to first, skipping
 * tracts without the non-nil flag.
 */
#include "tracts/tract.h"

Tract::Tract(uint64_t n_categories, int32_t tract_id, uint64_t internal_psu)
    : values(n_categories, 0.0), tract_id(tract_id), internal_psu(internal_psu) {}

double Tract::Sum() const {
  if (!non_nil) {
    return 0.0;
  }
  double total = 0.0;
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    total = total + *it;
  }
  return total;
}
