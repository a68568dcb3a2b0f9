#ifndef VESKADO_TRACTS_GROUP_VIEW_H_
#define VESKADO_TRACTS_GROUP_VIEW_H_

#include <cstdint>
#include <vector>

#include "tracts/covariance_walk.h"
#include "tracts/runtime/interrupt_check.h"
#include "tracts/tract.h"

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
  OrderedValues(const std::vector<Tract>& tracts, const CovarianceWalk& walk, const char* operation,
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

// The categories whose products one group sums: those from the resume position on that have a
// value other than zero in the tract set (the others' entries hold no products). Each has a
// slot; the first NGroup() slots are the group's own categories. In an ordered row the values
// of consecutive slots lie in runs of adjacent columns, usually a single run.
class GroupView {
 public:
  void Select(const CovarianceWalk& walk, uint64_t end);

  uint64_t NGroup() const { return n_group; }
  uint64_t NActive() const { return indices.size(); }
  // The category-order index and the category of each slot.
  const std::vector<uint64_t>& Indices() const { return indices; }
  const std::vector<uint64_t>& Categories() const { return categories; }

  // Calls op(slot, column, length) for each run: slots [slot, slot + length) lie at columns
  // [column, column + length) of an ordered row.
  template <typename Op>
  void ForRuns(Op op) const {
    for (const Run& run : runs) {
      op(run.slot, run.column, run.length);
    }
  }

 private:
  struct Run {
    uint64_t slot;
    uint64_t column;
    uint64_t length;
  };

  uint64_t n_group = 0;
  std::vector<uint64_t> indices;
  std::vector<uint64_t> categories;
  std::vector<Run> runs;
};

#endif  // VESKADO_TRACTS_GROUP_VIEW_H_
