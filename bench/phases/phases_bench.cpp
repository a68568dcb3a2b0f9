// Native phases of the estimates on the benchmark inventory's shape: one PSU of 20,000 tracts,
// 300 categories, about 20 % non-zero values, observation rows ordered by category.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "keymap/builders.h"
#include "tracts/cross_kernels.h"
#include "tracts/cross_products.h"
#include "tracts/tract_store.h"

namespace {

constexpr int32_t kTracts = 20000;
constexpr int32_t kCategories = 300;

struct Inventory {
  std::vector<int32_t> psu{1, kTracts, 4};
  std::vector<int32_t> translation;
  std::vector<int32_t> tract_matrix;
  std::vector<int32_t> row_tract;
  std::vector<int32_t> row_category;
  std::vector<double> first;
  std::vector<double> second;
  std::vector<double> coordinates;

  Inventory() {
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::exponential_distribution<double> value(0.1);
    for (int32_t c = 1; c <= kCategories; ++c) translation.push_back(c);
    for (int32_t c = 1; c <= kCategories; ++c) translation.push_back(1);
    for (int32_t t = 1; t <= kTracts; ++t) tract_matrix.push_back(t);
    for (int32_t t = 1; t <= kTracts; ++t) tract_matrix.push_back(1);
    for (int32_t c = 1; c <= kCategories; ++c) {
      for (int32_t t = 1; t <= kTracts; ++t) {
        if (unit(random) < 0.2) {
          row_tract.push_back(t);
          row_category.push_back(c);
          first.push_back(0.1 + static_cast<double>(static_cast<int64_t>(value(random) * 10)) / 10);
          second.push_back(1.0);
        }
      }
    }
    for (int32_t i = 0; i < 2 * kTracts; ++i) coordinates.push_back(unit(random));
  }

  IntMatrixView Psu() const { return {psu.data(), 1, 3}; }
  IntMatrixView Translation() const { return {translation.data(), kCategories, 2}; }
  IntMatrixView Tracts() const { return {tract_matrix.data(), kTracts, 2}; }
  ObservationTable Observations() const {
    const uint64_t n = row_tract.size();
    return {
        n, {row_tract.data(), n}, {row_category.data(), n}, {first.data(), n}, {second.data(), n}};
  }
};

const Inventory& TheInventory() {
  static const Inventory inventory;
  return inventory;
}

void IgnoreWarning(const std::string&) {}

void BM_StoreAndFill(benchmark::State& state) {
  const Inventory& inv = TheInventory();
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  for (auto _ : state) {
    TractStore store(inv.Tracts(), psu_map, translated.Size());
    store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_StoreAndFill)->Unit(benchmark::kMillisecond);

void BM_Variance(benchmark::State& state) {
  const Inventory& inv = TheInventory();
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  TractStore store(inv.Tracts(), psu_map, translated.Size());
  store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.Variance(psu_map, translated, 1e4));
  }
}
BENCHMARK(BM_Variance)->Unit(benchmark::kMillisecond);

void BM_VarianceBalanced(benchmark::State& state) {
  const Inventory& inv = TheInventory();
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(inv.Psu(), psu_map);
  TractStore store(inv.Tracts(), psu_map, translated.Size());
  store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.VarianceBalanced(
        psu_map, translated, 1e4, inv.coordinates.data(), 2, neighbours, kTracts));
  }
}
BENCHMARK(BM_VarianceBalanced)->Unit(benchmark::kMillisecond);

// The cross products of one group of 300 categories over 20,000 tracts, with each kernel
// version this processor runs.
void BM_CrossProducts(benchmark::State& state) {
  const std::vector<NamedCrossKernel> kernels = SupportedCrossKernels();
  if (static_cast<uint64_t>(state.range(0)) >= kernels.size()) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  const NamedCrossKernel chosen = kernels[state.range(0)];
  state.SetLabel(chosen.name);
  std::mt19937_64 random(2);
  std::normal_distribution<double> deviation(0.0, 1.0);
  std::vector<double> rows(static_cast<uint64_t>(kTracts) * kCategories);
  for (double& v : rows) v = deviation(random);
  for (auto _ : state) {
    CrossProducts cross(chosen.kernel);
    cross.Start(kCategories, kCategories);
    for (int32_t t = 0; t < kTracts; ++t) {
      double* row = cross.NextRow();
      for (int32_t c = 0; c < kCategories; ++c) row[c] = rows[t * kCategories + c];
    }
    cross.Flush();
    benchmark::DoNotOptimize(cross.Get(0, 0));
  }
  const double products = static_cast<double>(kTracts) * kCategories * (kCategories + 1) / 2;
  state.counters["products/s"] =
      benchmark::Counter(products, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CrossProducts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
