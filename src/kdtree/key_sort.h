#ifndef VESKADO_KDTREE_KEY_SORT_H_
#define VESKADO_KDTREE_KEY_SORT_H_

#include <cmath>
#include <cstdint>

#include "kdtree/intro_sort.h"

// Ascending key, keys[id]. NaN ranks after every number: without NaN keys this is plain `<`,
// and with them it stays a strict weak order, which keeps the sort inside its range.
struct KeyLess {
  const double* keys;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    const double ka = keys[a];
    const double kb = keys[b];
    return ka < kb || (std::isnan(kb) && !std::isnan(ka));
  }
};

// Sorts the n ids at ids by ascending key with the introsort of intro_sort.h. The order it
// gives to ids of equal key is part of the searches' results, since sums downstream follow the
// lists' order: every sort of a neighbour list goes through here. Internal to the tree's
// sources.
inline void SortIdsByKey(std::uint64_t* ids, std::uint64_t n, const double* keys) {
  IntroSort(ids, ids + n, KeyLess{keys});
}

#endif  // VESKADO_KDTREE_KEY_SORT_H_
