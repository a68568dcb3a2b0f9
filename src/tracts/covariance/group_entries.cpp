// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/group_entries.h"

#include <limits>

// Inverts the view's slot list into a lookup by category-order index, then scales the finished sum
// of each pair and stores it at both mirrored places of the n x n result.
void WriteGroupEntries(const WalkState& walk, uint64_t begin, uint64_t end, const GroupView& view,
                       const CrossProducts& cross, const KeyValueMap& psu_map,
                       const GroupScaling& scaling, GroupEntries which,
                       std::vector<double>& result) {
  const uint64_t n = walk.NCategories();
  const bool all_pairs = which == GroupEntries::kAllPairs;
  // Slot of each category-order index from `begin` on, or none for a category without values.
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> slot(n - begin, kNone);
  const std::vector<uint64_t>& indices = view.Indices();
  for (uint64_t a = 0; a < indices.size(); ++a) {
    // With begin 2, n 5 and indices {2, 4}, slot becomes {0, none, 1}.
    slot[indices[a] - begin] = a;
  }
  const double x = scaling.expansion_factor;
  const double c = scaling.correction_count;
  for (uint64_t q = begin; q < end; ++q) {
    const uint64_t f = walk.Category(q);
    const uint64_t qa = slot[q - begin];
    if (qa == kNone && !all_pairs) {
      continue;
    }
    // Slots ascend with the index, so starting at q keeps qa <= ra in each lookup of a sum; the
    // mirrored write below covers the other order.
    for (uint64_t r = q; r < n; ++r) {
      const uint64_t h = walk.Category(r);
      const uint64_t ra = slot[r - begin];
      double sum = 0.0;
      if (qa != kNone && ra != kNone) {
        sum = cross.Get(qa, ra);
      } else if (!all_pairs) {
        continue;
      }
      const double n_h = static_cast<double>(psu_map.GetValue(walk.TranslatedMap().GetValue(h)));
      // The parentheses fix the order of rounding; regrouping the factors could change the last
      // bits of an entry.
      const double value = ((x / n_h) * (x / scaling.psu_size)) * (c / (c - 1.0)) * sum;
      result[f * n + h] = value;
      result[h * n + f] = value;
    }
  }
}
