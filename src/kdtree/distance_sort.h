#ifndef VESKADO_KDTREE_DISTANCE_SORT_H_
#define VESKADO_KDTREE_DISTANCE_SORT_H_

#include <cstdint>
#include <vector>

// Sorts the n units `ids` at distances `keys` (no NaN) by ascending distance, writing
// sortedIds and sortedKeys; units at one distance come in any order. The distances are spread
// over n buckets by value, an order-keeping map since the bucket index grows with the distance
// through every rounding step, and each bucket is then sorted by comparison. Distances from a
// query to points around it spread over their range about evenly, most buckets hold a unit or
// two, and the sort costs about constant time per unit where a comparison sort costs the
// logarithm of n. Buckets of many units are sorted by comparison; so is the whole when the
// distances' range cannot be scaled. `buckets` is scratch space. Internal to the tree's sources.
void SortByDistance(const std::uint64_t* ids, const double* keys, std::uint32_t n,
                    std::uint64_t* sortedIds, double* sortedKeys,
                    std::vector<std::uint32_t>& buckets);

#endif  // VESKADO_KDTREE_DISTANCE_SORT_H_
