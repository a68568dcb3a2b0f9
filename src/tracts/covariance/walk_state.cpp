// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/walk_state.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include "runtime/allocation.h"

WalkState::WalkState(const std::vector<Tract>& tracts, const KeyValueMap& translated_map,
                     uint64_t n_categories, const char* operation)
    : tracts(tracts),
      translated_map(translated_map),
      n_categories(n_categories),
      all_zero(n_categories, 1),
      order(n_categories),
      still_zero(n_categories) {
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::iota(still_zero.begin(), still_zero.end(), uint64_t{0});
  // Categories of the smallest PSU come first. The order among categories of one PSU does not
  // affect any result, since each pair of categories is written once, by the walk's group.
  std::vector<uint64_t> translated(n_categories);
  for (uint64_t c = 0; c < n_categories; ++c) {
    translated[c] = translated_map.GetValue(c);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return translated[a] > translated[b]; });
  NamedAllocation(
      operation, [&] { return "the member list of " + std::to_string(tracts.size()) + " tracts"; },
      tracts.size(), 1, 2 * sizeof(uint64_t),
      [&] {
        members.reserve(tracts.size());
        joining.reserve(tracts.size());
      });
}

void WalkState::ClearFlags(std::vector<uint64_t>& zero, const double* const* rows,
                           uint64_t n_rows) {
  // Only the categories whose flag is still set are read. With one PSU every category has a
  // value other than zero within the first tracts, and the flags then cost nothing more.
  uint64_t kept = 0;
  for (const uint64_t j : zero) {
    bool is_zero = true;
    for (uint64_t i = 0; i < n_rows; ++i) {
      // NaN is not zero.
      is_zero = is_zero && rows[i][j] == 0.0;
    }
    if (is_zero) {
      zero[kept++] = j;
    } else {
      all_zero[j] = 0;
    }
  }
  zero.resize(kept);
}

uint64_t WalkState::GroupEnd(uint64_t b) const {
  uint64_t i = resume;
  while (i < n_categories && translated_map.GetValue(order[i]) >= b) {
    ++i;
  }
  return i;
}

void WalkState::MarkNotEstimable(uint64_t end, std::vector<double>& result) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const uint64_t n = n_categories;
  for (uint64_t q = resume; q < end; ++q) {
    const uint64_t f = order[q];
    result[f * n + f] = nan;
    for (uint64_t r = q + 1; r < n; ++r) {
      const uint64_t h = order[r];
      result[f * n + h] = nan;
      result[h * n + f] = nan;
    }
  }
}
