// Construction of midpoint trees over geometric chains: units with one non-zero coordinate
// each, unit i holding 2^-(i / p) in dimension i mod p. Midpoint splits peel such units off one
// at a time, so the tree is about as deep as it has units; its construction should still grow
// about as N log N. Compare the times across the sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kdtree/kdtree.h"

namespace {

constexpr std::uint64_t kDimensions = 20;

std::vector<double> GeometricChain(std::uint64_t n) {
  std::vector<double> data(n * kDimensions, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    data[i * kDimensions + i % kDimensions] = std::pow(0.5, static_cast<double>(i / kDimensions));
  }
  return data;
}

void BM_GeometricChainBuild(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::vector<double> data = GeometricChain(n);
  for (auto _ : state) {
    const KDTree tree(data.data(), n, kDimensions, 30, KDTreeSplitMethod::MidpointSlide);
    benchmark::DoNotOptimize(tree.GetTopNode());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GeometricChainBuild)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
