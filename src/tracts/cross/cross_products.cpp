// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/cross/cross_products.h"

#include <algorithm>
#include <cstdint>

#include "runtime/work_split.h"

CrossProducts::CrossProducts() : CrossProducts(SupportedCrossKernels().front().kernel) {}

CrossProducts::CrossProducts(CrossKernel kernel, uint64_t min_work_per_thread)
    : kernel(kernel), min_work_per_thread(min_work_per_thread) {}

// Allocates eight spare doubles and starts data at the first 64-byte boundary: an address 16 bytes
// past one skips 48 bytes, or six doubles. The outer remainder makes an aligned address skip none.
void CrossProducts::AlignedDoubles::AssignZeros(uint64_t n) {
  constexpr uint64_t kAlignment = 64;
  storage.assign(n + kAlignment / sizeof(double), 0.0);
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
  const uintptr_t skip = (kAlignment - address % kAlignment) % kAlignment;
  data = storage.data() + skip / sizeof(double);
}

// Repeats the sizing of Start, so the two must change together: unshared, 100 by 100 categories
// give (100 + 128) * 104 * 8 = 189,696 bytes.
uint64_t CrossProducts::Bytes(uint64_t group, uint64_t active,
                              const RequestContext* request) const {
  const uint64_t width = PaddedWidth(active);
  const uint64_t shared_capacity =
      request == nullptr ? 0 : SharedCapacity(group, width, request->crew.Threads());
  const uint64_t buffers = shared_capacity > 0 ? 2 * shared_capacity : kBlockRows;
  return (group + buffers) * width * sizeof(double);
}

void CrossProducts::Start(uint64_t group, uint64_t active, RequestContext* request) {
  // Comes first because workers may still use the sums and buffers reset below, and the wait needs
  // the previous value of shared.
  FinishShared();
  n_group = group;
  stride = PaddedWidth(active);
  buffered = 0;
  const uint64_t shared_capacity =
      request == nullptr ? 0 : SharedCapacity(n_group, stride, request->crew.Threads());
  shared = shared_capacity > 0 ? request : nullptr;
  capacity = shared_capacity > 0 ? shared_capacity : kBlockRows;
  sums.AssignZeros(n_group * stride);
  blocks[filling].AssignZeros(capacity * stride);
  // A group shared out fills one buffer while the workers add the other.
  if (shared != nullptr) {
    blocks[1 - filling].AssignZeros(capacity * stride);
  } else {
    blocks[1 - filling].storage.clear();
    blocks[1 - filling].data = nullptr;
  }
}

uint64_t CrossProducts::SharedCapacity(uint64_t group, uint64_t padded_width,
                                       unsigned threads) const {
  if (threads <= 1 || padded_width == 0) {
    return 0;
  }
  // At width 104 nine blocks fit, giving 1,152 rows; at width 8 the 128 that fit are cut to 16,
  // and above width 1,024 the clamp still grants one.
  const uint64_t blocks_per_buffer = kSharedBufferDoubles / (kBlockRows * padded_width);
  const uint64_t shared = kBlockRows * std::clamp<uint64_t>(blocks_per_buffer, 1, kMaxSharedBlocks);
  return shared * group * padded_width >= 2 * min_work_per_thread ? shared : 0;
}

// A row counts as buffered once handed out, so it must be filled before the next call. Reused rows
// keep old values: all n_active entries have to be written.
double* CrossProducts::NextRow() {
  if (buffered == capacity) {
    AddBuffered();
  }
  return blocks[filling].data + (buffered++) * stride;
}

void CrossProducts::AddProducts(const double* rows, uint64_t n_rows, uint64_t r_begin,
                                uint64_t r_end, const SliceContext* context) const {
  for (uint64_t t = 0; t < n_rows; t += kBlockRows) {
    if (context != nullptr && context->Stopping()) {
      return;
    }
    const uint64_t rows_now = std::min(kBlockRows, n_rows - t);
    kernel(sums.data, rows + t * stride, rows_now, n_group, stride, r_begin, r_end);
  }
}

void CrossProducts::AddBuffered() {
  if (buffered == 0) {
    return;
  }
  // The rows before these are added first, whoever adds them.
  FinishShared();
  const uint64_t parts =
      shared == nullptr ? 1
                        : PartCount(std::min<uint64_t>(shared->crew.Threads(), stride / kCrossPad),
                                    buffered * n_group * stride, min_work_per_thread);
  if (parts <= 1) {
    // The rows are in the sums on return, so the same buffer is filled again.
    AddProducts(blocks[filling].data, buffered, 0, stride);
    buffered = 0;
    return;
  }
  // One slice of columns per thread, each taken whole by whichever thread comes first. A column
  // r holds min(n_group, r + 1) entries; columns go in units of kCrossPad, so that no two threads
  // write the same cache line of the sums.
  const std::vector<uint64_t> units = SplitBounds(
      stride / kCrossPad, parts,
      [this](uint64_t u) { return std::min(n_group, (u + 1) * kCrossPad); },
      [](uint64_t) { return true; });
  job_bounds.clear();
  for (const uint64_t u : units) {
    job_bounds.push_back(u * kCrossPad);
  }
  // The slices read these members after this function has returned, so they change only once
  // FinishShared has ended the job before.
  job_rows = blocks[filling].data;
  job_n_rows = buffered;
  job_slice = [this](uint64_t s, SliceContext& context) {
    AddProducts(job_rows, job_n_rows, job_bounds[s], job_bounds[s + 1], &context);
  };
  job = shared->crew.Post(job_bounds.size() - 1, job_slice);
  filling = 1 - filling;
  buffered = 0;
}

void CrossProducts::FinishShared() {
  // A pending job implies that shared is set, since only a shared group posts one and Start waits
  // before replacing it.
  if (job.Pending()) {
    shared->crew.Finish(job, shared->check);
  }
}

void CrossProducts::Flush() {
  // This may only post the last rows, or return at once with an earlier job still running, so the
  // wait below is needed before the sums are read.
  AddBuffered();
  FinishShared();
}
