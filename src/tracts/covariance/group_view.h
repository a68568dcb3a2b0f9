#ifndef VESKADO_TRACTS_COVARIANCE_GROUP_VIEW_H_
#define VESKADO_TRACTS_COVARIANCE_GROUP_VIEW_H_

#include <cstdint>
#include <vector>

#include "tracts/covariance/walk_state.h"

// The categories whose products one group sums: those from the resume position on that have a
// value other than zero in the tract set (the others' entries hold no products). Each has a
// slot; the first NGroup() slots are the group's own categories. In an ordered row the values
// of consecutive slots lie in runs of adjacent columns, usually a single run.
class GroupView {
 public:
  void Select(const WalkState& walk, uint64_t end);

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

#endif  // VESKADO_TRACTS_COVARIANCE_GROUP_VIEW_H_
