#ifndef VESKADO_KDTREE_DISTANCE_SORT_H_
#define VESKADO_KDTREE_DISTANCE_SORT_H_

#include <cstdint>
#include <vector>

// An item and its distance from a query.
struct KeyedItem {
  double key;
  std::uint32_t item;
};

// Sorts the items 0 to n - 1 (n below 2^31) at distances keys[item] (no NaN) by ascending
// distance into `sorted`; items at one distance come in any order. The distances are spread
// over 2n buckets by value, an order-keeping map since the bucket index grows with the distance
// through every rounding step, and one insertion pass then orders the buckets' items. Distances
// from a query to points around it spread over their range about evenly, most buckets hold an
// item or none, and the sort costs about constant time per item where a comparison sort costs
// the logarithm of n. Crowded buckets are sorted by comparison; so is the whole when the
// distances' range cannot be scaled. `scratch` is scratch space. Internal to the tree's sources.
void SortByDistance(const double* keys, std::uint32_t n, KeyedItem* sorted,
                    std::vector<std::uint32_t>& scratch);

#endif  // VESKADO_KDTREE_DISTANCE_SORT_H_
