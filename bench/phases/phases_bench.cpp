// Native phases of the estimates on the benchmark inventory's shape: one PSU of 20,000 tracts,
// 300 categories (or 1,000), about 20 % non-zero values. The covariance estimators also run on
// the same tracts and categories spread evenly over 100 nested PSUs. The observation rows come
// ordered by category (as the R benchmark makes them), by tract, or shuffled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "keymap/builders.h"
#include "tracts/cross/cross_kernels.h"
#include "tracts/cross/cross_products.h"
#include "tracts/store/tract_store.h"

namespace {

constexpr int32_t kTracts = 20000;
constexpr int32_t kCategories = 300;

enum class RowOrder { kByCategory = 0, kByTract = 1, kShuffled = 2 };

const char* OrderName(RowOrder order) {
  switch (order) {
    case RowOrder::kByCategory:
      return "rows by category";
    case RowOrder::kByTract:
      return "rows by tract";
    case RowOrder::kShuffled:
      return "rows shuffled";
  }
  return "";
}

struct Inventory {
  int32_t n_categories;
  int32_t n_psu;
  // PSU ids, sizes and neighbour counts (4).
  std::vector<int32_t> psu;
  std::vector<int32_t> translation;
  std::vector<int32_t> tract_matrix;
  std::vector<int32_t> row_tract;
  std::vector<int32_t> row_category;
  std::vector<double> first;
  std::vector<double> second;
  std::vector<double> coordinates;

  // Tract ids are 1, 2, 3, ... times id_step. With n_psu PSUs, the tracts and the categories
  // are given to the PSUs in equal shares, in the order of their ids, and a tract has values
  // only of the categories of its PSU and of larger ones.
  Inventory(int32_t n_categories, RowOrder order, int32_t id_step = 1, int32_t n_psu = 1)
      : n_categories(n_categories), n_psu(n_psu) {
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::exponential_distribution<double> value(0.1);
    const auto tract_psu = [n_psu](int32_t t) { return 1 + (t - 1) * n_psu / kTracts; };
    const auto category_psu = [n_psu, n_categories](int32_t c) {
      return 1 + (c - 1) * n_psu / n_categories;
    };
    for (int32_t p = 1; p <= n_psu; ++p) psu.push_back(p);
    for (int32_t p = 1; p <= n_psu; ++p) {
      int32_t size = 0;
      for (int32_t t = 1; t <= kTracts; ++t) size += tract_psu(t) >= p ? 1 : 0;
      psu.push_back(size);
    }
    for (int32_t p = 1; p <= n_psu; ++p) psu.push_back(4);
    for (int32_t c = 1; c <= n_categories; ++c) translation.push_back(c);
    for (int32_t c = 1; c <= n_categories; ++c) translation.push_back(category_psu(c));
    for (int32_t t = 1; t <= kTracts; ++t) tract_matrix.push_back(t * id_step);
    for (int32_t t = 1; t <= kTracts; ++t) tract_matrix.push_back(tract_psu(t));
    for (int32_t c = 1; c <= n_categories; ++c) {
      for (int32_t t = 1; t <= kTracts; ++t) {
        if (unit(random) < 0.2 && category_psu(c) <= tract_psu(t)) {
          row_tract.push_back(t * id_step);
          row_category.push_back(c);
          first.push_back(0.1 + static_cast<double>(static_cast<int64_t>(value(random) * 10)) / 10);
          second.push_back(1.0);
        }
      }
    }
    for (int32_t i = 0; i < 2 * kTracts; ++i) coordinates.push_back(unit(random));
    if (order != RowOrder::kByCategory) {
      std::vector<uint64_t> permutation(row_tract.size());
      std::iota(permutation.begin(), permutation.end(), uint64_t{0});
      if (order == RowOrder::kShuffled) {
        std::shuffle(permutation.begin(), permutation.end(), random);
      } else {
        std::stable_sort(permutation.begin(), permutation.end(),
                         [&](uint64_t a, uint64_t b) { return row_tract[a] < row_tract[b]; });
      }
      Permute(row_tract, permutation);
      Permute(row_category, permutation);
      Permute(first, permutation);
      Permute(second, permutation);
    }
  }

