#include "tracts/cross_products.h"

#include <cstdint>

CrossProducts::CrossProducts() : CrossProducts(SupportedCrossKernels().front().kernel) {}

CrossProducts::CrossProducts(CrossKernel kernel) : kernel(kernel) {}

void CrossProducts::AlignedDoubles::AssignZeros(uint64_t n) {
  constexpr uint64_t kAlignment = 64;
  storage.assign(n + kAlignment / sizeof(double), 0.0);
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
  const uintptr_t skip = (kAlignment - address % kAlignment) % kAlignment;
  data = storage.data() + skip / sizeof(double);
}

void CrossProducts::Start(uint64_t group, uint64_t active) {
  n_group = group;
  n_active = active;
  stride = (n_active + kCrossPad - 1) / kCrossPad * kCrossPad;
  buffered = 0;
  sums.AssignZeros(n_group * stride);
  block.AssignZeros(kBlockRows * stride);
}

double* CrossProducts::NextRow() {
  if (buffered == kBlockRows) {
    Flush();
  }
  return block.data + (buffered++) * stride;
}

void CrossProducts::Flush() {
  if (buffered > 0) {
    kernel(sums.data, block.data, buffered, n_group, stride);
  }
  buffered = 0;
}
