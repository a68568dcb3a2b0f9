// clang-format off
#include "unfused.h"  // first: no function below contracts into fused multiply-adds
// clang-format on

#include "tracts/cross/cross_products.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/work_split.h"

CrossProducts::CrossProducts() : CrossProducts(SupportedCrossKernels().front().kernel) {}

CrossProducts::CrossProducts(CrossKernel kernel, uint64_t min_work_per_thread)
    : kernel(kernel), min_work_per_thread(min_work_per_thread) {}

void CrossProducts::AlignedDoubles::Reserve(uint64_t n) {
  storage.reserve(n + kAlignment / sizeof(double));
}

void CrossProducts::AlignedDoubles::AssignZeros(uint64_t n) {
  storage.assign(n + kAlignment / sizeof(double), 0.0);
  const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
  const uintptr_t skip = (kAlignment - address % kAlignment) % kAlignment;
  data = storage.data() + skip / sizeof(double);
}

uint64_t CrossProducts::Bytes(uint64_t group, uint64_t active,
                              const RequestContext& request) const {
  const uint64_t width = PaddedWidth(active);
  const uint64_t shared_capacity = SharedCapacity(group, width, request.crew.Threads());
  const uint64_t buffers = shared_capacity > 0 ? 2 * shared_capacity : kBlockRows;
  return (group + buffers) * width * sizeof(double);
}

void CrossProducts::Start(uint64_t group, uint64_t active, RequestContext& request) {
  FinishShared();
  n_group = group;
  stride = PaddedWidth(active);
  buffered = 0;
  rectangles_for = 0;
  full_capacity = SharedCapacity(n_group, stride, request.crew.Threads());
  shared = full_capacity > 0 ? &request : nullptr;
  // A group shared out starts with buffers of one block and doubles them from hand-over to
  // hand-over: the bytes zeroed follow the rows the group has, few in the many small groups of
  // nested designs. The room for the full buffers is made here, untouched.
  capacity = kBlockRows;
  sums.AssignZeros(n_group * stride);
  if (shared != nullptr) {
    for (AlignedDoubles& block : blocks) {
      block.Reserve(full_capacity * stride);
    }
  }
  blocks[filling].AssignZeros(capacity * stride);
  block_rows[filling] = capacity;
  // A group shared out fills one buffer while the workers add the other.
  if (shared != nullptr) {
    blocks[1 - filling].AssignZeros(capacity * stride);
    block_rows[1 - filling] = capacity;
  } else {
    blocks[1 - filling].storage.clear();
    blocks[1 - filling].data = nullptr;
    block_rows[1 - filling] = 0;
  }
}

uint64_t CrossProducts::RowWork(uint64_t group, uint64_t padded_width) {
  const uint64_t rows = std::min(group, padded_width);
  return rows * padded_width - rows * (rows - 1) / 2;
}

uint64_t CrossProducts::SharedCapacity(uint64_t group, uint64_t padded_width,
                                       unsigned threads) const {
  const uint64_t row_work = RowWork(group, padded_width);
  if (threads <= 1 || row_work == 0) {
    return 0;
  }
  const uint64_t most = std::max<uint64_t>(1, kMaxSharedDoubles / padded_width / kBlockRows);
  const uint64_t wanted = (threads * kHandOverWork + row_work - 1) / row_work;
  const uint64_t shared =
      kBlockRows * std::clamp<uint64_t>((wanted + kBlockRows - 1) / kBlockRows, 1, most);
  return shared * row_work >= 2 * min_work_per_thread ? shared : 0;
}

namespace {

// The products a row adds to entries q_begin <= q < q_end, r_begin <= r < r_end with q <= r.
uint64_t RectangleWork(uint64_t q_begin, uint64_t q_end, uint64_t r_begin, uint64_t r_end) {
  uint64_t work = 0;
  // Rows above the columns take all of them; rows among them, those from the diagonal on.
  const uint64_t above_end = std::min(q_end, r_begin);
  if (q_begin < above_end) {
    work += (above_end - q_begin) * (r_end - r_begin);
  }
  const uint64_t among_begin = std::max(q_begin, r_begin);
  const uint64_t among_end = std::min(q_end, r_end);
  if (among_begin < among_end) {
    // Row q adds r_end - q products.
    const uint64_t n = among_end - among_begin;
    work += n * (r_end - among_begin) - n * (n - 1) / 2;
  }
  return work;
}

}  // namespace

