#ifndef VESKADO_RUNTIME_WORK_SPLIT_H_
#define VESKADO_RUNTIME_WORK_SPLIT_H_

#include <algorithm>
#include <cstdint>
#include <vector>

// How every threaded step shares its work out.
//
// PartCount says into how many parts: as many as there are threads, but no more than leave each
// part `min_work` units, which it needs to pay for its hand-over to a worker (a minimum of 0 asks
// for none).
//
// SplitBounds cuts items 0 .. n - 1 into at most `parts` runs of consecutive items and returns
// their bounds b_0 = 0 < b_1 < ... < b_m = n (just {0, 0} for no items). It walks the items in
// order and cuts before item j, where cut_allowed(j) holds, as soon as the items before j weigh
// at least (cuts made so far + 1) / parts of the total: parts of about equal weight, each cut
// where the caller allows it. SplitEvenly gives the same bounds for items of equal weight
// without visiting them.

inline uint64_t PartCount(uint64_t threads, uint64_t work, uint64_t min_work) {
  return min_work == 0 ? threads : std::min(threads, work / min_work);
}

template <typename Weight, typename CutAllowed>
std::vector<uint64_t> SplitBounds(uint64_t n, uint64_t parts, Weight weight,
                                  CutAllowed cut_allowed) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    total += weight(i);
  }
  std::vector<uint64_t> bounds(1, 0);
  uint64_t before = 0;
  for (uint64_t j = 1; j < n && bounds.size() < parts; ++j) {
    before += weight(j - 1);
    if (before * parts >= total * bounds.size() && cut_allowed(j)) {
      bounds.push_back(j);
    }
  }
  bounds.push_back(n);
  return bounds;
}

inline std::vector<uint64_t> SplitEvenly(uint64_t n, uint64_t parts) {
  // With weights of 1 the items before j weigh j: the cut for the k-th share is the least j
  // with j * parts >= n * k, that is n * k / parts rounded up, as long as it lies inside.
  std::vector<uint64_t> bounds(1, 0);
  for (uint64_t k = 1; k < parts; ++k) {
    const uint64_t j = std::max<uint64_t>((n * k + parts - 1) / parts, bounds.back() + 1);
    if (j >= n) {
      break;
    }
    bounds.push_back(j);
  }
  bounds.push_back(n);
  return bounds;
}

#endif  // VESKADO_RUNTIME_WORK_SPLIT_H_
