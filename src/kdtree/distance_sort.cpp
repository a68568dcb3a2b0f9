#include "kdtree/distance_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Runs of up to this many units out of order are sorted by insertion.
constexpr std::uint32_t kInsertionRun = 24;

// Sorts positions [from, to) of the two parallel arrays by key: by insertion when the run is
// short or at most kInsertionRun units lie out of order anywhere, otherwise by comparison
// through an index.
void SortRun(std::uint64_t* ids, double* keys, std::uint32_t from, std::uint32_t to,
             std::vector<std::uint32_t>& order, bool nearlySorted = false) {
  const std::uint32_t m = to - from;
  if (m <= kInsertionRun || nearlySorted) {
    for (std::uint32_t i = from + 1; i < to; ++i) {
      const double key = keys[i];
      const std::uint64_t id = ids[i];
      std::uint32_t j = i;
      for (; j > from && keys[j - 1] > key; --j) {
        keys[j] = keys[j - 1];
        ids[j] = ids[j - 1];
      }
      keys[j] = key;
      ids[j] = id;
    }
    return;
  }
  order.resize(m);
  std::iota(order.begin(), order.end(), from);
  std::sort(order.begin(), order.end(),
            [keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<double> sortedKeys(m);
  std::vector<std::uint64_t> sortedIds(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    sortedKeys[i] = keys[order[i]];
    sortedIds[i] = ids[order[i]];
  }
  std::copy(sortedKeys.begin(), sortedKeys.end(), keys + from);
  std::copy(sortedIds.begin(), sortedIds.end(), ids + from);
}

}  // namespace

void SortByDistance(const std::uint64_t* ids, const double* keys, std::uint32_t n,
                    std::uint64_t* sortedIds, double* sortedKeys,
                    std::vector<std::uint32_t>& buckets) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double key = keys[i];
    lo = key < lo ? key : lo;
    hi = key > hi ? key : hi;
  }
  std::vector<std::uint32_t> order;
  const double scale = n / (hi - lo);
  if (n < 2 || !std::isfinite(scale)) {
    std::copy(ids, ids + n, sortedIds);
    std::copy(keys, keys + n, sortedKeys);
    SortRun(sortedIds, sortedKeys, 0, n, order);
    return;
  }
  // (key - lo) * scale, then truncation: each step keeps the order of keys, so a bucket's keys
  // are at most those of every later bucket. The largest key lands in bucket n or just below.
  const auto bucketOf = [lo, scale, n](double key) {
    const double at = (key - lo) * scale;
    return at < n ? static_cast<std::uint32_t>(at) : n - 1;
  };
  buckets.assign(n + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    ++buckets[bucketOf(keys[i]) + 1];
  }
  std::uint32_t largest = 0;
  for (std::uint32_t b = 0; b < n; ++b) {
    largest = std::max(largest, buckets[b + 1]);
    buckets[b + 1] += buckets[b];
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t at = buckets[bucketOf(keys[i])]++;
    sortedKeys[at] = keys[i];
    sortedIds[at] = ids[i];
  }
  if (largest <= kInsertionRun) {
    // One insertion pass over the whole: no unit moves past the start of its bucket.
    SortRun(sortedIds, sortedKeys, 0, n, order, true);
    return;
  }
  // buckets[b] is now the end of bucket b, and so the start of bucket b + 1.
  std::uint32_t from = 0;
  for (std::uint32_t b = 0; b < n; ++b) {
    const std::uint32_t to = buckets[b];
    if (to - from > 1) {
      SortRun(sortedIds, sortedKeys, from, to, order);
    }
    from = to;
  }
}
