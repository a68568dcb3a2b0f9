#include <algorithm>
#include <stdexcept>

#include "kdtree/kdtree.h"
#include "tracts/covariance_walk.h"
#include "tracts/cross_products.h"
#include "tracts/group_entries.h"
#include "tracts/memory.h"
#include "tracts/tract_store.h"
#include "tracts/vector_runs.h"

namespace {

// Trees over the tract set are built with buckets of this many tracts.
constexpr uint64_t kBucketSize = 30;

}  // namespace

std::vector<double> TractStore::VarianceBalanced(
    const KeyValueMap& psu_map, const KeyValueMap& translated_map, double expansion_factor,
    const double* coordinates, uint64_t n_dimensions, const KeyValueMap& neighbours_map,
    uint64_t n_coordinate_columns, InterruptCheck& check) const {
  const uint64_t n = n_categories;
  const uint64_t n_tracts = tracts.size();
  // With no dimension nothing is read; the first tree refuses such coordinates itself.
  if (n_dimensions > 0 && n_coordinate_columns < n_tracts) {
    throw std::range_error(
        "(TractStore::VarianceBalanced) coordinates have fewer columns than tracts");
  }
  std::vector<double> result = CovarianceZeros(n, "(TractStore::VarianceBalanced)", check);
  CovarianceWalk walk(tracts, translated_map, n, /*keep_sums=*/false);
  KDStore store(n_tracts, neighbours_map.GetValue(0));
  CrossProducts cross;
  std::vector<uint64_t> active;
  std::vector<uint64_t> active_categories;
  std::vector<double> local;

  for (uint64_t b = psu_map.Size(); b-- > 0;) {
    walk.Extend(b);
    const double s = static_cast<double>(psu_map.GetValue(b));
    const uint64_t end = walk.GroupEnd(b);
    if (s <= 1.0) {
      walk.MarkNotEstimable(end, result);
      walk.SetResume(end);
      continue;
    }
    const uint64_t k = neighbours_map.GetValue(b);
    store.size = k;
    std::vector<uint64_t>& members = walk.Members();
    check.Poll();
    // The construction reorders the member list; the sums follow the order it leaves.
    const KDTree tree(coordinates, n_tracts, n_dimensions, kBucketSize,
                      KDTreeSplitMethod::MidpointSlide, members.data(), members.size());

    walk.ActiveIndices(active, active_categories);
    const uint64_t n_group = GroupSlots(active, end);
    if (n_group > 0) {
      const uint64_t n_active = active.size();
      local.resize(n_active);
      const bool in_key_order = InKeyOrder(active_categories);
      cross.Start(n_group, n_active);
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        tree.FindNeighbours(store, coordinates + *it * n_dimensions);
        std::fill(local.begin(), local.end(), 0.0);
        // From the farthest neighbour to the nearest.
        for (uint64_t e = store.GetSize(); e-- > 0;) {
          const double* values = tracts[store.neighbours[e]].Values().data();
          if (in_key_order) {
            AddRun(local.data(), values, n_active);
          } else {
            for (uint64_t a = 0; a < n_active; ++a) {
              local[a] = local[a] + values[active_categories[a]];
            }
          }
        }
        // The divisor is the number of neighbours listed, ties included.
        const double z = static_cast<double>(store.GetSize());
        const double* own = tracts[*it].Values().data();
        double* row = cross.NextRow();
        if (in_key_order) {
          DeviationRun(row, own, local.data(), z, n_active);
        } else {
          for (uint64_t a = 0; a < n_active; ++a) {
            row[a] = own[active_categories[a]] - local[a] / z;
          }
        }
      }
      cross.Flush();
    }
    WriteGroupEntries(walk, end, active, cross, psu_map, translated_map,
                      GroupScaling{expansion_factor, s, static_cast<double>(k),
                                   /*scale_inactive=*/true},
                      result);
    walk.SetResume(end);
  }
  return result;
}
