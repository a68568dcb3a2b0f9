/*
 * Accumulates sums of row[q] * row[r] over rows the caller fills, buffering them so that the
 * kernel adds many at once. A group goes through Start, then NextRow for each row, then Flush,
 * after which the sums can be read. When there is enough work, a buffer is posted to a worker crew
 * in slices of columns while the caller fills the other one. One buffer is finished before the
 * next is added, so each sum receives its products in row order.
 */
#include "tracts/cross_products.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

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
  // Workers may still be reading a buffer and writing the sums that are reset below.
  if (crew) {
    crew->Finish(*check);
  }
  n_group = group;
  n_active = active;
  stride = PaddedWidth(n_active);
  buffered = 0;
  const uint64_t shared = SharedCapacity(n_group, stride);
  capacity = shared > 0 ? shared : kBlockRows;
  sums.AssignZeros(n_group * stride);
  blocks[filling].AssignZeros(capacity * stride);
  // The second buffer is made when workers first take one.
  blocks[1 - filling].storage.clear();
  // The null pointer makes AddBuffered allocate this buffer with the new group's capacity.
  blocks[1 - filling].data = nullptr;
}

uint64_t CrossProducts::SharedCapacity(uint64_t group, uint64_t padded_width) const {
  if (Threads() <= 1 || padded_width == 0) {
    return 0;
  }
  const uint64_t blocks_per_buffer = kSharedBufferDoubles / (kBlockRows * padded_width);
  const uint64_t shared = kBlockRows * std::clamp<uint64_t>(blocks_per_buffer, 1, kMaxSharedBlocks);
  return shared * group * padded_width >= 2 * min_work_per_thread ? shared : 0;
}

double* CrossProducts::NextRow() {
  if (buffered == capacity) {
    AddBuffered();
  }
  return blocks[filling].data + (buffered++) * stride;
}

void CrossProducts::AddRows(const double* rows, uint64_t n_rows, uint64_t r_begin, uint64_t r_end,
                            const std::atomic<bool>* stop) const {
  for (uint64_t t = 0; t < n_rows; t += kBlockRows) {
    // Relaxed order is enough, as the flag only ends the loop early and no data is read on its
    // strength.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      return;
    }
    const uint64_t rows_now = std::min(kBlockRows, n_rows - t);
    kernel(sums.data, rows + t * stride, rows_now, n_group, stride, r_begin, r_end);
  }
}

// Cuts the columns where the running work reaches each further 1/parts of the total. For n_group
// 32, stride 32 and two parts, the units weigh 8, 16, 24 and 32; the sum passes half of 80 at the
// third, so the bounds are 0, 24, 32. A heavy last unit can leave an empty final slice, as in 0,
// 16, 16 for n_group and stride 16.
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

void CrossProducts::AddBuffered() {
  if (buffered == 0) {
    return;
  }
  const uint64_t work = buffered * n_group * stride;
  const uint64_t parts =
      ShareCount(std::min<uint64_t>(Threads(), stride / kCrossPad), work, min_work_per_thread);
  // The rows before these are added first, whoever adds them.
  if (crew) {
    crew->Finish(*check);
  }
  if (parts <= 1) {
    AddRows(blocks[filling].data, buffered, 0, stride);
    buffered = 0;
    return;
  }
  // Created at the first buffer worth sharing and kept for later groups.
  if (!crew) {
    crew = std::make_unique<WorkerCrew>(Threads() - 1);
  }
  // One slice of columns per thread, each taken whole by whichever thread comes first.
  job_bounds = ColumnBounds(static_cast<unsigned>(parts));
  // The slices read these members while the crew runs, so they are set only after the Finish
  // above.
  job_rows = blocks[filling].data;
  job_n_rows = buffered;
  job_slice = [this](uint64_t s, const std::atomic<bool>& stop) {
    AddRows(job_rows, job_n_rows, job_bounds[s], job_bounds[s + 1], &stop);
  };
  crew->Post(job_bounds.size() - 1, &job_slice);
  filling = 1 - filling;
  if (blocks[filling].data == nullptr) {
    blocks[filling].AssignZeros(capacity * stride);
  }
  buffered = 0;
}

void CrossProducts::Flush() {
  // May leave the last rows with the crew, hence the wait that follows.
  AddBuffered();
  if (crew) {
    crew->Finish(*check);
  }
}
