#include "tracts/local_mean.h"

#include "tracts/vector_runs.h"

LocalMeanCentring::LocalMeanCentring(const OrderedValues& values, const double* coordinates,
                                     uint64_t n_dimensions, uint64_t n_tracts,
                                     const KeyValueMap& neighbours_map)
    : values(values),
      coordinates(coordinates),
      n_dimensions(n_dimensions),
      n_tracts(n_tracts),
      neighbours_map(neighbours_map),
      store(n_tracts, neighbours_map.GetValue(0)),
      groups(n_tracts, coordinates, n_dimensions) {}

void LocalMeanCentring::Prepare(uint64_t b, double, std::vector<uint64_t>& members,
                                const GroupView& view, InterruptCheck& check) {
  store.size = neighbours_map.GetValue(b);
  k = static_cast<double>(store.size);
  check.Poll();
  tree.reset();
  tree = std::make_unique<KDTree>(coordinates, n_tracts, n_dimensions, kBucketSize,
                                  KDTreeSplitMethod::MidpointSlide, members.data(), members.size());
  groups.Start(view.NActive());
  // Each row adds its products to n_group x n_active sums when its block is flushed; a search
  // visits a few buckets of points and reads every neighbour's values.
  work_per_row = view.NActive() * (view.NGroup() + 1);
  work_per_search = kBucketSize * (n_dimensions + 1);
}

void LocalMeanCentring::Deviations(uint64_t t, const GroupView& view, double* row,
                                   InterruptCheck& check) {
  uint64_t work = work_per_row;
  const PointGroups::LocalTotals* local = groups.Find(t);
  if (local == nullptr) {
    tree->FindNeighbours(store, coordinates + t * n_dimensions);
    PointGroups::LocalTotals& fresh = groups.Claim(t, store);
    AddNeighbourTotals(view, fresh);
    local = &fresh;
    work += work_per_search + store.GetSize() * (view.NActive() + 1);
  }
  check.Count(work);
  const double* sums = local->sums.data();
  const double z = local->count;
  view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
    DeviationRun(row + slot, values.Columns(t, column), sums + slot, z, length);
  });
  groups.Done(t);
}

void LocalMeanCentring::AddNeighbourTotals(const GroupView& view,
                                           PointGroups::LocalTotals& local) const {
  double* sums = local.sums.data();
  for (uint64_t e = store.GetSize(); e-- > 0;) {
    const uint64_t u = store.neighbours[e];
    view.ForRuns([&](uint64_t slot, uint64_t column, uint64_t length) {
      AddRun(sums + slot, values.Columns(u, column), length);
    });
  }
  local.count = static_cast<double>(store.GetSize());
}
