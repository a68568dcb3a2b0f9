#ifndef VESKADO_TRACTS_STORE_CATEGORY_SUMS_H_
#define VESKADO_TRACTS_STORE_CATEGORY_SUMS_H_

#include <cstdint>
#include <vector>

#include "tracts/store/tract.h"

// Passes over the values of all tracts that sum something per category. Only tracts whose
// non-nil flag is set are read: the others have received only zeros, of either sign, which add
// nothing to a total and are not positive.

// Per category, the total of the values, added from the last tract to the first.
std::vector<double> CategoryTotals(const std::vector<Tract>& tracts, uint64_t n_categories);

// Per category, the number of tracts with a value strictly above zero.
std::vector<int32_t> PositiveCounts(const std::vector<Tract>& tracts, uint64_t n_categories);

// Both of the above from one pass over the values: each group of tracts is counted while its
// values are still in the cache from the totals.
struct TotalsAndCounts {
  std::vector<double> totals;
  std::vector<int32_t> positive;
};
TotalsAndCounts CategoryTotalsAndPositiveCounts(const std::vector<Tract>& tracts,
                                                uint64_t n_categories);

// The totals and the positive counts of CategoryTotalsAndPositiveCounts, taking the rows of the
// tracts from another pass that reads them anyway: Add must receive the rows of the tracts whose
// non-nil flag is set, from the last tract to the first, each tract once (the others hold only
// zeros). Each group of rows is summed while it is still in the first-level cache.
class CategorySumsPass {
 public:
  explicit CategorySumsPass(uint64_t n_categories);
  void Add(const double* const* rows, uint64_t n_rows);
  // Add for categories [begin, end) of the rows, with each value also added to the caller's
  // running total of its category as value + running[c], the rows in their order: a second set
  // of sums from the same loads. Calls for disjoint ranges may run on different threads.
  void AddWithRunning(const double* const* rows, uint64_t n_rows, double* running, uint64_t begin,
                      uint64_t end);
  // The rows of the tracts [0, end) whose non-nil flag is set, from the last to the first.
  void AddTracts(const std::vector<Tract>& tracts, uint64_t end);
  TotalsAndCounts Take();

 private:
  std::vector<double> totals;
  std::vector<int64_t> counts;
};

#endif  // VESKADO_TRACTS_STORE_CATEGORY_SUMS_H_
