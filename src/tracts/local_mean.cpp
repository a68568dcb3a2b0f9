#include "tracts/local_mean.h"

#include <algorithm>
#include <exception>

#include "tracts/vector_runs.h"

LocalMeanCentring::LocalMeanCentring(const OrderedValues& values, const double* coordinates,
                                     uint64_t n_dimensions, uint64_t n_tracts,
                                     const KeyValueMap& neighbours_map, uint64_t batch_doubles)
    : values(values),
      coordinates(coordinates),
      n_dimensions(n_dimensions),
      n_tracts(n_tracts),
      neighbours_map(neighbours_map),
      batch_doubles(batch_doubles),
      groups(n_tracts, coordinates, n_dimensions) {
  stores.push_back(std::make_unique<KDStore>(n_tracts, neighbours_map.GetValue(0)));
  idle_stores.push_back(stores.front().get());
}

void LocalMeanCentring::Prepare(uint64_t b, double, std::vector<uint64_t>& member_list,
                                const GroupView& position_view, Centre& centre,
                                InterruptCheck& check) {
  // A batch of the last position, if one is left, searched its tree.
  FinishBatch(check);
  for (const std::unique_ptr<KDStore>& store : stores) {
    store->size = neighbours_map.GetValue(b);
  }
  centre.k = static_cast<double>(neighbours_map.GetValue(b));
  check.Poll();
  tree.reset();
  tree = std::make_unique<KDTree>(coordinates, n_tracts, n_dimensions, kBucketSize,
                                  KDTreeSplitMethod::MidpointSlide, member_list.data(),
                                  member_list.size());
  view = position_view;
  groups.Start(member_list, view.NActive());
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
    FinishBatch(check);
    if (groups.Find(t) == nullptr) {
      StartBatch(check);
      FinishBatch(check);
    }
    // The next batch is searched while the walk makes the rows of this one.
    StartBatch(check);
    local = groups.Find(t);
  }
  check.Count(work_per_row);
  const double* means = local->means.data();
  view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
    SubtractRun(row + slot, values.Columns(t, column), means + slot, length);
  });
  groups.Done(t);
}

void LocalMeanCentring::StartBatch(InterruptCheck& check) {
  const uint64_t batch_points =
      std::max<uint64_t>(kMinPointsPerSlice, batch_doubles / std::max<uint64_t>(view.NActive(), 1));
  batch.clear();
  while (unsearched > 0 && batch.size() < batch_points) {
    const uint64_t u = (*members)[--unsearched];
    if (groups.Find(u) == nullptr) {
      batch.push_back({u, groups.Claim(u)});
    }
  }
  n_slices = std::min<uint64_t>(check.Threads() * kSlicesPerThread,
                                (batch.size() + kMinPointsPerSlice - 1) / kMinPointsPerSlice);
  shared = check.Threads() > 1 && n_slices > 1;
  if (!shared) {
    Search(batch.data(), batch.data() + batch.size(), *stores.front(), &check, nullptr);
    return;
  }
  if (!crew) {
    crew = std::make_unique<WorkerCrew>(check.Threads() - 1);
  }
  // A slice that fails (memory for a neighbour list or a store) hands its exception to the
  // calling thread, which throws the first once all slices are done; the call ends there, so
  // the store it held need not go back.
  failures.assign(n_slices, nullptr);
  job = [this](uint64_t s, const std::atomic<bool>& stop) {
    try {
      KDStore* store = BorrowStore();
      Search(batch.data() + batch.size() * s / n_slices,
             batch.data() + batch.size() * (s + 1) / n_slices, *store, nullptr, &stop);
      ReturnStore(store);
    } catch (...) {
      failures[s] = std::current_exception();
    }
  };
  crew->Post(n_slices, &job);
}

void LocalMeanCentring::FinishBatch(InterruptCheck& check) {
  if (shared) {
    shared = false;
    crew->Finish(check);
    for (const std::exception_ptr& failure : failures) {
      if (failure) {
        std::rethrow_exception(failure);
      }
    }
  }
  for (const Pending& p : batch) {
    groups.Slot(p.slot).ready = true;
  }
  batch.clear();
}

KDStore* LocalMeanCentring::BorrowStore() {
  std::lock_guard<std::mutex> lock(stores_mutex);
  if (idle_stores.empty()) {
    stores.push_back(std::make_unique<KDStore>(n_tracts, stores.front()->size));
    return stores.back().get();
  }
  KDStore* store = idle_stores.back();
  idle_stores.pop_back();
  return store;
}

void LocalMeanCentring::ReturnStore(KDStore* store) {
  std::lock_guard<std::mutex> lock(stores_mutex);
  idle_stores.push_back(store);
}

void LocalMeanCentring::Search(const Pending* begin, const Pending* end, KDStore& store,
                               InterruptCheck* check, const std::atomic<bool>* stop) {
  for (const Pending* p = begin; p != end; ++p) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      return;
    }
    tree->FindNeighbours(store, coordinates + p->tract * n_dimensions);
    MakeMeans(store, groups.Slot(p->slot));
    if (check != nullptr) {
      check->Count(work_per_search + store.GetSize() * (view.NActive() + 1));
    }
  }
}

void LocalMeanCentring::MakeMeans(const KDStore& store, PointGroups::LocalMeans& local) const {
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
