#include "request_passes.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tracts/store/value_block.h"

namespace {

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Eight independent sums, so that the adds' latency does not set the pace of the reads.
double SumOf(const double* x, uint64_t n) {
  double s[8] = {};
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) s[j] += x[i + j];
  }
  for (; i < n; ++i) s[0] += x[i];
  double total = 0;
  for (const double v : s) total += v;
  return total;
}

// Keeps a value the compiler would otherwise find unused.
void Keep(double v) {
  volatile double sink = v;
  (void)sink;
}

}  // namespace

RequestPasses TimeRequestPasses(uint64_t n_tracts, uint64_t n_categories, uint64_t n_rows) {
  RequestPasses passes;
  // The observation table as the routine reads it: two integer and two double columns, made
  // before the clock starts, as the caller has them.
  std::vector<int32_t> ids(n_rows);
  std::vector<int32_t> categories(n_rows);
  std::vector<double> first(n_rows);
  std::vector<double> second(n_rows);
  for (uint64_t r = 0; r < n_rows; ++r) {
    ids[r] = static_cast<int32_t>(r % n_tracts);
    categories[r] = static_cast<int32_t>(r % n_categories);
    first[r] = 1.0 + static_cast<double>(r % 7);
    second[r] = 1.0;
  }
  // The rows are evicted from the caches by writing a block as large as the request's before
  // they are read, as a request's rows mostly are by the time it starts. The block goes back to
  // the system and the request's own block below gets its memory again, as each call of a
  // session gets that of the call before.
  {
    const ValueBlock evict(n_tracts, n_categories);
    for (uint64_t t = 0; t < n_tracts; ++t) std::fill_n(evict.Row(t), n_categories, 1.0);
  }
  double start = ThreadSeconds();
  int64_t id_sum = 0;
  for (uint64_t r = 0; r < n_rows; ++r) id_sum += ids[r] + categories[r];
  const double products = SumOf(first.data(), n_rows) + SumOf(second.data(), n_rows);
  passes.columns = ThreadSeconds() - start;
  Keep(products + static_cast<double>(id_sum));

  // The request's own kind of block, fresh from the system, each row written once.
  start = ThreadSeconds();
  const ValueBlock block(n_tracts, n_categories);
  for (uint64_t t = 0; t < n_tracts; ++t) {
    double* row = block.Row(t);
    for (uint64_t c = 0; c < n_categories; ++c) row[c] = static_cast<double>(c & 7);
  }
  passes.block = ThreadSeconds() - start;

  // The median of three reads: the first after the writes may still find some in the cache.
  double reads[3];
  double sums = 0;
  for (double& read : reads) {
    start = ThreadSeconds();
    for (uint64_t t = 0; t < n_tracts; ++t) sums += SumOf(block.Row(t), n_categories);
    read = ThreadSeconds() - start;
  }
  std::sort(reads, reads + 3);
  passes.read = reads[1];
  Keep(sums);
  return passes;
}
