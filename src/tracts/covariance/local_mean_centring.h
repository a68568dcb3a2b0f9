#ifndef VESKADO_TRACTS_COVARIANCE_LOCAL_MEAN_CENTRING_H_
#define VESKADO_TRACTS_COVARIANCE_LOCAL_MEAN_CENTRING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "kdtree/kdtree.h"
#include "keymap/key_value_map.h"
#include "runtime/posted_job.h"
#include "runtime/request_context.h"
#include "tracts/covariance/group_entries.h"
#include "tracts/covariance/group_view.h"
#include "tracts/covariance/neighbour_stores.h"
#include "tracts/covariance/ordered_values.h"
#include "tracts/covariance/point_groups.h"

// Centring of the balanced estimator: each tract's local mean, over its nearest neighbours in
// the tract set, found with a k-d tree built at each position over the member list.
//
// The searches and the local means run ahead of the walk, for a batch of the next members'
// points at a time. With threads, a batch is shared out by slices of points among the request's
// crew and searched in the background while the walk makes the rows of the batch before it; the
// calling thread joins in once those rows are made. Each point's means are made by one thread
// alone, in the same order whatever the number of threads. The rows are made on the calling
// thread only, which alone changes the centring's state; batches are posted within the walk's
// job scope.
class LocalMeanCentring {
 public:
  // The operation whose memory failures it reports.
  static constexpr const char* kOperation = "(TractStore::VarianceBalanced)";
  // A category without values has sums of 0.0, which are scaled like the others: a factor that
  // is not finite makes them NaN.
  static constexpr GroupEntries kEntries = GroupEntries::kAllPairs;
  // A batch holds means for at most about this many doubles (2 MB).
  static constexpr uint64_t kBatchDoubles = uint64_t{1} << 18;

  // `coordinates` must be finite (see PointGroups) and hold a column for every tract. The
  // neighbour stores of searches on threads beyond the first take at most `store_budget` bytes
  // (NeighbourStores::Budget).
  LocalMeanCentring(const OrderedValues& values, const double* coordinates, uint64_t n_dimensions,
                    uint64_t n_tracts, const KeyValueMap& neighbours_map, RequestContext& request,
                    uint64_t store_budget, uint64_t batch_doubles = kBatchDoubles);
  LocalMeanCentring(const LocalMeanCentring&) = delete;
  LocalMeanCentring& operator=(const LocalMeanCentring&) = delete;
  ~LocalMeanCentring() = default;

  void Add(const double* const*, uint64_t, uint64_t, uint64_t) {}

  // The tree reorders the member list and serves one position: each position's rows are made
  // before the next position is prepared.
  static constexpr uint64_t kWindow = 1;

  struct Centre {
    double k = 0.0;
  };

  // Builds the tree of position b, which reorders the members, whether or not the group has
  // categories with values: later trees and sums follow the order the construction leaves.
  void Prepare(uint64_t b, double psu_size, std::vector<uint64_t>& members, const GroupView& view,
               Centre& centre);

  // Rows come for the members from the list's end to its start, as Prepare left it, on the
  // calling thread.
  void Deviations(uint64_t t, const GroupView& view, const Centre& centre, double* row,
                  InterruptCheck& check);

  static double CorrectionCount(const Centre& centre) { return centre.k; }

  // After the last group the trees would be neither searched nor read from. The first tree
  // still has to refuse coordinates without dimensions.
  bool WalksOn() const { return n_dimensions == 0; }

 private:
  // A point waiting for its search and means, and the room its means fill.
  struct Pending {
    uint64_t tract;
    uint64_t slot;
  };

  // Trees over the tract set are built with buckets of this many tracts.
  static constexpr uint64_t kBucketSize = 30;
  // A slice of a batch holds at least this many points, each a search and a few rows of values
  // read, and a thread takes about this many slices of a batch, so that the calling thread can
  // come late to a batch and still find its share.
  static constexpr uint64_t kMinPointsPerSlice = 16;
  static constexpr uint64_t kSlicesPerThread = 4;

  // Claims the points of the members before `unsearched`, from the last, that have no means,
  // up to a batch, and starts their searches: in the background when the batch is shared out,
  // else at once.
  void StartBatch();
  // Waits for the batch started last, taking its slices that are left, and marks its means
  // ready.
  void FinishBatch();
  // Searches from each pending point in [begin, end) with `store` and makes its means, until
  // the slice's job is called off.
  void Search(const Pending* begin, const Pending* end, KDStore& store,
              const SliceContext& context);
  // The means of the view's categories over the neighbours listed in the store, ties included:
  // totals from the farthest neighbour to the nearest, divided by the number listed.
  void MakeMeans(const KDStore& store, PointGroups::LocalMeans& local) const;

  const OrderedValues& values;
  const double* coordinates;
  uint64_t n_dimensions;
  uint64_t n_tracts;
  const KeyValueMap& neighbours_map;
  RequestContext& request;
  uint64_t batch_doubles;
  // The categories of the current position: a copy, as searches may still run while the walk
  // lets go of its own.
  GroupView view;
  std::unique_ptr<KDTree> tree;
  // Tracts at one point search once: N tracts at one point form a single leaf, and a search per
  // tract would cost N^2 log N.
  PointGroups groups;
  const std::vector<uint64_t>* members = nullptr;
  // Members at and after this index have their points claimed.
  uint64_t unsearched = 0;
  // The batch started last, its slices of points, and its job while it is with the workers.
  std::vector<Pending> batch;
  std::vector<uint64_t> slices;
  PostedJob job;
  // One store per running slice of searches.
  NeighbourStores stores;
  uint64_t work_per_row = 0;
  uint64_t work_per_search = 0;
};

#endif  // VESKADO_TRACTS_COVARIANCE_LOCAL_MEAN_CENTRING_H_
