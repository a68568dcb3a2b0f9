/*
 * Lays tract values out in the walk's category order and picks the columns a group needs.
 * OrderedValues permutes each tract's row once, unless the orders already agree; GroupView::Select
 * then records the active categories as slots and runs of adjacent columns.
 */
#include "tracts/group_view.h"

#include <string>

#include "tracts/memory.h"

OrderedValues::OrderedValues(const std::vector<Tract>& tracts, const CovarianceWalk& walk,
                             const char* operation, InterruptCheck& check)
    : tracts(tracts), n(walk.NCategories()) {
  bool in_key_order = true;
  for (uint64_t r = 0; r < n; ++r) {
    in_key_order = in_key_order && walk.Category(r) == r;
  }
  if (in_key_order) {
    // An empty copy makes Columns read the tracts' own rows.
    return;
  }
  const uint64_t n_tracts = tracts.size();
  if (!CanAllocate(n_tracts, n, sizeof(double))) {
    throw AllocationFailure(std::string(operation) +
                            " not enough memory for the tract values in category order (" +
                            ByteSize(n_tracts, n, sizeof(double)) + ")");
  }
  std::vector<uint64_t> order(n);
  for (uint64_t r = 0; r < n; ++r) {
    order[r] = walk.Category(r);
  }
  copy.resize(n_tracts * n);
  for (uint64_t t = 0; t < n_tracts; ++t) {
    check.Count(n);
    double* row = copy.data() + t * n;
    const double* values = tracts[t].Values().data();
    for (uint64_t r = 0; r < n; ++r) {
      row[r] = values[order[r]];
    }
  }
}

// With resume position 4, end 6 and active indices 4, 5 and 7, the runs are {0, 4, 2} and {2, 7,
// 1}, and n_group is 2.
void GroupView::Select(const CovarianceWalk& walk, uint64_t end) {
  indices.clear();
  categories.clear();
  runs.clear();
  n_group = 0;
  for (uint64_t r = walk.Resume(); r < walk.NCategories(); ++r) {
    if (!walk.Active(r)) {
      continue;
    }
    const uint64_t slot = indices.size();
    if (r < end) {
      // Indices ascend, so the last active one below `end` settles the count.
      n_group = slot + 1;
    }
    if (!runs.empty() && runs.back().column + runs.back().length == r) {
      ++runs.back().length;
    } else {
      runs.push_back(Run{slot, r, 1});
    }
    indices.push_back(r);
    categories.push_back(walk.Category(r));
  }
}
