// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "kdtree/distance_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Buckets of up to this many units are sorted by insertion.
constexpr std::uint32_t kInsertionRun = 24;

bool KeyLess(const KeyedItem& a, const KeyedItem& b) { return a.key < b.key; }

// Sorts [first, last) by insertion; each unit moves down past larger keys only. Not the
// insertion sort of intro_sort.h, which must copy the library's steps: the order of equal keys
// is free here, and this one, which leaves a unit already in order untouched, makes a search
// that ranks units without ties measurably faster.
void InsertionSort(KeyedItem* first, KeyedItem* last) {
  for (KeyedItem* i = first + 1; i < last; ++i) {
    if (!((i - 1)->key > i->key)) {
      continue;
    }
    const KeyedItem value = *i;
    KeyedItem* j = i;
    for (; j > first && (j - 1)->key > value.key; --j) {
      *j = *(j - 1);
    }
    *j = value;
  }
}

}  // namespace

void SortByDistance(const double* keys, std::uint32_t n, KeyedItem* sorted,
                    std::vector<std::uint32_t>& scratch) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double key = keys[i];
    lo = key < lo ? key : lo;
    hi = key > hi ? key : hi;
  }
  // Twice as many buckets as items: fewer items share one, so fewer follow a larger key.
  const std::uint32_t buckets = 2 * n;
  const double scale = buckets / (hi - lo);
  if (n < 2 || !std::isfinite(scale)) {
    for (std::uint32_t i = 0; i < n; ++i) {
      sorted[i] = {keys[i], i};
    }
    std::sort(sorted, sorted + n, KeyLess);
    return;
  }
  // (key - lo) * scale, then truncation: each step keeps the order of keys, so a bucket's keys
  // are at most those of every later bucket. The largest key lands in the last bucket or just
  // beyond it.
  scratch.assign(std::size_t{n} + buckets + 1, 0);
  std::uint32_t* const bucketOf = scratch.data();
  std::uint32_t* const start = scratch.data() + n;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double at = (keys[i] - lo) * scale;
    const std::uint32_t b = at < buckets ? static_cast<std::uint32_t>(at) : buckets - 1;
    bucketOf[i] = b;
    ++start[b + 1];
  }
  std::uint32_t largest = 0;
  for (std::uint32_t b = 0; b < buckets; ++b) {
    largest = std::max(largest, start[b + 1]);
    start[b + 1] += start[b];
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    sorted[start[bucketOf[i]]++] = {keys[i], i};
  }
  if (largest <= kInsertionRun) {
    // No unit moves past the start of its bucket.
    InsertionSort(sorted, sorted + n);
    return;
  }
  // start[b] is now the end of bucket b, and so the start of bucket b + 1.
  std::uint32_t from = 0;
  for (std::uint32_t b = 0; b < buckets; ++b) {
    const std::uint32_t to = start[b];
    if (to - from <= kInsertionRun) {
      InsertionSort(sorted + from, sorted + to);
    } else {
      std::sort(sorted + from, sorted + to, KeyLess);
    }
    from = to;
  }
}
