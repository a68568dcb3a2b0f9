#ifndef VESKADO_TRACTS_COVARIANCE_GROUP_ENTRIES_H_
#define VESKADO_TRACTS_COVARIANCE_GROUP_ENTRIES_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "tracts/covariance/group_view.h"
#include "tracts/covariance/walk_state.h"
#include "tracts/cross/cross_products.h"

// Which entries of a group are written once its sums are complete.
enum class GroupEntries {
  // Only those of two categories with values; the others keep their 0.0.
  kActivePairs,
  // All of them, a category without values contributing a sum of 0.0 to be scaled.
  kAllPairs,
};

// How the entries of one group are scaled.
struct GroupScaling {
  double expansion_factor;
  // The PSU size of the group's position.
  double psu_size;
  // c of the correction factor c / (c - 1): the PSU size, or the neighbour count.
  double correction_count;
};

// Writes entries (f, h) and (h, f) for f at category-order indices [begin, end), the group's,
// and h at indices from f's onwards: ((x / n_h) * (x / n_b)) * (c / (c - 1)) * sum. `cross`
// holds the sums of the view's slots; it is not read when the view's group is empty.
void WriteGroupEntries(const WalkState& walk, uint64_t begin, uint64_t end, const GroupView& view,
                       const CrossProducts& cross, const KeyValueMap& psu_map,
                       const GroupScaling& scaling, GroupEntries which,
                       std::vector<double>& result);

#endif  // VESKADO_TRACTS_COVARIANCE_GROUP_ENTRIES_H_
