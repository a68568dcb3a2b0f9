// Build plus all-points search with 4 neighbours (each point queried by its coordinates), bucket
// size 30, midpoint-slide splits, on uniform points; the same work done with nanoflann (leaf size
// 30) as the baseline. Before timing, both are checked to agree on the 4th distance of a sample
// of queries.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kdtree/kdtree.h"
#include "nanoflann.hpp"

namespace {

constexpr std::uint64_t kBucketSize = 30;
constexpr std::uint64_t kNeighbours = 4;

std::vector<double> UniformPoints(std::uint64_t n, std::uint64_t p) {
  // The seed depends on the shape alone, so each run, and both searches within it, get the same
  // points for a given n and p.
  std::mt19937_64 rng(20240611 + n + p);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> data(n * p);
  for (double& x : data) {
    x = uniform(rng);
  }
  return data;
}

// The coordinate table as nanoflann's dataset adaptor sees it.
struct PointTable {
  // Borrowed, one point after another: with p = 3, coordinate 1 of point 2 is data[2 * 3 + 1] =
  // data[7].
  const double* data;
  std::size_t n;
  std::size_t p;
  std::size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(std::size_t idx, std::size_t dim) const { return data[idx * p + dim]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // Returning false makes nanoflann compute the bounding box itself from the points.
    return false;
  }
};

using FlannIndex =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointTable>,
                                        PointTable, -1, std::size_t>;

// Sum of the listed neighbours' ids over all queries: keeps the work observable.
std::uint64_t OursAllPoints(const std::vector<double>& data, std::uint64_t n, std::uint64_t p,
                            double* fourth) {
  KDStore store(n, kNeighbours);
  // Built inside the function, so that a timed call covers the construction as well as the
  // queries.
  const KDTree tree(data.data(), n, p, kBucketSize, KDTreeSplitMethod::MidpointSlide);
  std::uint64_t checksum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    tree.FindNeighbours(store, data.data() + i * p);
    for (std::uint64_t u : store.neighbours) {
      checksum += u;
    }
    // The caller's buffer holds 1000 values, so later queries are not recorded; timed calls pass
    // null and record nothing.
    if (fourth != nullptr && i < 1000) {
      fourth[i] = store.GetDistance(kNeighbours - 1);
    }
  }
  return checksum;
}

std::uint64_t FlannAllPoints(const std::vector<double>& data, std::uint64_t n, std::uint64_t p,
                             double* fourth) {
  const PointTable table{data.data(), n, p};
  // The index keeps a reference to the table, which therefore has to outlive it.
  FlannIndex index(p, table, nanoflann::KDTreeSingleIndexAdaptorParams(kBucketSize));
  index.buildIndex();
  std::size_t ids[kNeighbours];
  double dists[kNeighbours];
  std::uint64_t checksum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    nanoflann::KNNResultSet<double, std::size_t> result(kNeighbours);
    // Empties the result set for this query; the two arrays are reused, so their contents must be
    // read before the next round.
    result.init(ids, dists);
    index.findNeighbors(result, data.data() + i * p, nanoflann::SearchParams());
    // With fewer than kNeighbours points, size() is smaller and the unset ids stay out of the sum.
    for (std::size_t k = 0; k < result.size(); ++k) {
      checksum += ids[k];
    }
    if (fourth != nullptr && i < 1000) {
      // This adaptor yields squared distances, with no root taken.
      fourth[i] = dists[kNeighbours - 1];
    }
  }
  return checksum;
}

// Compares distances and not ids, since tied neighbours may be chosen differently by the two
// trees. The match must be exact, without tolerance. For n below 1000 the unused tail is zero in
// both vectors.
bool SameFourthDistances(const std::vector<double>& data, std::uint64_t n, std::uint64_t p) {
  std::vector<double> ours(1000);
  std::vector<double> theirs(1000);
  OursAllPoints(data, n, p, ours.data());
  FlannAllPoints(data, n, p, theirs.data());
  return ours == theirs;
}

template <std::uint64_t (*AllPoints)(const std::vector<double>&, std::uint64_t, std::uint64_t,
                                     double*)>
void BM_BuildAndSearch(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t p = static_cast<std::uint64_t>(state.range(1));
  const std::vector<double> data = UniformPoints(n, p);
  // Runs outside the timed loop, but again each time the library calls this function.
  if (!SameFourthDistances(data, n, p)) {
    state.SkipWithError("the two trees disagree on a 4th-neighbour distance");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(AllPoints(data, n, p, nullptr));
  }
  // One item is one queried point, so the rate spreads the build over the queries too.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void Shapes(benchmark::internal::Benchmark* b) {
  b->Args({100000, 1})->Args({100000, 2})->Args({100000, 3});
  b->Unit(benchmark::kMillisecond);
}

void LargeShape(benchmark::internal::Benchmark* b) {
  // A fixed count of 3 spares the library's search for an iteration number, which would repeat the
  // costly setup.
  b->Args({1000000, 2})->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK_TEMPLATE(BM_BuildAndSearch, OursAllPoints)->Name("veskado/N/p")->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_BuildAndSearch, FlannAllPoints)->Name("nanoflann/N/p")->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_BuildAndSearch, OursAllPoints)->Name("veskado/N/p")->Apply(LargeShape);
BENCHMARK_TEMPLATE(BM_BuildAndSearch, FlannAllPoints)->Name("nanoflann/N/p")->Apply(LargeShape);

}  // namespace

BENCHMARK_MAIN();
