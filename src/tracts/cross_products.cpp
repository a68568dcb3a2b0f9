#include "tracts/cross_products.h"

namespace {

constexpr uint64_t kLanes = 8;

// Adds `rows` rows of `stride` deviations to the sums of row q, entries r in [q, stride).
void AccumulateRow(double* sums_q, const double* block, uint64_t rows, uint64_t stride,
                   uint64_t q) {
  uint64_t r = q;
  for (; r + kLanes <= stride; r += kLanes) {
    double s[kLanes];
    for (uint64_t w = 0; w < kLanes; ++w) {
      s[w] = sums_q[r + w];
    }
    for (uint64_t t = 0; t < rows; ++t) {
      const double* row = block + t * stride;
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
    for (uint64_t t = 0; t < rows; ++t) {
      const double* row = block + t * stride;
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
