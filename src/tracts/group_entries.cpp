/*
 * Turns one group's finished sums into scaled entries of the symmetric n x n result.
 * WriteGroupEntries maps category-order indices to slots of `cross`, scales each sum by Factor and
 * stores it at both mirrored positions. GroupSlots counts the slots that are the group's own.
 */
#include "tracts/group_entries.h"

#include <limits>

namespace {

// With x = 10, n_h = 4, PSU size 5 and c = 5 this gives (2.5 * 2) * 1.25 = 6.25.
double Factor(const KeyValueMap& psu_map, const KeyValueMap& translated_map, uint64_t h,
              const GroupScaling& s) {
  const double x = s.expansion_factor;
  const double n_h = static_cast<double>(psu_map.GetValue(translated_map.GetValue(h)));
  const double c = s.correction_count;
  return ((x / n_h) * (x / s.psu_size)) * (c / (c - 1.0));
}

}  // namespace

uint64_t GroupSlots(const std::vector<uint64_t>& active, uint64_t end) {
  uint64_t g = 0;
  // Stops at the first index not below `end`, so `active` must ascend: {2, 3, 7} with end 5 gives
  // 2.
  while (g < active.size() && active[g] < end) {
    ++g;
  }
  return g;
}

void WriteGroupEntries(const CovarianceWalk& walk, uint64_t end,
                       const std::vector<uint64_t>& active, const CrossProducts& cross,
                       const KeyValueMap& psu_map, const KeyValueMap& translated_map,
                       const GroupScaling& scaling, std::vector<double>& result) {
  const uint64_t n = walk.NCategories();
  const uint64_t begin = walk.Resume();
  // Slot of each category-order index from `begin` on, or none for a category without values.
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> slot(n - begin, kNone);
  for (uint64_t a = 0; a < active.size(); ++a) {
    // Each active index must lie in [begin, n), or the subtraction wraps.
    slot[active[a] - begin] = a;
  }
  for (uint64_t q = begin; q < end; ++q) {
    const uint64_t f = walk.Category(q);
    const uint64_t qa = slot[q - begin];
    if (qa == kNone && !scaling.scale_inactive) {
      continue;
    }
    for (uint64_t r = q; r < n; ++r) {
      const uint64_t h = walk.Category(r);
      const uint64_t ra = slot[r - begin];
      double sum = 0.0;
      if (qa != kNone && ra != kNone) {
        sum = cross.Get(qa, ra);
      } else if (!scaling.scale_inactive) {
        continue;
      }
      // A zero sum still becomes NaN under a non-finite factor.
      const double value = Factor(psu_map, translated_map, h, scaling) * sum;
      result[f * n + h] = value;
      result[h * n + f] = value;
    }
  }
}
