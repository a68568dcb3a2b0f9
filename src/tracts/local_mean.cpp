#include "tracts/local_mean.h"

#include <algorithm>
#include <exception>

#include "tracts/vector_runs.h"

LocalMeanCentring::LocalMeanCentring(const OrderedValues& values, const double* coordinates,
                                     uint64_t n_dimensions, uint64_t n_tracts,
                                     const KeyValueMap& neighbours_map)
    : values(values),
      coordinates(coordinates),
      n_dimensions(n_dimensions),
      n_tracts(n_tracts),
      neighbours_map(neighbours_map),
      groups(n_tracts, coordinates, n_dimensions) {
  stores.emplace_back(n_tracts, neighbours_map.GetValue(0));
}

void LocalMeanCentring::Prepare(uint64_t b, double, std::vector<uint64_t>& member_list,
                                const GroupView& view, Centre& centre, InterruptCheck& check) {
  for (KDStore& store : stores) {
    store.size = neighbours_map.GetValue(b);
  }
  centre.k = static_cast<double>(neighbours_map.GetValue(b));
  check.Poll();
  tree.reset();
  tree = std::make_unique<KDTree>(coordinates, n_tracts, n_dimensions, kBucketSize,
                                  KDTreeSplitMethod::MidpointSlide, member_list.data(),
                                  member_list.size());
  groups.Start(member_list, view.NActive());
  members = &member_list;
  unsearched = member_list.size();
  // Each row adds its products to n_group x n_active sums when its block is flushed; a search
  // visits a few buckets of points and reads every neighbour's values.
  work_per_row = view.NActive() * (view.NGroup() + 1);
  work_per_search = kBucketSize * (n_dimensions + 1);
}

void LocalMeanCentring::Deviations(uint64_t t, const GroupView& view, const Centre&, double* row,
                                   InterruptCheck& check) {
  const PointGroups::LocalMeans* local = groups.Find(t);
  if (local == nullptr) {
    // The walk has come to the first member whose point has no means yet, the last one not
    // searched.
    SearchAhead(view, check);
    local = groups.Find(t);
  }
  check.Count(work_per_row);
  const double* means = local->means.data();
  view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
    SubtractRun(row + slot, values.Columns(t, column), means + slot, length);
  });
  groups.Done(t);
}

void LocalMeanCentring::SearchAhead(const GroupView& view, InterruptCheck& check) {
  const uint64_t batch_points =
      std::max<uint64_t>(kMinPointsPerShare, kBatchDoubles / std::max<uint64_t>(view.NActive(), 1));
  batch.clear();
  while (unsearched > 0 && batch.size() < batch_points) {
    const uint64_t u = (*members)[--unsearched];
    if (groups.Find(u) == nullptr) {
      batch.push_back({u, groups.Claim(u)});
    }
  }
  const uint64_t n_shares = std::min<uint64_t>(
      check.Threads(), (batch.size() + kMinPointsPerShare - 1) / kMinPointsPerShare);
  if (n_shares <= 1) {
    Search(batch.data(), batch.data() + batch.size(), view, stores[0], &check);
    return;
  }
  while (stores.size() < n_shares) {
    stores.emplace_back(n_tracts, stores[0].size);
  }
  // A share that fails (memory for a neighbour list) hands its exception to the calling thread,
  // which throws the first once all shares are done.
  std::vector<std::exception_ptr> failures(n_shares);
  const WorkerCrew::Slice share = [&](uint64_t s, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) {
      return;
    }
    try {
      Search(batch.data() + batch.size() * s / n_shares,
             batch.data() + batch.size() * (s + 1) / n_shares, view, stores[s], nullptr);
    } catch (...) {
      failures[s] = std::current_exception();
    }
  };
  RunOnCrew(crew, check.Threads() - 1, n_shares, share, check);
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void LocalMeanCentring::Search(const Pending* begin, const Pending* end, const GroupView& view,
                               KDStore& store, InterruptCheck* check) {
  for (const Pending* p = begin; p != end; ++p) {
    tree->FindNeighbours(store, coordinates + p->tract * n_dimensions);
    MakeMeans(view, store, groups.Slot(p->slot));
    if (check != nullptr) {
      check->Count(work_per_search + store.GetSize() * (view.NActive() + 1));
    }
  }
}

void LocalMeanCentring::MakeMeans(const GroupView& view, const KDStore& store,
                                  PointGroups::LocalMeans& local) const {
  local.means.assign(groups.Width(), 0.0);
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