  template <typename T>
  static void Permute(std::vector<T>& column, const std::vector<uint64_t>& permutation) {
    std::vector<T> permuted(column.size());
    for (uint64_t i = 0; i < permutation.size(); ++i) permuted[i] = column[permutation[i]];
    column.swap(permuted);
  }

  IntMatrixView Psu() const { return {psu.data(), static_cast<uint64_t>(n_psu), 3}; }
  IntMatrixView Translation() const {
    return {translation.data(), static_cast<uint64_t>(n_categories), 2};
  }
  IntMatrixView Tracts() const { return {tract_matrix.data(), kTracts, 2}; }
  ObservationTable Observations() const {
    const uint64_t n = row_tract.size();
    return {
        n, {row_tract.data(), n}, {row_category.data(), n}, {first.data(), n}, {second.data(), n}};
  }
};

// Inventories are made once per shape and kept for the whole run.
const Inventory& TheInventory(int32_t n_categories = kCategories,
                              RowOrder order = RowOrder::kByCategory, int32_t id_step = 1,
                              int32_t n_psu = 1) {
  static std::map<std::tuple<int32_t, int, int32_t, int32_t>, std::unique_ptr<Inventory>> made;
  std::unique_ptr<Inventory>& slot = made[{n_categories, static_cast<int>(order), id_step, n_psu}];
  if (!slot) slot = std::make_unique<Inventory>(n_categories, order, id_step, n_psu);
  return *slot;
}

// Tract ids that all fall into one bucket of the standard library's hash table: multiples of
// its bucket count for as many ids.
int32_t CollidingIdStep() {
  std::unordered_map<int32_t, uint64_t> standard;
  standard.reserve(kTracts);
  return static_cast<int32_t>(standard.bucket_count());
}

void IgnoreWarning(const std::string&) {}

// Building the store (the first touch of its values included) and filling it. Arguments: the
// number of categories, the row order and the number of threads (1 when not given).
void BM_StoreAndFill(benchmark::State& state) {
  const auto n_categories = static_cast<int32_t>(state.range(0));
  const auto order = static_cast<RowOrder>(state.range(1));
  const Inventory& inv = TheInventory(n_categories, order);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  state.SetLabel(std::to_string(inv.row_tract.size()) + " " + OrderName(order));
  RequestContext request(static_cast<unsigned>(state.range(2)));
  for (auto _ : state) {
    TractStore store(inv.Tracts(), psu_map, translated.Size(), request);
    store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, request);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_StoreAndFill)
    ->ArgsProduct({{kCategories, 1000}, {0, 1, 2}, {1}})
    ->ArgsProduct({{kCategories}, {0}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with tract ids that collide in the standard hash table.
void BM_StoreAndFillCollidingIds(benchmark::State& state) {
  const int32_t step = CollidingIdStep();
  const Inventory& inv = TheInventory(kCategories, RowOrder::kByCategory, step);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  state.SetLabel("ids in steps of " + std::to_string(step));
  RequestContext request;
  for (auto _ : state) {
    TractStore store(inv.Tracts(), psu_map, translated.Size(), request);
    store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, request);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_StoreAndFillCollidingIds)->Unit(benchmark::kMillisecond);

// The fill alone, into a store whose values have been touched before. Arguments as for
// BM_StoreAndFill.
void BM_Fill(benchmark::State& state) {
  const auto n_categories = static_cast<int32_t>(state.range(0));
  const auto order = static_cast<RowOrder>(state.range(1));
  const Inventory& inv = TheInventory(n_categories, order);
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  state.SetLabel(OrderName(order));
  RequestContext request(static_cast<unsigned>(state.range(2)));
  TractStore store(inv.Tracts(), psu_map, translated.Size(), request);
  for (auto _ : state) {
    store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, request);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_Fill)
    ->ArgsProduct({{kCategories, 1000}, {0, 1, 2}, {1}})
    ->ArgsProduct({{kCategories}, {0}, {2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The passes over the values besides the cross products: category estimates, positive and
// non-nil counts.
void BM_EstimatesAndCounts(benchmark::State& state) {
  const Inventory& inv = TheInventory();
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  RequestContext request;
  TractStore store(inv.Tracts(), psu_map, translated.Size(), request);
  store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, request);
  // Argument: 1 for the estimates and the positive counts from one pass, as the routines take
  // them, 0 for a pass for each.
  const bool one_pass = state.range(0) == 1;
  state.SetLabel(one_pass ? "one pass" : "a pass for each");
  for (auto _ : state) {
    if (one_pass) {
      benchmark::DoNotOptimize(store.CatEstimatesAndPositiveCounts(psu_map, translated, 1e4));
    } else {
      benchmark::DoNotOptimize(store.CatEstimates(psu_map, translated, 1e4));
      benchmark::DoNotOptimize(store.PositiveTractsPerCat());
    }
    benchmark::DoNotOptimize(store.NonNilTracts());
  }
}
BENCHMARK(BM_EstimatesAndCounts)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The number of threads, the benchmark's argument at position `argument`.
unsigned ThreadsOf(const benchmark::State& state, int argument) {
  return static_cast<unsigned>(state.range(argument));
}

// The whole unbalanced request after the conversions: store, fill, estimates, variance, counts.
// Arguments: the row order and the number of threads.
void BM_UnbalancedRequest(benchmark::State& state) {
  const auto order = static_cast<RowOrder>(state.range(0));
  const Inventory& inv = TheInventory(kCategories, order);
  state.SetLabel(OrderName(order));
  for (auto _ : state) {
    // One request, one crew, as a routine call makes them.
    RequestContext request(ThreadsOf(state, 1));
    const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
    const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
    TractStore store(inv.Tracts(), psu_map, translated.Size(), request);
    store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, request);
    benchmark::DoNotOptimize(store.CatEstimatesAndVariance(psu_map, translated, 1e4, request));
    benchmark::DoNotOptimize(store.NonNilTracts());
  }
}
BENCHMARK(BM_UnbalancedRequest)
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->ArgsProduct({{0}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: the number of PSUs and the number of threads.
void BM_Variance(benchmark::State& state) {
  const Inventory& inv =
      TheInventory(kCategories, RowOrder::kByCategory, 1, static_cast<int32_t>(state.range(0)));
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  RequestContext setup;
  TractStore store(inv.Tracts(), psu_map, translated.Size(), setup);
  store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, setup);
  for (auto _ : state) {
    RequestContext request(ThreadsOf(state, 1));
    benchmark::DoNotOptimize(store.Variance(psu_map, translated, 1e4, request));
  }
}
BENCHMARK(BM_Variance)
    ->ArgsProduct({{1, 10, 100}, {1, 2}})
    ->ArgsProduct({{1}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VarianceBalanced(benchmark::State& state) {
  const Inventory& inv =
      TheInventory(kCategories, RowOrder::kByCategory, 1, static_cast<int32_t>(state.range(0)));
  const KeyValueMap psu_map = CreatePsuKeyValueMap(inv.Psu());
  const KeyValueMap translated = CreateTranslatedKeyValueMap(inv.Translation(), psu_map);
  const KeyValueMap neighbours = CreateNeighboursKeyValueMap(inv.Psu(), psu_map);
  RequestContext setup;
  TractStore store(inv.Tracts(), psu_map, translated.Size(), setup);
  store.Fill(inv.Observations(), translated, 1.0, IgnoreWarning, setup);
  for (auto _ : state) {
    RequestContext request(ThreadsOf(state, 1));
    benchmark::DoNotOptimize(store.VarianceBalanced(
        psu_map, translated, 1e4, inv.coordinates.data(), 2, neighbours, kTracts, request));
  }
}
BENCHMARK(BM_VarianceBalanced)
    ->ArgsProduct({{1, 10, 100}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
    RequestContext one_thread(1);
    cross.Start(kCategories, kCategories, one_thread);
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
