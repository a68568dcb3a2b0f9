// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/ordered_values.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "runtime/allocation.h"

OrderedValues::OrderedValues(const std::vector<Tract>& tracts, const WalkState& walk,
                             const char* operation, InterruptCheck& check)
    : tracts(tracts) {
  const uint64_t n = walk.NCategories();
  bool in_key_order = true;
  for (uint64_t r = 0; r < n; ++r) {
    in_key_order = in_key_order && walk.Category(r) == r;
  }
  if (in_key_order) {
    return;
  }
  // first[b]: the category-order index of the first category whose PSU position is at most b.
  uint64_t n_positions = 0;
  for (uint64_t r = 0; r < n; ++r) {
    n_positions = std::max(n_positions, walk.TranslatedMap().GetValue(walk.Category(r)) + 1);
  }
  for (const Tract& tract : tracts) {
    n_positions = std::max(n_positions, tract.GetInternalPsu() + 1);
  }
  std::vector<uint64_t> first(n_positions, n);
  for (uint64_t r = n; r-- > 0;) {
    first[walk.TranslatedMap().GetValue(walk.Category(r))] = r;
  }
  for (uint64_t b = 1; b < n_positions; ++b) {
    first[b] = std::min(first[b], first[b - 1]);
  }
  const uint64_t n_tracts = tracts.size();
  uint64_t total = 0;
  for (const Tract& tract : tracts) {
    total += n - first[tract.GetInternalPsu()];
  }
  const auto object = [] { return std::string("the tract values in category order"); };
  if (!CanAllocate(total, 1, sizeof(double))) {
    ThrowAllocationFailure(operation, object(), total, 1, sizeof(double));
  }
  // Each row is gathered where it stays in the cache and then appended, so that the copy is
  // written once and never cleared first. The tracts of each PSU position lie together, the
  // positions in ascending order: a position's tract set, read from the end of the member list,
  // then lies at the copy's end.
  std::vector<uint64_t> order;
  std::vector<double> row;
  std::vector<uint64_t> layout;
  NamedAllocation(operation, object, total + 2 * n_tracts + 2 * n, 1, sizeof(double), [&] {
    copy.reserve(total);
    start.resize(n_tracts);
    order.resize(n);
    row.resize(n);
    layout.resize(n_tracts);
  });
  for (uint64_t r = 0; r < n; ++r) {
    order[r] = walk.Category(r);
  }
  std::iota(layout.begin(), layout.end(), uint64_t{0});
  std::stable_sort(layout.begin(), layout.end(), [&](uint64_t a, uint64_t b) {
    return tracts[a].GetInternalPsu() < tracts[b].GetInternalPsu();
  });
  for (const uint64_t t : layout) {
    const uint64_t from = first[tracts[t].GetInternalPsu()];
    check.Count(n - from + 1);
    const double* values = tracts[t].Values().data();
    for (uint64_t r = from; r < n; ++r) {
      row[r] = values[order[r]];
    }
    start[t] = copy.size() - from;
    copy.insert(copy.end(), row.begin() + from, row.end());
  }
}
