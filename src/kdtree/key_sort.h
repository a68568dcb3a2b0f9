#ifndef VESKADO_KDTREE_KEY_SORT_H_
#define VESKADO_KDTREE_KEY_SORT_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

// Sorts the n ids at ids by ascending key, keys[id], with the standard library's unstable sort.
// The order it gives to ids of equal key is part of the searches' results, since sums downstream
// follow the lists' order: every sort of a neighbour list goes through here. NaN ranks after
// every number; without NaN keys the comparison is plain `<`, and with them it stays a strict
// weak order, which keeps the sort inside its range. Internal to the tree's sources.
inline void SortIdsByKey(std::uint64_t* ids, std::uint64_t n, const double* keys) {
  std::sort(ids, ids + n, [keys](std::uint64_t a, std::uint64_t b) {
    const double ka = keys[a];
    const double kb = keys[b];
    return ka < kb || (std::isnan(kb) && !std::isnan(ka));
  });
}

#endif  // VESKADO_KDTREE_KEY_SORT_H_
