// All-points neighbour search for large neighbour counts (k = n / 2, n - 1, n, 10^9 for n = 2000
// points in the plane, bucket size 30, midpoint-slide splits, each point queried by its
// coordinates), side by side: the leaf merges alone (TraverseNodesForNeighbours, the search as
// it was for every size) and FindNeighbours, which ranks the units first when the size is
// large. On uniform points, on uniform points with 5 % of them copies of others and with 3
// copies only (ties at every distance of a copied point), and on an integer grid (ties at
// nearly every distance). Before timing, both are checked to list the same neighbours in the
// same order.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kdtree/kdtree.h"

namespace {

constexpr std::uint64_t kPoints = 2000;
constexpr std::uint64_t kBucketSize = 30;

enum Kind { kUniform, kCopies, kThreeCopies, kGrid };

std::vector<double> Points(Kind kind) {
  std::mt19937_64 rng(20240705 + kind);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> data(2 * kPoints);
  for (double& x : data) {
    x = kind == kGrid ? std::floor(uniform(rng) * 60) : uniform(rng);
  }
  const std::uint64_t copies = kind == kCopies ? kPoints / 20 : kind == kThreeCopies ? 3 : 0;
  for (std::uint64_t c = 0; c < copies; ++c) {
    const std::uint64_t from = rng() % kPoints;
    const std::uint64_t to = rng() % kPoints;
    data[2 * to] = data[2 * from];
    data[2 * to + 1] = data[2 * from + 1];
  }
  return data;
}

// The lists of all queries folded into one number, in list order.
template <bool kLeafMerges>
std::uint64_t AllPoints(const KDTree& tree, const std::vector<double>& data, std::uint64_t k) {
  KDStore store(kPoints, k);
  std::uint64_t fold = 0;
  for (std::uint64_t i = 0; i < kPoints; ++i) {
    const double* q = data.data() + 2 * i;
    if (kLeafMerges) {
      store.Reset();
      tree.TraverseNodesForNeighbours(store, kPoints + 1, q, tree.GetTopNode());
    } else {
      tree.FindNeighbours(store, q);
    }
    for (const std::uint64_t u : store.neighbours) {
      fold = fold * 1000003 + u;
    }
  }
  return fold;
}

template <bool kLeafMerges>
void BM_LargeK(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::uint64_t k = static_cast<std::uint64_t>(state.range(1));
  const std::vector<double> data = Points(kind);
  const KDTree tree(data.data(), kPoints, 2, kBucketSize, KDTreeSplitMethod::MidpointSlide);
  if (AllPoints<true>(tree, data, k) != AllPoints<false>(tree, data, k)) {
    state.SkipWithError("the two ways list different neighbours");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(AllPoints<kLeafMerges>(tree, data, k));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}

void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "k"});
  for (const Kind kind : {kUniform, kCopies, kThreeCopies, kGrid}) {
    for (const std::int64_t k : {std::int64_t{kPoints / 2}, std::int64_t{kPoints - 1},
                                 std::int64_t{kPoints}, std::int64_t{1000000000}}) {
      b->Args({kind, k});
    }
  }
  b->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK_TEMPLATE(BM_LargeK, true)->Name("leaf_merges")->Apply(Shapes);
BENCHMARK_TEMPLATE(BM_LargeK, false)->Name("find_neighbours")->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
