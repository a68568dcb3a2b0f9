#include "tracts/covariance_walk.h"
#include "tracts/cross_products.h"
#include "tracts/group_entries.h"
#include "tracts/memory.h"
#include "tracts/tract_store.h"
#include "tracts/vector_runs.h"

std::vector<double> TractStore::Variance(const KeyValueMap& psu_map,
                                         const KeyValueMap& translated_map, double expansion_factor,
                                         InterruptCheck& check) const {
  const uint64_t n = n_categories;
  std::vector<double> result = CovarianceZeros(n, "(TractStore::Variance)", check);
  CovarianceWalk walk(tracts, translated_map, n, /*keep_sums=*/true);
  CrossProducts cross(check);
  std::vector<uint64_t> active;
  std::vector<uint64_t> categories;
  std::vector<double> means;

  for (uint64_t b = psu_map.Size(); b-- > 0;) {
    walk.Extend(b, check);
    const double d = static_cast<double>(psu_map.GetValue(b));
    const uint64_t end = walk.GroupEnd(b);
    if (d <= 1.0) {
      walk.MarkNotEstimable(end, result);
    } else {
      walk.ActiveIndices(active, categories);
      const uint64_t n_group = GroupSlots(active, end);
      if (n_group > 0) {
        // The mean divides by the PSU size, not by the number of tracts present.
        means.resize(active.size());
        for (uint64_t a = 0; a < active.size(); ++a) {
          means[a] = walk.RunningSum(categories[a]) / d;
        }
        cross.Start(n_group, active.size());
        // Each row adds its products to n_group x n_active sums when its block is flushed.
        const uint64_t work_per_row = active.size() * (n_group + 1);
        const bool in_key_order = InKeyOrder(categories);
        const std::vector<uint64_t>& members = walk.Members();
        // From the most recently added tract to the first added.
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
          check.Count(work_per_row);
          const double* values = tracts[*it].Values().data();
          double* row = cross.NextRow();
          if (in_key_order) {
            SubtractRun(row, values, means.data(), active.size());
          } else {
            for (uint64_t a = 0; a < active.size(); ++a) {
              row[a] = values[categories[a]] - means[a];
            }
          }
        }
        cross.Flush();
        WriteGroupEntries(walk, end, active, cross, psu_map, translated_map,
                          GroupScaling{expansion_factor, d, d, /*scale_inactive=*/false}, result);
      }
    }
    walk.SetResume(end);
    if (walk.AllProcessed()) {
      break;
    }
  }
  return result;
}
