#ifndef VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_
#define VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_

#include <algorithm>
#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "runtime/request_context.h"
#include "runtime/work_split.h"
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
  // for. The values of the appended tracts whose non-nil flag is set go, up to kExtendChunk
  // tracts at a time and in the order of the list, to joined(rows, n_rows, begin, end), which takes
  // categories [begin, end) of them, while they are still in the cache: reading them twice from
  // memory cost as much as all the rest. With enough values and threads, the crew shares the
  // categories out in ranges: each range is taken by one thread, which gives it all rows in their
  // order, so `joined` must write only what belongs to its range.
  template <typename Joined>
  void Extend(uint64_t b, RequestContext& request, Joined joined) {
    joining.clear();
    for (uint64_t t = tracts.size(); t-- > 0;) {
      const Tract& tract = tracts[t];
      if (tract.GetInternalPsu() != b) {
        continue;
      }
      members.push_back(t);
      request.check.Count(n_categories + 1);
      if (tract.IsNonNil()) {
        joining.push_back(tract.Values().data());
      }
    }
    const double* const* rows = joining.data();
    const uint64_t n_rows = joining.size();
    const uint64_t parts = PartCount(std::min<uint64_t>(request.crew.Threads(), n_categories / 8),
                                     n_rows * n_categories, kMinValuesPerThread);
    if (parts <= 1) {
      JoinRange(rows, n_rows, 0, n_categories, still_zero, joined);
      return;
    }
    // Ranges of whole lines of eight values.
    std::vector<uint64_t> bounds = SplitEvenly(n_categories / 8, parts);
    for (uint64_t& bound : bounds) {
      bound *= 8;
    }
    bounds.back() = n_categories;
    request.crew.Run(bounds.size() - 1, request.check, [&](uint64_t p, SliceContext&) {
      std::vector<uint64_t> zero;
      for (uint64_t j = bounds[p]; j < bounds[p + 1]; ++j) {
        if (all_zero[j] != 0) {
          zero.push_back(j);
        }
      }
      JoinRange(rows, n_rows, bounds[p], bounds[p + 1], zero, joined);
    });
    still_zero.clear();
    for (uint64_t j = 0; j < n_categories; ++j) {
      if (all_zero[j] != 0) {
        still_zero.push_back(j);
      }
    }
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
  // Tracts whose values Extend hands on in one go: `joined` may then ask for the next rows
  // while it sums the present ones. The flags of a chunk are read after it, from the cache
  // (64 rows of 300 values are 150 kB), a group of kExtendGroup tracts at a time.
  static constexpr uint64_t kExtendChunk = 64;
  static constexpr uint64_t kExtendGroup = 8;

  // Below this many values for each thread, Extend keeps its pass on the calling thread.
  static constexpr uint64_t kMinValuesPerThread = uint64_t{1} << 19;

  // Hands rows [0, n_rows) to joined(rows, n, begin, end) for categories [begin, end),
  // kExtendChunk rows at a time, and after each chunk clears the flags of the categories of
  // `zero` (those of the range whose flags are still set) that its rows carry values of.
  template <typename Joined>
  void JoinRange(const double* const* rows, uint64_t n_rows, uint64_t begin, uint64_t end,
                 std::vector<uint64_t>& zero, Joined& joined) {
    for (uint64_t i = 0; i < n_rows; i += kExtendChunk) {
      const uint64_t n = std::min(kExtendChunk, n_rows - i);
      joined(rows + i, n, begin, end);
      for (uint64_t g = i; g < i + n; g += kExtendGroup) {
        ClearFlags(zero, rows + g, std::min(kExtendGroup, i + n - g));
      }
    }
  }

  // Clears the flags of the categories of `zero`, whose flags are still set, that n_rows tracts
  // (at most kExtendGroup) carry values of, and drops them from `zero`.
  void ClearFlags(std::vector<uint64_t>& zero, const double* const* rows, uint64_t n_rows);

  const std::vector<Tract>& tracts;
  const KeyValueMap& translated_map;
  uint64_t n_categories;
  std::vector<char> all_zero;
  std::vector<uint64_t> order;
  // The categories whose all-zero flag is still set, in no particular order.
  std::vector<uint64_t> still_zero;
  std::vector<uint64_t> members;
  // The rows that Extend hands on.
  std::vector<const double*> joining;
  uint64_t resume = 0;
};

#endif  // VESKADO_TRACTS_COVARIANCE_WALK_STATE_H_
