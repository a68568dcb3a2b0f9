#ifndef VESKADO_TRACTS_COVARIANCE_WALK_H_
#define VESKADO_TRACTS_COVARIANCE_WALK_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "tracts/interrupt_check.h"
#include "tracts/tract.h"

// The walk over nested PSUs that both variance estimators make: PSU positions from the last
// (smallest PSU) to the first, a tract set that grows by the tracts of each position, and the
// categories visited in descending order of their PSU position, one group per position.
class CovarianceWalk {
 public:
  CovarianceWalk(const std::vector<Tract>& tracts, const KeyValueMap& translated_map,
                 uint64_t n_categories, bool keep_sums);

  // Adds the tracts of PSU position b (visited from the last to the first) to the member list,
  // clearing the all-zero flag of every category they carry a value other than zero for and,
  // when sums are kept, adding those values to the running sums.
  void Extend(uint64_t b) {
    InterruptCheck none;
    Extend(b, none);
  }
  void Extend(uint64_t b, InterruptCheck& check);

  // One past the last category-order index of the group of PSU position b, which starts at
  // the resume position.
  uint64_t GroupEnd(uint64_t b) const;

  // Marks the rows and columns of the group [Resume(), end) as not estimable (NaN).
  void MarkNotEstimable(uint64_t end, std::vector<double>& result) const;

  // The category-order indices from the resume position onwards whose category has a value
  // other than zero in the tract set, ascending, and those categories. The sums of the other
  // categories are not needed: their entries hold no products.
  void ActiveIndices(std::vector<uint64_t>& active, std::vector<uint64_t>& categories) const;

  void SetResume(uint64_t end) { resume = end; }
  uint64_t Resume() const { return resume; }
  bool AllProcessed() const { return resume == n_categories; }

  uint64_t Category(uint64_t index) const { return order[index]; }
  uint64_t NCategories() const { return n_categories; }
  double RunningSum(uint64_t category) const { return sums[category]; }
  // The tree construction of the balanced estimator reorders the list in place.
  std::vector<uint64_t>& Members() { return members; }

 private:
  // Tracts whose values Extend adds in one go.
  static constexpr uint64_t kExtendGroup = 8;

  // Adds the values of n_rows tracts (at most kExtendGroup), in that order.
  void AddRows(const double* const* rows, uint64_t n_rows);

  const std::vector<Tract>& tracts;
  const KeyValueMap& translated_map;
  uint64_t n_categories;
  bool keep_sums;
  std::vector<double> sums;
  std::vector<char> all_zero;
  std::vector<uint64_t> order;
  std::vector<uint64_t> members;
  uint64_t resume = 0;
};

#endif  // VESKADO_TRACTS_COVARIANCE_WALK_H_
