#ifndef VESKADO_TRACTS_COVARIANCE_ORDERED_VALUES_H_
#define VESKADO_TRACTS_COVARIANCE_ORDERED_VALUES_H_

#include <cstdint>
#include <vector>

#include "runtime/interrupt_check.h"
#include "tracts/covariance/walk_state.h"
#include "tracts/store/tract.h"

// The tracts' values with the categories in the walk's order: Columns(t, r)[j] is tract t's
// value of the category at category-order index r + j. Every group then reads the categories
// it needs, those from the resume position on, as runs of adjacent doubles. When the walk's
// order is the order of the keys (a single PSU, say) the tracts' own rows are read; otherwise
// the values are copied once, each tract's from the index of the first category of its PSU or
// of a larger one: the categories of smaller PSUs are never read for it.
class OrderedValues {
 public:
  // Memory that cannot be had for the copy is reported as AllocationFailure, its message
  // starting with `operation`.
  OrderedValues(const std::vector<Tract>& tracts, const WalkState& walk, const char* operation,
                InterruptCheck& check);

  // r must be at least the index of the first category of t's PSU or of a larger one.
  const double* Columns(uint64_t t, uint64_t r) const {
    return copy.empty() ? tracts[t].Values().data() + r : copy.data() + (start[t] + r);
  }

 private:
  const std::vector<Tract>& tracts;
  // Per tract: where its column 0 would lie in the copy (its first copied column lies at
  // start[t] + that column's index; the sum wraps for the columns before it, never read).
  std::vector<uint64_t> start;
  std::vector<double> copy;
};

#endif  // VESKADO_TRACTS_COVARIANCE_ORDERED_VALUES_H_