void CrossProducts::MakeRectangles(uint64_t count, uint64_t threads) {
  rectangles.clear();
  const uint64_t total = RowWork(n_group, stride);
  const uint64_t target = std::max<uint64_t>(1, total / std::max<uint64_t>(count, 1));
  // Strips of whole kernel strips, ending at the last column as the kernel's strips do; the
  // narrower one, if any, comes first.
  std::vector<uint64_t> strip_ends;
  for (uint64_t end = stride; end > 0; end -= std::min(end, kRectangleColumns)) {
    strip_ends.push_back(end);
  }
  std::reverse(strip_ends.begin(), strip_ends.end());
  // Strips go together, from the left, until they weigh about a rectangle's share (the first
  // strips have few rows); a heavier run of columns is cut into bands of rows of about that
  // share each, in whole tiles of rows.
  uint64_t r_begin = 0;
  for (const uint64_t r_end : strip_ends) {
    const uint64_t q_end = std::min(n_group, r_end);
    const uint64_t work = RectangleWork(0, q_end, r_begin, r_end);
    if (work * 4 < target * 3 && r_end < stride) {
      continue;
    }
    const uint64_t bands = std::max<uint64_t>(1, (work + target / 2) / target);
    const uint64_t units = (q_end + kCrossPad - 1) / kCrossPad;
    const std::vector<uint64_t> bounds = SplitBounds(
        units, bands,
        [&](uint64_t u) {
          return RectangleWork(u * kCrossPad, std::min(q_end, (u + 1) * kCrossPad), r_begin, r_end);
        },
        [](uint64_t) { return true; });
    for (size_t b = 0; b + 1 < bounds.size(); ++b) {
      rectangles.push_back(
          {bounds[b] * kCrossPad, std::min(q_end, bounds[b + 1] * kCrossPad), r_begin, r_end});
    }
    r_begin = r_end;
  }
  std::stable_sort(rectangles.begin(), rectangles.end(),
                   [](const Rectangle& a, const Rectangle& b) {
                     return RectangleWork(a.q_begin, a.q_end, a.r_begin, a.r_end) >
                            RectangleWork(b.q_begin, b.q_end, b.r_begin, b.r_end);
                   });
  // The crew offers slice s first to thread s % threads. The calling thread (thread 0) owns
  // none: it fills the next buffer first, and would hold up the others with its own share;
  // it takes what is left once it has filled the buffer. Its slices are empty.
  if (threads > 1) {
    std::vector<Rectangle> laid_out;
    for (const Rectangle& rectangle : rectangles) {
      if (laid_out.size() % threads == 0) {
        laid_out.push_back({0, 0, 0, 0});
      }
      laid_out.push_back(rectangle);
    }
    rectangles = std::move(laid_out);
  }
}

// A row counts as buffered once handed out, so it must be filled before the next call. Reused rows
// keep old values: all n_active entries have to be written.
double* CrossProducts::NextRow() {
  if (buffered == capacity) {
    AddBuffered();
  }
  return blocks[filling].data + (buffered++) * stride;
}

