#include "tracts/cross_products.h"

namespace {

constexpr uint64_t kLanes = 8;

// On x86-64 Linux the kernel is also compiled for AVX2 and the loader picks the version the
// processor supports. No fused multiply-add is enabled either way: every lane is an ordinary
// double multiply followed by an add, so all versions give the same bits.
#if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VESK_KERNEL_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef VESK_KERNEL_CLONES
#define VESK_KERNEL_CLONES
#endif

// Adds `rows` rows of `stride` deviations to the sums of row q, entries r in [q, stride): each
// sum s(q, r) receives row[q] * row[r] for the rows in their order. The sums of eight
// neighbouring entries stay in registers for the whole block of rows.
VESK_KERNEL_CLONES
void AccumulateRow(double* sums_q, const double* block, uint64_t rows, uint64_t stride,
                   uint64_t q) {
  uint64_t r = q;
  for (; r + kLanes <= stride; r += kLanes) {
    double s[kLanes];
    for (uint64_t w = 0; w < kLanes; ++w) {
      s[w] = sums_q[r + w];
    }
    const double* row = block;
    for (uint64_t t = 0; t < rows; ++t, row += stride) {
      const double dq = row[q];
      for (uint64_t w = 0; w < kLanes; ++w) {
        s[w] = s[w] + dq * row[r + w];
      }
    }
    for (uint64_t w = 0; w < kLanes; ++w) {
      sums_q[r + w] = s[w];
    }
  }
  for (; r < stride; ++r) {
    double s = sums_q[r];
    const double* row = block;
    for (uint64_t t = 0; t < rows; ++t, row += stride) {
      s = s + row[q] * row[r];
    }
    sums_q[r] = s;
  }
}

}  // namespace

void CrossProducts::Start(uint64_t group, uint64_t active) {
  n_group = group;
  n_active = active;
  buffered = 0;
  sums.assign(n_group * n_active, 0.0);
  block.resize(kBlockRows * n_active);
}

double* CrossProducts::NextRow() {
  if (buffered == kBlockRows) {
    Flush();
  }
  return block.data() + (buffered++) * n_active;
}

void CrossProducts::Flush() {
  for (uint64_t q = 0; q < n_group; ++q) {
    AccumulateRow(sums.data() + q * n_active, block.data(), buffered, n_active, q);
  }
  buffered = 0;
}
