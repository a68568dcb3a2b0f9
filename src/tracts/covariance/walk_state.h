#ifndef VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_
#define VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "runtime/interrupt_check.h"
#include "tracts/store/tract.h"

// What the covariance walk over nested PSUs keeps as it goes from the last PSU position (the
// smallest PSU) to the first: the tract set, which grows by the tracts of each position, as a
// member list; the categories in descending order of their PSU position, one group per position,
// and the resume position, the start of the next group; and per category whether it has a value
// other than zero in the tract set.
class WalkState {
 public:
  // Memory that cannot be had is reported as an AllocationFailure naming `operation`.
  WalkState(const std::vector<Tract>& tracts, const KeyValueMap& translated_map,
            uint64_t n_categories, const char* operation);

  // Appends the tracts of PSU position b (visited from the last to the first) to the member
  // list and clears the all-zero flag of every category they carry a value other than zero
  // for. The values of the appended tracts whose non-nil flag is set go, a few tracts at a time
  // and in the order of the list, to joined(rows, n_rows), while they are still in the cache:
  // reading them twice from memory cost as much as all the rest.
  template <typename Joined>
  void Extend(uint64_t b, InterruptCheck& check, Joined joined) {
    const double* rows[kExtendGroup];
    uint64_t n_rows = 0;
    for (uint64_t t = tracts.size(); t-- > 0;) {
      const Tract& tract = tracts[t];
      if (tract.GetInternalPsu() != b) {
        continue;
      }
      members.push_back(t);
      check.Count(n_categories + 1);
      if (!tract.IsNonNil()) {
        continue;
      }
      rows[n_rows++] = tract.Values().data();
      if (n_rows == kExtendGroup) {
        ClearFlags(rows, n_rows);
        joined(static_cast<const double* const*>(rows), n_rows);
        n_rows = 0;
      }
    }
    ClearFlags(rows, n_rows);
    joined(static_cast<const double* const*>(rows), n_rows);
  }

  // One past the last category-order index of the group of PSU position b, which starts at
  // the resume position.
  uint64_t GroupEnd(uint64_t b) const;

  // Marks the rows and columns of the group [Resume(), end) as not estimable (NaN).
  void MarkNotEstimable(uint64_t end, std::vector<double>& result) const;

  void SetResume(uint64_t end) { resume = end; }
  uint64_t Resume() const { return resume; }
  bool AllProcessed() const { return resume == n_categories; }

  // Whether the category at category-order index r has a value other than zero in the tract set.
  bool Active(uint64_t r) const { return all_zero[order[r]] == 0; }
  uint64_t Category(uint64_t index) const { return order[index]; }
  uint64_t NCategories() const { return n_categories; }
  const KeyValueMap& TranslatedMap() const { return translated_map; }
  // The tree construction of the balanced estimator reorders the list in place.
  std::vector<uint64_t>& Members() { return members; }

 private:
  // Tracts whose values Extend reads in one go.
  static constexpr uint64_t kExtendGroup = 8;

  // Clears the flags of the categories that n_rows tracts (at most kExtendGroup) carry values of.
  void ClearFlags(const double* const* rows, uint64_t n_rows);

  const std::vector<Tract>& tracts;
  const KeyValueMap& translated_map;
  uint64_t n_categories;
  std::vector<char> all_zero;
  std::vector<uint64_t> order;
  // The categories whose all-zero flag is still set, in no particular order.
  std::vector<uint64_t> still_zero;
  std::vector<uint64_t> members;
  uint64_t resume = 0;
};

#endif  // VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_