void CrossProducts::AddRows(uint64_t n_rows, const RowMaker& make) {
  if (shared == nullptr || buffered != 0) {
    throw std::logic_error("(CrossProducts::AddRows) only for a group shared out, before its rows");
  }
  // The jobs posted here read `make`, the buffers and the rectangles; they end with this scope on
  // any path, before the caller's maker may go.
  const Crew::JobScope jobs(shared->crew);
  FinishShared();
  const uint64_t per_buffer = full_capacity;
  for (unsigned b = 0; b < 2; ++b) {
    if (block_rows[b] < per_buffer) {
      blocks[b].AssignZeros(per_buffer * stride);
      block_rows[b] = per_buffer;
    }
  }
  const unsigned threads = shared->crew.Threads();
  const uint64_t parts =
      PartCount(threads, per_buffer * RowWork(n_group, stride), min_work_per_thread);
  // Every thread takes rectangles from the start, the calling one too.
  MakeRectangles(std::max<uint64_t>(parts, 1) * kRectanglesPerThread, 1);
  rectangles_for = 0;
  const uint64_t n_makers = kMakersPerThread * threads;
  const uint64_t n_buffers = (n_rows + per_buffer - 1) / per_buffer;
  const auto rows_in = [&](uint64_t k) {
    return std::min(n_rows, (k + 1) * per_buffer) - k * per_buffer;
  };
  // Job k adds the rows of buffer k - 1 and makes those of buffer k, in the other block. Each
  // rectangle takes its buffer's rows in order, and the buffers come in order, so every entry
  // gets its rows' products in row order.
  for (uint64_t k = 0; k <= n_buffers; ++k) {
    const uint64_t n_adding = k > 0 ? rectangles.size() : 0;
    const double* const adding = k > 0 ? blocks[(k - 1) % 2].data : nullptr;
    const uint64_t n_added = k > 0 ? rows_in(k - 1) : 0;
    const uint64_t n_made = k < n_buffers ? rows_in(k) : 0;
    const uint64_t n_making = std::min(n_makers, n_made);
    double* const making = blocks[k % 2].data;
    const uint64_t first = k * per_buffer;
    if (n_adding + n_making == 0) {
      continue;
    }
    job.Post(*shared, n_adding + n_making,
             [this, &make, n_adding, adding, n_added, n_made, n_making, making, first](
                 uint64_t s, SliceContext& context) {
               if (s < n_adding) {
                 AddProducts(adding, n_added, rectangles[s], &context);
                 return;
               }
               const uint64_t m = s - n_adding;
               const uint64_t end = n_made * (m + 1) / n_making;
               for (uint64_t i = n_made * m / n_making; i < end; ++i) {
                 if (i % kRowsBetweenStops == 0 && context.Stopping()) {
                   return;
                 }
                 make(first + i, making + i * stride, context.Check());
               }
             });
    job.Finish();
  }
}

void CrossProducts::AddProducts(const double* rows, uint64_t n_rows, const Rectangle& rectangle,
                                const SliceContext* context) const {
  for (uint64_t t = 0; t < n_rows; t += kBlockRows) {
    if (context != nullptr && context->Stopping()) {
      return;
    }
    const uint64_t rows_now = std::min(kBlockRows, n_rows - t);
    kernel(sums.data, rows + t * stride, rows_now, rectangle.q_begin, rectangle.q_end, stride,
           rectangle.r_begin, rectangle.r_end);
  }
}

void CrossProducts::AddBuffered() {
  if (buffered == 0) {
    return;
  }
  // The rows before these are added first, whoever adds them.
  FinishShared();
  const uint64_t parts = shared == nullptr
                             ? 1
                             : PartCount(shared->crew.Threads(),
                                         buffered * RowWork(n_group, stride), min_work_per_thread);
  if (parts <= 1) {
    AddProducts(blocks[filling].data, buffered, {0, n_group, 0, stride});
    buffered = 0;
    return;
  }
  if (rectangles_for != parts) {
    MakeRectangles(parts * kRectanglesPerThread, shared->crew.Threads());
    rectangles_for = parts;
  }
  job_rows = blocks[filling].data;
  job_n_rows = buffered;
  job.Post(*shared, rectangles.size(), [this](uint64_t s, SliceContext& context) {
    AddProducts(job_rows, job_n_rows, rectangles[s], &context);
  });
  filling = 1 - filling;
  buffered = 0;
  // The buffer to fill is free: its job was finished above. It grows within the room Start
  // made.
  capacity = std::min(2 * capacity, full_capacity);
  if (block_rows[filling] < capacity) {
    blocks[filling].AssignZeros(capacity * stride);
    block_rows[filling] = capacity;
  }
}

void CrossProducts::FinishShared() { job.Finish(); }

void CrossProducts::Flush() {
  // This may only post the last rows, or return at once with an earlier job still running, so the
  // wait below is needed before the sums are read.
  AddBuffered();
  FinishShared();
}
