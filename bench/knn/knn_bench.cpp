// Build plus all-points search with 4 neighbours (each point queried by its coordinates), bucket
// size 30, midpoint-slide splits, on uniform points. The baseline is a brute-force search written
// here: each point scans every point and keeps the 4 nearest together with every point tied at
// the 4th distance, as the tree does. Brute force takes n^2 distances, so the two run side by
// side at 5,000 and 20,000 points; the larger shapes time the tree alone. Before timing, the
// tree's neighbours (ids and distances, ties included) are checked against brute force: for every
// point at the shared shapes, for the first 1,000 points at the larger ones.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "kdtree/kdtree.h"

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

// A neighbour as (squared distance, id); lists of them compare in this order.
using Neighbour = std::pair<double, std::uint64_t>;

// The squared distance as the tree forms it: from 0.0, one term per coordinate in order.
double SquaredDistance(const double* a, const double* b, std::uint64_t p) {
  double d = 0.0;
  for (std::uint64_t k = 0; k < p; ++k) {
    const double diff = a[k] - b[k];
    d += diff * diff;
  }
  return d;
}

// The nearest neighbours of one query by brute force, sorted by distance and then id: the k
// nearest points and every further point at exactly the k-th distance. The points are scanned in
// id order, so a point goes in after those at the same distance that are already listed.
void BruteForceNeighbours(const std::vector<double>& data, std::uint64_t n, std::uint64_t p,
                          const double* query, std::vector<Neighbour>& best) {
  best.clear();
  for (std::uint64_t j = 0; j < n; ++j) {
    const double d = SquaredDistance(query, data.data() + j * p, p);
    if (best.size() >= kNeighbours && d > best[kNeighbours - 1].first) {
      continue;
    }
    const auto at = std::upper_bound(best.begin(), best.end(), d,
                                     [](double x, const Neighbour& b) { return x < b.first; });
    best.insert(at, Neighbour{d, j});
    while (best.size() > kNeighbours && best.back().first > best[kNeighbours - 1].first) {
      best.pop_back();
    }
  }
}

// Sum of the listed neighbours' ids over all queries: keeps the work observable.
std::uint64_t TreeAllPoints(const std::vector<double>& data, std::uint64_t n, std::uint64_t p) {
  KDStore store(n, kNeighbours);
  const KDTree tree(data.data(), n, p, kBucketSize, KDTreeSplitMethod::MidpointSlide);
  std::uint64_t checksum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    tree.FindNeighbours(store, data.data() + i * p);
    for (std::uint64_t u : store.neighbours) {
      checksum += u;
    }
  }
  return checksum;
}

std::uint64_t BruteForceAllPoints(const std::vector<double>& data, std::uint64_t n,
                                  std::uint64_t p) {
  std::vector<Neighbour> best;
  best.reserve(kNeighbours + 1);
  std::uint64_t checksum = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    BruteForceNeighbours(data, n, p, data.data() + i * p, best);
    for (const Neighbour& b : best) {
      checksum += b.second;
    }
  }
  return checksum;
}

// Whether the tree lists, for each of the first `queries` points, the same neighbours at the same
// distances as brute force. The tree orders ties its own way, so its list is sorted by distance
// and id before the comparison.
bool SameNeighbours(const std::vector<double>& data, std::uint64_t n, std::uint64_t p,
                    std::uint64_t queries) {
  KDStore store(n, kNeighbours);
  const KDTree tree(data.data(), n, p, kBucketSize, KDTreeSplitMethod::MidpointSlide);
  std::vector<Neighbour> ours;
  std::vector<Neighbour> theirs;
  for (std::uint64_t i = 0; i < std::min(queries, n); ++i) {
    const double* query = data.data() + i * p;
    tree.FindNeighbours(store, query);
    ours.clear();
    for (std::uint64_t u : store.neighbours) {
      ours.emplace_back(store.distances[u], u);
    }
    std::sort(ours.begin(), ours.end());
    BruteForceNeighbours(data, n, p, query, theirs);
    if (ours != theirs) {
      return false;
    }
  }
  return true;
}

// Points whose neighbours are checked against brute force before the tree is timed: all of them
// up to the sizes that brute force is timed at, the first 1,000 beyond.
std::uint64_t CheckedQueries(std::uint64_t n) { return n <= 20000 ? n : 1000; }

// The tree's run checks it against brute force first; the brute-force run of the same shape,
// right after it, relies on that check.
void BM_Tree(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t p = static_cast<std::uint64_t>(state.range(1));
  const std::vector<double> data = UniformPoints(n, p);
  if (!SameNeighbours(data, n, p, CheckedQueries(n))) {
    state.SkipWithError("the tree and brute force disagree on a point's neighbours");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(TreeAllPoints(data, n, p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_BruteForce(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t p = static_cast<std::uint64_t>(state.range(1));
  const std::vector<double> data = UniformPoints(n, p);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BruteForceAllPoints(data, n, p));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// Registers the runs: for each shared shape the tree and then brute force, one right after the
// other, so that their ratio holds while the machine's speed swings; then the tree alone at
// 100,000 points and at 1,000,000.
void RegisterRuns() {
  for (std::int64_t n : {5000, 20000}) {
    for (std::int64_t p : {1, 2, 3}) {
      benchmark::RegisterBenchmark("tree", BM_Tree)
          ->Args({n, p})
          ->ArgNames({"N", "p"})
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("brute_force", BM_BruteForce)
          ->Args({n, p})
          ->ArgNames({"N", "p"})
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (std::int64_t p : {1, 2, 3}) {
    benchmark::RegisterBenchmark("tree", BM_Tree)
        ->Args({100000, p})
        ->ArgNames({"N", "p"})
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("tree", BM_Tree)
      ->Args({1000000, 2})
      ->ArgNames({"N", "p"})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterRuns();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
