// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/covariance/local_mean_centring.h"

#include <algorithm>
#include <string>

#include "runtime/allocation.h"
#include "runtime/work_split.h"
#include "tracts/covariance/vector_runs.h"

LocalMeanCentring::LocalMeanCentring(const OrderedValues& values, const double* coordinates,
                                     uint64_t n_dimensions, uint64_t n_tracts,
                                     const KeyValueMap& neighbours_map, RequestContext& request,
                                     uint64_t store_budget, uint64_t batch_doubles)
    : values(values),
      coordinates(coordinates),
      n_dimensions(n_dimensions),
      n_tracts(n_tracts),
      neighbours_map(neighbours_map),
      request(request),
      batch_doubles(batch_doubles),
      groups(n_tracts, coordinates, n_dimensions),
      stores(n_tracts, neighbours_map.GetValue(0), store_budget, kOperation) {}

void LocalMeanCentring::Prepare(uint64_t b, double, std::vector<uint64_t>& member_list,
                                const GroupView& position_view, Centre& centre) {
  // A batch of the last position, if one is left, searched its tree.
  FinishBatch();
  stores.SetSize(neighbours_map.GetValue(b));
  centre.k = static_cast<double>(neighbours_map.GetValue(b));
  request.check.Poll();
  tree.reset();
  // The construction calls the hook about every WorkMeter::kWorkPerPoll units of its work.
  auto poll = [this] { request.check.Count(WorkMeter::kWorkPerPoll); };
  tree = NamedAllocation(
      kOperation,
      [&] { return "the k-d tree over " + std::to_string(member_list.size()) + " tracts"; },
      member_list.size(), 1, sizeof(uint64_t),
      [&] {
        return std::make_unique<KDTree>(coordinates, n_tracts, n_dimensions, kBucketSize,
                                        KDTreeSplitMethod::MidpointSlide, member_list.data(),
                                        member_list.size(), PollHook(poll));
      });
  view = position_view;
  NamedAllocation(
      kOperation,
      [&] { return "the grouping of " + std::to_string(member_list.size()) + " tracts by point"; },
      n_tracts + 6 * member_list.size(), 1, sizeof(uint64_t),
      [&] { groups.Start(member_list, view.NActive(), request.check); });
  members = &member_list;
  unsearched = member_list.size();
  // Each row adds its products to n_group x n_active sums when its block is flushed; a search
  // visits a few buckets of points and reads every neighbour's values.
  work_per_row = view.NActive() * (view.NGroup() + 1);
  work_per_search = kBucketSize * (n_dimensions + 1);
}

void LocalMeanCentring::Deviations(uint64_t t, const GroupView&, const Centre&, double* row,
                                   InterruptCheck& check) {
  const PointGroups::LocalMeans* local = groups.Find(t);
  if (local == nullptr || !local->ready) {
    // The walk has come to the first member whose means are not made: they are in the batch
    // searched in the background, or in none yet.
    FinishBatch();
    if (groups.Find(t) == nullptr) {
      StartBatch();
      FinishBatch();
    }
    // The next batch is searched while the walk makes the rows of this one.
    StartBatch();
    local = groups.Find(t);
  }
  check.Count(work_per_row);
  const double* means = local->means.data();
  view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
    SubtractRun(row + slot, values.Columns(t, column), means + slot, length);
  });
  groups.Done(t);
}

void LocalMeanCentring::StartBatch() {
  const uint64_t batch_points =
      std::max<uint64_t>(kMinPointsPerSlice, batch_doubles / std::max<uint64_t>(view.NActive(), 1));
  batch.clear();
  // Per point, its entry in the batch and the room for its means.
  NamedAllocation(
      kOperation,
      [&] { return "a batch of searches from " + std::to_string(batch_points) + " points"; },
      batch_points, 1, sizeof(Pending) + sizeof(PointGroups::LocalMeans),
      [&] {
        while (unsearched > 0 && batch.size() < batch_points) {
          const uint64_t u = (*members)[--unsearched];
          if (groups.Find(u) == nullptr) {
            batch.push_back({u, groups.Claim(u)});
          }
        }
      });
  const uint64_t threads = request.crew.Threads();
  slices = SplitEvenly(batch.size(),
                       PartCount(threads * kSlicesPerThread, batch.size(), kMinPointsPerSlice));
  if (threads <= 1 || slices.size() <= 2 || !stores.Lends()) {
    SliceContext caller(request.check);
    Search(batch.data(), batch.data() + batch.size(), stores.Own(), caller);
    return;
  }
  // The calling thread searches with its own store, a worker with one it borrows. A slice that
  // fails (memory for a store or for means) fails the job; its store goes back.
  search_slice = [this](uint64_t s, SliceContext& context) {
    const Pending* begin = batch.data() + slices[s];
    const Pending* end = batch.data() + slices[s + 1];
    if (!context.OnWorker()) {
      Search(begin, end, stores.Own(), context);
      return;
    }
    const NeighbourStores::Loan loan(stores);
    Search(begin, end, loan.Store(), context);
  };
  job = request.crew.Post(slices.size() - 1, search_slice);
}

void LocalMeanCentring::FinishBatch() {
  if (job.Pending()) {
    request.crew.Finish(job, request.check);
  }
  for (const Pending& p : batch) {
    groups.Slot(p.slot).ready = true;
  }
  batch.clear();
}

void LocalMeanCentring::Search(const Pending* begin, const Pending* end, KDStore& store,
                               const SliceContext& context) {
  for (const Pending* p = begin; p != end; ++p) {
    if (context.Stopping()) {
      return;
    }
    tree->FindNeighbours(store, coordinates + p->tract * n_dimensions);
    MakeMeans(store, groups.Slot(p->slot));
    context.Check().Count(work_per_search + store.GetSize() * (view.NActive() + 1));
  }
}

void LocalMeanCentring::MakeMeans(const KDStore& store, PointGroups::LocalMeans& local) const {
  NamedAllocation(
      kOperation,
      [this] { return "the local means of " + std::to_string(groups.Width()) + " categories"; },
      groups.Width(), 1, sizeof(double), [&] { local.means.assign(groups.Width(), 0.0); });
  double* sums = local.means.data();
  for (uint64_t e = store.GetSize(); e-- > 0;) {
    const uint64_t u = store.neighbours[e];
    view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
      AddRun(sums + slot, values.Columns(u, column), length);
    });
  }
  // The same quotient as each deviation own - total / z would form.
  const double z = static_cast<double>(store.GetSize());
  ZipRun(sums, sums, sums, local.means.size(), [z](auto s, auto) { return s / z; });
}
