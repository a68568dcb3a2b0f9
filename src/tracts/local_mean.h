#ifndef VESKADO_TRACTS_LOCAL_MEAN_H_
#define VESKADO_TRACTS_LOCAL_MEAN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "kdtree/kdtree.h"
#include "keymap/key_value_map.h"
#include "tracts/group_entries.h"
#include "tracts/group_view.h"
#include "tracts/interrupt_check.h"
#include "tracts/point_groups.h"

// Centring of the balanced estimator: each tract's local mean, over its nearest neighbours in
// the tract set, found with a k-d tree built at each position over the member list.
class LocalMeanCentring {
 public:
  // A category without values has sums of 0.0, which are scaled like the others: a factor that
  // is not finite makes them NaN.
  static constexpr GroupEntries kEntries = GroupEntries::kAllPairs;

  // `coordinates` must be finite (see PointGroups) and hold a column for every tract.
  LocalMeanCentring(const OrderedValues& values, const double* coordinates, uint64_t n_dimensions,
                    uint64_t n_tracts, const KeyValueMap& neighbours_map);

  void Add(const std::vector<uint64_t>&, uint64_t) {}

  // Builds the tree of position b, which reorders the members, whether or not the group has
  // categories with values: later trees and sums follow the order the construction leaves.
  void Prepare(uint64_t b, double psu_size, std::vector<uint64_t>& members, const GroupView& view,
               InterruptCheck& check);

  void Deviations(uint64_t t, const GroupView& view, double* row, InterruptCheck& check);

  double CorrectionCount() const { return k; }

  // After the last group the trees would be neither searched nor read from. The first tree
  // still has to refuse coordinates without dimensions.
  bool WalksOn() const { return n_dimensions == 0; }

 private:
  // Trees over the tract set are built with buckets of this many tracts.
  static constexpr uint64_t kBucketSize = 30;

  // The totals of the view's categories over the neighbours listed in the store, from the
  // farthest neighbour to the nearest, and the number of neighbours listed, ties included.
  void AddNeighbourTotals(const GroupView& view, PointGroups::LocalTotals& local) const;

  const OrderedValues& values;
  const double* coordinates;
  uint64_t n_dimensions;
  uint64_t n_tracts;
  const KeyValueMap& neighbours_map;
  KDStore store;
  std::unique_ptr<KDTree> tree;
  // Tracts at one point search once: N tracts at one point form a single leaf, and a search per
  // tract would cost N^2 log N.
  PointGroups groups;
  double k = 0.0;
  uint64_t work_per_row = 0;
  uint64_t work_per_search = 0;
};

#endif  // VESKADO_TRACTS_LOCAL_MEAN_H_
