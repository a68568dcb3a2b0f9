#ifndef VESKADO_TRACTS_GROUP_ENTRIES_H_
#define VESKADO_TRACTS_GROUP_ENTRIES_H_

#include <cstdint>
#include <vector>

#include "keymap/key_value_map.h"
#include "tracts/covariance_walk.h"
#include "tracts/cross_products.h"

// How the entries of one group are scaled and written once their sums are complete.
struct GroupScaling {
  double expansion_factor;
  // The PSU size of the group's position.
  double psu_size;
  // c of the correction factor c / (c - 1): the PSU size, or the neighbour count.
  double correction_count;
  // Whether entries of categories without values are scaled too (their zero sums then take
  // part in the products) rather than left as they are.
  bool scale_inactive;
};

// Writes entries (f, h) and (h, f) for f at category-order indices [walk.Resume(), end) and h
// at indices from f's onwards: ((x / n_h) * (x / n_b)) * (c / (c - 1)) * sum.
// `active` lists the category-order indices whose sums `cross` holds, in its slot order.
void WriteGroupEntries(const CovarianceWalk& walk, uint64_t end,
                       const std::vector<uint64_t>& active, const CrossProducts& cross,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       const GroupScaling& scaling, std::vector<double>& result);

// The number of leading entries of `active` that belong to the group ending at `end`.
uint64_t GroupSlots(const std::vector<uint64_t>& active, uint64_t end);

#endif  // VESKADO_TRACTS_GROUP_ENTRIES_H_
