#include <cmath>
#include <stdexcept>
#include <vector>

#include "kdtree/kdtree.h"
#include "tracts/covariance_walk.h"
#include "tracts/cross_products.h"
#include "tracts/group_entries.h"
#include "tracts/memory.h"
#include "tracts/point_groups.h"
#include "tracts/tract_store.h"
#include "tracts/vector_runs.h"

namespace {

// Trees over the tract set are built with buckets of this many tracts.
constexpr uint64_t kBucketSize = 30;

// Whether any PSU position is large enough for its variance to be estimated, and so for a
// tree to be built over its tract set. Without one no coordinate is ever read.
bool BuildsTree(const KeyValueMap& psu_map) {
  for (uint64_t b = 0; b < psu_map.Size(); ++b) {
    if (static_cast<double>(psu_map.GetValue(b)) > 1.0) {
      return true;
    }
  }
  return false;
}

// Refuses coordinates whose distances would not compare: a NaN distance puts its tract into
// every neighbour list whose search reaches its leaf, and infinite ones tie every pair. The
// squared distance between two tracts, and the squared difference between a tract's
// coordinate and a split value within the tracts' range, are at most the squared diagonal of
// the tracts' bounding box, summed in the same order (rounding is monotone); a finite
// diagonal keeps them all finite.
void CheckCoordinates(const double* coordinates, uint64_t n_dimensions, uint64_t n_tracts) {
  if (n_tracts == 0) {
    return;
  }
  std::vector<double> lo(coordinates, coordinates + n_dimensions);
  std::vector<double> hi(lo);
  for (uint64_t t = 0; t < n_tracts; ++t) {
    const double* point = coordinates + t * n_dimensions;
    for (uint64_t k = 0; k < n_dimensions; ++k) {
      const double x = point[k];
      if (!std::isfinite(x)) {
        throw std::range_error("(TractStore::VarianceBalanced) coordinates must be finite");
      }
      if (x < lo[k]) lo[k] = x;
      if (x > hi[k]) hi[k] = x;
    }
  }
  double diagonal = 0.0;
  for (uint64_t k = 0; k < n_dimensions; ++k) {
    const double width = hi[k] - lo[k];
    diagonal = diagonal + width * width;
  }
  if (!std::isfinite(diagonal)) {
    throw std::range_error("(TractStore::VarianceBalanced) coordinates too large");
  }
}

// The totals of the active categories over the neighbours listed in the store, from the
// farthest neighbour to the nearest, and the number of neighbours listed, ties included.
void AddNeighbourTotals(const KDStore& store, const std::vector<Tract>& tracts,
                        const std::vector<uint64_t>& active_categories, bool in_key_order,
                        PointGroups::LocalTotals& local) {
  const uint64_t n_active = active_categories.size();
  double* sums = local.sums.data();
  for (uint64_t e = store.GetSize(); e-- > 0;) {
    const double* values = tracts[store.neighbours[e]].Values().data();
    if (in_key_order) {
      AddRun(sums, values, n_active);
    } else {
      for (uint64_t a = 0; a < n_active; ++a) {
        sums[a] = sums[a] + values[active_categories[a]];
      }
    }
  }
  local.count = static_cast<double>(store.GetSize());
}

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
  if (BuildsTree(psu_map)) {
    CheckCoordinates(coordinates, n_dimensions, n_tracts);
  }
  std::vector<double> result = CovarianceZeros(n, "(TractStore::VarianceBalanced)", check);
  CovarianceWalk walk(tracts, translated_map, n, /*keep_sums=*/false);
  KDStore store(n_tracts, neighbours_map.GetValue(0));
  CrossProducts cross(check);
  PointGroups groups(n_tracts, coordinates, n_dimensions);
  std::vector<uint64_t> active;
  std::vector<uint64_t> active_categories;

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
      const bool in_key_order = InKeyOrder(active_categories);
      // Tracts at one point search once: N tracts at one point form a single leaf, and a
      // search per tract would cost N^2 log N.
      groups.Start(n_active);
      cross.Start(n_group, n_active);
      // Each row adds its products to n_group x n_active sums when its block is flushed; a
      // search visits a few buckets of points and reads every neighbour's values.
      const uint64_t work_per_row = n_active * (n_group + 1);
      const uint64_t work_per_search = kBucketSize * (n_dimensions + 1);
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        const uint64_t t = *it;
        uint64_t work = work_per_row;
        const PointGroups::LocalTotals* local = groups.Find(t);
        if (local == nullptr) {
          tree.FindNeighbours(store, coordinates + t * n_dimensions);
          PointGroups::LocalTotals& fresh = groups.Claim(t, store);
          AddNeighbourTotals(store, tracts, active_categories, in_key_order, fresh);
          local = &fresh;
          work += work_per_search + store.GetSize() * (n_active + 1);
        }
        check.Count(work);
        const double* own = tracts[t].Values().data();
        const double* sums = local->sums.data();
        const double z = local->count;
        double* row = cross.NextRow();
        if (in_key_order) {
          DeviationRun(row, own, sums, z, n_active);
        } else {
          for (uint64_t a = 0; a < n_active; ++a) {
            row[a] = own[active_categories[a]] - sums[a] / z;
          }
        }
        groups.Done(t);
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
