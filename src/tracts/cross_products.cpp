#include "tracts/cross_products.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "tracts/parallel_parts.h"

CrossProducts::CrossProducts() : CrossProducts(SupportedCrossKernels().front().kernel) {}

CrossProducts::CrossProducts(CrossKernel kernel) : kernel(kernel) {}

CrossProducts::CrossProducts(InterruptCheck& check)
    : CrossProducts(SupportedCrossKernels().front().kernel, check) {}

CrossProducts::CrossProducts(CrossKernel kernel, InterruptCheck& check,
                             uint64_t min_work_per_thread)
    : kernel(kernel), check(&check), min_work_per_thread(min_work_per_thread) {}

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
  capacity = kBlockRows;
  if (Threads() > 1 && stride > 0) {
    const uint64_t blocks = kSharedBufferDoubles / (kBlockRows * stride);
    capacity = kBlockRows * std::clamp<uint64_t>(blocks, 1, kMaxSharedBlocks);
  }
  sums.AssignZeros(n_group * stride);
  block.AssignZeros(capacity * stride);
}

double* CrossProducts::NextRow() {
  if (buffered == capacity) {
    Flush();
  }
  return block.data + (buffered++) * stride;
}

void CrossProducts::AddRows(uint64_t r_begin, uint64_t r_end) const {
  for (uint64_t t = 0; t < buffered; t += kBlockRows) {
    const uint64_t rows = std::min(kBlockRows, buffered - t);
    kernel(sums.data, block.data + t * stride, rows, n_group, stride, r_begin, r_end);
  }
}

std::vector<uint64_t> CrossProducts::ColumnBounds(unsigned parts) const {
  // A column r holds min(n_group, r + 1) entries; columns go in units of kCrossPad, so that no
  // two threads write the same cache line of the sums.
  const uint64_t n_units = stride / kCrossPad;
  auto unit_work = [this](uint64_t u) { return std::min(n_group, (u + 1) * kCrossPad); };
  uint64_t total = 0;
  for (uint64_t u = 0; u < n_units; ++u) {
    total += unit_work(u);
  }
  std::vector<uint64_t> bounds(1, 0);
  uint64_t done = 0;
  for (uint64_t u = 0; u < n_units && bounds.size() < parts; ++u) {
    done += unit_work(u);
    if (done * parts >= total * bounds.size()) {
      bounds.push_back((u + 1) * kCrossPad);
    }
  }
  bounds.push_back(stride);
  return bounds;
}

void CrossProducts::Flush() {
  if (buffered == 0) {
    return;
  }
  const uint64_t work = buffered * n_group * stride;
  uint64_t parts = std::min<uint64_t>(Threads(), stride / kCrossPad);
  if (min_work_per_thread > 0) {
    parts = std::min(parts, work / min_work_per_thread);
  }
  if (parts <= 1) {
    AddRows(0, stride);
  } else {
    // The columns are cut into more slices than threads, each taken whole by whichever thread
    // comes first: a thread that the system holds back leaves its share to the others.
    const std::vector<uint64_t> bounds =
        ColumnBounds(static_cast<unsigned>(parts * kSlicesPerThread));
    const uint64_t n_slices = bounds.size() - 1;
    std::atomic<uint64_t> next_slice{0};
    RunParts(static_cast<unsigned>(parts), *check,
             [this, &bounds, n_slices, &next_slice](unsigned, const PartControl& control) {
               for (uint64_t s = next_slice++; s < n_slices; s = next_slice++) {
                 for (uint64_t t = 0; t < buffered; t += kBlockRows) {
                   if (!control.GoOn()) {
                     return;
                   }
                   const uint64_t rows = std::min(kBlockRows, buffered - t);
                   kernel(sums.data, block.data + t * stride, rows, n_group, stride, bounds[s],
                          bounds[s + 1]);
                 }
               }
             });
  }
  buffered = 0;
}
