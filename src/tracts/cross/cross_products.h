#ifndef VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_
#define VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/posted_job.h"
#include "runtime/request_context.h"
#include "runtime/work_split.h"
#include "tracts/cross/cross_kernels.h"

// Sums of products of deviations for the entries of one group of the covariance walk. The
// caller hands in one row of deviations per member tract, in the order in which the tracts
// must be added; entry (q, r) with q < n_group and q <= r < n_active accumulates
// row[q] * row[r] over those rows, every entry receiving its additions in row order.
//
// Rows are buffered in blocks so that each sum stays in a register while a whole block of
// tracts is added to it: one pass over the tracts per group instead of one per entry.
//
// A group started with the request's context, when it is large enough and the crew has more
// than one thread, has its buffered rows shared out by slices of columns of entries: each slice
// is taken by one thread, which adds all rows, in order, to the entries of its columns, so every
// entry gets the same additions in the same order for any number of threads. While the workers
// add one buffer of rows, the caller fills the next, and a buffer is handed out only once the one
// before it is done. The calling thread joins in and polls the request's check while it waits.
// Jobs are posted to the crew within the caller's job scope, which the object must outlive.
class CrossProducts {
 public:
  // With the widest kernel this processor runs, or with the given one. Below min_work_per_thread
  // products per thread, handing rows to the workers costs more than it saves.
  CrossProducts();
  explicit CrossProducts(CrossKernel kernel, uint64_t min_work_per_thread = kMinWorkPerThread);
  CrossProducts(const CrossProducts&) = delete;
  CrossProducts& operator=(const CrossProducts&) = delete;
  ~CrossProducts() = default;

  // Starts a group whose rows are shared out among the request's crew if the group is large
  // enough and the crew has more than one thread, and are otherwise added on the calling thread
  // alone (a context of one thread keeps them there). Makes all the room the group needs: the
  // sums, and one buffer of rows, or two when they are shared out.
  void Start(uint64_t n_group, uint64_t n_active, RequestContext& request);
  // The bytes Start makes room for with these arguments.
  uint64_t Bytes(uint64_t n_group, uint64_t n_active, const RequestContext& request) const;
  // Whether a group of this shape, given `threads`, would have its rows shared out.
  bool SharesOut(uint64_t n_group, uint64_t n_active, unsigned threads) const {
    return SharedCapacity(n_group, PaddedWidth(n_active), threads) > 0;
  }
  // A row of n_active deviations to fill for the next tract.
  double* NextRow();
  // Adds the buffered rows; call before reading the sums.
  void Flush();
  double Get(uint64_t q, uint64_t r) const { return sums.data[q * stride + r]; }

 private:
  // Zeroed doubles starting on a 64-byte boundary, so that vector loads never split a line.
  struct AlignedDoubles {
    std::vector<double> storage;
    double* data = nullptr;
    void AssignZeros(uint64_t n);
  };

  // Rows given to the kernel at once: a column strip of them (24 kB with 512-bit vectors) stays
  // in the first-level cache. Each tile of sums is loaded and stored once per block, so the
  // more rows, the fewer such moves per product: at 1,000 categories the sums (8 MB) no longer
  // fit in the second-level cache.
  static constexpr uint64_t kBlockRows = 128;
  // With threads, rows are buffered up to this many doubles (1 MB, or 16 blocks), so that each
  // hand-over to the workers pays for itself. Each thread reads every buffered row: larger
  // buffers, or more slices than threads, would have them read from the shared cache again and
  // again, which two threads cannot do at the pace of one.
  static constexpr uint64_t kSharedBufferDoubles = uint64_t{1} << 17;
  static constexpr uint64_t kMaxSharedBlocks = 16;

  static uint64_t PaddedWidth(uint64_t n_active) {
    return (n_active + kCrossPad - 1) / kCrossPad * kCrossPad;
  }
  // The rows buffered for the workers in a group of this shape, or 0 when the group is too small
  // for a full buffer to be shared out among `threads`: its buffer is then one block, zeroed at
  // every start, as the nested designs start many such groups.
  uint64_t SharedCapacity(uint64_t n_group, uint64_t padded_width, unsigned threads) const;
  // Adds `n_rows` rows of `rows` to the entries of columns [r_begin, r_end), block by block,
  // until the slice's job is called off.
  void AddProducts(const double* rows, uint64_t n_rows, uint64_t r_begin, uint64_t r_end,
                   const SliceContext* context = nullptr) const;
  // Adds the buffered rows, or hands them to the workers and switches to the other buffer.
  void AddBuffered();
  // Waits for the buffer with the workers, if any.
  void FinishShared();

  CrossKernel kernel;
  uint64_t min_work_per_thread = kMinWorkPerThread;
  // The request whose crew shares out the group's rows; null on the calling thread alone.
  RequestContext* shared = nullptr;
  uint64_t n_group = 0;
  // Row length of the block and of the sums: the group's active categories rounded up to whole
  // kernel vectors. The padding columns stay zero.
  uint64_t stride = 0;
  uint64_t capacity = kBlockRows;
  uint64_t buffered = 0;
  AlignedDoubles sums;
  // The buffer being filled; the other one may be with the workers.
  std::array<AlignedDoubles, 2> blocks;
  unsigned filling = 0;
  // The job with the workers: its rows and its slices of columns.
  const double* job_rows = nullptr;
  uint64_t job_n_rows = 0;
  std::vector<uint64_t> job_bounds;
  PostedJob job;
};

#endif  // VESKADO_TRACTS_CROSS_CROSS_PRODUCTS_H_
